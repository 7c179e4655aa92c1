#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "TestSupport.h"
#include "imaging/Flatten.h"

namespace brisklume {
namespace {

// Every channel value under every alpha: pixel (c, a) holds blue c, green
// 255 - c, red c / 2 and alpha a.
TBitmap EveryChannelUnderEveryAlpha() {
  TBitmap bitmap(256, 256, pf32bit);
  for (int a = 0; a < 256; ++a) {
    std::uint8_t* p = bitmap.scanLine(a);
    for (int c = 0; c < 256; ++c, p += 4) {
      p[0] = std::uint8_t(c);
      p[1] = std::uint8_t(255 - c);
      p[2] = std::uint8_t(c / 2);
      p[3] = std::uint8_t(a);
    }
  }
  return bitmap;
}

TEST(FlattenOntoWhite, ComposesOverWhiteRoundedAndMakesOpaque) {
  const TBitmap source = EveryChannelUnderEveryAlpha();
  const TBitmap flat = FlattenOntoWhite(source);
  ASSERT_EQ(flat.pixelFormat(), pf32bit);
  for (int a = 0; a < 256; ++a)
    for (int c = 0; c < 256; ++c) {
      const std::uint8_t* in = source.scanLine(a) + c * 4;
      const std::uint8_t* out = flat.scanLine(a) + c * 4;
      // c * a / 255 never ends in a half: 255 is odd.
      for (int channel = 0; channel < 3; ++channel)
        ASSERT_EQ(out[channel], std::lround(in[channel] * a / 255.0) + 255 - a)
            << "value " << int(in[channel]) << " alpha " << a;
      ASSERT_EQ(out[3], 255) << "alpha " << a;
    }
  // Rounding, not truncation: 1 * 128 / 255 is just over a half.
  EXPECT_EQ(flat.scanLine(128)[4], 128);
}

TEST(FlattenOntoWhite, LeavesA24BitPictureAsItIs) {
  const TBitmap picture = test::MakePattern(5, 3);
  const TBitmap flat = FlattenOntoWhite(picture);
  EXPECT_EQ(flat.pixelFormat(), pf24bit);
  EXPECT_TRUE(SamePixels(flat, picture));
}

}  // namespace
}  // namespace brisklume
