// Anti-aliased rotation. Every result pixel is one bilinear sample of the
// source at the inversely turned position; the loops read the source rows and
// write the result rows in place, with no intermediate pixel arrays, so the
// only large allocation is the result itself.
#include "imaging/Rotate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace brisklume {

// Coordinates, weights and sums are computed in x87 extended precision so that
// every result byte is reproducible to the bit.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the x87 80-bit extended format");

namespace {

constexpr long double kCos30 = 0.866025403784439L;
constexpr long double kPi = 3.14159265358979L;

// x rounded to whole degrees and brought into 0 .. 360; a negative multiple of
// a full turn gives 360, which the cosine table treats like 0.
int WholeDegreesInTurn(long double x) {
  const long double a = std::nearbyint(x);
  if (a >= 0) return int(std::fmod(a, 360.0L));
  return int(360 - std::fmod(-a, 360.0L));
}

std::optional<long double> TabulatedCos(int degrees) {
  switch (degrees) {
    case 0:
    case 360:
      return 1.0L;
    case 30:
    case 330:
      return kCos30;
    case 60:
    case 300:
      return 0.5L;
    case 90:
    case 270:
      return 0.0L;
    case 120:
    case 240:
      return -0.5L;
    case 150:
    case 210:
      return -kCos30;
    case 180:
      return -1.0L;
    default:
      return std::nullopt;
  }
}

long double ComputedCos(long double x) {
  const long double radians = x * kPi / 180;
  if (!std::isfinite(radians)) throw RotateError("Floating-point overflow: angle too large");
  return std::cos(radians);
}

// A whole number held in a long double, converted without switching the x87
// control word to truncation (the detour through double is exact below 2^53).
inline int WholeToInt(long double whole) { return int(double(whole)); }

}  // namespace

std::uint8_t ClampRound(long double v) {
  // rint rounds like nearbyint (ties to even in the default mode) but is
  // inlined as frndint instead of a library call that saves the FPU state.
  const long double r = std::rint(v);
  if (!(r > 0)) return 0;
  if (r >= 255) return 255;
  return std::uint8_t(WholeToInt(r));
}

long double CosDegrees(long double x) {
  if (!std::isfinite(x)) throw RotateError("Invalid floating-point operation: angle is not finite");
  const long double steps = x / 30;
  const long double d = steps - std::nearbyint(steps);
  if (d > -1e-7L && d < 1e-7L) {
    // Only angles too large to keep any fraction of x/30 can miss the table.
    if (std::optional<long double> exact = TabulatedCos(WholeDegreesInTurn(x))) return *exact;
  }
  return ComputedCos(x);
}

std::int64_t CeilTolerant(long double v) {
  if (!(std::fabs(v) < 0x1p62L)) throw RotateError("Floating-point overflow: size out of range");
  const long double n = std::trunc(v + 5e-10L);
  if (std::fabs(v - n) < 1e-9L) return std::int64_t(n);
  return std::int64_t(std::trunc(v + 1));
}

namespace {

// The angle brought into 0 .. 360: below 360 for Angle >= 0, above 0 for a
// negative Angle (so -360 gives 360, whose cosine and sine equal those of 0).
long double NormalizedAngle(double angle) {
  const long double turns = std::trunc(angle / 360.0L);
  if (angle >= 0) return angle - 360 * turns;
  return angle - 360 * (turns - 1);
}

// Where the result lies relative to the source, fixed for one call.
struct RotationPlan {
  int sourceWidth = 0;
  int sourceHeight = 0;
  int cx = 0;  // the pixel the picture turns about
  int cy = 0;
  long double c = 0;  // cosine and sine of the clockwise angle
  long double s = 0;
  int width = 0;  // of the result
  int height = 0;
  int offX = 0;  // where the source's origin lies in the result (may be < 0)
  int offY = 0;
};

// Returns nothing for a non-finite angle.
std::optional<RotationPlan> PlanRotation(int width, int height, double angle) {
  if (!std::isfinite(angle)) return std::nullopt;
  RotationPlan plan;
  plan.sourceWidth = width;
  plan.sourceHeight = height;
  plan.cx = width / 2;
  plan.cy = height / 2;
  const long double theta = NormalizedAngle(angle);
  plan.c = CosDegrees(theta);
  plan.s = -CosDegrees(theta + 90);
  const long double ac = std::fabs(plan.c);
  const long double as = std::fabs(plan.s);
  // The extent never exceeds width + height, so it fits an int.
  plan.width = int(CeilTolerant(2 * (plan.cx * ac + plan.cy * as)));
  plan.height = int(CeilTolerant(2 * (plan.cx * as + plan.cy * ac)));
  plan.offX = (plan.width - width) / 2;
  plan.offY = (plan.height - height) / 2;
  return plan;
}

// A result raster of the planned size, or nothing when it cannot be allocated.
// It is always 32 bits per pixel: there is no display whose depth it could
// follow, and the alpha byte is what marks the area outside the picture.
std::optional<TBitmap> CreateResult(const RotationPlan& plan) {
  try {
    return TBitmap::ForOverwrite(plan.width, plan.height, pf32bit);  // every pixel is written
  } catch (const std::length_error&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// The source position each result column maps to before the row's share is
// added: sx = cx + (px - cx)·c + (py - cy)·s and sy = cy - (px - cx)·s + (py - cy)·c
// are summed left to right, so the column parts can be computed once.
struct ColumnTerms {
  std::vector<long double> sx;
  std::vector<long double> sy;
};

ColumnTerms ComputeColumnTerms(const RotationPlan& plan) {
  ColumnTerms terms;
  terms.sx.resize(std::size_t(plan.width));
  terms.sy.resize(std::size_t(plan.width));
  for (int i = 0; i < plan.width; ++i) {
    const long double dx = (i - plan.offX) - plan.cx;
    terms.sx[std::size_t(i)] = plan.cx + dx * plan.c;
    terms.sy[std::size_t(i)] = plan.cy - dx * plan.s;
  }
  return terms;
}

// The cell a sample coordinate v > -1 falls in: ix = trunc(v), except -1 for
// a point just left of (or above) the source, so that it still blends with
// pixel 0. That is floor(v), computed here from a round-to-nearest (an
// inlined frndint) instead of a truncation, which would switch the rounding
// mode twice per call.
struct Cell {
  int index;
  long double start;  // index as a float
};

inline Cell CellOf(long double v) {
  const long double nearest = std::rint(v);
  const long double start = nearest > v ? nearest - 1 : nearest;
  return {WholeToInt(start), start};
}

// Bilinear sampling of one source; BytesPerPixel is the source's: 4 means its
// alpha is sampled too, 3 means the result is opaque inside the picture.
template <int BytesPerPixel>
class Sampler {
 public:
  Sampler(const TBitmap& source, const RotationPlan& plan, TColor back)
      : width_(plan.sourceWidth),
        height_(plan.sourceHeight),
        extentX_(plan.sourceWidth),
        extentY_(plan.sourceHeight),
        lastX_(plan.sourceWidth - 1),
        lastY_(plan.sourceHeight - 1),
        rows_(static_cast<std::size_t>(plan.sourceHeight)),
        background_{BlueOf(back), GreenOf(back), RedOf(back), 0} {
    for (int y = 0; y < height_; ++y) rows_[std::size_t(y)] = source.scanLine(y);
  }

  // Writes the B, G, R, A bytes of the result pixel whose sample point is (sx, sy).
  void Sample(long double sx, long double sy, std::uint8_t* out) const {
    // With the cell index ix = floor(sx) for sx > -1, "ix + 1 <= width" is
    // "sx < width" and "ix + 1 < width" is "sx < width - 1": plain comparisons
    // decide outside and interior before any rounding is spent.
    if (!(sx > -1 && sy > -1 && sx < extentX_ && sy < extentY_)) {
      std::copy(background_.begin(), background_.end(), out);  // alpha 0
      return;
    }
    const auto [ix, cellX] = CellOf(sx);
    const auto [iy, cellY] = CellOf(sy);
    const long double fx = std::fabs(sx - cellX);
    const long double fy = std::fabs(sy - cellY);
    const Weights w{(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    const bool interior = sx >= 0 && sy >= 0 && sx < lastX_ && sy < lastY_;
    const Neighbours n =
        interior ? InteriorNeighbours(ix, iy) : EdgeNeighbours(ix, iy, sx < 0, sy < 0);
    out[0] = Blend(n, w, 0);
    out[1] = Blend(n, w, 1);
    out[2] = Blend(n, w, 2);
    out[3] = (kUsesAlpha && interior) ? Blend(n, w, 3) : 255;
  }

 private:
  static constexpr bool kUsesAlpha = BytesPerPixel == 4;

  struct Weights {
    long double w00, w10, w01, w11;
  };
  // Pixels at (ix, iy), (ix + 1, iy), (ix, iy + 1), (ix + 1, iy + 1).
  struct Neighbours {
    const std::uint8_t *p00, *p10, *p01, *p11;
  };

  Neighbours InteriorNeighbours(int ix, int iy) const {
    const std::uint8_t* p00 = rows_[std::size_t(iy)] + std::size_t(ix) * BytesPerPixel;
    const std::uint8_t* p01 = rows_[std::size_t(iy) + 1] + std::size_t(ix) * BytesPerPixel;
    return {p00, p00 + BytesPerPixel, p01, p01 + BytesPerPixel};
  }

  // Neighbours off the source stand in as the background colour with their
  // full weight; the weights are deliberately not renormalised.
  Neighbours EdgeNeighbours(int ix, int iy, bool leftOff, bool topOff) const {
    const bool rightOff = ix == width_ - 1;
    const bool bottomOff = iy == height_ - 1;
    const std::uint8_t* bg = background_.data();
    auto at = [&](int x, int y) { return rows_[std::size_t(y)] + std::size_t(x) * BytesPerPixel; };
    return {(leftOff || topOff) ? bg : at(ix, iy), (rightOff || topOff) ? bg : at(ix + 1, iy),
            (leftOff || bottomOff) ? bg : at(ix, iy + 1),
            (rightOff || bottomOff) ? bg : at(ix + 1, iy + 1)};
  }

  // The weighted sum in the order w00, w10, w01, w11.
  static std::uint8_t Blend(const Neighbours& n, const Weights& w, int channel) {
    return ClampRound(w.w00 * n.p00[channel] + w.w10 * n.p10[channel] + w.w01 * n.p01[channel] +
                      w.w11 * n.p11[channel]);
  }

  int width_;
  int height_;
  long double extentX_;  // width and height as floats
  long double extentY_;
  long double lastX_;  // index of the last column and row, as floats
  long double lastY_;
  std::vector<const std::uint8_t*> rows_;
  std::array<std::uint8_t, 4> background_;  // B, G, R, alpha 0
};

template <int BytesPerPixel>
void RenderRotation(const TBitmap& source, const RotationPlan& plan, TColor back, TBitmap& result) {
  const Sampler<BytesPerPixel> sampler(source, plan, back);
  const ColumnTerms columns = ComputeColumnTerms(plan);
  for (int j = 0; j < plan.height; ++j) {
    const long double dy = (j - plan.offY) - plan.cy;
    const long double rowSx = dy * plan.s;
    const long double rowSy = dy * plan.c;
    std::uint8_t* out = result.scanLine(j);
    for (int i = 0; i < plan.width; ++i, out += 4)
      sampler.Sample(columns.sx[std::size_t(i)] + rowSx, columns.sy[std::size_t(i)] + rowSy, out);
  }
}

}  // namespace

std::optional<std::pair<int, int>> RotatedSize(int Width, int Height, double Angle) {
  const std::optional<RotationPlan> plan = PlanRotation(Width, Height, Angle);
  if (!plan) return std::nullopt;
  return std::make_pair(plan->width, plan->height);
}

std::optional<TBitmap> Rotate(const TBitmap& picture, const RotateOptions& options) {
  if (picture.empty()) return std::nullopt;
  const TPixelFormat format = picture.pixelFormat();
  if (format != pf24bit && format != pf32bit) return std::nullopt;

  const std::optional<RotationPlan> plan =
      PlanRotation(picture.width(), picture.height(), options.angle);
  if (!plan) return std::nullopt;
  // A one-pixel side has no extent about its turning pixel, so at a multiple
  // of 90 degrees the result can have no pixels: that is no picture to encode.
  if (plan->width == 0 || plan->height == 0) return std::nullopt;

  std::optional<TBitmap> result = CreateResult(*plan);
  if (!result) return std::nullopt;

  if (format == pf32bit)
    RenderRotation<4>(picture, *plan, options.background, *result);
  else
    RenderRotation<3>(picture, *plan, options.background, *result);
  return result;
}

}  // namespace brisklume
