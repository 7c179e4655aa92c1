/*
 * Checks the photo optimisation routines against hand-worked numbers and against plain models
 * written out here. OptimizePhoto is held to PlainOptimizePhoto. In that model the picture goes to
 * 24 bits and a copy is blurred six times by DiagonalBlur with offset 3. Each pixel's luma is then
 * lifted toward the lightness and logged. It is damped by three FastExp terms scaled by the
 * blurred luma, and the mean goes back to RGB through YUVToRGB with the original U and V.
 * DiagonalBlur is held to ReferenceBlur, an in-place corner average. FastExp and the YUV
 * conversions are also checked on their own, including the inputs that must raise.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "imaging/PhotoOptimization.h"

namespace brisklume {
namespace {

// The factors the worker passes with the option pages' defaults.
constexpr long double kDefaultColorFactor = 30 * 0.00007L;
// kDefaultColorFactor works out to 0.0021. Any lightness above a pixel's luma lifts that luma, and
// a lightness of zero turns the lift off.
constexpr long double kDefaultLightness = 70;

// Channels are ints so expected values read as plain numbers. The defaulted == lets gtest compare
// them, and PrintTo below makes failures print as a triple.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

void PrintTo(const Rgb& c, std::ostream* os) {
  *os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb RgbAt(const TBitmap& bitmap, int x, int y) {
  const TColor c = bitmap.pixel(x, y);
  return {RedOf(c), GreenOf(c), BlueOf(c)};
}

void SetRgb(TBitmap& bitmap, int x, int y, Rgb c) {
  // Each channel is cast to a byte, so callers must keep values in 0..255.
  bitmap.setPixel(x, y, RGBColor(std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)));
}

// The format parameter lets a test start from 32-bit input and check the conversion.
TBitmap Uniform(int width, int height, Rgb c, TPixelFormat format = pf24bit) {
  TBitmap bitmap(width, height, format);
  bitmap.fill(RGBColor(std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)));
  return bitmap;
}

// ---------------------------------------------------------------------------
// OptimizePhoto

struct UniformCase {
  Rgb colour;
  long double colorFactor;
  long double lightness;
  Rgb expected;
};

class OptimizeUniform : public testing::TestWithParam<UniformCase> {};

// On one colour the blurred copy equals the picture, so every pixel ends alike.
TEST_P(OptimizeUniform, EveryPixelBecomesTheExpectedColour) {
  const UniformCase& c = GetParam();
  // For {30,30,30} with the defaults, luma 30 is below 70, so it lifts to 70·(30/70)^0.24 ≈ 57.1.
  // The blurred luma is still 30, giving terms e^-0.063, e^-0.189 and e^-0.021, whose mean is
  // about 0.915. Then 57.1·0.915 ≈ 52.
  const TBitmap bitmap = OptimizePhoto(Uniform(5, 4, c.colour), {c.colorFactor, c.lightness});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) ASSERT_EQ(RgbAt(bitmap, x, y), c.expected) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    PhotoOptimization, OptimizeUniform,
    testing::Values(
        UniformCase{{255, 255, 255}, kDefaultColorFactor, kDefaultLightness, {138, 138, 138}},
        UniformCase{{128, 128, 128}, kDefaultColorFactor, kDefaultLightness, {91, 91, 91}},
        UniformCase{{70, 70, 70}, kDefaultColorFactor, kDefaultLightness, {57, 57, 57}},
        UniformCase{{30, 30, 30}, kDefaultColorFactor, kDefaultLightness, {52, 52, 52}},
        UniformCase{{0, 0, 0}, kDefaultColorFactor, kDefaultLightness, {0, 0, 0}},
        UniformCase{{200, 100, 50}, kDefaultColorFactor, kDefaultLightness, {165, 65, 15}},
        // Without damping and lift only FastExp(ln(Y + 0.00001)) remains.
        UniformCase{{70, 70, 70}, 0, 0, {70, 70, 70}},
        UniformCase{{128, 128, 128}, 0, 0, {128, 128, 128}},
        UniformCase{{255, 255, 255}, 0, 0, {255, 255, 255}},
        UniformCase{{30, 30, 30}, 0, kDefaultLightness, {57, 57, 57}}));

// Each pixel is damped by the blurred copy at its own position, never by
// pixels already rewritten. Expected bytes come from an independent
// extended-precision model of the algorithm.
TEST(PhotoOptimization, DampsEachPixelByItsBlurredSurroundings) {
  constexpr int kWidth = 4, kHeight = 3;
  // Each channel is a different linear formula masked to a byte, so neighbouring pixels and their
  // blurred surroundings all differ.
  TBitmap bitmap(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      SetRgb(bitmap, x, y,
             {(x * 61 + y * 97 + 20) & 255, (x * 37 + y * 53 + 90) & 255,
              (x * 89 + y * 23 + 150) & 255});
  const Rgb expected[kHeight][kWidth] = {
      {{0, 68, 128}, {44, 90, 202}, {99, 121, 29}, {145, 143, 103}},
      {{76, 102, 132}, {131, 133, 0}, {179, 157, 35}, {0, 200, 130}},
      {{155, 137, 137}, {0, 190, 0}, {79, 13, 117}, {113, 23, 179}},
  };
  bitmap = OptimizePhoto(std::move(bitmap), {kDefaultColorFactor, kDefaultLightness});
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      EXPECT_EQ(RgbAt(bitmap, x, y), expected[y][x]) << x << "," << y;
}

// The operation written out pixel by pixel, every value computed where it
// is used: what the colour cache and the brightness tables must not change.
TBitmap PlainOptimizePhoto(TBitmap picture, long double colorFactor, long double lightness) {
  // This matches OptimizePhoto's first step, so scan lines hold three bytes per pixel with blue
  // first.
  picture.setPixelFormat(pf24bit);
  // The blur works on a copy, so damping reads surroundings taken from the unmodified picture and
  // never from pixels rewritten in the loop below.
  TBitmap blurred(picture);
  for (int pass = 0; pass < 6; ++pass) DiagonalBlur(blurred, 3);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      std::uint8_t* p = picture.scanLine(y) + std::size_t(x) * 3;
      const std::uint8_t* b = blurred.scanLine(y) + std::size_t(x) * 3;
      // PackRGB takes red, green, blue while the bytes sit blue, green, red, hence the reversed
      // indices.
      const TYUV yuv = RGBToYUV(PackRGB(p[2], p[1], p[0]));
      long double Y = yuv.Y;
      // Y becomes lightness·(Y/lightness)^0.24. Because the ratio is under one, the result lies
      // between Y and lightness.
      if (lightness > Y) Y = (lightness * std::pow(Y, 0.24L)) / std::pow(lightness, 0.24L);
      const long double E = std::log(Y + 0.00001L);
      // Damping uses the blurred luma as it is, never lifted.
      const long double Yb = RGBToYUV(PackRGB(b[2], b[1], b[0])).Y;
      const long double T1 = FastExp(E - Yb * colorFactor);
      const long double T2 = FastExp(E - (Yb * 3) * colorFactor);
      const long double T3 = FastExp(E - (Yb * 0.333L) * colorFactor);
      // The mean of three exponentials with factors 1, 3 and 0.333 replaces Y. U and V are kept,
      // so only brightness changes.
      const TBGR out = YUVToRGB(((T1 + T2) + T3) / 3, yuv.U, yuv.V);
      p[0] = out.Blue, p[1] = out.Green, p[2] = out.Red;
    }
  return picture;
}

TEST(PhotoOptimization, MatchesThePlainPerPixelVersionOnManyColours) {
  // Odd sizes; random bytes give far more colours than the cache has slots.
  for (const auto& [width, height] : {std::pair{1, 1}, {3, 7}, {257, 131}, {701, 403}}) {
    TBitmap picture = TBitmap::ForOverwrite(width, height, pf24bit);
    // The seed differs per size, so each raster gets its own bytes, yet every run repeats exactly.
    std::uint32_t state = std::uint32_t(width * 7919 + height);
    for (int y = 0; y < height; ++y)
      for (std::size_t i = 0; i < picture.stride(); ++i) {
        // This is a linear congruential step. The top byte is kept because the low bits of such a
        // generator cycle quickly.
        state = state * 1664525u + 1013904223u;
        picture.scanLine(y)[i] = std::uint8_t(state >> 24);
      }
    for (const auto& [colorFactor, lightness] :
         {std::pair{kDefaultColorFactor, kDefaultLightness}, {0.007L, 255.0L}, {0.0L, 0.0L}}) {
      // PlainOptimizePhoto takes its picture by value, so picture is unchanged for the next factor
      // pair.
      const TBitmap expected = PlainOptimizePhoto(picture, colorFactor, lightness);
      EXPECT_TRUE(SamePixels(OptimizePhoto(picture, {colorFactor, lightness}), expected))
          << width << "x" << height << " c=" << double(colorFactor) << " L=" << double(lightness);
    }
  }
}

TEST(PhotoOptimization, ConvertsTo24BitsAndLeavesAnEmptyRasterAlone) {
  // A 32-bit white raster must give the same 138 grey as the 24-bit case, so the conversion comes
  // before any pixel arithmetic.
  const TBitmap bitmap = OptimizePhoto(Uniform(2, 2, {255, 255, 255}, pf32bit),
                                       {kDefaultColorFactor, kDefaultLightness});
  EXPECT_EQ(bitmap.pixelFormat(), pf24bit);
  EXPECT_EQ(RgbAt(bitmap, 1, 1), (Rgb{138, 138, 138}));

  EXPECT_TRUE(OptimizePhoto(TBitmap(), {kDefaultColorFactor, kDefaultLightness}).empty());
}

struct FactorErrorCase {
  const char* name;
  long double colorFactor;
  long double lightness;
};

class OptimizeRaises : public testing::TestWithParam<FactorErrorCase> {};

// Extreme factors raise instead of producing infinities.
TEST_P(OptimizeRaises, OnArithmeticThatOverflowsOrIsInvalid) {
  // Grey 30 lies below the default lightness, so the lift branch runs and the lightness cases
  // reach its arithmetic.
  EXPECT_THROW(
      OptimizePhoto(Uniform(2, 2, {30, 30, 30}), {GetParam().colorFactor, GetParam().lightness}),
      PhotoOptimizationError);
}

// In LiftOverflows, 1e4932 multiplied by 30^0.24 (about 2.26) leaves the long double range. In
// DampingOverflows, 1e4931 times three times luma 30 does the same. The lambda names each instance
// after its name field.
INSTANTIATE_TEST_SUITE_P(
    PhotoOptimization, OptimizeRaises,
    testing::Values(FactorErrorCase{"NaNLightness", kDefaultColorFactor,
                                    std::numeric_limits<long double>::quiet_NaN()},
                    FactorErrorCase{"InfiniteLightness", kDefaultColorFactor,
                                    std::numeric_limits<long double>::infinity()},
                    FactorErrorCase{"LiftOverflows", kDefaultColorFactor, 1e4932L},
                    FactorErrorCase{"DampingOverflows", 1e4931L, kDefaultLightness},
                    FactorErrorCase{"NaNColorFactor", std::numeric_limits<long double>::quiet_NaN(),
                                    kDefaultLightness}),
    [](const testing::TestParamInfo<FactorErrorCase>& instance) { return instance.param.name; });

// ---------------------------------------------------------------------------
// FastExp

struct FastExpCase {
  long double x;
  long double expected;
};

class FastExpValue : public testing::TestWithParam<FastExpCase> {};

// Expected values from an independent extended-precision model.
TEST_P(FastExpValue, MatchesToTheBit) { EXPECT_EQ(FastExp(GetParam().x), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(PhotoOptimization, FastExpValue,
                         testing::Values(FastExpCase{0, 0x1.00000285053fb878p+0L},
                                         FastExpCase{1, 0x1.5ab83ced4f051ec4p+1L},
                                         FastExpCase{-1, 0x1.7b3c9ba907bf4f12p-2L},
                                         FastExpCase{0.5L, 0x1.a6c18f3f4cad3f72p+0L},
                                         FastExpCase{5.5L, 0x1.e965da319af4c194p+7L},
                                         FastExpCase{-30, 0x1.a620eb1cd6ecd9dap-44L}));

TEST(FastExp, StaysWithinAboutOnePercentOfTheExponential) {
  // A step of 1/16 is exact in binary, so x reaches every point from -40 to 40 without drift, 1281
  // values in all.
  for (long double x = -40; x <= 40; x += 0.0625L) {
    const long double exact = std::exp(x);
    EXPECT_LT(std::fabs(FastExp(x) - exact) / exact, 0.011L) << x;
  }
}

TEST(FastExp, RaisesInsteadOfOverflowingButUnderflowsToZero) {
  EXPECT_THROW(FastExp(20000), PhotoOptimizationError);  // 2^N beyond the format
  EXPECT_THROW(FastExp(1e30L), PhotoOptimizationError);  // N beyond 64 bits
  EXPECT_THROW(FastExp(std::numeric_limits<long double>::infinity()), PhotoOptimizationError);
  EXPECT_THROW(FastExp(std::numeric_limits<long double>::quiet_NaN()), PhotoOptimizationError);
  EXPECT_EQ(FastExp(-20000), 0.0L);
}

// ---------------------------------------------------------------------------
// RGBToYUV / YUVToRGB

TEST(RGBToYUV, ReadsRedFromTheHighByte) {
  const TYUV red = RGBToYUV(0xFF0000);
  EXPECT_EQ(red.Y, 255 * 0.299L);
  EXPECT_EQ(red.U, 255 * -0.14713L);
  EXPECT_EQ(red.V, 255 * 0.615L);
  const TYUV blue = RGBToYUV(0x0000FF);
  EXPECT_EQ(blue.Y, 255 * 0.114L);
  EXPECT_EQ(blue.U, 255 * 0.436L);
  EXPECT_EQ(blue.V, -(255 * 0.10001L));
}

class YUVRoundTrip : public testing::TestWithParam<Rgb> {};

TEST_P(YUVRoundTrip, GivesBackTheColour) {
  const Rgb c = GetParam();
  const TYUV yuv = RGBToYUV(PackRGB(std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)));
  // YUVToRGB's rounding must undo RGBToYUV exactly for these colours, including near-extreme
  // channels such as 1 and 254.
  const TBGR back = YUVToRGB(yuv.Y, yuv.U, yuv.V);
  EXPECT_EQ((Rgb{back.Red, back.Green, back.Blue}), c);
}

INSTANTIATE_TEST_SUITE_P(PhotoOptimization, YUVRoundTrip,
                         testing::Values(Rgb{0, 0, 0}, Rgb{255, 255, 255}, Rgb{255, 0, 0},
                                         Rgb{0, 255, 0}, Rgb{0, 0, 255}, Rgb{255, 255, 0},
                                         Rgb{0, 255, 255}, Rgb{128, 128, 128}, Rgb{200, 100, 50},
                                         Rgb{1, 254, 3}, Rgb{17, 0, 243}));

struct YUVToRGBCase {
  long double y, u, v;
  TBGR expected;
};

class YUVToRGBRounding : public testing::TestWithParam<YUVToRGBCase> {};

TEST_P(YUVToRGBRounding, RoundsHalfToEvenAndClamps) {
  const YUVToRGBCase& c = GetParam();
  EXPECT_EQ(YUVToRGB(c.y, c.u, c.v), c.expected);
}

// 2.5 rounds to 2 and 3.5 to 4, the even neighbour each time. -0.5 rounds to zero, and 300 and -20
// clamp to 255 and 0. The last case adds U alone, pushing one channel past 255 into the clamp and
// another below Y.
INSTANTIATE_TEST_SUITE_P(
    PhotoOptimization, YUVToRGBRounding,
    testing::Values(YUVToRGBCase{2.5L, 0, 0, {2, 2, 2}}, YUVToRGBCase{3.5L, 0, 0, {4, 4, 4}},
                    YUVToRGBCase{-0.5L, 0, 0, {0, 0, 0}}, YUVToRGBCase{300, 0, 0, {255, 255, 255}},
                    YUVToRGBCase{-20, 0, 0, {0, 0, 0}}, YUVToRGBCase{100, 100, 0, {255, 61, 100}}));

TEST(YUVToRGB, RaisesWhenAChannelDoesNotFitAnInteger) {
  // 1e30 cannot be converted to a channel integer and NaN has no integer value, so both raise
  // instead of clamping.
  EXPECT_THROW(YUVToRGB(1e30L, 0, 0), PhotoOptimizationError);
  EXPECT_THROW(YUVToRGB(std::numeric_limits<long double>::quiet_NaN(), 0, 0),
               PhotoOptimizationError);
}

// ---------------------------------------------------------------------------
// DiagonalBlur

// A one-row or one-column raster along which the blur runs.
struct LineCase {
  const char* name;
  bool vertical;
  int offset;
  std::vector<Rgb> input;
  std::vector<Rgb> expected;
};

// This builds a 1×n or n×1 raster so the blur runs along a single line.
TBitmap Line(const std::vector<Rgb>& colours, bool vertical) {
  const int n = int(colours.size());
  TBitmap bitmap(vertical ? 1 : n, vertical ? n : 1);
  for (int i = 0; i < n; ++i) SetRgb(bitmap, vertical ? 0 : i, vertical ? i : 0, colours[i]);
  return bitmap;
}

class BlurLine : public testing::TestWithParam<LineCase> {};

TEST_P(BlurLine, ReadsRewrittenNeighboursAndTheLastRowOrColumn) {
  const LineCase& c = GetParam();
  TBitmap bitmap = Line(c.input, c.vertical);
  DiagonalBlur(bitmap, c.offset);
  for (int i = 0; i < int(c.expected.size()); ++i)
    EXPECT_EQ(RgbAt(bitmap, c.vertical ? 0 : i, c.vertical ? i : 0), c.expected[i]) << i;
}

// Worked by hand. Along a row, pixel x reads columns x-1 (already rewritten;
// x itself at the left edge) and x+1 (the last column beyond the right edge,
// still unwritten), each twice because the upper and lower rows are the row
// itself. Blue, green and red run independently.
const std::vector<Rgb> kRamp = {
    {255, 7, 0}, {215, 7, 40}, {175, 7, 80}, {135, 7, 120}, {95, 7, 160}};
// Take the red channel with offset 1. At x=0 the pixel averages itself twice and x=1 twice:
// (255+215)/2 = 235. At x=1 it reads the rewritten 235 and 175, giving 205. At x=3 it gets
// (170+95)/2 = 132.5, floored to 132. At x=4 it reads the rewritten 132 and itself, 95, giving
// 113.
const std::vector<Rgb> kRampBlurredByOne = {
    {235, 7, 20}, {205, 7, 50}, {170, 7, 85}, {132, 7, 122}, {113, 7, 141}};

// For blue with offset 3 and height 5, row 0 averages rows 0 and 3: (0+120)/2 = 60. Rows 1 and 2
// give 100 and 120. Row 3 gives (60+160)/2 = 110, and row 4 averages the rewritten 100 with 160 to
// give 130.
INSTANTIATE_TEST_SUITE_P(
    DiagonalBlur, BlurLine,
    testing::Values(LineCase{"AlongARow", false, 1, kRamp, kRampBlurredByOne},
                    LineCase{"DownAColumn", true, 1, kRamp, kRampBlurredByOne},
                    // Rows 2..4 read row 4 below; row 3 reads row 0 above as rewritten.
                    LineCase{"LowerRowsReadTheLastRow",
                             true,
                             3,
                             {{0, 0, 0}, {0, 0, 40}, {0, 0, 80}, {0, 0, 120}, {0, 0, 160}},
                             {{0, 0, 60}, {0, 0, 100}, {0, 0, 120}, {0, 0, 110}, {0, 0, 130}}}),
    [](const testing::TestParamInfo<LineCase>& instance) { return instance.param.name; });

// Plain transcription of the blur: every pixel in order, in place.
void ReferenceBlur(TBitmap& bitmap, std::int64_t d) {
  // This mirrors the rule being tested rather than copying DiagonalBlur's code, so both must agree
  // pixel for pixel.
  const int w = bitmap.width(), h = bitmap.height();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A distance that would leave the raster falls back: above or left to the pixel's own row or
      // column, below or right to the last one. Using int64 keeps y+d and x-d from overflowing
      // when d is near the int limits.
      const std::int64_t up = y - d >= 0 ? y - d : y, lo = y + d < h ? y + d : h - 1;
      const std::int64_t le = x - d >= 0 ? x - d : x, ri = x + d < w ? x + d : w - 1;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](std::int64_t row, std::int64_t col) {
          return bitmap.scanLine(int(row))[col * 3 + c];
        };
        // Integer division floors the sum of the four corners. Because the write is in place,
        // later pixels read earlier results.
        bitmap.scanLine(y)[x * 3 + c] =
            std::uint8_t((at(up, le) + at(lo, le) + at(up, ri) + at(lo, ri)) / 4);
      }
    }
}

struct BlurCase {
  int width, height, offset;
  // referenceDistance is the distance the reference must use to name the same neighbours as
  // offset.
  std::int64_t referenceDistance;
};

class BlurRaster : public testing::TestWithParam<BlurCase> {};

// Covers rows that read only other rows (done out of order internally) next
// to rows that read themselves, and offsets the picture cannot hold.
TEST_P(BlurRaster, MatchesThePlainInOrderBlur) {
  const BlurCase& c = GetParam();
  TBitmap bitmap = test::MakePattern(c.width, c.height);
  TBitmap expected = bitmap;
  DiagonalBlur(bitmap, c.offset);
  ReferenceBlur(expected, c.referenceDistance);
  EXPECT_TRUE(SamePixels(bitmap, expected));
}

INSTANTIATE_TEST_SUITE_P(DiagonalBlur, BlurRaster,
                         testing::Values(BlurCase{40, 12, 3, 3}, BlurCase{17, 9, 1, 1},
                                         BlurCase{7, 7, 3, 3}, BlurCase{3, 2, 3, 3},
                                         BlurCase{5, 30, 2, 2},
                                         // A negative offset names the same neighbours.
                                         BlurCase{40, 12, -3, 3},
                                         // Indices must not wrap at the 32-bit extremes.
                                         BlurCase{6, 4, INT_MAX, 6}, BlurCase{6, 4, INT_MIN, 6}));

TEST(DiagonalBlur, OffsetZeroChangesNothing) {
  TBitmap bitmap = test::MakePattern(6, 5);
  const TBitmap original = bitmap;
  // With distance zero all four corners are the pixel itself, so each average returns its own
  // byte.
  DiagonalBlur(bitmap, 0);
  EXPECT_TRUE(SamePixels(bitmap, original));
}

TEST(DiagonalBlur, Refuses32BitRasters) {
  TBitmap bitmap = test::MakePattern(6, 5, pf32bit);
  // Unlike the arithmetic failures, a wrong pixel format raises std::invalid_argument.
  EXPECT_THROW(DiagonalBlur(bitmap, 3), std::invalid_argument);
}

}  // namespace
}  // namespace brisklume
