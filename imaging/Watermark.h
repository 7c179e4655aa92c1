// Watermarks: a line of text or a picture, rendered into a 32-bit raster whose
// alpha byte is the per-pixel coverage, then placed at one of nine positions
// and blended into the picture with a global opacity. Beneath the watermark
// the picture is softened towards its 7x7 mean by the watermark's strength.
// DrawWatermark has the form of imaging/Operation.h; the watermark raster is
// made here from text or from a picture already decoded, never from a file.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "imaging/Operation.h"
#include "platform/Picture.h"
#include "platform/TextRenderer.h"

namespace brisklume {

struct TPoint {
  int X = 0;
  int Y = 0;

  bool operator==(const TPoint&) const = default;
};

// One 32-bit pixel as laid out in a raster row.
struct TPixel32 {
  std::uint8_t B = 0;
  std::uint8_t G = 0;
  std::uint8_t R = 0;
  std::uint8_t A = 0;

  bool operator==(const TPixel32&) const = default;
};

// A raster handed to the blend in a form it cannot use.
class WatermarkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The almost-black 1 for a light font colour, white for a dark one.
TColor ContrastColor(TColor Color);

// Squared RGB distance scaled to 0..1 (divided by 3 * 255^2).
long double ColorDistance(TColor Color1, TColor Color2);

// How much a rendered text pixel covers: Round(ColorDistance * 255).
std::uint8_t TextCoverage(TColor Pixel, TColor Background);

// Writes every pixel's coverage against `Background` into its alpha byte.
void SetTextCoverage(TBitmap& Watermark, TColor Background);

// `text` rendered as one line: 32-bit, text advance + 32 wide, ascent +
// descent high, the text on the ContrastColor background, coverage in the
// alpha byte.
// A text larger than `maxPixels` is refused (std::length_error) before its
// raster is made.
TBitmap MakeTextWatermark(const std::string& text, const TFont& font,
                          std::uint64_t maxPixels = kDefaultMaxPixels);

// A decoded picture as a 32-bit watermark: a PNG's alpha as coverage (its
// colours composed over black), full coverage for every other picture.
TBitmap ImageWatermark(TPicture picture);

// Top-left corner of the watermark for position 0..8 (row * 3 + column).
TPoint WatermarkOrigin(int WatermarkPos, const TBitmap& Destination, const TBitmap& Watermark);

struct WatermarkOptions {
  const TBitmap& watermark;  // 32-bit, coverage in the alpha byte; may be empty
  TPoint origin;             // where its top-left pixel goes (WatermarkOrigin)
  std::uint8_t opacity = 0;
};

// The picture turned into 32 bits per pixel with the watermark blended in
// with radius 3 and shift 3 (BlendBitmap).
TBitmap DrawWatermark(TBitmap picture, const WatermarkOptions& options);

// Blends the 32-bit `Source` into the 32-bit `Destination` with its top-left
// pixel at (X, Y), in place, row by row; parts outside `Destination` are
// clipped. Raises WatermarkError for a raster that is not 32-bit or a
// radius above 127.
void BlendBitmap(const TBitmap& Source, TBitmap& Destination, std::int32_t X, std::int32_t Y,
                 std::uint8_t Alpha, std::int32_t Radius, std::int32_t Shift);

// The pixel at (X, Y) with X and Y clamped into the raster. Raises
// WatermarkError for an empty raster. A 24-bit raster answers alpha 255.
TPixel32 ClampedPixel(const TBitmap& Bitmap, int X, int Y);

}  // namespace brisklume
