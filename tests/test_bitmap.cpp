/*
 * Checks TBitmap's raster behaviour through its public calls: sizing and stride, conversion
 * between 24- and 32-bit formats, resizing with brush fill, the top-down BGR scanline layout,
 * transparent colour selection, copying and size limits. Test rasters come from test::MakePattern,
 * and whole rasters are compared with SamePixels.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Bitmap.h"

namespace brisklume {
namespace {

TEST(Bitmap, EmptyUntilSized) {
  TBitmap bitmap;
  EXPECT_TRUE(bitmap.empty());
  bitmap.setSize(3, 0);
  EXPECT_TRUE(bitmap.empty());
  bitmap.setSize(3, 2);
  EXPECT_FALSE(bitmap.empty());
  // Three pixels at three bytes each give 9, so the default format is 24-bit and rows carry no
  // four-byte padding.
  EXPECT_EQ(bitmap.stride(), 9u);
}

TEST(Bitmap, ConvertsBetweenPixelFormats) {
  TBitmap bitmap = test::MakePattern(5, 3, pf24bit);
  const TBitmap original = bitmap;
  bitmap.setPixelFormat(pf32bit);
  // Five pixels at four bytes each.
  ASSERT_EQ(bitmap.stride(), 20u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(bitmap.pixel(x, y), original.pixel(x, y));
      // Converting to 32 bits fills every fourth byte, the alpha, with 255.
      EXPECT_EQ(bitmap.scanLine(y)[x * 4 + 3], 255);
    }
  bitmap.setPixelFormat(pf24bit);
  EXPECT_TRUE(SamePixels(bitmap, original));
}

TEST(Bitmap, ResizeKeepsCommonAreaAndFillsWithBrush) {
  TBitmap bitmap = test::MakePattern(2, 2);
  const TColor kept = bitmap.pixel(1, 1);
  bitmap.setBrushColor(RGBColor(10, 20, 30));
  // Growing 2x2 to 3x3 keeps the overlapping pixels and paints the new column x = 2 and the new
  // row y = 2 with the brush colour.
  bitmap.setSize(3, 3);
  EXPECT_EQ(bitmap.pixel(1, 1), kept);
  EXPECT_EQ(bitmap.pixel(2, 0), RGBColor(10, 20, 30));
  EXPECT_EQ(bitmap.pixel(0, 2), RGBColor(10, 20, 30));
}

TEST(Bitmap, ScanLinesRunTopDownInBgrOrder) {
  TBitmap bitmap(2, 2);
  bitmap.setPixel(1, 0, RGBColor(1, 2, 3));
  const std::uint8_t* row = bitmap.scanLine(0);
  EXPECT_EQ(row[3], 3);  // blue
  EXPECT_EQ(row[4], 2);  // green
  EXPECT_EQ(row[5], 1);  // red
}

TEST(Bitmap, AutoTransparentColorFollowsBottomLeftPixelUntilFixed) {
  TBitmap bitmap(2, 2);
  EXPECT_EQ(bitmap.transparentMode(), TTransparentMode::Auto);
  // In Auto mode the colour is read from the bottom-left pixel, (0, height - 1), each time it is
  // asked for.
  bitmap.setPixel(0, 1, RGBColor(9, 8, 7));
  EXPECT_EQ(bitmap.transparentColor(), RGBColor(9, 8, 7));
  bitmap.setPixel(0, 1, RGBColor(1, 1, 1));  // asked again: the pixel now
  EXPECT_EQ(bitmap.transparentColor(), RGBColor(1, 1, 1));

  // Setting a colour switches the mode to Fixed, after which pixel changes no longer affect it.
  bitmap.setTransparentColor(RGBColor(50, 60, 70));
  EXPECT_EQ(bitmap.transparentMode(), TTransparentMode::Fixed);
  bitmap.setPixel(0, 1, RGBColor(2, 2, 2));
  EXPECT_EQ(bitmap.transparentColor(), RGBColor(50, 60, 70));
}

TEST(Bitmap, MonochromeAnswersWhiteInAutoMode) {
  TBitmap bitmap(2, 2);
  bitmap.fill(clBlack);
  // In Auto mode a monochrome bitmap answers white even though its bottom-left pixel is black.
  bitmap.setMonochrome(true);
  EXPECT_EQ(bitmap.transparentColor(), clWhite);
  bitmap.setPixelFormat(pf32bit);  // no longer one bit per pixel
  EXPECT_EQ(bitmap.transparentColor(), clBlack);
}

TEST(Bitmap, AssignmentTakesOverEverything) {
  TBitmap source = test::MakePattern(4, 3, pf32bit);
  source.setTransparent(true);
  source.setTransparentColor(RGBColor(1, 2, 3));
  TBitmap copy;
  // Assignment carries over the pixel format and the transparency flag, mode and colour, not just
  // the pixels.
  copy = source;
  EXPECT_TRUE(SamePixels(copy, source));
  EXPECT_EQ(copy.pixelFormat(), pf32bit);
  EXPECT_TRUE(copy.transparent());
  EXPECT_EQ(copy.transparentMode(), TTransparentMode::Fixed);
  EXPECT_EQ(copy.transparentColor(), RGBColor(1, 2, 3));
}

TEST(Bitmap, RefusesSizesBeyondThePixelLimit) {
  TBitmap bitmap;
  // 100000 x 100000 is 10^10 pixels, beyond the limit, and raises length_error, while a negative
  // dimension raises invalid_argument instead.
  EXPECT_THROW(bitmap.setSize(100000, 100000), std::length_error);
  EXPECT_THROW(bitmap.setSize(-1, 5), std::invalid_argument);
}

}  // namespace
}  // namespace brisklume
