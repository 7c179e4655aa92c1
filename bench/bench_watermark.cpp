/*
 * Times blending a bold white text watermark into a 12-megapixel 32-bit photo, for font sizes 8
 * and 72. The watermark is rendered and its origin placed once before timing, so each iteration
 * measures only DrawWatermark, which takes the photo by move and hands it back for the next round.
 * Items and the extra counter are the watermark's pixels, not the photo's.
 */
#include <benchmark/benchmark.h>

#include "imaging/Watermark.h"
#include "platform/Bitmap.h"
#include "platform/TextRenderer.h"

namespace brisklume {
namespace {

// A 12-megapixel photo with some texture, already 32-bit as the blend wants it.
TBitmap MakePhoto() {
  TBitmap photo(4032, 3024, pf32bit);
  for (int y = 0; y < photo.height(); ++y) {
    std::uint8_t* p = photo.scanLine(y);
    for (int x = 0; x < photo.width(); ++x, p += 4) {
      p[0] = std::uint8_t(x * 7 + y);
      p[1] = std::uint8_t(x + y * 5);
      p[2] = std::uint8_t((x ^ y) * 3);
      p[3] = 255;
    }
  }
  return photo;
}

void BM_DrawTextWatermark(benchmark::State& state) {
  TFont font;
  font.size = int(state.range(0));
  font.bold = true;
  font.color = clWhite;
  const TBitmap watermark = MakeTextWatermark("(c) Brisklume 2024", font);
  TBitmap photo = MakePhoto();
  const TPoint origin = WatermarkOrigin(8, photo, watermark);
  for (auto _ : state) {
    photo = DrawWatermark(std::move(photo), {watermark, origin, 200});
    benchmark::DoNotOptimize(photo.scanLine(0));
  }
  state.counters["watermark_px"] = double(watermark.width()) * watermark.height();
  state.SetItemsProcessed(state.iterations() * std::int64_t(watermark.width()) *
                          watermark.height());
}
BENCHMARK(BM_DrawTextWatermark)->Arg(8)->Arg(72)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brisklume
