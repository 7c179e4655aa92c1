/*
 * Decodes Windows and OS/2 bitmap files into a TBitmap, and encodes a TBitmap as an uncompressed
 * 24- or 32-bit bitmap. DecodeBmp runs a fixed sequence: ReadHeaders fills a BmpHeader, and
 * ValidateHeader rejects what cannot be decoded. ReadPalette and PixelDataOffset then locate the
 * colours and the pixels. Only after the pixel data is shown to be present, by a dry RLE pass or a
 * size check, is the raster allocated and filled. Every read of file bytes goes through
 * ByteReader, so an out-of-range access ends in a PictureError. EncodeBmp writes the file header,
 * a 40-byte info header and the rows bottom-up with 4-byte padding into a ByteWriter sized for the
 * whole file.
 */
#include "platform/BmpCodec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <limits>
#include <string>

#include "platform/PictureError.h"

namespace brisklume {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kOs2MinHeaderSize = 16;
constexpr std::uint32_t kOs2MaxHeaderSize = 64;
constexpr std::uint32_t kV2HeaderSize = 52;
constexpr std::uint32_t kV3HeaderSize = 56;
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kV5HeaderSize = 124;
constexpr std::int32_t kPixelsPerMetre = 2835;  // 72 dpi
// Stored in BmpHeader::pixelOffset when the file header holds zero; PixelDataOffset then places
// the pixels after the palette instead.
constexpr std::size_t kOffsetUnknown = std::numeric_limits<std::size_t>::max();

// Compression codes as stored in the info header.
enum : std::uint32_t {
  kBiRgb = 0,
  kBiRle8 = 1,
  kBiRle4 = 2,
  kBiBitfields = 3,
  kBiJpeg = 4,
  kBiPng = 5,
  kBiAlphaBitfields = 6,
};
// OS/2 2.x headers reuse codes 3 and 4 for their own schemes.
enum : std::uint32_t { kOs2Huffman1D = 3, kOs2Rle24 = 4 };

// Prefixes decoder messages with "BMP: "; the unsupported-feature errors in CheckCompression and
// CheckBitCount throw PictureError directly with their own wording.
[[noreturn]] void Fail(const std::string& what) { throw PictureError("BMP: " + what); }

// Bounds-checked little-endian reads from the file bytes.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  // Tests the offset first so that size - offset cannot wrap. The 64-bit parameters let callers
  // pass sums computed in 64 bits without narrowing. Example: size 100, offset 98, count 4 gives 4
  // > 2, so false.
  bool holds(std::uint64_t offset, std::uint64_t count) const {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }
  std::uint8_t u8(std::size_t offset) const {
    require(offset, 1);
    return bytes_[offset];
  }
  std::uint16_t u16(std::size_t offset) const {
    require(offset, 2);
    return std::uint16_t(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  std::uint32_t u32(std::size_t offset) const {
    require(offset, 4);
    return std::uint32_t(bytes_[offset]) | (std::uint32_t(bytes_[offset + 1]) << 8) |
           (std::uint32_t(bytes_[offset + 2]) << 16) | (std::uint32_t(bytes_[offset + 3]) << 24);
  }
  std::int32_t i32(std::size_t offset) const { return std::int32_t(u32(offset)); }
  // The returned pointer may be indexed up to count - 1 with no further checks.
  const std::uint8_t* at(std::size_t offset, std::size_t count) const {
    require(offset, count);
    return bytes_.data() + offset;
  }

 private:
  void require(std::uint64_t offset, std::uint64_t count) const {
    if (!holds(offset, count)) Fail("file is truncated");
  }
  std::span<const std::uint8_t> bytes_;
};

// One colour channel described by a bit mask, widened or narrowed to 8 bits.
class ChannelMask {
 public:
  ChannelMask() = default;
  // Normalises the mask to start at bit 0: 0x7C00 gives shift 10 and max 31. max_ & (max_ + 1) is
  // zero only for an unbroken run of ones; 0b101 gives 5 & 6 = 4 and fails. A zero mask leaves
  // max_ at zero, so extract yields 0 for that channel.
  explicit ChannelMask(std::uint32_t mask) : mask_(mask) {
    if (mask == 0) return;
    shift_ = std::countr_zero(mask);
    max_ = mask >> shift_;
    // A mask with holes has no sensible scale; real files never use one.
    if ((max_ & (max_ + 1)) != 0) Fail("bit-field mask is not contiguous");
  }
  bool present() const { return mask_ != 0; }
  // Scales the field to 0..255 with rounding: with max 31, value 16 gives (4080 + 15) / 31 = 132
  // and value 31 gives 255. The 64-bit product keeps value * 255 from overflowing for a full
  // 32-bit mask.
  std::uint8_t extract(std::uint32_t pixel) const {
    if (max_ == 0) return 0;
    const std::uint64_t value = (pixel & mask_) >> shift_;
    return std::uint8_t((value * 255 + max_ / 2) / max_);
  }

 private:
  std::uint32_t mask_ = 0;
  int shift_ = 0;
  std::uint64_t max_ = 0;
};

struct ChannelMasks {
  ChannelMask red, green, blue, alpha;
};

// Byte order b, g, r matches both the file's palette entries and PutPixel's output, so ReadPalette
// copies p[0..2] straight in.
struct Rgb {
  std::uint8_t b = 0, g = 0, r = 0;
};
using Palette = std::vector<Rgb>;

enum class HeaderKind { Core, Os2, Windows };

// Gathered by ReadHeaders before any validation. The 64-bit width holds both the 16-bit core and
// the signed 32-bit Windows field. Compression keeps kBiRgb for headers too short to store it.
struct BmpHeader {
  HeaderKind kind = HeaderKind::Windows;
  std::uint32_t headerSize = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // always positive once parsed
  bool topDown = false;
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 0;
  std::uint32_t compression = kBiRgb;
  std::uint32_t colorsUsed = 0;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha as stored
  std::size_t paletteOffset = 0;
  std::size_t pixelOffset = 0;  // kOffsetUnknown when the file header gives none
};

// ---------------------------------------------------------------- headers

HeaderKind KindOfHeader(std::uint32_t size) {
  // Exact Windows sizes are matched before the OS/2 range test. So 40, 52 and 56, which also lie
  // in 16..64, are always read as Windows headers, while 64 and every other length in the range
  // counts as OS/2.
  switch (size) {
    case kCoreHeaderSize:
      return HeaderKind::Core;
    case kInfoHeaderSize:
    case kV2HeaderSize:
    case kV3HeaderSize:
    case kV4HeaderSize:
    case kV5HeaderSize:
      return HeaderKind::Windows;
    default:
      break;
  }
  // OS/2 2.x writers may truncate their 64-byte header to any length from 16.
  if (size >= kOs2MinHeaderSize && size <= kOs2MaxHeaderSize) return HeaderKind::Os2;
  Fail("unsupported header size " + std::to_string(size));
}

// Core headers store unsigned 16-bit width and height. A core file is therefore never top-down,
// and it carries no compression or colour-count fields.
void ReadCoreFields(const ByteReader& in, std::size_t at, BmpHeader& h) {
  h.width = in.u16(at + 4);
  h.height = in.u16(at + 6);
  h.planes = in.u16(at + 8);
  h.bitCount = in.u16(at + 10);
}

// The first fields of the OS/2 2.x and Windows headers share one layout; a
// shortened OS/2 header simply leaves the later ones at zero.
void ReadInfoFields(const ByteReader& in, std::size_t at, BmpHeader& h) {
  // Height is widened to 64 bits before negation, so even the most negative 32-bit value has a
  // positive magnitude. Example: -480 sets topDown and gives height 480.
  h.width = in.i32(at + 4);
  const std::int64_t height = in.i32(at + 8);
  h.topDown = height < 0;
  h.height = height < 0 ? -height : height;
  h.planes = in.u16(at + 12);
  h.bitCount = in.u16(at + 14);
  // These fields sit at header offsets 16 and 32. A 16-byte OS/2 header ends before both, leaving
  // kBiRgb and colorsUsed 0, which means a full palette.
  if (h.headerSize >= 20) h.compression = in.u32(at + 16);
  if (h.headerSize >= 36) h.colorsUsed = in.u32(at + 32);
}

// Codes 3 and 6 mean bit fields only in Windows headers; OS/2 headers use 3 for Huffman 1D.
bool UsesBitfields(const BmpHeader& h) {
  return h.kind == HeaderKind::Windows &&
         (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields);
}

// A 40-byte header is followed by three masks (four with alpha); V2 and later
// headers carry them inside. Returns the bytes the masks add after the header.
std::size_t ReadMasks(const ByteReader& in, std::size_t headerEnd, BmpHeader& h) {
  // After a 40-byte header the masks follow it, pushing the palette back 12 bytes for code 3 or 16
  // for code 6.
  if (!UsesBitfields(h)) return 0;
  if (h.headerSize == kInfoHeaderSize) {
    const std::size_t count = h.compression == kBiAlphaBitfields ? 4 : 3;
    for (std::size_t i = 0; i < count; ++i) h.masks[i] = in.u32(headerEnd + 4 * i);
    return count * 4;
  }
  // V2 headers hold red, green and blue right after the 40 standard bytes, and V3 and later add
  // alpha. The palette then starts directly at headerEnd.
  const std::size_t inHeader = h.headerSize >= kV3HeaderSize ? 4 : 3;
  for (std::size_t i = 0; i < inHeader; ++i)
    h.masks[i] = in.u32(kFileHeaderSize + kInfoHeaderSize + 4 * i);
  return 0;
}

BmpHeader ReadHeaders(const ByteReader& in) {
  // 18 bytes cover the 14-byte file header plus the 4-byte header-size field read next.
  if (!in.holds(0, kFileHeaderSize + 4)) Fail("file is too short to be a bitmap");
  if (in.u8(0) != 'B' || in.u8(1) != 'M') Fail("missing 'BM' signature");
  BmpHeader h;
  h.headerSize = in.u32(kFileHeaderSize);
  h.kind = KindOfHeader(h.headerSize);
  // Checked before any field is read, so a short header gets this message rather than ByteReader's
  // generic one.
  if (!in.holds(kFileHeaderSize, h.headerSize)) Fail("file is truncated inside the header");
  if (h.kind == HeaderKind::Core)
    ReadCoreFields(in, kFileHeaderSize, h);
  else
    ReadInfoFields(in, kFileHeaderSize, h);
  const std::size_t headerEnd = kFileHeaderSize + h.headerSize;
  h.paletteOffset = headerEnd + ReadMasks(in, headerEnd, h);
  // The pixel-data offset field sits at byte 10 of the file header.
  const std::uint32_t pixelOffset = in.u32(10);
  // Some writers leave the offset at zero; the pixels then follow the palette.
  h.pixelOffset = pixelOffset == 0 ? kOffsetUnknown : pixelOffset;
  return h;
}

// Builds the error text: OS/2-only schemes and embedded JPEG or PNG get names, and any other code
// is shown as its number.
std::string CompressionName(std::uint32_t compression, HeaderKind kind) {
  if (kind == HeaderKind::Os2 && compression == kOs2Huffman1D) return "Huffman 1D";
  if (kind == HeaderKind::Os2 && compression == kOs2Rle24) return "RLE24";
  switch (compression) {
    case kBiJpeg:
      return "JPEG";
    case kBiPng:
      return "PNG";
    default:
      return std::to_string(compression);
  }
}

// Checks run in this order: compression code, then its required depth, then orientation. Example:
// a Windows file with code 3 at 24 bits passes the first test and fails the bit-field depth test.
void CheckCompression(const BmpHeader& h) {
  const std::uint32_t c = h.compression;
  const bool known =
      c == kBiRgb || c == kBiRle8 || c == kBiRle4 ||
      (h.kind == HeaderKind::Windows && (c == kBiBitfields || c == kBiAlphaBitfields));
  if (!known) throw PictureError("Unsupported BMP compression " + CompressionName(c, h.kind));
  if (c == kBiRle8 && h.bitCount != 8) Fail("RLE8 requires 8 bits per pixel");
  if (c == kBiRle4 && h.bitCount != 4) Fail("RLE4 requires 4 bits per pixel");
  if (UsesBitfields(h) && h.bitCount != 16 && h.bitCount != 32)
    Fail("bit-field masks require 16 or 32 bits per pixel");
  // Compressed rows run bottom-up by definition.
  if (c != kBiRgb && !UsesBitfields(h) && h.topDown) Fail("top-down rows cannot be compressed");
}

// 64 bits is reported as unsupported, unlike meaningless values such as 0 or 3, which are reported
// as invalid.
void CheckBitCount(std::uint16_t bitCount) {
  switch (bitCount) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      return;
    case 64:
      throw PictureError("Unsupported BMP bit count 64");
    default:
      Fail("invalid bit count " + std::to_string(bitCount));
  }
}

// Both factors are below 2^31 here, so the 64-bit product cannot overflow. A zero width or height,
// or a negative width, fails first.
void CheckDimensions(const BmpHeader& h, std::uint64_t maxPixels) {
  if (h.width <= 0 || h.height <= 0)
    Fail("invalid size " + std::to_string(h.width) + "x" + std::to_string(h.height));
  if (std::uint64_t(h.width) * std::uint64_t(h.height) > maxPixels)
    Fail("picture too large: " + std::to_string(h.width) + "x" + std::to_string(h.height));
}

// Compression is checked before bit count, so an unknown compression is reported as such even when
// the depth is also bad.
void ValidateHeader(const BmpHeader& h, std::uint64_t maxPixels) {
  CheckCompression(h);
  CheckBitCount(h.bitCount);
  if (h.planes != 1) Fail("invalid plane count " + std::to_string(h.planes));
  CheckDimensions(h, maxPixels);
}

// ---------------------------------------------------------------- palette

bool IsPaletted(const BmpHeader& h) { return h.bitCount <= 8; }

// Core palettes use 3-byte B,G,R entries; OS/2 2.x and Windows entries add a fourth, reserved
// byte.
std::size_t PaletteEntrySize(const BmpHeader& h) { return h.kind == HeaderKind::Core ? 3 : 4; }

// The header's count, capped by what the bit depth can index and by the room
// before the pixel data (OS/2 files often store fewer entries than 2^bits).
std::size_t PaletteEntryCount(const ByteReader& in, const BmpHeader& h) {
  // bitCount is at most 8 here, so the limit is at most 256. kOffsetUnknown is the largest size_t,
  // so min picks the file size instead. Example: 8-bit Windows file, colorsUsed 0, 100 bytes
  // before the pixels: min(256, 100 / 4) = 25 entries.
  const std::size_t maxEntries = std::size_t(1) << h.bitCount;
  std::size_t count =
      h.colorsUsed == 0 ? maxEntries : std::min<std::size_t>(h.colorsUsed, maxEntries);
  const std::size_t end = std::min(h.pixelOffset, in.size());
  const std::size_t room = end > h.paletteOffset ? end - h.paletteOffset : 0;
  count = std::min(count, room / PaletteEntrySize(h));
  if (count == 0) Fail("palette is missing");
  return count;
}

Palette ReadPalette(const ByteReader& in, const BmpHeader& h) {
  // Files of 16 bits and more take colours from masks or raw bytes, so they get an empty palette.
  if (!IsPaletted(h)) return {};
  const std::size_t count = PaletteEntryCount(in, h);
  const std::size_t entrySize = PaletteEntrySize(h);
  const std::uint8_t* p = in.at(h.paletteOffset, count * entrySize);
  Palette palette(count);
  for (std::size_t i = 0; i < count; ++i, p += entrySize) palette[i] = {p[0], p[1], p[2]};
  return palette;
}

std::size_t PixelDataOffset(const ByteReader& in, const BmpHeader& h) {
  if (h.pixelOffset != kOffsetUnknown) {
    // The lower bound is paletteOffset, which already includes any masks after a 40-byte header.
    if (h.pixelOffset < h.paletteOffset) Fail("pixel data offset points inside the header");
    if (h.pixelOffset > in.size()) Fail("pixel data offset lies past the end of the file");
    return h.pixelOffset;
  }
  // Without an offset, the pixels are placed after a full 2^bits palette, not after the possibly
  // shorter one ReadPalette counted.
  const std::size_t paletteBytes =
      IsPaletted(h) ? (std::size_t(1) << h.bitCount) * PaletteEntrySize(h) : 0;
  return h.paletteOffset + paletteBytes;
}

// ---------------------------------------------------------------- pixels

void PutPixel(std::uint8_t* row, std::size_t x, int bytesPerPixel, Rgb c,
              std::uint8_t alpha = 255) {
  // Writes B, G, R; the alpha byte is written only for 4-byte destinations.
  std::uint8_t* p = row + x * bytesPerPixel;
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
  if (bytesPerPixel == 4) p[3] = alpha;
}

Rgb PaletteColor(const Palette& palette, std::size_t index) {
  return index < palette.size() ? palette[index] : Rgb{};  // missing entries are black
}

// Rows are padded to a multiple of 32 bits: width 5 at 4 bits is 20 bits, giving 4 bytes; width 3
// at 24 bits is 72 bits, giving 12 bytes.
std::uint64_t RowStride(const BmpHeader& h) {
  return (std::uint64_t(h.width) * h.bitCount + 31) / 32 * 4;
}

// The last row may lack its padding; everything before it must be complete.
void CheckRowsPresent(const ByteReader& in, std::size_t offset, const BmpHeader& h) {
  // height is at least 1 after CheckDimensions, so height - 1 cannot go negative. Example: width
  // 3, 24 bits, height 2 needs 12 + 9 = 21 bytes.
  const std::uint64_t lastRow = (std::uint64_t(h.width) * h.bitCount + 7) / 8;
  const std::uint64_t needed = RowStride(h) * std::uint64_t(h.height - 1) + lastRow;
  if (!in.holds(offset, needed)) Fail("file is truncated: pixel rows are missing");
}

// Bottom-up files store the lowest raster row first: with height 10, file row 0 lands on scanline
// 9.
int DestinationRow(const BmpHeader& h, std::int64_t fileRow) {
  return int(h.topDown ? fileRow : h.height - 1 - fileRow);
}

void DecodeIndexedRow(const std::uint8_t* src, const BmpHeader& h, const Palette& palette,
                      std::uint8_t* dst) {
  const int bits = h.bitCount;
  const unsigned mask = (1u << bits) - 1;
  for (std::int64_t x = 0; x < h.width; ++x) {
    const std::uint64_t bitPos = std::uint64_t(x) * bits;
    // Depths 1, 2, 4 and 8 all divide 8, so a pixel never straddles two bytes. At 4 bits, x = 0
    // gives shift 4 and x = 1 gives shift 0.
    const int shift = 8 - bits - int(bitPos % 8);  // leftmost pixel in the high bits
    const unsigned index = (src[bitPos / 8] >> shift) & mask;
    // The destination is always 3 bytes per pixel, because only 32-bit files load as pf32bit.
    PutPixel(dst, std::size_t(x), 3, PaletteColor(palette, index));
  }
}

void DecodeRgb24Row(const std::uint8_t* src, const BmpHeader& h, std::uint8_t* dst) {
  for (std::int64_t x = 0; x < h.width; ++x, src += 3)
    PutPixel(dst, std::size_t(x), 3, {src[0], src[1], src[2]});
}

void DecodeMaskedRow(const std::uint8_t* src, const BmpHeader& h, const ChannelMasks& masks,
                     std::uint8_t* dst) {
  // 16-bit pixels take two input bytes and land in a 24-bit raster; 32-bit pixels take four and
  // keep a fourth output byte.
  const int bytesIn = h.bitCount / 8;
  const int bytesOut = h.bitCount == 32 ? 4 : 3;
  for (std::int64_t x = 0; x < h.width; ++x, src += bytesIn) {
    std::uint32_t value = src[0] | (std::uint32_t(src[1]) << 8);
    if (bytesIn == 4) value |= (std::uint32_t(src[2]) << 16) | (std::uint32_t(src[3]) << 24);
    const Rgb c{masks.blue.extract(value), masks.green.extract(value), masks.red.extract(value)};
    // Without an alpha mask the fourth byte is kept exactly as stored.
    const std::uint8_t alpha = masks.alpha.present() ? masks.alpha.extract(value)
                                                     : (bytesIn == 4 ? src[3] : std::uint8_t(255));
    PutPixel(dst, std::size_t(x), bytesOut, c, alpha);
  }
}

ChannelMasks MasksFor(const BmpHeader& h) {
  if (UsesBitfields(h))
    return {ChannelMask(h.masks[0]), ChannelMask(h.masks[1]), ChannelMask(h.masks[2]),
            ChannelMask(h.masks[3])};
  // Without bit fields, 16-bit pixels use 5-5-5 and 32-bit pixels take B, G, R from the low three
  // bytes. Neither has an alpha mask, so DecodeMaskedRow copies the fourth byte. For 24-bit and
  // paletted files the result goes unused.
  if (h.bitCount == 16) return {ChannelMask(0x7C00), ChannelMask(0x03E0), ChannelMask(0x001F), {}};
  return {ChannelMask(0xFF0000), ChannelMask(0x00FF00), ChannelMask(0x0000FF), {}};
}

void DecodeUncompressed(const ByteReader& in, std::size_t offset, const BmpHeader& h,
                        const Palette& palette, TBitmap& out) {
  const std::uint64_t stride = RowStride(h);
  const std::uint64_t rowBytes = (std::uint64_t(h.width) * h.bitCount + 7) / 8;
  const ChannelMasks masks = MasksFor(h);
  for (std::int64_t r = 0; r < h.height; ++r) {
    // Only rowBytes are requested, so a last row lacking its padding still passes. This matches
    // CheckRowsPresent.
    const std::uint8_t* src = in.at(offset + std::size_t(r * stride), std::size_t(rowBytes));
    std::uint8_t* dst = out.scanLine(DestinationRow(h, r));
    if (IsPaletted(h))
      DecodeIndexedRow(src, h, palette, dst);
    else if (h.bitCount == 24)
      DecodeRgb24Row(src, h, dst);
    else
      DecodeMaskedRow(src, h, masks, dst);
  }
}

// Walks an RLE4/RLE8 stream; pixels it never reaches stay as they are (black).
// Without a raster it only checks that the stream is complete.
class RleDecoder {
 public:
  RleDecoder(const ByteReader& in, std::size_t offset, const BmpHeader& h, const Palette& palette,
             TBitmap* out)
      : in_(in), pos_(offset), h_(h), palette_(palette), out_(out), nibbles_(h.bitCount == 4) {}

  // With a null raster the same walk only checks that the stream is readable to its end. The loop
  // also stops normally once row_ reaches the height, even without an end-of-bitmap marker.
  void run() {
    // Every step consumes input, so a hostile stream ends at the end of the file.
    while (row_ < h_.height) {
      if (!in_.holds(pos_, 2)) Fail("RLE data ends before the end-of-bitmap marker");
      const std::uint8_t count = in_.u8(pos_);
      const std::uint8_t value = in_.u8(pos_ + 1);
      pos_ += 2;
      // A nonzero first byte is an encoded run of that many pixels; zero introduces an escape
      // code.
      if (count > 0)
        writeRun(count, value);
      else if (!escape(value))
        return;
    }
  }

 private:
  // Returns false at the end-of-bitmap marker.
  bool escape(std::uint8_t code) {
    switch (code) {
      case 0:  // end of line
        x_ = 0;
        ++row_;
        return true;
      case 1:  // end of bitmap
        return false;
      case 2:  // delta: move right and up without painting
        // The delta bytes are read through ByteReader, so a cut-off delta fails. x_ and row_ may
        // move past the edges: put drops those pixels, and the loop ends once row_ passes the
        // height.
        x_ += in_.u8(pos_);
        row_ += in_.u8(pos_ + 1);
        pos_ += 2;
        return true;
      default:
        // Codes 3 to 255 start absolute mode with that many literal pixels.
        writeLiteral(code);
        return true;
    }
  }

  void writeRun(unsigned count, std::uint8_t value) {
    for (unsigned i = 0; i < count; ++i) {
      // In 4-bit runs the byte holds two colours that alternate, high nibble first: count 5 with
      // 0x12 gives 1, 2, 1, 2, 1.
      const unsigned index = nibbles_ ? ((i % 2 == 0) ? value >> 4 : value & 0x0F) : value;
      put(index);
    }
  }

  void writeLiteral(unsigned count) {
    // In 4-bit mode, count pixels occupy ceil(count / 2) bytes.
    const std::size_t bytes = nibbles_ ? (count + 1) / 2 : count;
    const std::uint8_t* src = in_.at(pos_, bytes);
    for (unsigned i = 0; i < count; ++i) {
      const unsigned index =
          nibbles_ ? ((i % 2 == 0) ? src[i / 2] >> 4 : src[i / 2] & 0x0F) : src[i];
      put(index);
    }
    // Examples: 4-bit, count 5 uses 3 bytes plus 1 pad; 8-bit, count 4 uses 4 bytes and no pad.
    pos_ += bytes + (bytes % 2);  // literals are padded to a 16-bit boundary
  }

  // Pixels running past the right edge or the top are dropped.
  void put(unsigned index) {
    // In the dry run nothing is written, but x_ still advances, so both passes track the same
    // positions.
    if (out_ && x_ < h_.width && row_ < h_.height)
      PutPixel(out_->scanLine(DestinationRow(h_, row_)), std::size_t(x_), 3,
               PaletteColor(palette_, index));
    ++x_;
  }

  // The decoder holds references only; DecodeBmp's locals outlive both passes.
  const ByteReader& in_;
  std::size_t pos_;
  const BmpHeader& h_;
  const Palette& palette_;
  TBitmap* out_;
  const bool nibbles_;
  std::int64_t x_ = 0;
  std::int64_t row_ = 0;
};

TBitmap AllocateRaster(const BmpHeader& h) {
  // Called only after ValidateHeader. The constructor fills the raster with the brush colour, and
  // 32-bit files get pf32bit so that their fourth byte survives.
  TBitmap bitmap(int(h.width), int(h.height), h.bitCount == 32 ? pf32bit : pf24bit);
  bitmap.setMonochrome(h.bitCount == 1);
  return bitmap;
}

// ---------------------------------------------------------------- writer

class ByteWriter {
 public:
  explicit ByteWriter(std::size_t capacity) { bytes_.reserve(capacity); }
  void u8(std::uint8_t v) { bytes_.push_back(v); }
  void u16(std::uint16_t v) {
    u8(std::uint8_t(v));
    u8(std::uint8_t(v >> 8));
  }
  void u32(std::uint32_t v) {
    u16(std::uint16_t(v));
    u16(std::uint16_t(v >> 16));
  }
  void raw(const std::uint8_t* p, std::size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
  void zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
  // Moves the buffer out; the writer is left empty.
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// The file header is 14 bytes: signature, file size, two reserved words and the pixel offset.
void WriteFileHeader(ByteWriter& out, std::uint32_t fileSize, std::uint32_t pixelOffset) {
  out.u8('B');
  out.u8('M');
  out.u32(fileSize);
  out.u32(0);  // two reserved words
  out.u32(pixelOffset);
}

// The info header is 40 bytes. 32-bit rasters are written as kBiRgb with no alpha mask, so their
// fourth byte is stored exactly as it stands.
void WriteInfoHeader(ByteWriter& out, const TBitmap& bitmap, std::uint32_t imageSize) {
  out.u32(kInfoHeaderSize);
  out.u32(std::uint32_t(bitmap.width()));
  out.u32(std::uint32_t(bitmap.height()));  // positive: rows stored bottom-up
  out.u16(1);
  out.u16(std::uint16_t(bitmap.bytesPerPixel() * 8));
  out.u32(kBiRgb);
  out.u32(imageSize);
  out.u32(kPixelsPerMetre);
  out.u32(kPixelsPerMetre);
  out.u32(0);  // colours used
  out.u32(0);  // colours important
}

}  // namespace

TBitmap DecodeBmp(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
  const ByteReader in(file);
  const BmpHeader h = ReadHeaders(in);
  ValidateHeader(h, maxPixels);
  // The palette is read before the pixel offset is settled; PaletteEntryCount caps the palette by
  // the stated offset.
  const Palette palette = ReadPalette(in, h);
  const std::size_t offset = PixelDataOffset(in, h);
  const bool rle = h.compression == kBiRle8 || h.compression == kBiRle4;
  // Reject short data before allocating, so a lying header costs nothing.
  if (rle)
    RleDecoder(in, offset, h, palette, nullptr).run();
  else
    CheckRowsPresent(in, offset, h);

  TBitmap bitmap = AllocateRaster(h);
  if (rle) {
    // The constructor painted the raster white. Delta and early end-of-line codes can skip pixels,
    // so it is blackened first.
    bitmap.fill(clBlack);
    RleDecoder(in, offset, h, palette, &bitmap).run();
  } else {
    DecodeUncompressed(in, offset, h, palette, bitmap);
  }
  return bitmap;
}

std::vector<std::uint8_t> EncodeBmp(const TBitmap& bitmap) {
  if (bitmap.empty()) throw PictureError("BMP: cannot write an empty picture");
  const std::size_t rowBytes = bitmap.stride();
  // Each row is padded to 4 bytes: width 3 at 24 bits is 9 bytes, padded to 12.
  const std::size_t stride = (rowBytes + 3) / 4 * 4;
  const std::uint64_t imageSize = std::uint64_t(stride) * std::uint64_t(bitmap.height());
  const std::uint32_t pixelOffset = kFileHeaderSize + kInfoHeaderSize;
  const std::uint64_t fileSize = pixelOffset + imageSize;
  // The size fields are 32-bit, so a larger file cannot be described.
  if (fileSize > std::numeric_limits<std::uint32_t>::max())
    throw PictureError("BMP: picture too large to write");

  ByteWriter out{std::size_t(fileSize)};
  WriteFileHeader(out, std::uint32_t(fileSize), pixelOffset);
  WriteInfoHeader(out, bitmap, std::uint32_t(imageSize));
  // Rows are written last scanline first, matching the positive height in the info header.
  for (int y = bitmap.height() - 1; y >= 0; --y) {
    out.raw(bitmap.scanLine(y), rowBytes);
    out.zeros(stride - rowBytes);
  }
  return out.take();
}

}  // namespace brisklume
