// Rotation by any angle with one bilinear sample per output pixel, in the
// form of imaging/Operation.h.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include "imaging/Operation.h"

namespace brisklume {

// Raised by the numeric helpers for arguments that would overflow or have no
// value (infinite or not-a-number input); Rotate never raises it.
class RotateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Cosine of x degrees. Within 1e-7 of a multiple of 30 degrees the answer is
// taken from a table (1, 0.866025403784439, 0.5, 0, ...), so quarter and half
// turns give exact zeros and ones.
long double CosDegrees(long double x);

// Rounds v (>= 0) up to a whole number, except that a value within about 1e-9
// of a whole number counts as that number.
std::int64_t CeilTolerant(long double v);

// v rounded to the nearest integer (ties to even), then limited to 0 .. 255.
std::uint8_t ClampRound(long double v);

// Width and height of the raster Rotate makes of a Width x Height
// picture; nothing for a non-finite angle.
std::optional<std::pair<int, int>> RotatedSize(int Width, int Height, double Angle);

struct RotateOptions {
  double angle = 0;  // degrees, clockwise on screen
  TColor background = clBlack;
};

// Turns the picture by the angle about the pixel (width div 2, height div 2)
// into a new pf32bit raster just large enough for the turned picture. Pixels
// partly off the source blend with the background and are opaque; pixels
// wholly off it are the background with alpha 0. Returns nothing for an
// empty source, a pixel format other than 24 or 32 bits, a non-finite angle,
// a result without pixels, or a result too large to allocate.
std::optional<TBitmap> Rotate(const TBitmap& picture, const RotateOptions& options);

}  // namespace brisklume
