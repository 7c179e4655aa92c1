// The few things the engine reads or changes in an EXIF block itself; the
// block is otherwise carried as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brisklume {

// "Exif\0\0", the prefix of the block in its JPEG APP1 form.
inline constexpr std::uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

// A TIFF-structured block (as WebP and HEIF store it, "II*\0..."), with or
// without the prefix, in the APP1 form every codec here exchanges. Empty
// stays empty.
std::vector<std::uint8_t> ExifBlockOf(std::span<const std::uint8_t> block);
// The TIFF structure of an APP1-form block: the block without its prefix.
std::span<const std::uint8_t> TiffStructureOf(std::span<const std::uint8_t> exif);

// The Orientation tag (1..8) of the block's first directory, if it holds
// a valid one.
std::optional<int> ExifOrientation(std::span<const std::uint8_t> exif);
// When the picture was taken: the Exif directory's DateTimeOriginal, else
// the first directory's DateTime, as written ("2024:05:01 14:03:59").
std::optional<std::string> ExifDateTaken(std::span<const std::uint8_t> exif);
// Rewrites an Orientation tag the block holds to `orientation`; a block
// without one is left alone.
void SetExifOrientation(std::vector<std::uint8_t>& exif, int orientation);

}  // namespace brisklume
