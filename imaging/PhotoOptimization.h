// Photo optimization: a local correction of brightness (the Y of YUV) that
// lifts dark pixels toward a lightness level and damps pixels in proportion
// to the brightness of a heavily blurred copy around them. U and V are kept.
// OptimizePhoto has the form of imaging/Operation.h; the rest are its
// building blocks.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "imaging/Operation.h"

namespace brisklume {

// Raised instead of letting an overflow or an invalid floating-point
// operation turn silently into an infinity or a NaN.
class PhotoOptimizationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A colour packed as 0x00RRGGBB: red in bits 16-23, blue in bits 0-7
// (the reverse of TColor's byte order).
using TPackedRGB = std::uint32_t;

constexpr TPackedRGB PackRGB(std::uint8_t Red, std::uint8_t Green, std::uint8_t Blue) {
  return (TPackedRGB(Red) << 16) | (TPackedRGB(Green) << 8) | TPackedRGB(Blue);
}

struct TYUV {
  long double Y;  // brightness
  long double U;  // colour differences
  long double V;
};

// The three bytes of a pf24bit pixel, in memory order.
struct TBGR {
  std::uint8_t Blue;
  std::uint8_t Green;
  std::uint8_t Red;
  bool operator==(const TBGR&) const = default;
};

TYUV RGBToYUV(TPackedRGB Color);

// Each channel is rounded half to even and limited to 0 ... 255. Raises
// PhotoOptimizationError when a channel cannot be rounded to a 64-bit integer.
TBGR YUVToRGB(long double Y, long double U, long double V);

// e^X to within about 1 %: a quadratic in the fraction of X*log2(e), scaled
// by a power of two. Raises PhotoOptimizationError for a NaN or infinite X
// and when the result overflows; tiny results underflow to 0.
long double FastExp(long double X);

// Each channel of each pixel becomes the truncated mean of the four diagonal
// neighbours at distance Offset, in place, rows top-down and pixels left to
// right, so neighbours already rewritten in this pass count with their new
// values. Neighbours above or left of the picture are replaced by the pixel's
// own row or column, those below or right of it by the last row or column.
// A negative Offset blurs exactly as its magnitude does. Bitmap must be
// pf24bit (std::invalid_argument otherwise).
void DiagonalBlur(TBitmap& Bitmap, std::int32_t Offset);

struct PhotoOptimizationOptions {
  // The program passes POColorLevel * 0.00007 and POLightnesLevel.
  long double colorFactor = 0;
  long double lightness = 0;
};

// The picture, switched to pf24bit, with its brightness corrected. Raises
// PhotoOptimizationError for a NaN lightness and wherever the arithmetic
// overflows or becomes invalid (only with extreme factors).
TBitmap OptimizePhoto(TBitmap picture, const PhotoOptimizationOptions& options);

}  // namespace brisklume
