// Codec throughput on a 12-megapixel photo: the floor under every batch.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/FileReading.h"
#include "platform/JpegCodec.h"
#include "platform/PngCodec.h"

namespace {

using namespace brisklume;

// A camera photo when the corpus is beside the checkout, else a synthetic one.
std::vector<std::uint8_t> PhotoJpeg() {
  // The corpus folder comes from BRISKLUME_CORPUS_DIR at build time; when the photo is absent the
  // benchmarks still run, on the synthetic picture below.
  const std::filesystem::path photo = BRISKLUME_CORPUS_DIR "/photos/street_4032.jpg";
  if (std::filesystem::exists(photo)) {
    const FileBytes file = ReadFileBytes(photo);
    return {file.begin(), file.end()};
  }
  // Same 4032x3024 size; the uint8_t casts wrap x and y every 256 pixels into repeating gradients,
  // and x ^ y adds a pattern in blue.
  TBitmap bitmap(4032, 3024);
  for (int y = 0; y < bitmap.height(); ++y)
    for (int x = 0; x < bitmap.width(); ++x)
      bitmap.setPixel(x, y, RGBColor(std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y)));
  // Encoded at quality 90, so the decode benchmark starts from JPEG bytes either way.
  return EncodeJpeg(bitmap, 90);
}

void BM_DecodeJpeg(benchmark::State& state) {
  // Read or made once, outside the timed loop.
  const std::vector<std::uint8_t> file = PhotoJpeg();
  for (auto _ : state) benchmark::DoNotOptimize(DecodeJpeg(file));
}
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);

void BM_EncodeJpeg(benchmark::State& state) {
  TBitmap bitmap = DecodeJpeg(PhotoJpeg()).bitmap;
  // Argument 32 switches the decoded bitmap to pf32bit before timing, so the conversion is not
  // timed; any other argument leaves it as decoded.
  if (state.range(0) == 32) bitmap.setPixelFormat(pf32bit);
  for (auto _ : state) benchmark::DoNotOptimize(EncodeJpeg(bitmap, 80));
}
BENCHMARK(BM_EncodeJpeg)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State& state) {
  const TBitmap bitmap = DecodeJpeg(PhotoJpeg()).bitmap;
  for (auto _ : state) benchmark::DoNotOptimize(EncodePng(bitmap));
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

}  // namespace
