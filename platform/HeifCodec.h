// HEIF files on libheif: HEIC (HEVC) and AVIF (AV1), the primary picture.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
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

// For a picture stored at (width, height): the least size it may be
// decoded at, or none when it must be decoded whole.
using LeastSizeRule = std::function<std::optional<std::pair<int, int>>(int width, int height)>;
// The primary picture's smallest embedded thumbnail that is at least the
// size `least` gives for the primary's (of its shape to a pixel, with its
// alpha and its colour space), with the primary's metadata and its size
// set; empty when there is none such. Refuses what DecodeHeif refuses.
std::optional<HeifPicture> DecodeHeifReduced(const ReadOnlyFile& file, std::uint64_t maxPixels,
                                             const LeastSizeRule& least, int& storedWidth,
                                             int& storedHeight);

enum class HeifCodec { Hevc, Av1 };

// Lossy at `quality` (0..100). With `keepAlpha` a pf32bit raster keeps its
// alpha; otherwise the result is opaque. The metadata is stored unchanged,
// the XMP joined into one packet.
std::vector<std::uint8_t> EncodeHeif(const TBitmap& bitmap, HeifCodec codec, int quality,
                                     const PictureMetadata& metadata = {}, bool keepAlpha = false);

}  // namespace brisklume
