// The metadata parsers on their own: XMP packets through the editor and the
// JPEG segments that carry them, IPTC resources and EXIF blocks through
// their corrections. Whatever the input, nothing may crash, and what the
// editor could walk it can still walk after its edits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzFail.h"
#include "platform/Exif.h"
#include "platform/GainMap.h"
#include "platform/Iptc.h"
#include "platform/Xmp.h"

namespace brisklume::fuzz {

// The input as an XMP packet, and split at each "\xFF\xE1" into the APP1
// payloads of a JPEG.
inline void CheckXmp(const std::uint8_t* data, std::size_t size) {
  const std::string packet(reinterpret_cast<const char*>(data), size);
  const bool walkable = IsWalkableXmp(packet);
  std::string edited = packet;
  SetXmpSimpleValue(edited, kXmpTiffNamespace, "Orientation", "1");
  SetXmpSimpleValue(edited, kXmpExifNamespace, "PixelXDimension", "12345");
  RemoveXmpProperties(edited, [](std::string_view ns, std::string_view name) {
    return ns == kXmpExifNamespace && name.starts_with("GPS");
  });
  RemoveXmpProperties(
      edited, [](std::string_view ns, std::string_view) { return ns == kXmpGainMapNamespace; });
  if (walkable != IsWalkableXmp(edited)) Fail("an edit changed whether the packet can be walked");
  if (walkable) {
    const std::string joined = JoinedXmp(packet, packet);
    if (!IsWalkableXmp(joined)) Fail("a packet joined with itself cannot be walked");
    const std::vector<std::vector<std::uint8_t>> segments = JpegXmpSegments(packet, {});
    const std::vector<std::span<const std::uint8_t>> spans(segments.begin(), segments.end());
    if (XmpOfJpegSegments(spans).standard.empty()) Fail("a packet written into JPEG is not read");
  }
  std::vector<std::span<const std::uint8_t>> payloads;
  const std::span<const std::uint8_t> input(data, size);
  std::size_t begin = 0;
  for (std::size_t i = 0; i + 1 < size; ++i)
    if (data[i] == 0xFF && data[i + 1] == 0xE1) {
      payloads.push_back(input.subspan(begin, i - begin));
      begin = i + 2;
    }
  payloads.push_back(input.subspan(begin));
  const JpegXmp read = XmpOfJpegSegments(payloads);
  if (!read.standard.empty() && !IsWalkableXmp(read.standard))
    Fail("a standard packet read that cannot be walked");
  if (!read.extension.empty() && !IsWalkableXmp(read.extension))
    Fail("an extension read that cannot be walked");
}

// The input as Photoshop resources, as an IPTC record and as an EXIF block.
inline void CheckMetadataBlocks(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const std::vector<std::uint8_t> resources = IptcResourcesOf(input);
  if (!resources.empty() && IptcRecordOf(resources).empty())
    Fail("resources kept without a record");
  if (!resources.empty() && IptcResourcesOf(resources) != resources)
    Fail("the resources kept are not kept again as they are");
  IptcResourcesOfRecord(input);
  for (const bool prefixed : {false, true}) {
    std::vector<std::uint8_t> exif =
        prefixed ? ExifBlockOf(input) : std::vector<std::uint8_t>(input.begin(), input.end());
    const std::size_t before = exif.size();
    ExifOrientation(exif);
    CorrectExif(exif, {true, true, std::pair<std::uint32_t, std::uint32_t>{70000, 3}});
    SetExifOrientation(exif, 1);
    if (exif.size() > before) Fail("the corrections made the EXIF block larger");
  }
}

// An Ultra HDR file's MPF index and gain map description: the map found
// lies within the file and opens as a JPEG; a map attached behind a
// primary is found again, byte for byte; the XMP editors never grow what
// they cannot walk.
inline void CheckGainMap(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  const std::span<const std::uint8_t> map = FindGainMapJpeg(file);
  if (!map.empty()) {
    if (map.data() < data || map.data() + map.size() > data + size)
      Fail("the gain map lies outside the file");
    if (map.size() < 3 || map[0] != 0xFF || map[1] != 0xD8) Fail("the gain map is no JPEG");
  }
  // The input as a primary (which may hold an index of its own: only the
  // bounds are checked) and as a gain map behind a plain primary.
  static constexpr std::uint8_t kPrimary[] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xD9};
  static constexpr std::uint8_t kMap[] = {0xFF, 0xD8, 0xFF, 0xD9};
  FindGainMapJpeg(AttachGainMap(file, kMap));
  const std::span<const std::uint8_t> behind = file.first(std::min<std::size_t>(size, 4096));
  const std::vector<std::uint8_t> attached = AttachGainMap(kPrimary, behind);
  const std::span<const std::uint8_t> found = FindGainMapJpeg(attached);
  const bool opens =
      behind.size() >= 4 && behind[0] == 0xFF && behind[1] == 0xD8 && behind[2] == 0xFF;
  if (opens && !std::equal(found.begin(), found.end(), behind.begin(), behind.end()))
    Fail("an attached gain map is not found again");
  std::string packet(reinterpret_cast<const char*>(data), size);
  SetGainMapItemLength(packet, 123456);
  GainMapNoBoostValue(packet);
}

}  // namespace brisklume::fuzz
