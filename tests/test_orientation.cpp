// Camera orientation: reading and rewriting the EXIF tag, and turning the
// pixels by it.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/PicturePipeline.h"
#include "imaging/Orientation.h"
#include "platform/Exif.h"
#include "platform/Picture.h"

namespace brisklume {
namespace {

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

}  // namespace
}  // namespace brisklume
