// Separable two-pass resampling with seven reconstruction filters.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/Bitmap.h"

namespace brisklume {

// A reconstruction filter: distance from the sample point (in source pixels,
// after scaling) to weight, both 32-bit floats.
using TKernel = float (*)(float x);

float BoxKernel(float x);
float TriangleKernel(float x);
float HermiteKernel(float x);
float BellKernel(float x);
float BSplineKernel(float x);
float Lanczos3Kernel(float x);
float MitchellKernel(float x);
float NormalizedSinc(float x);

struct TKernelEntry {
  const char* Name;
  TKernel Kernel;
  float Support;  // beyond this distance the kernel is 0
};

// Indexed by the job's ResizeMethod.
inline constexpr std::array<TKernelEntry, 7> KernelTable{{
    {"Box", BoxKernel, 0.5f},
    {"Triangle", TriangleKernel, 1.0f},
    {"Hermite", HermiteKernel, 1.0f},
    {"Bell", BellKernel, 1.5f},
    {"B-Spline", BSplineKernel, 2.0f},
    {"Lanczos3", Lanczos3Kernel, 3.0f},
    {"Mitchell", MitchellKernel, 2.0f},
}};

// Raised when an axis of one pixel is asked to come from a longer one: its
// scale is 0 and the search radius would divide by zero.
class ResampleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one thread keeps from one resample to the next: the tap lists of the
// sizes it met last (pictures from one camera share them, and building them
// costs as much as a good part of a pass), its row buffers and its window of
// intermediate rows. For one thread at a time; results do not depend on it.
class ResampleScratch {
 public:
  ResampleScratch();
  ~ResampleScratch();
  ResampleScratch(ResampleScratch&&) noexcept;
  ResampleScratch& operator=(ResampleScratch&&) noexcept;

  struct State;  // opaque outside the resampler
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

struct ResampleOptions {
  int width = 0;  // of the result
  int height = 0;
  TKernel kernel = nullptr;  // an entry of KernelTable: the job chooses
  float support = 0;
  // The calling thread's scratch, kept from picture to picture; none: a
  // fresh one for this call.
  ResampleScratch* scratch = nullptr;
  // Threads the resample may run on, the calling one included: the result's
  // rows are split into that many bands (no more than it has rows), each
  // made on its own thread with its own scratch. The bytes are the same
  // whatever the count.
  int threads = 1;
};

// Threads worth giving a resample of a sw x sh source when `available` may
// run it: each must have a few megapixels to itself to repay its start and
// the intermediate rows it makes again at its band's edges.
int WorthwhileResampleThreads(int sw, int sh, int available);

// The memory one more band of a resample takes besides the source and the
// result (its row buffers and window of intermediate rows), at most.
std::uint64_t ResampleBandBytes(int sw, int sh, int dw, int dh, float support);

// Source scaled to a new width x height raster, pf32bit (see
// imaging/Operation.h). A 24-bit source is read as if it had been converted,
// a band of rows at a time, sparing a converted copy of the whole picture,
// and the intermediate rows are made as the vertical pass comes to them,
// into a window that stays in cache, sparing a whole intermediate raster.
// Raises ResampleError "Source bitmap too small" for an empty source, and for
// a result that cannot be filled; std::invalid_argument without a kernel.
TBitmap Resample(const TBitmap& source, const ResampleOptions& options);

// The same, taking the source over: its pixels are freed as soon as its last
// row has been read, so a picture does not hold its source after that. The
// source is left empty, also when this raises.
TBitmap Resample(TBitmap&& source, const ResampleOptions& options);

// A source read a few rows at a time, top to bottom, as a decoder gives
// them: `read(rows, stride, count)` puts the next `count` rows there.
struct RowSource {
  int width = 0;
  int height = 0;
  TPixelFormat format = pf24bit;
  std::function<void(std::uint8_t* rows, std::size_t stride, int count)> read;
};

// Takes result rows as they are made, top to bottom: `count` pf32bit rows,
// `stride` bytes apart.
using RowSink = std::function<void(const std::uint8_t* rows, std::size_t stride, int count)>;

// The bytes Resample makes of the whole source, made from a stream: every
// source row is read once, in order (those no result row needs too), and
// each result row is handed on once made, so neither picture is ever held
// whole. Runs on the calling thread (`threads` is not used). Raises what
// Resample raises, and what `read` and `sink` raise.
void ResampleRows(const RowSource& source, const ResampleOptions& options, const RowSink& sink);

}  // namespace brisklume
