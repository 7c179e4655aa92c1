/*
 * Exercises the BMP encoder and decoder. EncodeBmp output is checked byte by byte and by round
 * trip, while decoding is fed hand-built files that BuildBmp assembles from BmpParts, covering
 * palette depths, direct colour with bit-field masks, RLE streams and malformed headers. Every
 * decode goes through Decode, a span wrapper over DecodeBmp, and colours are checked with
 * ExpectPixels or SamePixels. Robustness tests cut or randomly damage valid files and require that
 * decoding either returns or throws PictureError. The last group reads a BMP suite corpus under
 * test::CorpusDir and checks outcomes per folder and agreement between encodings of one picture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/BmpCodec.h"
#include "platform/PictureError.h"

namespace brisklume {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Grid = std::vector<std::vector<TColor>>;  // expected colours, rows top-down

constexpr TColor kRed = RGBColor(255, 0, 0);
constexpr TColor kGreen = RGBColor(0, 255, 0);
constexpr TColor kBlue = RGBColor(0, 0, 255);
constexpr TColor kGrey = RGBColor(128, 128, 128);

// Values of the header's compression field as the tests write them; kAlphaBitfields is the variant
// whose four masks follow a 40-byte header.
enum : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitfields = 3,
  kJpeg = 4,
  kPng = 5,
  kAlphaBitfields = 6
};

// Appends v little-endian, low byte first, as every multi-byte BMP field is stored; only the low
// 16 bits are kept.
void PutU16(Bytes& out, std::uint32_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void PutU32(Bytes& out, std::uint32_t v) {
  PutU16(out, v & 0xFFFF);
  PutU16(out, v >> 16);
}
// Overwrites four bytes starting at at in little-endian order, used to corrupt one field of an
// already built file.
void SetU32(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t GetU32(const Bytes& in, std::size_t at) {
  // The top byte is widened to 32 bits before the shift by 24, since a byte of 128 or more
  // promoted to int would overflow.
  return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (std::uint32_t(in[at + 3]) << 24);
}

// The pieces of a hand-built file; BuildBmp lays them out with correct offsets.
struct BmpParts {
  // The defaults describe a valid 1x1 24-bit uncompressed file with a 40-byte info header.
  std::uint32_t headerSize = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t planes = 1;
  std::uint16_t bitCount = 24;
  std::uint32_t compression = kRgb;
  std::uint32_t colorsUsed = 0;
  std::vector<std::uint32_t> masks;  // after a 40-byte header, inside bigger ones
  Bytes palette;                     // raw entries: B,G,R[,0]
  Bytes pixels;                      // raw rows in file order
};

// Writes the 14-byte file header, then the info header, palette and pixels, deriving the file size
// and pixel offset from the parts so each test states only what it varies. A 12-byte header takes
// the OS/2 core layout with 16-bit sizes and no compression field.
Bytes BuildBmp(const BmpParts& p) {
  Bytes header;
  PutU32(header, p.headerSize);
  if (p.headerSize == 12) {
    PutU16(header, std::uint32_t(p.width));
    PutU16(header, std::uint32_t(p.height));
    PutU16(header, p.planes);
    PutU16(header, p.bitCount);
  } else {
    PutU32(header, std::uint32_t(p.width));
    PutU32(header, std::uint32_t(p.height));
    PutU16(header, p.planes);
    PutU16(header, p.bitCount);
    PutU32(header, p.compression);
    // The image-size field is the raw pixel byte count, which for RLE files is the compressed
    // stream length.
    PutU32(header, std::uint32_t(p.pixels.size()));
    // This is the same resolution value that EncodeBmp writes, as the encoder test checks at
    // offset 38.
    PutU32(header, 2835);
    PutU32(header, 2835);
    PutU32(header, p.colorsUsed);
    PutU32(header, 0);
    // Masks go right after the 40 standard bytes. With headerSize 40 they follow the header as
    // extra bytes counted in the pixel offset; with 56, 108 or 124 they land inside it.
    for (std::uint32_t m : p.masks) PutU32(header, m);
    // This pads with zeros up to the declared size but never shrinks, so headerSize 8 still emits
    // 40 bytes and 20000 emits 20000, leaving only the size field wrong.
    header.resize(std::max<std::size_t>(header.size(), p.headerSize), 0);
  }
  // The pixel offset is the 14-byte file header plus everything before the pixels, for example 14
  // + 40 + 8 with a two-entry palette.
  const std::uint32_t offset = std::uint32_t(14 + header.size() + p.palette.size());
  Bytes file{'B', 'M'};
  PutU32(file, std::uint32_t(offset + p.pixels.size()));
  PutU32(file, 0);
  PutU32(file, offset);
  file.insert(file.end(), header.begin(), header.end());
  file.insert(file.end(), p.palette.begin(), p.palette.end());
  file.insert(file.end(), p.pixels.begin(), p.pixels.end());
  return file;
}

// Entries are stored blue, green, red. Four-byte entries add a zero reserved byte, while
// three-byte entries serve the OS/2 core header.
Bytes PaletteOf(std::initializer_list<TColor> colours, int entrySize = 4) {
  Bytes out;
  for (TColor c : colours) {
    out.insert(out.end(), {BlueOf(c), GreenOf(c), RedOf(c)});
    if (entrySize == 4) out.push_back(0);
  }
  return out;
}

// Concatenates rows, padding each to a multiple of four bytes.
Bytes Rows(std::initializer_list<Bytes> rows) {
  Bytes out;
  for (const Bytes& row : rows) {
    out.insert(out.end(), row.begin(), row.end());
    // Rounding the running total pads per row because each earlier row already ends on a four-byte
    // boundary, so {0, 1, 0} becomes four bytes.
    out.resize((out.size() + 3) / 4 * 4, 0);
  }
  return out;
}

TBitmap Decode(const Bytes& file) { return DecodeBmp(std::span<const std::uint8_t>(file)); }

// The size is checked first so a mismatch stops before indexing expected out of range, then each
// wrong pixel is reported with its coordinates.
void ExpectPixels(const TBitmap& bitmap, const Grid& expected) {
  ASSERT_EQ(bitmap.height(), int(expected.size()));
  for (int y = 0; y < bitmap.height(); ++y) {
    ASSERT_EQ(bitmap.width(), int(expected[y].size()));
    for (int x = 0; x < bitmap.width(); ++x)
      EXPECT_EQ(bitmap.pixel(x, y), expected[y][x]) << "at (" << x << "," << y << ")";
  }
}

// A valid 4x2 24-bit file whose rows carry no padding, so any cut breaks it.
BmpParts Small24() {
  BmpParts p;
  p.width = 4;
  p.height = 2;
  // Four pixels of three bytes make exactly 12 bytes per row, a multiple of four, so the 24 bytes
  // hold two rows with nothing spare.
  p.pixels = Bytes(24, 0x40);
  return p;
}

// ------------------------------------------------------------------ writer

struct RoundTripCase {
  int width;
  int height;
  TPixelFormat format;
};

class BmpRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(BmpRoundTrip, DecodesWhatItEncodes) {
  const auto [width, height, format] = GetParam();
  const TBitmap original = test::MakePattern(width, height, format);
  const TBitmap decoded = Decode(EncodeBmp(original));
  EXPECT_TRUE(SamePixels(original, decoded));
  // A round trip through a direct-colour file must not come back flagged monochrome.
  EXPECT_FALSE(decoded.monochrome());
}

// The sizes include 24-bit rows that need padding (3 pixels are 9 bytes, 130 are 390) and 32-bit
// rows, which never do.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BmpRoundTrip,
    ::testing::Values(RoundTripCase{1, 1, pf24bit}, RoundTripCase{3, 2, pf24bit},
                      RoundTripCase{5, 7, pf24bit}, RoundTripCase{130, 3, pf24bit},
                      RoundTripCase{1, 1, pf32bit}, RoundTripCase{3, 5, pf32bit},
                      RoundTripCase{77, 4, pf32bit}));

TEST(BmpEncode, WritesBottomUpPaddedInfoHeaderFile) {
  TBitmap bitmap(3, 2);
  bitmap.fill(kBlue);
  bitmap.setPixel(0, 1, kRed);  // bottom-left
  const Bytes file = EncodeBmp(bitmap);
  const std::size_t stride = 12;  // 9 bytes of pixels padded to 12
  // 54 is the 14-byte file header plus the 40-byte info header; no palette precedes the two rows.
  ASSERT_EQ(file.size(), 54 + 2 * stride);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  // Fields sit at fixed offsets: file size at 2, pixel offset at 10, header size at 14, width at
  // 18, height at 22, bit count at 28 and compression at 30.
  EXPECT_EQ(GetU32(file, 2), file.size());
  EXPECT_EQ(GetU32(file, 10), 54u);
  EXPECT_EQ(GetU32(file, 14), 40u);
  EXPECT_EQ(GetU32(file, 18), 3u);
  EXPECT_EQ(GetU32(file, 22), 2u);  // positive height: bottom-up
  EXPECT_EQ(file[28], 24);
  EXPECT_EQ(GetU32(file, 30), 0u);  // uncompressed
  EXPECT_EQ(GetU32(file, 38), 2835u);
  // The first stored row is the bottom one, red pixel first, then zero padding.
  EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 57), (Bytes{0, 0, 255}));
  // Bytes 63 to 65 are the padding after the first row's nine pixel bytes, since 54 + 9 = 63.
  EXPECT_EQ(Bytes(file.begin() + 63, file.begin() + 66), (Bytes{0, 0, 0}));
}

TEST(BmpEncode, KeepsAlphaIn32BitFiles) {
  TBitmap bitmap(1, 1, pf32bit);
  std::uint8_t* p = bitmap.scanLine(0);
  // Alpha 77 is neither opaque nor clear, so it shows whether the fourth byte is written
  // unchanged.
  p[0] = 1, p[1] = 2, p[2] = 3, p[3] = 77;
  const Bytes file = EncodeBmp(bitmap);
  EXPECT_EQ(file[28], 32);
  // The pixel data is exactly one four-byte pixel, because 32-bit rows need no padding.
  EXPECT_EQ(Bytes(file.begin() + 54, file.end()), (Bytes{1, 2, 3, 77}));
}

TEST(BmpEncode, RejectsEmptyRaster) {
  // A default bitmap and one of zero width both count as empty, and either must raise rather than
  // produce a file.
  EXPECT_THROW(EncodeBmp(TBitmap()), PictureError);
  EXPECT_THROW(EncodeBmp(TBitmap(0, 5)), PictureError);
}

// ------------------------------------------------------------------ palettes

struct PaletteCase {
  std::string name;
  BmpParts parts;
  Grid expected;
};

std::vector<PaletteCase> PaletteCases() {
  std::vector<PaletteCase> cases;
  {
    // Bits are read most significant first, and the first stored row is the bottom one. So
    // 1000000001 gives b, r, ..., r, b for the lower row, and 0101010111 gives the upper row.
    BmpParts p;  // 1 bit, 10 wide: crosses a byte boundary
    p.width = 10, p.height = 2, p.bitCount = 1;
    p.palette = PaletteOf({kRed, kBlue});
    p.pixels = Rows({{0b10000000, 0b01000000}, {0b01010101, 0b11000000}});
    const TColor r = kRed, b = kBlue;
    cases.push_back(
        {"OneBit", p, {{r, b, r, b, r, b, r, b, b, b}, {b, r, r, r, r, r, r, r, r, b}}});
  }
  {
    BmpParts p;  // 2 bits
    p.width = 5, p.height = 1, p.bitCount = 2;
    p.palette = PaletteOf({clBlack, kRed, kGreen, kBlue});
    // 0b00011011 holds indexes 0, 1, 2, 3, and the fifth pixel is the top two bits of the next
    // byte, 0b10 = 2.
    p.pixels = Rows({{0b00011011, 0b10000000}});
    cases.push_back({"TwoBit", p, {{clBlack, kRed, kGreen, kBlue, kGreen}}});
  }
  {
    BmpParts p;  // 4 bits, short palette: index 5 lies past it
    p.width = 3, p.height = 2, p.bitCount = 4, p.colorsUsed = 3;
    p.palette = PaletteOf({kRed, kGreen, kGrey});
    // The bottom row 0, 1, 2 reads red, green, grey. The top row 2, 5, 1 puts index 5 past the
    // three-entry palette, which the expected grid shows as black.
    p.pixels = Rows({{0x01, 0x20}, {0x25, 0x10}});
    cases.push_back({"FourBitShortPalette", p, {{kGrey, clBlack, kGreen}, {kRed, kGreen, kGrey}}});
  }
  {
    BmpParts p;  // 8 bits, odd width, index past the palette
    p.width = 3, p.height = 2, p.bitCount = 8, p.colorsUsed = 2;
    p.palette = PaletteOf({kGreen, kBlue});
    // Index 200 with only two palette entries also decodes as black, and each odd three-byte row
    // gets one padding byte.
    p.pixels = Rows({{0, 1, 0}, {1, 200, 0}});
    cases.push_back({"EightBit", p, {{kBlue, clBlack, kGreen}, {kGreen, kBlue, kGreen}}});
  }
  {
    BmpParts p;  // OS/2 1.x: 12-byte header, 3-byte palette entries
    p.headerSize = 12, p.width = 2, p.height = 2, p.bitCount = 8;
    p.palette = PaletteOf({kRed, kGreen, kBlue}, 3);
    // The bottom row 2, 1 gives blue, green, and the top row 0, 2 gives red, blue.
    p.pixels = Rows({{2, 1}, {0, 2}});
    cases.push_back({"Os2CoreHeader", p, {{kRed, kBlue}, {kBlue, kGreen}}});
  }
  {
    BmpParts p;  // V5 header, top-down rows
    // Negative height makes the first stored row the top one; only two palette entries sit between
    // the header and the pixels.
    p.headerSize = 124, p.width = 2, p.height = -2, p.bitCount = 8;
    p.palette = PaletteOf({kRed, kGreen});
    p.pixels = Rows({{0, 1}, {1, 1}});
    cases.push_back({"V5TopDown", p, {{kRed, kGreen}, {kGreen, kGreen}}});
  }
  return cases;
}

class BmpPaletteDecode : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(BmpPaletteDecode, MapsIndexesThroughThePalette) {
  const TBitmap bitmap = Decode(BuildBmp(GetParam().parts));
  // Indexed files decode to 24-bit pixels, and only the one-bit case is marked monochrome.
  EXPECT_EQ(bitmap.pixelFormat(), pf24bit);
  EXPECT_EQ(bitmap.monochrome(), GetParam().parts.bitCount == 1);
  ExpectPixels(bitmap, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Depths, BmpPaletteDecode, ::testing::ValuesIn(PaletteCases()),
                         [](const auto& instance) { return instance.param.name; });

// ------------------------------------------------------------------ direct colour

TEST(BmpDecode, TopDown24BitRows) {
  BmpParts p;
  p.width = 1, p.height = -2;
  // Stored bytes run blue, green, red, so 0, 0, 255 is red, and with negative height it is the top
  // row.
  p.pixels = Rows({{0, 0, 255}, {255, 0, 0}});
  ExpectPixels(Decode(BuildBmp(p)), {{kRed}, {kBlue}});
}

TEST(BmpDecode, BottomUp24BitRows) {
  BmpParts p;
  p.width = 2, p.height = 2;
  // The first stored row is the bottom one, so red and green lie below and blue and grey above.
  p.pixels = Rows({{0, 0, 255, 0, 255, 0}, {255, 0, 0, 128, 128, 128}});
  ExpectPixels(Decode(BuildBmp(p)), {{kBlue, kGrey}, {kRed, kGreen}});
}

TEST(BmpDecode, Rgb565Bitfields) {
  BmpParts p;
  p.width = 3, p.height = 2, p.bitCount = 16, p.compression = kBitfields;
  p.masks = {0xF800, 0x07E0, 0x001F};
  // Samples are little-endian, so bytes 0x00, 0xF8 form 0xF800, pure red under the 5-6-5 masks.
  p.pixels = Rows({{0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00}, {0xFF, 0xFF, 0x10, 0x84, 0x00, 0x00}});
  const TBitmap bitmap = Decode(BuildBmp(p));
  EXPECT_EQ(bitmap.pixelFormat(), pf24bit);
  // 0x8410: red 16/31, green 32/63, blue 16/31, each scaled to 0..255 with rounding.
  ExpectPixels(bitmap, {{clWhite, RGBColor(132, 130, 132), clBlack}, {kRed, kGreen, kBlue}});
}

TEST(BmpDecode, SixteenBitDefaultsTo555) {
  BmpParts p;
  p.width = 3, p.height = 1, p.bitCount = 16;
  // With no masks, a 16-bit file uses five bits per channel: 0x7C00 is red, 0x03E0 green and
  // 0x001F blue.
  p.pixels = Rows({{0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00}});
  ExpectPixels(Decode(BuildBmp(p)), {{kRed, kGreen, kBlue}});
}

TEST(BmpDecode, ThirtyTwoBitKeepsFourthByteAsAlpha) {
  BmpParts p;
  p.width = 2, p.height = 1, p.bitCount = 32;
  // The first pixel's fourth byte is zero, and it must come through as zero alpha rather than
  // being forced opaque.
  p.pixels = {10, 20, 30, 0, 40, 50, 60, 200};
  const TBitmap bitmap = Decode(BuildBmp(p));
  ASSERT_EQ(bitmap.pixelFormat(), pf32bit);
  EXPECT_EQ(Bytes(bitmap.scanLine(0), bitmap.scanLine(0) + 8), p.pixels);
}

TEST(BmpDecode, AlphaMaskScalesAlpha) {
  // ARGB 4-4-4-4 packed into the top half of each 32-bit pixel, via a V4 header.
  BmpParts p;
  p.headerSize = 108, p.width = 1, p.height = 1, p.bitCount = 32, p.compression = kBitfields;
  p.masks = {0x0F000000, 0x00F00000, 0x000F0000, 0xF0000000};
  p.pixels = {0x00, 0x00, 0x0F, 0x8F};  // alpha 8, red 15, green 0, blue 15
  const TBitmap bitmap = Decode(BuildBmp(p));
  const std::uint8_t* px = bitmap.scanLine(0);
  // Output is blue, green, red, alpha. Four-bit 15 scales to 255, and alpha 8 scales to 8 * 255 /
  // 15 = 136.
  EXPECT_EQ(Bytes(px, px + 4), (Bytes{255, 0, 255, 136}));
}

TEST(BmpDecode, AlphaBitfieldsAfterInfoHeader) {
  BmpParts p;
  p.width = 1, p.height = 1, p.bitCount = 32, p.compression = kAlphaBitfields;
  p.masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};  // stored R,G,B,A
  p.pixels = {0x11, 0x22, 0x33, 0x44};
  const TBitmap bitmap = Decode(BuildBmp(p));
  const std::uint8_t* px = bitmap.scanLine(0);
  // The little-endian pixel 0x44332211 puts 0x11 under the red mask, so it lands in the red slot,
  // third in memory.
  EXPECT_EQ(Bytes(px, px + 4), (Bytes{0x33, 0x22, 0x11, 0x44}));
}

// ------------------------------------------------------------------ RLE

TEST(BmpDecode, Rle8WithEscapes) {
  BmpParts p;
  p.width = 5, p.height = 3, p.bitCount = 8, p.compression = kRle8;
  p.palette = PaletteOf({kRed, kGreen, kBlue});
  p.pixels = {
      3, 1,           // bottom row: three green
      0, 0,           // end of line
      0, 3, 2, 0, 2,  // literal of three (blue, red, blue) ...
      0,              // ... padded to an even length
      0, 2, 1, 1,     // delta: one right, one up -> top row, x = 4
      1, 0,           // red at x = 4 of the top row
      0, 1,           // end of bitmap
  };
  // Pixels that no command reaches come out black, not as palette entry 0 (red).
  const TColor k = clBlack;
  ExpectPixels(Decode(BuildBmp(p)),
               {{k, k, k, k, kRed}, {kBlue, kRed, kBlue, k, k}, {kGreen, kGreen, kGreen, k, k}});
}

TEST(BmpDecode, Rle4WithEscapes) {
  BmpParts p;
  p.width = 6, p.height = 2, p.bitCount = 4, p.compression = kRle4;
  p.palette = PaletteOf({kRed, kGreen, kBlue});
  p.pixels = {
      5, 0x12,              // green, blue, green, blue, green
      0, 0,                 // end of line
      0, 2,    4,    0,     // delta: four to the right
      0, 3,    0x21, 0x00,  // literal blue, green, red (two bytes, already even)
      0, 1,                 // end of bitmap
  };
  const TColor k = clBlack;
  // The literal's third pixel, red, would land at x = 6 in a six-wide row and is dropped, so the
  // top row ends with blue, green.
  ExpectPixels(Decode(BuildBmp(p)),
               {{k, k, k, k, kBlue, kGreen}, {kGreen, kBlue, kGreen, kBlue, kGreen, k}});
}

TEST(BmpDecode, RleRunsPastTheEdgeAreClipped) {
  BmpParts p;
  p.width = 2, p.height = 1, p.bitCount = 8, p.compression = kRle8;
  p.palette = PaletteOf({kRed});
  // A run of 255 reds fills only the two columns and does not wrap. The following literal of index
  // 200 lies off the edge and leaves no trace.
  p.pixels = {255, 0, 0, 2, 200, 200, 0, 1};
  ExpectPixels(Decode(BuildBmp(p)), {{kRed, kRed}});
}

// ------------------------------------------------------------------ bad input

void ExpectRejected(const Bytes& file, const std::string& why) {
  EXPECT_THROW(Decode(file), PictureError) << why;
}

TEST(BmpDecode, EveryTruncationIsRejected) {
  const Bytes file = BuildBmp(Small24());
  ASSERT_NO_THROW(Decode(file));
  // Prefixes of every length, from the empty file to one byte short, must each raise PictureError.
  for (std::size_t n = 0; n < file.size(); ++n)
    ExpectRejected(Bytes(file.begin(), file.begin() + n), "cut at " + std::to_string(n));
}

TEST(BmpDecode, EveryTruncatedRleStreamIsRejected) {
  BmpParts p;
  p.width = 4, p.height = 3, p.bitCount = 8, p.compression = kRle8;
  p.palette = PaletteOf({kRed, kGreen});
  // The stream is a run of four greens, an end of line, a literal of three with one pad byte, then
  // end of bitmap. Every cut loses at least the final 0, 1, so a stream that stops without it is
  // refused.
  p.pixels = {4, 1, 0, 0, 0, 3, 0, 1, 0, 0, 0, 1};
  const Bytes file = BuildBmp(p);
  ASSERT_NO_THROW(Decode(file));
  for (std::size_t n = 0; n < file.size(); ++n)
    ExpectRejected(Bytes(file.begin(), file.begin() + n), "cut at " + std::to_string(n));
}

struct BadHeaderCase {
  std::string name;
  void (*corrupt)(BmpParts&);
};

TEST(BmpDecode, InconsistentHeadersAreRejected) {
  // Each case starts from the valid Small24 file and changes only what its name says, so the
  // rejection must come from that change.
  const std::vector<BadHeaderCase> cases = {
      {"zero width", [](BmpParts& p) { p.width = 0; }},
      {"negative width", [](BmpParts& p) { p.width = -4; }},
      {"zero height", [](BmpParts& p) { p.height = 0; }},
      {"most negative height", [](BmpParts& p) { p.height = INT_MIN; }},
      {"too many pixels", [](BmpParts& p) { p.width = p.height = 0x7FFFFFFF; }},
      {"allowed size, missing rows", [](BmpParts& p) { p.width = p.height = 16384; }},
      {"huge width", [](BmpParts& p) { p.width = 0x7FFFFFFF, p.height = 1, p.bitCount = 32; }},
      {"bit count 7", [](BmpParts& p) { p.bitCount = 7; }},
      {"bit count 64", [](BmpParts& p) { p.bitCount = 64; }},
      {"two planes", [](BmpParts& p) { p.planes = 2; }},
      {"header size 20000", [](BmpParts& p) { p.headerSize = 20000; }},
      {"header size 8", [](BmpParts& p) { p.headerSize = 8; }},
      {"unknown compression", [](BmpParts& p) { p.compression = 99; }},
      {"RLE8 on 24 bits", [](BmpParts& p) { p.compression = kRle8; }},
      {"bit-fields on 24 bits",
       [](BmpParts& p) {
         // The masks are contiguous, yet a 24-bit file carrying them is refused.
         p.compression = kBitfields, p.masks = {0xFF0000, 0xFF00, 0xFF};
       }},
      {"mask with holes",
       [](BmpParts& p) {
         // 0xF0F00000 has a gap between its set bits, while the other two masks are contiguous.
         p.bitCount = 32, p.compression = kBitfields, p.masks = {0xF0F00000, 0xFF00, 0xFF};
         // Two rows of four 32-bit pixels need 32 bytes, so the pixel data is complete and only
         // the mask is at fault.
         p.pixels.resize(32);
       }},
      {"huge RLE picture, stream without end",
       [](BmpParts& p) {
         // The 24 bytes of 0x40 read as runs of 64 pixels of index 64, and no end-of-bitmap escape
         // ever follows.
         p.width = p.height = 16384, p.bitCount = 8, p.compression = kRle8;
         p.palette = PaletteOf({kRed});
       }},
      {"palette missing",
       [](BmpParts& p) { p.bitCount = 8, p.headerSize = 124, p.pixels.resize(24); }},
  };
  for (const auto& c : cases) {
    BmpParts p = Small24();
    c.corrupt(p);
    ExpectRejected(BuildBmp(p), c.name);
  }
}

TEST(BmpDecode, LyingOffsetsAndSignatureAreRejected) {
  Bytes file = BuildBmp(Small24());
  Bytes wrongSignature = file;
  wrongSignature[1] = 'A';
  ExpectRejected(wrongSignature, "signature");
  Bytes offsetPastEnd = file;
  // The pixel offset points far beyond the 78-byte file (14 + 40 + 24).
  SetU32(offsetPastEnd, 10, 0xFFFFFFF0);
  ExpectRejected(offsetPastEnd, "pixel offset past the end");
  Bytes offsetInHeader = file;
  // Offset 20 points into the info header, which spans bytes 14 to 53.
  SetU32(offsetInHeader, 10, 20);
  ExpectRejected(offsetInHeader, "pixel offset inside the header");
}

TEST(BmpDecode, EmbeddedJpegAndPngAreReportedAsUnsupported) {
  for (std::uint32_t compression : {kJpeg, kPng}) {
    BmpParts p = Small24();
    // Bit count zero goes with the embedded-image compressions, and the error must name the
    // compression as unsupported rather than fail in some other way.
    p.headerSize = 124, p.bitCount = 0, p.compression = compression;
    try {
      Decode(BuildBmp(p));
      ADD_FAILURE() << "compression " << compression << " accepted";
    } catch (const PictureError& e) {
      EXPECT_NE(std::string(e.what()).find("Unsupported BMP compression"), std::string::npos)
          << e.what();
    }
  }
}

// Random byte damage to valid files must end in a picture or a PictureError.
// Width and height stay intact: an RLE header may honestly describe a huge,
// mostly empty picture, and allocating one is legitimate but slow.
TEST(BmpDecode, SurvivesRandomDamage) {
  BmpParts rle;
  rle.width = 7, rle.height = 5, rle.bitCount = 4, rle.compression = kRle4;
  rle.palette = PaletteOf({kRed, kGreen, kBlue});
  // The stream holds runs, an end of line, a literal and a delta before the end-of-bitmap escape,
  // so damage can hit each kind of command.
  rle.pixels = {5, 0x12, 0, 0, 0, 3, 0x21, 0x00, 0, 2, 1, 2, 3, 0x11, 0, 1};
  BmpParts bitfields;
  // 56 bytes is the 40-byte layout plus four masks, so the masks fill the header exactly. The
  // 6-byte rows pad to 8.
  bitfields.headerSize = 56, bitfields.width = 3, bitfields.height = 2, bitfields.bitCount = 16;
  bitfields.compression = kBitfields;
  bitfields.masks = {0xF800, 0x07E0, 0x001F, 0};
  bitfields.pixels = Bytes(16, 0x5A);
  // A fixed seed applies the same damage on every run, so a failing trial can be reproduced.
  std::mt19937 random(1234);
  for (const Bytes& original :
       {BuildBmp(rle), BuildBmp(bitfields), EncodeBmp(test::MakePattern(5, 3))}) {
    for (int trial = 0; trial < 3000; ++trial) {
      Bytes damaged = original;
      // One to four bytes are hit per trial; offsets 18 to 25 are the width and height fields and
      // are left alone.
      const int hits = 1 + int(random() % 4);
      for (int i = 0; i < hits; ++i) {
        const std::size_t at = random() % damaged.size();
        if (at < 18 || at >= 26) damaged[at] = std::uint8_t(random());
      }
      // Returning or throwing PictureError both pass, while any other exception or a crash fails
      // the test.
      try {
        Decode(damaged);
      } catch (const PictureError&) {
      }
    }
  }
}

// ------------------------------------------------------------------ BMP suite

test::fs::path SuiteDir() { return test::CorpusDir() / "bmpsuite"; }

// Collects only the .bmp files of the subfolder, sorted so failures are reported in a stable
// order.
std::vector<test::fs::path> SuiteFiles(const std::string& folder) {
  std::vector<test::fs::path> files;
  for (const auto& entry : test::fs::directory_iterator(SuiteDir() / folder))
    if (entry.path().extension() == ".bmp") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TBitmap DecodeSuiteFile(const std::string& name) {
  return Decode(test::ReadBytes(SuiteDir() / name));
}

TEST(BmpSuite, EveryGoodFileDecodes) {
  // Folder g holds files that must decode without error into a non-empty bitmap.
  const auto files = SuiteFiles("g");
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    try {
      const TBitmap bitmap = Decode(test::ReadBytes(path));
      EXPECT_FALSE(bitmap.empty()) << path;
    } catch (const PictureError& e) {
      ADD_FAILURE() << path << ": " << e.what();
    }
  }
}

TEST(BmpSuite, QuestionableAndBadFilesDecodeOrRaise) {
  // For q and b either outcome is accepted. The test only demands that each folder is present and
  // that decoding ends in a picture or a PictureError.
  for (const char* folder : {"q", "b"}) {
    const auto files = SuiteFiles(folder);
    ASSERT_FALSE(files.empty()) << folder;
    for (const auto& path : files) {
      try {
        Decode(test::ReadBytes(path));
      } catch (const PictureError&) {
      }
    }
  }
}

// The same picture stored in different ways must come out the same.
TEST(BmpSuite, VariantsOfOnePictureAgree) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
      {"g/pal8.bmp",
       {"g/pal8-0.bmp", "g/pal8os2.bmp", "g/pal8rle.bmp", "g/pal8topdown.bmp", "g/pal8v4.bmp",
        "g/pal8v5.bmp"}},
      {"g/pal4.bmp", {"g/pal4rle.bmp"}},
      {"g/pal1.bmp", {"g/pal1wb.bmp"}},
      {"g/rgb24.bmp", {"g/rgb24pal.bmp"}},
      {"g/rgb16.bmp", {"g/rgb16bfdef.bmp"}},
      {"g/rgb16-565.bmp", {"g/rgb16-565pal.bmp"}},
  };
  for (const auto& [reference, variants] : groups) {
    // Each reference is decoded once and compared with every variant in its group.
    const TBitmap expected = DecodeSuiteFile(reference);
    for (const auto& name : variants)
      EXPECT_TRUE(SamePixels(expected, DecodeSuiteFile(name))) << name;
  }
}

TEST(BmpSuite, KnownColours) {
  const TBitmap rgb24 = DecodeSuiteFile("g/rgb24.bmp");
  EXPECT_EQ(rgb24.width(), 127);
  EXPECT_EQ(rgb24.height(), 64);
  EXPECT_EQ(rgb24.pixel(0, 0), kRed);  // the picture's top-left corner is pure red

  // 32-bit files show the same colours as the 24-bit one.
  for (const char* name : {"g/rgb32.bmp", "g/rgb32bf.bmp", "g/rgb32bfdef.bmp"}) {
    TBitmap decoded = DecodeSuiteFile(name);
    ASSERT_EQ(decoded.pixelFormat(), pf32bit) << name;
    // Dropping to 24 bits discards alpha, so the pixels can be compared with the 24-bit decode.
    decoded.setPixelFormat(pf24bit);
    EXPECT_TRUE(SamePixels(rgb24, decoded)) << name;
  }

  // pal1wb uses white and black palette entries; pal1bg paints the same picture
  // in green (where pal1wb is white) and blue.
  const TBitmap wb = DecodeSuiteFile("g/pal1wb.bmp");
  const TBitmap bg = DecodeSuiteFile("g/pal1bg.bmp");
  EXPECT_TRUE(wb.monochrome());
  for (int y = 0; y < wb.height(); ++y)
    for (int x = 0; x < wb.width(); ++x) {
      const TColor w = wb.pixel(x, y);
      // Every pixel of pal1wb must be exactly white or black, and pal1bg is then checked pixel for
      // pixel against the matching green or blue.
      ASSERT_TRUE(w == clWhite || w == clBlack) << x << "," << y;
      const TColor c = bg.pixel(x, y);
      ASSERT_EQ(c, w == clWhite ? RGBColor(0x40, 0xFF, 0x40) : RGBColor(0x40, 0x40, 0xFF))
          << x << "," << y;
    }
}

}  // namespace
}  // namespace brisklume
