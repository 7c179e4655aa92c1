// IPTC-IIM metadata (captions, keywords, copyright notices as news and
// photo applications write them), carried in the form Photoshop's image
// resources give it: the record itself (resource 0x0404) and, when the file
// had one, the digest that tells readers the record and the XMP agree
// (0x0425). Only those two resources are kept: the others describe a
// Photoshop document (its thumbnail, its print settings), not the picture.
// The record is never changed, so its digest stays true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace brisklume {

// The signature of a JPEG's APP13 segments that carry image resources.
inline constexpr std::string_view kJpegPhotoshopSignature{"Photoshop 3.0\0", 14};

// The largest record a picture may carry; a larger one is dropped.
inline constexpr std::size_t kMaxIptcBytes = std::size_t(16) << 20;

// The IPTC resources among image resources (a JPEG's APP13 payloads joined
// after their signatures, a TIFF's tag 34377); empty when they hold no
// well-formed record, or are damaged themselves.
std::vector<std::uint8_t> IptcResourcesOf(std::span<const std::uint8_t> resources);

// The resources of a bare record (a TIFF's tag 33723); empty when it is not
// a well-formed record.
std::vector<std::uint8_t> IptcResourcesOfRecord(std::span<const std::uint8_t> record);

// The record the IPTC resources hold.
std::span<const std::uint8_t> IptcRecordOf(std::span<const std::uint8_t> resources);

// The APP13 payloads that carry the resources in a JPEG.
std::vector<std::vector<std::uint8_t>> JpegIptcSegments(std::span<const std::uint8_t> resources);

}  // namespace brisklume
