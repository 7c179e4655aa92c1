/*
 * Checks the pixel effects and the 3x3 matrix filter on tiny bitmaps whose expected bytes are
 * worked out by hand. Single pixels go through OnePixelAfter; gray rasters built by GrayRaster are
 * compared byte by byte with PixelBytes, where each pixel is stored as B, G, R. The last test runs
 * every effect on a 32-bit bitmap and on the same pixels first reduced to 24 bits, and expects
 * identical 24-bit results.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "imaging/Convolution.h"
#include "imaging/Effects.h"

namespace brisklume {
namespace {

using Bytes = std::vector<std::uint8_t>;

using test::GrayRaster;
using test::PixelBytes;

// Builds a 1x1 bitmap holding color, passes it to the effect by value and returns the single
// resulting pixel.
TColor OnePixelAfter(TColor color, const std::function<TBitmap(TBitmap)>& effect) {
  TBitmap bitmap(1, 1);
  bitmap.setPixel(0, 0, color);
  return effect(std::move(bitmap)).pixel(0, 0);
}

// Gray is 0.3 R + 0.6 G + 0.1 B, rounded half to even: 76.5 gives 76, 25.5 gives 26, 1.5 gives 2
// and 0.5 gives 0.
TEST(Grayscale, WeightsThreeSixOneAndRoundsTiesToEven) {
  struct Case {
    std::uint8_t r, g, b, gray;
  };
  const Case cases[] = {
      {255, 0, 0, 76},                                       // 76.5
      {0, 0, 255, 26},                                       // 25.5
      {0, 255, 0, 153}, {255, 255, 255, 255}, {5, 0, 0, 2},  // 1.5
      {0, 0, 5, 0},                                          // 0.5
      {10, 20, 30, 18}, {9, 0, 0, 3},                        // 2.7
  };
  for (const Case& c : cases)
    EXPECT_EQ(OnePixelAfter(RGBColor(c.r, c.g, c.b), Grayscale), RGBColor(c.gray, c.gray, c.gray))
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

// The integer mean of the three channels becomes blue; green is the mean plus depth and red the
// mean plus twice depth, each clamped at 255. For (200,200,200) at depth 30 that gives 260 → 255,
// 230 and 200.
TEST(Sepia, AddsTwiceTheDepthToRedAndOnceToGreen) {
  struct Case {
    TColor color;
    std::int32_t depth;
    TColor expected;
  };
  const Case cases[] = {
      {RGBColor(0, 0, 0), 30, RGBColor(60, 30, 0)},
      {RGBColor(200, 200, 200), 30, RGBColor(255, 230, 200)},
      {RGBColor(1, 1, 2), 30, RGBColor(61, 31, 1)},  // mean 4 / 3 = 1
      {RGBColor(90, 0, 0), 0, RGBColor(30, 30, 30)},
      {RGBColor(3, 3, 3), INT_MAX, RGBColor(255, 255, 3)},  // no overflow
  };
  for (const Case& c : cases)
    EXPECT_EQ(OnePixelAfter(c.color, [&](TBitmap b) { return Sepia(std::move(b), {c.depth}); }),
              c.expected)
        << "depth " << c.depth;
}

TEST(Sepia, RejectsNegativeDepth) { EXPECT_THROW(Sepia(TBitmap(1, 1), {-1}), EffectError); }

// Mirror takes each pixel from column width-1-x and FlipUpsideDown from row height-1-y; the sides
// cover even, odd and one-pixel cases.
TEST(FlipUpsideDownAndMirror, MoveWholePixelsToTheMirroredPlace) {
  struct Case {
    bool horizontal;
    int width, height;
  };
  const Case cases[] = {{true, 3, 2},  {true, 4, 1},  {true, 1, 3},
                        {false, 2, 3}, {false, 3, 4}, {false, 3, 1}};
  for (const Case& c : cases) {
    const TBitmap original = test::MakePattern(c.width, c.height);
    const TBitmap flipped = c.horizontal ? Mirror(original) : FlipUpsideDown(original);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int fromX = c.horizontal ? c.width - 1 - x : x;
        const int fromY = c.horizontal ? y : c.height - 1 - y;
        ASSERT_EQ(flipped.pixel(x, y), original.pixel(fromX, fromY))
            << (c.horizontal ? "horizontal " : "vertical ") << c.width << "x" << c.height << " at "
            << x << "," << y;
      }
  }
}

TEST(Invert, SubtractsEveryChannelFrom255) {
  TBitmap bitmap(2, 1);
  bitmap.setPixel(0, 0, RGBColor(255, 100, 0));
  bitmap.setPixel(1, 0, RGBColor(3, 2, 1));
  // (255,100,0) is stored as 0,100,255 and becomes 255,155,0; (3,2,1) is stored as 1,2,3 and
  // becomes 254,253,252.
  EXPECT_EQ(PixelBytes(Invert(std::move(bitmap))), (Bytes{255, 155, 0, 254, 253, 252}));  // B, G, R
}

// Pixels change in place, so a later pixel reads neighbours that were already pulled, and
// neighbours wrap across every edge. A one-pixel-wide or single-colour picture comes out
// unchanged.
TEST(Antialias, PullsNeighboursInPlaceWithWrapAround) {
  struct Case {
    const char* name;
    std::int32_t level;
    int width, height;
    std::vector<int> picture, expected;
  };
  const Case cases[] = {
      // Column 0 is pulled as left neighbour (-> 128), then again as the
      // wrapped right neighbour against its new value (191.5 -> 192).
      {"wrap right, level 50", 50, 2, 1, {0, 255}, {192, 255}},
      {"wrap right, level 80", 80, 2, 1, {0, 255}, {217, 255}},
      // The centre at column 2 reads column 1 as already pulled.
      {"changed neighbours", 50, 3, 1, {0, 100, 0}, {50, 75, 50}},
      // Up from row 0 is the bottom row, down from the bottom row is row 0;
      // 37.5 -> 38 and 62.5 -> 62.
      {"wrap top and bottom", 50, 2, 3, {0, 100, 0, 0, 0, 0}, {75, 62, 38, 50, 38, 50}},
      {"one pixel wide", 80, 1, 3, {0, 255, 0}, {0, 255, 0}},
      {"single colour", 100, 3, 2, {7, 7, 7, 7, 7, 7}, {7, 7, 7, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    const TBitmap bitmap = Antialias(GrayRaster(c.width, c.height, c.picture), {c.level});
    EXPECT_EQ(PixelBytes(bitmap), PixelBytes(GrayRaster(c.width, c.height, c.expected))) << c.name;
  }
}

TEST(Antialias, RejectsNegativeLevel) {
  EXPECT_THROW(Antialias(GrayRaster(2, 1, {0, 255}), {-50}), EffectError);
}

// The nine weights are summed with 32-bit wraparound, and the absolute value is taken. A sum of
// zero becomes 1, and only the low 16 bits are kept: the sums 65536 → 0, 65537 → 1 and -65535 →
// 65535, while a sum of -9 gives 9.
TEST(FilterDivisor, AbsoluteSumOrOneKeptTo16Bits) {
  struct Case {
    TFilterMatrix matrix;
    int expected;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
      {{-1, -1, -1, -1, 8, -1, -1, -1, -1}, 1},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9},
      {{0, -1, 0, -1, -5, -1, 0, -1, 0}, 9},
      {{0, 0, 0, 0, 65536, 0, 0, 0, 0}, 0},
      {{0, 0, 0, 0, 65537, 0, 0, 0, 0}, 1},
      {{0, 0, 0, 0, -65535, 0, 0, 0, 0}, 65535},
      {{INT_MAX, 1, 0, 0, 0, 0, 0, 0, 0}, 0},      // wraps to INT_MIN, |.| = 2^31
      {{INT_MAX, 2, 0, 0, 0, 0, 0, 0, 0}, 65535},  // wraps to INT_MIN + 1
  };
  for (const Case& c : cases)
    EXPECT_EQ(FilterDivisor(c.matrix), c.expected) << "centre " << c.matrix[4];
}

// The box blur's divisor is 9; top-left is (4*10 + 2*20 + 2*30 + 41) / 9 = 181 / 9 = 20 after
// truncation.
TEST(FilterWithMatrix, DividesByTheMatrixSum) {
  const TBitmap bitmap =
      FilterWithMatrix(GrayRaster(2, 2, {10, 20, 30, 41}), {{1, 1, 1, 1, 1, 1, 1, 1, 1}});
  EXPECT_EQ(PixelBytes(bitmap), PixelBytes(GrayRaster(2, 2, {20, 23, 26, 30})));
}

// A sum of 65536 keeps 0 in 16 bits, so the filter reaches a zero divisor and raises
// ConvolutionError.
TEST(FilterWithMatrix, SumOf65536FailsAsDivisionByZero) {
  EXPECT_THROW(FilterWithMatrix(test::MakePattern(2, 2), {{0, 0, 0, 0, 65536, 0, 0, 0, 0}}),
               ConvolutionError);
}

TEST(Effects, DropTheAlphaChannelFirst) {
  const std::pair<const char*, std::function<TBitmap(TBitmap)>> effects[] = {
      {"grayscale", Grayscale},
      {"flip upside down", FlipUpsideDown},
      {"mirror", Mirror},
      {"invert", Invert},
      {"antialias", [](TBitmap b) { return Antialias(std::move(b), {80}); }},
      {"sepia", [](TBitmap b) { return Sepia(std::move(b), {30}); }},
      {"filter",
       [](TBitmap b) {
         return FilterWithMatrix(std::move(b), {{0, -1, 0, -1, 5, -1, 0, -1, 0}});
       }},
  };
  for (const auto& [name, effect] : effects) {
    // The reference input has its alpha dropped beforehand with setPixelFormat; each effect must
    // both return pf24bit and match that input's result.
    TBitmap withoutAlpha = test::MakePattern(4, 3, pf32bit);
    withoutAlpha.setPixelFormat(pf24bit);
    const TBitmap withAlpha = effect(test::MakePattern(4, 3, pf32bit));
    EXPECT_EQ(withAlpha.pixelFormat(), pf24bit) << name;
    EXPECT_TRUE(SamePixels(withAlpha, effect(withoutAlpha))) << name;
  }
}

}  // namespace
}  // namespace brisklume
