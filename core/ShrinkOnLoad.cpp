/*
 * Decides whether a picture is decoded at a reduced size, and how far. ShrinksOnLoad gates this on
 * the plan; ShrunkSize takes the job's result size, LeastReducedSize widens it by
 * kShrinkOnLoadMargin, and ReductionDivisor and LeastStoredSize turn that into a JPEG divisor or a
 * size rule for the decoder.
 */
#include "core/ShrinkOnLoad.h"

#include <algorithm>
#include <exception>

#include "platform/JpegCodec.h"

namespace brisklume {

bool ShrinksOnLoad(const PicturePlan& plan) {
  if (!plan.job().FastShrink || !plan.Has(StepStage::Resize)) return false;
  const std::vector<const ProcessingStep*> effects = plan.StepsOf(StepStage::Source);
  // With no source effects, all_of is true, so such a plan shrinks on load.
  return std::all_of(effects.begin(), effects.end(), [&plan](const ProcessingStep* step) {
    return step->scalesWithSource(plan.job());
  });
}

std::optional<PixelSize> ShrunkSize(const TJobSettings& job, int width, int height) {
  std::optional<PixelSize> size;
  try {
    size = DestinationSize(job, width, height);
  } catch (const std::exception&) {
    // Any exception counts as a refusal.
    return std::nullopt;  // refused: the whole picture's way says so
  }
  // Both sides must strictly shrink: 4000x3000 made 4000x2000 is not shrunk.
  if (!size || size->width < 1 || size->height < 1 || size->width >= width ||
      size->height >= height)
    return std::nullopt;
  return size;
}

std::optional<PixelSize> LeastReducedSize(const TJobSettings& job, int width, int height) {
  const std::optional<PixelSize> result = ShrunkSize(job, width, height);
  if (!result) return std::nullopt;
  // 4000x3000 made 320x240 allows down to 1280x960; made 1200x900, 4800 and 3600 are capped at
  // 4000 and 3000.
  return PixelSize{std::min(width, result->width * kShrinkOnLoadMargin),
                   std::min(height, result->height * kShrinkOnLoadMargin)};
}

int ReductionDivisor(const TJobSettings& job, int width, int height) {
  const std::optional<PixelSize> least = LeastReducedSize(job, width, height);
  // Without a shrink, the JPEG is decoded whole (divisor 1).
  return least ? JpegScaleDivisor(width, height, least->width, least->height) : 1;
}

ReducedSizeRule LeastStoredSize(const TJobSettings& job) {
  return [&job](int width, int height) -> std::optional<std::pair<int, int>> {
    const std::optional<PixelSize> asStored = LeastReducedSize(job, width, height);
    if (!asStored) return std::nullopt;
    if (!TurnsUpright(job)) return std::pair(asStored->width, asStored->height);
    const std::optional<PixelSize> turned = LeastReducedSize(job, height, width);
    if (!turned) return std::nullopt;
    // When turned upright, the stored width becomes the result's height; the larger need on each
    // side holds for either orientation.
    return std::pair(std::max(asStored->width, turned->height),
                     std::max(asStored->height, turned->width));
  };
}

}  // namespace brisklume
