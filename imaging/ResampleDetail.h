// Internals of the resampler shared by its scalar reference, its vector
// passes and the tests that hold one against the other.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/Resample.h"

namespace brisklume::detail {

struct Tap {
  int index;     // source position, already brought inside the source
  float weight;  // never 0
};

// Taps of every destination position along one axis, stored flat.
struct TapLists {
  std::vector<Tap> taps;
  std::vector<std::size_t> start;  // list i is taps[start[i] .. start[i+1])
};

float ScaleOf(int destination, int source);

// Over 255 stores 255, under 0 stores 0, else round half to even (the
// default rounding mode).
inline std::uint8_t StoreChannel(float sum) {
  if (sum > 255) return 255;
  if (sum < 0) return 0;
  return std::uint8_t(std::nearbyint(sum));
}

TapLists BuildTapLists(float scale, TKernel kernel, float support, int sourceExtent,
                       int destinationExtent);

// The same tap lists split into parallel arrays for the vector passes.
struct FlatTaps {
  std::vector<std::int32_t> index;  // source column (horizontal) or row (vertical)
  std::vector<float> weight;
  std::vector<std::uint32_t> start;  // list i is [start[i], start[i+1])
  std::uint32_t maxCount = 0;        // longest list
};

FlatTaps Flatten(const TapLists& lists);

// The reference: one pixel at a time, one tap after the other, plain 32-bit
// float arithmetic. Resample must give the very same bytes.
void ResampleBitmapScalar(TBitmap& Source, TBitmap& Destination, TKernel Kernel, float Support);

// Raw views handed to the per-instruction-set passes.
struct PassTaps {
  const std::int32_t* index;
  const float* weight;
  const std::uint32_t* start;
  std::uint32_t maxCount;
};

}  // namespace brisklume::detail
