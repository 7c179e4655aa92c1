// brisklume-cli stopped by SIGINT or SIGTERM at several moments, and the
// targets it refuses before touching a picture.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "TestSupport.h"
#include "platform/FileUtils.h"
#include "platform/JpegCodec.h"
#include "platform/Picture.h"

extern char** environ;

namespace brisklume {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stop tests expect a signal to leave some of these pictures not done, so the run must still
// be busy when the signal arrives.
constexpr int kPictures = 120;

// Each test gets its own TempDir. The pictures go in in_, tmp_ is handed to the child as TMPDIR,
// and the child's stdout and stderr are written to files in dir_.
class CliStop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing first matters because the signal test calls SetUp once per case; rewriting every
    // file puts the original bytes back over the previous case's results.
    originals_.clear();
    fs::create_directories(in_);
    fs::create_directories(tmp_);
    for (int i = 0; i < kPictures; ++i) {
      originals_.push_back(EncodeJpeg(test::MakePattern(400, 300), 90));
      test::WriteBytes(Picture(i), originals_.back());
    }
  }
  // Picture(0) is in/p1000.jpg and Picture(119) is in/p1119.jpg.
  fs::path Picture(int i) const { return in_ / ("p" + std::to_string(1000 + i) + ".jpg"); }

  // Starts the program on the pictures with its own temporary folder; with
  // `ignoreSigint`, as a non-interactive shell starts a background job.
  pid_t Start(std::vector<std::string> args, bool ignoreSigint = false) {
    // The program's path becomes argv[0] and in_ is always the last argument, so every run works
    // on the whole folder.
    args.insert(args.begin(), test::CliPath().string());
    args.push_back(in_.string());
    std::vector<char*> argv;
    // The argv pointers point into the local copy args, which stays alive until posix_spawn has
    // returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string tmpdir = "TMPDIR=" + tmp_.string();
    // The TMPDIR entry goes ahead of the inherited entries; the const_cast only satisfies the
    // char* array that posix_spawn takes.
    std::vector<char*> env{const_cast<char*>(tmpdir.c_str())};
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // O_TRUNC makes each Start replace the text of the run before, so Output sees only the latest
    // child.
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // A disposition of SIG_IGN survives exec, so the child starts with SIGINT ignored. The old
    // action is restored right after the spawn so that the test process keeps its own handling.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    if (ignoreSigint) sigaction(SIGINT, &ignore, &previous);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), env.data());
    if (ignoreSigint) sigaction(SIGINT, &previous, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    return child;
  }
  // Only sizes are compared and no file is read, which keeps polling every 2 ms cheap; a half-size
  // result is expected to differ in size from its original.
  int Replaced() const {
    int n = 0;
    for (int i = 0; i < kPictures; ++i)
      n += fs::file_size(Picture(i)) != originals_[std::size_t(i)].size();
    return n;
  }
  // Polls every 2 ms and gives up after 60 s without failing; the caller's later expectations
  // decide the outcome.
  void WaitFor(const std::function<bool()>& condition) const {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
  }
  // Blocks until the child ends. A normal exit gives its status; death by a signal gives 1000 plus
  // the signal number, so SIGTERM gives 1015. That keeps an expected 130 or 143 (128 + signal)
  // distinct from being killed outright.
  static int ExitCode(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }
  std::string Output(const char* stream) const {
    const auto bytes = test::ReadBytes(dir_ / stream);
    return {bytes.begin(), bytes.end()};
  }
  // Every picture is its original or a whole result, and nothing else lies
  // in the folder: no temporary, no lock.
  int CheckPicturesWhole() const {
    int results = 0;
    for (int i = 0; i < kPictures; ++i) {
      const auto bytes = test::ReadBytes(Picture(i));
      if (bytes == originals_[std::size_t(i)]) continue;
      // Anything not byte-identical to its original must decode as a whole result at 200 pixels
      // wide, half of 400 under --percent 50.
      EXPECT_EQ(DecodeJpeg(bytes).bitmap.width(), 200) << Picture(i);
      ++results;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(in_), fs::directory_iterator()), kPictures);
    return results;
  }

  // dir_ is declared first because in_ and tmp_ are built from it during member initialisation.
  test::TempDir dir_;
  fs::path in_ = dir_ / "in";
  fs::path tmp_ = dir_ / "tmp";
  std::vector<std::vector<std::uint8_t>> originals_;
};

struct StopCase {
  const char* name;
  int signal;
  int afterReplaced;  // send once this many pictures were replaced
  // 128 plus the signal number: 130 for SIGINT (2) and 143 for SIGTERM (15).
  int expectedExit;
};

TEST_F(CliStop, SignalStopsAfterThePicturesInHand) {
  const StopCase cases[] = {
      {"SIGINT early", SIGINT, 1, 130},
      {"SIGINT mid-run", SIGINT, 30, 130},
      {"SIGTERM mid-run", SIGTERM, 60, 143},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous child was already reaped by ExitCode, so nothing writes into the folder while
    // the originals are restored.
    SetUp();  // the originals back
    const pid_t child =
        Start({"-t", "2", "--percent", "50", "--report", (dir_ / "r.json").string()});
    WaitFor([&] { return Replaced() >= c.afterReplaced; });
    kill(child, c.signal);
    EXPECT_EQ(ExitCode(child), c.expectedExit) << Output("stderr");
    const int results = CheckPicturesWhole();
    // Fewer results than pictures shows the signal stopped the run before the end.
    EXPECT_LT(results, kPictures);
    const auto report = nlohmann::json::parse(test::ReadBytes(dir_ / "r.json"));
    // The report, the folder and stdout must agree. If 37 pictures were replaced, the report has
    // written 37 and not_done 83, and stdout contains "83 not done".
    EXPECT_EQ(report["written"], results);
    EXPECT_EQ(report["not_done"], kPictures - results);
    EXPECT_NE(Output("stdout").find(std::to_string(kPictures - results) + " not done"),
              std::string::npos)
        << Output("stdout");
  }
}

TEST_F(CliStop, SecondSignalEndsAtOnceLeavingNoDebris) {
  const pid_t child = Start({"-t", "2", "--percent", "50"});
  WaitFor([&] { return Replaced() >= 10; });
  // The second SIGINT follows the first at once; the run must still exit 130 with every picture
  // whole and no temporary or lock file left in in_.
  kill(child, SIGINT);
  kill(child, SIGINT);
  EXPECT_EQ(ExitCode(child), 130);
  CheckPicturesWhole();
}

TEST_F(CliStop, IgnoredSigintStaysIgnored) {
  // Because SIGINT was ignored when the child started, the signal sent below has no effect: the
  // run ends normally and all 120 pictures are replaced.
  const pid_t child = Start({"-t", "2", "--percent", "50"}, /*ignoreSigint=*/true);
  WaitFor([&] { return Replaced() >= 10; });
  kill(child, SIGINT);
  EXPECT_EQ(ExitCode(child), 0) << Output("stderr");
  EXPECT_EQ(CheckPicturesWhole(), kPictures);
}

// Stopped while staging for a ZIP: nothing is packed, the results done so
// far are kept beside the target, the staging folder and the lock go.
TEST_F(CliStop, StoppedPackingRunKeepsItsResultsAndWritesNoArchive) {
  const fs::path zip = dir_ / "album.zip";
  const pid_t child = Start({"-t", "2", "--percent", "50", "--zip", zip.string()});
  // The first regular file anywhere under tmp_ shows staging has begun; SIGTERM is sent at that
  // point.
  WaitFor([&] {
    for (const auto& entry : fs::recursive_directory_iterator(tmp_))
      if (entry.is_regular_file()) return true;
    return false;
  });
  kill(child, SIGTERM);
  EXPECT_EQ(ExitCode(child), 143) << Output("stderr");
  EXPECT_FALSE(fs::exists(zip));
  const fs::path kept = dir_ / "album.zip-unpacked";
  EXPECT_NE(Output("stderr").find("kept in " + kept.string()), std::string::npos)
      << Output("stderr");
  int keptFiles = 0;
  for (const auto& entry : fs::directory_iterator(kept)) {
    EXPECT_EQ(LoadPicture(entry.path()).bitmap.width(), 200);
    ++keptFiles;
  }
  EXPECT_GT(keptFiles, 0);
  EXPECT_TRUE(fs::is_empty(tmp_));
  // Exactly five entries in dir_ means the staging folder and the lock were removed and no archive
  // was written.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 5)
      << "in, tmp, stdout, stderr and the kept folder only";
  EXPECT_EQ(CheckPicturesWhole(), 0);  // the sources are untouched
}

TEST_F(CliStop, TargetsRefusedBeforeAnyPictureIsRead) {
  // A directory named like a PDF, used as a target that is not a file.
  fs::create_directory(dir_ / "folder.pdf");
  const std::vector<std::vector<std::string>> refused = {
      {"--pdf", Picture(0).string()},            // the file name forgotten: a picture
      {"--zip", (dir_ / "album.jpg").string()},  // named like a picture
      {"--pdf", (dir_ / "missing/album.pdf").string()},
      {"--zip", (dir_ / "folder.pdf").string()},
      {"--report", Picture(3).string()},
      {"--report", (dir_ / "report.png").string()},
      {"--mask", "../%n.%te"},
      {"--watermark-image", (dir_ / "stdout").string()},  // exists, but no picture
  };
  for (const std::vector<std::string>& args : refused) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    // Each refused target must exit 2 with a message, and must not replace a picture or stage
    // anything in tmp_.
    EXPECT_EQ(ExitCode(Start(args)), 2) << Output("stderr");
    EXPECT_FALSE(Output("stderr").empty());
    EXPECT_EQ(Replaced(), 0);
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
}

// Another process packing into the same file holds its lock: this run waits,
// then gives up before it has read a picture, with 75 (try again); once the
// lock is free it packs.
TEST_F(CliStop, SecondRunPackingIntoTheSameFileGivesUp) {
  const fs::path zip = dir_ / "album.zip";
  {
    // The lock is held for this block only; the child exits 75 while it stands, and a run started
    // after the block packs all 120 pictures.
    FileLock other(zip, 0ms);
    EXPECT_EQ(ExitCode(Start({"--zip", zip.string()})), 75) << Output("stderr");
    EXPECT_NE(Output("stderr").find("Another run is packing into " + zip.string()),
              std::string::npos)
        << Output("stderr");
    EXPECT_FALSE(fs::exists(zip));
    EXPECT_TRUE(fs::is_empty(tmp_));
  }
  EXPECT_EQ(ExitCode(Start({"-t", "2", "--zip", zip.string()})), 0) << Output("stderr");
  EXPECT_NE(Output("stdout").find(std::to_string(kPictures) + " packed"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 5)
      << "in, tmp, stdout, stderr and the archive: no lock file left";
}

TEST_F(CliStop, DryRunReportsCollisionsAndWritesNothing) {
  // This PNG takes the name that p1000.jpg would get once converted to png, so the dry run finds a
  // collision, reports it on stderr and exits 1 while changing no picture.
  test::WriteBytes(in_ / "p1000.png",
                   EncodePicture(test::MakePattern(4, 4), PictureFormat::Png, 0));
  const pid_t child = Start({"--dry-run", "-f", "png"});
  EXPECT_EQ(ExitCode(child), 1);
  EXPECT_NE(Output("stderr").find("would skip " + Picture(0).string() + ": would replace " +
                                  (in_ / "p1000.png").string() + ", another picture of this run"),
            std::string::npos)
      << Output("stderr");
  EXPECT_EQ(Replaced(), 0);
  fs::remove(in_ / "p1000.png");
}

}  // namespace
}  // namespace brisklume
