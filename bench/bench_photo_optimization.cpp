#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "imaging/PhotoOptimization.h"
#include "platform/JpegCodec.h"

namespace brisklume {
namespace {

// A real 4032x3024 camera photo: how often colours repeat matters to the
// speed, and noise-free synthetic pictures would flatter it.
constexpr const char* kPhoto = BRISKLUME_CORPUS_DIR "/photos/street_4032.jpg";

void BM_OptimizePhoto(benchmark::State& state) {
  std::ifstream file(kPhoto, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
  if (bytes.empty()) {
    state.SkipWithError("cannot read the corpus photo");
    return;
  }
  const TBitmap original = DecodeJpeg(bytes).bitmap;
  for (auto _ : state) {
    state.PauseTiming();
    TBitmap bitmap = original;
    state.ResumeTiming();
    bitmap = OptimizePhoto(std::move(bitmap), {30 * 0.00007L, 70});  // the option pages' defaults
    benchmark::DoNotOptimize(bitmap.scanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * original.width() * original.height());
}
BENCHMARK(BM_OptimizePhoto)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brisklume
