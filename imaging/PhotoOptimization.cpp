#include "imaging/PhotoOptimization.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace brisklume {

// All real arithmetic is long double (the x87 80-bit format on x86-64), one
// rounding per written operation and in the written order; build with
// -ffp-contract=off so that no multiply-add is fused.
static_assert(std::numeric_limits<long double>::digits == 64,
              "photo optimization is defined in 80-bit extended precision");
static_assert(std::endian::native == std::endian::little,
              "the significand is read from the low bytes");

namespace {

constexpr int kBlurOffset = 3;
constexpr int kBlurPasses = 6;
constexpr long double kLiftExponent = 0.24L;
constexpr long double kLogBias = 0.00001L;  // keeps ln away from 0

constexpr long double kTwoTo63 = 0x1p63L;

[[noreturn, gnu::cold, gnu::noinline]] void RaiseNonFinite(long double value,
                                                           const char* operation) {
  if (std::isnan(value))
    throw PhotoOptimizationError(std::string("Invalid floating-point operation in ") + operation);
  throw PhotoOptimizationError(std::string("Floating-point overflow in ") + operation);
}

[[noreturn, gnu::cold, gnu::noinline]] void RaiseUnroundable(long double value,
                                                             const char* operation) {
  const std::string text = std::isnan(value) ? "NaN" : std::to_string(value);
  throw PhotoOptimizationError(std::string("Invalid floating-point operation in ") + operation +
                               ": cannot round " + text + " to a 64-bit integer");
}

// An infinity or NaN here means an earlier step overflowed or was invalid.
long double RequireFinite(long double value, const char* operation) {
  if (!std::isfinite(value)) RaiseNonFinite(value, operation);
  return value;
}

// Adding 1.5 * 2^63 to a value below 2^62 in magnitude leaves no fraction
// bits in the 64-bit significand: the FPU rounds the sum to an integer in its
// default mode (nearest, ties to even) and the significand then reads
// 1.5 * 2^63 plus the rounded value. Much cheaper than a call to llrint.
constexpr long double kRoundingShift = 0x1.8p63L;
constexpr std::uint64_t kRoundingShiftSignificand = 0xC000000000000000u;
constexpr long double kShiftRoundingLimit = 0x1p62L;

// Round half to even into a 64-bit integer; values that do not fit (and NaN)
// are an invalid operation.
std::int64_t RoundToInt64(long double value, const char* operation) {
  if (std::fabs(value) < kShiftRoundingLimit) {
    const long double shifted = value + kRoundingShift;
    std::uint64_t significand;
    std::memcpy(&significand, &shifted, sizeof significand);  // the low 8 bytes
    return std::int64_t(significand - kRoundingShiftSignificand);
  }
  if (!(value >= -kTwoTo63 && value < kTwoTo63)) RaiseUnroundable(value, operation);
  return std::llrint(value);
}

std::uint8_t ClampToByte(std::int64_t value) {
  return std::uint8_t(std::clamp<std::int64_t>(value, 0, 255));
}

// 2^N for the exponents photos produce, doubled exactly at compile time.
constexpr int kSmallestTabledPower = -64;
constexpr auto kPowersOfTwo = [] {
  std::array<long double, 128> powers{};
  long double power = 1;
  for (int n = 0; n > kSmallestTabledPower; --n) power /= 2;
  for (long double& entry : powers) {
    entry = power;
    power *= 2;
  }
  return powers;
}();

// 2^N exactly: 0 below the smallest subnormal, infinity above the largest
// finite power. Clamping keeps N in int range without changing either end.
long double PowerOfTwo(std::int64_t N) {
  const std::int64_t index = N - kSmallestTabledPower;
  if (index >= 0 && index < std::int64_t(kPowersOfTwo.size()))
    return kPowersOfTwo[std::size_t(index)];
  return std::ldexp(1.0L, int(std::clamp<std::int64_t>(N, -20000, 20000)));
}

long double BrightnessOf(int Red, int Green, int Blue) {
  return (Red * 0.299L + Green * 0.587L) + Blue * 0.114L;
}

TPackedRGB PackedColorAt(const std::uint8_t* pixel) {
  return PackRGB(pixel[2], pixel[1], pixel[0]);
}

long double BrightnessAt(const std::uint8_t* pixel) {
  return BrightnessOf(pixel[2], pixel[1], pixel[0]);
}

// ---------------------------------------------------------------------------
// Diagonal blur

void RequirePf24bit(const TBitmap& bitmap) {
  if (bitmap.pixelFormat() != pf24bit)
    throw std::invalid_argument("DiagonalBlur needs a 24-bit raster");
}

// The neighbour's index at Distance before Index, or Index itself when that
// lies before the picture.
int IndexBefore(int Index, std::int64_t Distance) {
  return Index - Distance >= 0 ? int(Index - Distance) : Index;
}

// The neighbour's index at Distance after Index, or the last index when that
// lies beyond the picture. Which in-picture neighbour to use there is our
// choice: the last row (column) keeps the far side of the edge in view, the
// same way the near side falls back to the pixel's own row (column).
int IndexAfter(int Index, std::int64_t Distance, int Count) {
  return Index + Distance < Count ? int(Index + Distance) : Count - 1;
}

// One pixel, channel by channel; the four reads of a channel happen before
// its write and see whatever the pass has already rewritten.
void BlurPixel(std::uint8_t* target, const std::uint8_t* upper, const std::uint8_t* lower, int left,
               int right) {
  const std::uint8_t* upperLeft = upper + std::size_t(left) * 3;
  const std::uint8_t* lowerLeft = lower + std::size_t(left) * 3;
  const std::uint8_t* upperRight = upper + std::size_t(right) * 3;
  const std::uint8_t* lowerRight = lower + std::size_t(right) * 3;
  for (int c = 0; c < 3; ++c)
    target[c] = std::uint8_t((upperLeft[c] + lowerLeft[c] + upperRight[c] + lowerRight[c]) / 4);
}

// A row whose upper or lower neighbour row is the row itself: in place, in
// order, since pixels read pixels of the same row.
void BlurRowInOrder(std::uint8_t* row, const std::uint8_t* upper, const std::uint8_t* lower,
                    int width, std::int64_t distance) {
  for (int x = 0; x < width; ++x)
    BlurPixel(row + std::size_t(x) * 3, upper, lower, IndexBefore(x, distance),
              IndexAfter(x, distance, width));
}

// Bytes [begin, end) of a row that reads only the two other rows, each
// channel at the same place in the pixel 3*distance bytes before and after.
// Nothing here reads the row being written, so it may go in any order; the
// restrict pointers let the compiler vectorise it (g++ does at -O3).
void BlurInteriorBytes(std::uint8_t* __restrict row, const std::uint8_t* __restrict upper,
                       const std::uint8_t* __restrict lower, std::size_t begin, std::size_t end,
                       std::size_t shift) {
  for (std::size_t i = begin; i < end; ++i)
    row[i] = std::uint8_t(
        (unsigned(upper[i - shift]) + lower[i - shift] + upper[i + shift] + lower[i + shift]) >> 2);
}

// A row whose upper and lower neighbour rows are other rows.
void BlurRowFromOtherRows(std::uint8_t* row, const std::uint8_t* upper, const std::uint8_t* lower,
                          int width, std::int64_t distance) {
  // Columns [interiorBegin, interiorEnd) have both diagonal columns inside.
  const int interiorBegin = int(std::min<std::int64_t>(distance, width));
  const int interiorEnd = int(std::max<std::int64_t>(width - distance, interiorBegin));
  for (int x = 0; x < interiorBegin; ++x)
    BlurPixel(row + std::size_t(x) * 3, upper, lower, x, IndexAfter(x, distance, width));
  BlurInteriorBytes(row, upper, lower, std::size_t(interiorBegin) * 3, std::size_t(interiorEnd) * 3,
                    std::size_t(distance) * 3);
  for (int x = interiorEnd; x < width; ++x)
    BlurPixel(row + std::size_t(x) * 3, upper, lower, IndexBefore(x, distance), width - 1);
}

// ---------------------------------------------------------------------------
// Brightness correction

struct TToneCurve {
  long double ColorFactor;
  long double Lightness;
  long double LightnessPower;  // Lightness^0.24, needed only when Lightness > 0

  TToneCurve(long double colorFactor, long double lightness)
      : ColorFactor(colorFactor),
        Lightness(RequireComparable(lightness)),
        LightnessPower(lightness > 0 ? std::pow(lightness, kLiftExponent) : 0) {}

  // Every pixel compares its brightness with Lightness; with a NaN that
  // comparison is an invalid operation.
  static long double RequireComparable(long double lightness) {
    if (std::isnan(lightness))
      throw PhotoOptimizationError("Invalid floating-point operation: Lightness is NaN");
    return lightness;
  }
};

// A power curve through 0 and (Lightness, Lightness) for pixels darker than
// Lightness; brighter ones are left alone.
long double LiftTowardLightness(long double Y, const TToneCurve& curve) {
  if (!(curve.Lightness > Y)) return Y;
  return RequireFinite((curve.Lightness * std::pow(Y, kLiftExponent)) / curve.LightnessPower,
                       "the brightness lift");
}

// E = ln(lift(Y) + 0.00001) of a colour costs a logarithm and, for dark
// colours, a power, yet depends on the colour alone, and photos repeat
// colours a lot. A direct-mapped table keyed by the colour hands back the
// very value computed the first time, so results do not change.
class TLogBrightnessCache {
 public:
  explicit TLogBrightnessCache(const TToneCurve& curve) : curve_(curve), slots_(kSlotCount) {}

  long double Lookup(TPackedRGB colour, long double Y) {
    Slot& slot = slots_[(colour * 2654435761u) >> (32 - kSlotBits)];  // Fibonacci hashing
    if (slot.colour != colour) {
      slot.colour = colour;
      slot.logBrightness = std::log(LiftTowardLightness(Y, curve_) + kLogBias);
    }
    return slot.logBrightness;
  }

 private:
  static constexpr int kSlotBits = 16;
  static constexpr std::size_t kSlotCount = std::size_t(1) << kSlotBits;
  static constexpr TPackedRGB kNoColour = 0xFFFFFFFF;  // packed colours use 24 bits

  struct Slot {
    long double logBrightness = 0;
    TPackedRGB colour = kNoColour;
  };

  const TToneCurve& curve_;
  std::vector<Slot> slots_;
};

// exp(E) times the mean of e^(-c*Yb), e^(-3c*Yb) and e^(-0.333c*Yb), each
// factor folded into the exponent so that it costs one FastExp.
long double DampBySurroundings(long double E, long double blurredY, long double c) {
  const long double T1 = FastExp(E - blurredY * c);
  const long double T2 = FastExp(E - (blurredY * 3) * c);
  const long double T3 = FastExp(E - (blurredY * 0.333L) * c);
  return ((T1 + T2) + T3) / 3;
}

// Flattened: long double travels through memory at every call, and the
// per-pixel helpers are small.
[[gnu::flatten]] void OptimizeRow(std::uint8_t* row, const std::uint8_t* blurredRow, int width,
                                  long double colorFactor, TLogBrightnessCache& logBrightness) {
  for (int x = 0; x < width; ++x, row += 3, blurredRow += 3) {
    const TPackedRGB colour = PackedColorAt(row);
    const TYUV yuv = RGBToYUV(colour);
    const long double E = logBrightness.Lookup(colour, yuv.Y);
    const long double Y = DampBySurroundings(E, BrightnessAt(blurredRow), colorFactor);
    const TBGR result = YUVToRGB(Y, yuv.U, yuv.V);
    row[0] = result.Blue;
    row[1] = result.Green;
    row[2] = result.Red;
  }
}

}  // namespace

TYUV RGBToYUV(TPackedRGB Color) {
  const int R = int((Color >> 16) & 0xFF);
  const int G = int((Color >> 8) & 0xFF);
  const int B = int(Color & 0xFF);
  return {BrightnessOf(R, G, B), (R * -0.14713L - G * 0.28886L) + B * 0.436L,
          (R * 0.615L - G * 0.51499L) - B * 0.10001L};
}

TBGR YUVToRGB(long double Y, long double U, long double V) {
  const long double red = V * 1.13983L + Y;
  const long double green = (Y - U * 0.39465L) - V * 0.5806L;
  const long double blue = U * 2.03211L + Y;
  return {ClampToByte(RoundToInt64(blue, "YUVToRGB")), ClampToByte(RoundToInt64(green, "YUVToRGB")),
          ClampToByte(RoundToInt64(red, "YUVToRGB"))};
}

long double FastExp(long double X) {
  const long double T = X * std::numbers::log2e_v<long double>;
  const std::int64_t N = RoundToInt64(T, "FastExp");
  const long double F = (T - N) - 0.0138999122173L;
  const long double P = (1 + 0.6931471805599L * F) + 0.2402265069591L * (F * F);
  return RequireFinite((P * 1.009681248L) * PowerOfTwo(N), "FastExp");
}

void DiagonalBlur(TBitmap& Bitmap, std::int32_t Offset) {
  if (Offset == 0) return;
  RequirePf24bit(Bitmap);
  // -Offset names the same four diagonal neighbours with their roles swapped,
  // and the sum is symmetric, so only the distance matters. Taking it in 64
  // bits keeps every neighbour inside the picture even for the extreme
  // offsets, where 32-bit index arithmetic would wrap.
  const std::int64_t distance = Offset < 0 ? -std::int64_t(Offset) : std::int64_t(Offset);
  const int width = Bitmap.width();
  const int height = Bitmap.height();
  for (int y = 0; y < height; ++y) {
    const int upperY = IndexBefore(y, distance);
    const int lowerY = IndexAfter(y, distance, height);
    std::uint8_t* row = Bitmap.scanLine(y);
    const std::uint8_t* upper = Bitmap.scanLine(upperY);
    const std::uint8_t* lower = Bitmap.scanLine(lowerY);
    if (upperY == y || lowerY == y)
      BlurRowInOrder(row, upper, lower, width, distance);
    else
      BlurRowFromOtherRows(row, upper, lower, width, distance);
  }
}

TBitmap OptimizePhoto(TBitmap picture, const PhotoOptimizationOptions& options) {
  const TToneCurve curve(options.colorFactor, options.lightness);
  picture.setPixelFormat(pf24bit);
  // The surroundings come from a blurred copy, so a pixel's result does not
  // depend on pixels already rewritten.
  TBitmap blurred(picture);
  for (int pass = 0; pass < kBlurPasses; ++pass) DiagonalBlur(blurred, kBlurOffset);
  TLogBrightnessCache logBrightness(curve);
  for (int y = 0; y < picture.height(); ++y)
    OptimizeRow(picture.scanLine(y), blurred.scanLine(y), picture.width(), options.colorFactor,
                logBrightness);
  return picture;
}

}  // namespace brisklume
