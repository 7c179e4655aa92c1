// The plan of a job: the processing steps its options ask for, in the order
// every picture goes through them. Each step is described once, in the
// step table of PicturePlan.cpp: how it changes a whole raster, how it goes
// along with rows streaming through (when it can), what kind of operation
// it is, whether it gives the same picture, only smaller, from a smaller
// source, and how much memory it holds while it works. Whatever depends on
// the steps (the whole way, the stream, the memory estimate, the preview's
// shortcuts) reads them from the plan rather than from the options.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/JobSettings.h"
#include "platform/Bitmap.h"
#include "platform/PictureMetadata.h"

namespace brisklume {

class ResampleScratch;
class SpareWorkers;

// Where a step sits on a picture's way: turned upright first, then the
// effects on the picture at its own size, the resize, and the steps on the
// result.
enum class StepStage { Upright, Source, Resize, Result };

// What a step does to the pixels, which decides how it can be streamed:
// each pixel alone or each row alone (a row can go as soon as it is
// decoded); from its neighbours (it needs rows around it); moving pixels
// about or changing the size; or drawing new content in.
enum class StepKind { PerPixel, PerRow, Neighbourhood, Geometry, Overlay };

// What a step may use besides its raster, for one picture.
struct StepContext {
  const TJobSettings& job;
  PictureMetadata& metadata;  // the result's: turning upright records orientation 1
  ResampleScratch& scratch;
  SpareWorkers* spare = nullptr;  // workers a large picture's resample may borrow
  TBitmap* watermark = nullptr;   // a raster the watermark step may keep its picture in
  // The upright source's size the resize takes, when the raster was decoded
  // smaller than that (shrinking on load, core/ShrinkOnLoad.h).
  std::optional<std::pair<int, int>> sourceSize = std::nullopt;
};

// A source of rows streaming through: puts the next `count` rows at `rows`,
// `stride` bytes apart.
using RowReader = std::function<void(std::uint8_t* rows, std::size_t stride, int count)>;

// A step as rows stream through it, top to bottom: gives the next `count`
// rows, reading those it needs from the rows before it. pf24bit rows.
class RowStage {
 public:
  virtual ~RowStage() = default;
  // Whether each row is changed where it is, on its own: such a stage may
  // run wherever its rows are decoded.
  virtual bool InPlace() const = 0;
  virtual void Read(const RowReader& upstream, std::uint8_t* rows, std::size_t stride,
                    int count) = 0;
};

// The size of the raster a step works on and how many bytes it holds.
struct RasterSize {
  int width = 0;
  int height = 0;
  std::uint64_t bytes = 0;
  std::uint64_t pixels() const { return std::uint64_t(width) * std::uint64_t(height); }
};

// What a step costs in memory: the most it holds at once (its input
// included), and the raster it leaves.
struct StepMemory {
  std::uint64_t peak = 0;
  RasterSize result;
};

// What an Ultra HDR gain map goes through with its picture: the same turns
// and flips, the resize as the same fraction of its own size, the rotation
// with the corners it uncovers at `noBoost` (a gain of 1).
struct GainMapGeometry {
  const TJobSettings& job;
  int orientation = 1;            // the source's EXIF orientation
  double scaleX = 1, scaleY = 1;  // the picture's resize, result over source
  std::uint8_t noBoost = 0;
};

// One processing step, as the step table describes it.
struct ProcessingStep {
  std::string_view name;  // for messages and tests: "grayscale"
  StepStage stage;
  StepKind kind;
  // Whether the job asks for this step.
  bool (*inJob)(const TJobSettings& job);
  // The step on a whole raster.
  void (*apply)(TBitmap& picture, StepContext& context);
  // The step on rows streaming through a `width` x `height` picture; null
  // when the step needs the whole raster, or when this job's step cannot
  // be streamed (it then fails or differs only the whole way).
  std::unique_ptr<RowStage> (*rows)(const TJobSettings& job, int width, int height);
  // Whether the step gives the same picture, only smaller, when the source
  // was scaled down first (no fixed pixel sizes, no neighbourhood).
  bool (*scalesWithSource)(const TJobSettings& job);
  // Its memory on a raster of `input`, the resample running on at most
  // `resampleThreads` threads.
  StepMemory (*memory)(const TJobSettings& job, const RasterSize& input, int resampleThreads);
  // What becomes of an Ultra HDR gain map: why the step leaves a result
  // that cannot keep it ("changes the picture's tones"), or, empty, how the
  // map follows the step (null: it stays as it is).
  std::string_view dropsGainMap;
  void (*followGainMap)(TBitmap& map, const GainMapGeometry& geometry);
};

// Every step there is, in the order a picture goes through them.
const std::vector<ProcessingStep>& AllProcessingSteps();

// The steps a job asks for, in order, made once for the job.
// The job must outlive its plan.
class PicturePlan {
 public:
  explicit PicturePlan(const TJobSettings& job);
  explicit PicturePlan(TJobSettings&&) = delete;

  const TJobSettings& job() const { return job_; }
  const std::vector<const ProcessingStep*>& steps() const { return steps_; }
  // The steps of one stage, in order.
  std::vector<const ProcessingStep*> StepsOf(StepStage stage) const;
  bool Has(StepStage stage) const;

  // Whether every step gives the same picture, only smaller, from a
  // smaller source: a preview may then work on a scaled copy.
  bool ScalesWithSource() const;
  // Whether the result's size is fixed by the options (a manual or preset
  // size), whatever the source's.
  bool HasFixedResultSize() const;
  // Whether every step but turning upright and the resize can go along
  // with rows streaming through.
  bool StreamsRows() const;

  // Why a result of this plan cannot keep an Ultra HDR gain map: the first
  // step that changes the picture's tones or draws on it, as "grayscale
  // changes the picture's tones". Empty when the map can follow every step.
  std::optional<std::string> GainMapDropReason() const;
  // The geometry of every step applied to a gain map, in order.
  void FollowGainMap(TBitmap& map, const GainMapGeometry& geometry) const;

  // The steps of `stage` applied to a whole raster, in order.
  void Apply(StepStage stage, TBitmap& picture, StepContext& context) const;

  // The memory the steps take on a raster of `input`, in order: the most
  // any of them holds, and the raster the last one leaves.
  StepMemory Memory(const RasterSize& input, int resampleThreads = 1) const;

 private:
  const TJobSettings& job_;
  std::vector<const ProcessingStep*> steps_;
};

// How a preview of a picture larger than it is shown is made: from a
// scaled copy (`reduce`), and as a draft to be followed by the exact result
// (`draft`: options that do not scale with the source, made quickly on
// the first look at a picture).
struct PreviewWork {
  bool reduce = false;
  bool draft = false;
};
PreviewWork PreviewWorkFor(const PicturePlan& plan, bool largerThanShown, bool firstLook);

// The turning-upright step on its own: the raster turned by the camera
// orientation `metadata` records, which then reads 1.
void TurnUpright(TBitmap& picture, PictureMetadata& metadata);

}  // namespace brisklume
