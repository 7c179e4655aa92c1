// Resampling a 12-megapixel photo to half size with every kernel, through the
// scalar reference, through the vector passes the CPU dispatches to, and as a
// worker does it with its kept scratch.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "imaging/Resample.h"
#include "imaging/ResampleDetail.h"

namespace brisklume {
namespace {

constexpr int kWidth = 4032, kHeight = 3024;

const TBitmap& Photo() {
  static const TBitmap photo = [] {
    TBitmap bitmap(kWidth, kHeight, pf32bit);
    std::mt19937 random(4032);
    for (int y = 0; y < kHeight; ++y) {
      std::uint8_t* row = bitmap.scanLine(y);
      // Smooth gradients plus noise, like a photo more than like white noise.
      for (int x = 0; x < kWidth; ++x, row += 4) {
        const unsigned noise = random() & 15;
        row[0] = std::uint8_t((x / 16 + noise) & 0xFF);
        row[1] = std::uint8_t((y / 12 + noise) & 0xFF);
        row[2] = std::uint8_t(((x + y) / 28 + noise) & 0xFF);
        row[3] = 255;
      }
    }
    return bitmap;
  }();
  return photo;
}

template <bool kVector>
void BM_ResampleHalf(benchmark::State& state) {
  const TKernelEntry& entry = KernelTable[std::size_t(state.range(0))];
  state.SetLabel(entry.Name);
  TBitmap source = Photo();
  TBitmap destination(kWidth / 2, kHeight / 2, pf32bit);
  for (auto _ : state) {
    if (kVector)
      destination = Resample(source, {kWidth / 2, kHeight / 2, entry.Kernel, entry.Support});
    else
      detail::ResampleBitmapScalar(source, destination, entry.Kernel, entry.Support);
    benchmark::DoNotOptimize(destination.scanLine(0));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}

// As a worker resamples photo after photo of one camera: its scratch keeps the
// tap lists, and the source is given up as it is read.
void BM_ResampleHalfKeptScratch(benchmark::State& state) {
  const TKernelEntry& entry = KernelTable[std::size_t(state.range(0))];
  state.SetLabel(entry.Name);
  ResampleScratch scratch;
  for (auto _ : state) {
    state.PauseTiming();
    TBitmap source = Photo();
    state.ResumeTiming();
    TBitmap destination = Resample(
        std::move(source), {kWidth / 2, kHeight / 2, entry.Kernel, entry.Support, &scratch});
    benchmark::DoNotOptimize(destination.scanLine(0));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}

// One picture on two threads, its result's rows in two bands.
void BM_ResampleHalfInBands(benchmark::State& state) {
  const TKernelEntry& entry = KernelTable[std::size_t(state.range(0))];
  state.SetLabel(entry.Name);
  const TBitmap& source = Photo();
  for (auto _ : state) {
    TBitmap destination = Resample(source, {kWidth / 2, kHeight / 2, entry.Kernel, entry.Support,
                                            nullptr, int(state.range(1))});
    benchmark::DoNotOptimize(destination.scanLine(0));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(kWidth) * kHeight);
}

BENCHMARK_TEMPLATE(BM_ResampleHalf, false)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_ResampleHalf, true)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleHalfKeptScratch)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleHalfInBands)
    ->ArgsProduct({{5}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brisklume
