// Pixel effects and the 3x3 filter on a 12-megapixel picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <utility>

#include "imaging/Effects.h"
#include "platform/Bitmap.h"

namespace brisklume {
namespace {

// Twelve megapixels in 4:3, and the pixel count each iteration reports as items.
constexpr int kWidth = 4032;
constexpr int kHeight = 3024;

// Smooth gradients with a little deterministic noise, so that neighbouring
// pixels mostly differ as in a photo.
const TBitmap& Photo() {
  // Built once on first use and shared by every effect, so making it is never timed.
  static const TBitmap photo = [] {
    TBitmap bitmap(kWidth, kHeight);
    std::uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* row = bitmap.scanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        // One linear congruential step per pixel; its top three bits give the jitter. The fixed
        // seed gives every run the same picture.
        noise = noise * 1664525u + 1013904223u;
        const int jitter = int(noise >> 29);  // 0 ... 7
        // The 3 * x offsets rely on the bitmap's default format having three bytes a pixel. E.g.
        // at x = 2016 red is 2016 * 255 / 4032 = 127 plus jitter.
        row[3 * x + 0] = std::uint8_t((x * 255 / kWidth + jitter) & 0xFF);
        row[3 * x + 1] = std::uint8_t((y * 255 / kHeight + jitter) & 0xFF);
        // Blue takes the jitter by XOR rather than by adding, so it flips low bits instead of
        // shifting the gradient.
        row[3 * x + 2] = std::uint8_t(((x + y) * 255 / (kWidth + kHeight)) ^ jitter);
      }
    }
    return bitmap;
  }();
  return photo;
}

// Each iteration works on a fresh copy of the picture; the copy is not timed.
void RunEffect(benchmark::State& state, const std::function<TBitmap(TBitmap)>& effect) {
  for (auto _ : state) {
    state.PauseTiming();
    TBitmap bitmap = Photo();
    state.ResumeTiming();
    // The copy is moved in and the result assigned back, so an effect taking its bitmap by value
    // can work on that buffer.
    bitmap = effect(std::move(bitmap));
    // Reading the first row keeps the optimizer from dropping the effect's result.
    benchmark::DoNotOptimize(bitmap.scanLine(0));
  }
  // Items are pixels: 4032 * 3024 = 12,192,768 per iteration, so the report reads as pixels per
  // second.
  state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}

void BM_FilterSharpen(benchmark::State& state) {
  RunEffect(state, [](TBitmap b) {
    // The weights sum to 1 (9 minus eight times 1), so flat areas keep their brightness.
    return FilterWithMatrix(std::move(b), {{-1, -1, -1, -1, 9, -1, -1, -1, -1}});
  });
}
void BM_FilterBlur(benchmark::State& state) {
  RunEffect(state, [](TBitmap b) {
    // The weights sum to 16, centre 4, edges 2, corners 1.
    return FilterWithMatrix(std::move(b), {{1, 2, 1, 2, 4, 2, 1, 2, 1}});
  });
}
void BM_Grayscale(benchmark::State& state) { RunEffect(state, Grayscale); }
void BM_FlipVertical(benchmark::State& state) { RunEffect(state, FlipUpsideDown); }
void BM_FlipHorizontal(benchmark::State& state) { RunEffect(state, Mirror); }
void BM_Invert(benchmark::State& state) { RunEffect(state, Invert); }
void BM_Antialias(benchmark::State& state) {
  RunEffect(state, [](TBitmap b) { return Antialias(std::move(b), {80}); });
}
void BM_Sepia(benchmark::State& state) {
  RunEffect(state, [](TBitmap b) { return Sepia(std::move(b), {30}); });
}

BENCHMARK(BM_FilterSharpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterBlur)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grayscale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlipVertical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlipHorizontal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Invert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Antialias)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sepia)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brisklume
