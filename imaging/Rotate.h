// Rotation by any angle with one bilinear sample per output pixel.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/Bitmap.h"

namespace brisklume {

// Raised by the numeric helpers for arguments that would overflow or have no
// value (infinite or not-a-number input); RotateAntialiased never raises it.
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

// Width and height of the raster RotateAntialiased makes of a Width x Height
// picture; nothing for a non-finite angle.
std::optional<std::pair<int, int>> RotatedSize(int Width, int Height, double Angle);

// Turns Bitmap clockwise (on screen) by Angle degrees about the pixel
// (width div 2, height div 2) and returns a new pf32bit raster just large
// enough for the turned picture. Pixels partly off the source blend with
// BackColor and are opaque; pixels wholly off it are BackColor with alpha 0.
// Returns nothing for an empty source, a pixel format other than 24 or 32
// bits, a non-finite angle, a result without pixels, or a result too large to
// allocate. Bitmap is not changed.
std::optional<TBitmap> RotateAntialiased(const TBitmap& Bitmap, TColor BackColor, double Angle);

}  // namespace brisklume
