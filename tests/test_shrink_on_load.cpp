// Shrinking on load (--fast-shrink): which reduced size a picture decodes
// at, that libjpeg's reduced decode gives the size it promises, and that a
// result made from a reduced decode has the exact result's size and
// metadata and comes close to its pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/PicturePipeline.h"
#include "core/PicturePlan.h"
#include "core/ShrinkOnLoad.h"
#include "core/StreamedResize.h"
#include "imaging/Resample.h"
#include "platform/JpegCodec.h"
#include "platform/FileReading.h"
#include "platform/Picture.h"
#include "platform/PngCodec.h"
#include "platform/PictureError.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

TJobSettings Thumbnails(int width, int height) {
  TJobSettings job = DefaultJobSettings();
  job.resizetype = TResizeMode::Manual;
  job.NewWidth = width;
  job.NewHeight = height;
  job.keepRation = TAspectRule::None;
  job.ResizeMethod = TResizeMethod::Lanczos3;
  job.TargetExt = TOutputFormat::Png;  // lossless, so only the shrink differs
  job.FastShrink = true;
  return job;
}

// Peak signal to noise over every channel of two pictures of one size.
double Psnr(const TBitmap& a, const TBitmap& b) {
  EXPECT_EQ(a.width(), b.width());
  EXPECT_EQ(a.height(), b.height());
  const int channels = a.pixelFormat() == pf32bit ? 4 : 3;
  double squares = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width() * channels; ++x) {
      const double d = double(a.scanLine(y)[x]) - double(b.scanLine(y)[x]);
      squares += d * d;
    }
  const double mean = squares / (double(a.width()) * a.height() * channels);
  return mean == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mean);
}

// The reduced picture keeps four times the result's size on each side:
// less loses detail the exact result has (a 12 MP photo made 320 px wide
// from its 1/4 decode comes to 37 dB of the exact one, from its 1/2 decode
// to 49 dB).
TEST(ShrinkOnLoad, DecodesAtTheLeastReductionThatKeepsFourTimesTheResult) {
  struct Case {
    int width, height, resultWidth, resultHeight, divisor;
  };
  const Case cases[] = {
      {4032, 3024, 320, 240, 2},  // 1/4 (1008x756) would keep less than 1280x960
      {4032, 3024, 160, 120, 4},  // 1/8 (504x378) would keep less than 640x480
      {4000, 3000, 125, 93, 8},   // the most libjpeg reduces: 500x375
      {9000, 9000, 100, 100, 8},   {1000, 1000, 125, 125, 2},  // 500 is just four times 125
      {999, 999, 125, 125, 2},                                 // libjpeg rounds 499.5 up
      {1000, 1000, 126, 126, 1},                               // 500 is less than four times 126
      {1000, 1000, 400, 400, 1},                               // shrunk by less than 2
      {4000, 3000, 4000, 100, 1},                              // one side kept
      {4000, 3000, 5000, 100, 1},                              // one side grows
      {4000, 3000, 8000, 6000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                 std::to_string(c.resultWidth) + "x" + std::to_string(c.resultHeight));
    const TJobSettings job = Thumbnails(c.resultWidth, c.resultHeight);
    EXPECT_EQ(ReductionDivisor(job, c.width, c.height), c.divisor);
  }
  // No resize, no reduction.
  TJobSettings none = Thumbnails(10, 10);
  none.resizetype = TResizeMode::None;
  EXPECT_EQ(ReductionDivisor(none, 4000, 3000), 1);
}

TEST(ShrinkOnLoad, OnlyWhenAskedAndEveryEffectScalesWithTheSource) {
  TJobSettings job = Thumbnails(100, 100);
  EXPECT_TRUE(ShrinksOnLoad(PicturePlan(job)));
  job.Grayscale = job.FlipHor = job.Invert = job.AutoOrient = true;
  job.PhotoOptimization = true;  // on the result: its size is the same either way
  EXPECT_TRUE(ShrinksOnLoad(PicturePlan(job)));
  TJobSettings filtered = job;
  filtered.ApplyFilter = true;  // a 3x3 neighbourhood means more pixels on the reduced source
  EXPECT_FALSE(ShrinksOnLoad(PicturePlan(filtered)));
  TJobSettings smoothed = job;
  smoothed.Antialiasing = true;
  EXPECT_FALSE(ShrinksOnLoad(PicturePlan(smoothed)));
  TJobSettings exact = job;
  exact.FastShrink = false;
  EXPECT_FALSE(ShrinksOnLoad(PicturePlan(exact)));
  TJobSettings kept = job;
  kept.resizetype = TResizeMode::None;
  EXPECT_FALSE(ShrinksOnLoad(PicturePlan(kept)));
}

TEST(ShrinkOnLoad, JpegRowReaderDecodesAtTheChosenScale) {
  TBitmap noise(203, 101, pf24bit);
  std::mt19937 random(7);
  for (int y = 0; y < noise.height(); ++y)
    for (std::size_t x = 0; x < noise.stride(); ++x) noise.scanLine(y)[x] = std::uint8_t(random());
  const Bytes file = EncodeJpeg(noise, 90);
  for (const int divisor : {1, 2, 4, 8}) {
    SCOPED_TRACE(divisor);
    int askedWidth = 0, askedHeight = 0;
    JpegRowReader reader(file, kDefaultMaxPixels, pf24bit, [&](int width, int height) {
      askedWidth = width;
      askedHeight = height;
      return divisor;
    });
    EXPECT_EQ(askedWidth, 203);
    EXPECT_EQ(askedHeight, 101);
    EXPECT_EQ(reader.storedWidth(), 203);
    EXPECT_EQ(reader.storedHeight(), 101);
    EXPECT_EQ(reader.width(), (203 + divisor - 1) / divisor);
    EXPECT_EQ(reader.height(), (101 + divisor - 1) / divisor);
    TBitmap rows = TBitmap::ForOverwrite(reader.width(), reader.height(), pf24bit);
    reader.ReadRows(rows.scanLine(0), rows.stride(), reader.height());
    reader.Finish();
    if (divisor == 1) {
      EXPECT_EQ(test::PixelBytes(rows), test::PixelBytes(DecodeJpeg(file).bitmap));
    }
  }
  EXPECT_THROW(JpegRowReader(file, kDefaultMaxPixels, pf24bit, [](int, int) { return 3; }),
               std::invalid_argument);
}

// The photos of the corpus made into thumbnails as a stream: the exact
// result's size and metadata, pixels within 38 dB of it, and not its bytes
// (the reduced decode was taken).
TEST(ShrinkOnLoad, PhotoThumbnailsComeCloseToTheExactOnes) {
  ResampleScratch scratch;
  for (const char* name : {"street_4032.jpg", "iphone.jpg", "nokia_wide.jpg"}) {
    SCOPED_TRACE(name);
    const fs::path path = test::CorpusDir() / "photos" / name;
    if (!test::HaveCorpusFile(path)) continue;
    const Bytes file = test::ReadBytes(path);
    const JpegPicture whole = DecodeJpeg(file);
    TJobSettings fast = Thumbnails(0, 0);
    fast.resizetype = TResizeMode::Percent;
    fast.Percent = 8;
    TJobSettings exact = fast;
    exact.FastShrink = false;
    const std::optional<StreamedResult> made =
        MakeFromJpegAsStream(file, PicturePlan(fast), PictureFormat::Png, scratch);
    const std::optional<StreamedResult> reference =
        MakeFromJpegAsStream(file, PicturePlan(exact), PictureFormat::Png, scratch);
    ASSERT_TRUE(made && reference);
    EXPECT_EQ(made->width, reference->width);
    EXPECT_EQ(made->height, reference->height);
    EXPECT_EQ(made->width, int(std::lround(whole.bitmap.width() * 0.08)));
    EXPECT_NE(made->encoded, reference->encoded);
    const TPicture thumbnail = DecodePicture(made->encoded, PictureFormat::Png);
    const TPicture exactThumbnail = DecodePicture(reference->encoded, PictureFormat::Png);
    EXPECT_EQ(thumbnail.metadata, exactThumbnail.metadata);
    EXPECT_GE(Psnr(thumbnail.bitmap, exactThumbnail.bitmap), 38.0);
  }
}

// Every JPEG of the corpus (damaged ones too) shrunk on load: a result of
// the exact result's size, or the failure the exact way gives.
TEST(ShrinkOnLoad, CorpusJpegsGiveTheExactSizeOrTheExactFailure) {
  const std::vector<fs::path> files =
      test::CorpusFiles({"exif", "icc", "broken", "photos"}, ".jpg");
  if (files.empty()) {
    test::NoteMissing("the shared corpus's pictures");
    GTEST_SKIP() << "corpus not available";
  }
  ResampleScratch scratch;
  for (const fs::path& path : files) {
    SCOPED_TRACE(path.filename().string());
    const Bytes file = test::ReadBytes(path);
    if (FormatOfContent(file) != PictureFormat::Jpeg) continue;
    TJobSettings fast = Thumbnails(0, 0);
    fast.resizetype = TResizeMode::Percent;
    fast.Percent = 10;
    TJobSettings exact = fast;
    exact.FastShrink = false;
    auto make = [&](const TJobSettings& job, std::string& failure) {
      std::optional<StreamedResult> made;
      try {
        made = MakeFromJpegAsStream(file, PicturePlan(job), PictureFormat::Png, scratch);
      } catch (const PictureError& e) {
        failure = e.what();
      }
      return made;
    };
    std::string fastFailure, exactFailure;
    const std::optional<StreamedResult> made = make(fast, fastFailure);
    const std::optional<StreamedResult> reference = make(exact, exactFailure);
    EXPECT_EQ(fastFailure, exactFailure);
    EXPECT_EQ(made.has_value(), reference.has_value());
    if (made && reference) {
      EXPECT_EQ(made->width, reference->width);
      EXPECT_EQ(made->height, reference->height);
    }
  }
}

// Pictures that go the whole way (turned upright by their orientation, a
// WebP source) decode reduced too: the exact result's size, turned as it
// is, close to its pixels, and the whole picture's metadata.
TEST(ShrinkOnLoad, TheWholeWayDecodesReducedAndResizesByTheStoredSize) {
  const char* names[] = {"photos/canon.jpg",  // orientation 6: turned upright
                         "modern/jolla.webp", "modern/jolla_alpha.webp",
                         "modern/nokia_lossless.webp"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const fs::path path = test::CorpusDir() / name;
    if (!test::HaveCorpusFile(path)) continue;
    TJobSettings fast = Thumbnails(0, 0);
    fast.resizetype = TResizeMode::Percent;
    fast.Percent = 10;
    fast.AutoOrient = true;
    TJobSettings exact = fast;
    exact.FastShrink = false;
    const ProducedPicture made = PictureProducer(fast).Produce(path.string());
    const ProducedPicture reference = PictureProducer(exact).Produce(path.string());
    EXPECT_EQ(made.width, reference.width);
    EXPECT_EQ(made.height, reference.height);
    EXPECT_NE(made.encoded, reference.encoded);
    const TPicture thumbnail = DecodePicture(made.encoded, PictureFormat::Png);
    const TPicture exactThumbnail = DecodePicture(reference.encoded, PictureFormat::Png);
    EXPECT_EQ(thumbnail.metadata, exactThumbnail.metadata);
    EXPECT_GE(Psnr(thumbnail.bitmap, exactThumbnail.bitmap), 38.0);
  }
}

// A HEIF's embedded thumbnail stands in for its picture when it keeps the
// least size and is the picture's own (its shape, its alpha); the result
// has the exact result's size and comes close to it.
TEST(ShrinkOnLoad, HeifThumbnailsServeWhenLargeEnough) {
  if (!test::HaveProgram("heif-enc")) GTEST_SKIP() << "heif-enc not installed";
  test::TempDir dir;
  // A smooth picture: its thumbnail differs from the exact result only by
  // the coding.
  TBitmap picture(800, 600, pf32bit);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) {
      std::uint8_t* p = picture.scanLine(y) + std::size_t(x) * 4;
      p[0] = std::uint8_t(x * 255 / 799), p[1] = std::uint8_t(y * 255 / 599);
      p[2] = std::uint8_t((x + y) * 255 / 1398), p[3] = std::uint8_t(128 + x % 100);
    }
  TBitmap opaque(picture.width(), picture.height(), pf24bit);
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      std::copy_n(picture.scanLine(y) + std::size_t(x) * 4, 3,
                  opaque.scanLine(y) + std::size_t(x) * 3);
  test::WriteBytes(dir / "opaque.png", EncodePng(opaque));
  test::WriteBytes(dir / "alpha.png", EncodePng(picture, {}, true));
  const auto make = [&](const char* name, const char* source, const std::string& options) {
    const fs::path made = dir / name;
    EXPECT_EQ(test::RunCommand("heif-enc -q 90 " + options + " -o " + made.string() + " " +
                               (dir / source).string() + " >/dev/null"),
              0);
    return made;
  };
  const fs::path thumbnailed = make("thumb.heic", "opaque.png", "-t 320");
  struct Case {
    fs::path file;
    std::pair<int, int> least;
    int width;  // of the reduced picture; 0: none
  };
  const Case cases[] = {
      {thumbnailed, {240, 180}, 320},
      {thumbnailed, {320, 240}, 320},
      {thumbnailed, {321, 240}, 0},  // the thumbnail keeps too little
      {make("plain.heic", "opaque.png", ""), {100, 75}, 0},
      {make("alpha.heic", "alpha.png", "-t 320 --no-thumb-alpha"), {100, 75}, 0},
      {make("both.heic", "alpha.png", "-t 320"), {100, 75}, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + " at least " + std::to_string(c.least.first));
    const ReadOnlyFile file(c.file);
    const PictureInput input = ReadPictureInput(file, PictureFormat::Heic, kDefaultMaxPixels);
    const std::optional<ReducedPicture> reduced = DecodeReducedInput(
        file, input, kDefaultMaxPixels,
        [&](int, int) { return std::optional<std::pair<int, int>>(c.least); });
    ASSERT_EQ(reduced.has_value(), c.width > 0);
    if (!reduced) continue;
    EXPECT_EQ(reduced->picture.bitmap.width(), c.width);
    EXPECT_EQ(reduced->storedWidth, 800);
    EXPECT_EQ(reduced->storedHeight, 600);
  }
  // A run: 40x30 wants at least 160x120, so the 320x240 thumbnail serves.
  TJobSettings fast = Thumbnails(40, 30);
  TJobSettings exact = fast;
  exact.FastShrink = false;
  const ProducedPicture made = PictureProducer(fast).Produce(thumbnailed.string());
  const ProducedPicture reference = PictureProducer(exact).Produce(thumbnailed.string());
  EXPECT_NE(made.encoded, reference.encoded);
  const TPicture thumbnail = DecodePicture(made.encoded, PictureFormat::Png);
  const TPicture exactThumbnail = DecodePicture(reference.encoded, PictureFormat::Png);
  EXPECT_EQ(thumbnail.bitmap.width(), 40);
  EXPECT_GE(Psnr(thumbnail.bitmap, exactThumbnail.bitmap), 38.0);
}

}  // namespace
}  // namespace brisklume
