#include "resample.h"

#include <cmath>
#include <vector>

namespace brisklume {

// Kernels evaluate in extended precision and round to 32 bits where a step
// is marked and on return, so results match to the bit on every platform
// whose long double is the x87 80-bit format.

float BoxKernel(float x) {
  // Not made absolute: +0.5 is inside, -0.5 is not.
  return (x > -0.5f && x <= 0.5f) ? 1.0f : 0.0f;
}

float TriangleKernel(float x) {
  const long double a = std::fabs(x);
  return a < 1 ? float(1 - a) : 0.0f;
}

float HermiteKernel(float x) {
  const long double a = std::fabs(x);
  return a < 1 ? float((2 * a - 3) * a * a + 1) : 0.0f;
}

float BellKernel(float x) {
  const long double a = std::fabs(x);
  if (a < 0.5L) return float(0.75L - (long double)x * x);
  if (a < 1.5L) return float(0.5L * (a - 1.5L) * (a - 1.5L));
  return 0.0f;
}

float BSplineKernel(float x) {
  const long double a = std::fabs(x);
  const float t = float((long double)x * x);
  if (a < 1) return float(0.5L * t * a - t + 2.0L / 3.0L);
  if (a < 2) {
    const long double u = 2 - a;
    return float(u * u * u / 6);
  }
  return 0.0f;
}

float NormalizedSinc(float x) {
  if (x == 0) return 1.0f;
  constexpr long double kPi = 3.14159265358979323846264338327950288L;
  const float y = float(x * kPi);
  return float(std::sin((long double)y) / y);
}

float Lanczos3Kernel(float x) {
  const float a = std::fabs(x);
  if (a < 3) return float((long double)NormalizedSinc(a) * NormalizedSinc(float(a / 3.0L)));
  return 0.0f;
}

float MitchellKernel(float x) {
  const long double a = std::fabs(x);
  const float t = float((long double)x * x);
  if (a < 1) {
    const float p = float(7 * a * t - 12.0L * t + 16.0L / 3.0L);
    return float(p / 6.0L);
  }
  if (a < 2) {
    const float p = float(-(7.0L / 3.0L) * a * t + 12.0L * t - 20 * a + 32.0L / 3.0L);
    return float(p / 6.0L);
  }
  return 0.0f;
}

namespace {

struct Tap {
  int index;     // source position, already brought inside the source
  float weight;  // never 0
};

// Taps of every destination position along one axis, stored flat.
struct TapLists {
  std::vector<Tap> taps;
  std::vector<std::size_t> start;  // list i is taps[start[i] .. start[i+1])
};

// Reflects a position into 0 .. extent-1. The first reflection is the rule
// (the left edge pixel is not repeated, the right one is). Small sources with
// wide kernels can land outside after one reflection: reflecting again until
// inside keeps the mirror image consistent; a one-pixel source has only 0.
int ReflectIntoSource(long long j, int extent) {
  if (extent == 1) return 0;
  while (j < 0 || j >= extent) {
    if (j < 0) j = -j;
    if (j >= extent) j = 2LL * extent - 1 - j;
  }
  return int(j);
}

float ScaleOf(int destination, int source) {
  if (source == 1) return float((long double)destination / source);
  return float((long double)(destination - 1) / (source - 1));
}

TapLists BuildTapLists(float scale, TKernel kernel, float support, int sourceExtent,
                       int destinationExtent) {
  const bool shrinking = scale < 1;
  float radius = support;
  float stretch = 1.0f;
  if (shrinking) {
    if (scale == 0) throw ResampleError("Division by zero: cannot resize an axis to one pixel");
    radius = float(support / (long double)scale);
    stretch = float(1.0L / scale);
  }
  TapLists lists;
  lists.start.reserve(std::size_t(destinationExtent) + 1);
  lists.taps.reserve(std::size_t(destinationExtent) * std::size_t(2 * radius + 2));
  for (int i = 0; i < destinationExtent; ++i) {
    lists.start.push_back(lists.taps.size());
    const float center = float((long double)i / scale);
    const long long left = (long long)std::floor((long double)center - radius);
    const long long right = (long long)std::ceil((long double)center + radius);
    for (long long j = left; j <= right; ++j) {
      float weight;
      if (shrinking) {
        const float argument = float(((long double)center - j) / stretch);
        weight = float((long double)kernel(argument) / stretch);
      } else {
        weight = kernel(float((long double)center - j));
      }
      if (weight == 0) continue;
      lists.taps.push_back({ReflectIntoSource(j, sourceExtent), weight});
    }
  }
  lists.start.push_back(lists.taps.size());
  return lists;
}

// Over 255 stores 255, under 0 stores 0, else round half to even.
inline std::uint8_t StoreChannel(float sum) {
  if (sum > 255) return 255;
  if (sum < 0) return 0;
  return std::uint8_t(std::nearbyint(sum));
}

// One destination pixel: the plain weighted sum of its taps, per channel, in
// 32-bit floats. `pixelAt(index)` gives the four source bytes of a tap.
template <typename PixelAt>
inline void SumTaps(const Tap* first, const Tap* last, PixelAt pixelAt, std::uint8_t* out) {
  float b = 0, g = 0, r = 0, a = 0;
  for (const Tap* tap = first; tap != last; ++tap) {
    const std::uint8_t* p = pixelAt(tap->index);
    const float w = tap->weight;
    b += w * float(p[0]);
    g += w * float(p[1]);
    r += w * float(p[2]);
    a += w * float(p[3]);
  }
  out[0] = StoreChannel(b);
  out[1] = StoreChannel(g);
  out[2] = StoreChannel(r);
  out[3] = StoreChannel(a);
}

void HorizontalPass(const TBitmap& source, const TapLists& lists, TBitmap& intermediate) {
  const int width = intermediate.width();
  for (int k = 0; k < source.height(); ++k) {
    const std::uint8_t* sourceRow = source.scanLine(k);
    std::uint8_t* out = intermediate.scanLine(k);
    auto pixelAt = [sourceRow](int index) { return sourceRow + std::size_t(index) * 4; };
    for (int i = 0; i < width; ++i, out += 4)
      SumTaps(&lists.taps[lists.start[i]], &lists.taps[lists.start[i + 1]], pixelAt, out);
  }
}

void VerticalPass(const TBitmap& intermediate, const TapLists& lists, TBitmap& destination) {
  // Every destination pixel is independent, so rows may go outermost for
  // the cache's sake.
  const int width = destination.width();
  for (int i = 0; i < destination.height(); ++i) {
    std::uint8_t* out = destination.scanLine(i);
    const Tap* first = &lists.taps[lists.start[i]];
    const Tap* last = &lists.taps[lists.start[i + 1]];
    for (int k = 0; k < width; ++k, out += 4) {
      auto pixelAt = [&intermediate, k](int index) {
        return intermediate.scanLine(index) + std::size_t(k) * 4;
      };
      SumTaps(first, last, pixelAt, out);
    }
  }
}

}  // namespace

void ResampleBitmap(TBitmap& Source, TBitmap& Destination, TKernel Kernel, float Support) {
  const int dw = Destination.width(), dh = Destination.height();
  const int sw = Source.width(), sh = Source.height();
  if (sw < 1 || sh < 1) throw ResampleError("Source bitmap too small");
  if (dw < 1 || dh < 1) throw ResampleError("Destination bitmap too small");

  TBitmap intermediate(dw, sh, pf32bit);
  const float sx = ScaleOf(dw, sw);
  const float sy = ScaleOf(dh, sh);
  Source.setPixelFormat(pf32bit);
  Destination.setPixelFormat(pf32bit);

  HorizontalPass(Source, BuildTapLists(sx, Kernel, Support, sw, dw), intermediate);
  VerticalPass(intermediate, BuildTapLists(sy, Kernel, Support, sh, dh), Destination);
}

}  // namespace brisklume
