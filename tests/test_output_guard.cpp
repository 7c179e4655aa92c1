// A run never saves a result over another picture of its list or over a
// result it has already written, processes a file listed twice once, and is
// refused before it starts when its targets are unusable.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <thread>

#include "TestSupport.h"
#include "core/BatchRun.h"
#include "core/RunPacking.h"
#include "platform/Picture.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

PictureFormat FormatOf(const fs::path& path) {
  return FormatOfExtension(path.extension().string()).value_or(PictureFormat::Bmp);
}

// Every picture of a fixture has its own width, so a file's width tells
// whose result (or which original) it is.
void MakePicture(const fs::path& path, int width) {
  fs::create_directories(path.parent_path());
  test::WriteBytes(path, EncodePicture(test::MakePattern(width, 4), FormatOf(path), 90));
}

int WidthOf(const fs::path& path) { return LoadPicture(path).bitmap.width(); }

// p0.bmp, p1.bmp, ... in `dir`, picture i `firstWidth + i` pixels wide
// (all as wide when `widthStep` is 0); their paths in order.
std::vector<std::string> NumberedPictures(const fs::path& dir, int count, int firstWidth,
                                          int widthStep = 1) {
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    paths.push_back((dir / ("p" + std::to_string(i) + ".bmp")).string());
    MakePicture(paths.back(), firstWidth + i * widthStep);
  }
  return paths;
}

enum class Where { InPlace, Folder, Zip };

struct CollisionCase {
  const char* name;
  std::map<std::string, int> pictures;  // relative path -> width
  std::vector<std::string> list;        // relative paths, in list order
  Where where;
  TOutputFormat format;
  std::string mask;
  int percent;                                // 100: no resizing
  std::map<std::string, int> expectedFiles;   // relative to the output place -> width
  std::vector<PictureStatus> expectedStatus;  // per list entry
};

class Collisions : public ::testing::TestWithParam<std::tuple<CollisionCase, int>> {};

TEST_P(Collisions, NothingIsReplacedThatIsNotTheSourceItself) {
  const auto& [c, threads] = GetParam();
  test::TempDir dir;
  const fs::path in = dir / "in";
  const fs::path out = dir / "out";
  fs::create_directories(out);
  for (const auto& [path, width] : c.pictures) MakePicture(in / path, width);

  BatchOptions options;
  for (const std::string& path : c.list) options.images.push_back((in / path).string());
  options.threads = threads;
  options.job.TargetExt = c.format;
  options.job.FileNameMask = c.mask;
  if (c.percent != 100) {
    options.job.resizetype = TResizeMode::Percent;
    options.job.Percent = c.percent;
  }
  if (c.where == Where::Folder) {
    options.target = OutputTarget::ManualFolder;
    options.manualFolder = out.string();
  } else if (c.where == Where::Zip) {
    options.target = OutputTarget::Staging;
    options.packageFile = (dir / "album.zip").string();
  }
  const BatchResult result = RunBatch(options);

  ASSERT_EQ(result.outcomes.size(), c.expectedStatus.size());
  for (std::size_t i = 0; i < c.expectedStatus.size(); ++i) {
    EXPECT_EQ(result.outcomes[i].source, options.images[i]);
    EXPECT_EQ(result.outcomes[i].status, c.expectedStatus[i])
        << result.outcomes[i].source << ": " << result.outcomes[i].reason;
    if (c.expectedStatus[i] == PictureStatus::Skipped) {
      EXPECT_NE(result.outcomes[i].reason.find(c.percent == 100 ? "would replace" : "listed more"),
                std::string::npos)
          << result.outcomes[i].reason;
    }
  }
  const fs::path place = c.where == Where::InPlace  ? in
                         : c.where == Where::Folder ? out
                                                    : result.staging->path();
  std::map<std::string, int> found;
  for (const auto& entry : fs::recursive_directory_iterator(place))
    if (entry.is_regular_file())
      found[fs::relative(entry.path(), place).string()] = WidthOf(entry.path());
  EXPECT_EQ(found, c.expectedFiles);
}

const PictureStatus W = PictureStatus::Written;
const PictureStatus S = PictureStatus::Skipped;

INSTANTIATE_TEST_SUITE_P(
    Run, Collisions,
    ::testing::Combine(
        ::testing::Values(
            // Three formats of one photo made into PNG: only photo.png may
            // replace photo.png.
            CollisionCase{"format siblings",
                          {{"photo.bmp", 11}, {"photo.jpg", 12}, {"photo.png", 13}},
                          {"photo.bmp", "photo.jpg", "photo.png"},
                          Where::InPlace,
                          TOutputFormat::Png,
                          "%n.%te",
                          100,
                          {{"photo.bmp", 11}, {"photo.jpg", 12}, {"photo.png", 13}},
                          {S, S, W}},
            // The same with the formats read by content and written since.
            CollisionCase{"new format siblings",
                          {{"photo.heic", 11}, {"photo.tif", 12}, {"photo.webp", 13}},
                          {"photo.heic", "photo.tif", "photo.webp"},
                          Where::InPlace,
                          TOutputFormat::Webp,
                          "%n.%te",
                          100,
                          {{"photo.heic", 11}, {"photo.tif", 12}, {"photo.webp", 13}},
                          {S, S, W}},
            // The same name from two folders into one: the first one stays.
            CollisionCase{"subfolders into one folder",
                          {{"a/img.bmp", 11}, {"b/img.bmp", 12}},
                          {"a/img.bmp", "b/img.bmp"},
                          Where::Folder,
                          TOutputFormat::Bmp,
                          "%n.%te",
                          100,
                          {{"img.bmp", 11}},
                          {W, S}},
            CollisionCase{"mask without %n",
                          {{"a.bmp", 11}, {"b.bmp", 12}, {"c.bmp", 13}},
                          {"a.bmp", "b.bmp", "c.bmp"},
                          Where::Folder,
                          TOutputFormat::Png,
                          "picture.%te",
                          100,
                          {{"picture.png", 11}},
                          {W, S, S}},
            // "%oe" inside a source name is expanded by the mask: a%oe.png
            // would be named apng.png, another picture.
            CollisionCase{"%oe in a name",
                          {{"a%oe.png", 11}, {"apng.png", 12}},
                          {"a%oe.png", "apng.png"},
                          Where::InPlace,
                          TOutputFormat::SameAsOriginal,
                          "%n.%te",
                          100,
                          {{"a%oe.png", 11}, {"apng.png", 12}},
                          {S, W}},
            // Listed twice under two spellings, at 50 %: halved once.
            CollisionCase{"listed twice",
                          {{"a.bmp", 40}},
                          {"a.bmp", "./a.bmp"},
                          Where::InPlace,
                          TOutputFormat::SameAsOriginal,
                          "%n.%te",
                          50,
                          {{"a.bmp", 20}},
                          {W, S}},
            CollisionCase{"subfolders into one package",
                          {{"a/img.bmp", 11}, {"b/img.bmp", 12}, {"c/other.bmp", 13}},
                          {"a/img.bmp", "b/img.bmp", "c/other.bmp"},
                          Where::Zip,
                          TOutputFormat::SameAsOriginal,
                          "%n.%te",
                          100,
                          {{"img.bmp", 11}, {"other.bmp", 13}},
                          {W, S, W}},
            // Distinct names never collide, whatever the folders.
            CollisionCase{"counter keeps them apart",
                          {{"a/img.bmp", 11}, {"b/img.bmp", 12}},
                          {"a/img.bmp", "b/img.bmp"},
                          Where::Folder,
                          TOutputFormat::Bmp,
                          "%c_%n.%te",
                          100,
                          {{"0_img.bmp", 11}, {"1_img.bmp", 12}},
                          {W, W}}),
        ::testing::Values(1, 3)),
    [](const auto& instance) {
      std::string name = std::get<0>(instance.param).name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name + "_" + std::to_string(std::get<1>(instance.param)) + "threads";
    });

// A picture that fails gives its number to the next of its share, as it
// always has: the name planned for it is not held against that one.
TEST(OutputGuard, FailedPictureGivesItsNameOn) {
  test::TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directory(out);
  BatchOptions options;
  options.images = NumberedPictures(dir.path(), 5, 10);
  for (int broken : {1, 2}) test::WriteBytes(options.images[std::size_t(broken)], {'B', 'M'});
  options.threads = 1;
  options.target = OutputTarget::ManualFolder;
  options.manualFolder = out.string();
  options.job.FileNameMask = "%c.%te";
  const BatchResult result = RunBatch(options);
  EXPECT_EQ(result.written(), 3);
  EXPECT_EQ(WidthOf(out / "0.bmp"), 10);
  EXPECT_EQ(WidthOf(out / "1.bmp"), 13);
  EXPECT_EQ(WidthOf(out / "2.bmp"), 14);
}

TEST(OutputGuard, NamesTheOtherPictureAndHintsAtTheMask) {
  test::TempDir dir;
  MakePicture(dir / "photo.jpg", 5);
  MakePicture(dir / "photo.png", 6);
  OutputGuard guard({(dir / "photo.jpg").string(), (dir / "photo.png").string()});
  try {
    guard.Claim((dir / "photo.jpg").string(), (dir / "photo.png").string());
    FAIL() << "claimed another picture";
  } catch (const SaveRefused& e) {
    EXPECT_EQ(std::string(e.what()),
              "would replace " + (dir / "photo.png").string() +
                  ", another picture of this run; add %oe or %c to the mask");
  }
  // A hard link to a picture is that picture.
  fs::create_hard_link(dir / "photo.png", dir / "link.png");
  EXPECT_THROW(guard.Claim((dir / "photo.jpg").string(), (dir / "link.png").string()), SaveRefused);
  // Its own source, and a new name, are fine; a name claimed once is taken.
  EXPECT_NO_THROW(guard.Claim((dir / "photo.png").string(), (dir / "." / "photo.png").string()));
  EXPECT_NO_THROW(guard.Claim((dir / "photo.jpg").string(), (dir / "new.png").string()));
  EXPECT_THROW(guard.Claim((dir / "photo.png").string(), (dir / "new.png").string()), SaveRefused);
}

// Across the batches of a watch: a result's name stays with the picture that
// made it, whichever way either is spelled; another picture is refused it
// with the name of the one that made it.
TEST(OutputGuard, EarlierResultsStayWithTheirPictures) {
  test::TempDir dir;
  const std::string a = (dir / "a.jpg").string(), b = (dir / "b.png").string();
  const std::string result = (dir / "out.png").string();
  EarlierResults earlier;
  EXPECT_TRUE(earlier.empty());
  EXPECT_EQ(earlier.WouldReplace(b, result), std::nullopt);
  earlier.Made(a, result);
  EXPECT_FALSE(earlier.empty());
  EXPECT_EQ(earlier.WouldReplace(a, result), std::nullopt);
  EXPECT_EQ(earlier.WouldReplace((dir / "." / "a.jpg").string(), (dir / "." / "out.png").string()),
            std::nullopt);
  EXPECT_EQ(earlier.WouldReplace(b, (dir / "other.png").string()), std::nullopt);
  EXPECT_EQ(earlier.WouldReplace(b, ""), std::nullopt);  // refused before naming
  EXPECT_EQ(earlier.WouldReplace(b, (dir / "." / "out.png").string()),
            "would replace " + (dir / "." / "out.png").string() + ", the result of " + a +
                " in this run; add %oe to the mask");
}

TEST(OutputGuard, RepeatedListingsByPathAndByFile) {
  test::TempDir dir;
  MakePicture(dir / "a.bmp", 5);
  MakePicture(dir / "b.bmp", 5);
  fs::create_hard_link(dir / "a.bmp", dir / "hard.bmp");
  fs::create_symlink(dir / "b.bmp", dir / "soft.bmp");
  const std::vector<std::string> list{(dir / "a.bmp").string(), (dir / "b.bmp").string(),
                                      (dir / "hard.bmp").string(), (dir / "soft.bmp").string(),
                                      (dir / "sub/../a.bmp").string()};
  fs::create_directory(dir / "sub");
  const std::vector<RepeatedListing> repeated = FindRepeatedListings(list);
  ASSERT_EQ(repeated.size(), 3u);
  EXPECT_EQ(repeated[0].index, 2u);
  EXPECT_EQ(repeated[0].firstListing, list[0]);
  EXPECT_EQ(repeated[1].index, 3u);
  EXPECT_EQ(repeated[1].firstListing, list[1]);
  EXPECT_EQ(repeated[2].index, 4u);
}

// Resolving each folder once gives the same entries as resolving every
// path afresh: relative spellings, "..", linked folders, missing files.
TEST(OutputGuard, FoldersResolvedOnceGiveTheSameEntries) {
  test::TempDir dir;
  fs::create_directories(dir / "real" / "sub");
  fs::create_symlink(dir / "real", dir / "link");
  MakePicture(dir / "real" / "a.bmp", 3);
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const std::vector<std::string> paths = {(dir / "real" / "a.bmp").string(),
                                          (dir / "link" / "a.bmp").string(),
                                          "real/a.bmp",
                                          "link/sub/../a.bmp",
                                          "./link/missing.png",
                                          (dir / "link" / "sub" / "b.jpg").string(),
                                          "c.gif"};
  EntryPathResolver resolver;
  for (int pass = 0; pass < 2; ++pass)  // the second pass comes from the cache
    for (const std::string& path : paths)
      EXPECT_EQ(resolver.EntryOf(path), CanonicalEntryPath(path)) << path;
  fs::current_path(previous);
}

TEST(OutputGuard, DryRunPlansTheSameRefusals) {
  test::TempDir dir;
  MakePicture(dir / "photo.bmp", 5);
  MakePicture(dir / "photo.png", 6);
  BatchOptions options;
  options.images = {(dir / "photo.bmp").string(), (dir / "photo.png").string(),
                    (dir / "photo.png").string()};
  options.job.TargetExt = TOutputFormat::Png;
  const std::vector<PlannedOutput> plan = PlanBatch(CheckBatch(options));
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_NE(plan[0].refusal.find("another picture of this run"), std::string::npos);
  EXPECT_EQ(plan[1].output, (dir / "photo.png").string());
  EXPECT_NE(plan[2].refusal.find("listed more than once"), std::string::npos);
  EXPECT_EQ(WidthOf(dir / "photo.bmp"), 5);  // nothing written
}

// The folder goes while the run is on: the later pictures are skipped, none
// lands next to its source.
TEST(RunSafety, VanishedOutputFolderSkipsTheRest) {
  test::TempDir dir;
  const fs::path out = dir / "out";
  fs::create_directory(out);
  BatchOptions options;
  options.images = NumberedPictures(dir.path(), 6, 10);
  options.threads = 1;
  options.target = OutputTarget::ManualFolder;
  options.manualFolder = out.string();
  options.job.resizetype = TResizeMode::Percent;
  options.job.Percent = 200;
  int reports = 0;
  const BatchResult result = RunBatch(options, [&](const ProgressReport&) {
    if (++reports == 2) fs::remove_all(out);
  });
  EXPECT_EQ(result.written(), 2);
  EXPECT_EQ(result.skipped(), 4);
  EXPECT_NE(result.outcomes[3].reason.find("no longer exists"), std::string::npos)
      << result.outcomes[3].reason;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(WidthOf(options.images[std::size_t(i)]), 10 + i);
}

TEST(RunSafety, StopLeavesTheRestUndone) {
  test::TempDir dir;
  BatchOptions options;
  options.images = NumberedPictures(dir.path(), 12, 10);
  options.threads = 2;
  options.job.resizetype = TResizeMode::Percent;
  options.job.Percent = 50;
  BatchRun* running = nullptr;
  int reports = 0;
  BatchRun run(options, [&](const ProgressReport&) {
    if (++reports == 3) running->Stop();
  });
  running = &run;
  run.Start();
  const BatchResult result = run.Wait();
  EXPECT_TRUE(result.stopped);
  EXPECT_GE(result.written(), 3);
  EXPECT_GT(result.notDone(), 0);
  EXPECT_EQ(result.written() + result.notDone(), 12);
  // Every picture is either its whole result or its untouched original.
  for (const PictureOutcome& o : result.outcomes) {
    const int original = 10 + std::stoi(fs::path(o.source).stem().string().substr(1));
    EXPECT_EQ(WidthOf(o.source),
              o.status == PictureStatus::Written ? int(std::lrint(original / 2.0)) : original)
        << o.source;
    if (o.status == PictureStatus::NotDone) {
      EXPECT_EQ(o.reason, kNotDoneReason);
    }
  }
}

TEST(RunSafety, RefusedBeforeAnythingIsTouched) {
  test::TempDir dir;
  MakePicture(dir / "a.bmp", 7);
  MakePicture(dir / "mark.png", 3);
  fs::create_directory(dir / "folder.zip");
  test::WriteBytes(dir / "broken-mark.png", {0x89, 'P', 'N', 'G'});
  struct Case {
    const char* name;
    std::function<void(BatchOptions&)> set;
    Refusal refusal;
  };
  auto pack = [&](const fs::path& file) {
    return [file](BatchOptions& o) {
      o.target = OutputTarget::Staging;
      o.packageFile = file.string();
    };
  };
  const Case cases[] = {
      {"package without a name", pack(""), Refusal::PackageName},
      {"package in a missing folder", pack(dir / "missing/a.zip"), Refusal::PackageFolder},
      {"package that is a folder", pack(dir / "folder.zip"), Refusal::PackageIsFolder},
      {"package that is a picture", pack(dir / "a.bmp"), Refusal::PackageIsPicture},
      {"package named like a picture", pack(dir / "album.jpg"), Refusal::PackageIsPicture},
      {"mask with ..", [](BatchOptions& o) { o.job.FileNameMask = "../%n.%te"; },
       Refusal::NameMask},
      {"absolute mask", [](BatchOptions& o) { o.job.FileNameMask = "/tmp/%n.%te"; },
       Refusal::NameMask},
      {"unreadable watermark",
       [&](BatchOptions& o) {
         o.job.WatermarkType = TWatermarkKind::Image;
         o.job.WatermarkImageFile = (dir / "broken-mark.png").string();
       },
       Refusal::WatermarkPicture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BatchOptions options;
    options.images = {(dir / "a.bmp").string()};
    options.job.resizetype = TResizeMode::Percent;
    options.job.Percent = 200;
    c.set(options);
    try {
      BatchRun run(options);
      FAIL() << "not refused";
    } catch (const ValidationError& e) {
      EXPECT_EQ(e.refusal, c.refusal) << e.what();
    }
    EXPECT_EQ(WidthOf(dir / "a.bmp"), 7);
  }
  // A mask going into a subfolder and a readable watermark picture are fine.
  BatchOptions options;
  options.images = {(dir / "a.bmp").string()};
  options.job.FileNameMask = "sub/%n.%te";
  options.job.WatermarkType = TWatermarkKind::Image;
  options.job.WatermarkImageFile = (dir / "mark.png").string();
  EXPECT_NO_THROW(CheckBatch(options));
}

// The watermark picture is read once, before the run, under the pixel
// limit: a file replaced during the run changes nothing.
TEST(RunSafety, WatermarkPictureIsReadOnceUnderThePixelLimit) {
  test::TempDir dir;
  BatchOptions options;
  options.images = NumberedPictures(dir.path(), 4, 20, 0);
  MakePicture(dir / "mark.png", 6);
  options.threads = 1;
  options.job.WatermarkType = TWatermarkKind::Image;
  options.job.WatermarkImageFile = (dir / "mark.png").string();
  options.job.WatermarkAlpha = 255;
  options.job.FileNameMask = "%n_marked.%te";
  RunBatch(options, [&](const ProgressReport&) {
    test::WriteBytes(dir / "mark.png", {'n', 'o', 'n', 'e'});
  });
  const auto first = test::ReadBytes(dir / "p0_marked.bmp");
  for (int i = 1; i < 4; ++i)
    EXPECT_EQ(test::ReadBytes(dir / ("p" + std::to_string(i) + "_marked.bmp")), first) << i;

  MakePicture(dir / "mark.png", 6);  // 24 pixels
  options.job.MaxPixels = 23;
  try {
    BatchRun run(options);
    FAIL() << "a watermark over the pixel limit";
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.refusal, Refusal::WatermarkPicture);
  }
}

// Two runs packing into one file: the second waits, then gives up before it
// has read a single picture.
TEST(RunSafety, OneRunAtATimePacksIntoAFile) {
  test::TempDir dir;
  MakePicture(dir / "a.bmp", 7);
  BatchOptions options;
  options.images = {(dir / "a.bmp").string()};
  options.target = OutputTarget::Staging;
  options.packageFile = (dir / "album.zip").string();
  BatchRun first(options);
  first.Start();
  BatchResult firstResult = first.Wait();
  ASSERT_TRUE(firstResult.packageLock);
  const auto before = std::chrono::steady_clock::now();
  try {
    BatchRun second(options);
    FAIL() << "a second run packing into the same file";
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.refusal, Refusal::PackageBusy);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - before, kPackageLockPatience);
  // Once the first one has packed, the file is free again and no lock is left.
  const PackOutcome packed =
      PackStagedResults(*firstResult.staging, PackFormat::Zip, options.packageFile);
  EXPECT_TRUE(packed.ok) << packed.error;
  const fs::path lock = firstResult.packageLock->lockPath();
  firstResult.packageLock.reset();
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_NO_THROW(BatchRun again(options));
}

}  // namespace
}  // namespace brisklume
