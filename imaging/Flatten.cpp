#include "imaging/Flatten.h"

#include <cstdint>

namespace brisklume {

TBitmap FlattenOntoWhite(TBitmap picture) {
  if (picture.pixelFormat() != pf32bit) return picture;
  for (int y = 0; y < picture.height(); ++y) {
    std::uint8_t* pixel = picture.scanLine(y);
    for (int x = 0; x < picture.width(); ++x, pixel += 4) {
      const unsigned alpha = pixel[3];
      // An odd divisor never leaves a half, so adding 127 rounds exactly.
      for (int channel = 0; channel < 3; ++channel)
        pixel[channel] = std::uint8_t((pixel[channel] * alpha + 255 * (255 - alpha) + 127) / 255);
      pixel[3] = 255;
    }
  }
  return picture;
}

}  // namespace brisklume
