// Windows bitmap files: our own reader and writer.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Bitmap.h"

namespace brisklume {

// Reads 1/4/8/16/24/32-bit files, RLE4/RLE8, bit-field masks, top-down and
// bottom-up rows, OS/2 and Windows headers. 32-bit files load as pf32bit,
// everything else as pf24bit; 1-bit files are marked monochrome.
// Raises PictureError on anything it cannot decode.
TBitmap DecodeBmp(std::span<const std::uint8_t> file, std::uint64_t maxPixels = kDefaultMaxPixels);

// Writes the raster as it stands: 24 or 32 bits per pixel, uncompressed.
std::vector<std::uint8_t> EncodeBmp(const TBitmap& bitmap);

}  // namespace brisklume
