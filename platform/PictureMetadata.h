// What a picture carries besides its pixels, passed from its decoder to the
// encoder of its result. Each codec reads what its format holds and writes
// what it can hold; what the result must no longer say is corrected on the
// way (see core/ResultMetadata.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brisklume {

struct PictureMetadata {
  // The EXIF block in the form of a JPEG APP1 payload: "Exif\0\0" followed
  // by the TIFF structure. Empty when the picture has none.
  std::vector<std::uint8_t> exif;
  // The embedded ICC colour profile, byte for byte. Empty when none.
  std::vector<std::uint8_t> icc;
  // The XMP packet as the file holds it (UTF-8 text, platform/Xmp.h).
  // Empty when none.
  std::string xmp;
  // A JPEG's extended XMP, which its packet points to: the rest of its XMP
  // that did not fit into one segment. Formats without that limit hold the
  // two joined. Empty when none.
  std::string xmpExtension;
  // IPTC-IIM: the record and its digest as Photoshop image resources
  // (platform/Iptc.h). Empty when none.
  std::vector<std::uint8_t> iptc;
  // An Ultra HDR JPEG's gain map: the JPEG its MPF index lists as the
  // file's second picture (platform/GainMap.h), byte for byte. Empty when
  // none. Encoders never write it: the pipeline remakes it for a result.
  std::vector<std::uint8_t> gainMap;

  bool operator==(const PictureMetadata&) const = default;
};

}  // namespace brisklume
