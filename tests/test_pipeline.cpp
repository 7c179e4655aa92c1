/*
 * Tests for the per-picture pipeline. The pure functions DestinationSize, ParsePixelSize,
 * ParsePreset and ShareProgress compute sizes and progress. TImageResizer workers, run through
 * RunWorker on a share of files, load, resize, convert, watermark and carry metadata, then write
 * each result. PipelineFiles gives each test a temporary folder and builds a ShareJob from
 * DefaultJobSettings. RunWorker gathers each picture's outcome, the gauge values reported through
 * the progress callback, and the worker's counter once Execute returns. Lower-level tests check
 * Resample with a kept scratch against detail::ResampleBitmapScalar, and PictureProducer from a
 * file against from a loaded picture.
 */
#include <gtest/gtest.h>
#include <functional>

#include "TestSupport.h"
#include "core/PicturePipeline.h"
#include "imaging/Resample.h"
#include "imaging/ResampleDetail.h"
#include "imaging/Watermark.h"
#include "platform/BmpCodec.h"
#include "platform/Exif.h"
#include "platform/GifCodec.h"
#include "platform/JpegCodec.h"
#include "platform/Picture.h"
#include "platform/PngCodec.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

// One row of the size table: the mode and aspect rule to set, the source width and height, and the
// size expected.
struct SizeCase {
  TResizeMode resizetype;
  TAspectRule keepRation;
  int sw, sh;
  PixelSize expected;
};

// The same settings serve every row. Each row changes only resizetype and keepRation, so
// NewWidth/NewHeight 800x600, preset 640x480 and Percent 50 hold throughout.
TEST(Pipeline, DestinationSizeTable) {
  TJobSettings settings = DefaultJobSettings();
  settings.NewWidth = 800;
  settings.NewHeight = 600;
  settings.preset = "640x480";
  settings.Percent = 50;
  // A preset keeps its sides for a landscape source and swaps them for a portrait or square one.
  // Under Manual, the ByWidth row keeps the height at 600 and scales the width: 3000*600/4000 =
  // 450. The ByHeight row 4000x3000 gives 800x600, and None gives 800x600 even when that enlarges
  // a 10x10 source.
  const SizeCase cases[] = {
      {TResizeMode::Preset, TAspectRule::None, 4000, 3000, {640, 480}},
      {TResizeMode::Preset, TAspectRule::None, 3000, 4000, {480, 640}},
      {TResizeMode::Preset,
       TAspectRule::None,
       1000,
       1000,
       {480, 640}},  // square counts as portrait
      {TResizeMode::Manual, TAspectRule::ByWidth, 3000, 4000, {450, 600}},
      {TResizeMode::Manual, TAspectRule::ByHeight, 4000, 3000, {800, 600}},
      {TResizeMode::Manual, TAspectRule::None, 10, 10, {800, 600}},
      {TResizeMode::Percent, TAspectRule::None, 101, 3, {50, 2}},  // 50.5 and 1.5 round to even
      {TResizeMode::Percent, TAspectRule::None, 4032, 3024, {2016, 1512}},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
    settings.resizetype = c.resizetype;
    settings.keepRation = c.keepRation;
    EXPECT_EQ(DestinationSize(settings, c.sw, c.sh), c.expected);
  }
  // With no resize mode there is no destination size at all.
  settings.resizetype = TResizeMode::None;
  EXPECT_EQ(DestinationSize(settings, 10, 10), std::nullopt);

  // Shrink only: a size that grows either side leaves the picture as it is.
  settings.ShrinkOnly = true;
  // Shrinking both sides is allowed, and so is keeping a side equal (800x600 to 800x600). Percent
  // 50 always shrinks.
  const SizeCase shrinking[] = {
      {TResizeMode::Manual, TAspectRule::None, 1000, 1000, {800, 600}},
      {TResizeMode::Manual, TAspectRule::None, 800, 600, {800, 600}},
      {TResizeMode::Percent, TAspectRule::None, 4032, 3024, {2016, 1512}},
  };
  for (const SizeCase& c : shrinking) {
    settings.resizetype = c.resizetype;
    settings.keepRation = c.keepRation;
    EXPECT_EQ(DestinationSize(settings, c.sw, c.sh), c.expected);
  }
  settings.resizetype = TResizeMode::Manual;
  EXPECT_EQ(DestinationSize(settings, 900, 500), std::nullopt);  // the height would grow
  // At 150 percent both sides grow, so shrink-only refuses the resize.
  settings.Percent = 150;
  settings.resizetype = TResizeMode::Percent;
  EXPECT_EQ(DestinationSize(settings, 10, 10), std::nullopt);
}

TEST(Pipeline, PresetWithSidesReversedStillPutsTheLongSideAlong) {
  TJobSettings settings = DefaultJobSettings();
  settings.resizetype = TResizeMode::Preset;
  settings.preset = "480x640";
  // The preset's sides are read in either order, and the longer one goes along the source's longer
  // side.
  EXPECT_EQ(DestinationSize(settings, 4000, 3000), (PixelSize{640, 480}));
  settings.preset = "640by480";
  // A separator other than a lowercase x makes the preset unreadable, and it throws instead of
  // falling back.
  EXPECT_THROW(DestinationSize(settings, 4000, 3000), std::invalid_argument);
}

// The one "WxH" reader: a size on the command line is digits alone, a
// preset's sides are integers as they have always been read.
TEST(Pipeline, SizeTextsByTheirSyntax) {
  using Size = std::optional<PixelSize>;
  // A text and what it should give under each syntax; nullopt means rejected.
  struct Case {
    const char* text;
    Size digits, integer;
  };
  // Digits accepts only decimal digits around a lowercase x, leading zeros included. It rejects
  // 1234567890, which Integer still reads, so its cap is below int's range. Integer also takes
  // leading space and a sign, but both reject trailing text, an uppercase X, a third side or a
  // missing side. 9999999999 fails both.
  const Case cases[] = {
      {"800x600", PixelSize{800, 600}, PixelSize{800, 600}},
      {"0800x0600", PixelSize{800, 600}, PixelSize{800, 600}},
      {"0x0", PixelSize{0, 0}, PixelSize{0, 0}},
      {"999999999x1", PixelSize{999999999, 1}, PixelSize{999999999, 1}},
      {"1234567890x1", std::nullopt, PixelSize{1234567890, 1}},
      {"9999999999x1", std::nullopt, std::nullopt},
      {" 800x+600", std::nullopt, PixelSize{800, 600}},
      {"-8x6", std::nullopt, PixelSize{-8, 6}},
      {"800x 600 ", std::nullopt, std::nullopt},
      {"800X600", std::nullopt, std::nullopt},
      {"800x600x2", std::nullopt, std::nullopt},
      {"800x", std::nullopt, std::nullopt},
      {"x600", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParsePixelSize(c.text, SizeSyntax::Digits), c.digits);
    EXPECT_EQ(ParsePixelSize(c.text, SizeSyntax::Integer), c.integer);
    // ParsePreset agrees with the Integer syntax and throws where that syntax gives nullopt.
    if (c.integer)
      EXPECT_EQ(ParsePreset(c.text), *c.integer);
    else
      EXPECT_THROW(ParsePreset(c.text), std::invalid_argument);
  }
}

TEST(Pipeline, ShareProgressValues) {
  // The values are 100*k/(m-1) truncated, with 100 when the share holds one picture. For example,
  // m=4 gives 0, 33, 66 (66.7 cut down) and 100.
  const std::vector<std::pair<int, std::vector<int>>> cases = {
      {1, {100}},
      {2, {0, 100}},
      {3, {0, 50, 100}},
      {4, {0, 33, 66, 100}},
      {7, {0, 16, 33, 50, 66, 83, 100}},
  };
  for (const auto& [m, values] : cases)
    for (int k = 0; k < m; ++k) EXPECT_EQ(ShareProgress(k, m), values[std::size_t(k)]) << m;
}

// Runs one worker over the given share with the given settings tweaks.
struct WorkerRun {
  // One outcome per picture in the share, in share order.
  std::vector<PictureOutcome> outcomes;
  // Only reports that carry a gauge value are recorded.
  std::vector<int> gaugeValues;
  int counterAfter = 0;
};

// A job with the share one worker runs it on.
struct ShareJob : TJobSettings {
  // The job is passed to the worker both as its settings and with this share.
  WorkerShare share;
};

WorkerRun RunWorker(const ShareJob& job) {
  WorkerRun run;
  // The callback captures run by reference. The worker lives only inside this function, so the
  // capture outlives every report.
  TImageResizer worker(0, job, job.share, [&](const ProgressReport& report) {
    if (report.gaugeValue) run.gaugeValues.push_back(*report.gaugeValue);
  });
  // Outcomes and counter are read only after Execute returns.
  worker.Execute();
  run.outcomes = worker.outcomes();
  run.counterAfter = worker.counter();
  return run;
}

TBitmap Solid(int width, int height, TColor color) {
  TBitmap bitmap(width, height);
  bitmap.fill(color);
  return bitmap;
}

class PipelineFiles : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    test::WriteBytes(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  ShareJob Settings(std::vector<std::string> pictures, TOutputFormat format) {
    // The base is initialised from DefaultJobSettings and the share starts empty. Callers change
    // only what their test needs.
    ShareJob job{DefaultJobSettings(), {}};
    job.share.pictures = std::move(pictures);
    job.TargetExt = format;
    return job;
  }
  test::TempDir dir_;
};

// The transparent colour the output carries, by the type of its source.
// A write-protected original stays, whether its result would go over it by
// the same name (in place) or the run has another name or folder for it;
// the one beside it that may be written is replaced as asked.
TEST_F(PipelineFiles, ReadOnlyOriginalIsNeverReplacedInPlace) {
  const std::vector<std::uint8_t> bytes = EncodePng(test::MakePattern(40, 20));
  const std::string locked = Write("locked.png", bytes);
  const std::string open = Write("open.png", bytes);
  // Every write bit is removed, so the worker must detect the read-only file rather than replace
  // it.
  fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // SameAsOriginal with the default file name mask writes each result over its source.
  ShareJob job = Settings({locked, open}, TOutputFormat::SameAsOriginal);
  job.resizetype = TResizeMode::Percent;
  job.Percent = 50;
  const WorkerRun inPlace = RunWorker(job);
  ASSERT_EQ(inPlace.outcomes.size(), 2u);
  EXPECT_EQ(inPlace.outcomes[0].status, PictureStatus::Skipped);
  EXPECT_NE(inPlace.outcomes[0].reason.find("is read-only; the original was not replaced"),
            std::string::npos)
      << inPlace.outcomes[0].reason;
  EXPECT_EQ(test::ReadBytes(locked), bytes);
  EXPECT_EQ(inPlace.outcomes[1].status, PictureStatus::Written) << inPlace.outcomes[1].reason;
  // The open file was replaced with the half-size result: 40 wide becomes 20.
  EXPECT_EQ(LoadPicture(open).bitmap.width(), 20);

  // %n is the source name and %te the target extension, so the result goes to locked_half.png
  // beside the original.
  job.FileNameMask = "%n_half.%te";  // another name: the original is only read
  const WorkerRun beside = RunWorker(job);
  EXPECT_EQ(beside.outcomes.at(0).status, PictureStatus::Written) << beside.outcomes[0].reason;
  EXPECT_EQ(test::ReadBytes(locked), bytes);
}

TEST_F(PipelineFiles, TransparentColourBySourceType) {
  TBitmap picture = Solid(6, 4, RGBColor(10, 200, 30));
  // y=3 is the last row of a 4-high picture, so this pixel is the bottom left.
  picture.setPixel(0, 3, RGBColor(250, 5, 5));  // bottom-left

  TBitmap declared = picture;
  declared.setTransparent(true);
  declared.setTransparentColor(RGBColor(1, 2, 3));

  struct Case {
    std::string source;
    TColor expected;
  };
  // A BMP source gives its bottom-left pixel. A PNG gives the colour it declares, or clBlack when
  // it declares none, whatever the extension's case.
  const Case cases[] = {
      {Write("bmp.bmp", EncodeBmp(picture)), RGBColor(250, 5, 5)},
      {Write("plain.png", EncodePng(picture)), clBlack},  // declares none
      {Write("CAPS.PNG", EncodePng(picture)), clBlack},
      {Write("declared.png", EncodePng(declared)), RGBColor(1, 2, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const WorkerRun run = RunWorker(Settings({c.source}, TOutputFormat::Png));
    ASSERT_EQ(run.outcomes.at(0).status, PictureStatus::Written) << run.outcomes[0].reason;
    EXPECT_EQ(DecodePng(test::ReadBytes(run.outcomes[0].output)).transparentColor, c.expected);
  }
}

TEST_F(PipelineFiles, JpegSourceGivesItsBottomLeftPixel) {
  const std::string source =
      Write("photo.jpg", EncodeJpeg(Solid(16, 16, RGBColor(40, 80, 120)), 95));
  // The JPEG is lossy, so the expected colour is read back from the decoded source instead of
  // taken from the solid colour it was made with.
  const TColor bottomLeft = LoadPicture(source).bitmap.pixel(0, 15);
  const WorkerRun run = RunWorker(Settings({source}, TOutputFormat::Png));
  ASSERT_EQ(run.outcomes.at(0).status, PictureStatus::Written) << run.outcomes[0].reason;
  EXPECT_EQ(DecodePng(test::ReadBytes(run.outcomes[0].output)).transparentColor, bottomLeft);
}

TEST_F(PipelineFiles, GifSourceGivesItsBackgroundColour) {
  TBitmap picture = Solid(5, 5, RGBColor(0, 0, 255));
  picture.setPixel(2, 2, RGBColor(255, 0, 0));
  const std::string source = Write("anim.gif", EncodeGif(picture));
  // The expected colour is the background LoadPicture reports for the GIF, not a colour of the
  // drawn pixels.
  const TColor background = LoadPicture(source).gifBackgroundColor;
  const WorkerRun run = RunWorker(Settings({source}, TOutputFormat::Png));
  ASSERT_EQ(run.outcomes.at(0).status, PictureStatus::Written) << run.outcomes[0].reason;
  EXPECT_EQ(DecodePng(test::ReadBytes(run.outcomes[0].output)).transparentColor, background);
}

TEST_F(PipelineFiles, ResizesAndConvertsEveryFormat) {
  const std::string source = Write("in.bmp", EncodeBmp(test::MakePattern(40, 30)));
  for (TOutputFormat format :
       {TOutputFormat::Jpg, TOutputFormat::Bmp, TOutputFormat::Png, TOutputFormat::Gif}) {
    const std::string ext = ExtensionOf(format);
    SCOPED_TRACE(ext);
    ShareJob settings = Settings({source}, format);
    settings.FileNameMask = "out_%n.%te";
    settings.resizetype = TResizeMode::Percent;
    settings.Percent = 50;
    const WorkerRun run = RunWorker(settings);
    ASSERT_EQ(run.outcomes.at(0).status, PictureStatus::Written) << run.outcomes[0].reason;
    // The output goes beside the source, and its name follows the mask with the target format's
    // extension.
    EXPECT_EQ(run.outcomes[0].output, (dir_ / ("out_in." + ext)).string());
    const TPicture out = LoadPicture(run.outcomes[0].output);
    EXPECT_EQ(out.bitmap.width(), 20);
    EXPECT_EQ(out.bitmap.height(), 15);
  }
}

TEST_F(PipelineFiles, NoResizeKeepsTheSourceBytesOfABitmap) {
  const TBitmap original = test::MakePattern(9, 7, pf32bit);
  const std::string source = Write("keep.bmp", EncodeBmp(original));
  const WorkerRun run = RunWorker(Settings({source}, TOutputFormat::SameAsOriginal));
  // No resize and the same format, so the result's path is the source's own.
  ASSERT_EQ(run.outcomes.at(0).output, source);  // replaced in place
  EXPECT_TRUE(SamePixels(LoadPicture(source).bitmap, original));
}

TEST_F(PipelineFiles, FailingPictureIsSkippedWithItsReasonAndUsesNoNumber) {
  const std::string good1 = Write("a.bmp", EncodeBmp(test::MakePattern(4, 4)));
  const std::string broken = Write("b.png", {'n', 'o', 't'});
  const std::string good2 = Write("c.bmp", EncodeBmp(test::MakePattern(4, 4)));
  const std::string unknown = Write("d.psd", {'x'});
  ShareJob settings = Settings({good1, broken, good2, unknown}, TOutputFormat::Png);
  settings.FileNameMask = "n%c.%te";
  // %c starts at firstIndex and counts only pictures that are written. good1 gets n10 and good2
  // n11, and the counter ends at 12.
  settings.share.firstIndex = 10;
  const WorkerRun run = RunWorker(settings);

  ASSERT_EQ(run.outcomes.size(), 4u);
  EXPECT_EQ(run.outcomes[0].output, (dir_ / "n10.png").string());
  EXPECT_EQ(run.outcomes[1].status, PictureStatus::Skipped);
  // The broken file has no known signature, so the PNG decoder chosen by its name reports the
  // error.
  EXPECT_NE(run.outcomes[1].reason.find("PNG"), std::string::npos) << run.outcomes[1].reason;
  EXPECT_EQ(run.outcomes[2].output, (dir_ / "n11.png").string());
  EXPECT_EQ(run.outcomes[3].status, PictureStatus::Skipped);
  EXPECT_NE(run.outcomes[3].reason.find("Unsupported picture type"), std::string::npos);
  EXPECT_EQ(run.counterAfter, 12);
  // Gauge values come only for written pictures: ShareProgress(0,4)=0 for the first and
  // ShareProgress(2,4)=66 for the third.
  EXPECT_EQ(run.gaugeValues, (std::vector<int>{0, 66}));  // none for the failures
}

TEST_F(PipelineFiles, ManualOneByOneFailsEveryPictureAndWritesNothing) {
  const std::string source = Write("a.bmp", EncodeBmp(test::MakePattern(4, 4)));
  const auto before = test::ReadBytes(source);
  ShareJob settings = Settings({source}, TOutputFormat::SameAsOriginal);
  settings.resizetype = TResizeMode::Manual;
  settings.NewWidth = 1;
  settings.NewHeight = 1;
  // A 1x1 manual size makes the picture fail; the outcome is Skipped and the source bytes are
  // untouched.
  const WorkerRun run = RunWorker(settings);
  EXPECT_EQ(run.outcomes.at(0).status, PictureStatus::Skipped);
  EXPECT_EQ(test::ReadBytes(source), before);
}

TEST_F(PipelineFiles, FailedSaveLeavesNoTemporaryFileBehind) {
  const std::string source = Write("a.bmp", EncodeBmp(test::MakePattern(4, 4)));
  // The output name is taken by a folder, so the final save cannot succeed.
  fs::create_directory(dir_ / "taken.bmp");  // the output name is a folder
  ShareJob settings = Settings({source}, TOutputFormat::SameAsOriginal);
  settings.FileNameMask = "taken.bmp";
  const WorkerRun run = RunWorker(settings);
  EXPECT_EQ(run.outcomes.at(0).status, PictureStatus::Skipped);
  EXPECT_TRUE(fs::is_directory(dir_ / "taken.bmp"));
  int entries = 0;
  // Counting every entry catches any temporary file the failed save might have left.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 2);  // the source and the folder, nothing else
}

TEST_F(PipelineFiles, ReplacedFileKeepsItsPermissions) {
  const std::string source = Write("a.bmp", EncodeBmp(test::MakePattern(4, 4)));
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The result replaces the source in place; the permissions set above must survive the atomic
  // replacement.
  RunWorker(Settings({source}, TOutputFormat::SameAsOriginal));
  EXPECT_EQ(fs::status(source).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A worker keeps its tap lists and row window from one picture to the next:
// pictures of changing sizes, some repeated, must come out byte for byte as
// each does alone, with every kernel.
TEST_F(PipelineFiles, KeptScratchChangesNoByte) {
  // Sizes repeat after others and pixel formats alternate with i%2, so a worker's kept scratch
  // meets both new sizes and returning ones.
  const std::pair<int, int> sizes[] = {{40, 30}, {17, 23}, {40, 30}, {4, 3},
                                       {17, 23}, {64, 9},  {40, 30}};
  std::vector<std::string> share;
  for (std::size_t i = 0; i < std::size(sizes); ++i)
    share.push_back(Write(
        "p" + std::to_string(i) + ".bmp",
        EncodeBmp(test::MakePattern(sizes[i].first, sizes[i].second, i % 2 ? pf32bit : pf24bit))));
  // TResizeMethod(method) is indexed like KernelTable, so each kernel in the table runs in turn.
  for (int method = 0; method < int(KernelTable.size()); ++method) {
    SCOPED_TRACE(KernelTable[std::size_t(method)].Name);
    ShareJob settings = Settings(share, TOutputFormat::Bmp);
    settings.ResizeMethod = TResizeMethod(method);
    settings.resizetype = TResizeMode::Percent;
    settings.Percent = 70;
    settings.FileNameMask = "together_%n.%te";
    const WorkerRun together = RunWorker(settings);
    for (std::size_t i = 0; i < share.size(); ++i) {
      // Each picture is run again by a fresh worker holding only it, with its own mask, so the
      // outputs cannot overwrite each other.
      settings.share.pictures = {share[i]};
      settings.FileNameMask = "alone_%n.%te";
      const WorkerRun alone = RunWorker(settings);
      ASSERT_EQ(together.outcomes.at(i).status, PictureStatus::Written)
          << together.outcomes[i].reason;
      EXPECT_EQ(test::ReadBytes(together.outcomes[i].output),
                test::ReadBytes(alone.outcomes.at(0).output))
          << share[i];
    }
  }
}

// Without a watermark raster decoded for the run, each picture reads the
// watermark file itself; a file that cannot be read draws nothing.
TEST_F(PipelineFiles, PictureReadsTheWatermarkFileWhenTheRunHoldsNoRaster) {
  const TBitmap picture = test::MakePattern(12, 9);
  const std::string source = Write("in.bmp", EncodeBmp(picture));
  // This mark decodes and is expected to be drawn. The broken, missing and .txt watermark files
  // are expected to draw nothing.
  Write("mark.png", EncodePicture(test::MakePattern(5, 4), PictureFormat::Png, 0));
  Write("broken.png", {1, 2, 3});
  const TBitmap mark = ImageWatermark(LoadPicture(dir_ / "mark.png"));
  // The expected watermark for the failing files is an empty 0x0 bitmap, so the expected picture
  // is the source unchanged.
  const TBitmap nothing(0, 0, pf32bit);
  const std::pair<const char*, const TBitmap*> cases[] = {{"mark.png", &mark},
                                                          {"broken.png", &nothing},
                                                          {"missing.jpg", &nothing},
                                                          {"notes.txt", &nothing}};
  for (const auto& [file, watermark] : cases) {
    SCOPED_TRACE(file);
    ShareJob settings = Settings({source}, TOutputFormat::Bmp);
    settings.FileNameMask = "out_%n.%te";
    settings.WatermarkType = TWatermarkKind::Image;
    settings.WatermarkImageFile = (dir_ / file).string();
    settings.WatermarkPos = TWatermarkPosition::Center;
    settings.WatermarkAlpha = 200;
    const WorkerRun run = RunWorker(settings);
    ASSERT_EQ(run.outcomes.at(0).status, PictureStatus::Written) << run.outcomes[0].reason;
    // The expected result is drawn directly with the same origin function and alpha 200 as the
    // run's settings, then compared pixel for pixel.
    const TPoint origin = WatermarkOrigin(4, picture, *watermark);
    const TBitmap expected = DrawWatermark(picture, {*watermark, origin, 200});
    EXPECT_TRUE(SamePixels(LoadPicture(run.outcomes[0].output).bitmap, expected));
  }
}

// The resampler with a kept scratch against the reference: shrinking,
// enlarging, one-pixel and edge-reflecting sizes, both pixel formats; the
// source is given up.
TEST(Pipeline, ResampleWithKeptScratchGivesTheReferenceBytes) {
  // Source and destination sizes: shrinking, enlarging, one-pixel sources, one-row pictures, and a
  // repeated 40x30 to 20x15 that reuses the scratch after other sizes.
  struct Size {
    int sw, sh, dw, dh;
  };
  const Size sizes[] = {{40, 30, 20, 15},    {7, 9, 31, 40},   {1, 1, 5, 3},   {33, 1, 8, 1},
                        {301, 157, 151, 79}, {40, 30, 20, 15}, {4, 4, 37, 37}, {31, 19, 2, 2}};
  // A single scratch is shared by every kernel, size and format, so any state it carries between
  // calls would show up as a mismatch.
  ResampleScratch scratch;
  for (const TKernelEntry& entry : KernelTable) {
    for (const Size& size : sizes) {
      for (TPixelFormat format : {pf24bit, pf32bit}) {
        SCOPED_TRACE(std::string(entry.Name) + " " + std::to_string(size.sw) + "x" +
                     std::to_string(size.sh) + " -> " + std::to_string(size.dw) + "x" +
                     std::to_string(size.dh));
        const TBitmap picture = test::MakePattern(size.sw, size.sh, format);
        TBitmap plainSource = picture, expected(size.dw, size.dh);
        // The reference resamples its own copy, so the pattern is not changed before Resample gets
        // it.
        detail::ResampleBitmapScalar(plainSource, expected, entry.Kernel, entry.Support);
        TBitmap source = picture;
        const TBitmap actual =
            Resample(std::move(source), {size.dw, size.dh, entry.Kernel, entry.Support, &scratch});
        // Resample takes the source by move and leaves it empty.
        EXPECT_TRUE(source.empty());
        // Whatever the source format, the result is 32-bit.
        EXPECT_EQ(actual.pixelFormat(), pf32bit);
        EXPECT_TRUE(SamePixels(actual, expected));
      }
    }
  }
  TBitmap line = test::MakePattern(5, 5);
  // This destination size throws ResampleError, and the moved source is still given up.
  EXPECT_THROW(Resample(std::move(line), {1, 3, TriangleKernel, 1.0f, &scratch}), ResampleError);
  EXPECT_TRUE(line.empty());
}

// EXIF travels from a JPEG source into a JPEG output, checked with exiftool.
TEST_F(PipelineFiles, ExifIsCarriedIntoJpegOutputOnly) {
  // The test needs both the corpus file and exiftool, and is skipped without either.
  const fs::path camera = test::CorpusDir() / "exif" / "Canon_40D.jpg";
  if (!test::HaveCorpusFile(camera)) GTEST_SKIP() << "corpus not available";
  if (!test::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool not installed";
  const std::string source = Write("camera.jpg", test::ReadBytes(camera));
  ShareJob settings = Settings({source}, TOutputFormat::SameAsOriginal);
  settings.resizetype = TResizeMode::Percent;
  settings.Percent = 25;
  ASSERT_EQ(RunWorker(settings).outcomes.at(0).status, PictureStatus::Written);

  // -s3 makes exiftool print bare values, so the two outputs compare as plain text.
  const std::string tags = " -s3 -Make -Model -DateTimeOriginal ";
  std::string expected, actual;
  test::RunCommand("exiftool" + tags + camera.string(), &expected);
  test::RunCommand("exiftool" + tags + source, &actual);
  // A non-empty expectation keeps the test from passing on two empty outputs.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(actual, expected);

  // A PNG source converted to JPEG gets none.
  const std::string png = Write("plain.png", EncodePng(test::MakePattern(8, 8)));
  const WorkerRun run = RunWorker(Settings({png}, TOutputFormat::Jpg));
  ASSERT_EQ(run.outcomes.at(0).status, PictureStatus::Written);
  // A PNG source has no EXIF to carry, so the JPEG result holds none, both as decoded and as
  // exiftool sees it.
  EXPECT_TRUE(DecodeJpeg(test::ReadBytes(run.outcomes[0].output)).metadata.exif.empty());
  std::string none;
  test::RunCommand("exiftool -s3 -Make " + run.outcomes[0].output, &none);
  EXPECT_EQ(none, "");
}

// A JPEG's bytes without its APP2 segments: the same picture, no profile.
std::vector<std::uint8_t> WithoutProfile(const std::vector<std::uint8_t>& jpeg) {
  // The two start-of-image bytes are copied first.
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  std::size_t at = 2;
  // Each marker segment starts with 0xFF and its type. The walk stops at start-of-scan (0xDA),
  // where the entropy-coded data begins, or when fewer than four bytes remain.
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    // The big-endian length counts its own two bytes but not the marker's, so the segment spans 2
    // + length bytes.
    const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    // APP2 segments (type 0xE2) are dropped and every other segment is copied.
    if (jpeg[at + 1] != 0xE2)
      out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
    at += 2 + length;
  }
  // Everything from the scan onward is copied unchanged.
  out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
  return out;
}

// A wide-gamut profile goes unchanged into every result that holds one; a
// GIF or BMP result gets its colours turned into sRGB instead. A profile cut
// short goes nowhere, and its picture is made all the same.
TEST_F(PipelineFiles, ColourProfileIsCarriedOrAppliedByFormat) {
  const fs::path tagged = test::CorpusDir() / "icc" / "jolla_romm.jpg";
  if (!test::HaveCorpusFile(tagged)) GTEST_SKIP() << "corpus not available";
  const std::vector<std::uint8_t> bytes = test::ReadBytes(tagged);
  const JpegPicture decoded = DecodeJpeg(bytes);
  const std::vector<std::uint8_t> profile = decoded.metadata.icc;
  // The profile must be longer than an ICC header, so that cutting it in half leaves it unusable
  // but not empty.
  ASSERT_GT(profile.size(), 128u);
  const std::string source = Write("romm.jpg", bytes);
  const std::string plain = Write("plain.jpg", WithoutProfile(bytes));
  ASSERT_TRUE(DecodeJpeg(test::ReadBytes(plain)).metadata.icc.empty());
  PictureMetadata cutShort;
  // The first half of the profile is embedded in an otherwise valid JPEG.
  cutShort.icc.assign(profile.begin(), profile.begin() + std::ptrdiff_t(profile.size() / 2));
  const std::string cut = Write("cut.jpg", EncodeJpeg(decoded.bitmap, 90, cutShort));

  auto runInto = [&](TOutputFormat format) {
    ShareJob job = Settings({source, plain, cut}, format);
    job.resizetype = TResizeMode::Percent;
    job.Percent = 10;
    job.FileNameMask = "%n_out.%te";
    return RunWorker(job);
  };
  // Formats that can hold a profile get the source's profile byte for byte. The profile-less copy
  // gets none, and the cut-short one is still written, without one.
  for (const TOutputFormat format :
       {TOutputFormat::Jpg, TOutputFormat::Png, TOutputFormat::Webp, TOutputFormat::Avif,
        TOutputFormat::Heic, TOutputFormat::Tiff}) {
    SCOPED_TRACE(ExtensionOf(format));
    const WorkerRun run = runInto(format);
    ASSERT_EQ(run.outcomes.at(0).status, PictureStatus::Written) << run.outcomes[0].reason;
    EXPECT_EQ(LoadPicture(run.outcomes[0].output).metadata.icc, profile);
    EXPECT_TRUE(LoadPicture(run.outcomes.at(1).output).metadata.icc.empty());
    ASSERT_EQ(run.outcomes.at(2).status, PictureStatus::Written) << run.outcomes[2].reason;
    EXPECT_TRUE(LoadPicture(run.outcomes[2].output).metadata.icc.empty());
  }
  // BMP and GIF results cannot hold a profile, so the tagged source's pixels are converted, while
  // the plain copy's pixels are not.
  for (const TOutputFormat format : {TOutputFormat::Bmp, TOutputFormat::Gif}) {
    SCOPED_TRACE(ExtensionOf(format));
    const WorkerRun run = runInto(format);
    ASSERT_EQ(run.outcomes.at(0).status, PictureStatus::Written) << run.outcomes[0].reason;
    const TBitmap converted = LoadPicture(run.outcomes[0].output).bitmap;
    // Both outputs come from the same pixels at the same 10 percent, so comparing them pixel by
    // pixel isolates the conversion.
    const TBitmap unconverted = LoadPicture(run.outcomes.at(1).output).bitmap;
    EXPECT_EQ(run.outcomes.at(2).status, PictureStatus::Written) << run.outcomes[2].reason;
    // ROMM's primaries lie far outside sRGB's: the same pixels come out more saturated.
    long saturationGain = 0;
    for (int y = 0; y < converted.height(); ++y)
      for (int x = 0; x < converted.width(); ++x) {
        const TColor a = converted.pixel(x, y), b = unconverted.pixel(x, y);
        auto spread = [](TColor c) {
          return std::max({RedOf(c), GreenOf(c), BlueOf(c)}) -
                 std::min({RedOf(c), GreenOf(c), BlueOf(c)});
        };
        // Spread is the largest channel minus the smallest; a positive difference means the
        // converted pixel is more saturated.
        saturationGain += spread(a) - spread(b);
      }
    // The gain must average more than 5 per pixel over the whole picture.
    EXPECT_GT(saturationGain, long(converted.width()) * converted.height() * 5);
  }
}

TEST_F(PipelineFiles, AutoOrientTurnsThePictureAndRecordsOrientationOne) {
  PictureMetadata metadata;
  // A small EXIF block whose orientation the run without auto-orient reads back as 6.
  metadata.exif = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                   0x12, 0x01, 3,   0,   1, 0, 0,   0,   6,  0, 0, 0, 0, 0, 0, 0};
  const std::string source =
      Write("turned.jpg", EncodeJpeg(test::MakePattern(16, 8), 90, metadata));
  for (const bool autoOrient : {false, true}) {
    SCOPED_TRACE(autoOrient);
    ShareJob job = Settings({source}, TOutputFormat::Jpg);
    job.AutoOrient = autoOrient;
    job.FileNameMask = autoOrient ? "upright.%te" : "asis.%te";
    const WorkerRun run = RunWorker(job);
    ASSERT_EQ(run.outcomes.at(0).status, PictureStatus::Written) << run.outcomes[0].reason;
    const TPicture result = LoadPicture(run.outcomes[0].output);
    EXPECT_EQ(result.bitmap.width(), autoOrient ? 8 : 16);
    // Auto-orient turns the 16x8 picture to 8 wide and records orientation 1. Without it, the
    // pixels stay 16 wide and the tag stays 6.
    EXPECT_EQ(ExifOrientation(result.metadata.exif), autoOrient ? 1 : 6);
  }
  // LoadPictureAsShown applies the orientation while loading, so the untouched source also shows
  // as 8 wide.
  EXPECT_EQ(LoadPictureAsShown(source).width(), 8);
}

bool HasChunk(const std::vector<std::uint8_t>& png, std::string_view type) {
  // The four-letter type is looked for anywhere in the file, not only in chunk headers.
  return std::search(png.begin(), png.end(), type.begin(), type.end()) != png.end();
}

// --opaque: a transparent colour only where the source declares one, and
// alpha kept as alpha.
TEST_F(PipelineFiles, OpaqueKeepsDeclaredTransparencyOnly) {
  const std::string jpeg = Write("photo.jpg", EncodeJpeg(test::MakePattern(8, 8), 90));
  TBitmap translucent = test::MakePattern(8, 8, pf32bit);
  // The alpha byte of the first pixel becomes 0 and, in the next row, the second pixel's becomes
  // 128.
  translucent.scanLine(0)[3] = 0;
  translucent.scanLine(1)[7] = 128;
  const std::string alpha = Write("alpha.png", EncodePng(translucent, {}, true));
  for (const bool opaque : {false, true}) {
    SCOPED_TRACE(opaque);
    ShareJob job = Settings({jpeg, alpha}, TOutputFormat::Png);
    job.Opaque = opaque;
    job.FileNameMask = opaque ? "%n_opaque.%te" : "%n_default.%te";
    const WorkerRun run = RunWorker(job);
    ASSERT_EQ(run.outcomes.at(0).status, PictureStatus::Written) << run.outcomes[0].reason;
    // A JPEG source gets a tRNS chunk by default. With opaque it gets none, since a JPEG declares
    // no transparency.
    EXPECT_EQ(HasChunk(test::ReadBytes(run.outcomes[0].output), "tRNS"), !opaque);
    const PngPicture fromAlpha = DecodePng(test::ReadBytes(run.outcomes.at(1).output));
    // With opaque, the PNG's alpha comes back as a 32-bit raster equal to the source.
    if (opaque) {
      ASSERT_EQ(fromAlpha.bitmap.pixelFormat(), pf32bit);
      EXPECT_TRUE(SamePixels(fromAlpha.bitmap, translucent));
    }
  }
}

// The formats that came after the first four keep a source's alpha without
// being asked.
TEST_F(PipelineFiles, NewFormatsKeepAlpha) {
  TBitmap translucent = test::MakePattern(8, 8, pf32bit);
  // Only the first pixel of each row is made fully transparent; the rest stay as the pattern made
  // them.
  for (int y = 0; y < 8; ++y) translucent.scanLine(y)[3] = 0;
  const std::string alpha = Write("alpha.png", EncodePng(translucent, {}, true));
  const WorkerRun run = RunWorker(Settings({alpha}, TOutputFormat::Webp));
  ASSERT_EQ(run.outcomes.at(0).status, PictureStatus::Written) << run.outcomes[0].reason;
  const TPicture result = LoadPicture(run.outcomes[0].output);
  ASSERT_TRUE(result.alpha);
  EXPECT_EQ(result.bitmap.scanLine(3)[3], 0);
  // The neighbouring pixel's alpha need only come back near opaque.
  EXPECT_GE(result.bitmap.scanLine(3)[7], 250);  // alpha is lossy too
}

// A picture made in memory from its loaded source is the one a run saves,
// byte for byte, and the raster handed back is the one that was encoded.
TEST_F(PipelineFiles, ProducedFromTheLoadedPictureAsFromTheFile) {
  const std::string source = Write("in.png", EncodePng(test::MakePattern(40, 30)));
  TJobSettings settings = DefaultJobSettings();
  settings.TargetExt = TOutputFormat::Bmp;
  settings.resizetype = TResizeMode::Percent;
  settings.Percent = 50;
  settings.Rotate = true;
  settings.RotateAngle = 30;
  PictureProducer producer(settings);
  // Produce reads the file itself. ProduceLoaded is given the loaded picture and its path, and
  // fills raster with the bitmap it encoded.
  const ProducedPicture fromFile = producer.Produce(source);
  TBitmap raster;
  const ProducedPicture fromMemory = producer.ProduceLoaded(LoadPicture(source), source, &raster);
  EXPECT_EQ(fromMemory.encoded, fromFile.encoded);
  EXPECT_EQ(fromMemory.outputPath, fromFile.outputPath);
  EXPECT_EQ(raster.width(), fromFile.width);
  EXPECT_EQ(raster.height(), fromFile.height);
  // ResultSize predicts the produced size from the source's 40x30. With a 30-degree rotation that
  // is more than the plain 50 percent of 20x15.
  EXPECT_EQ(ResultSize(settings, 40, 30), (PixelSize{fromFile.width, fromFile.height}));
}

TEST(Pipeline, WhichOptionsScaleWithTheSource) {
  TJobSettings settings = DefaultJobSettings();
  // Default settings and a percent size with grayscale, invert, rotation and sepia all scale with
  // the source.
  EXPECT_TRUE(PicturePlan(settings).ScalesWithSource());
  settings.resizetype = TResizeMode::Percent;
  settings.Grayscale = settings.Invert = settings.Rotate = true;
  settings.SepiaDepth = 20;
  EXPECT_TRUE(PicturePlan(settings).ScalesWithSource());
  // Each of these changes alone makes the plan not scale with the source.
  for (const auto& change : std::vector<std::function<void(TJobSettings&)>>{
           [](TJobSettings& s) { s.Antialiasing = true; },
           [](TJobSettings& s) { s.ApplyFilter = true; },
           [](TJobSettings& s) { s.PhotoOptimization = true; },
           [](TJobSettings& s) { s.WatermarkType = TWatermarkKind::Text; },
           [](TJobSettings& s) { s.resizetype = TResizeMode::Manual; },
           [](TJobSettings& s) { s.resizetype = TResizeMode::Preset; }}) {
    // Each change is made on a fresh copy, so they are tested one at a time against the same base.
    TJobSettings fixed = settings;
    change(fixed);
    EXPECT_FALSE(PicturePlan(fixed).ScalesWithSource());
  }
}

}  // namespace
}  // namespace brisklume
