// HEIF files on libheif: HEIC (HEVC) and AVIF (AV1), the primary picture.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/FileReading.h"
#include "platform/PictureMetadata.h"

namespace brisklume {

struct HeifPicture {
  TBitmap bitmap;            // pf32bit when the picture has alpha, else pf24bit
  PictureMetadata metadata;  // its Exif and XMP items and ICC profile
};

// The primary picture, already turned and mirrored as its transformation
// boxes say, so its EXIF Orientation (and XMP tiff:Orientation) is given as
// 1. Raises PictureError.
HeifPicture DecodeHeif(std::span<const std::uint8_t> file,
                       std::uint64_t maxPixels = kDefaultMaxPixels);
// The same, reading from the file only the boxes and the items the primary
// picture needs: its size is checked before its coded data is read.
HeifPicture DecodeHeif(const ReadOnlyFile& file, std::uint64_t maxPixels = kDefaultMaxPixels);

enum class HeifCodec { Hevc, Av1 };

// Lossy at `quality` (0..100). With `keepAlpha` a pf32bit raster keeps its
// alpha; otherwise the result is opaque. The metadata is stored unchanged,
// the XMP joined into one packet.
std::vector<std::uint8_t> EncodeHeif(const TBitmap& bitmap, HeifCodec codec, int quality,
                                     const PictureMetadata& metadata = {}, bool keepAlpha = false);

}  // namespace brisklume
