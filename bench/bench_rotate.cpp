// Turning a 12-megapixel photo by 30 degrees, as the worker does after
// resampling (which leaves the raster 32-bit) and straight from a 24-bit decode.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "imaging/Rotate.h"

namespace brisklume {
namespace {

constexpr int kWidth = 4032, kHeight = 3024;

// Smooth gradients plus noise, like a photo more than like white noise.
TBitmap MakePhoto(TPixelFormat format) {
  TBitmap bitmap(kWidth, kHeight, format);
  const int bytesPerPixel = bitmap.bytesPerPixel();
  std::mt19937 random(4032);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t* p = bitmap.scanLine(y);
    for (int x = 0; x < kWidth; ++x, p += bytesPerPixel) {
      const unsigned noise = random() & 15;
      p[0] = std::uint8_t((x / 16 + noise) & 0xFF);
      p[1] = std::uint8_t((y / 12 + noise) & 0xFF);
      p[2] = std::uint8_t(((x + y) / 28 + noise) & 0xFF);
      if (bytesPerPixel == 4) p[3] = std::uint8_t(255 - (noise & 3));
    }
  }
  return bitmap;
}

void BM_Rotate30(benchmark::State& state) {
  const TPixelFormat format = state.range(0) == 32 ? pf32bit : pf24bit;
  state.SetLabel(format == pf32bit ? "pf32bit" : "pf24bit");
  const TBitmap photo = MakePhoto(format);
  std::int64_t pixels = 0;
  for (auto _ : state) {
    std::optional<TBitmap> rotated = Rotate(photo, {30, RGBColor(255, 255, 255)});
    if (!rotated) {
      state.SkipWithError("rotation returned nothing");
      break;
    }
    pixels += std::int64_t(rotated->width()) * rotated->height();
    benchmark::DoNotOptimize(rotated->scanLine(0));
  }
  state.counters["out_px/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Rotate30)->Arg(32)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brisklume
