// The worker: runs the per-picture pipeline over its share of the list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "JobSettings.h"

namespace brisklume {

enum class PictureStatus { Written, Skipped };

struct PictureOutcome {
  std::string source;
  std::string output;  // the saved file; empty when skipped before naming
  PictureStatus status = PictureStatus::Skipped;
  std::string reason;  // why it was skipped
};

// What a worker reports after each picture. `gaugeValue` (0..100) is set only
// for a written picture: the share's progress trunc(k * 100 / (m - 1)).
struct ProgressReport {
  int worker = 0;
  std::optional<int> gaugeValue;
  const PictureOutcome* outcome = nullptr;
};

// Called on the worker's thread; returns once the report has been handled.
using ProgressHandler = std::function<void(const ProgressReport&)>;

class TImageResizer {
 public:
  TImageResizer(int workerIndex, TJobSettings settings, ProgressHandler progress = {});

  // Processes every picture of the share in order, each under its own guard:
  // a failing picture is skipped with its reason and the next one goes on.
  void Execute();

  const TJobSettings& settings() const { return settings_; }
  // One entry per picture of the share, in share order.
  const std::vector<PictureOutcome>& outcomes() const { return outcomes_; }

 private:
  // Loads, transforms, encodes, names and saves one picture; returns the
  // output path.
  std::string ProcessPicture(const std::string& source);
  void ApplyEffects(TBitmap& bitmap) const;
  void ApplyWatermark(TBitmap& bitmap);
  void ReportProgress(int k, const PictureOutcome& outcome);

  int workerIndex_;
  TJobSettings settings_;
  ProgressHandler progress_;
  std::vector<PictureOutcome> outcomes_;
  TBitmap watermark_;  // the worker's watermark raster, reused across pictures
};

// Destination size for a source of sw x sh under the job's resize mode and
// aspect rule; nullopt when the mode is "no resizing".
struct TSize {
  int width = 0;
  int height = 0;
  bool operator==(const TSize&) const = default;
};
std::optional<TSize> DestinationSize(const TJobSettings& settings, int sw, int sh);

// "WxH" split at its first "x"; raises std::invalid_argument when either side
// is not a decimal integer.
TSize ParsePreset(const std::string& preset);

// The share's gauge value after picture k of m.
int ShareProgress(int k, int m);

}  // namespace brisklume
