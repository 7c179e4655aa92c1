// JPEG XL files on libjxl: still pictures, and the first frame of an
// animation; bare codestreams and the box container alike.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/FileReading.h"
#include "platform/PictureHeader.h"
#include "platform/PictureMetadata.h"

namespace brisklume {

struct JxlPicture {
  TBitmap bitmap;            // pf32bit when the file has alpha, else pf24bit
  PictureMetadata metadata;  // its colour profile, "Exif" and "xml " boxes
};

// The picture as shown: turned as its codestream says (so its EXIF
// Orientation and XMP tiff:Orientation are given as 1), an animation's
// first frame composited. Its size is checked against `maxPixels` before
// any pixel is decoded. Raises PictureError.
JxlPicture DecodeJxl(std::span<const std::uint8_t> file,
                     std::uint64_t maxPixels = kDefaultMaxPixels);
// The same, reading the file in pieces as the decoder asks for them: what
// follows the picture and its metadata is never read.
JxlPicture DecodeJxl(const ReadOnlyFile& file, std::uint64_t maxPixels = kDefaultMaxPixels);

// The size as shown (after the codestream's turn), from the file's first
// bytes; empty when they are no JPEG XL header. Its decoder reads the file
// itself, so the whole file counts.
std::optional<PictureHeader> ReadJxlHeader(const ReadOnlyFile& file);

// libjxl's distance for a quality of 10..100: 100 is lossless; below, the
// mapping cjxl documents for its -q (90 is distance 1, "visually
// lossless"), held within the encoder's range of 0..15.
float JxlDistanceOfQuality(int quality);

// At `quality` (10..100, see JxlDistanceOfQuality). With `keepAlpha` a
// pf32bit raster keeps its alpha; otherwise the result is opaque. The
// profile goes into the codestream, EXIF and XMP into "Exif" and "xml "
// boxes (the XMP joined into one packet); the EXIF Orientation becomes the
// codestream's, which is what viewers turn by.
std::vector<std::uint8_t> EncodeJxl(const TBitmap& bitmap, int quality,
                                    const PictureMetadata& metadata = {}, bool keepAlpha = false);

// A JPEG file recompressed without loss: its coefficients coded anew, its
// markers and metadata kept, so that a JPEG XL decoder that reconstructs
// JPEGs (djxl) gives back the file byte for byte. Raises PictureError for
// a JPEG libjxl cannot take so (arithmetic coding, 12 bits, CMYK...).
std::vector<std::uint8_t> RecompressJpegAsJxl(std::span<const std::uint8_t> jpeg);

}  // namespace brisklume
