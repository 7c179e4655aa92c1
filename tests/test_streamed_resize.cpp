// A JPEG resized or converted into a JPEG or a PNG as a stream against the
// whole-picture way: the same bytes, the same failures, and nothing written
// when it fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "core/BatchRun.h"
#include "core/PicturePipeline.h"
#include "core/PicturePlan.h"
#include "core/SpareWorkers.h"
#include "core/StreamedResize.h"
#include "imaging/Resample.h"
#include "platform/JpegCodec.h"
#include "platform/Picture.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Noise survives JPEG coding as detail everywhere, so a row out of place or
// a tap left out shows in the result's bytes.
Bytes NoiseJpeg(int width, int height, std::uint32_t seed, const PictureMetadata& metadata = {}) {
  TBitmap bitmap(width, height, pf24bit);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y)
    for (std::size_t x = 0; x < bitmap.stride(); ++x)
      bitmap.scanLine(y)[x] = std::uint8_t(random());
  return EncodeJpeg(bitmap, 95, metadata);
}

TJobSettings ResizeTo(int width, int height, TResizeMethod method = TResizeMethod::Lanczos3) {
  TJobSettings job = DefaultJobSettings();
  job.resizetype = TResizeMode::Manual;
  job.NewWidth = width;
  job.NewHeight = height;
  job.keepRation = TAspectRule::None;
  job.ResizeMethod = method;
  job.TargetExt = TOutputFormat::Jpg;
  job.JpegQuality = 80;
  return job;
}

PictureFormat TargetOf(const TJobSettings& job) {
  return job.TargetExt == TOutputFormat::Png ? PictureFormat::Png : PictureFormat::Jpeg;
}

std::optional<StreamedResult> Streamed(const Bytes& file, const TJobSettings& job,
                                       ResampleScratch& scratch, SpareWorkers* spare = nullptr) {
  return MakeFromJpegAsStream(file, PicturePlan(job), TargetOf(job), scratch, spare);
}

// The whole way: decoded whole, resampled, encoded, as a worker makes it.
Bytes MadeWhole(const Bytes& file, const TJobSettings& job) {
  PictureProducer producer(job);
  return producer.ProduceLoaded(DecodePicture(file, PictureFormat::Jpeg, job.MaxPixels), "p.jpg")
      .encoded;
}

std::string FailureOf(auto make) {
  try {
    make();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Every kernel; shrinking and enlarging, each axis alone, one-pixel and
// prime sides.
TEST(StreamedResize, GivesTheBytesOfTheWholeWay) {
  const std::vector<std::array<int, 4>> sizes{
      {1, 1, 1, 1},     {1, 1, 3, 2},     {1, 7, 1, 3},     {13, 1, 5, 1},    {2, 2, 5, 5},
      {37, 23, 19, 11}, {61, 53, 97, 89}, {101, 7, 50, 20}, {17, 31, 17, 59}, {256, 192, 41, 29}};
  ResampleScratch scratch;
  std::uint32_t seed = 7;
  for (const auto& [sw, sh, dw, dh] : sizes) {
    const Bytes file = NoiseJpeg(sw, sh, seed++);
    for (int method = 0; method < int(KernelTable.size()); ++method) {
      SCOPED_TRACE(std::string(KernelTable[std::size_t(method)].Name) + " " + std::to_string(sw) +
                   "x" + std::to_string(sh) + " -> " + std::to_string(dw) + "x" +
                   std::to_string(dh));
      TJobSettings job = ResizeTo(dw, dh, TResizeMethod(method));
      // PNG on every other kernel: its rows are the same, only the encoder differs.
      if (method % 2 == 1) job.TargetExt = TOutputFormat::Png;
      const std::optional<StreamedResult> streamed = Streamed(file, job, scratch);
      ASSERT_TRUE(streamed);
      EXPECT_EQ(streamed->width, dw);
      EXPECT_EQ(streamed->height, dh);
      ASSERT_EQ(streamed->encoded, MadeWhole(file, job));
    }
  }
}

// What the stream leaves to the whole way: a picture its orientation turns,
// sizes the resampler or the job refuse or leave as they are, other target
// formats and operations on the whole picture.
TEST(StreamedResize, LeavesToTheWholeWayWhatItCannotMake) {
  ResampleScratch scratch;
  PictureMetadata turned;
  turned.exif = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                 0x12, 0x01, 3,   0,   1, 0, 0,   0,   6,  0, 0, 0, 0, 0, 0, 0};
  const Bytes sideways = NoiseJpeg(16, 8, 1, turned);
  TJobSettings upright = ResizeTo(8, 4);
  upright.AutoOrient = true;
  EXPECT_FALSE(Streamed(sideways, upright, scratch));
  upright.AutoOrient = false;
  EXPECT_TRUE(Streamed(sideways, upright, scratch));

  const Bytes file = NoiseJpeg(16, 8, 2);
  EXPECT_FALSE(Streamed(file, ResizeTo(1, 4), scratch));  // an axis to one pixel
  TJobSettings shrinkOnly = ResizeTo(32, 16);
  shrinkOnly.ShrinkOnly = true;
  EXPECT_FALSE(Streamed(file, shrinkOnly, scratch));
  TJobSettings tooLarge = ResizeTo(320, 160);
  tooLarge.MaxPixels = 1000;
  EXPECT_FALSE(Streamed(file, tooLarge, scratch));

  const TJobSettings resize = ResizeTo(8, 4);
  const PicturePlan plan(resize);
  for (PictureFormat target : {PictureFormat::Jpeg, PictureFormat::Png})
    EXPECT_TRUE(StreamsFromJpeg(plan, target));
  for (PictureFormat target : {PictureFormat::Bmp, PictureFormat::Gif, PictureFormat::Webp,
                               PictureFormat::Heic, PictureFormat::Avif, PictureFormat::Tiff}) {
    EXPECT_FALSE(StreamsFromJpeg(plan, target));
    EXPECT_FALSE(MakeFromJpegAsStream(file, plan, target, scratch));
  }
}

// How each step of the job's plan is turned on here. A step added to the
// plan without a way to turn it on here fails the test below: every step is
// tried against the stream the day it is added.
const std::map<std::string_view, std::function<void(TJobSettings&)>>& StepSwitches() {
  static const std::map<std::string_view, std::function<void(TJobSettings&)>> switches{
      {"turn upright", [](TJobSettings& j) { j.AutoOrient = true; }},
      {"grayscale", [](TJobSettings& j) { j.Grayscale = true; }},
      {"upside down", [](TJobSettings& j) { j.FlipVer = true; }},
      {"mirror", [](TJobSettings& j) { j.FlipHor = true; }},
      {"invert", [](TJobSettings& j) { j.Invert = true; }},
      {"anti-aliasing", [](TJobSettings& j) { j.Antialiasing = true, j.AALevel = 20; }},
      {"sepia", [](TJobSettings& j) { j.SepiaDepth = 20; }},
      {"filter matrix",
       [](TJobSettings& j) {
         j.ApplyFilter = true;
         j.Filter = {0, -1, 0, -1, 5, -1, 0, -1, 0};
       }},
      {"resize", [](TJobSettings&) {}},  // every job here resizes
      {"photo optimization",
       [](TJobSettings& j) {
         j.PhotoOptimization = true, j.POLightnesLevel = 70, j.POColorLevel = 30;
       }},
      {"watermark",
       [](TJobSettings& j) {
         j.WatermarkType = TWatermarkKind::Image;
         j.WatermarkImage = std::make_shared<const TBitmap>(test::MakePattern(5, 3, pf32bit));
         j.WatermarkAlpha = 128;
       }},
      {"rotation", [](TJobSettings& j) { j.Rotate = true, j.RotateAngle = 30; }},
  };
  return switches;
}

// Each step of the table, alone beside the resize: a step that goes along
// with rows gives the whole way's bytes as a stream, into JPEG and PNG, with
// and without a coding thread; a step that does not leaves every picture to
// the whole way.
TEST(StreamedResize, EveryStepGoesAlongWithTheRowsOrLeavesThePictureWhole) {
  const Bytes file = NoiseJpeg(701, 433, 11);
  ResampleScratch scratch;
  for (const ProcessingStep& step : AllProcessingSteps()) {
    SCOPED_TRACE(std::string(step.name));
    const auto turnOn = StepSwitches().find(step.name);
    ASSERT_NE(turnOn, StepSwitches().end()) << "a step this test does not know how to turn on";
    for (const TOutputFormat format : {TOutputFormat::Jpg, TOutputFormat::Png}) {
      TJobSettings job = ResizeTo(353, 217, TResizeMethod::Mitchell);
      job.TargetExt = format;
      turnOn->second(job);
      const PicturePlan plan(job);
      ASSERT_NE(std::find(plan.steps().begin(), plan.steps().end(), &step), plan.steps().end());
      const bool alongWithRows =
          step.stage == StepStage::Upright || step.stage == StepStage::Resize || step.rows;
      EXPECT_EQ(StreamsFromJpeg(plan, TargetOf(job)), alongWithRows);
      if (!alongWithRows) {
        EXPECT_FALSE(Streamed(file, job, scratch));
        continue;
      }
      const Bytes whole = MadeWhole(file, job);
      for (const bool coding : {false, true}) {
        SpareWorkers spare(2);
        if (coding) spare.Lend();
        const std::optional<StreamedResult> streamed = Streamed(file, job, scratch, &spare);
        ASSERT_TRUE(streamed) << (coding ? "with a coding thread" : "");
        EXPECT_EQ(streamed->encoded, whole) << (coding ? "with a coding thread" : "");
      }
    }
  }
}

// The effects that go along with rows, each alone (see above) and
// together, and the filter matrix's kinds of arithmetic, with and without a
// coding thread: the whole way's bytes.
TEST(StreamedResize, RowEffectsGiveTheBytesOfTheWholeWay) {
  const std::vector<std::pair<const char*, void (*)(TJobSettings&)>> effects{
      {"mirror", [](TJobSettings& j) { j.FlipHor = true; }},
      {"sharpening filter",
       [](TJobSettings& j) {
         j.ApplyFilter = true;
         j.Filter = {0, -1, 0, -1, 5, -1, 0, -1, 0};
       }},
      {"filter of negative sum",
       [](TJobSettings& j) {
         j.ApplyFilter = true;
         j.Filter = {1, -2, 1, -2, -3, -2, 1, -2, 1};
       }},
      {"filter of wide sums and a divisor",
       [](TJobSettings& j) {
         j.ApplyFilter = true;
         j.Filter = {300, 2, 300, 2, 7, 2, 300, 2, 300};
       }},
      {"all five",
       [](TJobSettings& j) {
         j.Grayscale = j.FlipHor = j.Invert = true;
         j.SepiaDepth = 50;
         j.ApplyFilter = true;
         j.Filter = {1, 1, 1, 1, 1, 1, 1, 1, 1};
       }},
  };
  const Bytes file = NoiseJpeg(2049, 1031, 5);
  // A divisor of 0 (weights summing to 65536) fails the whole way.
  TJobSettings zero = ResizeTo(9, 9);
  zero.ApplyFilter = true;
  zero.Filter = {65536, 0, 0, 0, 0, 0, 0, 0, 0};
  ResampleScratch zeroScratch;
  EXPECT_FALSE(Streamed(file, zero, zeroScratch));

  ResampleScratch scratch;
  // Into JPEG and PNG (whose single transparent colour is the source's
  // bottom-left pixel once the effects are done, or none when opaque),
  // resized or converted as it is.
  struct Target {
    const char* name;
    TOutputFormat format;
    bool opaque;
    bool resized;
  };
  const std::vector<Target> targets{{"JPEG", TOutputFormat::Jpg, false, true},
                                    {"PNG", TOutputFormat::Png, false, true},
                                    {"opaque PNG", TOutputFormat::Png, true, true},
                                    {"JPEG as it is", TOutputFormat::Jpg, false, false},
                                    {"PNG as it is", TOutputFormat::Png, false, false}};
  for (const Target& target : targets)
    for (const auto& [what, set] : effects) {
      // The other targets take the effects that move the bottom-left pixel
      // or change it most.
      const std::string name = what;
      if (target.format != TOutputFormat::Jpg || !target.resized)
        if (name != "mirror" && name != "all five" && name != "filter of negative sum") continue;
      TJobSettings job = ResizeTo(1021, 517, TResizeMethod::Mitchell);
      job.TargetExt = target.format;
      job.Opaque = target.opaque;
      if (!target.resized) job.resizetype = TResizeMode::None;
      set(job);
      const Bytes whole = MadeWhole(file, job);
      for (const bool coding : {false, true}) {
        SCOPED_TRACE(std::string(what) + " into " + target.name +
                     (coding ? " with a coding thread" : ""));
        SpareWorkers spare(2);
        if (coding) spare.Lend();
        const std::optional<StreamedResult> streamed = Streamed(file, job, scratch, &spare);
        ASSERT_TRUE(streamed);
        EXPECT_EQ(streamed->encoded, whole);
      }
    }
}

// A large picture decodes on a borrowed worker ahead of the resampler, with
// the same bytes and the same failure at damage, and gives the worker back.
TEST(StreamedResize, ReadAheadOnASpareWorkerChangesNoByte) {
  const Bytes file = NoiseJpeg(2048, 1100, 3);
  const TJobSettings job = ResizeTo(1023, 551);
  SpareWorkers spare(2);
  spare.Lend();
  ResampleScratch scratch;
  const std::optional<StreamedResult> streamed = Streamed(file, job, scratch, &spare);
  ASSERT_TRUE(streamed);
  EXPECT_EQ(streamed->encoded, MadeWhole(file, job));
  EXPECT_EQ(spare.Borrow(1).count(), 1);

  Bytes cut = file;
  cut.resize(cut.size() * 2 / 3);
  const std::string whole = FailureOf([&] { MadeWhole(cut, job); });
  EXPECT_NE(whole.find("damaged JPEG data"), std::string::npos) << whole;
  EXPECT_EQ(FailureOf([&] { Streamed(cut, job, scratch, &spare); }), whole);
  EXPECT_EQ(spare.Borrow(1).count(), 1);
}

// The corpus's JPEGs (camera EXIF, colour profiles, damaged files, gain maps), upright
// or as stored: where the stream makes a result it is the whole way's, and
// where it fails, the whole way fails with the same words.
TEST(StreamedResize, CorpusPicturesGiveTheWholeWaysBytesOrFailure) {
  const std::vector<fs::path> files =
      test::CorpusFiles({"exif", "icc", "broken", "photos", "hdr"}, ".jpg");
  if (files.empty()) {
    test::NoteMissing("the shared corpus's pictures");
    GTEST_SKIP() << "corpus not available";
  }
  ResampleScratch scratch;
  int streamedCount = 0;
  for (const fs::path& path : files) {
    const Bytes file = test::ReadBytes(path);
    if (FormatOfContent(file) != PictureFormat::Jpeg) continue;
    for (const bool autoOrient : {false, true}) {
      SCOPED_TRACE(path.filename().string() + (autoOrient ? " upright" : "") +
                   (autoOrient ? " into PNG" : ""));
      TJobSettings job = ResizeTo(0, 0);
      job.resizetype = TResizeMode::Percent;
      job.Percent = 23;
      job.AutoOrient = autoOrient;
      if (autoOrient) job.TargetExt = TOutputFormat::Png;
      Bytes whole;
      const std::string wholeFailure = FailureOf([&] { whole = MadeWhole(file, job); });
      std::optional<StreamedResult> streamed;
      const std::string streamFailure = FailureOf([&] { streamed = Streamed(file, job, scratch); });
      if (!streamed && streamFailure.empty()) continue;  // handed to the whole way
      EXPECT_EQ(streamFailure, wholeFailure);
      if (streamed) {
        EXPECT_EQ(streamed->encoded, whole);
        ++streamedCount;
      }
    }
  }
  EXPECT_GT(streamedCount, 10);
}

// A damaged JPEG under a job that streams, into JPEG or PNG, resized or as
// it is (a JPEG result then has the source's own name): skipped with the
// decoder's reason, its file as it was, and nothing else left in its folder.
TEST(StreamedResize, BatchSkipsADamagedPictureAndWritesNothing) {
  Bytes damaged = NoiseJpeg(300, 200, 4);
  damaged.resize(damaged.size() / 2);
  for (const TOutputFormat format : {TOutputFormat::Jpg, TOutputFormat::Png})
    for (const bool resized : {true, false}) {
      SCOPED_TRACE(std::string(format == TOutputFormat::Png ? "PNG" : "JPEG") +
                   (resized ? " resized" : " as it is"));
      test::TempDir dir;
      test::WriteBytes(dir / "damaged.jpg", damaged);
      BatchOptions options;
      options.images = {(dir / "damaged.jpg").string()};
      options.threads = 2;
      options.job = ResizeTo(150, 100);
      options.job.TargetExt = format;
      if (!resized) options.job.resizetype = TResizeMode::None;
      const BatchResult result = RunBatch(options);
      ASSERT_EQ(result.outcomes.size(), 1u);
      EXPECT_EQ(result.outcomes[0].status, PictureStatus::Skipped);
      EXPECT_NE(result.outcomes[0].reason.find("damaged JPEG data"), std::string::npos)
          << result.outcomes[0].reason;
      EXPECT_EQ(test::ReadBytes(dir / "damaged.jpg"), damaged);
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

}  // namespace
}  // namespace brisklume
