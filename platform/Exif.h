// The few things the engine reads or changes in an EXIF block itself; the
// block is otherwise carried as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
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

// What a result's EXIF block must no longer say.
struct ExifCorrections {
  // The GPS directory, its pointer and every value it holds.
  bool removeGps = false;
  // The second directory with the thumbnail picture it describes: for a
  // result whose pixels the thumbnail no longer shows.
  bool removeThumbnail = false;
  // The picture's size, where the block states it (ImageWidth and
  // ImageLength of the first directory, PixelXDimension and PixelYDimension
  // of the EXIF directory).
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pixelSize;
};

// Makes the corrections in place: nothing else moves, so values the block
// points into (a maker's note among them) stay where they are. What is
// removed is overwritten with zeros, and cut off where it ends the block.
// A block whose directories cannot be read is left as it is.
void CorrectExif(std::vector<std::uint8_t>& exif, const ExifCorrections& corrections);

}  // namespace brisklume
