// Results made to fit a file size (--target-size): the highest quality
// that fits, found by bisection over encodes in memory; when even the
// lowest quality is too large, fewer pixels, the picture's aspect kept.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/JobSettings.h"
#include "platform/Bitmap.h"
#include "platform/Picture.h"

namespace brisklume {

// The picture's file at a quality (10..100). Called with the picture the
// search was given or with a smaller copy of it, whose metadata must then
// tell its own size.
using QualityEncoder =
    std::function<std::vector<std::uint8_t>(const TBitmap& picture, int quality)>;

struct SizedResult {
  std::vector<std::uint8_t> bytes;
  int quality = 0;
  // The copy the file was made of, when it took fewer pixels; empty when
  // the picture went as it was.
  TBitmap scaled;
  bool wasScaled() const { return !scaled.empty(); }
};

struct SizeTarget {
  std::uint64_t bytes = 0;  // the most a file may take
  int highestQuality = 0;   // the job's quality: never exceeded
  int lowestQuality = 0;    // the least the search goes down to
  // The filter the smaller copies are resampled with (the job's).
  float (*kernel)(float) = nullptr;
  float support = 0;
};

// Why a target size cannot be met in `format` (a lossless one): "A target
// file size needs a result format with a quality setting (jpg, webp, ...);
// png results have none".
std::string NoQualitySetting(PictureFormat format);

// The job's target: its size, its quality as the highest, the lowest
// quality the quality option takes, and its resize filter.
SizeTarget SizeTargetOf(const TJobSettings& job);

// The highest quality from target.lowestQuality to target.highestQuality
// whose file fits: either the highest itself, or one whose next step up
// does not fit. Empty bytes when even the lowest does not fit.
SizedResult BestQualityWithin(const TBitmap& picture, const SizeTarget& target,
                              const QualityEncoder& encode);

// BestQualityWithin, and when the lowest quality does not fit, the picture
// stepped down in size (resampled from `picture`) until it fits at the
// lowest quality. Raises PictureError when not even a few pixels fit (a
// target smaller than the metadata the result carries).
SizedResult EncodeWithinSize(const TBitmap& picture, const SizeTarget& target,
                             const QualityEncoder& encode);

}  // namespace brisklume
