// Pixel effects applied to a freshly loaded picture before it is resized.
// Each works in place, keeps the size and first switches the raster to
// pf24bit (any alpha channel is dropped).
#pragma once

#include <cstdint>
#include <stdexcept>

#include "platform/Bitmap.h"
#include "platform/FilterMatrix.h"

namespace brisklume {

// Raised for an effect argument that would push channels out of 0 ... 255.
class EffectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Gray = Round((R*0.3 + G*0.6) + B*0.1) in extended precision, ties to even.
void GrayscaleBitmap(TBitmap& Bitmap);

// Horizontal false: upside down; true: mirrored left to right.
void FlipBitmap(TBitmap& Bitmap, bool Horizontal);

// Every channel v becomes 255 - v.
void InvertBitmap(TBitmap& Bitmap);

// Pulls each pixel's left, right, upper and lower neighbour toward it where
// they differ, visiting centres row by row from column 1 and reading
// neighbours already pulled; the picture wraps around at the right, top and
// bottom edges. A differing neighbour keeps 50 / (Level + 50) of its distance
// per channel. Level is 1 ... 100 in the program; EffectError for Level < 0.
void AntialiasBitmap(TBitmap& Bitmap, std::int32_t Level);

// Brown-toned gray: m = (R + G + B) div 3 becomes (m + 2*Depth, m + Depth, m)
// as (R, G, B), each limited to 255. Depth is 1 ... 50 in the program;
// EffectError for Depth < 0.
void SepiaBitmap(TBitmap& Bitmap, std::int32_t Depth);

// The divisor FilterBitmap uses: the absolute value of the matrix's sum
// (formed in 32-bit two's complement), 1 for a sum of 0, kept to its low
// 16 bits. It is 0, and the filter fails, for a non-zero multiple of 65536.
std::uint16_t FilterDivisor(const TFilterMatrix& Matrix);

// 3x3 convolution with the matrix (Convolve3x3) and FilterDivisor; raises
// ConvolutionError when that divisor is 0.
void FilterBitmap(TBitmap& Bitmap, const TFilterMatrix& Matrix);

}  // namespace brisklume
