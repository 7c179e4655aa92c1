// brisklume-cli for large and unattended runs: lists from a file, shards,
// kept folders, resumed runs, the JSON-lines report and watching a folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "CliTestSupport.h"
#include "TestSupport.h"
#include "platform/Bitmap.h"
#include "platform/BmpCodec.h"
#include "platform/Picture.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every regular file beneath `folder`, by its path relative to it, with its bytes.
std::map<std::string, std::vector<std::uint8_t>> FilesBeneath(const fs::path& folder) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), folder).string()] = test::ReadBytes(entry.path());
  return files;
}

// How many files lie beneath `folder` now, while a run may still be writing
// there: names only, since a file listed may be gone (renamed) when read.
std::size_t FileCountBeneath(const fs::path& folder) {
  std::size_t count = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    count += it->is_regular_file(ec);
  return count;
}

std::vector<nlohmann::json> JsonLines(const fs::path& file) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class LargeRuns : public ::testing::Test {
 protected:
  // `count` small BMPs in nested folders: in/dN/pN.bmp.
  void MakePictures(int count, int width = 8, int height = 6) {
    for (int i = 0; i < count; ++i) {
      const fs::path folder = in_ / ("d" + std::to_string(i % 7));
      fs::create_directories(folder);
      test::WriteBytes(folder / ("p" + std::to_string(i) + ".bmp"),
                       EncodeBmp(test::MakePattern(width + i % 5, height)));
    }
  }
  int Run(const std::string& args, std::string* output = nullptr) {
    return test::RunCommand(test::CliPath().string() + " " + args, output);
  }
  void SetUp() override { fs::create_directories(out_); }

  test::TempDir dir_;
  fs::path in_ = dir_ / "in";
  fs::path out_ = dir_ / "out";
};

// ---- --files-from --------------------------------------------------------

TEST_F(LargeRuns, ListedPathsAreTakenAsTheyAre) {
  // Spaces, a leading dash, bytes that are not UTF-8, and a folder.
  const std::vector<std::string> names = {"with space.bmp", "-dash.bmp", "l\xe4tin1.bmp"};
  fs::create_directories(in_ / "folder");
  for (const std::string& name : names)
    test::WriteBytes(in_ / name, EncodeBmp(test::MakePattern(4, 4)));
  test::WriteBytes(in_ / "folder" / "inner.bmp", EncodeBmp(test::MakePattern(4, 4)));
  std::set<std::string> expected;
  for (const std::string& name : names) expected.insert((in_ / name).string());
  expected.insert((in_ / "folder" / "inner.bmp").string());

  for (const bool nul : {false, true}) {
    SCOPED_TRACE(nul ? "NUL-separated" : "one a line");
    const char end = nul ? '\0' : '\n';
    std::string list;
    for (const std::string& name : names) list += (in_ / name).string() + end + (nul ? "" : "\n");
    list += (in_ / "folder").string() + end;
    const fs::path listFile = dir_ / "list";
    test::WriteBytes(listFile, {list.begin(), list.end()});
    std::vector<std::string> args = {"--files-from", listFile.string()};
    if (nul) args.push_back("--null");
    const CliParse parse = test::ParseArgs(args);
    ASSERT_TRUE(parse.request) << parse.err;
    const std::vector<std::string>& images = parse.request->batch.images;
    EXPECT_EQ(std::set<std::string>(images.begin(), images.end()), expected);
    EXPECT_EQ(images.size(), expected.size());
  }

  // From standard input, and processed: the dash file is a file, not an option.
  std::string output;
  EXPECT_EQ(Run("--files-from - -o " + Quoted(out_) + " < /dev/null", &output), 0) << output;
  EXPECT_NE(output.find("0 written, 0 skipped"), std::string::npos) << output;
  const std::string list = (in_ / "-dash.bmp").string() + "\n";
  test::WriteBytes(dir_ / "one", {list.begin(), list.end()});
  EXPECT_EQ(Run("--files-from - -o " + Quoted(out_) + " < " + Quoted(dir_ / "one"), &output), 0)
      << output;
  EXPECT_TRUE(fs::exists(out_ / "-dash.bmp"));
}

TEST_F(LargeRuns, ListedFileIsProcessedOnceAndMissingOneIsRefused) {
  MakePictures(2);
  const fs::path picture = in_ / "d0" / "p0.bmp";
  const std::string list = picture.string() + "\n" + (in_ / "d0" / "." / "p0.bmp").string() + "\n";
  test::WriteBytes(dir_ / "list", {list.begin(), list.end()});
  std::string output;
  EXPECT_EQ(
      Run("-f png --mask %c.%te -o " + Quoted(out_) + " --files-from " + Quoted(dir_ / "list"),
          &output),
      1);
  EXPECT_NE(output.find("listed more than once"), std::string::npos) << output;
  EXPECT_EQ(FilesBeneath(out_).size(), 1u);

  const std::string missing = (in_ / "gone.bmp").string() + "\n";
  test::WriteBytes(dir_ / "missing", {missing.begin(), missing.end()});
  EXPECT_EQ(Run("--files-from " + Quoted(dir_ / "missing") + " " + Quoted(in_), &output), 2);
  EXPECT_NE(output.find("No such file or folder: " + (in_ / "gone.bmp").string()),
            std::string::npos);
}

TEST_F(LargeRuns, ListLineHoldingANulByteIsRefusedBeforeAnythingIsRead) {
  // In place, the part before the NUL names one picture and the whole line
  // another: neither may be taken.
  MakePictures(1);
  const fs::path picture = in_ / "d0" / "p0.bmp";
  const std::vector<std::uint8_t> before = test::ReadBytes(picture);
  std::string list = "first.bmp\n" + picture.string() + std::string(1, '\0') + "x\n";
  test::WriteBytes(dir_ / "list", {list.begin(), list.end()});
  std::string output;
  EXPECT_EQ(Run("-f bmp --percent 50 --files-from " + Quoted(dir_ / "list"), &output), 2);
  EXPECT_NE(output.find("line 2 holds a NUL byte; use --null"), std::string::npos) << output;
  EXPECT_EQ(test::ReadBytes(picture), before);
}

// ---- --shard -------------------------------------------------------------

TEST_F(LargeRuns, ShardsTogetherMakeWhatOneRunMakes) {
  MakePictures(23);
  // Named alike by %n: the first in the list keeps the name in every shard.
  test::WriteBytes(in_ / "d1" / "p1.png",
                   EncodePicture(test::MakePattern(4, 4), PictureFormat::Png, 0));
  for (const std::string mask : {"%c_%n.%te", "%n.%te"}) {
    SCOPED_TRACE(mask);
    const bool collides = mask == "%n.%te";
    const std::string job = "--percent 50 -f png --mask " + mask + " " + Quoted(in_);
    const fs::path single = dir_ / ("single" + std::to_string(collides));
    const fs::path sharded = dir_ / ("sharded" + std::to_string(collides));
    fs::create_directories(single);
    fs::create_directories(sharded);
    std::string output;
    EXPECT_EQ(Run(job + " -o " + Quoted(single), &output), collides ? 1 : 0) << output;
    int skipping = 0;
    for (int k = 1; k <= 3; ++k) {
      const int status =
          Run(job + " -o " + Quoted(sharded) + " --shard " + std::to_string(k) + "/3", &output);
      const bool skipped =
          output.find("skipped " + (in_ / "d1" / "p1.png").string()) != std::string::npos;
      EXPECT_EQ(status, skipped ? 1 : 0) << output;
      skipping += skipped;
    }
    EXPECT_EQ(skipping, collides ? 1 : 0);
    EXPECT_EQ(FilesBeneath(sharded), FilesBeneath(single));
    EXPECT_EQ(FilesBeneath(single).size(), collides ? 23u : 24u);
  }
}

TEST_F(LargeRuns, ShardOutOfRangeIsRefused) {
  MakePictures(1);
  for (const char* shard : {"0/3", "4/3", "3", "1/0", "a/b", "1/2000000"}) {
    SCOPED_TRACE(shard);
    const CliParse parse = test::ParseArgs({"--shard", shard, in_.string()});
    EXPECT_FALSE(parse.request);
    EXPECT_EQ(parse.exitCode, 2);
  }
}

// ---- --keep-structure ----------------------------------------------------

TEST_F(LargeRuns, KeptFoldersNeverLeadOutOfTheOutputFolder) {
  MakePictures(4);
  // A subfolder of the output folder that is a link to a folder outside it.
  const fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, out_ / "d1");
  std::string output;
  EXPECT_EQ(Run("-o " + Quoted(out_) + " --keep-structure " + Quoted(in_), &output), 1);
  EXPECT_NE(output.find("is a symbolic link"), std::string::npos) << output;
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::exists(out_ / "d0" / "p0.bmp"));
  EXPECT_TRUE(fs::exists(out_ / "d2" / "p2.bmp"));
  EXPECT_EQ((fs::status(out_ / "d0").permissions() & fs::perms::group_write), fs::perms::none);

  // Two named folders with the same inner path: the second would replace
  // the first one's result.
  fs::remove(out_ / "d1");
  const fs::path twin = dir_ / "twin";
  fs::create_directories(twin / "d0");
  test::WriteBytes(twin / "d0" / "p0.bmp", EncodeBmp(test::MakePattern(3, 3)));
  const auto before = test::ReadBytes(out_ / "d0" / "p0.bmp");
  EXPECT_EQ(
      Run("-o " + Quoted(out_) + " --keep-structure " + Quoted(in_) + " " + Quoted(twin), &output),
      1);
  EXPECT_NE(output.find("would replace " + (out_ / "d0" / "p0.bmp").string()), std::string::npos)
      << output;
  EXPECT_EQ(test::ReadBytes(out_ / "d0" / "p0.bmp"), before);

  // --base: folders from it; a picture outside it is refused before the run.
  EXPECT_EQ(Run("-o " + Quoted(out_ / "b") + " --keep-structure --base " + Quoted(dir_.path()) +
                    " " + Quoted(in_ / "d3" / "p3.bmp"),
                &output),
            2);  // no such output folder yet
  fs::create_directories(out_ / "b");
  EXPECT_EQ(Run("-o " + Quoted(out_ / "b") + " --keep-structure --base " + Quoted(dir_.path()) +
                    " " + Quoted(in_ / "d3" / "p3.bmp"),
                &output),
            0)
      << output;
  EXPECT_TRUE(fs::exists(out_ / "b" / "in" / "d3" / "p3.bmp"));
  EXPECT_EQ(Run("-o " + Quoted(out_) + " --keep-structure --base " + Quoted(in_ / "d0") + " " +
                    Quoted(in_),
                &output),
            2);
  EXPECT_NE(output.find("is not in the folder"), std::string::npos) << output;
  EXPECT_EQ(Run("--keep-structure " + Quoted(in_), &output), 2);
}

// ---- --skip-existing -----------------------------------------------------

// A run killed outright and run again with --skip-existing makes exactly
// what one clean run makes, and leaves no debris.
TEST_F(LargeRuns, KilledRunResumedMakesWhatOneCleanRunMakes) {
  MakePictures(150, 300, 200);
  const std::string job = "-t 2 --percent 50 -f png --mask %c_%n.%te " + Quoted(in_) + " -o ";
  const fs::path clean = dir_ / "clean";
  fs::create_directories(clean);
  ASSERT_EQ(Run(job + Quoted(clean)), 0);

  const pid_t child = fork();
  if (child == 0) {
    const std::string command = "exec " + test::CliPath().string() + " " + job + Quoted(out_) +
                                " --report " + Quoted(dir_ / "r.jsonl") +
                                " --report-format jsonl > /dev/null 2>&1";
    execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (FileCountBeneath(out_) < 20 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::size_t madeBefore = FilesBeneath(out_).size();
  ASSERT_LT(madeBefore, 150u) << "the run ended before it was killed";
  // Every line of the report is a whole record of a finished picture.
  for (const nlohmann::json& line : JsonLines(dir_ / "r.jsonl"))
    EXPECT_EQ(line["status"], "written");

  std::string output;
  EXPECT_EQ(
      Run(job + Quoted(out_) + " --skip-existing --report " + Quoted(dir_ / "again.json"), &output),
      0)
      << output;
  EXPECT_EQ(FilesBeneath(out_), FilesBeneath(clean));
  const auto report = nlohmann::json::parse(test::ReadBytes(dir_ / "again.json"));
  EXPECT_GE(report["exists"].get<int>(), int(madeBefore) - 2);  // a file or two may be unfinished
  EXPECT_EQ(report["written"].get<int>() + report["exists"].get<int>(), 150);
  EXPECT_EQ(report["skipped"], 0);
}

TEST_F(LargeRuns, OnlyANewerResultIsLeftAlone) {
  MakePictures(2);
  const fs::path source = in_ / "d0" / "p0.bmp";
  std::string output;
  ASSERT_EQ(Run("-o " + Quoted(out_) + " " + Quoted(source)), 0);
  EXPECT_EQ(Run("-o " + Quoted(out_) + " --skip-existing " + Quoted(source), &output), 0);
  EXPECT_NE(output.find("0 written, 0 skipped, 1 exist"), std::string::npos) << output;
  // The picture changed since: made again, in place of the earlier run's result.
  fs::last_write_time(source, fs::last_write_time(out_ / "p0.bmp") + 1s);
  EXPECT_EQ(Run("-o " + Quoted(out_) + " --skip-existing " + Quoted(source), &output), 0);
  EXPECT_NE(output.find("0 written, 1 replaced, 0 skipped, "), std::string::npos) << output;
  // A result that replaces its own source is never taken for a done one.
  EXPECT_EQ(Run("--skip-existing " + Quoted(source), &output), 0);
  EXPECT_NE(output.find("1 written, 0 skipped, "), std::string::npos) << output;
}

// ---- --shrink-only and the JSON-lines report -----------------------------

TEST_F(LargeRuns, ShrinkOnlyNeverEnlargesAndLinesTellEachPicture) {
  fs::create_directories(in_);
  test::WriteBytes(in_ / "wide.bmp", EncodeBmp(test::MakePattern(40, 10)));
  test::WriteBytes(in_ / "small.bmp", EncodeBmp(test::MakePattern(10, 8)));
  test::WriteBytes(in_ / "broken.bmp", {'B', 'M'});
  std::string output;
  EXPECT_EQ(Run("--size 20x10 --shrink-only -o " + Quoted(out_) + " --report " +
                    Quoted(dir_ / "r.jsonl") + " --report-format jsonl " + Quoted(in_),
                &output),
            1);
  const std::vector<nlohmann::json> lines = JsonLines(dir_ / "r.jsonl");
  ASSERT_EQ(lines.size(), 4u);
  std::map<std::string, nlohmann::json> bySource;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) bySource[lines[i]["source"]] = lines[i];
  const nlohmann::json& wide = bySource[(in_ / "wide.bmp").string()];
  EXPECT_EQ(wide["status"], "written");
  EXPECT_EQ(wide["width"], 20);
  EXPECT_EQ(wide["height"], 10);
  EXPECT_EQ(wide["bytes"], fs::file_size(out_ / "wide.bmp"));
  EXPECT_GE(wide["milliseconds"].get<double>(), 0);
  const nlohmann::json& small = bySource[(in_ / "small.bmp").string()];
  EXPECT_EQ(small["width"], 10);  // 20x10 would enlarge it
  EXPECT_EQ(small["height"], 8);
  EXPECT_EQ(bySource[(in_ / "broken.bmp").string()]["status"], "skipped");
  EXPECT_FALSE(bySource[(in_ / "broken.bmp").string()]["reason"].get<std::string>().empty());
  EXPECT_EQ(lines.back()["summary"]["written"], 2);
  EXPECT_EQ(lines.back()["summary"]["skipped"], 1);
}

// ---- Exit status for schedulers ------------------------------------------

// A sanitizer's shadow memory cannot live under an address-space limit.
constexpr bool kUnderSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// Under `ulimit -v` of this many KiB the run may take some 30 MiB for a
// picture: enough for a small one, far too little for a 24-megapixel one.
constexpr int kAddressLimitKiB = 150000;

// 6000x4000 of one colour: a small file whose picture needs some 100 MiB.
std::vector<std::uint8_t> LargePicture() {
  return EncodePicture(TBitmap(6000, 4000), PictureFormat::Jpeg, 90);
}

// Skips for want of memory may pass (75, so that a scheduler runs the job
// again), unless the picture needs more than the user's own limit; a damaged
// picture will not (1), whatever else was skipped. Each skipped line of the
// report says which.
TEST_F(LargeRuns, ExitStatusTellsSkipsThatMayPassFromLastingOnes) {
  const std::vector<std::uint8_t> large = LargePicture();
  const struct {
    const char* run;
    std::vector<std::string> pictures;
    std::string options;
    bool addressLimit;
    int status;
    bool largeTransient;  // how a skip of large.jpg is marked
  } cases[] = {
      {"all written", {"small.bmp"}, "", false, 0, false},
      {"short of memory", {"small.bmp", "large.jpg"}, "", true, 75, true},
      {"a damaged picture", {"small.bmp", "damaged.bmp"}, "", false, 1, false},
      {"both", {"small.bmp", "large.jpg", "damaged.bmp"}, "", true, 1, true},
      {"over the user's memory limit",
       {"small.bmp", "large.jpg"},
       "--memory-limit 16M",
       false,
       1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    if (c.addressLimit && kUnderSanitizer) continue;
    const fs::path run = dir_ / std::to_string(&c - cases);
    const fs::path in = run / "in", out = run / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    for (const std::string& name : c.pictures) {
      if (name == "small.bmp") test::WriteBytes(in / name, EncodeBmp(test::MakePattern(64, 48)));
      if (name == "large.jpg") test::WriteBytes(in / name, large);
      if (name == "damaged.bmp") test::WriteBytes(in / name, {'B', 'M', 1, 2, 3});
    }
    const fs::path report = run / "r.jsonl";
    const std::string limit =
        c.addressLimit ? "ulimit -v " + std::to_string(kAddressLimitKiB) + "; " : "";
    std::string output;
    EXPECT_EQ(
        test::RunCommand(limit + test::CliPath().string() + " -t 1 --percent 25 -f bmp " +
                             c.options + " -o " + Quoted(out) + " --report " + Quoted(report) +
                             " --report-format jsonl " + Quoted(in) + " 2>&1",
                         &output),
        c.status)
        << output;
    EXPECT_TRUE(fs::exists(out / "small.bmp")) << output;
    int transient = 0;
    for (const nlohmann::json& line : JsonLines(report)) {
      if (line.contains("summary")) {
        EXPECT_EQ(line["summary"]["transient"], transient);
        continue;
      }
      const std::string name = fs::path(line["source"].get<std::string>()).filename();
      if (line["status"] != "skipped") {
        EXPECT_FALSE(line.contains("transient")) << name;
        continue;
      }
      EXPECT_EQ(line["transient"], name == "large.jpg" && c.largeTransient) << name;
      transient += line["transient"].get<bool>();
    }
  }
}

// What a scheduler does with 75: the same command again, which then makes
// what was missing. The JSON report marks the skip too.
TEST_F(LargeRuns, ARunShortOfMemoryExitsToBeRetriedAndTheRetryMakesTheRest) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer cannot run under an address-space limit";
  fs::create_directories(in_);
  test::WriteBytes(in_ / "small.bmp", EncodeBmp(test::MakePattern(64, 48)));
  test::WriteBytes(in_ / "large.jpg", LargePicture());
  const std::string job = test::CliPath().string() +
                          " -t 1 --percent 25 -f bmp --skip-existing -o " + Quoted(out_) + " " +
                          Quoted(in_) + " --report " + Quoted(dir_ / "r.json") + " 2>&1";
  std::string output;
  ASSERT_EQ(test::RunCommand("ulimit -v " + std::to_string(kAddressLimitKiB) + "; " + job, &output),
            75)
      << output;
  EXPECT_NE(output.find("skipped " + (in_ / "large.jpg").string() + ": not enough memory"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("1 written, 1 skipped (1 transient)"), std::string::npos) << output;
  const auto report = nlohmann::json::parse(test::ReadBytes(dir_ / "r.json"));
  std::map<std::string, nlohmann::json> bySource;
  for (const nlohmann::json& entry : report["pictures"])
    bySource[fs::path(entry["source"].get<std::string>()).filename()] = entry;
  EXPECT_EQ(bySource["large.jpg"]["transient"], true);
  EXPECT_FALSE(bySource["small.bmp"].contains("transient"));

  EXPECT_EQ(test::RunCommand(job, &output), 0) << output;
  EXPECT_NE(output.find("1 written, 0 skipped, 1 exist"), std::string::npos) << output;
  EXPECT_TRUE(fs::exists(out_ / "large.bmp"));
}

// ---- Large runs through xargs --------------------------------------------

TEST_F(LargeRuns, FourShardsThroughXargsMakeWhatOneRunMakes) {
  if (!test::HaveProgram("xargs")) GTEST_SKIP() << "xargs not installed";
  MakePictures(2000, 6, 4);
  const std::string job =
      test::CliPath().string() + " -t 1 --percent 50 -f png --mask %c.%te " + Quoted(in_);
  const fs::path single = dir_ / "single";
  fs::create_directories(single);
  std::string output;
  ASSERT_EQ(test::RunCommand(job + " -o " + Quoted(single), &output), 0) << output;
  ASSERT_EQ(test::RunCommand("printf '1/4\\n2/4\\n3/4\\n4/4\\n' | xargs -P 4 -I{} " + job + " -o " +
                                 Quoted(out_) + " --shard {}",
                             &output),
            0)
      << output;
  const auto shards = FilesBeneath(out_);
  EXPECT_EQ(shards.size(), 2000u);
  EXPECT_EQ(shards, FilesBeneath(single));
}

// ---- --watch -------------------------------------------------------------

TEST_F(LargeRuns, WatchMakesWhatArrivesOnceItIsWhole) {
  fs::create_directories(in_ / "sub");
  const fs::path results =
      in_ / "results";  // inside the watched folder: never taken for new pictures
  fs::create_directories(results);
  const auto picture = EncodeBmp(test::MakePattern(30, 20));
  test::WriteBytes(in_ / "present.bmp", picture);
  const fs::path report = dir_ / "r.jsonl";
  const pid_t child = fork();
  if (child == 0) {
    const std::string command = "exec " + test::CliPath().string() + " --watch " + Quoted(in_) +
                                " -o " + Quoted(results) +
                                " --keep-structure --percent 50 --report " + Quoted(report) +
                                " --report-format jsonl > /dev/null 2>&1";
    execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    _exit(127);
  }
  EXPECT_TRUE(test::WaitFor([&] { return fs::exists(results / "present.bmp"); }));

  // Written in two halves with a pause: read only once it is whole.
  {
    std::ofstream slow(in_ / "sub" / "slow.bmp", std::ios::binary);
    slow.write(reinterpret_cast<const char*>(picture.data()), 20);
    slow.flush();
    std::this_thread::sleep_for(1s);
    slow.write(reinterpret_cast<const char*>(picture.data()) + 20,
               std::streamsize(picture.size() - 20));
  }
  // Made in a new folder and moved in.
  fs::create_directories(dir_ / "staged" / "deep");
  test::WriteBytes(dir_ / "staged" / "deep" / "moved.bmp", picture);
  fs::rename(dir_ / "staged", in_ / "staged");
  EXPECT_TRUE(test::WaitFor([&] {
    return fs::exists(results / "sub" / "slow.bmp") &&
           fs::exists(results / "staged" / "deep" / "moved.bmp");
  }));
  std::this_thread::sleep_for(1500ms);  // time enough to pick up its own results, were it to
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::multiset<std::string> sources;
  const std::vector<nlohmann::json> lines = JsonLines(report);
  ASSERT_FALSE(lines.empty());
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["status"], "written") << lines[i];
    sources.insert(lines[i]["source"].get<std::string>());
  }
  EXPECT_EQ(sources, (std::multiset<std::string>{(in_ / "present.bmp").string(),
                                                 (in_ / "staged" / "deep" / "moved.bmp").string(),
                                                 (in_ / "sub" / "slow.bmp").string()}));
  EXPECT_EQ(lines.back()["summary"]["written"], 3);
  EXPECT_EQ(LoadPicture(results / "sub" / "slow.bmp").bitmap.width(), 15);
}

TEST_F(LargeRuns, WatchRefusesWhatWouldFeedItsOwnResults) {
  fs::create_directories(in_);
  const std::vector<std::vector<std::string>> refused = {
      {"--watch", in_.string()},                      // results next to the sources
      {"--watch", in_.string(), "-o", in_.string()},  // into the watched folder
      {"--watch", in_.string(), "-o",
       dir_.path().string()},  // the watched folder inside the output
      {"--watch", in_.string(), "-o", out_.string(), "--mask", "%c.%te"},
      {"--watch", in_.string(), "-o", out_.string(), in_.string()},
  };
  for (const std::vector<std::string>& args : refused) {
    SCOPED_TRACE(args.size());
    const CliParse parse = test::ParseArgs(args);
    EXPECT_FALSE(parse.request);
    EXPECT_EQ(parse.exitCode, 2);
  }
}

}  // namespace
}  // namespace brisklume
