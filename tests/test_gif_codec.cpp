#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "platform/GifCodec.h"
#include "platform/PictureError.h"

namespace brisklume {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Hand-built GIF files, written with giflib itself.

struct FramePlan {
  int left = 0, top = 0, width = 0, height = 0;
  std::vector<GifPixelType> indices;  // row by row, top-down
  bool interlaced = false;
  std::vector<GifColorType> localColors;  // empty: use the global map
  int transparentIndex = NO_TRANSPARENT_COLOR;
};

FramePlan Frame(int left, int top, int width, int height, std::vector<GifPixelType> indices) {
  FramePlan frame;
  frame.left = left;
  frame.top = top;
  frame.width = width;
  frame.height = height;
  frame.indices = std::move(indices);
  return frame;
}

struct GifPlan {
  int screenWidth = 0, screenHeight = 0;
  int background = 0;
  std::vector<GifColorType> globalColors;  // empty: no global map
  std::vector<FramePlan> frames;
};

int AppendBytes(GifFileType* gif, const GifByteType* data, int count) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + count);
  return count;
}

// Interlaced files store rows pass by pass; giflib leaves that order to us.
std::vector<int> StoredRowOrder(int height, bool interlaced) {
  std::vector<int> rows;
  if (!interlaced) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  for (int y = 0; y < height; y += 8) rows.push_back(y);
  for (int y = 4; y < height; y += 8) rows.push_back(y);
  for (int y = 2; y < height; y += 4) rows.push_back(y);
  for (int y = 1; y < height; y += 2) rows.push_back(y);
  return rows;
}

// A colour map object viewing a vector; giflib copies what it is given.
ColorMapObject MapOf(std::vector<GifColorType>& colors) {
  const int count = int(colors.size());
  return ColorMapObject{count, GifBitSize(count), false, colors.data()};
}

void PutFrame(GifFileType* gif, FramePlan frame) {
  if (frame.transparentIndex != NO_TRANSPARENT_COLOR) {
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, frame.transparentIndex};
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension), GIF_OK);
  }
  ColorMapObject local = MapOf(frame.localColors);
  ASSERT_EQ(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height,
                             frame.interlaced, frame.localColors.empty() ? nullptr : &local),
            GIF_OK);
  for (int y : StoredRowOrder(frame.height, frame.interlaced))
    ASSERT_EQ(EGifPutLine(gif, frame.indices.data() + y * frame.width, frame.width), GIF_OK);
}

Bytes BuildGif(GifPlan plan) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, AppendBytes, &error);
  EXPECT_NE(gif, nullptr);
  if (!gif) return out;
  EGifSetGifVersion(gif, true);
  ColorMapObject global = MapOf(plan.globalColors);
  EXPECT_EQ(EGifPutScreenDesc(gif, plan.screenWidth, plan.screenHeight, 8, plan.background,
                              plan.globalColors.empty() ? nullptr : &global),
            GIF_OK);
  for (const FramePlan& frame : plan.frames) PutFrame(gif, frame);
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  return out;
}

// What giflib itself reads from a file: the first image's indices and more.
struct GifContents {
  int width = 0, height = 0;
  int background = 0;
  std::vector<GifColorType> colors;
  std::vector<GifPixelType> indices;
  int transparentIndex = NO_TRANSPARENT_COLOR;
};

int TakeBytes(GifFileType* gif, GifByteType* data, int count) {
  auto* in = static_cast<std::pair<const Bytes*, std::size_t>*>(gif->UserData);
  const int n = std::min<int>(count, int(in->first->size() - in->second));
  std::copy_n(in->first->data() + in->second, n, data);
  in->second += std::size_t(n);
  return n;
}

GifContents ReadWithGiflib(const Bytes& file) {
  std::pair<const Bytes*, std::size_t> in{&file, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&in, TakeBytes, &error);
  GifContents contents;
  EXPECT_NE(gif, nullptr) << GifErrorString(error);
  if (!gif) return contents;
  EXPECT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_EQ(gif->ImageCount, 1);
  if (gif->ImageCount >= 1 && gif->SColorMap) {
    const SavedImage& image = gif->SavedImages[0];
    contents.width = image.ImageDesc.Width;
    contents.height = image.ImageDesc.Height;
    contents.background = gif->SBackGroundColor;
    contents.colors.assign(gif->SColorMap->Colors,
                           gif->SColorMap->Colors + gif->SColorMap->ColorCount);
    contents.indices.assign(image.RasterBits, image.RasterBits + contents.width * contents.height);
    GraphicsControlBlock control;
    if (DGifSavedExtensionToGCB(gif, 0, &control) == GIF_OK)
      contents.transparentIndex = control.TransparentColor;
  }
  DGifCloseFile(gif, &error);
  return contents;
}

// ---------------------------------------------------------------------------
// Rasters and comparisons

constexpr GifColorType kBlue{0, 0, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kWhite{255, 255, 255},
    kGrey{128, 128, 128};

TColor ColorOf(GifColorType c) { return RGBColor(c.Red, c.Green, c.Blue); }

TBitmap RasterOf(int width, int height, const std::vector<TColor>& colors) {
  TBitmap bitmap(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap.setPixel(x, y, colors[std::size_t(y * width + x)]);
  return bitmap;
}

// Compares colours only, so that a pf32bit raster may be compared with pf24bit.
void ExpectSameColors(const TBitmap& actual, const TBitmap& expected) {
  ASSERT_EQ(actual.width(), expected.width());
  ASSERT_EQ(actual.height(), expected.height());
  for (int y = 0; y < expected.height(); ++y)
    for (int x = 0; x < expected.width(); ++x)
      ASSERT_EQ(actual.pixel(x, y), expected.pixel(x, y)) << "at " << x << "," << y;
}

std::size_t DistinctColors(const TBitmap& bitmap) {
  std::set<TColor> colors;
  for (int y = 0; y < bitmap.height(); ++y)
    for (int x = 0; x < bitmap.width(); ++x) colors.insert(bitmap.pixel(x, y));
  return colors.size();
}

double MeanChannelError(const TBitmap& a, const TBitmap& b) {
  double total = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const TColor p = a.pixel(x, y), q = b.pixel(x, y);
      total += std::abs(RedOf(p) - RedOf(q)) + std::abs(GreenOf(p) - GreenOf(q)) +
               std::abs(BlueOf(p) - BlueOf(q));
    }
  return total / (3.0 * a.width() * a.height());
}

TBitmap Decode(const Bytes& file) { return DecodeGif(file).bitmap; }

// ---------------------------------------------------------------------------
// Encoder

struct ExactCase {
  const char* name;
  TBitmap raster;
};

TBitmap AllByteValues() {
  TBitmap bitmap(16, 16);
  for (int i = 0; i < 256; ++i)
    bitmap.setPixel(i % 16, i / 16,
                    RGBColor(std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 7)));
  return bitmap;
}

TBitmap Stripes(int width, int height) {
  TBitmap bitmap(width, height);
  const TColor colors[] = {RGBColor(10, 20, 30), RGBColor(200, 100, 0), clWhite};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap.setPixel(x, y, colors[(x + y) % 3]);
  return bitmap;
}

TEST(GifEncode, RasterOfAtMost256ColoursRoundTripsExactly) {
  const ExactCase cases[] = {
      {"one pixel", RasterOf(1, 1, {RGBColor(1, 2, 3)})},
      {"single colour", Stripes(1, 1)},
      {"three colours", Stripes(7, 5)},
      {"one long row", Stripes(300, 1)},
      {"all 256 slots", AllByteValues()},
      {"pf32bit, alpha ignored", test::MakePattern(8, 8, pf32bit)},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GifPicture decoded = DecodeGif(EncodeGif(c.raster));
    EXPECT_EQ(decoded.bitmap.pixelFormat(), pf24bit);
    ExpectSameColors(decoded.bitmap, c.raster);
  }
}

TEST(GifEncode, WritesGif89aWithAPowerOfTwoPalette) {
  for (int colours : {1, 2, 3, 5, 17, 129, 256}) {
    SCOPED_TRACE(colours);
    TBitmap raster(colours, 1);
    for (int x = 0; x < colours; ++x) raster.setPixel(x, 0, RGBColor(std::uint8_t(x), 0, 0));
    const Bytes file = EncodeGif(raster);
    ASSERT_GE(file.size(), 6u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
    const std::size_t size = ReadWithGiflib(file).colors.size();
    EXPECT_GE(size, std::size_t(std::max(colours, 2)));
    EXPECT_LT(size, std::size_t(std::max(colours, 2)) * 2);
    EXPECT_EQ(size & (size - 1), 0u);
  }
}

TBitmap Gradient(int width, int height) {
  TBitmap bitmap(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap.setPixel(
          x, y,
          RGBColor(std::uint8_t(x * 255 / (width - 1)), std::uint8_t(y * 255 / (height - 1)),
                   std::uint8_t((x + y) * 255 / (width + height - 2))));
  return bitmap;
}

struct QuantizeCase {
  const char* name;
  TBitmap photo;
  double maxMeanError;  // per channel, out of 255; dithering noise included
};

TEST(GifEncode, ManyColoursAreQuantizedClosely) {
  const QuantizeCase cases[] = {
      {"noisy pattern", test::MakePattern(160, 120), 12.0},
      {"noisy pattern, pf32bit", test::MakePattern(160, 120, pf32bit), 12.0},
      {"smooth gradient", Gradient(200, 150), 6.0},
  };
  for (const QuantizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(DistinctColors(c.photo), 256u);
    const TBitmap decoded = Decode(EncodeGif(c.photo));
    ASSERT_EQ(decoded.width(), c.photo.width());
    ASSERT_EQ(decoded.height(), c.photo.height());
    EXPECT_LE(DistinctColors(decoded), 256u);
    EXPECT_LT(MeanChannelError(decoded, c.photo), c.maxMeanError);
  }
}

struct TransparentCase {
  const char* name;
  TBitmap raster;
  TColor key;
};

TBitmap WithTransparentColor(TBitmap raster, TColor key, bool fixed = true) {
  raster.setTransparent(true);
  if (fixed) raster.setTransparentColor(key);
  return raster;
}

// A photo-like raster with a block of one colour that the pattern lacks.
TBitmap PatternWithHole(TColor key) {
  TBitmap raster = test::MakePattern(64, 48);
  for (int y = 10; y < 20; ++y)
    for (int x = 5; x < 30; ++x) raster.setPixel(x, y, key);
  return raster;
}

TEST(GifEncode, TransparentColourBecomesTheTransparentIndex) {
  const TColor magenta = RGBColor(255, 0, 255);
  TBitmap autoKey = Stripes(6, 4);  // auto mode: the bottom-left pixel's colour
  const TColor bottomLeft = autoKey.pixel(0, 3);
  const TransparentCase cases[] = {
      {"few colours", WithTransparentColor(Stripes(6, 4), clWhite), clWhite},
      {"auto mode", WithTransparentColor(autoKey, 0, false), bottomLeft},
      {"many colours", WithTransparentColor(PatternWithHole(magenta), magenta), magenta},
  };
  for (const TransparentCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = EncodeGif(c.raster);
    const GifContents contents = ReadWithGiflib(file);
    ASSERT_NE(contents.transparentIndex, NO_TRANSPARENT_COLOR);
    const GifPicture decoded = DecodeGif(file);
    for (int y = 0; y < c.raster.height(); ++y)
      for (int x = 0; x < c.raster.width(); ++x) {
        const bool clear = c.raster.pixel(x, y) == c.key;
        const int index = contents.indices[std::size_t(y * c.raster.width() + x)];
        ASSERT_EQ(index == contents.transparentIndex, clear) << "at " << x << "," << y;
        if (clear) {
          ASSERT_EQ(decoded.bitmap.pixel(x, y), decoded.backgroundColor);
        }
      }
  }
}

TEST(GifEncode, TransparentFlagWithoutThatColourHidesNothing) {
  const TBitmap raster = WithTransparentColor(Stripes(9, 9), RGBColor(1, 1, 1));
  const Bytes file = EncodeGif(raster);
  ExpectSameColors(Decode(file), raster);
  const GifContents contents = ReadWithGiflib(file);
  for (GifPixelType index : contents.indices) ASSERT_NE(int(index), contents.transparentIndex);
}

TEST(GifEncode, EmptyRasterRaises) {
  EXPECT_THROW(EncodeGif(TBitmap()), PictureError);
  EXPECT_THROW(EncodeGif(TBitmap(0, 5)), PictureError);
}

TEST(GifEncode, WorkersMayEncodeAndDecodeAtOnce) {
  const TBitmap photo = test::MakePattern(80, 60);
  const Bytes reference = EncodeGif(photo);
  std::vector<Bytes> results(4);
  std::vector<std::thread> workers;
  for (Bytes& result : results)
    workers.emplace_back([&] { result = EncodeGif(Decode(EncodeGif(photo))); });
  for (std::thread& worker : workers) worker.join();
  const TBitmap expected = Decode(reference);
  for (const Bytes& result : results) ExpectSameColors(Decode(result), expected);
}

// ---------------------------------------------------------------------------
// Decoder

const std::vector<GifColorType> kPalette = {kBlue, kRed, kGreen, kWhite};

TEST(GifDecode, FrameIsDrawnAtItsOffsetOverTheBackground) {
  GifPlan plan{4, 3, 0, kPalette, {Frame(1, 1, 2, 2, {1, 2, 3, 1})}};
  const GifPicture picture = DecodeGif(BuildGif(plan));
  const TColor b = ColorOf(kBlue), r = ColorOf(kRed), g = ColorOf(kGreen), w = ColorOf(kWhite);
  ExpectSameColors(picture.bitmap, RasterOf(4, 3,
                                            {b, b, b, b,  //
                                             b, r, g, b,  //
                                             b, w, r, b}));
  EXPECT_EQ(picture.bitmap.pixelFormat(), pf24bit);
  EXPECT_EQ(picture.backgroundColor, b);
}

TEST(GifDecode, TransparentPixelsShowTheBackground) {
  FramePlan frame = Frame(1, 1, 2, 2, {1, 2, 3, 1});
  frame.transparentIndex = 1;
  const GifPicture picture = DecodeGif(BuildGif({4, 3, 3, kPalette, {frame}}));
  const TColor w = ColorOf(kWhite), g = ColorOf(kGreen);
  ExpectSameColors(picture.bitmap, RasterOf(4, 3,
                                            {w, w, w, w,  //
                                             w, w, g, w,  //
                                             w, w, w, w}));
}

TEST(GifDecode, LocalColourMapWinsOverTheGlobalOne) {
  FramePlan frame = Frame(0, 0, 2, 1, {0, 1});
  frame.localColors = {kGrey, kGreen};
  const TBitmap bitmap = Decode(BuildGif({2, 1, 0, kPalette, {frame}}));
  ExpectSameColors(bitmap, RasterOf(2, 1, {ColorOf(kGrey), ColorOf(kGreen)}));
}

struct BackgroundCase {
  const char* name;
  std::vector<GifColorType> global;
  int background;
  TColor expected;
};

TEST(GifDecode, BackgroundColourComesFromTheGlobalMap) {
  const BackgroundCase cases[] = {
      {"entry 2", kPalette, 2, ColorOf(kGreen)},
      {"entry 0", kPalette, 0, ColorOf(kBlue)},
      {"index outside the map", {kRed, kWhite}, 7, clBlack},
      {"no global map", {}, 1, clBlack},
  };
  for (const BackgroundCase& c : cases) {
    SCOPED_TRACE(c.name);
    FramePlan frame = Frame(2, 1, 1, 1, {0});
    frame.localColors = {kGrey, kGrey};
    const GifPicture picture = DecodeGif(BuildGif({3, 2, c.background, c.global, {frame}}));
    EXPECT_EQ(picture.backgroundColor, c.expected);
    EXPECT_EQ(picture.bitmap.pixel(0, 0), c.expected);
    EXPECT_EQ(picture.bitmap.pixel(2, 1), ColorOf(kGrey));
  }
}

TEST(GifDecode, FramePartsOutsideTheScreenAreClipped) {
  const TColor b = ColorOf(kBlue), r = ColorOf(kRed);
  const TBitmap corner = Decode(BuildGif({4, 3, 0, kPalette, {Frame(3, 2, 2, 2, {1, 2, 2, 2})}}));
  ExpectSameColors(corner, RasterOf(4, 3, {b, b, b, b, b, b, b, b, b, b, b, r}));
  const TBitmap outside = Decode(BuildGif({4, 3, 0, kPalette, {Frame(9, 9, 2, 2, {1, 1, 1, 1})}}));
  ExpectSameColors(outside, RasterOf(4, 3, std::vector<TColor>(12, b)));
}

TEST(GifDecode, ScreenTooSmallGrowsToHoldTheFrame) {
  const TColor b = ColorOf(kBlue), r = ColorOf(kRed), w = ColorOf(kWhite);
  const TBitmap zero = Decode(BuildGif({0, 0, 0, kPalette, {Frame(1, 0, 2, 2, {1, 3, 3, 1})}}));
  ExpectSameColors(zero, RasterOf(3, 2, {b, r, w, b, w, r}));
  const TBitmap small = Decode(BuildGif({1, 1, 0, kPalette, {Frame(0, 0, 3, 1, {1, 3, 1})}}));
  ExpectSameColors(small, RasterOf(3, 1, {r, w, r}));
}

TEST(GifDecode, InterlacedFileDecodesLikeItsPlainTwin) {
  std::vector<GifColorType> ramp;  // enough colours for every row to differ
  for (int i = 0; i < 32; ++i)
    ramp.push_back({std::uint8_t(i * 8), std::uint8_t(255 - i * 8), std::uint8_t(i * 3)});
  for (int height : {1, 2, 5, 9, 10, 17}) {
    SCOPED_TRACE(height);
    const int width = 3;
    FramePlan frame = Frame(0, 0, width, height, {});
    std::vector<TColor> expected;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        frame.indices.push_back(GifPixelType((y * 5 + x) % 32));
        expected.push_back(ColorOf(ramp[frame.indices.back()]));
      }
    const TBitmap plain = Decode(BuildGif({width, height, 0, ramp, {frame}}));
    frame.interlaced = true;
    const TBitmap interlaced = Decode(BuildGif({width, height, 0, ramp, {frame}}));
    ExpectSameColors(plain, RasterOf(width, height, expected));
    EXPECT_TRUE(SamePixels(interlaced, plain));
  }
}

TEST(GifDecode, LaterFramesAreNotRead) {
  const FramePlan first = Frame(0, 0, 2, 2, {0, 1, 2, 3});
  const FramePlan second = Frame(0, 0, 2, 2, {3, 3, 3, 3});
  const Bytes one = BuildGif({2, 2, 0, kPalette, {first}});
  Bytes two = BuildGif({2, 2, 0, kPalette, {first, second}});
  two.resize(one.size() + 4);  // cut inside the second image descriptor
  ExpectSameColors(Decode(two), Decode(one));
}

// The smallest sound GIF: a 1x1 screen, one 1x1 image of index 0.
Bytes MinimalGif(bool globalMap = true) {
  Bytes file = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, std::uint8_t(globalMap ? 0x80 : 0x00),
                0,   0};
  if (globalMap) file.insert(file.end(), {10, 20, 30, 40, 50, 60});
  file.insert(file.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0});  // image descriptor
  file.insert(file.end(), {2, 2, 0x44, 0x01, 0});              // clear, 0, end of data
  file.push_back(0x3B);
  return file;
}

void PutWord(Bytes& file, std::size_t at, int value) {
  file[at] = std::uint8_t(value & 0xFF);
  file[at + 1] = std::uint8_t(value >> 8);
}

Bytes WithScreenSize(Bytes file, int width, int height) {
  PutWord(file, 6, width);
  PutWord(file, 8, height);
  return file;
}

// For a file made by MinimalGif() with its global map.
Bytes WithFrameSize(Bytes file, int width, int height) {
  constexpr std::size_t kDescriptor = 13 + 6;
  PutWord(file, kDescriptor + 5, width);
  PutWord(file, kDescriptor + 7, height);
  return file;
}

TEST(GifDecode, MinimalFileDecodes) {
  const GifPicture picture = DecodeGif(MinimalGif());
  ExpectSameColors(picture.bitmap, RasterOf(1, 1, {RGBColor(10, 20, 30)}));
}

struct BrokenCase {
  const char* name;
  Bytes file;
};

Bytes Truncated(Bytes file, std::size_t keep) {
  file.resize(keep);
  return file;
}

TEST(GifDecode, BrokenFilesRaisePictureError) {
  const Bytes sound =
      BuildGif({8, 8, 0, kPalette, {Frame(0, 0, 8, 8, std::vector<GifPixelType>(64, 1))}});
  const Bytes header = Truncated(MinimalGif(), 19);  // screen and global map, then nothing
  Bytes noImage = header;
  noImage.push_back(0x3B);
  Bytes comments = header;  // comment extensions of one byte each, endlessly
  for (int i = 0; i < 100000; ++i) comments.insert(comments.end(), {0x21, 0xFE, 1, ' ', 0});
  const Bytes image = MinimalGif();
  comments.insert(comments.end(), image.begin() + 19, image.end());
  const BrokenCase cases[] = {
      {"empty", {}},
      {"text", {'n', 'o', 't', ' ', 'a', ' ', 'G', 'I', 'F', '\n'}},
      {"signature only", {'G', 'I', 'F', '8', '9', 'a'}},
      {"cut before the image", header},
      {"cut in the pixels", Truncated(sound, sound.size() - 6)},
      {"no image", noImage},
      {"zero-width image", WithFrameSize(MinimalGif(), 0, 1)},
      {"zero-height image", WithFrameSize(MinimalGif(), 1, 0)},
      {"no colour map", MinimalGif(false)},
      {"screen too large", WithScreenSize(MinimalGif(), 65535, 65535)},
      {"frame too large for any screen", WithFrameSize(MinimalGif(), 65535, 65535)},
      {"100000 comments before the image", comments},
  };
  for (const BrokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      DecodeGif(c.file);
      ADD_FAILURE() << "no error raised";
    } catch (const PictureError& error) {
      EXPECT_NE(std::string(error.what()), "");
    }
  }
}

TEST(GifDecode, TextFileNamedGifRaisesWithGiflibsReason) {
  const Bytes file = test::ReadBytes(test::CorpusDir() / "broken" / "text.gif");
  try {
    DecodeGif(file);
    FAIL() << "no error raised";
  } catch (const PictureError& error) {
    EXPECT_NE(std::string(error.what()).find(GifErrorString(D_GIF_ERR_NOT_GIF_FILE)),
              std::string::npos)
        << error.what();
  }
}

// ---------------------------------------------------------------------------
// The GIF suite: every file decodes, and its first frame matches the PNG
// rendering shipped beside it.

struct RgbaPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<RgbaPicture> ReadPng(const test::fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  RgbaPicture picture{int(image.width), int(image.height),
                      std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

// Opaque pixels must match; clear ones show the background here.
void ExpectMatchesFrame(const GifPicture& picture, const RgbaPicture& frame) {
  ASSERT_EQ(picture.bitmap.width(), frame.width);
  ASSERT_EQ(picture.bitmap.height(), frame.height);
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const std::uint8_t* p = &frame.rgba[std::size_t(y * frame.width + x) * 4];
      const TColor expected = p[3] == 0 ? picture.backgroundColor : RGBColor(p[0], p[1], p[2]);
      ASSERT_EQ(picture.bitmap.pixel(x, y), expected) << "at " << x << "," << y;
    }
}

TEST(GifDecode, GifSuiteFirstFramesMatchTheirRenderings) {
  const test::fs::path suite = test::CorpusDir() / "gifsuite";
  ASSERT_TRUE(test::fs::is_directory(suite)) << suite;
  int compared = 0;
  for (const auto& entry : test::fs::directory_iterator(suite)) {
    if (entry.path().extension() != ".gif") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    GifPicture picture;
    ASSERT_NO_THROW(picture = DecodeGif(test::ReadBytes(entry.path())));
    for (const std::string& frameName : {name + ".png", name + "-0.png"}) {
      const test::fs::path framePath = suite / "frames" / frameName;
      if (!test::fs::exists(framePath)) continue;
      const std::optional<RgbaPicture> frame = ReadPng(framePath);
      ASSERT_TRUE(frame) << framePath;
      ExpectMatchesFrame(picture, *frame);
      ++compared;
    }
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace brisklume
