/*
 * Checks the watermark code: placement by WatermarkOrigin, the colour helpers ContrastColor,
 * ColorDistance and TextCoverage, edge-clamped reads by ClampedPixel, the blend done by
 * DrawWatermark and BlendBitmap, text watermarks from MakeTextWatermark and the text renderer, and
 * picture watermarks from ImageWatermark. Uniform, SetPixel32 and Gray build 32-bit rasters and
 * pixels, and BlendOnePixel reduces a blend to one watermark pixel over a plain picture.
 * ReferenceBlend restates the blend pixel by pixel, so DrawWatermark's output can be compared with
 * it over many origins and opacities.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "imaging/Watermark.h"
#include "platform/Picture.h"
#include "platform/TextRenderer.h"

namespace brisklume {
namespace {

using test::TempDir;

constexpr TColor kAlmostBlack = 1;

// The default alpha of 77 stands out, so tests can see that blending keeps the picture's own
// alpha: every blended result below still ends in 77.
TBitmap Uniform(int width, int height, std::uint8_t value, std::uint8_t alpha = 77) {
  TBitmap bitmap(width, height, pf32bit);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* p = bitmap.scanLine(y);
    // x counts bytes, four to a pixel, setting B, G and R to value and the fourth byte to alpha.
    for (int x = 0; x < width * 4; x += 4) {
      p[x] = p[x + 1] = p[x + 2] = value;
      p[x + 3] = alpha;
    }
  }
  return bitmap;
}

void SetPixel32(TBitmap& bitmap, int x, int y, TPixel32 pixel) {
  std::memcpy(bitmap.scanLine(y) + x * 4, &pixel, 4);
}

TPixel32 Gray(std::uint8_t value, std::uint8_t alpha) { return {value, value, value, alpha}; }

// A one-pixel watermark blended with the worker's radius and shift.
TPixel32 BlendOnePixel(TPixel32 watermark, std::uint8_t under, std::uint8_t Alpha) {
  TBitmap source(1, 1, pf32bit);
  SetPixel32(source, 0, 0, watermark);
  // Placed at (4,4) of a 9×9 picture, the pixel's 7×7 window, reaching three pixels each way,
  // stays inside the picture, so every pixel it averages has the value `under`.
  return ClampedPixel(DrawWatermark(Uniform(9, 9, under), {source, {4, 4}, Alpha}), 4, 4);
}

TFont FontOf(int size, TColor color) {
  TFont font;
  font.size = size;
  font.color = color;
  return font;
}

// Whether some pixel shows exactly the font colour.
bool HasInk(const TBitmap& bitmap, TColor color) {
  for (int y = 0; y < bitmap.height(); ++y)
    for (int x = 0; x < bitmap.width(); ++x)
      if (bitmap.pixel(x, y) == color) return true;
  return false;
}

// ---- Placement ------------------------------------------------------------

TEST(WatermarkOrigin, NinePositionsTouchTheEdges) {
  // The spare space is 70 × 60, so the columns fall at 0, 35 and 70 and the rows at 0, 30 and 60,
  // numbered row by row from the top left.
  const TBitmap picture(100, 80), watermark(30, 20);
  const TPoint expected[9] = {{0, 0},   {35, 0}, {70, 0},  {0, 30}, {35, 30},
                              {70, 30}, {0, 60}, {35, 60}, {70, 60}};
  for (int pos = 0; pos < 9; ++pos)
    EXPECT_EQ(WatermarkOrigin(pos, picture, watermark), expected[pos]);
  // 101 − 30 leaves 71 spare columns, and the centred column is still 35, so the odd pixel is left
  // on the right.
  EXPECT_EQ(WatermarkOrigin(1, TBitmap(101, 80), watermark), (TPoint{35, 0}));
}

TEST(WatermarkOrigin, UnknownPositionIsTopLeft) {
  const TBitmap picture(100, 80), watermark(30, 20);
  EXPECT_EQ(WatermarkOrigin(9, picture, watermark), (TPoint{0, 0}));
  EXPECT_EQ(WatermarkOrigin(-1, picture, watermark), (TPoint{0, 0}));
}

TEST(WatermarkOrigin, OversizedWatermarkOverhangsSparePixelOnTheLeft) {
  const TBitmap picture(10, 10), watermark(15, 14);
  // 10 − 15 = −5 spare columns centre at −3, not −2, so the half is rounded down and the extra
  // overhanging pixel sits on the left. The bottom-right position takes the whole overhang, −5 by
  // −4.
  EXPECT_EQ(WatermarkOrigin(4, picture, watermark), (TPoint{-3, -2}));
  EXPECT_EQ(WatermarkOrigin(8, picture, watermark), (TPoint{-5, -4}));
}

// ---- Colours and coverage -------------------------------------------------------

TEST(ContrastColor, LightFontsGetAlmostBlackDarkFontsWhite) {
  // Grey 128 is the first level that counts as light. Pure red counts as dark and yellow as light.
  EXPECT_EQ(ContrastColor(RGBColor(128, 128, 128)), kAlmostBlack);
  EXPECT_EQ(ContrastColor(RGBColor(127, 127, 127)), clWhite);
  EXPECT_EQ(ContrastColor(RGBColor(255, 0, 0)), clWhite);
  EXPECT_EQ(ContrastColor(RGBColor(255, 255, 0)), kAlmostBlack);
}

TEST(ColorDistance, ScaledSquaredDistance) {
  EXPECT_EQ(ColorDistance(clBlack, clWhite), 1.0L);
  EXPECT_EQ(ColorDistance(RGBColor(9, 8, 7), RGBColor(9, 8, 7)), 0.0L);
  // 195075 is 3 × 255², so the distance is the sum of squared channel differences over its largest
  // possible value. Red against black gives 255² / (3 × 255²) = 1/3.
  EXPECT_EQ(ColorDistance(RGBColor(255, 0, 0), clBlack), 65025.0L / 195075.0L);
  EXPECT_EQ(ColorDistance(RGBColor(1, 2, 3), RGBColor(4, 6, 8)),
            ColorDistance(RGBColor(4, 6, 8), RGBColor(1, 2, 3)));
}

TEST(TextCoverage, SolidTextPixels) {
  EXPECT_EQ(TextCoverage(clBlack, clWhite), 255);
  EXPECT_EQ(TextCoverage(clWhite, kAlmostBlack), 254);
  EXPECT_EQ(TextCoverage(RGBColor(128, 128, 128), kAlmostBlack), 64);
  // For pure colours this agrees with 255 times ColorDistance: red against white differs by 255 in
  // two channels, giving 2/3 × 255 = 170.
  EXPECT_EQ(TextCoverage(RGBColor(255, 0, 0), clWhite), 170);
  EXPECT_EQ(TextCoverage(clWhite, clWhite), 0);
}

TEST(ClampedPixel, EdgesRepeatBeyondTheRaster) {
  const TBitmap bitmap = test::MakePattern(4, 3, pf32bit);
  auto at = [&](int x, int y) { return ClampedPixel(bitmap, x, y); };
  EXPECT_EQ(at(2, 1), (TPixel32{15, 7, 2, 253}));
  // Coordinates are clamped on each axis separately, and the last check clamps both at once.
  EXPECT_EQ(at(-5, 1), at(0, 1));
  EXPECT_EQ(at(9, 1), at(3, 1));
  EXPECT_EQ(at(2, -1), at(2, 0));
  EXPECT_EQ(at(2, 7), at(2, 2));
  EXPECT_EQ(at(-1, 99), at(0, 2));
  // A 24-bit raster reads with alpha 255.
  EXPECT_EQ(ClampedPixel(test::MakePattern(2, 2), 5, 5).A, 255);
  EXPECT_THROW(ClampedPixel(TBitmap(), 0, 0), WatermarkError);
}

// ---- The blend ------------------------------------------------------------------

TEST(BlendBitmap, DefaultOpacityOnUniformPicture) {
  // Tracing ReferenceBlend for opacity 200 and coverage 0: F = 51400 × 1/256 → 201, J = 1608, the
  // window mean M = 12495 × 1337 >> 16 = 254, G = 6 + 248 = 254, and 254 × (65025 − 201) >> 16 =
  // 251. Coverage 0 still darkens slightly because F uses coverage + 1.
  EXPECT_EQ(BlendOnePixel(Gray(0, 0), 255, 200), Gray(251, 77));
  EXPECT_EQ(BlendOnePixel(Gray(0, 0), 200, 200), Gray(196, 77));
  EXPECT_EQ(BlendOnePixel(Gray(0, 255), 100, 200), Gray(20, 77));
  EXPECT_EQ(BlendOnePixel(Gray(255, 255), 100, 200), Gray(219, 77));
}

TEST(BlendBitmap, FullOpacityCopiesOnlyNearlyFullCoverage) {
  const TPixel32 colour{10, 20, 30, 255};
  // At full opacity, coverage 255 gives F = 65535 and coverage 254 gives F = 65279. Both reach
  // 65025, so the watermark colour is copied.
  EXPECT_EQ(BlendOnePixel(colour, 100, 255), (TPixel32{10, 20, 30, 77}));
  EXPECT_EQ(BlendOnePixel({10, 20, 30, 254}, 100, 255), (TPixel32{10, 20, 30, 77}));
  // F = 65023: 99 * 2 >> 16 softened part vanishes, colour part rounds down.
  EXPECT_EQ(BlendOnePixel({10, 20, 30, 253}, 100, 255), (TPixel32{9, 19, 29, 77}));
}

TEST(BlendBitmap, ZeroOpacityLeavesThePictureAlone) {
  TBitmap picture = test::MakePattern(12, 9, pf32bit);
  const TBitmap before = picture;
  // Opacity 0 makes F zero for every pixel, so each one is skipped.
  picture = DrawWatermark(std::move(picture), {test::MakePattern(6, 4, pf32bit), {2, 3}, 0});
  EXPECT_TRUE(SamePixels(picture, before));
}

TEST(BlendBitmap, WindowsSeeAlreadyBlendedPixels) {
  // Full opacity at coverage 127 gives F = 32768 (a tie rounded to even).
  // Each white pixel on black becomes 127; the third one's window holds the
  // first two and comes out one brighter.
  TBitmap picture = Uniform(9, 7, 0);
  const TBitmap watermark = Uniform(3, 1, 255, 127);
  // The three watermark pixels land on (3,3), (4,3) and (5,3) of a black picture.
  picture = DrawWatermark(std::move(picture), {watermark, {3, 3}, 255});
  EXPECT_EQ(ClampedPixel(picture, 3, 3), Gray(127, 77));
  EXPECT_EQ(ClampedPixel(picture, 4, 3), Gray(127, 77));
  EXPECT_EQ(ClampedPixel(picture, 5, 3), Gray(128, 77));
}

// The blend read literally: every window through ClampedPixel, in place.
void ReferenceBlend(const TBitmap& source, TBitmap& destination, int X, int Y, std::uint8_t Alpha) {
  for (int v = 0; v < source.height(); ++v)
    for (int u = 0; u < source.width(); ++u) {
      const int Dx = X + u, Dy = Y + v;
      // Watermark pixels that fall outside the picture are skipped, which is all the clipping the
      // blend does.
      if (Dx < 0 || Dy < 0 || Dx >= destination.width() || Dy >= destination.height()) continue;
      const std::uint8_t* w = source.scanLine(v) + u * 4;
      std::uint8_t* d = destination.scanLine(Dy) + Dx * 4;
      const auto F =
          std::uint32_t(std::nearbyint(((Alpha / 255.0L) * 65535.0L) * ((w[3] + 1.0L) / 256.0L)));
      if (F >= 65025) {
        std::memcpy(d, w, 3);
        continue;
      }
      if (F == 0) continue;
      std::uint32_t S[3] = {0, 0, 0};
      for (int j = -3; j <= 3; ++j)
        for (int i = -3; i <= 3; ++i) {
          // The window is read from the destination as it already stands, so pixels blended
          // earlier in row order feed the windows of later ones.
          const TPixel32 p = ClampedPixel(destination, Dx + i, Dy + j);
          S[0] += p.B, S[1] += p.G, S[2] += p.R;
        }
      // Once F reaches 8192, J is capped at 65535 and K is 0, so the pixel's own colour drops out
      // and only the window mean is kept.
      const std::uint32_t J = std::min<std::uint32_t>(F << 3, 65535), K = 65535 - J;
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t M = (S[c] * 1337) >> 16;
        const std::uint32_t G = ((M * J) >> 16) + ((d[c] * K) >> 16);
        // The window-softened colour G is weighted by 65025 − F and the watermark colour by F,
        // each shifted down by 16 bits.
        d[c] = std::uint8_t(((G * (65025 - F)) >> 16) + ((w[c] * F) >> 16));
      }
    }
}

TEST(BlendBitmap, MatchesWindowByWindowReading) {
  TBitmap watermark = test::MakePattern(9, 7, pf32bit);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) watermark.scanLine(y)[x * 4 + 3] = std::uint8_t(x * 61 + y * 23);
  // The origins cover a watermark fully inside the picture, overhanging the top left, overhanging
  // the bottom right, and, at (−5,8), cut off on both the left and the bottom of the 12×11
  // picture.
  for (const TPoint origin :
       {TPoint{0, 0}, TPoint{4, 3}, TPoint{-3, -2}, TPoint{7, 6}, TPoint{-5, 8}})
    for (const std::uint8_t Alpha : {std::uint8_t(1), std::uint8_t(200), std::uint8_t(255)}) {
      TBitmap picture = test::MakePattern(12, 11, pf32bit);
      TBitmap expected = picture;
      ReferenceBlend(watermark, expected, origin.X, origin.Y, Alpha);
      picture = DrawWatermark(std::move(picture), {watermark, origin, Alpha});
      EXPECT_TRUE(SamePixels(picture, expected))
          << "origin " << origin.X << "," << origin.Y << " alpha " << int(Alpha);
    }
}

TEST(BlendBitmap, OverhangingWatermarkIsClipped) {
  TBitmap picture = Uniform(4, 3, 100);
  // An opaque black 6×5 watermark at (−1,−1) covers the whole 4×3 picture, turning it black while
  // its alpha stays 77.
  picture = DrawWatermark(std::move(picture), {Uniform(6, 5, 0, 255), {-1, -1}, 255});
  EXPECT_TRUE(SamePixels(picture, Uniform(4, 3, 0)));

  TBitmap corner = Uniform(4, 3, 100);
  // A 3×3 watermark at (2,2) reaches only (2,2) and (3,2), the last row's two rightmost pixels.
  corner = DrawWatermark(std::move(corner), {Uniform(3, 3, 0, 255), {2, 2}, 255});
  TBitmap expected = Uniform(4, 3, 100);
  SetPixel32(expected, 2, 2, Gray(0, 77));
  SetPixel32(expected, 3, 2, Gray(0, 77));
  EXPECT_TRUE(SamePixels(corner, expected));

  TBitmap away = Uniform(4, 3, 100);
  // A watermark entirely off the picture changes nothing.
  away = DrawWatermark(std::move(away), {Uniform(3, 3, 0, 255), {-50, 40}, 255});
  EXPECT_TRUE(SamePixels(away, Uniform(4, 3, 100)));
}

TEST(DrawWatermark, EmptyWatermarkOnlyWidensThePicture) {
  TBitmap picture = test::MakePattern(5, 4);
  // A 0×0 watermark blends nothing, but the picture still comes back converted to 32-bit.
  picture = DrawWatermark(std::move(picture), {TBitmap(0, 0, pf32bit), {0, 0}, 200});
  TBitmap expected = test::MakePattern(5, 4);
  expected.setPixelFormat(pf32bit);
  EXPECT_TRUE(SamePixels(picture, expected));
}

TEST(BlendBitmap, RejectsWatermarkWithoutAlpha) {
  TBitmap picture = Uniform(4, 4, 0);
  // A 24-bit watermark has no coverage to blend by and is refused with WatermarkError.
  EXPECT_THROW(BlendBitmap(TBitmap(2, 2, pf24bit), picture, 0, 0, 200, 3, 3), WatermarkError);
}

// ---- Text watermarks --------------------------------------------------------------

TEST(TextWatermark, IsTextAdvancePlus32WideAndFontHigh) {
  const TFont font = FontOf(20, RGBColor(200, 30, 30));
  const TBitmap watermark = MakeTextWatermark("Brisklume", font);
  const TTextExtent text = TTextRenderer(font).measure("Brisklume");
  EXPECT_GT(text.width, 0);
  EXPECT_GT(text.height, 0);
  EXPECT_EQ(watermark.pixelFormat(), pf32bit);
  // The 32 extra columns follow the measured text advance.
  EXPECT_EQ(watermark.width(), text.width + 32);
  EXPECT_EQ(watermark.height(), text.height);
  // The spare columns are background and cover nothing.
  for (int y = 0; y < watermark.height(); ++y)
    EXPECT_EQ(ClampedPixel(watermark, text.width + 31, y), (TPixel32{255, 255, 255, 0}));
}

TEST(TextWatermark, DrawsInTheFontColourWithItsCoverage) {
  const TColor red = RGBColor(200, 30, 30);
  const TBitmap watermark = MakeTextWatermark("Brisklume", FontOf(20, red));
  ASSERT_TRUE(HasInk(watermark, red));
  for (int y = 0; y < watermark.height(); ++y)
    for (int x = 0; x < watermark.width(); ++x)
      EXPECT_EQ(ClampedPixel(watermark, x, y).A, TextCoverage(watermark.pixel(x, y), clWhite));
  EXPECT_EQ(TextCoverage(red, clWhite), 136);

  const TBitmap light = MakeTextWatermark("Brisklume", FontOf(20, clWhite));
  EXPECT_TRUE(HasInk(light, clWhite));
  // A white font leaves a spare column whose colour bytes are not white, still with alpha 0.
  EXPECT_EQ(ClampedPixel(light, light.width() - 1, 0), (TPixel32{0, 0, 1, 0}));
}

TEST(TextWatermark, LineBreaksDrawNothing) {
  const TFont font = FontOf(12, clBlack);
  // "\r\n" adds no pixels, so the two strings render identically.
  EXPECT_TRUE(SamePixels(MakeTextWatermark("AB CD", font), MakeTextWatermark("AB \r\nCD", font)));
}

// Rows drawn solid in `color` over the whole text advance.
int SolidRows(const TBitmap& bitmap, int width, TColor color) {
  int rows = 0;
  for (int y = 0; y < bitmap.height(); ++y) {
    bool solid = true;
    // A row counts only if its first `width` pixels all match `color` exactly.
    for (int x = 0; x < width && solid; ++x) solid = bitmap.pixel(x, y) == color;
    rows += solid;
  }
  return rows;
}

TEST(TextRenderer, UnderlineAndStrikeOutAreLinesAcrossTheText) {
  TFont font = FontOf(20, clBlack);
  const TTextExtent extent = MeasureText("wavy", font);
  TBitmap plain(extent.width, extent.height);
  DrawText(plain, "wavy", font, clWhite);
  // Plain "wavy" leaves no row solid across its advance, so the solid rows counted below come from
  // the drawn lines.
  EXPECT_EQ(SolidRows(plain, extent.width, clBlack), 0);

  font.underline = true;
  TBitmap underlined(extent.width, extent.height);
  DrawText(underlined, "wavy", font, clWhite);
  const int underlineRows = SolidRows(underlined, extent.width, clBlack);
  EXPECT_GE(underlineRows, 1);

  // Underline stays set, so struck text must show more solid rows than underlined text alone.
  font.strikeOut = true;
  TBitmap struck(extent.width, extent.height);
  DrawText(struck, "wavy", font, clWhite);
  EXPECT_GT(SolidRows(struck, extent.width, clBlack), underlineRows);
}

TEST(TextWatermark, ThreadsRenderIdentically) {
  const TFont font = FontOf(16, RGBColor(40, 90, 200));
  const std::string text = "© Brisklume — watermark";
  const TBitmap expected = MakeTextWatermark(text, font);

  constexpr int kThreads = 4;
  // Each thread writes only its own three slots of a vector sized beforehand, and all threads are
  // joined before any result is read.
  std::vector<TBitmap> results(kThreads * 3);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3; ++i) results[t * 3 + i] = MakeTextWatermark(text, font);
    });
  for (auto& thread : threads) thread.join();
  for (const TBitmap& result : results) EXPECT_TRUE(SamePixels(result, expected));
}

// ---- Picture watermarks --------------------------------------------------------

void WritePngWithAlpha(const std::filesystem::path& path, const TBitmap& bgra) {
  png_image image;
  // The simplified libpng API needs the png_image structure zeroed before its version and fields
  // are set.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(bgra.width());
  image.height = png_uint_32(bgra.height());
  image.format = PNG_FORMAT_BGRA;
  // The bitmap's stride is passed as the row step, and a failed ASSERT returns only from this
  // helper, with libpng's message attached.
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, bgra.scanLine(0),
                                      png_int_32(bgra.stride()), nullptr))
      << image.message;
}

TEST(ImageWatermark, PictureWithoutAlphaCoversFully) {
  TempDir dir;
  const TBitmap pattern = test::MakePattern(7, 5);
  test::WriteBytes(dir / "mark.png", EncodePicture(pattern, PictureFormat::Png, 0));
  const TBitmap watermark = ImageWatermark(LoadPicture(dir / "mark.png"));
  TBitmap expected = pattern;
  expected.setPixelFormat(pf32bit);
  // A PNG without alpha becomes the same pixels with full coverage.
  EXPECT_TRUE(SamePixels(watermark, expected));
}

TEST(ImageWatermark, PngAlphaBecomesCoverageOverBlack) {
  TempDir dir;
  TBitmap bgra(3, 1, pf32bit);
  SetPixel32(bgra, 0, 0, {200, 100, 50, 255});
  SetPixel32(bgra, 1, 0, {200, 100, 50, 128});
  SetPixel32(bgra, 2, 0, {200, 100, 50, 0});
  WritePngWithAlpha(dir / "mark.png", bgra);
  const TBitmap watermark = ImageWatermark(LoadPicture(dir / "mark.png"));
  ASSERT_EQ(watermark.width(), 3);
  EXPECT_EQ(ClampedPixel(watermark, 0, 0), (TPixel32{200, 100, 50, 255}));
  // Alpha 128 scales the colour by 128/255 over black: 200 → 100, 100 → 50 and 50 → 25, with 128
  // kept as coverage. Alpha 0 leaves black with no coverage.
  EXPECT_EQ(ClampedPixel(watermark, 1, 0), (TPixel32{100, 50, 25, 128}));
  EXPECT_EQ(ClampedPixel(watermark, 2, 0), (TPixel32{0, 0, 0, 0}));
}

}  // namespace
}  // namespace brisklume
