// Results must be the same bytes everywhere: a product and the sum it goes
// into are two roundings, never one fused multiply-add. The build passes
// -ffp-contract=off; this repeats it for builds that forget.
#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include "imaging/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/ResampleDetail.h"

// The two passes are compiled once per instruction set (SSSE3, SSE4, AVX2,
// AVX-512 on x86; NEON/SVE elsewhere) and the best one the CPU offers is
// picked at run time. This file includes itself once per target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/Resample.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

// Every lane of every vector below runs exactly the scalar sequence of its
// channel: for each tap in list order, product weight x value rounded to a
// 32-bit float, then added to the running 32-bit sum. Vectors only put
// independent channels (and independent pixels) side by side. Mul and Add
// stay separate operations; the file must be built with -ffp-contract=off so
// that the compiler does not fuse them.

HWY_BEFORE_NAMESPACE();
namespace brisklume {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// Over 255 stores 255, under 0 stores 0, else round half to even: clamping
// first leaves NearestInt (round to nearest even) only values in 0 .. 255.
template <class DF, class V>
HWY_INLINE void StoreBytes(DF df, V sum, std::uint8_t* HWY_RESTRICT out) {
  const hn::RebindToSigned<DF> di;
  const hn::Rebind<std::uint8_t, DF> du8;
  const V clamped = hn::Min(hn::Max(sum, hn::Zero(df)), hn::Set(df, 255.0f));
  hn::StoreU(hn::DemoteTo(du8, hn::NearestInt(clamped)), du8, out);
  (void)di;
}

// Bytes at `in` widened to floats, one per lane (exact).
template <class DF>
HWY_INLINE hn::Vec<DF> LoadBytes(DF df, const std::uint8_t* HWY_RESTRICT in) {
  const hn::RebindToSigned<DF> di;
  const hn::Rebind<std::uint8_t, DF> du8;
  return hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(du8, in)));
}

#endif

#if HWY_TARGET != HWY_SCALAR

// The horizontal pass takes kGroupRows source rows at a time: a vector holds
// the same pixel of each of them (kGroupRows x B,G,R,A), so that every lane
// of it is scaled by the same tap weight.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
constexpr std::size_t kGroupRows = 4;
#elif HWY_TARGET == HWY_AVX2
constexpr std::size_t kGroupRows = 2;
#else
constexpr std::size_t kGroupRows = 1;
#endif

// Widens the pixels of G rows to floats, interleaved pixel by pixel:
// buffer[(x * kGroupRows + r) * 4 + c] is channel c of pixel x of rows[r].
template <std::size_t G>
HWY_INLINE void WidenRows(const std::uint8_t* const* rows, std::size_t width,
                          float* HWY_RESTRICT buffer) {
  const hn::FixedTag<float, 4 * G> dg;
  const hn::Rebind<std::int32_t, decltype(dg)> dgi;
  std::size_t x = 0;
  if constexpr (G == 1) {
    const hn::ScalableTag<float> df;
    const std::size_t lanes = hn::Lanes(df);
    const std::size_t count = width * 4;
    for (; x + lanes <= count; x += lanes) hn::StoreU(LoadBytes(df, rows[0] + x), df, buffer + x);
    for (; x < count; ++x) buffer[x] = float(rows[0][x]);
    return;
  } else {
    const hn::Full128<std::uint32_t> du32;
    const hn::Full128<std::uint64_t> du64;
    const hn::Full128<std::uint8_t> du8;
    (void)du64;
    auto pixels = [&](std::size_t r) HWY_ATTR {
      return hn::LoadU(du32, reinterpret_cast<const std::uint32_t*>(rows[r] + x * 4));
    };
    auto widen = [&](auto bytes, std::size_t pixel) HWY_ATTR {
      hn::StoreU(hn::ConvertTo(dg, hn::PromoteTo(dgi, bytes)), dg, buffer + pixel * 4 * G);
    };
    for (; x + 4 <= width; x += 4) {
      if constexpr (G == 2) {
        const auto a = pixels(0), b = pixels(1);
        const auto lo = hn::BitCast(du8, hn::InterleaveLower(du32, a, b));  // a0 b0 a1 b1
        const auto hi = hn::BitCast(du8, hn::InterleaveUpper(du32, a, b));  // a2 b2 a3 b3
        const hn::Half<decltype(du8)> dh;
        widen(hn::LowerHalf(dh, lo), x);
        widen(hn::UpperHalf(dh, lo), x + 1);
        widen(hn::LowerHalf(dh, hi), x + 2);
        widen(hn::UpperHalf(dh, hi), x + 3);
      } else {
        const auto a = pixels(0), b = pixels(1), c = pixels(2), d = pixels(3);
        const auto abLo = hn::BitCast(du64, hn::InterleaveLower(du32, a, b));
        const auto abHi = hn::BitCast(du64, hn::InterleaveUpper(du32, a, b));
        const auto cdLo = hn::BitCast(du64, hn::InterleaveLower(du32, c, d));
        const auto cdHi = hn::BitCast(du64, hn::InterleaveUpper(du32, c, d));
        widen(hn::BitCast(du8, hn::InterleaveLower(du64, abLo, cdLo)), x);  // a0 b0 c0 d0
        widen(hn::BitCast(du8, hn::InterleaveUpper(du64, abLo, cdLo)), x + 1);
        widen(hn::BitCast(du8, hn::InterleaveLower(du64, abHi, cdHi)), x + 2);
        widen(hn::BitCast(du8, hn::InterleaveUpper(du64, abHi, cdHi)), x + 3);
      }
    }
    for (; x < width; ++x)
      for (std::size_t r = 0; r < G; ++r)
        for (std::size_t c = 0; c < 4; ++c) buffer[(x * G + r) * 4 + c] = float(rows[r][x * 4 + c]);
  }
}

#endif

// Horizontal pass over `rows` rows. rowBuffer has room for 16 x sourceWidth
// floats. Four destination pixels are kept in flight at a time so that their
// additions overlap.
void HorizontalPassVec(const std::uint8_t* HWY_RESTRICT source, std::size_t sourceStride,
                       int sourceWidth, int rows, detail::PassTaps taps, int width,
                       std::uint8_t* HWY_RESTRICT out, std::size_t outStride,
                       float* HWY_RESTRICT rowBuffer) {
  const std::int32_t* HWY_RESTRICT index = taps.index;
  const float* HWY_RESTRICT weight = taps.weight;
  const std::uint32_t* HWY_RESTRICT start = taps.start;
#if HWY_TARGET == HWY_SCALAR
  (void)sourceWidth;
  (void)rowBuffer;
  for (int k = 0; k < rows; ++k) {
    const std::uint8_t* row = source + std::size_t(k) * sourceStride;
    std::uint8_t* o = out + std::size_t(k) * outStride;
    for (int i = 0; i < width; ++i, o += 4) {
      float b = 0, g = 0, r = 0, a = 0;
      for (std::uint32_t t = start[i]; t < start[i + 1]; ++t) {
        const std::uint8_t* p = row + std::size_t(index[t]) * 4;
        const float w = weight[t];
        b += w * float(p[0]);
        g += w * float(p[1]);
        r += w * float(p[2]);
        a += w * float(p[3]);
      }
      o[0] = detail::StoreChannel(b);
      o[1] = detail::StoreChannel(g);
      o[2] = detail::StoreChannel(r);
      o[3] = detail::StoreChannel(a);
    }
  }
#else
  constexpr std::size_t G = kGroupRows;
  const hn::FixedTag<float, 4 * G> dg;
  using VG = hn::Vec<decltype(dg)>;

  auto step = [&](VG& sum, std::uint32_t t) HWY_ATTR {
    sum = hn::Add(sum, hn::Mul(hn::Set(dg, weight[t]),
                               hn::LoadU(dg, rowBuffer + std::size_t(index[t]) * 4 * G)));
  };

  for (int k = 0; k < rows; k += int(G)) {
    // A short last group repeats its last row and keeps only the real ones.
    const std::size_t real = HWY_MIN(G, std::size_t(rows - k));
    const std::uint8_t* group[G];
    std::uint8_t* outRows[G];
    for (std::size_t r = 0; r < G; ++r) {
      const std::size_t row = std::size_t(k) + HWY_MIN(r, real - 1);
      group[r] = source + row * sourceStride;
      outRows[r] = out + row * outStride;
    }
    WidenRows<G>(group, std::size_t(sourceWidth), rowBuffer);

    alignas(64) std::uint8_t bytes[4 * G];
    auto store = [&](VG sum, int column) HWY_ATTR {
      if constexpr (G == 1) {
        StoreBytes(dg, sum, outRows[0] + std::size_t(column) * 4);
      } else {
        StoreBytes(dg, sum, bytes);
        for (std::size_t r = 0; r < real; ++r)
          __builtin_memcpy(outRows[r] + std::size_t(column) * 4, bytes + 4 * r, 4);
      }
    };

    int i = 0;
    for (; i + 4 <= width; i += 4) {
      const std::uint32_t s0 = start[i], s1 = start[i + 1], s2 = start[i + 2], s3 = start[i + 3],
                          e = start[i + 4];
      const std::uint32_t n0 = s1 - s0, n1 = s2 - s1, n2 = s3 - s2, n3 = e - s3;
      const std::uint32_t common = HWY_MIN(HWY_MIN(n0, n1), HWY_MIN(n2, n3));
      VG a0 = hn::Zero(dg), a1 = hn::Zero(dg), a2 = hn::Zero(dg), a3 = hn::Zero(dg);
      for (std::uint32_t t = 0; t < common; ++t) {
        step(a0, s0 + t);
        step(a1, s1 + t);
        step(a2, s2 + t);
        step(a3, s3 + t);
      }
      for (std::uint32_t t = s0 + common; t < s1; ++t) step(a0, t);
      for (std::uint32_t t = s1 + common; t < s2; ++t) step(a1, t);
      for (std::uint32_t t = s2 + common; t < s3; ++t) step(a2, t);
      for (std::uint32_t t = s3 + common; t < e; ++t) step(a3, t);
      store(a0, i);
      store(a1, i + 1);
      store(a2, i + 2);
      store(a3, i + 3);
    }
    for (; i < width; ++i) {
      VG sum = hn::Zero(dg);
      for (std::uint32_t t = start[i]; t < start[i + 1]; ++t) step(sum, t);
      store(sum, i);
    }
  }
#endif
}

// Vertical pass. Every pixel of destination row i takes the same taps (rows
// of the intermediate raster, reached through `rows`: rows[j] is row j), so
// the row is done in chunks of bytes: each lane is one channel of one pixel,
// summing down the tap rows in order. `rowPointers` has room for
// taps.maxCount entries.
void VerticalPassVec(const std::uint8_t* const* HWY_RESTRICT rows, detail::PassTaps taps,
                     int height, std::size_t rowBytes, std::uint8_t* HWY_RESTRICT out,
                     std::size_t outStride, const std::uint8_t** HWY_RESTRICT rowPointers) {
  const hn::ScalableTag<float> df;
  const std::size_t lanes = hn::Lanes(df);
  for (int i = 0; i < height; ++i) {
    const std::uint32_t first = taps.start[i];
    const std::uint32_t count = taps.start[i + 1] - first;
    const float* HWY_RESTRICT w = taps.weight + first;
    for (std::uint32_t t = 0; t < count; ++t) rowPointers[t] = rows[taps.index[first + t]];
    std::uint8_t* HWY_RESTRICT o = out + std::size_t(i) * outStride;

    std::size_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    using V = hn::Vec<decltype(df)>;
    for (; x + 4 * lanes <= rowBytes; x += 4 * lanes) {
      V a0 = hn::Zero(df), a1 = hn::Zero(df), a2 = hn::Zero(df), a3 = hn::Zero(df);
      for (std::uint32_t t = 0; t < count; ++t) {
        const V wt = hn::Set(df, w[t]);
        const std::uint8_t* HWY_RESTRICT p = rowPointers[t] + x;
        a0 = hn::Add(a0, hn::Mul(wt, LoadBytes(df, p)));
        a1 = hn::Add(a1, hn::Mul(wt, LoadBytes(df, p + lanes)));
        a2 = hn::Add(a2, hn::Mul(wt, LoadBytes(df, p + 2 * lanes)));
        a3 = hn::Add(a3, hn::Mul(wt, LoadBytes(df, p + 3 * lanes)));
      }
      StoreBytes(df, a0, o + x);
      StoreBytes(df, a1, o + x + lanes);
      StoreBytes(df, a2, o + x + 2 * lanes);
      StoreBytes(df, a3, o + x + 3 * lanes);
    }
    for (; x + lanes <= rowBytes; x += lanes) {
      V sum = hn::Zero(df);
      for (std::uint32_t t = 0; t < count; ++t)
        sum = hn::Add(sum, hn::Mul(hn::Set(df, w[t]), LoadBytes(df, rowPointers[t] + x)));
      StoreBytes(df, sum, o + x);
    }
#else
    (void)lanes;
#endif
    for (; x < rowBytes; ++x) {
      float sum = 0;
      for (std::uint32_t t = 0; t < count; ++t) sum += w[t] * float(rowPointers[t][x]);
      o[x] = detail::StoreChannel(sum);
    }
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace brisklume
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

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

namespace detail {

// Reflects a position into 0 .. extent-1. The first reflection is the rule
// (the left edge pixel is not repeated, the right one is). Small sources with
// wide kernels can land outside after one reflection: reflecting again until
// inside keeps the mirror image consistent; a one-pixel source has only 0.
static int ReflectIntoSource(long long j, int extent) {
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

FlatTaps Flatten(const TapLists& lists) {
  FlatTaps flat;
  flat.index.reserve(lists.taps.size());
  flat.weight.reserve(lists.taps.size());
  for (const Tap& tap : lists.taps) {
    flat.index.push_back(tap.index);
    flat.weight.push_back(tap.weight);
  }
  flat.start.reserve(lists.start.size());
  for (std::size_t i = 0; i < lists.start.size(); ++i) {
    flat.start.push_back(std::uint32_t(lists.start[i]));
    if (i > 0)
      flat.maxCount = std::max(flat.maxCount, std::uint32_t(lists.start[i] - lists.start[i - 1]));
  }
  return flat;
}

namespace {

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

void ResampleBitmapScalar(TBitmap& Source, TBitmap& Destination, TKernel Kernel, float Support) {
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

}  // namespace detail

HWY_EXPORT(HorizontalPassVec);
HWY_EXPORT(VerticalPassVec);

namespace {

detail::PassTaps ViewOf(const detail::FlatTaps& flat) {
  return {flat.index.data(), flat.weight.data(), flat.start.data(), flat.maxCount};
}

}  // namespace

struct ResampleScratch::State {
  // Pictures of one size come in runs (a camera's photos, the two axes of a
  // square picture): a few lists cover them.
  static constexpr std::size_t kCachedTapLists = 4;

  struct CachedTaps {
    TKernel kernel;
    float support;
    int source;
    int destination;
    std::shared_ptr<const detail::FlatTaps> taps;
  };
  std::vector<CachedTaps> taps;  // most recently used first

  std::vector<float> rowBuffer;
  std::vector<std::uint8_t> band;
  std::vector<const std::uint8_t*> rowPointers;
  // The intermediate rows the vertical pass still needs (every byte is
  // written before it is read), and where each intermediate row lies in it.
  std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>> window;
  std::vector<const std::uint8_t*> rowAt;

  // The tap lists of one axis; the scale follows from the two extents.
  std::shared_ptr<const detail::FlatTaps> TapsFor(TKernel kernel, float support, int source,
                                                  int destination) {
    const auto match = std::find_if(taps.begin(), taps.end(), [&](const CachedTaps& c) {
      return c.kernel == kernel && c.support == support && c.source == source &&
             c.destination == destination;
    });
    if (match != taps.end()) {
      std::rotate(taps.begin(), match, match + 1);
    } else {
      auto built = std::make_shared<const detail::FlatTaps>(detail::Flatten(detail::BuildTapLists(
          detail::ScaleOf(destination, source), kernel, support, source, destination)));
      if (taps.size() == kCachedTapLists) taps.pop_back();
      taps.insert(taps.begin(), CachedTaps{kernel, support, source, destination, std::move(built)});
    }
    return taps.front().taps;
  }
};

ResampleScratch::ResampleScratch() : state_(std::make_unique<State>()) {}
ResampleScratch::~ResampleScratch() = default;
ResampleScratch::ResampleScratch(ResampleScratch&&) noexcept = default;
ResampleScratch& ResampleScratch::operator=(ResampleScratch&&) noexcept = default;

namespace {

constexpr int kBandRows = 16;        // 24-bit source rows widened at a time
constexpr int kDestinationBand = 8;  // destination rows per step of the vertical pass

// Widens a band of 24-bit rows to 32 bits with alpha 255, which is what a
// conversion of the whole raster would give them.
void ExpandBand(const std::uint8_t* rows, std::size_t stride, int width, int count,
                std::uint8_t* band) {
  for (int r = 0; r < count; ++r) {
    const std::uint8_t* in = rows + std::size_t(r) * stride;
    std::uint8_t* out = band + std::size_t(r) * std::size_t(width) * 4;
    for (int x = 0; x < width; ++x, in += 3, out += 4) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      out[3] = 255;
    }
  }
}

// Source rows as the horizontal pass reads them: 32-bit pixels, `stride`
// bytes from one row to the next.
struct SourceRows {
  const std::uint8_t* data;
  std::size_t stride;
};

// A raster's rows: 32-bit rows as they stand; 24-bit ones widened a band at
// a time, sparing a converted copy of the whole raster. `release`, when
// given, is the raster, freed once its last row has been read.
class RasterInput {
 public:
  RasterInput(const TBitmap& source, ResampleScratch::State& scratch, TBitmap* release)
      : source_(source),
        widen_(source.pixelFormat() != pf32bit),
        band_(scratch.band),
        release_(release) {
    if (widen_) band_.resize(std::size_t(source.width()) * 4 * kBandRows);
  }
  int MostRows() const { return widen_ ? kBandRows : source_.height(); }
  SourceRows Fetch(int first, int count) {
    if (!widen_) return {source_.scanLine(first), source_.stride()};
    ExpandBand(source_.scanLine(first), source_.stride(), source_.width(), count, band_.data());
    return {band_.data(), std::size_t(source_.width()) * 4};
  }
  void Consumed(int upTo) {
    if (release_ && upTo == source_.height()) *release_ = TBitmap();
  }

 private:
  const TBitmap& source_;
  const bool widen_;
  std::vector<std::uint8_t>& band_;
  TBitmap* release_;
};

// A stream's rows, read in order as they are fetched; rows no result row
// needs are read all the same, and thrown away.
class StreamInput {
 public:
  StreamInput(const RowSource& source, ResampleScratch::State& scratch)
      : source_(source),
        band_(scratch.band),
        staging_(source.format == pf32bit ? 0 : std::size_t(source.width) * 3 * kBandRows) {
    band_.resize(std::size_t(source.width) * 4 * kBandRows);
  }
  int MostRows() const { return kBandRows; }
  SourceRows Fetch(int first, int count) {
    Skip(first);
    Read(count);
    return {band_.data(), std::size_t(source_.width) * 4};
  }
  void Consumed(int) {}
  void Skip(int upTo) {
    while (next_ < upTo) Read(std::min(kBandRows, upTo - next_));
  }

 private:
  void Read(int count) {
    const std::size_t wide = std::size_t(source_.width) * 4;
    if (source_.format == pf32bit) {
      source_.read(band_.data(), wide, count);
    } else {
      const std::size_t narrow = std::size_t(source_.width) * 3;
      source_.read(staging_.data(), narrow, count);
      ExpandBand(staging_.data(), narrow, source_.width, count, band_.data());
    }
    next_ += count;
  }

  const RowSource& source_;
  std::vector<std::uint8_t>& band_;
  std::vector<std::uint8_t> staging_;
  int next_ = 0;  // the stream's next row
};

// Result rows made straight into a raster.
class RasterOutput {
 public:
  explicit RasterOutput(TBitmap& destination) : destination_(destination) {}
  std::uint8_t* Rows(int first) { return destination_.scanLine(first); }
  std::size_t Stride() const { return destination_.stride(); }
  void Made(int, int) {}

 private:
  TBitmap& destination_;
};

// Result rows made a group at a time and handed on.
class StreamOutput {
 public:
  StreamOutput(int width, const RowSink& sink)
      : stride_(std::size_t(width) * 4), rows_(stride_ * kDestinationBand), sink_(sink) {}
  std::uint8_t* Rows(int) { return rows_.data(); }
  std::size_t Stride() const { return stride_; }
  void Made(int, int count) { sink_(rows_.data(), stride_, count); }

 private:
  const std::size_t stride_;
  std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>> rows_;
  const RowSink& sink_;
};

void CheckExtents(int sw, int sh, int dw, int dh) {
  if (sw < 1 || sh < 1) throw ResampleError("Source bitmap too small");
  if (dw < 1 || dh < 1) throw ResampleError("Destination bitmap too small");
  // The intermediate raster is destination width x source height; a size
  // TBitmap refuses is refused the same way, though only a window of it is
  // ever held.
  if (std::uint64_t(dw) * std::uint64_t(sh) > kMaxRasterPixels) TBitmap(dw, sh, pf32bit);
}

// Which intermediate rows the vertical pass needs for destination rows
// [first, last), group by group of kDestinationBand rows: group g reads rows
// from keepFrom[g] up to (not including) needUpTo[g], and no later group
// reads a row below keepFrom[g]. So a window of `rows` rows, row r kept at
// r % rows, holds all a group reads once the rows from keepFrom[0] up to its
// needUpTo have been computed in order.
struct RowWindow {
  std::vector<int> needUpTo;
  std::vector<int> keepFrom;
  int rows = 1;
};

RowWindow PlanWindow(const detail::FlatTaps& vertical, int first, int last, int sh) {
  const int groups = (last - first + kDestinationBand - 1) / kDestinationBand;
  RowWindow plan;
  plan.needUpTo.assign(std::size_t(groups), 0);
  plan.keepFrom.assign(std::size_t(groups), sh);
  for (int i = first; i < last; ++i) {
    const std::size_t g = std::size_t((i - first) / kDestinationBand);
    for (std::uint32_t t = vertical.start[std::size_t(i)]; t < vertical.start[std::size_t(i) + 1];
         ++t) {
      plan.needUpTo[g] = std::max(plan.needUpTo[g], vertical.index[t] + 1);
      plan.keepFrom[g] = std::min(plan.keepFrom[g], int(vertical.index[t]));
    }
  }
  for (std::size_t g = 1; g < plan.needUpTo.size(); ++g)
    plan.needUpTo[g] = std::max(plan.needUpTo[g], plan.needUpTo[g - 1]);
  for (std::size_t g = plan.keepFrom.size() - 1; g > 0; --g)
    plan.keepFrom[g - 1] = std::min(plan.keepFrom[g - 1], plan.keepFrom[g]);
  for (std::size_t g = 0; g < plan.needUpTo.size(); ++g)
    plan.rows = std::max(plan.rows, plan.needUpTo[g] - plan.keepFrom[g]);
  return plan;
}

// Destination rows [first, last) by the two passes interleaved: the
// horizontal pass computes intermediate rows only as the vertical pass
// comes to need them, into a window of rows that stays in cache, instead of
// into a whole intermediate raster. Every row and every pixel is computed
// exactly as by two whole passes. Source rows are fetched from `input` in
// order, each once; result rows go to `output` a group at a time, in order.
template <typename Input, typename Output>
void ResampleThroughWindow(int sw, int sh, int dw, const detail::FlatTaps& horizontal,
                           const detail::FlatTaps& vertical, ResampleScratch::State& scratch,
                           int first, int last, Input& input, Output& output) {
  const std::size_t stride = std::size_t(dw) * 4;
  const RowWindow plan = PlanWindow(vertical, first, last, sh);
  scratch.window.resize(std::size_t(plan.rows) * stride);
  scratch.rowAt.assign(std::size_t(sh), nullptr);
  scratch.rowBuffer.resize(std::size_t(sw) * 16);
  scratch.rowPointers.resize(vertical.maxCount + 1);
  const detail::PassTaps horizontalTaps = ViewOf(horizontal);

  int computed = plan.keepFrom[0];  // intermediate rows up to here have been computed
  for (std::size_t g = 0; g < plan.needUpTo.size(); ++g) {
    while (computed < plan.needUpTo[g]) {
      const int slot = computed % plan.rows;
      const int rows = std::min({plan.needUpTo[g] - computed, plan.rows - slot, input.MostRows()});
      std::uint8_t* out = scratch.window.data() + std::size_t(slot) * stride;
      const SourceRows in = input.Fetch(computed, rows);
      HWY_DYNAMIC_DISPATCH(HorizontalPassVec)
      (in.data, in.stride, sw, rows, horizontalTaps, dw, out, stride, scratch.rowBuffer.data());
      for (int r = 0; r < rows; ++r)
        scratch.rowAt[std::size_t(computed + r)] = out + std::size_t(r) * stride;
      computed += rows;
      input.Consumed(computed);
    }

    const int firstRow = first + int(g) * kDestinationBand;
    const int count = std::min(kDestinationBand, last - firstRow);
    const detail::PassTaps groupTaps{vertical.index.data(), vertical.weight.data(),
                                     vertical.start.data() + firstRow, vertical.maxCount};
    HWY_DYNAMIC_DISPATCH(VerticalPassVec)
    (scratch.rowAt.data(), groupTaps, count, stride, output.Rows(firstRow), output.Stride(),
     scratch.rowPointers.data());
    output.Made(firstRow, count);
  }
}

// The destination rows split into `threads` bands, each resampled through
// its own window on its own thread (the first on the calling one). A band
// computes again the few intermediate rows it shares with its neighbours,
// exactly as they were computed there. `release` is freed once every band
// is done.
void ResampleInBands(const TBitmap& source, TBitmap& destination,
                     const detail::FlatTaps& horizontal, const detail::FlatTaps& vertical,
                     ResampleScratch::State& scratch, int threads, TBitmap* release) {
  const int sw = source.width(), sh = source.height();
  const int dw = destination.width(), dh = destination.height();
  const int bands = std::clamp(threads, 1, dh);
  if (bands == 1) {
    RasterInput input(source, scratch, release);
    RasterOutput output(destination);
    ResampleThroughWindow(sw, sh, dw, horizontal, vertical, scratch, 0, dh, input, output);
    return;
  }
  auto firstRowOf = [&](int band) { return int(std::int64_t(dh) * band / bands); };
  std::vector<ResampleScratch::State> helpers(std::size_t(bands - 1));
  auto errors = std::vector<std::exception_ptr>(std::size_t(bands));
  auto run = [&](int band) {
    try {
      ResampleScratch::State& own = band == 0 ? scratch : helpers[std::size_t(band - 1)];
      RasterInput input(source, own, nullptr);
      RasterOutput bandOutput(destination);
      ResampleThroughWindow(sw, sh, dw, horizontal, vertical, own, firstRowOf(band),
                            firstRowOf(band + 1), input, bandOutput);
    } catch (...) {
      errors[std::size_t(band)] = std::current_exception();
    }
  };
  std::vector<int> onThisThread{0};
  {
    std::vector<std::jthread> workers;  // joined before the bands' state goes
    for (int band = 1; band < bands; ++band) {
      try {
        workers.emplace_back(run, band);
      } catch (const std::system_error&) {
        onThisThread.push_back(band);  // no thread to be had: done here instead
      }
    }
    for (int band : onThisThread) run(band);
  }
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
  if (release) *release = TBitmap();
}

}  // namespace

namespace {

// Resamples `source` into a new raster of the options' size; `release`, when
// given, is the source, freed once its last row has been read.
TBitmap ResampleWithScratch(const TBitmap& source, const ResampleOptions& options,
                            ResampleScratch& scratch, TBitmap* release) {
  // Resampling writes every pixel of the result.
  TBitmap result = TBitmap::ForOverwrite(options.width, options.height, pf32bit);
  CheckExtents(source.width(), source.height(), options.width, options.height);
  ResampleScratch::State& state = scratch.state();
  const auto horizontal =
      state.TapsFor(options.kernel, options.support, source.width(), options.width);
  const auto vertical =
      state.TapsFor(options.kernel, options.support, source.height(), options.height);
  ResampleInBands(source, result, *horizontal, *vertical, state, options.threads, release);
  return result;
}

TBitmap ResampleReleasing(const TBitmap& source, const ResampleOptions& options, TBitmap* release) {
  if (!options.kernel) throw std::invalid_argument("Resample needs a kernel");
  if (options.scratch) return ResampleWithScratch(source, options, *options.scratch, release);
  ResampleScratch scratch;
  return ResampleWithScratch(source, options, scratch, release);
}

}  // namespace

int WorthwhileResampleThreads(int sw, int sh, int available) {
  constexpr std::uint64_t kPixelsPerThread = std::uint64_t(2) << 20;
  const std::uint64_t pixels = std::uint64_t(std::max(sw, 0)) * std::uint64_t(std::max(sh, 0));
  return int(std::clamp<std::uint64_t>(pixels / kPixelsPerThread, 1, std::max(available, 1)));
}

std::uint64_t ResampleBandBytes(int sw, int sh, int dw, int dh, float support) {
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1) return 0;
  // A group of destination rows reads the rows its first and last taps
  // reach: its span in source rows plus the kernel's reach on either side.
  const long double scale = (long double)std::max(dh - 1, 1) / std::max(sh - 1, 1);
  const long double reach = scale < 1 ? support / scale : support;
  const long double span = kDestinationBand / std::min(scale, 1.0L) + 2 * reach + 4;
  const std::uint64_t windowRows = std::min<std::uint64_t>(std::uint64_t(span), std::uint64_t(sh));
  return windowRows * std::uint64_t(dw) * 4 +
         std::uint64_t(sw) * (16 * sizeof(float) + 4 * kBandRows) +
         std::uint64_t(sh) * sizeof(const std::uint8_t*) +
         std::uint64_t(2 * reach + 4) * sizeof(const std::uint8_t*);
}

void ResampleRows(const RowSource& source, const ResampleOptions& options, const RowSink& sink) {
  if (!options.kernel) throw std::invalid_argument("Resample needs a kernel");
  CheckExtents(source.width, source.height, options.width, options.height);
  ResampleScratch fresh;
  ResampleScratch::State& state = (options.scratch ? *options.scratch : fresh).state();
  const auto horizontal =
      state.TapsFor(options.kernel, options.support, source.width, options.width);
  const auto vertical =
      state.TapsFor(options.kernel, options.support, source.height, options.height);
  StreamInput input(source, state);
  StreamOutput output(options.width, sink);
  ResampleThroughWindow(source.width, source.height, options.width, *horizontal, *vertical, state,
                        0, options.height, input, output);
  input.Skip(source.height);
}

TBitmap Resample(const TBitmap& source, const ResampleOptions& options) {
  return ResampleReleasing(source, options, nullptr);
}

TBitmap Resample(TBitmap&& source, const ResampleOptions& options) {
  TBitmap taken = std::move(source);
  source = TBitmap();  // a moved-from raster keeps its size
  return ResampleReleasing(taken, options, &taken);
}

}  // namespace brisklume

#endif  // HWY_ONCE
