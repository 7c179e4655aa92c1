/*
 * Tests the rotation code: the exact cosine table for multiples of 30 degrees, the tolerant
 * ceiling, the round-half-to-even clamp, and how Rotate sizes, places, blends and backs its
 * results, including the inputs it rejects. The helpers read and write raw B, G, R, A bytes of
 * 32-bit rows, so expected pixels are compared byte for byte, alpha included. Rotated unwraps
 * Rotate's optional result for tests that expect a picture.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "TestSupport.h"
#include "imaging/Rotate.h"

namespace brisklume {
namespace {

using Bgra = std::array<int, 4>;

// Assumes a 32-bit bitmap: pixel x starts 4*x bytes into row y.
Bgra BgraAt(const TBitmap& bitmap, int x, int y) {
  const std::uint8_t* p = bitmap.scanLine(y) + std::size_t(x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Each value is truncated to a byte, so callers pass 0..255.
void PutBgra(TBitmap& bitmap, int x, int y, Bgra value) {
  std::uint8_t* p = bitmap.scanLine(y) + std::size_t(x) * 4;
  for (int k = 0; k < 4; ++k) p[k] = std::uint8_t(value[k]);
}

// Throwing makes an empty result fail the test with a message instead of dereferencing an empty
// optional.
TBitmap Rotated(const TBitmap& source, double angle, TColor back = clBlack) {
  std::optional<TBitmap> result = Rotate(source, {angle, back});
  if (!result) throw std::runtime_error("rotation returned nothing");
  return std::move(*result);
}

TEST(CosDegrees, MultiplesOf30AreExact) {
  // cos 30 to 15 digits; the table must return exactly this value, so the cases compare with
  // EXPECT_EQ and no tolerance.
  const long double k = 0.866025403784439L;
  const struct {
    long double degrees;
    long double cosine;
  } cases[] = {
      {0, 1},    {30, k},      {60, 0.5L}, {90, 0},     {120, -0.5L},    {150, -k}, {180, -1},
      {210, -k}, {240, -0.5L}, {270, 0},   {300, 0.5L}, {330, k},        {360, 1},  {450, 0},
      {-30, k},  {-90, 0},     {-360, 1},  {-720, 1},   {30.000001L, k},  // x/30 within 1e-7 of a
                                                                          // whole number: still the
                                                                          // table
  };
  for (const auto& c : cases) EXPECT_EQ(CosDegrees(c.degrees), c.cosine) << double(c.degrees);
}

// 30.00001 lies 1e-5/30, about 3.3e-7, from a whole multiple of 30, beyond the table's 1e-7, so it
// is computed with the 15-digit pi and differs from k.
TEST(CosDegrees, OtherAnglesUseTheShortPi) {
  const long double shortPi = 3.14159265358979L;
  EXPECT_EQ(CosDegrees(45), std::cos(45 * shortPi / 180));
  EXPECT_EQ(CosDegrees(30.00001L), std::cos(30.00001L * shortPi / 180));
  EXPECT_NE(CosDegrees(30.00001L), 0.866025403784439L);
}

TEST(CosDegrees, NonFiniteAngleRaises) {
  EXPECT_THROW(CosDegrees(std::numeric_limits<long double>::infinity()), RotateError);
  EXPECT_THROW(CosDegrees(std::numeric_limits<long double>::quiet_NaN()), RotateError);
}

// Within 1e-9 of a whole number the value counts as that number: 3+9e-10 gives 3 but 3+1.1e-9
// gives 4, and 1e-10 gives 0.
TEST(CeilTolerant, RoundsUpExceptNearWholeNumbers) {
  const struct {
    long double value;
    std::int64_t expected;
  } cases[] = {
      {0, 0},           {1e-10L, 0},     {0.5L, 1},      {3, 3},           {3 + 9e-10L, 3},
      {3 + 1.1e-9L, 4}, {3 - 4e-10L, 3}, {3 - 2e-9L, 3}, {794.2561L, 795},
  };
  for (const auto& c : cases) EXPECT_EQ(CeilTolerant(c.value), c.expected) << double(c.value);
  EXPECT_THROW(CeilTolerant(std::numeric_limits<long double>::quiet_NaN()), RotateError);
}

// Halves go to the even neighbour before clamping: 2.5 gives 2, and 255.5 rounds to 256 and clamps
// to 255; -0.6 rounds to -1 and clamps to 0.
TEST(ClampRound, TiesToEvenThenLimits) {
  const struct {
    long double value;
    int expected;
  } cases[] = {{0.5L, 0},  {1.5L, 2},  {2.5L, 2}, {254.5L, 254}, {255.5L, 255},
               {300, 255}, {-0.6L, 0}, {-3, 0},   {127.49L, 127}};
  for (const auto& c : cases) EXPECT_EQ(ClampRound(c.value), c.expected) << double(c.value);
}

// Result size, and the result position of the turning pixel (cx, cy), which
// keeps its colour exactly and so shows the offsets.
TEST(Rotate, SizesAndOffsets) {
  // Example 641x481 by 90: the odd sides each drop one, leaving 640x480, which turns to 480x640;
  // the turning pixel (320, 240) lands at (240, 319).
  const struct {
    int width, height;
    double angle;
    int resultWidth, resultHeight, offX, offY;
  } cases[] = {
      {640, 480, 30, 795, 736, 77, 128}, {640, 480, -30, 795, 736, 77, 128},
      {640, 480, 45, 792, 792, 76, 156}, {640, 480, 0.5, 645, 486, 2, 3},
      {641, 481, 90, 480, 640, -80, 79}, {5, 5, 0, 4, 4, 0, 0},
      {4, 4, 180, 4, 4, 0, 0},           {4, 2, 90, 2, 4, -1, 1},
      {640, 480, 360, 640, 480, 0, 0},   {640, 480, -360, 640, 480, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " by " << c.angle);
    const TBitmap source = test::MakePattern(c.width, c.height);
    const TBitmap result = Rotated(source, c.angle);
    EXPECT_EQ(result.pixelFormat(), pf32bit);
    EXPECT_EQ(result.width(), c.resultWidth);
    EXPECT_EQ(result.height(), c.resultHeight);
    // Integer halves, so for odd sides the turning pixel is left of and above the true centre.
    const int cx = c.width / 2, cy = c.height / 2;
    EXPECT_EQ(result.pixel(cx + c.offX, cy + c.offY), source.pixel(cx, cy));
  }
}

TEST(Rotate, ZeroDegreesCopiesEvenSidedPicture) {
  const TBitmap source = test::MakePattern(6, 4, pf32bit);
  // Whole turns either way are expected to give the same copy as 0 degrees.
  for (double angle : {0.0, 360.0, -360.0}) {
    SCOPED_TRACE(angle);
    const TBitmap result = Rotated(source, angle, RGBColor(1, 2, 3));
    ASSERT_EQ(result.width(), 6);
    ASSERT_EQ(result.height(), 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) {
        Bgra expected = BgraAt(source, x, y);
        if (x == 5 || y == 3) expected[3] = 255;  // last column and row sample on the edge
        EXPECT_EQ(BgraAt(result, x, y), expected) << x << "," << y;
      }
  }
}

TEST(Rotate, TwentyFourBitSourceGivesOpaqueCopyAtZeroDegrees) {
  TBitmap source = test::MakePattern(6, 4, pf24bit);
  // A 24-bit source is expected to come out 32-bit with alpha 255 everywhere, so the edge rule
  // leaves nothing to set.
  const TBitmap result = Rotated(source, 0);
  source.setPixelFormat(pf32bit);  // alpha 255 everywhere
  EXPECT_TRUE(SamePixels(result, source));
}

TEST(Rotate, OddSideLosesLastColumnAndRow) {
  const TBitmap source = test::MakePattern(5, 5, pf32bit);
  TBitmap cropped = source;
  // Expects setSize to keep the top-left 4x4; the 5x5 source loses its last column and row, as in
  // the size table.
  cropped.setSize(4, 4);
  EXPECT_TRUE(SamePixels(Rotated(source, 0), cropped));
}

TEST(Rotate, HalfTurnMirrorsAboutPixelTwoTwo) {
  const TBitmap source = test::MakePattern(4, 4, pf32bit);
  const TColor back = RGBColor(10, 20, 30);
  const TBitmap result = Rotated(source, 180, back);
  ASSERT_EQ(result.width(), 4);
  ASSERT_EQ(result.height(), 4);
  // RGBColor(10, 20, 30) is stored as B=30, G=20, R=10, and alpha 0 marks pixels wholly outside
  // the source.
  const Bgra outside{30, 20, 10, 0};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      Bgra expected = outside;
      // Result (x, y) maps to source (4-x, 4-y); row or column 0 would need source index 4,
      // outside a 4x4, so it stays background.
      if (x >= 1 && y >= 1) {
        expected = BgraAt(source, 4 - x, 4 - y);
        if (x == 1 || y == 1) expected[3] = 255;  // source's last column/row: edge rule
      }
      EXPECT_EQ(BgraAt(result, x, y), expected) << x << "," << y;
    }
}

TEST(Rotate, QuarterTurnOfFourByTwo) {
  const TBitmap source = test::MakePattern(4, 2, pf32bit);
  const TBitmap result = Rotated(source, 90, RGBColor(10, 20, 30));
  ASSERT_EQ(result.width(), 2);
  ASSERT_EQ(result.height(), 4);
  for (int y = 0; y < 4; ++y) {
    // Column 0 falls outside the source; column 1 at row y takes source pixel (y, 1), the bottom
    // row, made opaque by the edge rule.
    EXPECT_EQ(BgraAt(result, 0, y), (Bgra{30, 20, 10, 0}));
    Bgra bottomRow = BgraAt(source, y, 1);
    bottomRow[3] = 255;
    EXPECT_EQ(BgraAt(result, 1, y), bottomRow) << y;
  }
}

// 2x2 by 60 degrees (c = 0.5, s = 0.866025403784439 = k) touches every rule.
// Sample points (sx, sy) per result pixel and the hand-worked sums:
//   (0,0) (-0.366, 1.366) left+bottom off: only (0,1) on, weight (1-0.366)^2
//   (1,0) (1-k, 0.5)      interior: (k, 1-k, k, 1-k) / 2, alpha sampled too
//   (2,0) (0.634, -0.366) top off
//   (0,1) (0.5, 1+k)      bottom off
//   (1,1) (1, 1)          the turning pixel: right+bottom "off" with weight 0
//   (2,1) (1.5, 1-k)      right off
//   (1,2) (1+k, 1.5)      right+bottom off
//   (0,2), (2,2)          wholly outside: background, alpha 0
class TinyRotation : public testing::Test {
 protected:
  TinyRotation() : source_(2, 2, pf32bit) {
    PutBgra(source_, 0, 0, {10, 200, 60, 250});
    PutBgra(source_, 1, 0, {90, 30, 250, 150});
    PutBgra(source_, 0, 1, {160, 120, 0, 50});
    PutBgra(source_, 1, 1, {240, 60, 180, 100});
  }
  static constexpr TColor kBack = RGBColor(20, 40, 80);  // B=80 G=40 R=20
  // Indexed [y][x], matching the sample-point table above the class.
  static constexpr Bgra kExpected[3][3] = {
      {{112, 72, 12, 255}, {96, 145, 55, 147}, {68, 73, 122, 255}},
      {{96, 47, 29, 255}, {240, 60, 180, 255}, {95, 37, 130, 255}},
      {{80, 40, 20, 0}, {91, 41, 31, 255}, {80, 40, 20, 0}},
  };
  TBitmap source_;
};

TEST_F(TinyRotation, EdgeBlendsWithBackgroundOutsideIsTransparent) {
  const TBitmap result = Rotated(source_, 60, kBack);
  ASSERT_EQ(result.width(), 3);
  ASSERT_EQ(result.height(), 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(BgraAt(result, x, y), kExpected[y][x]) << x << "," << y;
}

TEST_F(TinyRotation, TwentyFourBitSourceIsOpaqueInside) {
  source_.setPixelFormat(pf24bit);
  const TBitmap result = Rotated(source_, 60, kBack);
  // A 24-bit source has no alpha to sample, so the interior pixel keeps its colour but is opaque,
  // while the wholly outside pixel still shows the background with alpha 0.
  Bgra interior = kExpected[0][1];
  interior[3] = 255;
  EXPECT_EQ(BgraAt(result, 1, 0), interior);
  EXPECT_EQ(BgraAt(result, 0, 2), kExpected[2][0]);
}

TEST(Rotate, ReturnsNothingItCannotTurn) {
  const TBitmap pattern = test::MakePattern(4, 4);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Rotate reports every one of these as an empty optional rather than throwing, although
  // CosDegrees itself throws on non-finite angles.
  EXPECT_FALSE(Rotate(TBitmap(), {30, clBlack}));
  EXPECT_FALSE(Rotate(TBitmap(4, 4, static_cast<TPixelFormat>(8)), {30, clBlack}));
  EXPECT_FALSE(Rotate(pattern, {nan, clBlack}));
  EXPECT_FALSE(Rotate(pattern, {inf, clBlack}));
  EXPECT_FALSE(Rotate(pattern, {-inf, clBlack}));
}

// A one-pixel-wide side would turn into a raster without pixels.
TEST(Rotate, ReturnsNothingForAnEmptyResult) {
  // Each side of 1 drops to 0: 1x1 gives 0x0, 1x7 by 90 turns 0x6 into 6x0, and 7x1 gives 6x0.
  EXPECT_FALSE(Rotate(TBitmap(1, 1), {0, clBlack}));
  EXPECT_FALSE(Rotate(TBitmap(1, 7), {90, clBlack}));
  EXPECT_FALSE(Rotate(TBitmap(7, 1), {0, clBlack}));
}

// 65600x2 by 45 degrees needs about 46400x46400 pixels, more than a raster may hold.
TEST(Rotate, ReturnsNothingForAResultTooLarge) {
  // Rejected by size before any pixels are made, so the test needs no memory for the result.
  EXPECT_FALSE(Rotate(TBitmap(65600, 2), {45, clBlack}));
}

}  // namespace
}  // namespace brisklume
