#include "imaging/Convolution.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

namespace brisklume {

namespace {

using TWeights = std::array<std::int32_t, 9>;

constexpr std::size_t kChannels = 3;

// Loops over a row run in fixed-size blocks so that the compiler vectorises
// them at -O2, whose cost model refuses loops of unknown length.
constexpr std::size_t kBlock = 16;

// The weights' sum in 32-bit two's-complement arithmetic; 0 is taken as 1 so
// that only kernels with a negative sum wrap around in RangeByte.
std::int32_t WeightSumOf(const TWeights& weights) {
  std::uint32_t sum = 0;
  for (std::int32_t w : weights) sum += std::uint32_t(w);
  return sum == 0 ? 1 : std::int32_t(sum);
}

// The largest magnitude a channel sum can reach: sum of |w| * 255.
std::int64_t LargestSumOf(const TWeights& weights) {
  std::int64_t largest = 0;
  for (std::int32_t w : weights) largest += (w < 0 ? -std::int64_t(w) : std::int64_t(w)) * 255;
  return largest;
}

// Sums that cannot leave the 16-bit range are formed in 16-bit lanes, twice
// as many per vector, with the same values as in 32 bits.
bool SumsFit16Bits(const TWeights& weights) { return LargestSumOf(weights) <= INT16_MAX; }

template <class Lane>
std::array<Lane, 9> LaneWeights(const TWeights& weights) {
  std::array<Lane, 9> lanes;
  std::transform(weights.begin(), weights.end(), lanes.begin(),
                 [](std::int32_t w) { return Lane(w); });
  return lanes;
}

// Division truncating toward zero by the picture's divisor. A hardware divide
// per channel would dominate the filter, so the dividers below multiply by a
// rounded-up reciprocal instead, which gives the exact quotient (Lemire,
// Kaser, Kurz: "Faster remainder by direct computation", 2019: for N-bit
// magnitudes and F >= N + ceil(log2 d), floor(m / d) = (m * ceil(2^F / d)) >> F).

struct IdentityDivider {
  std::int32_t operator()(std::int32_t n) const { return n; }
};

// Any 32-bit sum (F = 64); keeps the high half of a 128-bit product.
class WideDivider {
 public:
  explicit WideDivider(std::uint16_t divisor)
      : divisor_(divisor), reciprocal_(divisor > 1 ? UINT64_MAX / divisor + 1 : 0) {}

  std::int32_t operator()(std::int32_t n) const {
    if (divisor_ == 1) return n;  // 2^64 does not fit the reciprocal
    const std::uint32_t magnitude = n < 0 ? 0u - std::uint32_t(n) : std::uint32_t(n);
    __extension__ using Product = unsigned __int128;
    const auto quotient = std::int32_t((Product(reciprocal_) * magnitude) >> 64);  // < 2^31
    return n < 0 ? -quotient : quotient;
  }

 private:
  std::uint16_t divisor_;
  std::uint64_t reciprocal_;
};

// Sums of at most 15-bit magnitude (F = 15 + ceil(log2 d) <= 31): the product
// stays below 2^32, so it vectorises in 32-bit lanes.
class NarrowDivider {
 public:
  explicit NarrowDivider(std::uint16_t divisor) {
    int bits = 0;  // ceil(log2 divisor)
    while ((1u << bits) < divisor) ++bits;
    shift_ = 15 + bits;
    reciprocal_ = std::uint32_t(((std::uint64_t(1) << shift_) + divisor - 1) / divisor);
  }

  std::int32_t operator()(std::int32_t n) const {
    const std::uint32_t magnitude = n < 0 ? 0u - std::uint32_t(n) : std::uint32_t(n);
    const auto quotient = std::int32_t((magnitude * reciprocal_) >> shift_);
    return n < 0 ? -quotient : quotient;
  }

 private:
  std::uint32_t reciprocal_;
  int shift_;
};

// Repeats the edge pixels of the row held in padded[3 ...] into the pixel
// before it and the one after it.
void PadRow(std::uint8_t* padded, std::size_t rowBytes) {
  std::memcpy(padded, padded + kChannels, kChannels);
  std::memcpy(padded + kChannels + rowBytes, padded + rowBytes, kChannels);
}

// Copies picture row y into a row two pixels wider whose first and last pixel
// repeat the row's edge pixels.
void LoadPaddedRow(const TBitmap& bitmap, int y, std::uint8_t* padded) {
  const std::size_t rowBytes = bitmap.stride();
  std::memcpy(padded + kChannels, bitmap.scanLine(y), rowBytes);
  PadRow(padded, rowBytes);
}

// One channel sum of a row: i is the byte of the left neighbour in the padded
// rows, so +3 is the centre column and +6 the right one. Unsigned lanes give
// the wrap-around without undefined behaviour.
template <class Lane>
inline Lane WeightedSum(const std::uint8_t* above, const std::uint8_t* at,
                        const std::uint8_t* below, std::size_t i, const Lane* w) {
  return Lane(w[0] * above[i] + w[1] * above[i + 3] + w[2] * above[i + 6] +  //
              w[3] * at[i] + w[4] * at[i + 3] + w[5] * at[i + 6] +           //
              w[6] * below[i] + w[7] * below[i + 3] + w[8] * below[i + 6]);
}

// Channel sums of one output row of `count` bytes. The order of the additions
// within a sum does not matter in modular arithmetic.
template <class Lane>
void WeightedSums(const std::uint8_t* __restrict above, const std::uint8_t* __restrict at,
                  const std::uint8_t* __restrict below, std::size_t count, const Lane* __restrict w,
                  std::int32_t* __restrict sums) {
  using SignedLane = std::make_signed_t<Lane>;
  std::size_t i = 0;
  for (; i + kBlock <= count; i += kBlock)
    for (std::size_t k = i; k < i + kBlock; ++k)
      sums[k] = SignedLane(WeightedSum(above, at, below, k, w));
  for (; i < count; ++i) sums[i] = SignedLane(WeightedSum(above, at, below, i, w));
}

// RangeByte for a kernel whose weights sum to 0 or more.
inline std::uint8_t ClampByte(std::int32_t n) { return std::uint8_t(std::clamp(n, 0, 255)); }

// RangeByte for a kernel whose weights sum to less than 0: the closed form of
// "add (or subtract) 255 until the value is in range", which would loop
// millions of times for sums near the 32-bit limits.
inline std::uint8_t WrapByte(std::int32_t n) {
  if (n >= 1 && n <= 254) return std::uint8_t(n);
  if (n == 0) return 255;
  if (n == 255) return 0;
  if (n < 0) {
    const std::int32_t rest = n % 255;  // -254 ... 0
    return std::uint8_t(rest == 0 ? 0 : rest + 255);
  }
  return std::uint8_t((n - 1) % 255 + 1);
}

// Writes one row's sums, divided and brought into bytes.
template <class Divider>
void StoreRow(const std::int32_t* __restrict sums, std::size_t count, const Divider& divide,
              std::int32_t weightSum, std::uint8_t* __restrict row) {
  if (weightSum < 0) {
    for (std::size_t i = 0; i < count; ++i) row[i] = WrapByte(divide(sums[i]));
    return;
  }
  std::size_t i = 0;
  for (; i + kBlock <= count; i += kBlock)
    for (std::size_t k = i; k < i + kBlock; ++k) row[k] = ClampByte(divide(sums[k]));
  for (; i < count; ++i) row[i] = ClampByte(divide(sums[i]));
}

// One filtered row from the padded rows above, at and below it.
template <class Lane, class Divider>
void FilterRow(const std::uint8_t* above, const std::uint8_t* at, const std::uint8_t* below,
               std::size_t rowBytes, const std::array<Lane, 9>& w, const Divider& divide,
               std::int32_t weightSum, std::int32_t* sums, std::uint8_t* out) {
  WeightedSums(above, at, below, rowBytes, w.data(), sums);
  StoreRow(sums, rowBytes, divide, weightSum, out);
}

// Filtering in place needs the original rows above, at and below the row
// being written; three padded copies rolled down the picture are enough and
// give the same neighbours as a padded copy of the whole picture.
template <class Lane, class Divider>
void FilterRows(TBitmap& bitmap, const std::array<Lane, 9>& w, const Divider& divide,
                std::int32_t weightSum) {
  const int height = bitmap.height();
  const std::size_t rowBytes = bitmap.stride();
  const std::size_t paddedBytes = rowBytes + 2 * kChannels;
  std::vector<std::uint8_t> padded(3 * paddedBytes);
  std::uint8_t* above = padded.data();
  std::uint8_t* at = above + paddedBytes;
  std::uint8_t* below = at + paddedBytes;
  LoadPaddedRow(bitmap, 0, above);  // the top edge repeats
  LoadPaddedRow(bitmap, 0, at);
  LoadPaddedRow(bitmap, std::min(1, height - 1), below);

  std::vector<std::int32_t> sums(rowBytes);
  for (int y = 0; y < height; ++y) {
    FilterRow(above, at, below, rowBytes, w, divide, weightSum, sums.data(), bitmap.scanLine(y));
    if (y + 1 == height) break;
    // Row y + 2 is still original: only rows up to y have been written.
    std::swap(above, at);
    std::swap(at, below);
    LoadPaddedRow(bitmap, std::min(y + 2, height - 1), below);
  }
}

}  // namespace

std::uint8_t RangeByte(std::int32_t n, std::int32_t WeightSum) {
  return WeightSum >= 0 ? ClampByte(n) : WrapByte(n);
}

// The lanes and divider the whole-picture filter would choose, bound into
// one row function.
Convolution3x3Rows::RowFilter Convolution3x3Rows::ChooseFilter(const ConvolutionOptions& options,
                                                               std::size_t rowBytes) {
  const TWeights& weights = options.weights;
  const std::int32_t weightSum = WeightSumOf(weights);
  auto bind = [&](auto lanes, auto divide) -> RowFilter {
    return [lanes, divide, weightSum, rowBytes, sums = std::vector<std::int32_t>(rowBytes)](
               const std::uint8_t* above, const std::uint8_t* at, const std::uint8_t* below,
               std::uint8_t* out) mutable {
      FilterRow(above, at, below, rowBytes, lanes, divide, weightSum, sums.data(), out);
    };
  };
  if (!SumsFit16Bits(weights))
    return bind(LaneWeights<std::uint32_t>(weights), WideDivider(options.divisor));
  if (options.divisor == 1) return bind(LaneWeights<std::uint16_t>(weights), IdentityDivider());
  return bind(LaneWeights<std::uint16_t>(weights), NarrowDivider(options.divisor));
}

Convolution3x3Rows::Convolution3x3Rows(int width, int height, const ConvolutionOptions& options)
    : height_(height),
      rowBytes_(std::size_t(std::max(width, 0)) * kChannels),
      paddedBytes_(rowBytes_ + 2 * kChannels),
      padded_(3 * paddedBytes_) {
  if (options.divisor == 0) throw ConvolutionError("Convolution divisor is 0: division by zero");
  filter_ = ChooseFilter(options, rowBytes_);
  above_ = padded_.data();
  at_ = above_ + paddedBytes_;
  below_ = at_ + paddedBytes_;
}

void Convolution3x3Rows::LoadNext(const SourceRows& source, std::uint8_t* padded) {
  source(padded + kChannels, rowBytes_, 1);
  PadRow(padded, rowBytes_);
}

void Convolution3x3Rows::Read(const SourceRows& source, std::uint8_t* rows, std::size_t stride,
                              int count) {
  for (int r = 0; r < count; ++r, ++next_) {
    if (next_ == 0) {
      LoadNext(source, at_);
      std::memcpy(above_, at_, paddedBytes_);  // the top edge repeats
    } else {
      std::swap(above_, at_);
      std::swap(at_, below_);
    }
    // Row next_ + 1, or the bottom edge repeated.
    if (next_ + 1 < height_)
      LoadNext(source, below_);
    else
      std::memcpy(below_, at_, paddedBytes_);
    filter_(above_, at_, below_, rows + std::size_t(r) * stride);
  }
}

TBitmap Convolve3x3(TBitmap picture, const ConvolutionOptions& options) {
  // Guarantees three bytes per pixel; any alpha is dropped.
  picture.setPixelFormat(pf24bit);
  // Nothing is divided in an empty picture, so only a real one can fail.
  if (picture.empty()) return picture;
  if (options.divisor == 0) throw ConvolutionError("Convolution divisor is 0: division by zero");

  const TWeights& weights = options.weights;
  const std::int32_t weightSum = WeightSumOf(weights);
  if (!SumsFit16Bits(weights))
    FilterRows(picture, LaneWeights<std::uint32_t>(weights), WideDivider(options.divisor),
               weightSum);
  else if (options.divisor == 1)
    FilterRows(picture, LaneWeights<std::uint16_t>(weights), IdentityDivider(), weightSum);
  else
    FilterRows(picture, LaneWeights<std::uint16_t>(weights), NarrowDivider(options.divisor),
               weightSum);
  return picture;
}

}  // namespace brisklume
