// The vector resampler against its scalar reference: byte for byte, on every
// instruction set this machine offers.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <cstdint>
#include <random>
#include <string>

#include "imaging/Resample.h"
#include "imaging/ResampleDetail.h"

namespace brisklume {
namespace {

// Every byte of each row up to the stride is random, alpha included. The generator is shared, so
// each picture depends on the cases drawn before it.
TBitmap RandomPicture(std::mt19937& random, int width, int height, TPixelFormat format) {
  TBitmap bitmap(width, height, format);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.scanLine(y);
    for (std::size_t x = 0; x < bitmap.stride(); ++x) row[x] = std::uint8_t(byte(random));
  }
  return bitmap;
}

// Source width and height, then destination width and height.
struct SizeCase {
  int sw, sh, dw, dh;
};

// Shrinking, enlarging, same size and mixed on each axis, odd sizes, the
// one-pixel source, and one larger picture that fills whole vectors.
constexpr SizeCase kSizes[] = {
    {1, 1, 1, 1},     {1, 1, 5, 3},     {1, 7, 9, 2},        {2, 2, 3, 3},        {3, 1, 13, 1},
    {5, 5, 5, 5},     {7, 9, 7, 4},     {9, 7, 4, 7},        {13, 11, 6, 5},      {17, 3, 37, 2},
    {37, 37, 11, 23}, {37, 29, 37, 31}, {23, 37, 29, 17},    {31, 19, 2, 2},      {4, 4, 37, 37},
    {36, 35, 17, 18}, {33, 1, 8, 1},    {301, 157, 151, 79}, {157, 301, 203, 96},
};

// For each size, format and kernel the scalar result is made once. It is then compared byte for
// byte with Resample run under each target in turn.
TEST(ResampleSimd, MatchesScalarOnEveryTargetKernelAndSize) {
  std::mt19937 random(20240611);
  // Only targets both compiled in and supported by this processor are listed.
  const std::vector<std::int64_t> targets = hwy::SupportedAndGeneratedTargets();
  for (const SizeCase& size : kSizes) {
    for (TPixelFormat format : {pf24bit, pf32bit}) {
      const TBitmap picture = RandomPicture(random, size.sw, size.sh, format);
      for (const TKernelEntry& entry : KernelTable) {
        TBitmap scalarSource = picture, scalarResult(size.dw, size.dh);
        detail::ResampleBitmapScalar(scalarSource, scalarResult, entry.Kernel, entry.Support);
        for (std::int64_t target : targets) {
          SCOPED_TRACE(std::string(hwy::TargetName(target)) + " " + entry.Name + " " +
                       std::to_string(size.sw) + "x" + std::to_string(size.sh) + " -> " +
                       std::to_string(size.dw) + "x" + std::to_string(size.dh) +
                       (format == pf32bit ? " pf32bit" : " pf24bit"));
          // Restricts dispatch to this one target, so Resample runs that instruction set's code.
          hwy::SetSupportedTargetsForTest(target);
          const TBitmap vectorResult =
              Resample(picture, {size.dw, size.dh, entry.Kernel, entry.Support});
          // Passing 0 clears the restriction before the ASSERT, which returns on failure, so a
          // failed comparison never leaves later tests pinned to one target.
          hwy::SetSupportedTargetsForTest(0);
          ASSERT_TRUE(SamePixels(vectorResult, scalarResult));
        }
      }
    }
  }
}

// A 1-pixel-wide result from a 5-pixel source and an empty source must raise the same
// ResampleError in both the vector and the scalar paths.
TEST(ResampleSimd, FailuresMatchScalar) {
  TBitmap source(5, 5, pf32bit), line(1, 5);
  EXPECT_THROW(Resample(source, {1, 5, TriangleKernel, 1.0f}), ResampleError);
  EXPECT_THROW(detail::ResampleBitmapScalar(source, line, TriangleKernel, 1.0f), ResampleError);
  TBitmap empty, destination(3, 3);
  EXPECT_THROW(Resample(empty, {3, 3, BoxKernel, 0.5f}), ResampleError);
  EXPECT_THROW(detail::ResampleBitmapScalar(empty, destination, BoxKernel, 0.5f), ResampleError);
}

}  // namespace
}  // namespace brisklume
