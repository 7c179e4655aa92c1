// Faults in the middle of a run: a full disk, a folder that cannot be
// written, a process killed while it replaces the user's files, and a large
// mixed batch with broken files at several thread counts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "core/BatchRun.h"
#include "platform/BmpCodec.h"
#include "platform/GifCodec.h"
#include "platform/JpegCodec.h"
#include "platform/Picture.h"
#include "platform/PngCodec.h"

extern char** environ;

namespace brisklume {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Faults, FullDiskSkipsThePictureAndKeepsTheOldFile) {
  test::TempDir dir;
  const auto big = EncodeBmp(test::MakePattern(200, 200));  // 120 KB as BMP
  const auto small = EncodeBmp(test::MakePattern(10, 10));
  test::WriteBytes(dir / "big.bmp", big);
  test::WriteBytes(dir / "small.bmp", small);
  // Files may grow to 64 KiB; the signal is ignored so that write() fails.
  std::string output;
  const int status =
      test::RunCommand("bash -c \"trap '' XFSZ; ulimit -f 64; exec " + test::CliPath().string() +
                           " -t 1 " + dir.path().string() + "\"",
                       &output);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("skipped " + (dir / "big.bmp").string()), std::string::npos) << output;
  EXPECT_NE(output.find("1 written, 1 skipped"), std::string::npos) << output;
  EXPECT_EQ(test::ReadBytes(dir / "big.bmp"), big);
  EXPECT_EQ(FolderEntries(dir.path()), (std::vector<std::string>{"big.bmp", "small.bmp"}));
}

// `command` with `folder` on a file system of `kib` KiB: a tmpfs mounted in
// a mount namespace of the command's own, so that no other process sees it.
std::string OnSmallDisk(const fs::path& folder, int kib, const std::string& command) {
  return std::string(geteuid() == 0 ? "unshare -m" : "unshare -rm") +
         " sh -c 'mount -t tmpfs -o size=" + std::to_string(kib) + "k brisklume-full " +
         folder.string() + " && exec " + command + "' 2>&1";
}

// A full disk may be emptied meanwhile: a run whose pictures, or whose
// package, found no room exits 75, so that a scheduler runs it again.
TEST(Faults, FullDiskEndsTheRunToBeTriedAgain) {
  test::TempDir dir;
  for (const char* folder : {"in", "out", "tmp"}) fs::create_directory(dir / folder);
  test::WriteBytes(dir / "in/small.bmp", EncodeBmp(test::MakePattern(10, 10)));
  test::WriteBytes(dir / "in/big.bmp", EncodeBmp(test::MakePattern(200, 200)));  // 120 KB
  if (test::RunCommand(OnSmallDisk(dir / "out", 4, "true")) != 0) {
    test::NoteMissing("a mount namespace (unshare -m)");
    GTEST_SKIP() << "cannot mount a file system of its own";
  }
  const std::string cli = test::CliPath().string() + " -t 1 ";
  std::string output;
  EXPECT_EQ(test::RunCommand(
                OnSmallDisk(dir / "out", 64,
                            cli + "-o " + (dir / "out").string() + " " + (dir / "in").string()),
                &output),
            75)
      << output;
  EXPECT_NE(output.find("skipped " + (dir / "in/big.bmp").string() + ": Cannot write " +
                        (dir / "out/big.bmp").string() + ": No space left on device"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("1 written, 1 skipped (1 transient)"), std::string::npos) << output;
  // Every picture made, in a staging folder with room; the package has none.
  for (const char* package : {"--zip", "--pdf"}) {
    EXPECT_EQ(test::RunCommand("TMPDIR=" + (dir / "tmp").string() + " " +
                                   OnSmallDisk(dir / "out", 4,
                                               cli + package + " " + (dir / "out/all").string() +
                                                   " " + (dir / "in").string()),
                               &output),
              75)
        << package << ": " << output;
    EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
  }
}

TEST(Faults, ReadOnlyOutputFolderSkipsEveryPictureWithItsReason) {
  test::TempDir dir;
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  test::WriteBytes(dir / "in/a.bmp", EncodeBmp(test::MakePattern(4, 4)));
  test::WriteBytes(dir / "in/b.bmp", EncodeBmp(test::MakePattern(4, 4)));
  fs::permissions(dir.path(),
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir / "in",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  for (const char* f : {"in/a.bmp", "in/b.bmp"})
    fs::permissions(dir / f, fs::perms::owner_all | fs::perms::others_read);
  fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  // The superuser writes anywhere: run as nobody then.
  std::string prefix;
  if (geteuid() == 0) {
    if (!test::HaveProgram("setpriv")) GTEST_SKIP() << "setpriv not installed";
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    if (test::RunCommand(prefix + "test -x " + test::CliPath().string()) != 0)
      GTEST_SKIP() << "the built program is not reachable for an unprivileged user";
  }
  std::string output;
  EXPECT_EQ(test::RunCommand(prefix + test::CliPath().string() + " -o " + (dir / "out").string() +
                                 " " + (dir / "in").string(),
                             &output),
            1);
  EXPECT_NE(output.find("0 written, 2 skipped"), std::string::npos) << output;
  EXPECT_NE(output.find("Permission denied"), std::string::npos) << output;
  EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// Kills an in-place run over 200 pictures at a random moment: every file is
// then its original or its complete result, and nothing else lies there.
TEST(Faults, KilledInPlaceRunLeavesEveryFileWholeAndNoLeftovers) {
  test::TempDir dir;
  std::vector<std::vector<std::uint8_t>> originals;
  for (int i = 0; i < 200; ++i) {
    originals.push_back(EncodeJpeg(test::MakePattern(300, 200), 90));
    test::WriteBytes(dir / ("p" + std::to_string(1000 + i) + ".jpg"), originals.back());
  }
  const std::string cli = test::CliPath().string();
  const std::string folder = dir.path().string();
  std::vector<const char*> argv = {cli.c_str(), "-t",           "2",    "--percent",
                                   "150",       folder.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  ASSERT_EQ(
      posix_spawn(&child, cli.c_str(), &actions, nullptr, const_cast<char**>(argv.data()), environ),
      0);
  posix_spawn_file_actions_destroy(&actions);

  // Wait until some files have been replaced, then kill mid-run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto replaced = [&] {
    int n = 0;
    for (int i = 0; i < 200; ++i)
      n += fs::file_size(dir / ("p" + std::to_string(1000 + i) + ".jpg")) !=
           originals[std::size_t(i)].size();
    return n;
  };
  while (replaced() < 20 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run ended before it could be killed";

  int results = 0;
  for (int i = 0; i < 200; ++i) {
    const fs::path path = dir / ("p" + std::to_string(1000 + i) + ".jpg");
    const auto bytes = test::ReadBytes(path);
    if (bytes == originals[std::size_t(i)]) continue;
    const JpegPicture picture = DecodeJpeg(bytes);  // raises on a torn file
    EXPECT_EQ(picture.bitmap.width(), 450) << path;
    ++results;
  }
  EXPECT_GE(results, 20);
  EXPECT_LT(results, 200);
  // A kill between naming a complete result and renaming it over its target
  // leaves that one file under the killed writer's temporary name; nothing
  // else is left, and the next run into the folder clears it.
  const std::string leftover = ".brisklume-" + std::to_string(child) + "-";
  std::vector<std::string> entries = FolderEntries(dir.path());
  for (const std::string& name : entries) {
    if (name.rfind("p", 0) != 0) {
      EXPECT_EQ(name.rfind(leftover, 0), 0u) << name;
    }
  }
  EXPECT_LE(entries.size(), 201u);
  fs::create_directory(dir / "elsewhere");
  test::WriteBytes(dir / "elsewhere" / "new.bmp", EncodeBmp(test::MakePattern(3, 3)));
  EXPECT_EQ(
      test::RunCommand(cli + " -o " + folder + " " + (dir / "elsewhere" / "new.bmp").string()), 0);
  entries = FolderEntries(dir.path());
  EXPECT_EQ(entries.size(), 202u) << "the pictures, new.bmp and the folder elsewhere";
}

// 500 small pictures of every format, one in twenty broken, at 1, 2 and 4
// threads: exact counts, every skip reported, identical outputs.
TEST(Faults, LargeMixedBatchIsExactAtEveryThreadCount) {
  test::TempDir dir;
  fs::create_directory(dir / "in");
  std::vector<std::string> images;
  int broken = 0;
  for (int i = 0; i < 500; ++i) {
    const TBitmap picture = test::MakePattern(9 + i % 13, 7 + i % 5);
    static const char* kExtensions[] = {".bmp", ".jpg", ".png", ".gif"};
    const std::string ext = kExtensions[i % 4];
    const fs::path path = dir / "in" / ("pic" + std::to_string(1000 + i) + ext);
    std::vector<std::uint8_t> bytes = EncodePicture(picture, *FormatOfExtension(ext), 85);
    if (i % 20 == 7) {
      bytes.resize(bytes.size() / 3);  // cut short
      ++broken;
    }
    test::WriteBytes(path, bytes);
    images.push_back(path.string());
  }
  std::vector<std::vector<std::uint8_t>> reference;
  for (int threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    const fs::path out = dir / ("out" + std::to_string(threads));
    fs::create_directory(out);
    BatchOptions options;
    options.images = images;
    options.threads = threads;
    options.target = OutputTarget::ManualFolder;
    options.manualFolder = out.string();
    options.job.TargetExt = TOutputFormat::Png;
    options.job.resizetype = TResizeMode::Percent;
    options.job.Percent = 200;
    options.job.FileNameMask = "%c_%n.%te";
    const BatchResult result = RunBatch(options);
    EXPECT_EQ(result.written(), 500 - broken);
    EXPECT_EQ(result.skipped(), broken);
    std::vector<std::vector<std::uint8_t>> outputs;
    for (std::size_t i = 0; i < result.outcomes.size(); ++i) {
      const PictureOutcome& o = result.outcomes[i];
      EXPECT_EQ(o.status == PictureStatus::Skipped, i % 20 == 7) << o.source;
      if (o.status == PictureStatus::Skipped)
        EXPECT_FALSE(o.reason.empty());
      else
        outputs.push_back(test::ReadBytes(o.output));
    }
    if (reference.empty()) reference = outputs;
    EXPECT_EQ(outputs, reference);
    EXPECT_EQ(FolderEntries(out).size(), std::size_t(500 - broken));
  }
}

}  // namespace
}  // namespace brisklume
