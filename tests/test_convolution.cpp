#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "imaging/Convolution.h"

namespace brisklume {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Weights = std::array<std::int32_t, 9>;

using test::GrayRaster;
using test::PixelBytes;

TEST(RangeByte, PassesClampsOrWrapsBySignOfWeightSum) {
  struct Case {
    std::int32_t n, weightSum;
    int expected;
  };
  const Case cases[] = {
      {1, 5, 1},          {254, -1, 254},     {0, 1, 0},       {-7, 1, 0},        {255, 1, 255},
      {300, 1, 255},      {0, -1, 255},       {-1, -1, 254},   {-255, -1, 0},     {-256, -1, 254},
      {-510, -1, 0},      {255, -1, 0},       {256, -1, 1},    {510, -1, 255},    {511, -1, 1},
      {INT_MIN, -1, 127}, {INT_MAX, -1, 127}, {INT_MIN, 1, 0}, {INT_MAX, 1, 255},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RangeByte(c.n, c.weightSum), c.expected) << "n=" << c.n << " S=" << c.weightSum;
}

// 10 20 30 / 40 50 60 / 70 80 90 filtered with a single 1 in each corner of
// the kernel: the picture moves away from that corner and the edges repeat.
TEST(Convolve3x3, CornerKernelsShiftWithRepeatedEdges) {
  const std::vector<int> picture = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  struct Case {
    Weights weights;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{1, 0, 0, 0, 0, 0, 0, 0, 0}, {10, 10, 20, 10, 10, 20, 40, 40, 50}},
      {{0, 0, 1, 0, 0, 0, 0, 0, 0}, {20, 30, 30, 20, 30, 30, 50, 60, 60}},
      {{0, 0, 0, 0, 0, 0, 1, 0, 0}, {40, 40, 50, 70, 70, 80, 70, 70, 80}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 1}, {50, 60, 60, 80, 90, 90, 80, 90, 90}},
      {{0, 0, 0, 0, 1, 0, 0, 0, 0}, picture},
  };
  for (const Case& c : cases) {
    const TBitmap bitmap = Convolve3x3(GrayRaster(3, 3, picture), {c.weights, 1});
    EXPECT_EQ(PixelBytes(bitmap), PixelBytes(GrayRaster(3, 3, c.expected)))
        << "w0=" << c.weights[0];
  }
}

TEST(Convolve3x3, SumsDivideTruncatingAndFitTheByteRange) {
  struct Case {
    const char* name;
    Weights weights;
    std::uint16_t divisor;
    int width, height;
    std::vector<int> picture, expected;
  };
  const Case cases[] = {
      // Top-left: (4*10 + 2*20 + 2*30 + 41) / 9 = 181 / 9, and so on.
      {"box blur", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 2, 2, {10, 20, 30, 41}, {20, 23, 26, 30}},
      {"box blur of one pixel", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, 1, 1, {77}, {77}},
      // Weight sum 0 counts as 1 and clamps: -300 -> 0, 300 -> 255.
      {"edge", {-1, -1, -1, -1, 8, -1, -1, -1, -1}, 1, 3, 1, {0, 0, 100}, {0, 0, 255}},
      // -5 / 2 is -2 (not -3), wrapped to 253 under a negative weight sum.
      {"truncation", {0, 0, 0, 0, -5, 0, 0, 0, 0}, 2, 1, 1, {1}, {253}},
      // 200 * 255 needs more than 16 bits.
      {"wide sums", {0, 0, 0, 0, 200, 0, 0, 0, 0}, 200, 2, 1, {100, 255}, {100, 255}},
      // 2 * INT_MAX wraps to -2 in 32 bits and clamps to 0.
      {"32-bit wrap", {0, 0, 0, 0, INT_MAX, 0, 0, 0, 0}, 1, 2, 1, {2, 1}, {0, 255}},
  };
  for (const Case& c : cases) {
    const TBitmap bitmap =
        Convolve3x3(GrayRaster(c.width, c.height, c.picture), {c.weights, c.divisor});
    EXPECT_EQ(PixelBytes(bitmap), PixelBytes(GrayRaster(c.width, c.height, c.expected))) << c.name;
  }
}

TEST(Convolve3x3, NegativeWeightSumWrapsEachChannel) {
  TBitmap bitmap(2, 1);
  bitmap.fill(RGBColor(255, 100, 0));  // n = -v per channel
  bitmap = Convolve3x3(std::move(bitmap), {{-1, -1, -1, -1, -1, -1, -1, -1, -1}, 9});
  EXPECT_EQ(PixelBytes(bitmap), (Bytes{255, 155, 0, 255, 155, 0}));  // B, G, R
}

TEST(Convolve3x3, DivisorZeroFailsUnlessThePictureIsEmpty) {
  const ConvolutionOptions divideByZero{{0, 0, 0, 0, 1, 0, 0, 0, 0}, 0};
  try {
    Convolve3x3(test::MakePattern(3, 2), divideByZero);
    ADD_FAILURE() << "no ConvolutionError";
  } catch (const ConvolutionError& error) {
    EXPECT_STREQ(error.what(), "Convolution divisor is 0: division by zero");
  }
  // Nothing is divided in an empty picture.
  const TBitmap empty = Convolve3x3(TBitmap(0, 3, pf32bit), divideByZero);
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.pixelFormat(), pf24bit);
}

// Rows that come one at a time give the whole-picture filter's bytes: every
// lane width and divider, one-pixel and prime sides, rows read one and
// several at a time.
TEST(Convolution3x3Rows, GiveTheBytesOfTheWholePicture) {
  const std::vector<ConvolutionOptions> filters{
      {{0, -1, 0, -1, 5, -1, 0, -1, 0}, 1},          // 16-bit lanes, no division
      {{1, 2, 1, 2, 4, 2, 1, 2, 1}, 16},             // 16-bit lanes, narrow divider
      {{-1, -1, -1, -1, -1, -1, -1, -1, -1}, 9},     // a negative sum wraps
      {{300, -7, 300, 2, 7, 2, 300, 2, 300}, 1201},  // 32-bit lanes, wide divider
  };
  const std::vector<std::pair<int, int>> sizes{{1, 1}, {1, 5}, {5, 1}, {2, 2}, {7, 3}, {31, 17}};
  for (const ConvolutionOptions& filter : filters)
    for (const auto& [width, height] : sizes)
      for (int step : {1, 4}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " by " +
                     std::to_string(step) + ", divisor " + std::to_string(filter.divisor));
        const TBitmap source = test::MakePattern(width, height);
        int next = 0;
        const Convolution3x3Rows::SourceRows read = [&](std::uint8_t* rows, std::size_t stride,
                                                        int count) {
          for (int r = 0; r < count; ++r, ++next)
            std::copy_n(source.scanLine(next), source.stride(), rows + std::size_t(r) * stride);
        };
        Convolution3x3Rows rows(width, height, filter);
        TBitmap streamed(width, height);
        for (int y = 0; y < height; y += step)
          rows.Read(read, streamed.scanLine(y), streamed.stride(), std::min(step, height - y));
        EXPECT_EQ(next, height);
        EXPECT_EQ(PixelBytes(streamed), PixelBytes(Convolve3x3(source, filter)));
      }
  EXPECT_THROW(Convolution3x3Rows(3, 3, {{0, 0, 0, 0, 1, 0, 0, 0, 0}, 0}), ConvolutionError);
}

}  // namespace
}  // namespace brisklume
