// Pixel effects applied to a freshly loaded picture before it is resized, in
// the form of imaging/Operation.h. Each rewrites the picture's own pixels,
// keeps the size and first switches the raster to pf24bit (any alpha channel
// is dropped).
#pragma once

#include <cstdint>
#include <stdexcept>

#include "imaging/Operation.h"
#include "platform/FilterMatrix.h"

namespace brisklume {

// Raised for an effect argument that would push channels out of 0 ... 255.
class EffectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Gray = Round((R*0.3 + G*0.6) + B*0.1) in extended precision, ties to even.
TBitmap Grayscale(TBitmap picture);

// The picture upside down.
TBitmap FlipUpsideDown(TBitmap picture);

// The picture mirrored left to right.
TBitmap Mirror(TBitmap picture);

// Every channel v becomes 255 - v.
TBitmap Invert(TBitmap picture);

struct AntialiasOptions {
  std::int32_t level = 0;  // 1 ... 100 in the program; EffectError below 0
};

// Pulls each pixel's left, right, upper and lower neighbour toward it where
// they differ, visiting centres row by row from column 1 and reading
// neighbours already pulled; the picture wraps around at the right, top and
// bottom edges. A differing neighbour keeps 50 / (level + 50) of its distance
// per channel.
TBitmap Antialias(TBitmap picture, const AntialiasOptions& options);

struct SepiaOptions {
  std::int32_t depth = 0;  // 1 ... 50 in the program; EffectError below 0
};

// Brown-toned gray: m = (R + G + B) div 3 becomes (m + 2*depth, m + depth, m)
// as (R, G, B), each limited to 255.
TBitmap Sepia(TBitmap picture, const SepiaOptions& options);

// The effects that change each row on its own, for one pf24bit row of
// `width` pixels: what the whole-picture forms above do to every row (they
// are made of these), for a picture that comes a few rows at a time.
void GrayscaleRow(std::uint8_t* row, int width);
void MirrorRow(std::uint8_t* row, int width);
void InvertRow(std::uint8_t* row, int width);
void SepiaRow(std::uint8_t* row, int width, const SepiaOptions& options);

// The divisor the matrix filter uses: the absolute value of the matrix's sum
// (formed in 32-bit two's complement), 1 for a sum of 0, kept to its low
// 16 bits. It is 0, and the filter fails, for a non-zero multiple of 65536.
std::uint16_t FilterDivisor(const TFilterMatrix& Matrix);

struct MatrixFilterOptions {
  TFilterMatrix matrix{};
};

// 3x3 convolution with the matrix (Convolve3x3) and FilterDivisor; raises
// ConvolutionError when that divisor is 0.
TBitmap FilterWithMatrix(TBitmap picture, const MatrixFilterOptions& options);

}  // namespace brisklume
