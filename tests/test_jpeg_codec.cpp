#include <gtest/gtest.h>

#include <cstdlib>

#include <cstdio>

#include <jpeglib.h>

#include "JpegCodec.h"
#include "PictureError.h"
#include "TestSupport.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

double MeanAbsoluteError(const TBitmap& a, const TBitmap& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      for (int c = 0; c < 3; ++c)
        sum += std::abs(a.scanLine(y)[x * a.bytesPerPixel() + c] -
                        b.scanLine(y)[x * b.bytesPerPixel() + c]);
  return sum / (a.width() * a.height() * 3.0);
}

TBitmap SmoothPicture(int width, int height, TPixelFormat format) {
  TBitmap bitmap(width, height, format);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap.setPixel(x, y, RGBColor(std::uint8_t(x * 255 / width), std::uint8_t(y * 255 / height),
                                     std::uint8_t((x + y) * 127 / (width + height))));
  return bitmap;
}

TEST(JpegCodec, RoundTripStaysCloseAndQualityMatters) {
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    const TBitmap original = SmoothPicture(64, 48, format);
    const auto low = EncodeJpeg(original, 10);
    const auto high = EncodeJpeg(original, 100);
    EXPECT_LT(low.size(), high.size());
    const JpegPicture back = DecodeJpeg(high);
    EXPECT_EQ(back.bitmap.pixelFormat(), pf24bit);
    EXPECT_EQ(back.bitmap.width(), 64);
    EXPECT_LT(MeanAbsoluteError(back.bitmap, original), 2.0);
    EXPECT_TRUE(back.exif.empty());
  }
}

TEST(JpegCodec, QualityOutsideTheRangeIsRefused) {
  const TBitmap bitmap = SmoothPicture(8, 8, pf24bit);
  EXPECT_THROW(EncodeJpeg(bitmap, 9), PictureError);
  EXPECT_THROW(EncodeJpeg(bitmap, 101), PictureError);
  EXPECT_THROW(EncodeJpeg(TBitmap(), 80), PictureError);
}

TEST(JpegCodec, ExifSegmentIsCarriedByteForByte) {
  const fs::path source = test::CorpusDir() / "exif" / "Canon_40D.jpg";
  if (!fs::exists(source)) GTEST_SKIP() << "corpus not available";
  const JpegPicture picture = DecodeJpeg(test::ReadBytes(source));
  ASSERT_GT(picture.exif.size(), 6u);
  EXPECT_EQ(std::string(picture.exif.begin(), picture.exif.begin() + 4), "Exif");

  const auto encoded = EncodeJpeg(picture.bitmap, 80, picture.exif);
  // APP1 right after SOI, holding the same bytes.
  ASSERT_EQ(encoded[2], 0xFF);
  ASSERT_EQ(encoded[3], 0xE1);
  const std::size_t length = std::size_t(encoded[4]) << 8 | encoded[5];
  ASSERT_EQ(length, picture.exif.size() + 2);
  EXPECT_TRUE(std::equal(picture.exif.begin(), picture.exif.end(), encoded.begin() + 6));
  EXPECT_EQ(DecodeJpeg(encoded).exif, picture.exif);
}

TEST(JpegCodec, GrayscaleLoadsAsRgb) {
  if (!test::HaveProgram("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
  test::TempDir dir;
  // A grey PGM made into a grayscale JPEG by libjpeg-turbo's own tool.
  std::string pgm = "P5\n4 4\n255\n";
  for (int i = 0; i < 16; ++i) pgm += char(100);
  test::WriteBytes(dir / "g.pgm", {pgm.begin(), pgm.end()});
  ASSERT_EQ(test::RunCommand("cjpeg -grayscale -quality 100 " + (dir / "g.pgm").string() + " > " +
                             (dir / "g.jpg").string()),
            0);
  const JpegPicture gray = DecodeJpeg(test::ReadBytes(dir / "g.jpg"));
  EXPECT_EQ(gray.bitmap.pixelFormat(), pf24bit);
  EXPECT_EQ(gray.bitmap.pixel(1, 1), RGBColor(100, 100, 100));
}

// A solid CMYK JPEG as Adobe applications write it (inverted: 255 = no ink).
std::vector<std::uint8_t> SolidCmykJpeg(int c, int m, int y, int k) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 16;
  cinfo.image_height = 16;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(16 * 4);
  for (int x = 0; x < 16; ++x) {
    row[x * 4] = JSAMPLE(c);
    row[x * 4 + 1] = JSAMPLE(m);
    row[x * 4 + 2] = JSAMPLE(y);
    row[x * 4 + 3] = JSAMPLE(k);
  }
  while (cinfo.next_scanline < 16) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

TEST(JpegCodec, AdobeCmykLoadsAsRgb) {
  const JpegPicture picture = DecodeJpeg(SolidCmykJpeg(255, 0, 255, 255));  // full magenta ink
  ASSERT_EQ(picture.bitmap.pixelFormat(), pf24bit);
  const TColor color = picture.bitmap.pixel(8, 8);
  EXPECT_NEAR(RedOf(color), 255, 3);
  EXPECT_NEAR(GreenOf(color), 0, 3);
  EXPECT_NEAR(BlueOf(color), 255, 3);
}

TEST(JpegCodec, BrokenFilesRaise) {
  EXPECT_THROW(DecodeJpeg({}), PictureError);
  const std::vector<std::uint8_t> notJpeg = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_THROW(DecodeJpeg(notJpeg), PictureError);

  const TBitmap bitmap = SmoothPicture(64, 64, pf24bit);
  std::vector<std::uint8_t> cut = EncodeJpeg(bitmap, 90);
  cut.resize(cut.size() / 2);
  EXPECT_THROW(DecodeJpeg(cut), PictureError);
}

}  // namespace
}  // namespace brisklume
