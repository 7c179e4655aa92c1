#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "TestSupport.h"
#include "core/BatchRun.h"
#include "core/ShareBalancer.h"
#include "core/SpareWorkers.h"
#include "platform/BmpCodec.h"
#include "platform/JpegCodec.h"
#include "platform/PngCodec.h"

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
  EXPECT_THROW(CheckBatch(options), ValidationError);
  options.manualFolder = "/nonexistent/brisklume";
  try {
    CheckBatch(options);
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_STREQ(e.what(), "Output directory doesn't exists");
  }
  test::TempDir dir;
  options.manualFolder = dir.path().string();
  EXPECT_NO_THROW(CheckBatch(options));
}

// Every problem is found in one check, in a fixed order, each with its kind
// and the file or option concerned.
TEST(BatchRun, CheckFindsEveryProblemAtOnce) {
  BatchOptions options;
  options.target = OutputTarget::ManualFolder;
  options.manualFolder = "/nonexistent/brisklume";
  options.filterGrid = TFilterGrid{"1", "x"};
  options.job.FileNameMask = "../%n.%te";
  options.job.WatermarkType = TWatermarkKind::Image;
  options.job.WatermarkImageFile = "/nonexistent/logo.png";
  options.threads = 0;
  options.job.JpegQuality = 5;
  options.job.resizetype = TResizeMode::Percent;
  options.job.Percent = 12.25;
  options.job.Rotate = true;
  options.job.RotateAngle = 400;
  const std::vector<JobProblem> problems = ValidateJob(options);
  std::vector<Refusal> kinds;
  for (const JobProblem& problem : problems) kinds.push_back(problem.refusal);
  EXPECT_EQ(kinds, (std::vector<Refusal>{Refusal::OutputDirectory, Refusal::FilterMatrix,
                                         Refusal::NameMask, Refusal::WatermarkPicture,
                                         Refusal::Other, Refusal::OptionRange, Refusal::OptionRange,
                                         Refusal::OptionRange}));
  EXPECT_EQ(problems[5].message, "JPEG quality 5 is out of its range 10..100");
  EXPECT_EQ(problems[6].message, "Percent 12.25 is out of its range 1..65535 in steps of 0.5");

  try {
    CheckBatch(options);
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.problems.size(), problems.size());
    EXPECT_EQ(e.refusal, Refusal::OutputDirectory);  // the first one speaks for the error
  }

  // Options that are off are not held to their ranges.
  BatchOptions off;
  off.job.AALevel = 0;
  off.job.RotateAngle = 400;
  off.job.NewWidth = 0;
  EXPECT_TRUE(ValidateJob(off).empty());
  EXPECT_TRUE(ValidateJob(BatchOptions{}).empty());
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
  options.job.TargetExt = TOutputFormat::Png;

  std::vector<std::thread::id> handledOn;
  const BatchResult result = RunBatch(
      options, [&](const ProgressReport&) { handledOn.push_back(std::this_thread::get_id()); });
  ASSERT_EQ(result.outcomes.size(), 5u);
  EXPECT_EQ(result.written(), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(result.outcomes[std::size_t(i)].source, options.images[std::size_t(i)]);
    EXPECT_EQ(result.outcomes[std::size_t(i)].output,
              (out_ / (std::to_string(i) + ".png")).string());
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
    options.job.resizetype = TResizeMode::Percent;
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

// A run takes of the list what its plan (a dry run) shows: its shard's
// entries in list order, a repeated listing skipped, a result that exists
// left alone, and the rest made under the names the plan gives them, %c
// counting along the whole list.
TEST_F(BatchFiles, RunTakesTheEntriesItsPlanShows) {
  std::vector<std::string> images = MakePictures(5);
  images.insert(images.begin() + 3, images[1]);  // listed again at position 3
  BatchOptions base;
  base.images = images;
  base.threads = 2;
  base.target = OutputTarget::ManualFolder;
  base.manualFolder = out_.string();
  base.job.FileNameMask = "%c_%n.%te";
  base.job.TargetExt = TOutputFormat::Png;
  // Position 2's result is there already, newer than its picture.
  fs::last_write_time(images[2], fs::file_time_type::clock::now() - std::chrono::hours(1));
  const std::string existing = PlanBatch(CheckBatch(base))[2].output;

  struct Case {
    std::optional<ListShard> shard;
    bool skipExisting;
    int repeated, exists, made;
    bool keepsOldResult;
  };
  const Case cases[] = {
      {std::nullopt, false, 1, 0, 5, false},    {std::nullopt, true, 1, 1, 4, true},
      {ListShard{0, 2}, true, 0, 1, 2, true},    // positions 0, 2, 4
      {ListShard{1, 2}, true, 1, 0, 2, true},    // positions 1, 3, 5
      {ListShard{2, 3}, false, 0, 0, 2, false},  // positions 2, 5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "shard " << (c.shard ? c.shard->index : -1) << ", skip " << c.skipExisting);
    fs::remove_all(out_);
    fs::create_directory(out_);
    test::WriteBytes(existing, {'o', 'l', 'd'});
    BatchOptions options = base;
    options.shard = c.shard;
    options.skipExisting = c.skipExisting;
    const std::vector<PlannedOutput> plan = PlanBatch(CheckBatch(options));
    const BatchResult result = RunBatch(options);
    ASSERT_EQ(result.outcomes.size(), plan.size());
    int repeated = 0, exists = 0, made = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const PictureOutcome& outcome = result.outcomes[i];
      EXPECT_EQ(outcome.source, plan[i].source) << i;
      if (plan[i].repeated) {
        ++repeated;
        EXPECT_EQ(outcome.status, PictureStatus::Skipped) << i;
        EXPECT_EQ(outcome.reason, plan[i].refusal) << i;
        continue;
      }
      ++(plan[i].exists ? exists : made);
      EXPECT_EQ(outcome.status, plan[i].exists ? PictureStatus::Exists : PictureStatus::Written)
          << i;
      EXPECT_EQ(outcome.output, plan[i].output) << i;
    }
    EXPECT_EQ(repeated, c.repeated);
    EXPECT_EQ(exists, c.exists);
    EXPECT_EQ(made, c.made);
    const std::vector<std::uint8_t> old{'o', 'l', 'd'};
    EXPECT_EQ(test::ReadBytes(existing) == old, c.keepsOldResult);
  }
}

// The spare workers' count: a loan takes no more than are lent and not yet
// borrowed, and gives them back when it goes; a worker reclaimed while
// borrowed is not lent again meanwhile.
TEST(SpareWorkers, LoansTakeOnlyWhatIsLentAndFree) {
  SpareWorkers spare(4);
  EXPECT_EQ(spare.Borrow(3).count(), 0);
  spare.Lend();
  spare.Lend();
  {
    const SpareWorkers::Loan first = spare.Borrow(1);
    EXPECT_EQ(first.count(), 1);
    const SpareWorkers::Loan second = spare.Borrow(3);
    EXPECT_EQ(second.count(), 1);
    EXPECT_EQ(spare.Borrow(3).count(), 0);
    spare.Reclaim();
  }
  EXPECT_EQ(spare.Borrow(3).count(), 1);
  EXPECT_EQ(spare.Borrow(0).count(), 0);
}

// A lone large picture borrows the idle worker: resampled in bands (the
// whole way, to PNG or turned upside down first) or decoded ahead of a
// stream (JPEG to JPEG), its bytes are those one thread makes.
TEST_F(BatchFiles, ALonePictureOnTwoWorkersGivesTheBytesOfOne) {
  const std::string source = (in_ / "large.jpg").string();
  test::WriteBytes(source, EncodeJpeg(test::MakePattern(2400, 1800), 90));
  struct Case {
    TOutputFormat format;
    bool upsideDown;
  };
  for (const Case& c : {Case{TOutputFormat::Jpg, false}, Case{TOutputFormat::Jpg, true},
                        Case{TOutputFormat::Png, false}}) {
    std::vector<std::vector<std::uint8_t>> results;
    for (int threads : {1, 2}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + (c.upsideDown ? "upside down " : "") +
                   (c.format == TOutputFormat::Png ? "png" : "jpg"));
      BatchOptions options;
      options.images = {source};
      options.threads = threads;
      options.target = OutputTarget::ManualFolder;
      options.manualFolder = out_.string();
      options.job.resizetype = TResizeMode::Percent;
      options.job.Percent = 47;
      options.job.TargetExt = c.format;
      options.job.FlipVer = c.upsideDown;
      options.job.FileNameMask = "%n_" + std::to_string(threads);
      const BatchResult result = RunBatch(options);
      ASSERT_EQ(result.written(), 1) << result.outcomes.at(0).reason;
      results.push_back(test::ReadBytes(result.outcomes[0].output));
    }
    EXPECT_EQ(results[0], results[1]);
  }
}

TEST_F(BatchFiles, StagingFolderIsPrivateAndGoesWithTheResult) {
  BatchOptions options;
  options.images = MakePictures(2);
  options.threads = 2;
  options.target = OutputTarget::Staging;
  options.packageFile = (dir_ / "album.zip").string();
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

// Runs where threads done with their share help the others: with broken
// pictures at the start, the end and the seams of shares, and slow progress
// handling so that helpers find work, every picture must come out with the
// bytes of a one-thread run and with the name, counter and gauge value of its
// own share, reported by its share in share order.
struct BalancedCase {
  int count;
  std::set<int> broken;
  int threads;
};

TEST_F(BatchFiles, HelpedRunsKeepEveryNameCounterGaugeAndByte) {
  const BalancedCase cases[] = {
      {9, {0}, 2},         // shares 5, 4
      {9, {4, 5}, 2},      // the last of one share and the first of the next
      {10, {2, 3, 9}, 3},  // shares 4, 4, 2
      {7, {6}, 4},         // shares 2, 2, 2, 1: the very last picture
      {5, {1, 3}, 4},      // shares 2, 2, 1, 0: one thread is idle from the start
      {12, {}, 4},        {13, {0, 1, 2, 3, 4, 5, 6}, 2},  // a whole share and more broken
  };
  for (const BalancedCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " pictures on " + std::to_string(c.threads));
    fs::remove_all(in_);
    fs::create_directory(in_);
    std::vector<std::string> images;
    for (int i = 0; i < c.count; ++i) {
      const fs::path path = in_ / ("p" + std::to_string(10 + i) + ".bmp");
      // Sizes vary so that pictures take unequal time.
      test::WriteBytes(path, c.broken.count(i)
                                 ? std::vector<std::uint8_t>{'B', 'M'}
                                 : EncodeBmp(test::MakePattern(8 + (i * 37) % 90, 6 + i)));
      images.push_back(path.string());
    }
    auto run = [&](int threads, const fs::path& out, ProgressHandler handler) {
      fs::remove_all(out);
      fs::create_directory(out);
      BatchOptions options;
      options.images = images;
      options.threads = threads;
      options.target = OutputTarget::ManualFolder;
      options.manualFolder = out.string();
      options.job.TargetExt = TOutputFormat::Png;
      options.job.resizetype = TResizeMode::Percent;
      options.job.Percent = 150;
      options.job.FileNameMask = "%c_%n.%te";
      return RunBatch(options, std::move(handler));
    };
    const BatchResult single = run(1, dir_ / "single", {});

    std::map<int, std::vector<std::string>> reported;
    std::map<int, std::vector<std::optional<int>>> gauges;
    const BatchResult result = run(c.threads, out_, [&](const ProgressReport& report) {
      reported[report.worker].push_back(report.outcome->source);
      gauges[report.worker].push_back(report.gaugeValue);
      // A slow display keeps the workers waiting, so that helpers find work.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });

    ASSERT_EQ(result.outcomes.size(), images.size());
    int files = 0;
    const std::vector<Share> shares = DealShares(c.count, c.threads);
    for (std::size_t s = 0; s < shares.size(); ++s) {
      const Share& share = shares[s];
      int counter = share.first;
      ASSERT_EQ(reported[int(s)].size(), std::size_t(share.count)) << "share " << s;
      for (int k = 0; k < share.count; ++k) {
        const std::size_t i = std::size_t(share.first + k);
        const PictureOutcome& outcome = result.outcomes[i];
        SCOPED_TRACE(outcome.source);
        EXPECT_EQ(outcome.source, images[i]);
        EXPECT_EQ(reported[int(s)][std::size_t(k)], images[i]);
        EXPECT_EQ(outcome.reason, single.outcomes[i].reason);
        if (c.broken.count(int(i))) {
          EXPECT_EQ(outcome.status, PictureStatus::Skipped);
          EXPECT_EQ(gauges[int(s)][std::size_t(k)], std::nullopt);
          continue;
        }
        ASSERT_EQ(outcome.status, PictureStatus::Written);
        const std::string name = fs::path(images[i]).stem().string();
        EXPECT_EQ(outcome.output,
                  (out_ / (std::to_string(counter++) + "_" + name + ".png")).string());
        EXPECT_EQ(gauges[int(s)][std::size_t(k)], ShareProgress(k, share.count));
        EXPECT_EQ(test::ReadBytes(outcome.output), test::ReadBytes(single.outcomes[i].output));
        ++files;
      }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(out_), fs::directory_iterator()), files);
  }
}

// The balancer on its own, driven step by step from this thread.
TJobSettings Job() {
  TJobSettings job = DefaultJobSettings();
  job.TargetExt = TOutputFormat::Png;
  return job;
}

TEST_F(BatchFiles, HelperTakesFromTheBackOfTheBusiestShare) {
  const std::vector<std::string> images = MakePictures(5);
  const TJobSettings job = Job();
  ShareBalancer balancer(images, {{0, 3}, {3, 2}}, job);
  PictureProducer helper(job);
  ASSERT_TRUE(balancer.HelpOnce(helper));  // share 0, picture 2
  ASSERT_TRUE(balancer.HelpOnce(helper));  // 2 untaken each: share 0 again, picture 1
  ASSERT_TRUE(balancer.HelpOnce(helper));  // share 1 has more now: picture 1
  // Empty: the worker produces the picture itself.
  PictureProducer owner(job);
  EXPECT_FALSE(balancer.exchange(0).Collect(0, owner).has_value());
  EXPECT_TRUE(balancer.exchange(0).Collect(1, owner).has_value());
  EXPECT_TRUE(balancer.exchange(0).Collect(2, owner).has_value());
  EXPECT_FALSE(balancer.exchange(1).Collect(0, owner).has_value());
  EXPECT_FALSE(balancer.HelpOnce(helper));  // every picture is taken
  EXPECT_TRUE(balancer.exchange(1).Collect(1, owner).has_value());
}

TEST_F(BatchFiles, PictureTakenByAHelperIsNotReadAgain) {
  const std::vector<std::string> images = MakePictures(3, /*broken=*/1);
  const TJobSettings job = Job();
  ShareBalancer balancer(images, {{0, 3}}, job);
  PictureProducer helper(job);
  ASSERT_TRUE(balancer.HelpOnce(helper));
  ASSERT_TRUE(balancer.HelpOnce(helper));
  fs::remove(images[2]);  // produced already: its bytes are used as they are

  TJobSettings settings = job;
  settings.FileNameMask = "%c.%te";
  TImageResizer worker(0, settings, WorkerShare{images, 0, "", {}, {}}, {}, &balancer.exchange(0));
  worker.Execute();
  const std::vector<PictureOutcome>& outcomes = worker.outcomes();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].output, (in_ / "0.png").string());
  EXPECT_EQ(outcomes[1].status, PictureStatus::Skipped);  // failed in the helper's hands
  EXPECT_FALSE(outcomes[1].reason.empty());
  EXPECT_EQ(outcomes[2].status, PictureStatus::Written) << outcomes[2].reason;
  EXPECT_EQ(outcomes[2].output, (in_ / "1.png").string());  // the failure used no number
}

// A later picture produced early must not see a file that an earlier picture
// of its share replaces afterwards: it is produced again in its turn, so the
// outcome is that of a worker without help.
struct ReplacedInputCase {
  const char* what;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  std::vector<std::pair<std::string, std::string>> links;  // name, target
  std::vector<std::string> share;
  TOutputFormat format;
  std::string watermarkFile;  // empty: no watermark
};

TEST_F(BatchFiles, PictureReadBeforeItsShareReplacedTheFileIsMadeAgain) {
  const auto jpeg = EncodeJpeg(test::MakePattern(12, 10), 90);
  const auto png = EncodePng(test::MakePattern(9, 14));
  const auto bmp = EncodeBmp(test::MakePattern(20, 16));
  // clang-format off
  const ReplacedInputCase cases[] = {
      {"the source is an earlier picture's output",
       {{"a.png", png}, {"a.jpg", jpeg}}, {}, {"a.png", "a.jpg"}, TOutputFormat::Jpg, ""},
      {"the source is created by an earlier picture",
       {{"b.png", png}}, {}, {"b.png", "b.jpg"}, TOutputFormat::Jpg, ""},
      {"the source is spelled through a linked folder",
       {{"c.png", png}, {"c.jpg", jpeg}}, {{"here", "."}}, {"c.png", "here/c.jpg"}, TOutputFormat::Jpg, ""},
      {"the source is a link to an earlier picture's output",
       {{"d.png", png}, {"d.jpg", jpeg}}, {{"e.jpg", "d.jpg"}}, {"d.png", "e.jpg"}, TOutputFormat::Jpg, ""},
      {"the watermark picture is an earlier picture's output",
       {{"w.bmp", bmp}, {"w.png", png}, {"x.bmp", bmp}}, {}, {"w.bmp", "x.bmp"}, TOutputFormat::Png, "w.png"},
  };
  // clang-format on
  for (const ReplacedInputCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto setUp = [&](const fs::path& folder, TJobSettings& settings, WorkerShare& share) {
      fs::remove_all(folder);
      fs::create_directories(folder);
      for (const auto& [name, bytes] : c.files) test::WriteBytes(folder / name, bytes);
      for (const auto& [name, target] : c.links) fs::create_symlink(target, folder / name);
      settings = Job();
      settings.TargetExt = c.format;
      for (const std::string& name : c.share) share.pictures.push_back((folder / name).string());
      if (!c.watermarkFile.empty()) {
        settings.WatermarkType = TWatermarkKind::Image;
        settings.WatermarkImageFile = (folder / c.watermarkFile).string();
        settings.WatermarkAlpha = 200;
      }
    };

    TJobSettings alone;
    WorkerShare aloneShare;
    setUp(dir_ / "alone", alone, aloneShare);
    TImageResizer unhelped(0, alone, aloneShare);
    unhelped.Execute();

    TJobSettings helped;
    WorkerShare helpedShare;
    setUp(dir_ / "helped", helped, helpedShare);
    ShareBalancer balancer(helpedShare.pictures, {{0, int(c.share.size())}}, helped);
    PictureProducer helper(helped);
    ASSERT_TRUE(balancer.HelpOnce(helper));  // the last picture, before the first is saved
    TImageResizer worker(0, helped, helpedShare, {}, &balancer.exchange(0));
    worker.Execute();

    ASSERT_EQ(worker.outcomes().size(), unhelped.outcomes().size());
    for (std::size_t i = 0; i < c.share.size(); ++i) {
      EXPECT_EQ(worker.outcomes()[i].status, PictureStatus::Written) << worker.outcomes()[i].reason;
      EXPECT_EQ(unhelped.outcomes()[i].status, PictureStatus::Written);
    }
    std::ptrdiff_t entries = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / "alone")) {
      SCOPED_TRACE(entry.path().filename().string());
      ++entries;
      if (fs::is_directory(entry.path())) continue;
      EXPECT_EQ(test::ReadBytes(dir_ / "helped" / entry.path().filename()),
                test::ReadBytes(entry.path()));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "helped"), fs::directory_iterator()),
              entries);
  }
}

TEST_F(BatchFiles, EmptyListRunsEveryWorkerAndEnds) {
  BatchOptions options;
  options.threads = 4;
  const BatchResult result = RunBatch(options);
  EXPECT_TRUE(result.outcomes.empty());
}

}  // namespace
}  // namespace brisklume
