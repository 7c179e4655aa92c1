// brisklume-cli writing reports and packages through links, into devices,
// FIFOs and the standard output, and what it leaves on disk when its files
// change under it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "TestSupport.h"
#include "platform/BmpCodec.h"
#include "platform/JpegCodec.h"
#include "platform/PictureHeader.h"

extern char** environ;

namespace brisklume {
namespace {

namespace fs = std::filesystem;

std::string Text(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = test::ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

bool IsCharacterDevice(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

class CliLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in_);
    fs::create_directory(out_);
    test::WriteBytes(in_ / "a.bmp", EncodeBmp(test::MakePattern(20, 10)));
    test::WriteBytes(in_ / "b.bmp", EncodeBmp(test::MakePattern(10, 20)));
  }
  // Runs a shell script in the test's folder, the program named $CLI.
  int Shell(const std::string& script, std::string* output = nullptr) {
    return test::RunCommand("cd " + dir_.path().string() + " && CLI=" + test::CliPath().string() +
                                " && ( " + script + " )",
                            output);
  }
  int Run(const std::string& args, std::string* output = nullptr) {
    return Shell("timeout 60 $CLI " + args, output);
  }
  test::TempDir dir_;
  fs::path in_ = dir_ / "in";
  fs::path out_ = dir_ / "out";
};

// What a side file of the run holds once written, by its kind.
struct SideFile {
  const char* name;
  const char* option;     // the option naming the file, before its path
  const char* extension;  // of the file
  std::function<bool(const std::string&)> looksWhole;
};

bool IsJson(const std::string& text) { return nlohmann::json::accept(text); }
bool IsJsonLines(const std::string& text) {
  const std::size_t lastLine = text.rfind('\n', text.size() - 2);
  return !text.empty() &&
         nlohmann::json::parse(text.substr(lastLine == std::string::npos ? 0 : lastLine + 1))
             .contains("summary");
}
bool IsZip(const std::string& text) { return text.rfind("PK\x03\x04", 0) == 0; }
bool IsPdf(const std::string& text) {
  return text.rfind("%PDF-", 0) == 0 && text.find("%%EOF") != std::string::npos;
}

const SideFile kSideFiles[] = {
    {"json report", "-o out in --report", ".json", IsJson},
    {"jsonl report", "-o out in --report-format jsonl --report", ".jsonl", IsJsonLines},
    {"zip", "in --zip", ".zip", IsZip},
    {"pdf", "in --pdf", ".pdf", IsPdf},
};

// A link stays a link and its file gets the new content; a dangling link's
// file is made; a device stays a device.
TEST_F(CliLinks, SideFilesAreWrittenThroughLinksAndIntoDevices) {
  for (const SideFile& side : kSideFiles) {
    SCOPED_TRACE(side.name);
    const std::string ext = side.extension;
    fs::create_directory(dir_ / "real");
    ASSERT_EQ(Run(std::string(side.option) + " real/old" + ext), 0);
    const auto made = fs::last_write_time(dir_ / "real" / ("old" + ext));
    fs::create_symlink("real/old" + ext, dir_ / ("link" + ext));
    fs::create_symlink("real/new" + ext, dir_ / ("dangling" + ext));
    fs::create_symlink("link" + ext, dir_ / ("chain" + ext));

    for (const char* named : {"link", "dangling", "chain"}) {
      SCOPED_TRACE(named);
      std::string output;
      EXPECT_EQ(Run(std::string(side.option) + " " + named + ext, &output), 0) << output;
      EXPECT_TRUE(fs::is_symlink(dir_ / (named + ext)));
    }
    EXPECT_TRUE(side.looksWhole(Text(dir_ / "real" / ("old" + ext))));
    EXPECT_GT(fs::last_write_time(dir_ / "real" / ("old" + ext)), made);
    EXPECT_TRUE(side.looksWhole(Text(dir_ / "real" / ("new" + ext))));
    EXPECT_EQ(fs::read_symlink(dir_ / ("link" + ext)), "real/old" + ext);

    std::string output;
    EXPECT_EQ(Run(std::string(side.option) + " /dev/null", &output), 0) << output;
    EXPECT_TRUE(IsCharacterDevice("/dev/null"));
    fs::remove_all(dir_ / "real");
    for (const char* named : {"link", "dangling", "chain"}) fs::remove(dir_ / (named + ext));
    fs::remove_all(out_);
    fs::create_directory(out_);
  }
}

// A side file that cannot be written (the disk is full) ends the run with
// 75, the status of a failure that may pass, whatever its form.
TEST_F(CliLinks, AFullDiskFailsTheRunWithTryAgain) {
  for (const SideFile& side : kSideFiles) {
    SCOPED_TRACE(side.name);
    std::string output;
    EXPECT_EQ(Run(std::string(side.option) + " /dev/full", &output), 75) << output;
    EXPECT_NE(output.find("No space left on device"), std::string::npos) << output;
    EXPECT_TRUE(IsCharacterDevice("/dev/full"));
  }
}

// "-" is the standard output: it takes the report (or the package) alone,
// and the totals go to stderr.
TEST_F(CliLinks, DashWritesToTheStandardOutput) {
  for (const SideFile& side : kSideFiles) {
    SCOPED_TRACE(side.name);
    fs::remove_all(out_);  // each run writes its results anew, none replaced
    fs::create_directory(out_);
    std::string output;
    EXPECT_EQ(Run(std::string(side.option) + " - > stdout 2> stderr", &output), 0) << output;
    EXPECT_TRUE(side.looksWhole(Text(dir_ / "stdout")));
    EXPECT_NE(Text(dir_ / "stderr").find("2 written"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "-"));
  }
  // Through /dev/stdout into a file the shell opened, the same.
  std::string output;
  EXPECT_EQ(Run("-o out in --report /dev/stdout > stdout 2> stderr", &output), 0) << output;
  EXPECT_TRUE(IsJson(Text(dir_ / "stdout")));
}

// A FIFO with no reader holds up neither the run nor its stop: the pictures
// are made, and SIGTERM ends the wait for a reader. With a reader, it gets
// the report whole.
TEST_F(CliLinks, AReportFifoWaitsForItsReaderWithoutBlockingTheRun) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  for (const char* format : {"json", "jsonl"}) {
    SCOPED_TRACE(format);
    fs::remove_all(out_);
    fs::create_directory(out_);
    // Stopped once both results are there; the status is the signal's.
    std::string output;
    // Not under timeout(1), which would signal it a second time.
    EXPECT_EQ(Shell(std::string("$CLI -o out in --report-format ") + format +
                        " --report fifo 2> stderr & pid=$!; "
                        "i=0; until [ -e out/a.bmp ] && [ -e out/b.bmp ] || [ $i -gt 600 ]; do "
                        "sleep 0.1; i=$((i+1)); done; "
                        "kill -TERM $pid; (sleep 30; kill -KILL $pid) >/dev/null 2>&1 & wait $pid",
                    &output),
              143)
        << output;
    EXPECT_NE(Text(dir_ / "stderr").find("no reader"), std::string::npos);
  }
  std::string output;
  EXPECT_EQ(
      Shell("timeout 60 $CLI -o out in --report fifo & cat fifo > got.json; wait $!", &output), 0)
      << output;
  EXPECT_TRUE(IsJson(Text(dir_ / "got.json")));
  EXPECT_EQ(fs::status(dir_ / "fifo").type(), fs::file_type::fifo);
}

// A report that would take the place of one of the run's results, or of its
// package, is refused before anything is made.
TEST_F(CliLinks, AReportInThePlaceOfAResultIsRefused) {
  fs::create_symlink("out/a_r.json", dir_ / "to-result.json");
  const struct {
    const char* args;
  } cases[] = {
      {"-o out --mask %n_r.json in --report out/a_r.json"},
      {"-o out --mask %n_r.json in --report to-result.json"},
      {"in --zip x.zip --report x.zip"},
      {"in --zip - --report -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string output;
    EXPECT_EQ(Run(c.args, &output), 2) << output;
    EXPECT_TRUE(fs::is_empty(out_));
    EXPECT_FALSE(fs::exists(dir_ / "x.zip"));
  }
  EXPECT_TRUE(fs::is_symlink(dir_ / "to-result.json"));
}

// The program started on its own, stdout and stderr into files of `dir`.
pid_t Spawn(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), test::CliPath().string());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  EXPECT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

int ExitStatusOf(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether the process holds `file` open now.
bool HoldsOpen(pid_t child, const fs::path& file) {
  std::error_code ec;
  const fs::path fds = "/proc/" + std::to_string(child) + "/fd";
  for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec))
    if (fs::read_symlink(it->path(), ec) == file) return true;
  return false;
}

// Waits until the process is decoding `file`: held open at two looks 50 ms
// apart (a glance at its header is over sooner); false when it ended first.
bool WaitUntilReading(pid_t child, const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (HoldsOpen(child, file)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (HoldsOpen(child, file)) return true;
    }
    if (!fs::exists("/proc/" + std::to_string(child) + "/fd")) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// A picture put in the place of a source while the run reads it is not
// replaced by the old one's result: the result is dropped, the picture
// skipped "changed during the run".
TEST(CliRaces, ASourceReplacedDuringTheRunIsNotLost) {
  test::TempDir dir;
  const fs::path source = fs::canonical(dir.path()) / "big.jpg";
  test::WriteBytes(source, EncodeJpeg(test::MakePattern(6000, 4000), 95));
  const std::vector<std::uint8_t> newer = EncodeJpeg(test::MakePattern(64, 48), 80);
  test::WriteBytes(dir / "newer.jpg", newer);
  const pid_t child = Spawn(dir.path(), {"-t", "1", "--size", "300x200", "--report",
                                         (dir / "report.json").string(), source.string()});
  ASSERT_TRUE(WaitUntilReading(child, source));
  fs::rename(dir / "newer.jpg", source);
  EXPECT_EQ(ExitStatusOf(child), 1) << Text(dir / "stderr");
  EXPECT_EQ(test::ReadBytes(source), newer);
  const nlohmann::json report = nlohmann::json::parse(Text(dir / "report.json"));
  EXPECT_EQ(report["pictures"][0]["status"], "skipped");
  EXPECT_EQ(report["pictures"][0]["reason"], "changed during the run");
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().rfind(".brisklume-", 0), std::string::npos);
}

// The output folder is the one opened at the start: moved away and replaced
// by a link to another folder mid-run, it still gets every result, and the
// other folder's files stay as they were.
TEST(CliRaces, AnOutputFolderSwappedForALinkKeepsTheResults) {
  test::TempDir dir;
  constexpr int kPictures = 30;
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  fs::create_directories(dir / "victim");
  for (int i = 0; i < kPictures; ++i) {
    const std::string name = "p" + std::to_string(100 + i) + ".jpg";
    test::WriteBytes(dir / "in" / name, EncodeJpeg(test::MakePattern(800, 600), 90));
    test::WriteBytes(dir / "victim" / name, {'k', 'e', 'e', 'p'});
  }
  const pid_t child =
      Spawn(dir.path(), {"-t", "1", "-o", (dir / "out").string(), (dir / "in").string()});
  while (fs::is_empty(dir / "out")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  fs::rename(dir / "out", dir / "out.old");
  fs::create_directory_symlink(dir / "victim", dir / "out");
  EXPECT_EQ(ExitStatusOf(child), 0) << Text(dir / "stderr");
  for (const auto& entry : fs::directory_iterator(dir / "victim"))
    EXPECT_EQ(test::ReadBytes(entry.path()), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out.old"), fs::directory_iterator()),
            kPictures);
}

// A mask's folder part is not written through a link, in the output
// folder or next to the sources, as --keep-structure's folders are not.
TEST_F(CliLinks, AMaskFolderThatIsALinkIsRefused) {
  fs::create_directory(dir_ / "elsewhere");
  fs::create_directory_symlink("../elsewhere", out_ / "sub");
  fs::create_directory_symlink("../elsewhere", in_ / "sub");
  for (const char* args : {"-o out --mask sub/%n.%te in", "--mask sub/%n.%te in"}) {
    SCOPED_TRACE(args);
    std::string output;
    EXPECT_EQ(Run(args, &output), 1) << output;
    EXPECT_NE(output.find("is a symbolic link; results are not written through it"),
              std::string::npos)
        << output;
    EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  }
}

// A result saved over its original keeps the original's extended
// attributes and ACL, as it keeps its owner and mode.
TEST(CliRaces, AnInPlaceResultKeepsExtendedAttributesAndAcl) {
  test::TempDir dir;
  const fs::path picture = dir / "a.jpg";
  test::WriteBytes(picture, EncodeJpeg(test::MakePattern(64, 48), 90));
  const std::string tag = "holiday";
  if (::setxattr(picture.c_str(), "user.tag", tag.data(), tag.size(), 0) != 0)
    GTEST_SKIP() << "the file system keeps no user attributes";
  // user::rw- user:65534:r-- group::r-- mask::r-- other::r--, as setfacl writes it.
  const std::uint32_t undefined = 0xFFFFFFFF;
  const struct Entry {
    std::uint16_t tag, permissions;
    std::uint32_t id;
  } acl[] = {{0x01, 6, undefined},
             {0x02, 4, 65534},
             {0x04, 4, undefined},
             {0x10, 4, undefined},
             {0x20, 4, undefined}};
  std::vector<std::uint8_t> aclBytes{2, 0, 0, 0};
  for (const Entry& e : acl) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&e);
    aclBytes.insert(aclBytes.end(), raw, raw + sizeof e);
  }
  const bool hasAcl = ::setxattr(picture.c_str(), "system.posix_acl_access", aclBytes.data(),
                                 aclBytes.size(), 0) == 0;
  const fs::perms mode = fs::status(picture).permissions();
  std::string output;
  ASSERT_EQ(
      test::RunCommand(test::CliPath().string() + " --size 32x24 " + picture.string(), &output), 0)
      << output;
  EXPECT_EQ(PeekPictureHeader(picture)->width, 32);
  char value[64] = {};
  const ssize_t length = ::getxattr(picture.c_str(), "user.tag", value, sizeof value);
  EXPECT_EQ(std::string(value, std::size_t(std::max<ssize_t>(length, 0))), tag);
  if (hasAcl) {
    std::vector<std::uint8_t> kept(aclBytes.size() + 16);
    const ssize_t got =
        ::getxattr(picture.c_str(), "system.posix_acl_access", kept.data(), kept.size());
    kept.resize(std::size_t(std::max<ssize_t>(got, 0)));
    EXPECT_EQ(kept, aclBytes);
  }
  EXPECT_EQ(fs::status(picture).permissions(), mode);
}

// ---- --watch -------------------------------------------------------------

// Pictures that arrive as links are made: a hard link, a symbolic link to a
// file that is there, and one whose file comes later.
TEST(CliWatch, LinksArrivingAreMadeOnceTheirFileIsThere) {
  test::TempDir dir;
  for (const char* folder : {"in", "out", "elsewhere"}) fs::create_directory(dir / folder);
  const auto picture = EncodeBmp(test::MakePattern(30, 20));
  test::WriteBytes(dir / "elsewhere" / "a.bmp", picture);
  test::WriteBytes(dir / "elsewhere" / "b.bmp", picture);
  const pid_t child =
      Spawn(dir.path(), {"--watch", (dir / "in").string(), "-o", (dir / "out").string()});
  ASSERT_TRUE(
      test::WaitFor([&] { return Text(dir / "stderr").find("watching") != std::string::npos; }));
  fs::create_hard_link(dir / "elsewhere" / "a.bmp", dir / "in" / "hard.bmp");
  fs::create_symlink(dir / "elsewhere" / "b.bmp", dir / "in" / "soft.bmp");
  fs::create_symlink(dir / "elsewhere" / "later.bmp", dir / "in" / "dangling.bmp");
  EXPECT_TRUE(test::WaitFor([&] {
    return fs::exists(dir / "out" / "hard.bmp") && fs::exists(dir / "out" / "soft.bmp");
  }));
  test::WriteBytes(dir / "elsewhere" / "later.bmp", picture);
  EXPECT_TRUE(test::WaitFor([&] { return fs::exists(dir / "out" / "dangling.bmp"); }));
  ::kill(child, SIGTERM);
  EXPECT_EQ(ExitStatusOf(child), 0) << Text(dir / "stderr");
  EXPECT_TRUE(fs::is_symlink(dir / "in" / "soft.bmp"));
  EXPECT_EQ(test::ReadBytes(dir / "elsewhere" / "b.bmp"), picture);
}

// A watched folder that is removed ends the watch with 1 and says so.
TEST(CliWatch, ARemovedWatchedFolderEndsTheWatch) {
  test::TempDir dir;
  for (const char* folder : {"in", "out"}) fs::create_directory(dir / folder);
  const pid_t child =
      Spawn(dir.path(), {"--watch", (dir / "in").string(), "-o", (dir / "out").string()});
  ASSERT_TRUE(
      test::WaitFor([&] { return Text(dir / "stderr").find("watching") != std::string::npos; }));
  fs::remove(dir / "in");
  EXPECT_EQ(ExitStatusOf(child), 1);
  EXPECT_NE(Text(dir / "stderr").find("was removed"), std::string::npos) << Text(dir / "stderr");
}

// ---- Leftovers -------------------------------------------------------------

// The staging folder of a packing run killed outright is swept by a later
// packing run once it is a minute old; a live run's, and one without its
// lock (kept on purpose), stay.
TEST(CliLeftovers, StagingFoldersOfDeadRunsAreSwept) {
  test::TempDir dir;
  const fs::path tmp = dir / "tmp";
  fs::create_directories(tmp / "brisklume-staging-dead01");
  test::WriteBytes(tmp / "brisklume-staging-dead01" / "a.bmp", {1, 2, 3});
  test::WriteBytes(tmp / "brisklume-staging-dead01.lock", {});
  fs::create_directories(tmp / "brisklume-staging-kept01");
  fs::create_directories(tmp / "brisklume-staging-live01");
  test::WriteBytes(tmp / "brisklume-staging-live01.lock", {});
  const int live = ::open((tmp / "brisklume-staging-live01.lock").c_str(), O_RDWR);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  for (const char* name :
       {"brisklume-staging-dead01", "brisklume-staging-kept01", "brisklume-staging-live01"})
    fs::last_write_time(tmp / name, old);
  fs::create_directory(dir / "in");
  test::WriteBytes(dir / "in" / "a.bmp", EncodeBmp(test::MakePattern(8, 8)));
  std::string output;
  EXPECT_EQ(test::RunCommand("TMPDIR=" + tmp.string() + " " + test::CliPath().string() + " --zip " +
                                 (dir / "a.zip").string() + " " + (dir / "in").string(),
                             &output),
            0)
      << output;
  ::close(live);
  EXPECT_FALSE(fs::exists(tmp / "brisklume-staging-dead01"));
  EXPECT_FALSE(fs::exists(tmp / "brisklume-staging-dead01.lock"));
  EXPECT_TRUE(fs::exists(tmp / "brisklume-staging-kept01"));
  EXPECT_TRUE(fs::exists(tmp / "brisklume-staging-live01"));
  // The run's own folder and lock are gone with it.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"brisklume-staging-kept01", "brisklume-staging-live01",
                                            "brisklume-staging-live01.lock"}));
}

// FIFOs and devices named like pictures in a searched folder are not passed
// over in silence: each is skipped with its reason, on stderr and in the
// report.
TEST_F(CliLinks, FifosNamedLikePicturesAreSkippedAloud) {
  ASSERT_EQ(::mkfifo((in_ / "pipe.jpg").c_str(), 0644), 0);
  std::string output;
  EXPECT_EQ(Run("-o out in --report r.json", &output), 1) << output;
  EXPECT_NE(output.find("skipped in/pipe.jpg"), std::string::npos) << output;
  const nlohmann::json report = nlohmann::json::parse(Text(dir_ / "r.json"));
  EXPECT_EQ(report["written"], 2);
  EXPECT_EQ(report["skipped"], 1);
  EXPECT_EQ(fs::status(in_ / "pipe.jpg").type(), fs::file_type::fifo);
}

}  // namespace
}  // namespace brisklume
