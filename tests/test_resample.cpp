#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "imaging/Resample.h"
#include "imaging/ResampleDetail.h"

namespace brisklume {
namespace {

// A one-row raster of grey values, pf32bit with alpha 255.
TBitmap GreyRow(std::initializer_list<int> values) {
  TBitmap bitmap(int(values.size()), 1, pf32bit);
  int x = 0;
  for (int v : values)
    bitmap.setPixel(x++, 0, RGBColor(std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)));
  return bitmap;
}

int GreyAt(const TBitmap& bitmap, int x, int y = 0) { return RedOf(bitmap.pixel(x, y)); }

TEST(Kernels, ValuesAtTheirBoundaries) {
  EXPECT_EQ(BoxKernel(0.5f), 1.0f);
  EXPECT_EQ(BoxKernel(-0.5f), 0.0f);
  EXPECT_EQ(TriangleKernel(0.25f), 0.75f);
  EXPECT_EQ(TriangleKernel(1.0f), 0.0f);
  EXPECT_EQ(HermiteKernel(0.5f), 0.5f);
  EXPECT_EQ(BellKernel(0.5f), 0.5f);
  EXPECT_EQ(BellKernel(1.5f), 0.0f);
  EXPECT_EQ(BSplineKernel(2.0f), 0.0f);
  EXPECT_EQ(BSplineKernel(0.0f), float(2.0L / 3));
  EXPECT_EQ(MitchellKernel(0.0f), float(float(16.0L / 3) / 6.0L));  // 8/9
  EXPECT_NEAR(MitchellKernel(1.0f), 1.0f / 18, 1e-7);
  EXPECT_EQ(Lanczos3Kernel(0.0f), 1.0f);
  EXPECT_EQ(Lanczos3Kernel(3.0f), 0.0f);
  // pi is not exact in 32 bits: tiny weights at whole distances 1 and 2.
  EXPECT_NE(Lanczos3Kernel(1.0f), 0.0f);
  EXPECT_LT(std::fabs(Lanczos3Kernel(1.0f)), 1e-6f);
  EXPECT_NE(Lanczos3Kernel(2.0f), 0.0f);
}

TEST(Resample, SameSizeBoxReproducesEveryPixel) {
  const TBitmap source = test::MakePattern(7, 5, pf32bit);
  const TBitmap destination = Resample(source, {7, 5, BoxKernel, 0.5f});
  EXPECT_EQ(destination.pixelFormat(), pf32bit);
  EXPECT_TRUE(SamePixels(source, destination));
}

TEST(Resample, TwoByTwoToThreeByThreeTriangle) {
  TBitmap source(2, 2, pf32bit);
  source.setPixel(0, 0, RGBColor(0, 0, 0));
  source.setPixel(1, 0, RGBColor(255, 255, 255));
  source.setPixel(0, 1, RGBColor(255, 255, 255));
  source.setPixel(1, 1, RGBColor(0, 0, 0));
  const TBitmap destination = Resample(source, {3, 3, TriangleKernel, 1.0f});
  const int expected[3][3] = {{0, 128, 255}, {128, 128, 128}, {255, 128, 0}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(GreyAt(destination, x, y), expected[y][x]) << x << "," << y;
}

TEST(Resample, FourToTwoBoxAveragesWithLeftReflection) {
  // s = 1/3: column 0 takes columns 1 (reflected from -1), 0 and 1, each 1/3.
  const TBitmap destination = Resample(GreyRow({30, 90, 150, 210}), {2, 1, BoxKernel, 0.5f});
  EXPECT_EQ(GreyAt(destination, 0), 70);   // (90 + 30 + 90) / 3
  EXPECT_EQ(GreyAt(destination, 1), 190);  // right edge repeats: (150 + 210 + 210) / 3
}

TEST(Resample, OvershootIsClampedAndAlphaResampledAlike) {
  TBitmap source = GreyRow({0, 0, 255, 255});
  for (int x = 0; x < 4; ++x) source.scanLine(0)[x * 4 + 3] = 0;  // fully transparent
  const TBitmap destination = Resample(source, {9, 1, Lanczos3Kernel, 3.0f});
  EXPECT_EQ(GreyAt(destination, 0), 0);
  EXPECT_EQ(GreyAt(destination, 8), 255);
  for (int x = 0; x < 9; ++x) EXPECT_EQ(destination.scanLine(0)[x * 4 + 3], 0);
}

TEST(Resample, FailuresAreRaised) {
  try {
    Resample(TBitmap(), {3, 3, BoxKernel, 0.5f});
    ADD_FAILURE() << "no ResampleError";
  } catch (const ResampleError& e) {
    EXPECT_STREQ(e.what(), "Source bitmap too small");
  }
  // One pixel wide from a wider source: the scale is 0.
  EXPECT_THROW(Resample(test::MakePattern(5, 5), {1, 5, TriangleKernel, 1.0f}), ResampleError);
  // The kernel is the caller's choice: none is not a silent default.
  EXPECT_THROW(Resample(test::MakePattern(5, 5), ResampleOptions{3, 3}), std::invalid_argument);
}

TEST(Resample, TinySourcesWithWideKernelsStayInside) {
  // A single reflection leaves the source here; the result must still be
  // made of source values only: every tap reads a source pixel, and a grey
  // source gives grey pixels.
  for (const TKernelEntry& entry : KernelTable) {
    SCOPED_TRACE(entry.Name);
    for (const auto& [source, destination] : {std::pair{2, 7}, {2, 3}, {1, 5}}) {
      const detail::TapLists lists = detail::BuildTapLists(
          detail::ScaleOf(destination, source), entry.Kernel, entry.Support, source, destination);
      ASSERT_EQ(lists.start.size(), std::size_t(destination) + 1);
      for (const detail::Tap& tap : lists.taps) {
        EXPECT_GE(tap.index, 0) << source << " -> " << destination;
        EXPECT_LT(tap.index, source) << source << " -> " << destination;
      }
    }
    for (const TBitmap& result :
         {Resample(GreyRow({200, 200}), {7, 3, entry.Kernel, entry.Support}),
          Resample(GreyRow({100}), {5, 5, entry.Kernel, entry.Support})})
      for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x) {
          const TColor pixel = result.pixel(x, y);
          EXPECT_EQ(GreenOf(pixel), RedOf(pixel)) << x << "," << y;
          EXPECT_EQ(BlueOf(pixel), RedOf(pixel)) << x << "," << y;
        }
  }
}

}  // namespace
}  // namespace brisklume

namespace brisklume {
namespace {

// Noise: every pixel differs from its neighbours, so a row taken from the
// wrong place, or a tap left out at a band's edge, changes bytes.
TBitmap Noise(int width, int height, TPixelFormat format, std::uint32_t seed) {
  TBitmap bitmap(width, height, format);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.scanLine(y);
    for (std::size_t x = 0; x < bitmap.stride(); ++x) row[x] = std::uint8_t(random());
  }
  return bitmap;
}

// Shrinking and enlarging, each axis alone, one-pixel and prime sides.
const std::vector<std::array<int, 4>> kOddSizes{
    {1, 1, 1, 1},     {1, 1, 5, 3},     {3, 1, 13, 1},     {1, 7, 9, 2},
    {13, 11, 6, 5},   {37, 37, 11, 23}, {17, 3, 37, 29},   {4, 4, 37, 37},
    {31, 97, 17, 53}, {2, 61, 2, 59},   {101, 89, 47, 43}, {157, 301, 203, 96}};

// Split into bands, on threads of their own, the result is the same bytes
// as made in one go: for every kernel, shrinking and enlarging, one-pixel and
// prime sides, and more threads than rows (a band per row). The source given
// over and the scratch kept from call to call change nothing either.
TEST(Resample, BandsOnThreadsGiveTheBytesOfOneGo) {
  ResampleScratch kept;
  std::uint32_t seed = 1;
  for (const auto& [sw, sh, dw, dh] : kOddSizes) {
    for (TPixelFormat format : {pf24bit, pf32bit}) {
      const TBitmap source = Noise(sw, sh, format, seed++);
      for (const TKernelEntry& entry : KernelTable) {
        const TBitmap whole = Resample(source, {dw, dh, entry.Kernel, entry.Support});
        for (int threads : {2, 3, 5, 64}) {
          SCOPED_TRACE(std::string(entry.Name) + " " + std::to_string(sw) + "x" +
                       std::to_string(sh) + " -> " + std::to_string(dw) + "x" + std::to_string(dh) +
                       " on " + std::to_string(threads) + " threads" +
                       (format == pf32bit ? " pf32bit" : " pf24bit"));
          ResampleOptions options{dw, dh, entry.Kernel, entry.Support, nullptr, threads};
          ASSERT_TRUE(SamePixels(Resample(source, options), whole));
          options.scratch = &kept;
          TBitmap given = source;
          ASSERT_TRUE(SamePixels(Resample(std::move(given), options), whole));
          EXPECT_TRUE(given.empty());
        }
      }
    }
  }
}

// From a stream of source rows into a stream of result rows, the bytes of
// the whole raster: each source row read once, in order, the whole source
// read (also the rows no result row needs), each result row given once.
TEST(Resample, RowsStreamedGiveTheBytesOfTheWholeRaster) {
  ResampleScratch kept;
  std::uint32_t seed = 100;
  for (const auto& [sw, sh, dw, dh] : kOddSizes) {
    for (TPixelFormat format : {pf24bit, pf32bit}) {
      const TBitmap source = Noise(sw, sh, format, seed++);
      for (const TKernelEntry& entry : KernelTable) {
        SCOPED_TRACE(std::string(entry.Name) + " " + std::to_string(sw) + "x" + std::to_string(sh) +
                     " -> " + std::to_string(dw) + "x" + std::to_string(dh) +
                     (format == pf32bit ? " pf32bit" : " pf24bit"));
        const ResampleOptions options{dw, dh, entry.Kernel, entry.Support, &kept};
        int read = 0, made = 0;
        TBitmap streamed(dw, dh, pf32bit);
        ResampleRows({sw, sh, format,
                      [&](std::uint8_t* rows, std::size_t stride, int count) {
                        ASSERT_LE(read + count, sh);
                        for (int r = 0; r < count; ++r, ++read)
                          std::copy_n(source.scanLine(read), source.stride(),
                                      rows + std::size_t(r) * stride);
                      }},
                     options, [&](const std::uint8_t* rows, std::size_t stride, int count) {
                       ASSERT_LE(made + count, dh);
                       for (int r = 0; r < count; ++r, ++made)
                         std::copy_n(rows + std::size_t(r) * stride, streamed.stride(),
                                     streamed.scanLine(made));
                     });
        EXPECT_EQ(read, sh);
        EXPECT_EQ(made, dh);
        ASSERT_TRUE(SamePixels(streamed, Resample(source, options)));
      }
    }
  }
}

TEST(Resample, ThreadsGoOnlyToPicturesLargeEnoughToRepayThem) {
  EXPECT_EQ(WorthwhileResampleThreads(640, 480, 4), 1);
  EXPECT_EQ(WorthwhileResampleThreads(4032, 3024, 1), 1);
  EXPECT_EQ(WorthwhileResampleThreads(4032, 3024, 2), 2);
  EXPECT_EQ(WorthwhileResampleThreads(16384, 12288, 4), 4);
  EXPECT_EQ(WorthwhileResampleThreads(0, 0, 4), 1);
}

// Reading a 24-bit source in bands gives the pixels of converting it first,
// including sources taller than one band and not a multiple of it.
TEST(Resample, A24BitSourceGivesThePixelsOfItsConvertedForm) {
  for (const TKernelEntry& entry : KernelTable) {
    for (const auto& [sw, sh, dw, dh] : std::vector<std::array<int, 4>>{
             {37, 41, 19, 60}, {5, 16, 9, 3}, {64, 33, 64, 33}, {1, 17, 4, 4}}) {
      SCOPED_TRACE(std::string(entry.Name) + " " + std::to_string(sw) + "x" + std::to_string(sh));
      const TBitmap source = test::MakePattern(sw, sh, pf24bit);
      TBitmap converted = source;
      converted.setPixelFormat(pf32bit);
      const ResampleOptions options{dw, dh, entry.Kernel, entry.Support};
      EXPECT_TRUE(SamePixels(Resample(source, options), Resample(converted, options)));
    }
  }
}

}  // namespace
}  // namespace brisklume
