// JPEG files on libjpeg-turbo, carrying the EXIF segment, the colour
// profile, the XMP (standard and extended) and the IPTC resources through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/PictureMetadata.h"

namespace brisklume {

struct JpegPicture {
  TBitmap bitmap;            // pf24bit
  PictureMetadata metadata;  // exif: the first APP1 "Exif" payload, as read;
                             // icc: the profile of the APP2 segments, joined;
                             // xmp, xmpExtension: the APP1 XMP segments
                             // (platform/Xmp.h); iptc: the APP13 Photoshop
                             // segments' IPTC resources (platform/Iptc.h)
};

// Grayscale, RGB/YCbCr and CMYK/YCCK sources all load as pf24bit.
// Raises PictureError on failure, also for damaged data that libjpeg would
// patch up and accept (cut short, a stray marker, a bad code): the message
// then says "damaged JPEG data".
JpegPicture DecodeJpeg(std::span<const std::uint8_t> file,
                       std::uint64_t maxPixels = kDefaultMaxPixels);

// The largest power of two up to 8 that a `width` x `height` JPEG may be
// divided by while decoding (libjpeg rounds the sides up) and still be at
// least `leastWidth` x `leastHeight`; 1 when none is.
int JpegScaleDivisor(int width, int height, int leastWidth, int leastHeight);

// DecodeJpeg at the reduced size that `least` allows (JpegScaleDivisor of
// the size it gives for the stored one; none: whole). Sets the stored size.
JpegPicture DecodeJpegReduced(
    std::span<const std::uint8_t> file, std::uint64_t maxPixels,
    const std::function<std::optional<std::pair<int, int>>(int width, int height)>& least,
    int& storedWidth, int& storedHeight);

// A JPEG decoded a few rows at a time, top to bottom, for a caller that
// uses rows as they come instead of holding the whole picture. Rows,
// metadata and failures are DecodeJpeg's: it reads through this.
class JpegRowReader {
 public:
  // Picks, from the picture's stored size, the power of two (1, 2, 4 or 8)
  // to divide it by while decoding.
  using ScaleChoice = std::function<int(int storedWidth, int storedHeight)>;

  // Reads the header; raises PictureError as DecodeJpeg does. Rows come as
  // `rows` pixels: pf32bit ones are the pf24bit ones with alpha 255. With
  // a `scale`, libjpeg decodes the picture that much smaller (its reduced
  // inverse DCT: fast, and close to a shrink of the whole picture, but not
  // the same pixels); width() and height() are then the reduced size.
  JpegRowReader(std::span<const std::uint8_t> file, std::uint64_t maxPixels = kDefaultMaxPixels,
                TPixelFormat rows = pf24bit, const ScaleChoice& scale = {});
  ~JpegRowReader();
  JpegRowReader(const JpegRowReader&) = delete;
  JpegRowReader& operator=(const JpegRowReader&) = delete;

  int width() const;
  int height() const;
  int nextRow() const;  // rows [0, nextRow()) have been read
  // The picture's size as stored, before any scaling.
  int storedWidth() const;
  int storedHeight() const;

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

// Walks a JPEG's markers as a decoder does, from the file's bytes fed in
// order and in pieces of any size: marker segments by their lengths (so a
// thumbnail inside EXIF is stepped over), entropy-coded data byte by byte,
// where only a byte 0xFF followed by neither 0x00 nor a restart code is a
// marker. A decoder stops at the end-of-image marker and reads nothing after
// it. Frame and scan headers (SOFn, SOS) are handed whole to `onHeader`,
// when there is one, as they complete.
class JpegMarkerWalker {
 public:
  using HeaderHandler =
      std::function<void(std::uint8_t marker, std::span<const std::uint8_t> payload)>;
  explicit JpegMarkerWalker(HeaderHandler onHeader = {}) : onHeader_(std::move(onHeader)) {}

  // Where the data ends, counted from the first byte ever fed, once this
  // piece holds the end-of-image marker; empty until then (and for good
  // once a segment's length makes no sense, when the caller must read on).
  std::optional<std::uint64_t> Feed(std::span<const std::uint8_t> piece);

 private:
  enum class State { Marker, Code, Length1, Length2, Segment, Entropy, EntropyFF, Lost };
  void EndSegment();

  HeaderHandler onHeader_;
  State state_ = State::Marker;
  std::uint64_t fed_ = 0;   // bytes fed before the current piece
  std::uint64_t skip_ = 0;  // bytes of a segment's body still to step over
  std::uint8_t code_ = 0;   // the marker whose segment is being read
  std::uint8_t lengthHigh_ = 0;
  bool keep_ = false;                 // the segment goes to onHeader_
  std::vector<std::uint8_t> header_;  // its body so far
};

constexpr int kMinJpegQuality = 10;
constexpr int kMaxJpegQuality = 100;

// How the coded data is laid out, never what it decodes to: optimized
// Huffman tables and progressive scans make smaller files of the same
// pixels. Both off gives the program's long-standing bytes.
struct JpegCoding {
  bool optimizeHuffman = false;
  bool progressive = false;
};

// Encodes at the given quality (10..100). A non-empty exif payload is written
// as an APP1 segment right after SOI, byte for byte as given; a colour
// profile follows it in as many APP2 segments as it needs, then the XMP in
// APP1 segments and the IPTC resources in APP13 ones.
std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality,
                                     const PictureMetadata& metadata = {},
                                     JpegCoding coding = {});

// A JPEG encoded a few rows at a time, top to bottom, into memory: the same
// bytes as EncodeJpeg gives the whole raster (which writes through this),
// and the same failures. The metadata's segments are written at once.
class JpegRowWriter {
 public:
  JpegRowWriter(int width, int height, TPixelFormat format, int quality,
                const PictureMetadata& metadata = {}, JpegCoding coding = {});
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
