// Keeps the pixels of a reference run: every operation on fixed pictures
// must give exactly the bytes it gave when this table was made. Any speed-up
// that changes a single bit fails here.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "TestSupport.h"
#include "imaging/Effects.h"
#include "imaging/PhotoOptimization.h"
#include "imaging/Resample.h"
#include "imaging/Rotate.h"
#include "imaging/Watermark.h"

namespace brisklume {
namespace {

// Mixes the four bytes of width and height, lowest first and alternating, then the bytes per
// pixel, then every pixel byte, each by XOR and then a 64-bit multiply. The same pixel bytes in
// another shape or format therefore give another hash.
std::uint64_t Fnv1a(const TBitmap& bitmap) {
  std::uint64_t hash = 1469598103934665603ULL;
  auto mix = [&](std::uint8_t byte) { hash = (hash ^ byte) * 1099511628211ULL; };
  for (int shift = 0; shift < 32; shift += 8) {
    mix(std::uint8_t(bitmap.width() >> shift));
    mix(std::uint8_t(bitmap.height() >> shift));
  }
  // This is the byte that tells a pf24bit result from a pf32bit one.
  mix(std::uint8_t(bitmap.bytesPerPixel()));
  for (std::uint8_t byte : test::PixelBytes(bitmap)) mix(byte);
  return hash;
}

// A picture with smooth areas, hard edges and noise, as photos have.
TBitmap ReferencePicture(int width, int height, TPixelFormat format) {
  // Deterministic for a given size and format, which every expected hash depends on.
  TBitmap bitmap(width, height, format);
  std::uint32_t noise = 12345;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // A linear congruential step that wraps at 2^32. Its state runs on across rows, so the noise
      // at a pixel depends on the row-major loop order.
      noise = noise * 1664525u + 1013904223u;
      std::uint8_t* p = bitmap.scanLine(y) + x * bitmap.bytesPerPixel();
      // Cells 7 wide and 5 tall alternate between 230 and 20 in byte 1, giving hard edges.
      const bool edge = (x / 7 + y / 5) % 2 == 0;
      // A horizontal ramp: x 96 of 97 gives 96 * 255 / 97 = 252.
      p[0] = std::uint8_t(x * 255 / width);
      p[1] = std::uint8_t(edge ? 230 : 20);
      // A vertical ramp plus the top five noise bits (0 to 31), masked so that it wraps past 255.
      p[2] = std::uint8_t((y * 255 / height + (noise >> 27)) & 0xFF);
      // Alpha comes from the top eight noise bits and is written only for pf32bit.
      if (format == pf32bit) p[3] = std::uint8_t(noise >> 24);
    }
  return bitmap;
}

struct ReferenceCase {
  const char* name;
  std::function<TBitmap()> run;
  std::uint64_t expected;
};

TBitmap Resampled(int kernel, int dw, int dh) {
  // The kernel is picked by its position in KernelTable, so reordering the table changes which
  // kernel each case tests.
  const TKernelEntry& entry = KernelTable[std::size_t(kernel)];
  return Resample(ReferencePicture(97, 61, pf24bit), {dw, dh, entry.Kernel, entry.Support});
}

// Runs the operation on a fresh 97 by 61 reference picture, pf24bit unless a format is given.
template <typename Operation>
TBitmap Applied(Operation operation, TPixelFormat format = pf24bit) {
  return operation(ReferencePicture(97, 61, format));
}

TEST(ReferencePixels, EveryOperationGivesItsReferenceBytes) {
  const ReferenceCase cases[] = {
      {"box shrink", [] { return Resampled(0, 45, 29); }, 0x6e2077d423e0554eULL},
      {"triangle shrink", [] { return Resampled(1, 45, 29); }, 0xe8a6263c39da948dULL},
      {"hermite enlarge", [] { return Resampled(2, 150, 100); }, 0x570c6ef55689a6cbULL},
      {"bell shrink", [] { return Resampled(3, 45, 29); }, 0x7f058f27173974e7ULL},
      {"spline mixed", [] { return Resampled(4, 150, 29); }, 0xad147c3042f2b197ULL},
      {"lanczos3 shrink", [] { return Resampled(5, 48, 30); }, 0xac2e4e311045e010ULL},
      {"lanczos3 enlarge", [] { return Resampled(5, 201, 133); }, 0xa855988a943c8b02ULL},
      {"mitchell mixed", [] { return Resampled(6, 45, 90); }, 0x304aa3d7180c8891ULL},
      {"rotate 30",
       [] {
         return *Rotate(ReferencePicture(97, 61, pf32bit), {30, clBlack});
       },
       0x37fb8c92d0877b0fULL},
      {"rotate -137.5",
       [] {
         return *Rotate(ReferencePicture(97, 61, pf24bit), {-137.5, clWhite});
       },
       0xc0684e9a6ca5a3e4ULL},
      {"grayscale", [] { return Applied(Grayscale); }, 0x62c5ad1201c216e6ULL},
      {"antialias", [] { return Applied([](TBitmap b) { return Antialias(std::move(b), {80}); }); },
       0x4df8193b152e169ULL},
      {"sepia", [] { return Applied([](TBitmap b) { return Sepia(std::move(b), {30}); }); },
       0x191ae4ce93232c9ULL},
      {"sharpen",
       [] {
         return Applied([](TBitmap b) {
           return FilterWithMatrix(std::move(b), {{0, -1, 0, -1, 5, -1, 0, -1, 0}});
         });
       },
       0x8a9dadee133af8bULL},
      {"photo optimization",
       [] {
         // The parameters are fixed because the hash records the exact output of this call.
         return Applied([](TBitmap b) { return OptimizePhoto(std::move(b), {30 * 7e-5L, 70.0L}); });
       },
       0xe71e04ad68a3c9ccULL},
      {"watermark blend",
       [] {
         return Applied(
             [](TBitmap b) {
               // The mark is itself a pf32bit reference picture, so its alpha byte varies from
               // pixel to pixel.
               const TBitmap mark = ReferencePicture(31, 17, pf32bit);
               const TPoint origin = WatermarkOrigin(8, b, mark);
               return DrawWatermark(std::move(b), {mark, origin, 200});
             },
             pf32bit);
       },
       0x659d86efcc038124ULL},
  };
  for (const ReferenceCase& c : cases) {
    // EXPECT_EQ lets the loop continue, so every mismatching case is reported in one run, with its
    // name and the actual hash in hex.
    const std::uint64_t actual = Fnv1a(c.run());
    EXPECT_EQ(actual, c.expected) << c.name << ": 0x" << std::hex << actual;
  }
}

}  // namespace
}  // namespace brisklume
