#include "imaging/Effects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "imaging/Convolution.h"

namespace brisklume {

namespace {

constexpr std::size_t kPixelBytes = 3;  // pf24bit: blue, green, red
enum { kBlue = 0, kGreen = 1, kRed = 2 };

// --- Grayscale --------------------------------------------------------------

// Gray of a pixel whose exact value k / 10 (k = 3R + 6G + B) ends in .5: the
// formula's own rounding errors decide, so it is evaluated as written in x87
// extended precision. Its result lies within 1e-15 of the exact half, so
// comparing with that half rounds it like std::nearbyint (ties to even)
// without a library call.
std::uint8_t TieGray(std::uint8_t red, std::uint8_t green, std::uint8_t blue, unsigned k) {
  const long double value = (red * 0.3L + green * 0.6L) + blue * 0.1L;
  const unsigned below = k / 10;
  const long double half = below + 0.5L;
  if (value < half) return std::uint8_t(below);
  if (value > half) return std::uint8_t(below + 1);
  return std::uint8_t(below % 2 == 0 ? below : below + 1);
}

// Round((R*0.3 + G*0.6) + B*0.1) in extended precision. The extended value
// differs from the exact k / 10 by less than 1e-15, so away from a tie it
// rounds to the integer nearest to k / 10 and needs no floating point.
std::uint8_t Gray(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  const unsigned k = 3u * red + 6u * green + blue;
  if (k % 10 == 5) return TieGray(red, green, blue, k);
  return std::uint8_t((k + 5) / 10);
}

// --- Anti-aliasing ----------------------------------------------------------

// Pulled value of a neighbour channel n against centre channel c, indexed
// [c * 256 + n]: Round(c + ((n - c) * 50) / (Level + 50)) in extended
// precision. Tabulating the pure formula once per call keeps the pixel loop
// free of x87 divisions without changing any result.
class PullTable {
 public:
  explicit PullTable(std::int32_t level) : pulled_(256 * 256) {
    const long double denominator = std::int64_t(level) + 50;  // no 32-bit overflow
    for (int c = 0; c < 256; ++c)
      for (int n = 0; n < 256; ++n)
        pulled_[c * 256 + n] = std::uint8_t(std::nearbyint(c + ((n - c) * 50) / denominator));
  }
  std::uint8_t operator()(std::uint8_t centre, std::uint8_t neighbour) const {
    return pulled_[centre * 256u + neighbour];
  }

 private:
  std::vector<std::uint8_t> pulled_;
};

// A pixel's three bytes packed as blue | green << 8 | red << 16, so that
// pixels compare and travel as one integer.
using TPixel = std::uint32_t;

inline TPixel LoadPixel(const std::uint8_t* p) {
  return p[0] | TPixel(p[1]) << 8 | TPixel(p[2]) << 16;
}

inline void StorePixel(std::uint8_t* p, TPixel pixel) {
  p[0] = std::uint8_t(pixel);
  p[1] = std::uint8_t(pixel >> 8);
  p[2] = std::uint8_t(pixel >> 16);
}

inline TPixel Pulled(TPixel neighbour, TPixel centre, const PullTable& pull) {
  if (neighbour == centre) return neighbour;
  TPixel result = 0;
  for (int shift = 0; shift < 24; shift += 8)
    result |= TPixel(pull(std::uint8_t(centre >> shift), std::uint8_t(neighbour >> shift)))
              << shift;
  return result;
}

inline void PullInPlace(std::uint8_t* neighbour, TPixel centre, const PullTable& pull) {
  const TPixel value = LoadPixel(neighbour);
  if (value != centre) StorePixel(neighbour, Pulled(value, centre, pull));
}

// Centres are columns 1 ... W-1 of the row; the right neighbour of the last
// column is column 0 of the same row. The pixels on either side of the
// centre are carried from step to step: the left one is the previous centre,
// which its own step left alone, and the next centre is the right neighbour
// just pulled. That gives the same values as reading them back, without
// reloading bytes that were stored a moment ago.
void AntialiasRow(std::uint8_t* row, std::uint8_t* rowAbove, std::uint8_t* rowBelow, int width,
                  const PullTable& pull) {
  TPixel left = LoadPixel(row);
  TPixel centre = LoadPixel(row + kPixelBytes);
  for (int x = 1; x < width; ++x) {
    const std::size_t at = std::size_t(x) * kPixelBytes;
    StorePixel(row + at - kPixelBytes, Pulled(left, centre, pull));
    TPixel right = 0;
    if (x + 1 < width) {
      right = Pulled(LoadPixel(row + at + kPixelBytes), centre, pull);
      StorePixel(row + at + kPixelBytes, right);
    } else {
      PullInPlace(row, centre, pull);  // with W = 2 again, against its new value
    }
    PullInPlace(rowAbove + at, centre, pull);
    PullInPlace(rowBelow + at, centre, pull);
    left = centre;
    centre = right;
  }
}

}  // namespace

void GrayscaleRow(std::uint8_t* row, int width) {
  const std::size_t rowBytes = std::size_t(width) * kPixelBytes;
  for (std::size_t i = 0; i < rowBytes; i += kPixelBytes) {
    const std::uint8_t gray = Gray(row[i + kRed], row[i + kGreen], row[i + kBlue]);
    row[i + kBlue] = row[i + kGreen] = row[i + kRed] = gray;
  }
}

TBitmap Grayscale(TBitmap picture) {
  picture.setPixelFormat(pf24bit);
  for (int y = 0; y < picture.height(); ++y) GrayscaleRow(picture.scanLine(y), picture.width());
  return picture;
}

TBitmap FlipUpsideDown(TBitmap picture) {
  picture.setPixelFormat(pf24bit);
  const int height = picture.height();
  // The middle row of an odd height stays where it is.
  const std::size_t rowBytes = picture.stride();
  std::vector<std::uint8_t> spare(rowBytes);
  for (int y = 0; y < height / 2; ++y) {
    std::uint8_t* top = picture.scanLine(y);
    std::uint8_t* bottom = picture.scanLine(height - 1 - y);
    std::memcpy(spare.data(), top, rowBytes);
    std::memcpy(top, bottom, rowBytes);
    std::memcpy(bottom, spare.data(), rowBytes);
  }
  return picture;
}

void MirrorRow(std::uint8_t* row, int width) {
  for (int k = 0; k < width / 2; ++k)
    std::swap_ranges(row + k * kPixelBytes, row + (k + 1) * kPixelBytes,
                     row + (width - 1 - k) * kPixelBytes);
}

TBitmap Mirror(TBitmap picture) {
  picture.setPixelFormat(pf24bit);
  for (int y = 0; y < picture.height(); ++y) MirrorRow(picture.scanLine(y), picture.width());
  return picture;
}

void InvertRow(std::uint8_t* row, int width) {
  const std::size_t rowBytes = std::size_t(width) * kPixelBytes;
  // Fixed-size blocks let the compiler vectorise at -O2.
  constexpr std::size_t kBlock = 16;
  std::size_t i = 0;
  for (; i + kBlock <= rowBytes; i += kBlock)
    for (std::size_t k = i; k < i + kBlock; ++k) row[k] = std::uint8_t(255 - row[k]);
  for (; i < rowBytes; ++i) row[i] = std::uint8_t(255 - row[i]);
}

TBitmap Invert(TBitmap picture) {
  picture.setPixelFormat(pf24bit);
  for (int y = 0; y < picture.height(); ++y) InvertRow(picture.scanLine(y), picture.width());
  return picture;
}

TBitmap Antialias(TBitmap picture, const AntialiasOptions& options) {
  // From -50 down the formula divides by zero or leaves the range between
  // centre and neighbour; between -49 and -1 it can overshoot 0 ... 255.
  if (options.level < 0)
    throw EffectError("Anti-aliasing level " + std::to_string(options.level) + " is negative");
  picture.setPixelFormat(pf24bit);
  const int width = picture.width();
  const int height = picture.height();
  if (width < 2) return picture;  // column 0 is never a centre
  const PullTable pull(options.level);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* above = picture.scanLine(y == 0 ? height - 1 : y - 1);
    std::uint8_t* below = picture.scanLine(y == height - 1 ? 0 : y + 1);
    AntialiasRow(picture.scanLine(y), above, below, width, pull);
  }
  return picture;
}

void SepiaRow(std::uint8_t* row, int width, const SepiaOptions& options) {
  // A negative depth would push red and green below 0.
  if (options.depth < 0)
    throw EffectError("Sepia depth " + std::to_string(options.depth) + " is negative");
  // 64-bit so that a huge depth saturates instead of overflowing.
  const std::int64_t depth = options.depth;
  const std::size_t rowBytes = std::size_t(width) * kPixelBytes;
  for (std::size_t i = 0; i < rowBytes; i += kPixelBytes) {
    const std::int64_t mean = (row[i + kRed] + row[i + kGreen] + row[i + kBlue]) / 3;
    row[i + kRed] = std::uint8_t(std::min<std::int64_t>(mean + 2 * depth, 255));
    row[i + kGreen] = std::uint8_t(std::min<std::int64_t>(mean + depth, 255));
    row[i + kBlue] = std::uint8_t(mean);
  }
}

TBitmap Sepia(TBitmap picture, const SepiaOptions& options) {
  if (options.depth < 0)
    throw EffectError("Sepia depth " + std::to_string(options.depth) + " is negative");
  picture.setPixelFormat(pf24bit);
  for (int y = 0; y < picture.height(); ++y)
    SepiaRow(picture.scanLine(y), picture.width(), options);
  return picture;
}

std::uint16_t FilterDivisor(const TFilterMatrix& Matrix) {
  std::uint32_t sum = 0;  // 32-bit two's complement, wrapping like the weights' own sum
  for (std::int32_t w : Matrix) sum += std::uint32_t(w);
  const std::uint32_t magnitude = std::int32_t(sum) < 0 ? 0u - sum : sum;
  return magnitude == 0 ? 1 : std::uint16_t(magnitude);
}

TBitmap FilterWithMatrix(TBitmap picture, const MatrixFilterOptions& options) {
  return Convolve3x3(std::move(picture), {options.matrix, FilterDivisor(options.matrix)});
}

}  // namespace brisklume
