#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "BatchRun.h"
#include "BmpCodec.h"
#include "TestSupport.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

struct ShareCase {
  int count, threads;
  std::vector<Share> expected;
};

TEST(BatchRun, SharesAreContiguousAndRoundedUp) {
  const ShareCase cases[] = {
      {5, 4, {{0, 2}, {2, 2}, {4, 1}, {5, 0}}},
      {9, 4, {{0, 3}, {3, 3}, {6, 3}, {9, 0}}},
      {10, 4, {{0, 3}, {3, 3}, {6, 3}, {9, 1}}},
      {1, 4, {{0, 1}, {1, 0}, {1, 0}, {1, 0}}},
      {7, 3, {{0, 3}, {3, 3}, {6, 1}}},
      {0, 2, {{0, 0}, {0, 0}}},
      {12, 1, {{0, 12}}},
      // 6 / 5 + 0.49 = 1.69 rounds to 2: the last worker gets nothing.
      {6, 5, {{0, 2}, {2, 2}, {4, 2}, {6, 0}, {6, 0}}},
  };
  for (const ShareCase& c : cases)
    EXPECT_EQ(DealShares(c.count, c.threads), c.expected) << c.count << " on " << c.threads;
}

TEST(BatchRun, ManualFolderMustExist) {
  BatchOptions options;
  options.target = OutputTarget::ManualFolder;
  options.manualFolder = "";
  EXPECT_THROW(ValidateBatch(options), ValidationError);
  options.manualFolder = "/nonexistent/brisklume";
  try {
    ValidateBatch(options);
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_STREQ(e.what(), "Output directory doesn't exists");
  }
  test::TempDir dir;
  options.manualFolder = dir.path().string();
  EXPECT_NO_THROW(ValidateBatch(options));
}

class BatchFiles : public ::testing::Test {
 protected:
  std::vector<std::string> MakePictures(int count, int broken = -1) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      const std::string path = (in_ / ("p" + std::to_string(10 + i) + ".bmp")).string();
      if (i == broken)
        test::WriteBytes(path, {'B', 'M'});
      else
        test::WriteBytes(path, EncodeBmp(test::MakePattern(6 + i, 5)));
      paths.push_back(path);
    }
    return paths;
  }
  void SetUp() override {
    fs::create_directory(in_);
    fs::create_directory(out_);
  }
  test::TempDir dir_;
  fs::path in_ = dir_ / "in";
  fs::path out_ = dir_ / "out";
};

TEST_F(BatchFiles, CounterNumbersFollowTheListAcrossWorkers) {
  BatchOptions options;
  options.images = MakePictures(5);
  options.threads = 4;
  options.target = OutputTarget::ManualFolder;
  options.manualFolder = out_.string();
  options.job.FileNameMask = "%c.%te";
  options.job.TargetExt = "png";

  std::vector<std::thread::id> handledOn;
  const BatchResult result =
      RunBatch(options, [&](const ProgressReport&) { handledOn.push_back(std::this_thread::get_id()); });
  ASSERT_EQ(result.outcomes.size(), 5u);
  EXPECT_EQ(result.written(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(result.outcomes[std::size_t(i)].source, options.images[std::size_t(i)]);
    EXPECT_EQ(result.outcomes[std::size_t(i)].output, (out_ / (std::to_string(i) + ".png")).string());
  }
  // Every report was handled on the thread that ran the batch.
  ASSERT_EQ(handledOn.size(), 5u);
  for (const auto& id : handledOn) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(BatchFiles, SkippedPicturesComeBackWithReasons) {
  BatchOptions options;
  options.images = MakePictures(6, /*broken=*/2);
  options.images.push_back((in_ / "missing.png").string());
  options.threads = 3;
  options.target = OutputTarget::ManualFolder;
  options.manualFolder = out_.string();
  const BatchResult result = RunBatch(options);
  EXPECT_EQ(result.written(), 5);
  EXPECT_EQ(result.skipped(), 2);
  EXPECT_EQ(result.outcomes[2].status, PictureStatus::Skipped);
  EXPECT_FALSE(result.outcomes[2].reason.empty());
  EXPECT_NE(result.outcomes[6].reason.find("No such file"), std::string::npos)
      << result.outcomes[6].reason;
}

TEST_F(BatchFiles, SameResultsWhateverTheThreadCount) {
  const std::vector<std::string> images = MakePictures(7);
  std::vector<std::vector<std::uint8_t>> reference;
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    fs::remove_all(out_);
    fs::create_directory(out_);
    BatchOptions options;
    options.images = images;
    options.threads = threads;
    options.target = OutputTarget::ManualFolder;
    options.manualFolder = out_.string();
    options.job.resizetype = kResizePercent;
    options.job.Percent = 150;
    options.job.FileNameMask = "%c_%n.%te";
    const BatchResult result = RunBatch(options);
    ASSERT_EQ(result.written(), 7);
    std::vector<std::vector<std::uint8_t>> outputs;
    for (const PictureOutcome& o : result.outcomes) outputs.push_back(test::ReadBytes(o.output));
    if (reference.empty()) reference = outputs;
    EXPECT_EQ(outputs, reference);
  }
}

TEST_F(BatchFiles, StagingFolderIsPrivateAndGoesWithTheResult) {
  BatchOptions options;
  options.images = MakePictures(2);
  options.threads = 2;
  options.target = OutputTarget::Staging;
  fs::path staged;
  {
    BatchResult result = RunBatch(options);
    ASSERT_TRUE(result.staging);
    staged = result.staging->path();
    EXPECT_EQ(fs::status(staged).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(result.outcomes[0].output, (staged / "p10.bmp").string());
    EXPECT_TRUE(fs::exists(staged / "p11.bmp"));
  }
  EXPECT_FALSE(fs::exists(staged));  // removed with its contents
}

TEST_F(BatchFiles, ClearingStagingNeverFollowsLinksOut) {
  const fs::path precious = dir_ / "precious";
  fs::create_directory(precious);
  test::WriteBytes(precious / "keep.txt", {'k'});
  {
    StagingFolder staging;
    fs::create_directory_symlink(precious, staging.path() / "link");
    fs::create_symlink(precious / "keep.txt", staging.path() / "file-link");
    staging.clear();
    EXPECT_TRUE(fs::is_empty(staging.path()));
  }
  EXPECT_TRUE(fs::exists(precious / "keep.txt"));
}

TEST_F(BatchFiles, EmptyListRunsEveryWorkerAndEnds) {
  BatchOptions options;
  options.threads = 4;
  const BatchResult result = RunBatch(options);
  EXPECT_TRUE(result.outcomes.empty());
}

}  // namespace
}  // namespace brisklume
