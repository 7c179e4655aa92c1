// XMP packets: found where each format keeps them, checked before they are
// carried, and edited in the few properties the engine must correct. The
// editor works on the packet's text and changes nothing but the properties
// it is asked about: the rest of the packet stays byte for byte. It knows
// the forms RDF gives a property of a top-level rdf:Description (an
// attribute, or an element) and leaves alone a property held in any other
// form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisklume {

// The namespaces of the properties the engine reads or corrects.
inline constexpr std::string_view kXmpTiffNamespace = "http://ns.adobe.com/tiff/1.0/";
inline constexpr std::string_view kXmpExifNamespace = "http://ns.adobe.com/exif/1.0/";
inline constexpr std::string_view kXmpNoteNamespace = "http://ns.adobe.com/xmp/note/";
inline constexpr std::string_view kXmpGainMapNamespace = "http://ns.adobe.com/hdr-gain-map/1.0/";
inline constexpr std::string_view kXmpContainerNamespace =
    "http://ns.google.com/photos/1.0/container/";
inline constexpr std::string_view kXmpGoogleCameraNamespace =
    "http://ns.google.com/photos/1.0/camera/";

// The largest packet, and the largest extended packet of a JPEG, a picture
// may carry; a larger one is dropped as it is read.
inline constexpr std::size_t kMaxXmpBytes = std::size_t(16) << 20;

// Whether the editor can walk `packet`: UTF-8 text without a document type,
// its elements balanced, holding an rdf:RDF element. A packet that is not
// is dropped as it is read: it could neither be corrected nor trusted.
bool IsWalkableXmp(std::string_view packet);

// The text of a simple property of the packet's top-level descriptions,
// entities decoded; empty when it holds none in a form the editor knows.
std::optional<std::string> XmpSimpleValue(std::string_view packet, std::string_view ns,
                                          std::string_view name);

// Sets the simple property wherever the packet holds it in a form the
// editor knows; how many places were set. A property the packet does not
// hold is not added.
int SetXmpSimpleValue(std::string& packet, std::string_view ns, std::string_view name,
                      std::string_view value);

// Removes every top-level property for which `which(namespace, name)` holds,
// with everything it contains; how many were removed.
using XmpPropertyFilter = std::function<bool(std::string_view ns, std::string_view name)>;
int RemoveXmpProperties(std::string& packet, const XmpPropertyFilter& which);

// A JPEG's extended XMP joined into its standard packet, as formats without
// a segment's size limit keep XMP: the extension's descriptions go into the
// packet's rdf:RDF and the standard packet's pointer to them goes. When
// either cannot be walked, the standard packet as it is.
std::string JoinedXmp(std::string_view standard, std::string_view extension);

// ---- JPEG ---------------------------------------------------------------------

// The signatures that open the APP1 segments of the standard packet and of
// the pieces of the extended one.
inline constexpr std::string_view kJpegXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
inline constexpr std::string_view kJpegExtendedXmpSignature{"http://ns.adobe.com/xmp/extension/\0",
                                                            35};

struct JpegXmp {
  std::string standard;
  std::string extension;  // empty when the standard packet points to none
};

// The XMP of a JPEG's APP1 segments (their payloads, in file order): the
// first standard packet, and the extended packet it points to by its GUID,
// reassembled from its pieces up to kMaxXmpBytes. A packet that cannot be
// walked is dropped; an extension that is incomplete, inconsistent or too
// large is dropped and the standard packet's pointer to it removed.
JpegXmp XmpOfJpegSegments(std::span<const std::span<const std::uint8_t>> app1Payloads);

// The APP1 payloads that carry the packets in a JPEG. The extended packet's
// GUID is its MD5 digest, set in the standard packet. A standard packet
// too large for one segment goes whole into the extended packet, behind a
// standard packet that only points to it.
std::vector<std::vector<std::uint8_t>> JpegXmpSegments(std::string_view standard,
                                                       std::string_view extension);

}  // namespace brisklume
