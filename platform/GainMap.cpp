#include "platform/GainMap.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/Xmp.h"

namespace brisklume {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kMpfSignature[] = {'M', 'P', 'F', 0};
constexpr std::uint16_t kMpEntryTag = 0xB002;
constexpr std::size_t kMpEntryBytes = 16;

bool OpensAsJpeg(Bytes bytes) {
  return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// The TIFF structure's numbers, in its byte order.
struct TiffReader {
  Bytes tiff;
  bool little = false;
  std::optional<std::uint32_t> U16(std::size_t at) const {
    if (at > tiff.size() || tiff.size() - at < 2) return std::nullopt;
    return little ? std::uint32_t(tiff[at] | tiff[at + 1] << 8)
                  : std::uint32_t(tiff[at] << 8 | tiff[at + 1]);
  }
  std::optional<std::uint32_t> U32(std::size_t at) const {
    const auto high = U16(at + (little ? 2 : 0)), low = U16(at + (little ? 0 : 2));
    if (!high || !low) return std::nullopt;
    return *high << 16 | *low;
  }
};

// Where the MPF segment's TIFF structure lies in the file: searched among
// the segments before the first scan, each within the file.
std::optional<std::pair<std::size_t, std::size_t>> MpfTiff(Bytes file) {
  std::size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    const std::uint8_t marker = file[at + 1];
    if (marker == 0xDA || marker == 0xD9) break;  // the scan or the end: no index before it
    if (marker == 0xFF) {                         // fill byte
      ++at;
      continue;
    }
    const std::size_t length = std::size_t(file[at + 2]) << 8 | file[at + 3];
    if (length < 2 || at + 2 + length > file.size()) return std::nullopt;
    if (marker == 0xE2 && length >= 2 + sizeof kMpfSignature + 8 &&
        std::memcmp(file.data() + at + 4, kMpfSignature, sizeof kMpfSignature) == 0)
      return std::pair{at + 4 + sizeof kMpfSignature, length - 2 - sizeof kMpfSignature};
    at += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

Bytes FindGainMapJpeg(Bytes file) {
  if (!OpensAsJpeg(file)) return {};
  const auto where = MpfTiff(file);
  if (!where) return {};
  const Bytes tiffBytes = file.subspan(where->first, where->second);
  TiffReader tiff{tiffBytes, tiffBytes[0] == 'I'};
  if (!((tiffBytes[0] == 'I' && tiffBytes[1] == 'I') || (tiffBytes[0] == 'M' && tiffBytes[1] == 'M')) ||
      tiff.U16(2) != 42u)
    return {};
  const auto ifd = tiff.U32(4);
  const auto count = ifd ? tiff.U16(*ifd) : std::nullopt;
  if (!count) return {};
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::size_t entry = std::size_t(*ifd) + 2 + 12 * std::size_t(i);
    if (tiff.U16(entry) != kMpEntryTag) continue;
    const auto bytes = tiff.U32(entry + 4), offset = tiff.U32(entry + 8);
    // The second picture's entry, within the segment.
    if (!bytes || !offset || *bytes < 2 * kMpEntryBytes || *offset > tiffBytes.size() ||
        tiffBytes.size() - *offset < 2 * kMpEntryBytes)
      return {};
    const std::size_t second = *offset + kMpEntryBytes;
    const auto length = tiff.U32(second + 4), start = tiff.U32(second + 8);
    if (!length || !start || *start == 0) return {};
    // Its offset counts from the TIFF structure's start.
    const std::uint64_t begin = std::uint64_t(where->first) + *start;
    if (begin > file.size() || file.size() - begin < *length) return {};
    const Bytes map = file.subspan(std::size_t(begin), *length);
    return OpensAsJpeg(map) ? map : Bytes{};
  }
  return {};
}

std::vector<std::uint8_t> AttachGainMap(Bytes primary, Bytes gainMap) {
  // SOI, then the APP segments that open the file; the index goes after them.
  std::size_t insertAt = 2;
  while (insertAt + 4 <= primary.size() && primary[insertAt] == 0xFF &&
         (primary[insertAt + 1] & 0xF0) == 0xE0)
    insertAt += 2 + (std::size_t(primary[insertAt + 2]) << 8 | primary[insertAt + 3]);
  insertAt = std::min(insertAt, primary.size());

  // Big-endian TIFF: header, one directory of three entries (version,
  // number of pictures, the entries' place), then the two 16-byte entries.
  constexpr std::size_t kDirectory = 8, kEntries = kDirectory + 2 + 3 * 12 + 4;
  constexpr std::size_t kTiffBytes = kEntries + 2 * kMpEntryBytes;
  constexpr std::size_t kSegmentBytes = 4 + sizeof kMpfSignature + kTiffBytes;
  std::vector<std::uint8_t> segment;
  segment.reserve(kSegmentBytes);
  const auto u16 = [&](std::uint32_t v) {
    segment.push_back(std::uint8_t(v >> 8));
    segment.push_back(std::uint8_t(v));
  };
  const auto u32 = [&](std::uint64_t v) {
    u16(std::uint32_t(v >> 16) & 0xFFFF);
    u16(std::uint32_t(v) & 0xFFFF);
  };
  const std::uint64_t primaryBytes = primary.size() + kSegmentBytes;
  const std::uint64_t tiffStart = insertAt + 4 + sizeof kMpfSignature;
  u16(0xFFE2);
  u16(std::uint32_t(kSegmentBytes - 2));
  segment.insert(segment.end(), std::begin(kMpfSignature), std::end(kMpfSignature));
  segment.insert(segment.end(), {'M', 'M', 0, 42});
  u32(kDirectory);
  u16(3);
  u16(0xB000), u16(7), u32(4), segment.insert(segment.end(), {'0', '1', '0', '0'});  // version
  u16(0xB001), u16(4), u32(1), u32(2);                                              // pictures
  u16(kMpEntryTag), u16(7), u32(2 * kMpEntryBytes), u32(kEntries);
  u32(0);  // no further directory
  // The primary: a baseline MP primary picture, at the start of the file.
  u32(0x030000), u32(primaryBytes), u32(0), u16(0), u16(0);
  // The gain map, right after it.
  u32(0), u32(gainMap.size()), u32(primaryBytes - tiffStart), u16(0), u16(0);

  std::vector<std::uint8_t> file;
  file.reserve(primaryBytes + gainMap.size());
  file.insert(file.end(), primary.begin(), primary.begin() + std::ptrdiff_t(insertAt));
  file.insert(file.end(), segment.begin(), segment.end());
  file.insert(file.end(), primary.begin() + std::ptrdiff_t(insertAt), primary.end());
  file.insert(file.end(), gainMap.begin(), gainMap.end());
  return file;
}

bool SetGainMapItemLength(std::string& packet, std::uint64_t length) {
  // The item element that names itself the gain map, attributes and all.
  std::size_t semantic = 0;
  while ((semantic = packet.find("Semantic=\"GainMap\"", semantic)) != std::string::npos) {
    const std::size_t open = packet.rfind('<', semantic), close = packet.find('>', semantic);
    if (open == std::string::npos || close == std::string::npos) return false;
    const std::string_view element(packet.data() + open, close - open);
    const std::size_t name = element.find(":Length=\"");
    if (name != std::string_view::npos) {
      const std::size_t digits = open + name + 9;
      const std::size_t end = packet.find('"', digits);
      if (end == std::string::npos || end > close) return false;
      packet.replace(digits, end - digits, std::to_string(length));
      return true;
    }
    semantic = close;
  }
  return false;
}

std::optional<std::uint8_t> GainMapNoBoostValue(std::string_view gainMapXmp) {
  const auto number = [&](std::string_view name, double fallback) -> std::optional<double> {
    const std::optional<std::string> text = XmpSimpleValue(gainMapXmp, kXmpGainMapNamespace, name);
    if (!text) return fallback;
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    if (end == text->c_str() || !std::isfinite(value)) return std::nullopt;
    return value;
  };
  const auto low = number("GainMapMin", 0), high = number("GainMapMax", 1),
             gamma = number("Gamma", 1);
  if (!low || !high || !gamma || !(*high > *low) || !(*gamma > 0)) return std::nullopt;
  // A pixel's recovery r = ((log2 gain - min) / (max - min)) ^ (1 / gamma).
  const double recovery = std::pow(std::clamp((0 - *low) / (*high - *low), 0.0, 1.0), 1 / *gamma);
  return std::uint8_t(std::lrint(recovery * 255));
}

}  // namespace brisklume
