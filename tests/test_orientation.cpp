// Camera orientation: reading and rewriting the EXIF tag, and turning the
// pixels by it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestSupport.h"
#include "core/PicturePipeline.h"
#include "imaging/Orientation.h"
#include "platform/Exif.h"
#include "platform/JpegCodec.h"
#include "platform/Picture.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

// A block with a Make entry before Orientation, in either byte order.
std::vector<std::uint8_t> Exif(bool littleEndian, int orientation) {
  auto u16 = [&](int v) {
    return littleEndian ? std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8)}
                        : std::vector<std::uint8_t>{std::uint8_t(v >> 8), std::uint8_t(v)};
  };
  auto u32 = [&](std::uint32_t v) {
    std::vector<std::uint8_t> lo = u16(int(v & 0xFFFF)), hi = u16(int(v >> 16));
    if (littleEndian)
      lo.insert(lo.end(), hi.begin(), hi.end());
    else
      hi.insert(hi.end(), lo.begin(), lo.end());
    return littleEndian ? lo : hi;
  };
  std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  auto append = [&](const std::vector<std::uint8_t>& bytes) {
    block.insert(block.end(), bytes.begin(), bytes.end());
  };
  append(littleEndian ? std::vector<std::uint8_t>{'I', 'I'} : std::vector<std::uint8_t>{'M', 'M'});
  append(u16(42));
  append(u32(8));
  append(u16(2));
  append(u16(0x010F)), append(u16(2)), append(u32(4)), append({'A', 'B', 'C', 0});  // Make
  append(u16(0x0112)), append(u16(3)), append(u32(1)), append(u16(orientation)), append(u16(0));
  append(u32(0));
  return block;
}

TEST(Exif, OrientationIsReadAndRewrittenInEitherByteOrder) {
  for (const bool littleEndian : {true, false}) {
    SCOPED_TRACE(littleEndian ? "II" : "MM");
    std::vector<std::uint8_t> block = Exif(littleEndian, 6);
    EXPECT_EQ(ExifOrientation(block), 6);
    SetExifOrientation(block, 1);
    EXPECT_EQ(ExifOrientation(block), 1);
    EXPECT_EQ(block.size(), Exif(littleEndian, 1).size());
    EXPECT_EQ(block, Exif(littleEndian, 1));  // nothing else moved
    // Without its prefix, as WebP and HEIF hold it.
    const std::vector<std::uint8_t> bare(block.begin() + 6, block.end());
    EXPECT_EQ(ExifBlockOf(bare), block);
    EXPECT_EQ(ExifOrientation(ExifBlockOf(bare)), 1);
  }
}

TEST(Exif, DamagedOrMissingTagsAreLeftAlone) {
  EXPECT_EQ(ExifOrientation({}), std::nullopt);
  EXPECT_EQ(ExifOrientation(Exif(true, 9)), std::nullopt);
  std::vector<std::uint8_t> cut = Exif(true, 6);
  cut.resize(20);  // the directory runs past the end
  EXPECT_EQ(ExifOrientation(cut), std::nullopt);
  const std::vector<std::uint8_t> before = cut;
  SetExifOrientation(cut, 1);
  EXPECT_EQ(cut, before);
  std::vector<std::uint8_t> empty;
  SetExifOrientation(empty, 1);
  EXPECT_TRUE(empty.empty());
}

// Where the corners of a 3x2 picture land, for each orientation: the
// result's rows as the letters of the source's pixels
//   a b c
//   d e f
TEST(Orient, EveryOrientationTurnsTheCornersWhereViewersShowThem) {
  const std::pair<int, std::vector<std::string>> cases[] = {
      {1, {"abc", "def"}},     {2, {"cba", "fed"}},     {3, {"fed", "cba"}},
      {4, {"def", "abc"}},     {5, {"ad", "be", "cf"}}, {6, {"da", "eb", "fc"}},
      {7, {"fc", "eb", "da"}}, {8, {"cf", "be", "ad"}},
  };
  for (const TPixelFormat format : {pf24bit, pf32bit}) {
    TBitmap source(3, 2, format);
    for (int i = 0; i < 6; ++i)
      source.setPixel(i % 3, i / 3, RGBColor(std::uint8_t('a' + i), 0, 0));
    for (const auto& [orientation, rows] : cases) {
      SCOPED_TRACE(orientation);
      const TBitmap result = Orient(source, {orientation});
      EXPECT_EQ(result.pixelFormat(), format);
      ASSERT_EQ(result.height(), int(rows.size()));
      ASSERT_EQ(result.width(), int(rows[0].size()));
      for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x)
          EXPECT_EQ(char(RedOf(result.pixel(x, y))), rows[std::size_t(y)][std::size_t(x)]);
    }
  }
}

// What the options work on (and the sizes the window tells): the upright
// size, only when the job turns pictures upright.
TEST(Orient, UprightSourceSizeFollowsTheJob) {
  TPicture picture;
  picture.bitmap = TBitmap(3, 2, pf24bit);
  TJobSettings job = DefaultJobSettings();
  for (const auto& [orientation, autoOrient, expected] : {std::tuple{6, true, PixelSize{2, 3}},
                                                          {8, true, PixelSize{2, 3}},
                                                          {3, true, PixelSize{3, 2}},
                                                          {6, false, PixelSize{3, 2}},
                                                          {0, true, PixelSize{3, 2}}}) {
    picture.metadata.exif = orientation ? Exif(true, orientation) : std::vector<std::uint8_t>{};
    job.AutoOrient = autoOrient;
    EXPECT_EQ(UprightSourceSize(job, picture), expected) << orientation << " " << autoOrient;
  }
}

// Four flat quarters, each its own colour, so that any turn or mirror shows.
TBitmap Quarters(int width, int height) {
  const TColor colours[] = {RGBColor(230, 30, 30), RGBColor(30, 200, 40), RGBColor(30, 40, 220),
                            RGBColor(240, 240, 240)};
  TBitmap picture(width, height, pf24bit);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture.setPixel(x, y, colours[(y * 2 / height) * 2 + x * 2 / width]);
  return picture;
}

// The mean difference of two rasters of the same size, per sample.
double MeanDifference(const TBitmap& a, const TBitmap& b) {
  long total = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const TColor p = a.pixel(x, y), q = b.pixel(x, y);
      total += std::abs(RedOf(p) - RedOf(q)) + std::abs(GreenOf(p) - GreenOf(q)) +
               std::abs(BlueOf(p) - BlueOf(q));
    }
  return double(total) / (3.0 * a.width() * a.height());
}

// A result is shown as its source is, in every format: PNG, GIF, BMP, WebP,
// AVIF and HEIC results come turned upright (their viewers ignore the EXIF
// orientation), after the resize, as the JPEG result of the same job is
// shown; HEIF results decode so in libheif's own client too.
TEST(Orient, EveryResultFormatIsShownAsItsSourceIs) {
  const test::TempDir dir;
  std::string sources;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    PictureMetadata metadata;
    metadata.exif = Exif(true, orientation);
    const fs::path source = dir / ("o" + std::to_string(orientation) + ".jpg");
    test::WriteBytes(source, EncodeJpeg(Quarters(96, 64), 95, metadata));
    sources += " '" + source.string() + "'";
  }
  const std::string formats[] = {"jpg", "png", "gif", "bmp", "webp", "avif", "heic", "tiff"};
  for (const std::string& format : formats) {
    const fs::path out = dir / format;
    fs::create_directory(out);
    std::string said;
    ASSERT_EQ(test::RunCommand(test::CliPath().string() + " --percent 50 -f " + format + " -o '" +
                                   out.string() + "'" + sources,
                               &said),
              0)
        << said;
  }
  const bool haveHeifConvert = test::HaveProgram("heif-convert");
  for (int orientation = 1; orientation <= 8; ++orientation) {
    const std::string name = "o" + std::to_string(orientation);
    const TBitmap expected = LoadPictureAsShown((dir / "jpg" / (name + ".jpg")).string());
    ASSERT_EQ(expected.width(), SwapsSides(orientation) ? 32 : 48) << orientation;
    for (const std::string& format : formats) {
      SCOPED_TRACE(name + "." + format);
      const fs::path result = dir / format / (name + "." + format);
      std::vector<TBitmap> shown{LoadPictureAsShown(result.string())};
      if ((format == "avif" || format == "heic") && haveHeifConvert) {
        const fs::path decoded = dir / (name + "_" + format + ".png");
        ASSERT_EQ(
            test::RunCommand("heif-convert '" + result.string() + "' '" + decoded.string() + "'"),
            0);
        shown.push_back(LoadPicture(decoded.string()).bitmap);
      }
      for (const TBitmap& picture : shown) {
        ASSERT_EQ(picture.width(), expected.width());
        ASSERT_EQ(picture.height(), expected.height());
        EXPECT_LT(MeanDifference(picture, expected), 12.0);
      }
    }
  }
}

}  // namespace
}  // namespace brisklume
