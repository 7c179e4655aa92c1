#include "core/DraftJob.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/Resample.h"
#include "imaging/Watermark.h"
#include "platform/Picture.h"

namespace brisklume {

TJobSettings ScaledForDraft(const TJobSettings& settings, double scale) {
  TJobSettings draft = settings;
  if (scale >= 1 || settings.WatermarkType == TWatermarkKind::None) return draft;
  TBitmap full;
  if (settings.WatermarkType == TWatermarkKind::Text) {
    if (!settings.WatermarkTextFont) return draft;  // the run says what is wrong
    full =
        MakeTextWatermark(settings.WatermarkText, *settings.WatermarkTextFont, settings.MaxPixels);
  } else if (settings.WatermarkImage) {
    full = *settings.WatermarkImage;
  } else {
    try {
      full = ImageWatermark(LoadPicture(settings.WatermarkImageFile));
    } catch (const std::exception&) {
      return draft;  // an unreadable watermark picture draws nothing
    }
  }
  if (full.empty()) return draft;
  // A text or picture watermark is a 32-bit raster with its coverage in
  // the alpha byte either way: the draft blends the scaled raster.
  const int width = std::max(1, int(std::lround(full.width() * scale)));
  const int height = std::max(1, int(std::lround(full.height() * scale)));
  const TKernelEntry& triangle = KernelTable.at(std::size_t(TResizeMethod::Triangle));
  draft.WatermarkType = TWatermarkKind::Image;
  draft.WatermarkImage = std::make_shared<const TBitmap>(
      Resample(full, {width, height, triangle.Kernel, triangle.Support}));
  return draft;
}

}  // namespace brisklume
