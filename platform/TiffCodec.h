// TIFF files on libtiff: the first page in, one RGB(A) page out, with the
// page's EXIF and ICC profile carried in the form the other codecs use.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/FileReading.h"
#include "platform/PictureHeader.h"
#include "platform/PictureMetadata.h"

namespace brisklume {

struct TiffPicture {
  // pf32bit when the first page has alpha (associated alpha is undone), else
  // pf24bit. Rows as stored: the Orientation tag is reported in the EXIF
  // block, not applied.
  TBitmap bitmap;
  // exif: "Exif\0\0" and a little-endian TIFF structure holding the page's
  // descriptive tags (Make, Model, DateTime, Orientation...) and its EXIF and
  // GPS directories; empty when the page has none of them.
  // icc: the page's ICC profile, byte for byte.
  // xmp: the XMP packet of tag 700.
  // iptc: the IPTC record of tag 33723, or of the Photoshop resources of
  // tag 34377.
  PictureMetadata metadata;
};

// The first page: strips or tiles; 1 to 16 bits; RGB, grey, palette, CMYK or
// YCbCr; any compression libtiff reads. A page larger than maxPixels is
// refused before its pixels are allocated. Raises PictureError.
TiffPicture DecodeTiff(std::span<const std::uint8_t> file,
                       std::uint64_t maxPixels = kDefaultMaxPixels);
// The same, reading from the file only the directories and the strips or
// tiles of the first page: its size is checked before its pixels are read.
TiffPicture DecodeTiff(const ReadOnlyFile& file, std::uint64_t maxPixels = kDefaultMaxPixels);

// What the decoder holds besides the picture for a page of the header's
// size stored as it says: a unit (strip or tile) unpacked, and as stored
// when it is compressed, and a band of rows converted to RGBA words. With
// no storage told, a single compressed strip of 16-bit RGBA. The file is
// read a unit at a time.
std::uint64_t TiffDecoderMemory(const PictureHeader& header);

// 8-bit RGB, Deflate with the horizontal predictor. With keepAlpha, a pf32bit
// raster is written as RGBA with unassociated alpha; otherwise alpha bytes are
// dropped. The ICC profile is written unchanged; the EXIF block's descriptive
// tags go into the page and its EXIF and GPS directories into the page's own,
// as far as libtiff knows the tags (others are dropped). The XMP goes into
// tag 700 (joined into one packet), the IPTC record into tag 33723. Raises
// PictureError.
std::vector<std::uint8_t> EncodeTiff(const TBitmap& bitmap, const PictureMetadata& metadata = {},
                                     bool keepAlpha = false);

}  // namespace brisklume
