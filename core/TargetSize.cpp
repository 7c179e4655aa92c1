#include "core/TargetSize.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "core/JobOptions.h"
#include "core/PictureSize.h"
#include "imaging/Resample.h"
#include "platform/PictureError.h"
#include "platform/PictureFormats.h"

namespace brisklume {

namespace {

// Each file made once: the bisection's ends are asked for again.
class EncodeCache {
 public:
  EncodeCache(const TBitmap& picture, const QualityEncoder& encode)
      : picture_(picture), encode_(encode) {}
  const std::vector<std::uint8_t>& At(int quality) {
    auto found = files_.find(quality);
    if (found == files_.end()) found = files_.emplace(quality, encode_(picture_, quality)).first;
    return found->second;
  }
  std::vector<std::uint8_t> Take(int quality) { return std::move(files_.at(quality)); }

 private:
  const TBitmap& picture_;
  const QualityEncoder& encode_;
  std::map<int, std::vector<std::uint8_t>> files_;
};

// The fewest pixels a side is resampled to: the resampler makes no axis of
// one pixel from a longer one.
constexpr int kShortestSide = 2;

// The next smaller size of a width x height picture when a file of it
// takes `bytes`: about the share of pixels that would fit (bytes go
// nearly with the pixels), but at least a twentieth off the longer side
// and at most half of it, so that it steps down and never falls far past
// the size that fits. Empty when the picture is as small as it goes.
std::optional<PixelSize> SmallerSize(int width, int height, std::uint64_t bytes,
                                     std::uint64_t target) {
  const int longer = std::max(width, height);
  if (longer <= kShortestSide) return std::nullopt;
  const long double scale =
      std::clamp(std::sqrt((long double)target / (long double)bytes), 0.5L, 0.95L);
  const int newLonger = std::clamp(int(std::nearbyint(longer * scale)), kShortestSide, longer - 1);
  auto side = [&](int length) {
    if (length == longer) return newLonger;
    return std::max(std::min(length, kShortestSide),
                    int(std::nearbyint((long double)length * newLonger / longer)));
  };
  return PixelSize{side(width), side(height)};
}

std::string Bytes(std::uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

}  // namespace

std::string NoQualitySetting(PictureFormat format) {
  std::string lossy;
  for (const PictureFormatInfo& info : PictureFormats())
    if (info.takesQuality) lossy += (lossy.empty() ? "" : ", ") + std::string(info.extensions[0]);
  return "A target file size needs a result format with a quality setting (" + lossy + "); " +
         std::string(InfoOf(format).extensions[0]) + " results have none";
}

SizeTarget SizeTargetOf(const TJobSettings& job) {
  const TKernelEntry& kernel = KernelTable.at(std::size_t(job.ResizeMethod));
  return {job.TargetSize, int(job.JpegQuality), kJpegQualityRange.min, kernel.Kernel,
          kernel.Support};
}

SizedResult BestQualityWithin(const TBitmap& picture, const SizeTarget& target,
                              const QualityEncoder& encode) {
  EncodeCache files(picture, encode);
  auto fits = [&](int quality) { return files.At(quality).size() <= target.bytes; };
  SizedResult result;
  // Most pictures fit at the job's quality: one encode.
  if (fits(target.highestQuality)) {
    result.quality = target.highestQuality;
  } else if (fits(target.lowestQuality)) {
    // fits(low) and !fits(high) hold throughout: the answer is `low` once
    // the two are a step apart, whatever the sizes do in between.
    int low = target.lowestQuality, high = target.highestQuality;
    while (high - low > 1) {
      const int middle = low + (high - low) / 2;
      (fits(middle) ? low : high) = middle;
    }
    result.quality = low;
  } else {
    return result;
  }
  result.bytes = files.Take(result.quality);
  return result;
}

SizedResult EncodeWithinSize(const TBitmap& picture, const SizeTarget& target,
                             const QualityEncoder& encode) {
  SizedResult result = BestQualityWithin(picture, target, encode);
  if (!result.bytes.empty()) return result;
  std::uint64_t bytes = encode(picture, target.lowestQuality).size();
  int width = picture.width(), height = picture.height();
  while (const std::optional<PixelSize> smaller = SmallerSize(width, height, bytes, target.bytes)) {
    width = smaller->width;
    height = smaller->height;
    TBitmap scaled = Resample(picture, {width, height, target.kernel, target.support});
    std::vector<std::uint8_t> file = encode(scaled, target.lowestQuality);
    if (file.size() <= target.bytes) {
      result.bytes = std::move(file);
      result.quality = target.lowestQuality;
      result.scaled = std::move(scaled);
      return result;
    }
    bytes = file.size();
  }
  throw PictureError("Cannot be made " + Bytes(target.bytes) + " or smaller: at quality " +
                     std::to_string(target.lowestQuality) + " and " + std::to_string(width) + "x" +
                     std::to_string(height) + " pixels it takes " + Bytes(bytes) +
                     " (the metadata it carries?)");
}

}  // namespace brisklume
