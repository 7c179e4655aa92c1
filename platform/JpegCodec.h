// JPEG files on libjpeg-turbo, carrying the EXIF segment and the colour
// profile through.
#pragma once

#include <cstdint>
#include <memory>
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

// A JPEG decoded a few rows at a time, top to bottom, for a caller that
// uses rows as they come instead of holding the whole picture. Rows,
// metadata and failures are DecodeJpeg's: it reads through this.
class JpegRowReader {
 public:
  // Reads the header; raises PictureError as DecodeJpeg does. Rows come as
  // `rows` pixels: pf32bit ones are the pf24bit ones with alpha 255.
  JpegRowReader(std::span<const std::uint8_t> file, std::uint64_t maxPixels = kDefaultMaxPixels,
                TPixelFormat rows = pf24bit);
  ~JpegRowReader();
  JpegRowReader(const JpegRowReader&) = delete;
  JpegRowReader& operator=(const JpegRowReader&) = delete;

  int width() const;
  int height() const;
  int nextRow() const;  // rows [0, nextRow()) have been read

  // The next `count` rows into rows `stride` bytes apart.
  // Raises PictureError at damage, as DecodeJpeg does.
  void ReadRows(std::uint8_t* rows, std::size_t stride, int count);
  // What the segments before the picture data carry. Finish's may hold
  // more: a file may place segments between its scans.
  PictureMetadata HeaderMetadata();
  // Once every row has been read: reads the file to its end (which may
  // find damage still) and gives its metadata.
  PictureMetadata Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

constexpr int kMinJpegQuality = 10;
constexpr int kMaxJpegQuality = 100;

// Encodes at the given quality (10..100). A non-empty exif payload is written
// as an APP1 segment right after SOI, byte for byte as given; a colour
// profile follows it in as many APP2 segments as it needs.
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality,
                                     const PictureMetadata& metadata = {});

// A JPEG encoded a few rows at a time, top to bottom, into memory: the same
// bytes as EncodeJpeg gives the whole raster (which writes through this),
// and the same failures. The metadata's segments are written at once.
class JpegRowWriter {
 public:
  JpegRowWriter(int width, int height, TPixelFormat format, int quality,
                const PictureMetadata& metadata = {});
  ~JpegRowWriter();
  JpegRowWriter(const JpegRowWriter&) = delete;
  JpegRowWriter& operator=(const JpegRowWriter&) = delete;

  int nextRow() const;  // rows [0, nextRow()) have been written
  void WriteRows(const std::uint8_t* rows, std::size_t stride, int count);
  // Once every row has been written: the file's bytes.
  std::vector<std::uint8_t> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brisklume
