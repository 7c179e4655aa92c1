// Every real-world file either loads or is refused with a reason; nothing
// crashes. Pictures that load go through a whole batch, and PNG results are
// checked with pngcheck.
#include <gtest/gtest.h>

#include "core/BatchRun.h"
#include "platform/Picture.h"
#include "TestSupport.h"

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
  if (files.empty()) GTEST_SKIP() << "corpus not available";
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
  for (const char* good : {"pngsuite/basn6a16.png", "bmpsuite/g/rgb24.bmp", "gifsuite/static_transparent.gif",
                           "exif/Nikon_D70.jpg"})
    EXPECT_NO_THROW(LoadPicture(test::CorpusDir() / good)) << good;
  EXPECT_GT(loaded, int(files.size()) / 2);
}

TEST(Corpus, KnownBrokenFilesAreRefused) {
  if (!fs::exists(test::CorpusDir())) GTEST_SKIP() << "corpus not available";
  for (const char* broken : {"broken/empty.png", "broken/text.gif",
                             "broken/truncated.jpg", "pngsuite/xc1n0g08.png",
                             "pngsuite/xcrn0g04.png"})
    EXPECT_ANY_THROW(LoadPicture(test::CorpusDir() / broken)) << broken;
  // A picture under another format's name is read by its content.
  EXPECT_EQ(LoadPicture(test::CorpusDir() / "broken/png_named.jpg").format, PictureFormat::Png);
}

TEST(Corpus, WholeBatchToPngPassesPngcheck) {
  const std::vector<std::string> files = CorpusPictures();
  if (files.empty()) GTEST_SKIP() << "corpus not available";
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
  EXPECT_EQ(test::RunCommand("pngcheck -q " + out.path().string() + "/*.png", &output), 0) << output;
}

}  // namespace
}  // namespace brisklume
