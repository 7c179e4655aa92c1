// Every real-world file either loads or is refused with a reason; nothing
// crashes; reading no more of a file than its picture needs changes nothing.
// Pictures that load go through a whole batch, and PNG results are checked
// with pngcheck.
#include <gtest/gtest.h>

#include <optional>

#include "TestSupport.h"
#include "core/BatchRun.h"
#include "platform/FileReading.h"
#include "platform/Picture.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> CorpusPictures() {
  std::vector<std::string> files;
  const fs::path corpus = test::CorpusDir();
  if (!fs::exists(corpus)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(corpus))
    if (entry.is_regular_file() && IsPictureExtension(entry.path().extension().string()) &&
        entry.path().string().find("/photos/") == std::string::npos)  // big; the bench uses them
      files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(Corpus, EveryFileLoadsOrIsRefusedWithAReason) {
  const std::vector<std::string> files = CorpusPictures();
  if (files.empty()) {
    test::NoteMissing("the shared corpus's pictures");
    GTEST_SKIP() << "corpus not available";
  }
  int loaded = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    try {
      const TPicture picture = LoadPicture(file);
      EXPECT_FALSE(picture.bitmap.empty());
      ++loaded;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()), "");
    }
  }
  // The good halves of the suites must load.
  for (const char* good : {"pngsuite/basn6a16.png", "bmpsuite/g/rgb24.bmp",
                           "gifsuite/static_transparent.gif", "exif/Nikon_D70.jpg"})
    EXPECT_NO_THROW(LoadPicture(test::CorpusDir() / good)) << good;
  EXPECT_GT(loaded, int(files.size()) / 2);
}

// The loader reads a file in pieces, and no further than its picture can
// need: each file loads exactly as from all its bytes, or is refused both ways.
TEST(Corpus, EveryFileLoadsAsFromAllItsBytes) {
  const std::vector<std::string> files = CorpusPictures();
  if (files.empty()) {
    test::NoteMissing("the shared corpus's pictures");
    GTEST_SKIP() << "corpus not available";
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::optional<TPicture> whole, loaded;
    std::string wholeRefusal, loadRefusal;
    try {
      const FileBytes bytes = ReadFileBytes(file);
      whole = DecodePicture(bytes, FormatOfContent(bytes).value_or(FormatOfPath(file)));
    } catch (const std::exception& e) {
      wholeRefusal = e.what();
    }
    try {
      loaded = LoadPicture(file);
    } catch (const std::exception& e) {
      loadRefusal = e.what();
    }
    ASSERT_EQ(loaded.has_value(), whole.has_value()) << wholeRefusal << loadRefusal;
    if (!loaded) continue;
    EXPECT_TRUE(SamePixels(loaded->bitmap, whole->bitmap));
    EXPECT_EQ(loaded->metadata.exif, whole->metadata.exif);
    EXPECT_EQ(loaded->metadata.icc, whole->metadata.icc);
    EXPECT_EQ(loaded->alpha, whole->alpha);
    EXPECT_EQ(loaded->declaresTransparency, whole->declaresTransparency);
    EXPECT_EQ(loaded->pngTransparentColor, whole->pngTransparentColor);
    EXPECT_EQ(loaded->gifBackgroundColor, whole->gifBackgroundColor);
  }
}

TEST(Corpus, KnownBrokenFilesAreRefused) {
  if (!test::HaveCorpusFile(test::CorpusDir())) GTEST_SKIP() << "corpus not available";
  for (const char* broken : {"broken/empty.png", "broken/text.gif", "broken/truncated.jpg",
                             "pngsuite/xc1n0g08.png", "pngsuite/xcrn0g04.png"})
    EXPECT_ANY_THROW(LoadPicture(test::CorpusDir() / broken)) << broken;
  // A picture under another format's name is read by its content.
  EXPECT_EQ(LoadPicture(test::CorpusDir() / "broken/png_named.jpg").format, PictureFormat::Png);
}

TEST(Corpus, WholeBatchToPngPassesPngcheck) {
  const std::vector<std::string> files = CorpusPictures();
  if (files.empty()) {
    test::NoteMissing("the shared corpus's pictures");
    GTEST_SKIP() << "corpus not available";
  }
  test::TempDir out;
  BatchOptions options;
  options.images = files;
  options.threads = 2;
  options.target = OutputTarget::ManualFolder;
  options.manualFolder = out.path().string();
  options.job.TargetExt = TOutputFormat::Png;
  options.job.FileNameMask = "%c.%te";  // names from different folders would collide
  const BatchResult result = RunBatch(options);
  ASSERT_EQ(result.outcomes.size(), files.size());
  for (const PictureOutcome& o : result.outcomes)
    if (o.status == PictureStatus::Skipped) {
      EXPECT_FALSE(o.reason.empty()) << o.source;
    }
  EXPECT_GT(result.written(), int(files.size()) / 2);

  if (!test::HaveProgram("pngcheck")) GTEST_SKIP() << "pngcheck not installed";
  std::string output;
  EXPECT_EQ(test::RunCommand("pngcheck -q " + out.path().string() + "/*.png", &output), 0)
      << output;
}

}  // namespace
}  // namespace brisklume
