// WebP files on libwebp: still pictures, and the first frame of an animation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PictureHeader.h"
#include "platform/PictureMetadata.h"

namespace brisklume {

struct WebpPicture {
  TBitmap bitmap;            // pf32bit when the file has alpha, else pf24bit
  PictureMetadata metadata;  // its EXIF, ICCP and "XMP " chunks
};

// Raises PictureError on failure. An animation gives its first frame as
// shown: composited on its canvas, which starts transparent.
WebpPicture DecodeWebp(std::span<const std::uint8_t> file,
                       std::uint64_t maxPixels = kDefaultMaxPixels);

// What libwebp holds besides the picture and the file while it decodes one
// coded as the header says.
std::uint64_t WebpDecoderMemory(const PictureHeader& header);
// A still picture decoded by libwebp's scaled decode to the size `least`
// gives for its stored one (width, height; within the stored size), its
// stored size set; empty for an animation, or when `least` gives none.
std::optional<WebpPicture> DecodeWebpReduced(
    std::span<const std::uint8_t> file, std::uint64_t maxPixels,
    const std::function<std::optional<std::pair<int, int>>(int width, int height)>& least,
    int& storedWidth, int& storedHeight);

// Lossy at `quality` (0..100). With `keepAlpha` a pf32bit raster keeps its
// alpha; otherwise the result is opaque. Metadata goes into EXIF, ICCP and
// "XMP " chunks unchanged (the XMP joined into one packet).
std::vector<std::uint8_t> EncodeWebp(const TBitmap& bitmap, int quality,
                                     const PictureMetadata& metadata = {}, bool keepAlpha = false);

}  // namespace brisklume
