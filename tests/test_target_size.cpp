// Results made to fit a file size (--target-size): the search over the
// quality, the fallback to fewer pixels, the refusals, and the runs that
// use it (folders, ZIP, PDF pages).
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/TargetSize.h"
#include "imaging/Resample.h"
#include "platform/Exif.h"
#include "platform/JpegCodec.h"
#include "platform/PictureError.h"
#include "platform/PictureFormats.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

// A photo small enough for a dozen AVIF and HEIC encodes.
const TBitmap& SmallPhoto() {
  // The sample is decoded and resized once, on first use, and every test shares the result.
  static const TBitmap photo = [] {
    const TBitmap full = DecodeJpeg(test::ReadBytes(test::SamplesDir() / "canon.jpg")).bitmap;
    const int width = 360;
    // The height keeps the source's aspect at 360 wide; for example, 4000x3000 gives 3000*360/4000
    // = 270.
    const int height = int(std::lround(double(full.height()) * width / full.width()));
    return Resample(full, {width, height, Lanczos3Kernel, 3.0f});
  }();
  return photo;
}

// The tests below treat 80 as the quality tried first and 10 as the floor: fitted qualities fall
// between them, and scaled results sit at 10.
SizeTarget TargetOf(std::uint64_t bytes) { return {bytes, 80, 10, Lanczos3Kernel, 3.0f}; }

// The format's encoder, counting its calls.
struct CountingEncoder {
  PictureFormat format;
  PictureMetadata metadata{};
  int calls = 0;

  // The returned encoder captures `this`, so the CountingEncoder must outlive it. `calls` also
  // counts the test's own encodes, hence the resets to 0 below.
  QualityEncoder Get() {
    return [this](const TBitmap& picture, int quality) {
      ++calls;
      return InfoOf(format).encode(picture, {quality, metadata});
    };
  }
};

constexpr PictureFormat kLossyFormats[] = {PictureFormat::Jpeg, PictureFormat::Webp,
                                           PictureFormat::Avif, PictureFormat::Heic};

TEST(TargetSize, EveryLossyFormatGetsTheHighestQualityThatFits) {
  const TBitmap& photo = SmallPhoto();
  for (const PictureFormat format : kLossyFormats) {
    SCOPED_TRACE(InfoOf(format).extensions[0]);
    EXPECT_TRUE(InfoOf(format).takesQuality);
    CountingEncoder encoder{format};
    const QualityEncoder encode = encoder.Get();
    const std::uint64_t atHighest = encode(photo, 80).size(), atLowest = encode(photo, 10).size();
    // A strict gap is required so that the midpoint target lies between the two sizes.
    ASSERT_LT(atLowest, atHighest);

    // Between the two: a bisection of a handful of encodes, not a scan.
    encoder.calls = 0;
    // For example, 30000 and 6000 bytes at qualities 80 and 10 give a target of 18000.
    const std::uint64_t target = (atHighest + atLowest) / 2;
    const SizedResult sized = EncodeWithinSize(photo, TargetOf(target), encode);
    // This is far below the 71 qualities from 10 to 80 that a scan could try.
    EXPECT_LE(encoder.calls, 9);
    EXPECT_LE(sized.bytes.size(), target);
    EXPECT_GT(sized.quality, 10);
    EXPECT_LT(sized.quality, 80);
    EXPECT_FALSE(sized.wasScaled());
    // None needlessly small: the next quality step would not fit.
    EXPECT_GT(encode(photo, sized.quality + 1).size(), target);

    // A target the job's quality meets: that quality, in one encode.
    encoder.calls = 0;
    // A target equal to the size at 80 fits at 80 itself, so no search should follow that first
    // encode.
    const SizedResult roomy = EncodeWithinSize(photo, TargetOf(atHighest), encode);
    EXPECT_EQ(roomy.quality, 80);
    EXPECT_EQ(roomy.bytes.size(), atHighest);
    EXPECT_EQ(encoder.calls, 1);
  }
}

TEST(TargetSize, TooLargeAtTheLowestQualityTakesFewerPixels) {
  const TBitmap& photo = SmallPhoto();
  for (const PictureFormat format : {PictureFormat::Jpeg, PictureFormat::Webp}) {
    SCOPED_TRACE(InfoOf(format).extensions[0]);
    CountingEncoder encoder{format};
    const QualityEncoder encode = encoder.Get();
    // A quarter of the size at quality 10, but never under 1024 bytes, cannot be met by quality
    // alone.
    const std::uint64_t target = std::max<std::uint64_t>(encode(photo, 10).size() / 4, 1024);
    const SizedResult sized = EncodeWithinSize(photo, TargetOf(target), encode);
    EXPECT_LE(sized.bytes.size(), target);
    EXPECT_EQ(sized.quality, 10);
    ASSERT_TRUE(sized.wasScaled());
    const int w = sized.scaled.width(), h = sized.scaled.height();
    // The aspect kept to the pixel, and not fallen far past the size that fits.
    EXPECT_LE(std::abs(double(w) * photo.height() / photo.width() - h), 1.0);
    // Wider than a quarter of the photo, so scaling stopped near the largest size that fits, not
    // at some far smaller one.
    EXPECT_GT(w, photo.width() / 4);
    EXPECT_LT(w, photo.width());
    // The file is of the scaled copy.
    const TBitmap back = DecodePicture(sized.bytes, format).bitmap;
    EXPECT_EQ(back.width(), w);
    EXPECT_EQ(back.height(), h);
  }
}

TEST(TargetSize, ATargetTheMetadataAloneExceedsIsRefused) {
  CountingEncoder encoder{PictureFormat::Jpeg};
  // A 6000-byte EXIF block, beginning "Exif" and otherwise zero, alone exceeds the 4096-byte
  // target, so no quality or scale can fit.
  encoder.metadata.exif.assign(6000, 0);
  const std::string exif = "Exif";
  std::copy(exif.begin(), exif.end(), encoder.metadata.exif.begin());
  try {
    EncodeWithinSize(SmallPhoto(), TargetOf(4096), encoder.Get());
    // This is reached only if EncodeWithinSize returns instead of throwing.
    FAIL() << "no refusal";
  } catch (const PictureError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot be made 4096 bytes or smaller"),
              std::string::npos)
        << e.what();
  }
}

// ---- Runs --------------------------------------------------------------------

class TargetSizeRun : public ::testing::Test {
 protected:
  // Each test gets fresh copies of the two samples. out_ is created only by the tests that write
  // there.
  void SetUp() override {
    fs::create_directories(in_);
    fs::copy_file(test::SamplesDir() / "canon.jpg", in_ / "canon.jpg");
    fs::copy_file(test::SamplesDir() / "portrait.jpg", in_ / "portrait.jpg");
  }
  int Run(const std::string& args, std::string* output = nullptr) {
    // Appending 2>&1 puts the command's error text into `output` as well. The exit code is
    // returned.
    return test::RunCommand(test::CliPath().string() + " " + args + " 2>&1", output);
  }
  static std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
  }

  test::TempDir dir_;
  // This relies on dir_ being declared above, since members initialise in declaration order.
  fs::path in_ = dir_ / "in";
  fs::path out_ = dir_ / "out";
};

TEST_F(TargetSizeRun, ResultsFitAndTheReportSaysTheQualityAndTheScaledSize) {
  fs::create_directories(out_);
  const fs::path report = dir_ / "report.json";
  std::string output;
  // 150K fits by quality; 40K, with the samples' 20 to 35K of metadata,
  // needs fewer pixels for one at least.
  for (const std::uint64_t kilobytes : {150, 40}) {
    SCOPED_TRACE(kilobytes);
    ASSERT_EQ(Run("--target-size " + std::to_string(kilobytes) + "K --percent 50 -o " +
                      out_.string() + " --report " + report.string() + " " + in_.string(),
                  &output),
              0)
        << output;
    const nlohmann::json json = nlohmann::json::parse(test::ReadBytes(report));
    ASSERT_EQ(json["pictures"].size(), 2u);
    int scaled = 0;
    for (const auto& entry : json["pictures"]) {
      const fs::path result = entry["output"].get<std::string>();
      // For the 40K pass this is 40 * 1024 = 40960 bytes.
      EXPECT_LE(fs::file_size(result), kilobytes * 1024) << result;
      const int quality = entry["quality"];
      EXPECT_GE(quality, 10);
      EXPECT_LE(quality, 80);
      // An entry without scaled_to was met by quality alone.
      if (!entry.contains("scaled_to")) continue;
      // Scaled: at the lowest quality, and the file's own EXIF tells the
      // size it has.
      ++scaled;
      EXPECT_EQ(quality, 10);
      const JpegPicture file = DecodeJpeg(test::ReadBytes(result));
      EXPECT_EQ(entry["scaled_to"], std::to_string(file.bitmap.width()) + "x" +
                                        std::to_string(file.bitmap.height()));
      std::string width;
      // The EXIF check runs only where exiftool exists and reports a width; otherwise it is
      // skipped.
      if (test::HaveProgram("exiftool") &&
          test::RunCommand("exiftool -s3 -ExifImageWidth " + result.string(), &width) == 0 &&
          !width.empty()) {
        EXPECT_EQ(std::stoi(width), file.bitmap.width()) << result;
      }
    }
    // With 150K nothing needs scaling, and with 40K at least one picture must.
    EXPECT_EQ(scaled > 0, kilobytes == 40);
    // The report's summary count has to agree with the per-picture entries.
    EXPECT_EQ(json["target_size"]["scaled"], scaled);
    EXPECT_NE(output.find("target size: quality"), std::string::npos) << output;
  }
  // A target the metadata alone exceeds skips the picture, saying why.
  EXPECT_EQ(Run("--target-size 8K -o " + out_.string() + " " + in_.string(), &output), 1);
  EXPECT_NE(output.find("Cannot be made 8192 bytes or smaller"), std::string::npos) << output;
}

TEST_F(TargetSizeRun, LosslessResultsAreRefusedBeforeTheRun) {
  fs::create_directories(out_);
  std::string output;
  for (const char* format : {"png", "gif", "bmp", "tiff"}) {
    SCOPED_TRACE(format);
    // Exit code 2 marks a refusal before any picture is made, and the message names the format.
    EXPECT_EQ(Run(std::string("--target-size 100K -f ") + format + " -o " + out_.string() + " " +
                      in_.string(),
                  &output),
              2);
    EXPECT_NE(output.find(std::string(format) + " results have none"), std::string::npos)
        << output;
  }
  // A source that keeps its own lossless format, named.
  test::WriteBytes(in_ / "flat.png", InfoOf(PictureFormat::Png).encode(SmallPhoto(), {80, {}}));
  EXPECT_EQ(Run("--target-size 100K -o " + out_.string() + " " + in_.string(), &output), 2);
  EXPECT_NE(output.find("flat.png"), std::string::npos) << output;
  // Empty after every refused run above shows that none of them wrote anything.
  EXPECT_TRUE(FilesIn(out_).empty());
}

TEST_F(TargetSizeRun, ZipEntriesAndPdfPagePicturesFit) {
  std::string output;
  const fs::path zip = dir_ / "album.zip";
  ASSERT_EQ(Run("--target-size 60K -f webp --zip " + zip.string() + " " + in_.string(), &output),
            0)
      << output;
  const fs::path pdf = dir_ / "album.pdf";
  ASSERT_EQ(Run("--target-size 40K --pdf " + pdf.string() + " " + in_.string(), &output), 0)
      << output;
  // This skip comes after both runs have been checked, so the command-line part is still tested
  // without the tools.
  if (!test::HaveProgram("unzip") || !test::HaveProgram("pdfimages"))
    GTEST_SKIP() << "unzip or pdfimages not installed";
  const fs::path unzipped = dir_ / "unzipped";
  ASSERT_EQ(test::RunCommand("unzip -q " + zip.string() + " -d " + unzipped.string(), &output), 0);
  ASSERT_EQ(FilesIn(unzipped).size(), 2u);
  for (const fs::path& entry : FilesIn(unzipped)) EXPECT_LE(fs::file_size(entry), 60u * 1024);
  const fs::path pages = dir_ / "pages";
  fs::create_directories(pages);
  // The -j option writes JPEG-coded page pictures under the prefix "p". Each one is measured
  // against the 40K target.
  ASSERT_EQ(test::RunCommand("pdfimages -j " + pdf.string() + " " + (pages / "p").string(),
                             &output),
            0);
  ASSERT_EQ(FilesIn(pages).size(), 2u);
  for (const fs::path& page : FilesIn(pages)) EXPECT_LE(fs::file_size(page), 40u * 1024) << page;
}

}  // namespace
}  // namespace brisklume
