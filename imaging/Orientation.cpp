#include "imaging/Orientation.h"

#include <cstring>

namespace brisklume {

namespace {

struct Point {
  int x;
  int y;
};

// The source pixel that lands at (x, y) of the upright result; w and h are
// the source's size.
Point SourceOf(int orientation, int x, int y, int w, int h) {
  switch (orientation) {
    case 2:
      return {w - 1 - x, y};  // mirrored left to right
    case 3:
      return {w - 1 - x, h - 1 - y};  // half a turn
    case 4:
      return {x, h - 1 - y};  // mirrored top to bottom
    case 5:
      return {y, x};  // mirrored along the main diagonal
    case 6:
      return {y, h - 1 - x};  // a quarter turn clockwise
    case 7:
      return {w - 1 - y, h - 1 - x};  // mirrored along the other diagonal
    case 8:
      return {w - 1 - y, x};  // a quarter turn anticlockwise
    default:
      return {x, y};
  }
}

}  // namespace

bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

TBitmap Orient(const TBitmap& source, const OrientationOptions& options) {
  const int orientation = options.orientation;
  if (orientation < 2 || orientation > 8) return source;
  const int w = source.width(), h = source.height();
  TBitmap result = SwapsSides(orientation) ? TBitmap::ForOverwrite(h, w, source.pixelFormat())
                                           : TBitmap::ForOverwrite(w, h, source.pixelFormat());
  result.setTransparent(source.transparent());
  if (source.transparentMode() == TTransparentMode::Fixed)
    result.setTransparentColor(source.transparentColor());
  const int bytes = source.bytesPerPixel();
  for (int y = 0; y < result.height(); ++y) {
    std::uint8_t* row = result.scanLine(y);
    for (int x = 0; x < result.width(); ++x) {
      const Point from = SourceOf(orientation, x, y, w, h);
      std::memcpy(row + std::size_t(x) * bytes,
                  source.scanLine(from.y) + std::size_t(from.x) * bytes, std::size_t(bytes));
    }
  }
  return result;
}

}  // namespace brisklume
