// GIF files on giflib; palette reduction by libimagequant.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Bitmap.h"

namespace brisklume {

struct GifPicture {
  TBitmap bitmap;                    // pf24bit, the logical screen
  TColor backgroundColor = clBlack;  // the global palette's background entry
  bool hasTransparentIndex = false;  // its first frame names a transparent index
};

// The first frame, composited at its place on the logical screen, which is
// filled with the background colour first. Raises PictureError on failure.
GifPicture DecodeGif(std::span<const std::uint8_t> file,
                     std::uint64_t maxPixels = kDefaultMaxPixels);

// Reduces the raster to at most 256 colours. When the raster's transparent
// flag is on, pixels of its transparent colour become the transparent index.
std::vector<std::uint8_t> EncodeGif(const TBitmap& bitmap);

// The most EncodeGif takes for a raster of that size, besides the raster.
std::uint64_t GifEncoderMemory(int width, int height);

}  // namespace brisklume
