// JPEG files on libjpeg-turbo, carrying the EXIF segment and the colour
// profile through.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PictureMetadata.h"

namespace brisklume {

struct JpegPicture {
  TBitmap bitmap;            // pf24bit
  PictureMetadata metadata;  // exif: the first APP1 "Exif" payload, as read;
                             // icc: the profile of the APP2 segments, joined
};

// Grayscale, RGB/YCbCr and CMYK/YCCK sources all load as pf24bit.
// Raises PictureError on failure, also for damaged data that libjpeg would
// patch up and accept (cut short, a stray marker, a bad code): the message
// then says "damaged JPEG data".
JpegPicture DecodeJpeg(std::span<const std::uint8_t> file,
                       std::uint64_t maxPixels = kDefaultMaxPixels);

constexpr int kMinJpegQuality = 10;
constexpr int kMaxJpegQuality = 100;

// Encodes at the given quality (10..100). A non-empty exif payload is written
// as an APP1 segment right after SOI, byte for byte as given; a colour
// profile follows it in as many APP2 segments as it needs.
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality,
                                     const PictureMetadata& metadata = {});

}  // namespace brisklume
