// Separable two-pass resampling with seven reconstruction filters.
#pragma once

#include <array>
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
inline constexpr int kDefaultResizeMethod = 5;

// Raised when an axis of one pixel is asked to come from a longer one: its
// scale is 0 and the search radius would divide by zero.
class ResampleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fills Destination (sized by the caller) with Source scaled to that size.
// Both rasters end up pf32bit; Source's pixels are otherwise unchanged.
// Raises ResampleError "Source bitmap too small" for an empty source, and for
// a destination that cannot be filled.
void ResampleBitmap(TBitmap& Source, TBitmap& Destination, TKernel Kernel, float Support);

// The same pixels without touching Source: a 24-bit source is read as if it
// had been converted, a band of rows at a time, sparing a converted copy of
// the whole picture, and the intermediate rows are made as the vertical pass
// comes to them, into a window that stays in cache, sparing a whole
// intermediate raster. Destination ends up pf32bit.
void ResampleInto(const TBitmap& Source, TBitmap& Destination, TKernel Kernel, float Support);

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

// Source resampled to a new Width x Height raster (pf32bit), with the
// thread's scratch. Takes the source over and frees its pixels as soon as its
// last row has been read, so a picture does not hold its source after that.
// Source is left empty, also when this raises; errors as for ResampleInto.
TBitmap ResampleAndRelease(TBitmap&& Source, int Width, int Height, TKernel Kernel, float Support,
                           ResampleScratch& Scratch);

}  // namespace brisklume
