#include "core/PicturePlan.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/PictureSize.h"
#include "core/SpareWorkers.h"
#include "imaging/Convolution.h"
#include "imaging/Effects.h"
#include "imaging/Orientation.h"
#include "imaging/PhotoOptimization.h"
#include "imaging/Resample.h"
#include "imaging/Rotate.h"
#include "imaging/Watermark.h"
#include "platform/Exif.h"
#include "platform/Picture.h"

namespace brisklume {

namespace {

// ---- Row stages -------------------------------------------------------------------

// A step that changes each row where it is, on its own.
class EachRowStage : public RowStage {
 public:
  using Change = std::function<void(std::uint8_t* row, int width)>;
  EachRowStage(int width, Change change) : width_(width), change_(std::move(change)) {}
  bool InPlace() const override { return true; }
  void Read(const RowReader& upstream, std::uint8_t* rows, std::size_t stride, int count) override {
    upstream(rows, stride, count);
    for (int r = 0; r < count; ++r) change_(rows + std::size_t(r) * stride, width_);
  }

 private:
  int width_;
  Change change_;
};

std::unique_ptr<RowStage> EachRow(int width, EachRowStage::Change change) {
  return std::make_unique<EachRowStage>(width, std::move(change));
}

// The 3x3 filter over rows: it reads one row ahead of those it gives.
class FilterStage : public RowStage {
 public:
  FilterStage(int width, int height, const ConvolutionOptions& options)
      : filter_(width, height, options) {}
  bool InPlace() const override { return false; }
  void Read(const RowReader& upstream, std::uint8_t* rows, std::size_t stride, int count) override {
    filter_.Read(upstream, rows, stride, count);
  }

 private:
  Convolution3x3Rows filter_;
};

// ---- Memory -----------------------------------------------------------------------

// An effect on the picture at its size: rasters of 32 bits are converted to
// 24 first, old and new side by side. What it leaves is counted at the
// input's bytes, on the safe side.
StepMemory EffectMemory(const TJobSettings&, const RasterSize& input, int) {
  return {input.bytes + 3 * input.pixels(), input};
}

// Photo optimization (24 bits and a blurred copy) and the watermark (back
// to 32 bits) convert the result, old and new side by side.
StepMemory ConvertingMemory(const TJobSettings&, const RasterSize& input, int) {
  return {7 * input.pixels(), input};
}

StepMemory TurningUprightMemory(const TJobSettings&, const RasterSize& input, int) {
  return {2 * input.bytes, input};  // the turned copy beside the stored one
}

StepMemory ResizeMemory(const TJobSettings& job, const RasterSize& input, int resampleThreads) {
  const std::optional<PixelSize> size = DestinationSize(job, input.width, input.height);
  if (!size) return {input.bytes, input};
  RasterSize result{size->width, size->height, 0};
  result.bytes = 4 * result.pixels();
  // The first thread's rows are in the fixed overhead; each other one has its own.
  const TKernelEntry& kernel = KernelTable.at(std::size_t(job.ResizeMethod));
  const std::uint64_t bands =
      std::uint64_t(std::max(resampleThreads, 1) - 1) *
      ResampleBandBytes(input.width, input.height, result.width, result.height, kernel.Support);
  return {input.bytes + result.bytes + bands, result};
}

StepMemory RotationMemory(const TJobSettings& job, const RasterSize& input, int) {
  const auto turned = RotatedSize(input.width, input.height, job.RotateAngle);
  if (!turned) return {input.bytes, input};
  RasterSize result{turned->first, turned->second, 0};
  result.bytes = 4 * result.pixels();
  return {std::max(input.bytes, 4 * input.pixels()) + result.bytes, result};
}

// ---- The steps --------------------------------------------------------------------

bool Always(const TJobSettings&) { return true; }
bool Never(const TJobSettings&) { return false; }

void TurnUprightStep(TBitmap& picture, StepContext& context) {
  TurnUpright(picture, context.metadata);
}

void ResizeStep(TBitmap& picture, StepContext& context) {
  const auto [sourceWidth, sourceHeight] =
      context.sourceSize.value_or(std::pair(picture.width(), picture.height()));
  const std::optional<PixelSize> size = DestinationSize(context.job, sourceWidth, sourceHeight);
  if (!size) return;  // only ever shrunk, and this one would grow
  const TKernelEntry& entry = KernelTable.at(std::size_t(context.job.ResizeMethod));
  // Read when the resample starts, not when the picture does: by then a
  // worker that was finishing its last picture may have become spare.
  SpareWorkers* spare = context.spare;
  const SpareWorkers::Loan helpers =
      spare
          ? spare->Borrow(
                WorthwhileResampleThreads(picture.width(), picture.height(), spare->workers()) - 1)
          : SpareWorkers::Loan();
  // The source raster goes as soon as it has been read.
  picture = Resample(std::move(picture),
                     {std::max(size->width, 0), std::max(size->height, 0), entry.Kernel,
                      entry.Support, &context.scratch, 1 + helpers.count()});
}

// The picture in `file` as a watermark. An unreadable watermark picture must
// not cost the user the picture itself: nothing is drawn then.
TBitmap LoadWatermarkPicture(const std::string& file) {
  try {
    return ImageWatermark(LoadPicture(file));
  } catch (const std::exception&) {
    return TBitmap(0, 0, pf32bit);
  }
}

// Renders the text watermark anew for every picture, or takes the run's
// watermark picture, and blends it in.
void WatermarkStep(TBitmap& picture, StepContext& context) {
  const TJobSettings& job = context.job;
  TBitmap own;
  TBitmap& made = context.watermark ? *context.watermark : own;
  const TBitmap* watermark = &made;
  if (job.WatermarkType == TWatermarkKind::Text) {
    if (!job.WatermarkTextFont) throw std::invalid_argument("No watermark font");
    made = MakeTextWatermark(job.WatermarkText, *job.WatermarkTextFont, job.MaxPixels);
  } else if (job.WatermarkImage) {
    watermark = job.WatermarkImage.get();
  } else {
    made = LoadWatermarkPicture(job.WatermarkImageFile);
  }
  const TPoint origin = WatermarkOrigin(int(job.WatermarkPos), picture, *watermark);
  picture = DrawWatermark(std::move(picture), {*watermark, origin, job.WatermarkAlpha});
}

void RotationStep(TBitmap& picture, StepContext& context) {
  const TJobSettings& job = context.job;
  // The turned picture is larger than the straight one: the limit holds
  // for it too, before it is made.
  if (const auto size = RotatedSize(picture.width(), picture.height(), job.RotateAngle);
      size && std::uint64_t(size->first) * std::uint64_t(size->second) > job.MaxPixels)
    throw std::length_error("Rotated picture too large: " + std::to_string(size->first) + "x" +
                            std::to_string(size->second) + " pixels");
  std::optional<TBitmap> rotated = Rotate(picture, {job.RotateAngle, job.RotateBackColor});
  if (!rotated) throw std::runtime_error("The picture cannot be rotated");
  picture = std::move(*rotated);
}

// ---- The gain map's share of the steps --------------------------------------------

constexpr std::string_view kChangesTones = "changes the picture's tones";
constexpr std::string_view kAddsContent = "draws new content in";

void GainMapUpright(TBitmap& map, const GainMapGeometry& g) {
  if (g.orientation > 1) map = Orient(map, {g.orientation});
}

// The same fraction of the map's own size. Bilinear, whatever the picture's
// kernel: the map is a smooth, low-resolution field of gains, where a sharp
// kernel's overshoot would light or darken halos along edges on an HDR
// screen, and it costs a fraction of a sharp one.
void GainMapResize(TBitmap& map, const GainMapGeometry& g) {
  const int width = std::max(1, int(std::lrint(map.width() * g.scaleX)));
  const int height = std::max(1, int(std::lrint(map.height() * g.scaleY)));
  if (width == map.width() && height == map.height()) return;
  const TKernelEntry& triangle = KernelTable.at(1);
  map = Resample(std::move(map), {width, height, triangle.Kernel, triangle.Support});
}

void GainMapRotation(TBitmap& map, const GainMapGeometry& g) {
  std::optional<TBitmap> rotated =
      Rotate(map, {g.job.RotateAngle, RGBColor(g.noBoost, g.noBoost, g.noBoost)});
  if (!rotated) throw std::runtime_error("The gain map cannot be rotated");
  map = std::move(*rotated);
}

// The table: every step, in the order a picture goes through them. A new
// operation is one row here (and its option and control).
std::vector<ProcessingStep> MakeStepTable() {
  using K = StepKind;
  using S = StepStage;
  return {
      {"turn upright",
       S::Upright,
       K::Geometry,
       [](const TJobSettings& j) { return TurnsUpright(j); },
       TurnUprightStep,
       nullptr,
       Always,
       TurningUprightMemory,
       {},
       GainMapUpright},
      {"grayscale", S::Source, K::PerPixel, [](const TJobSettings& j) { return j.Grayscale; },
       [](TBitmap& b, StepContext&) { b = Grayscale(std::move(b)); },
       [](const TJobSettings&, int width, int) { return EachRow(width, GrayscaleRow); }, Always,
       EffectMemory, kChangesTones, nullptr},
      {"upside down",
       S::Source,
       K::Geometry,
       [](const TJobSettings& j) { return j.FlipVer; },
       [](TBitmap& b, StepContext&) { b = FlipUpsideDown(std::move(b)); },
       nullptr,
       Always,
       EffectMemory,
       {},
       [](TBitmap& m, const GainMapGeometry&) { m = FlipUpsideDown(std::move(m)); }},
      {"mirror",
       S::Source,
       K::PerRow,
       [](const TJobSettings& j) { return j.FlipHor; },
       [](TBitmap& b, StepContext&) { b = Mirror(std::move(b)); },
       [](const TJobSettings&, int width, int) { return EachRow(width, MirrorRow); },
       Always,
       EffectMemory,
       {},
       [](TBitmap& m, const GainMapGeometry&) { m = Mirror(std::move(m)); }},
      {"invert", S::Source, K::PerPixel, [](const TJobSettings& j) { return j.Invert; },
       [](TBitmap& b, StepContext&) { b = Invert(std::move(b)); },
       [](const TJobSettings&, int width, int) { return EachRow(width, InvertRow); }, Always,
       EffectMemory, kChangesTones, nullptr},
      // Reads rows it has changed and wraps around the picture's edges: the
      // whole raster only. It softens edges and keeps tones: the gain map,
      // coarser than the picture, stays as it is.
      {"anti-aliasing",
       S::Source,
       K::Neighbourhood,
       [](const TJobSettings& j) { return j.Antialiasing; },
       [](TBitmap& b, StepContext& c) { b = Antialias(std::move(b), {c.job.AALevel}); },
       nullptr,
       Never,
       EffectMemory,
       {},
       nullptr},
      {"sepia", S::Source, K::PerPixel, [](const TJobSettings& j) { return j.SepiaDepth > 0; },
       [](TBitmap& b, StepContext& c) { b = Sepia(std::move(b), {c.job.SepiaDepth}); },
       [](const TJobSettings& j, int width, int) {
         const SepiaOptions options{j.SepiaDepth};
         return EachRow(width, [options](std::uint8_t* row, int w) { SepiaRow(row, w, options); });
       },
       Always, EffectMemory, kChangesTones, nullptr},
      // A matrix whose divisor is 0 fails the whole way, after decoding.
      {"filter matrix", S::Source, K::Neighbourhood,
       [](const TJobSettings& j) { return j.ApplyFilter; },
       [](TBitmap& b, StepContext& c) { b = FilterWithMatrix(std::move(b), {c.job.Filter}); },
       [](const TJobSettings& j, int width, int height) -> std::unique_ptr<RowStage> {
         const std::uint16_t divisor = FilterDivisor(j.Filter);
         if (divisor == 0) return nullptr;
         return std::make_unique<FilterStage>(width, height, ConvolutionOptions{j.Filter, divisor});
       },
       Never, EffectMemory, kChangesTones, nullptr},
      // Streamed by the resampler itself (StreamedResize.h).
      {"resize",
       S::Resize,
       K::Geometry,
       [](const TJobSettings& j) { return j.resizetype != TResizeMode::None; },
       ResizeStep,
       nullptr,
       [](const TJobSettings& j) { return !HasFixedResultSize(j); },
       ResizeMemory,
       {},
       GainMapResize},
      {"photo optimization", S::Result, K::Neighbourhood,
       [](const TJobSettings& j) { return j.PhotoOptimization; },
       [](TBitmap& b, StepContext& c) {
         b = OptimizePhoto(std::move(b),
                           {c.job.POColorLevel * 7e-5L, (long double)c.job.POLightnesLevel});
       },
       nullptr, Never, ConvertingMemory, kChangesTones, nullptr},
      {"watermark", S::Result, K::Overlay,
       [](const TJobSettings& j) { return j.WatermarkType != TWatermarkKind::None; }, WatermarkStep,
       nullptr, Never, ConvertingMemory, kAddsContent, nullptr},
      {"rotation",
       S::Result,
       K::Geometry,
       [](const TJobSettings& j) { return j.Rotate; },
       RotationStep,
       nullptr,
       Always,
       RotationMemory,
       {},
       GainMapRotation},
  };
}

}  // namespace

void TurnUpright(TBitmap& picture, PictureMetadata& metadata) {
  if (const std::optional<int> orientation = ExifOrientation(metadata.exif); orientation > 1)
    picture = Orient(picture, {*orientation});
  SetExifOrientation(metadata.exif, 1);
}

const std::vector<ProcessingStep>& AllProcessingSteps() {
  static const std::vector<ProcessingStep> steps = MakeStepTable();
  return steps;
}

PicturePlan::PicturePlan(const TJobSettings& job) : job_(job) {
  for (const ProcessingStep& step : AllProcessingSteps())
    if (step.inJob(job)) steps_.push_back(&step);
}

std::vector<const ProcessingStep*> PicturePlan::StepsOf(StepStage stage) const {
  std::vector<const ProcessingStep*> of;
  for (const ProcessingStep* step : steps_)
    if (step->stage == stage) of.push_back(step);
  return of;
}

bool PicturePlan::Has(StepStage stage) const {
  return std::any_of(steps_.begin(), steps_.end(),
                     [stage](const ProcessingStep* step) { return step->stage == stage; });
}

bool PicturePlan::ScalesWithSource() const {
  return std::all_of(steps_.begin(), steps_.end(),
                     [this](const ProcessingStep* step) { return step->scalesWithSource(job_); });
}

bool PicturePlan::HasFixedResultSize() const { return brisklume::HasFixedResultSize(job_); }

bool PicturePlan::StreamsRows() const {
  return std::all_of(steps_.begin(), steps_.end(), [](const ProcessingStep* step) {
    return step->stage == StepStage::Upright || step->stage == StepStage::Resize || step->rows;
  });
}

std::optional<std::string> PicturePlan::GainMapDropReason() const {
  for (const ProcessingStep* step : steps_)
    if (!step->dropsGainMap.empty())
      return std::string(step->name) + " " + std::string(step->dropsGainMap);
  return std::nullopt;
}

void PicturePlan::FollowGainMap(TBitmap& map, const GainMapGeometry& geometry) const {
  for (const ProcessingStep* step : steps_)
    if (step->followGainMap) step->followGainMap(map, geometry);
}

void PicturePlan::Apply(StepStage stage, TBitmap& picture, StepContext& context) const {
  for (const ProcessingStep* step : steps_)
    if (step->stage == stage) step->apply(picture, context);
}

StepMemory PicturePlan::Memory(const RasterSize& input, int resampleThreads) const {
  StepMemory total{0, input};
  for (const ProcessingStep* step : steps_) {
    const StepMemory used = step->memory(job_, total.result, resampleThreads);
    total.peak = std::max(total.peak, used.peak);
    total.result = used.result;
  }
  return total;
}

PreviewWork PreviewWorkFor(const PicturePlan& plan, bool largerThanShown, bool firstLook) {
  PreviewWork work;
  const bool scales = plan.ScalesWithSource();
  // A fixed result size is made from the full picture quickly enough, and
  // from a scaled copy it would only be blurred.
  work.draft = largerThanShown && firstLook && !scales && !plan.HasFixedResultSize();
  work.reduce = largerThanShown && (scales || work.draft);
  return work;
}

}  // namespace brisklume
