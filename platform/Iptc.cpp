#include "platform/Iptc.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace brisklume {

namespace {

constexpr std::uint16_t kIptcRecord = 0x0404;
constexpr std::uint16_t kIptcDigest = 0x0425;
constexpr std::size_t kDigestBytes = 16;
constexpr std::uint8_t kTagMarker = 0x1C;

std::uint16_t BigEndian16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }
std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// A record is a run of datasets, each a tag marker, its record and dataset
// numbers and its length (or, with the top bit set, the count of the
// length's own bytes that follow), then its data. Zeros may pad it.
bool IsWellFormedRecord(std::span<const std::uint8_t> record) {
  if (record.empty() || record.size() > kMaxIptcBytes) return false;
  std::size_t at = 0;
  while (at < record.size()) {
    if (record[at] != kTagMarker) return at > 0 && AllZero(record.subspan(at));
    if (record.size() - at < 5) return false;
    std::uint64_t length = BigEndian16(&record[at + 3]);
    at += 5;
    if (length & 0x8000) {
      const std::size_t lengthBytes = length & 0x7FFF;
      if (lengthBytes == 0 || lengthBytes > 4 || record.size() - at < lengthBytes) return false;
      length = 0;
      for (std::size_t i = 0; i < lengthBytes; ++i) length = length << 8 | record[at + i];
      at += lengthBytes;
    }
    if (length > record.size() - at) return false;
    at += std::size_t(length);
  }
  return true;
}

struct Resource {
  std::uint16_t id = 0;
  std::span<const std::uint8_t> data;
};

// The resources in order; empty when any is damaged. Each is a signature
// ("8BIM", or one of the few others Photoshop has used), its id, a name
// padded to an even length, its size and its data padded to even.
std::optional<std::vector<Resource>> ResourcesOf(std::span<const std::uint8_t> bytes) {
  std::vector<Resource> resources;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 4 || AllZero(bytes.subspan(at, 4))) {
      if (AllZero(bytes.subspan(at))) break;  // padding
      return std::nullopt;
    }
    const std::string_view signature(reinterpret_cast<const char*>(&bytes[at]), 4);
    if (signature != "8BIM" && signature != "PHUT" && signature != "AgHg" && signature != "DCSR" &&
        signature != "MeSa")
      return std::nullopt;
    if (bytes.size() - at < 7) return std::nullopt;
    Resource resource;
    resource.id = BigEndian16(&bytes[at + 4]);
    const std::size_t nameField = (std::size_t(bytes[at + 6]) + 2) & ~std::size_t(1);
    at += 6 + nameField;
    if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
    const std::size_t size = BigEndian32(&bytes[at]);
    at += 4;
    if (size > bytes.size() - at) return std::nullopt;
    if (signature == "8BIM") resource.data = bytes.subspan(at, size);
    at += size + (size & 1);
    if (signature == "8BIM") resources.push_back(resource);
  }
  return resources;
}

void PutBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
    out.push_back(std::uint8_t(value >> shift));
}

void AppendResource(std::vector<std::uint8_t>& out, std::uint16_t id,
                    std::span<const std::uint8_t> data) {
  out.insert(out.end(), {'8', 'B', 'I', 'M'});
  PutBigEndian(out, id, 2);
  out.insert(out.end(), {0, 0});  // an empty name, padded to even
  PutBigEndian(out, std::uint32_t(data.size()), 4);
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() & 1) out.push_back(0);
}

}  // namespace

std::vector<std::uint8_t> IptcResourcesOf(std::span<const std::uint8_t> bytes) {
  const std::optional<std::vector<Resource>> resources = ResourcesOf(bytes);
  if (!resources) return {};
  std::span<const std::uint8_t> record, digest;
  for (const Resource& resource : *resources) {
    if (resource.id == kIptcRecord && record.empty()) record = resource.data;
    if (resource.id == kIptcDigest && digest.empty()) digest = resource.data;
  }
  if (!IsWellFormedRecord(record)) return {};
  std::vector<std::uint8_t> kept;
  AppendResource(kept, kIptcRecord, record);
  if (digest.size() == kDigestBytes) AppendResource(kept, kIptcDigest, digest);
  return kept;
}

std::vector<std::uint8_t> IptcResourcesOfRecord(std::span<const std::uint8_t> record) {
  if (!IsWellFormedRecord(record)) return {};
  std::vector<std::uint8_t> kept;
  AppendResource(kept, kIptcRecord, record);
  return kept;
}

std::span<const std::uint8_t> IptcRecordOf(std::span<const std::uint8_t> resources) {
  if (const std::optional<std::vector<Resource>> all = ResourcesOf(resources))
    for (const Resource& resource : *all)
      if (resource.id == kIptcRecord) return resource.data;
  return {};
}

std::vector<std::vector<std::uint8_t>> JpegIptcSegments(std::span<const std::uint8_t> resources) {
  // Room in one APP13 segment: 65535 bytes less the length field and the
  // signature. Larger resources go on in the next segment, as readers join
  // them.
  constexpr std::size_t kMaxPiece = 0xFFFF - 2 - kJpegPhotoshopSignature.size();
  std::vector<std::vector<std::uint8_t>> segments;
  for (std::size_t at = 0; at < resources.size(); at += kMaxPiece) {
    std::vector<std::uint8_t> segment(kJpegPhotoshopSignature.begin(),
                                      kJpegPhotoshopSignature.end());
    const std::span<const std::uint8_t> piece =
        resources.subspan(at, std::min(kMaxPiece, resources.size() - at));
    segment.insert(segment.end(), piece.begin(), piece.end());
    segments.push_back(std::move(segment));
  }
  return segments;
}

}  // namespace brisklume
