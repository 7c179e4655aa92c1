// PNG files on libpng.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PictureMetadata.h"

namespace brisklume {

struct PngPicture {
  TBitmap bitmap;                     // pf32bit when the file has alpha, else pf24bit
  TColor transparentColor = clBlack;  // the declared single transparent colour
  PictureMetadata metadata;           // icc: the iCCP chunk's profile
};

// Every colour type and bit depth. Raises PictureError on failure.
PngPicture DecodePng(std::span<const std::uint8_t> file,
                     std::uint64_t maxPixels = kDefaultMaxPixels);

// 8-bit RGB; alpha bytes are dropped. When the raster's transparent flag is on,
// its transparent colour becomes the file's single transparent colour (tRNS).
// With `keepAlpha` a pf32bit raster is written as RGBA instead, and has no
// single transparent colour. A colour profile is written as an iCCP chunk.
std::vector<std::uint8_t> EncodePng(const TBitmap& bitmap, std::span<const std::uint8_t> icc = {},
                                    bool keepAlpha = false);

}  // namespace brisklume
