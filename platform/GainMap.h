// An Ultra HDR JPEG's gain map: the second JPEG of the file, listed in its
// Multi-Picture Format index (the APP2 "MPF" segment), which HDR screens
// use to show the bright parts bright. Found only through that index and
// only within the bytes given; written back behind a new primary picture
// with an index rebuilt for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brisklume {

// The gain map's JPEG bytes, as the MPF index of `file` (a JPEG) lists them
// as its second picture: empty when there is no index, or when the index is
// damaged or inconsistent (an entry past the end of `file`, a length too
// small, bytes that do not open as a JPEG).
std::span<const std::uint8_t> FindGainMapJpeg(std::span<const std::uint8_t> file);

// The file of `primary` (a JPEG without an MPF index) followed by `gainMap`,
// with an MPF index listing both placed after the primary's leading APP
// segments.
std::vector<std::uint8_t> AttachGainMap(std::span<const std::uint8_t> primary,
                                        std::span<const std::uint8_t> gainMap);

// Sets the length of the gain map's item in the XMP container directory
// (Container:Directory, the item whose Item:Semantic is "GainMap") to
// `length`. False when the packet lists no such item or no length for it.
bool SetGainMapItemLength(std::string& packet, std::uint64_t length);

// The gain map's own hdrgm XMP, for what "no boost" is in its pixels: the
// 8-bit value of a log2 gain of 0, by hdrgm:GainMapMin, GainMapMax and
// Gamma (single values; the defaults 0, 1 and 1 where absent). Empty when
// the values make no sense.
std::optional<std::uint8_t> GainMapNoBoostValue(std::string_view gainMapXmp);

}  // namespace brisklume
