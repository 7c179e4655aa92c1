// PNG files on libpng.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PictureMetadata.h"

namespace brisklume {

struct PngPicture {
  TBitmap bitmap;                     // pf32bit when the file has alpha, else pf24bit
  TColor transparentColor = clBlack;  // the declared single transparent colour
  // icc: the iCCP chunk's profile; xmp: the iTXt chunk keyed
  // "XML:com.adobe.xmp" (or a zTXt or tEXt one); exif: the eXIf chunk.
  PictureMetadata metadata;
};

// The keyword of the iTXt chunk that holds a PNG's XMP packet.
inline constexpr std::string_view kPngXmpKeyword = "XML:com.adobe.xmp";

// Every colour type and bit depth. Raises PictureError on failure.
PngPicture DecodePng(std::span<const std::uint8_t> file,
                     std::uint64_t maxPixels = kDefaultMaxPixels);

// 8-bit RGB; alpha bytes are dropped. When the raster's transparent flag is on,
// its transparent colour becomes the file's single transparent colour (tRNS).
// With `keepAlpha` a pf32bit raster is written as RGBA instead, and has no
// single transparent colour. A colour profile is written as an iCCP chunk,
// the XMP (joined into one packet) as an uncompressed iTXt chunk. The EXIF
// block is not written: results of sources without XMP keep the bytes they
// always had, and browsers turn a PNG by an eXIf orientation that the PNG
// results of this program were never meant to be turned by.
std::vector<std::uint8_t> EncodePng(const TBitmap& bitmap, const PictureMetadata& metadata = {},
                                    bool keepAlpha = false);

// A PNG written a few rows at a time, top to bottom, for a caller that makes
// rows as it goes instead of holding the whole picture: EncodePng writes
// through this, so both give the same bytes. With `transparent` (and no
// alpha kept) the file declares a single transparent colour, told only at
// Finish: it may be a pixel of the last row.
class PngRowWriter {
 public:
  PngRowWriter(int width, int height, TPixelFormat format, const PictureMetadata& metadata = {},
               bool keepAlpha = false, bool transparent = false);
  ~PngRowWriter();
  PngRowWriter(const PngRowWriter&) = delete;
  PngRowWriter& operator=(const PngRowWriter&) = delete;

  // The next `count` rows, `stride` bytes apart. Raises PictureError.
  void WriteRows(const std::uint8_t* rows, std::size_t stride, int count);
  // Once every row has been written: the file's bytes.
  std::vector<std::uint8_t> Finish(TColor transparentColor = clBlack);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brisklume
