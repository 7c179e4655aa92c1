/*
 * Checks the PNG encoder and decoder as a pair: every test encodes a TBitmap with EncodePng and
 * reads it back with DecodePng, or decodes files from a PngSuite corpus that may be absent.
 * Decoding returns a PngPicture whose bitmap is pf24bit when nothing is transparent and pf32bit
 * when the file has alpha or a tRNS entry. Its transparentColor is clBlack when the file declares
 * no transparency. Failures in either direction surface as PictureError, and one test hands the
 * encoder's output to the external pngcheck program.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/PictureError.h"
#include "platform/PngCodec.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

// Both input formats must decode to pf24bit, so the pf32bit pattern's fourth byte is lost; the
// expected picture is the original converted to pf24bit.
TEST(PngCodec, RoundTripIsExactAndDropsAlpha) {
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    const TBitmap original = test::MakePattern(13, 7, format);
    const PngPicture back = DecodePng(EncodePng(original));
    EXPECT_EQ(back.bitmap.pixelFormat(), pf24bit);
    TBitmap expected = original;
    expected.setPixelFormat(pf24bit);
    EXPECT_TRUE(SamePixels(back.bitmap, expected));
  }
}

// Without the transparent flag no tRNS is written, so the decoder reports its clBlack default.
TEST(PngCodec, TransparentFlagWritesTheColourAsTrns) {
  TBitmap bitmap = test::MakePattern(4, 4);
  EXPECT_EQ(DecodePng(EncodePng(bitmap)).transparentColor, clBlack);  // declares none

  bitmap.setTransparent(true);
  bitmap.setTransparentColor(RGBColor(200, 100, 50));
  EXPECT_EQ(DecodePng(EncodePng(bitmap)).transparentColor, RGBColor(200, 100, 50));
}

// Only the flag is set and no colour is given, so the encoder takes the pixel at x 0 and y 3, the
// last row of this 4 by 4 pattern.
TEST(PngCodec, TransparentColourOfAutoModeIsTheBottomLeftPixel) {
  TBitmap bitmap = test::MakePattern(4, 4);
  bitmap.setTransparent(true);
  EXPECT_EQ(DecodePng(EncodePng(bitmap)).transparentColor, bitmap.pixel(0, 3));
}

struct SuiteCase {
  const char* file;
  TPixelFormat format;
  TColor transparentColor;
};

// PngSuite files whose declared transparency we know.
TEST(PngCodec, SuiteTransparencyDeclarations) {
  // clBlack here means no tRNS, even for the RGBA and grey-plus-alpha files, which still decode to
  // pf32bit.
  const SuiteCase cases[] = {
      {"basn2c08.png", pf24bit, clBlack},  // RGB, no tRNS
      {"basn6a08.png", pf32bit, clBlack},  // RGBA
      {"basn4a08.png", pf32bit, clBlack},  // grey + alpha
      {"tbrn2c08.png", pf32bit, clWhite},  // RGB tRNS 255,255,255
      {"tbbn0g04.png", pf32bit, clWhite},  // 4-bit grey tRNS 15 scales to 255
      {"tbwn0g16.png", pf32bit, clWhite},  // 16-bit grey tRNS 65535
  };
  for (const SuiteCase& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = test::CorpusDir() / "pngsuite" / c.file;
    // GTEST_SKIP returns from the test body, so the first missing file also skips every later
    // case.
    if (!test::HaveCorpusFile(path)) GTEST_SKIP() << "corpus not available";
    const PngPicture png = DecodePng(test::ReadBytes(path));
    EXPECT_EQ(png.bitmap.width(), 32);
    EXPECT_EQ(png.bitmap.pixelFormat(), c.format);
    EXPECT_EQ(png.transparentColor, c.transparentColor);
  }
}

// The garbage input starts like a PNG signature but is cut short; the empty input and the empty
// bitmap must fail as well.
TEST(PngCodec, CorruptFilesRaise) {
  const std::vector<std::uint8_t> garbage = {0x89, 'P', 'N', 'G', 0, 1, 2};
  EXPECT_THROW(DecodePng(garbage), PictureError);
  EXPECT_THROW(DecodePng({}), PictureError);
  EXPECT_THROW(EncodePng(TBitmap()), PictureError);
}

// An odd 31 by 17 size with transparency on, so the encoder writes a tRNS chunk; on a nonzero exit
// the tool's output is printed.
TEST(PngCodec, OutputPassesPngcheck) {
  if (!test::HaveProgram("pngcheck")) GTEST_SKIP() << "pngcheck not installed";
  test::TempDir dir;
  TBitmap bitmap = test::MakePattern(31, 17, pf32bit);
  bitmap.setTransparent(true);
  test::WriteBytes(dir / "out.png", EncodePng(bitmap));
  std::string output;
  EXPECT_EQ(test::RunCommand("pngcheck " + (dir / "out.png").string(), &output), 0) << output;
}

}  // namespace
}  // namespace brisklume
