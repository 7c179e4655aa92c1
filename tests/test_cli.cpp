/*
 * Tests the command-line front end in two ways. Some tests parse argument lists in-process through
 * test::ParseArgs and inspect the batch request that results. Others run the built program as a
 * shell command and check its exit status, printed lines, written pictures and report. The Cli
 * fixture gives each test a fresh tree holding in/b.bmp (20x10), in/sub/a.bmp (10x20) and an empty
 * out folder, so counts such as "2 written" refer to those two pictures. The statuses checked are
 * 0 when all is written, 1 when any picture is skipped and 2 for refused options or usage errors.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "CliTestSupport.h"
#include "TestSupport.h"
#include "cli/Report.h"
#include "platform/BmpCodec.h"
#include "platform/JpegCodec.h"
#include "platform/Picture.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

// Lets tests write Parse({...}); the argument list is moved into the helper.
CliParse Parse(std::vector<std::string> args) { return test::ParseArgs(std::move(args)); }

class Cli : public ::testing::Test {
 protected:
  // Runs before every test; create_directories also makes in_ on its way to sub, so out_ can use
  // create_directory. A 50% run turns b.bmp into 10x5 and a.bmp into 5x10.
  void SetUp() override {
    fs::create_directories(in_ / "sub");
    fs::create_directory(out_);
    test::WriteBytes(in_ / "b.bmp", EncodeBmp(test::MakePattern(20, 10)));
    test::WriteBytes(in_ / "sub" / "a.bmp", EncodeBmp(test::MakePattern(10, 20)));
  }
  // The arguments follow the program path after one space and the whole line goes to
  // test::RunCommand; when output is given it receives what the command printed, which the tests
  // search.
  int Run(const std::string& args, std::string* output = nullptr) {
    return test::RunCommand(test::CliPath().string() + " " + args, output);
  }
  // dir_ must stay declared before in_ and out_: members are initialised in declaration order, and
  // both paths are built from dir_.
  test::TempDir dir_;
  fs::path in_ = dir_ / "in";
  fs::path out_ = dir_ / "out";
};

TEST_F(Cli, OptionsBecomeJobSettings) {
  // --size WxH selects manual resizing with both sides set, and each short option maps to one job
  // field checked below.
  const CliParse parse = Parse({"--size", "800x600", "--aspect", "by-width", "-q", "55", "-f",
                                "png", "-t", "2", "--mask", "%c.%te", in_.string()});
  // ASSERT ends the test on a failed parse so request is never dereferenced empty; err explains
  // why.
  ASSERT_TRUE(parse.request) << parse.err;
  const BatchOptions& batch = parse.request->batch;
  EXPECT_EQ(batch.job.resizetype, TResizeMode::Manual);
  EXPECT_EQ(batch.job.NewWidth, 800);
  EXPECT_EQ(batch.job.NewHeight, 600);
  EXPECT_EQ(batch.job.keepRation, TAspectRule::ByWidth);
  EXPECT_EQ(batch.job.JpegQuality, 55);
  EXPECT_EQ(batch.job.TargetExt, TOutputFormat::Png);
  EXPECT_EQ(batch.threads, 2);
  // Folders are searched with their subfolders; the list is sorted.
  EXPECT_EQ(batch.images,
            (std::vector<std::string>{(in_ / "b.bmp").string(), (in_ / "sub/a.bmp").string()}));

  const CliParse defaults = Parse({in_.string()});
  ASSERT_TRUE(defaults.request);
  // Every option not given keeps the core's default.
  const TJobSettings& job = defaults.request->batch.job;
  const TJobSettings start = DefaultJobSettings();
  EXPECT_EQ(job.resizetype, start.resizetype);
  EXPECT_EQ(job.ResizeMethod, start.ResizeMethod);
  EXPECT_EQ(job.keepRation, start.keepRation);
  EXPECT_EQ(job.TargetExt, start.TargetExt);
  EXPECT_EQ(job.FileNameMask, start.FileNameMask);
  EXPECT_EQ(job.JpegQuality, start.JpegQuality);
  EXPECT_EQ(job.Percent, start.Percent);
  EXPECT_EQ(job.preset, start.preset);
  EXPECT_EQ(job.POLightnesLevel, start.POLightnesLevel);
  EXPECT_EQ(job.POColorLevel, start.POColorLevel);
  EXPECT_EQ(job.RotateBackColor, start.RotateBackColor);
  EXPECT_EQ(job.MaxPixels, start.MaxPixels);
  // Without -t the thread count is the hardware concurrency clamped to 1..4: eight cores give 4,
  // and an unknown count (0) gives 1.
  EXPECT_EQ(defaults.request->batch.threads,
            int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)));

  // --percent alone switches the mode to Percent and keeps a fractional value such as 12.5.
  const CliParse percent = Parse({"--percent", "12.5", in_.string()});
  ASSERT_TRUE(percent.request);
  EXPECT_EQ(percent.request->batch.job.resizetype, TResizeMode::Percent);
  EXPECT_EQ(percent.request->batch.job.Percent, 12.5);
}

TEST_F(Cli, OutOfRangeValuesAreRefusedNotClamped) {
  const std::vector<std::vector<std::string>> refused = {
      {"-q", "9"},
      {"-q", "101"},
      {"--percent", "0.5"},
      {"--percent", "10.25"},
      {"--percent", "65535.5"},
      {"--size", "0x10"},
      {"--size", "100000000x10"},
      {"--size", "10x10000000"},
      {"--size", "ten"},
      {"-t", "0"},
      {"-f", "psd"},
      {"--resize", "manual"},
      {"--mask", ""},
      {"--preset", "640"},
      {"--aspect", "sideways"},
      // An empty value (an unset variable) means nothing: "-o" taken as
      // absent would replace the originals.
      {"-o", ""},
      {"--shard", ""},
      {"--report", ""},
      {"--zip", ""},
      {"--pdf", ""},
      {"--base", ""},
      {"--files-from", ""},
  };
  // Taken by value so the folder can be appended to a copy for each case; every entry has two
  // elements, so args[1] exists for the trace.
  for (std::vector<std::string> args : refused) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    args.push_back(in_.string());
    const CliParse parse = Parse(args);
    EXPECT_FALSE(parse.request);
    // A refused value ends the parse with status 2 and a message, never with a request carrying an
    // adjusted value.
    EXPECT_EQ(parse.exitCode, 2);
    EXPECT_FALSE(parse.err.empty());
  }
}

TEST_F(Cli, WritesEverythingAndExitsZero) {
  std::string output;
  // Both results land flat in out_, named by stem with the new extension: 20x10 at 50% has width
  // 10, and 10x20 has height 10.
  EXPECT_EQ(Run("-f png --percent 50 -o " + out_.string() + " " + in_.string(), &output), 0)
      << output;
  EXPECT_NE(output.find("2 written, 0 skipped"), std::string::npos) << output;
  EXPECT_EQ(LoadPicture(out_ / "b.png").bitmap.width(), 10);
  EXPECT_EQ(LoadPicture(out_ / "a.png").bitmap.height(), 10);
}

// Results are no sources: an output folder inside the searched one is left
// out, so a second run makes the same files again rather than halving the
// first run's results; the run says so, and it is no failure.
TEST_F(Cli, OutputFolderInsideTheSearchedOneIsLeftOut) {
  const fs::path inside = in_ / "small";
  fs::create_directory(inside);
  const fs::path report = dir_ / "report.json";
  const std::string args =
      "--percent 50 -o " + inside.string() + " --report " + report.string() + " " + in_.string();
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    std::string output;
    EXPECT_EQ(Run(args, &output), 0) << output;
    EXPECT_NE(output.find("left out of the search: " + inside.string() + " (the output folder)"),
              std::string::npos)
        << output;
    // The second run's results take the places of the first's, and say so.
    EXPECT_NE(output.find(run == 1 ? "2 written, 0 skipped" : "0 written, 2 replaced, 0 skipped"),
              std::string::npos)
        << output;
    // No -f, so b.bmp keeps its format; its width of 20 halves to 10 on both runs, so the second
    // run did not shrink the first run's result.
    EXPECT_EQ(LoadPicture(inside / "b.bmp").bitmap.width(), 10);
    // No inside/small appears, so the output folder was never read as a source.
    EXPECT_FALSE(fs::exists(inside / "small"));
    const auto json = nlohmann::json::parse(test::ReadBytes(report));
    EXPECT_EQ(json["folders_left_out"], nlohmann::json::array({inside.string()}));
    // A folder left out on purpose is listed apart from folders skipped for errors.
    EXPECT_FALSE(json.contains("folders_skipped"));
  }
  std::string dry;
  // A dry run finds the same folder and says so too.
  EXPECT_EQ(Run("--dry-run " + args, &dry), 0) << dry;
  EXPECT_NE(dry.find("left out of the search: " + inside.string()), std::string::npos) << dry;
}

TEST_F(Cli, SkippedPicturesAreShownReportedAndExitOne) {
  // A single byte under a .png name cannot be decoded, which forces one skip.
  test::WriteBytes(in_ / "broken.png", {'x'});
  const fs::path report = dir_ / "report.json";
  std::string output;
  EXPECT_EQ(
      Run("-o " + out_.string() + " --report " + report.string() + " " + in_.string(), &output), 1);
  EXPECT_NE(output.find("skipped " + (in_ / "broken.png").string()), std::string::npos) << output;
  EXPECT_NE(output.find("2 written, 1 skipped"), std::string::npos) << output;

  const auto json = nlohmann::json::parse(test::ReadBytes(report));
  EXPECT_EQ(json["written"], 2);
  EXPECT_EQ(json["skipped"], 1);
  // Pictures are reported in sorted path order: in/b.bmp, in/broken.png, in/sub/a.bmp ('.' sorts
  // before 'r'), so the broken one is at index 1.
  ASSERT_EQ(json["pictures"].size(), 3u);
  const auto& broken = json["pictures"][1];
  EXPECT_EQ(broken["source"], (in_ / "broken.png").string());
  EXPECT_EQ(broken["status"], "skipped");
  EXPECT_FALSE(broken["reason"].get<std::string>().empty());
  EXPECT_EQ(json["pictures"][0]["output"], (out_ / "b.bmp").string());
}

// A name that is not UTF-8 is shown with replacement characters, which no
// longer name the file: its bytes go beside it, in both report formats.
TEST(Report, NamesThatAreNotUtf8CanBeFoundAgain) {
  BatchResult result;
  PictureOutcome latin1;
  // The lone \xe4 byte makes this source invalid UTF-8, while the output below is valid.
  latin1.source = "/photos/l\xe4tin.jpg";
  latin1.output = "/out/caf\xc3\xa9.jpg";  // UTF-8 already
  latin1.status = PictureStatus::Written;
  result.outcomes.push_back(latin1);
  // Only the source gains a bytes field; a name that is already UTF-8 is reported as it stands.
  const auto json = nlohmann::json::parse(ReportJson(result, {}, nullptr, {}));
  const auto& entry = json["pictures"][0];
  EXPECT_EQ(entry["source_bytes"], "2f70686f746f732f6ce474696e2e6a7067");
  EXPECT_FALSE(entry.contains("output_bytes"));
  EXPECT_EQ(entry["output"], "/out/caf\xc3\xa9.jpg");

  const fs::path lines = fs::path(::testing::TempDir()) / "names.jsonl";
  {
    // The inner block ends the report's lifetime before its file is read back.
    JsonLinesReport report(lines.string());
    report.Picture(latin1);
  }
  const std::vector<std::uint8_t> bytes = test::ReadBytes(lines);
  const auto line = nlohmann::json::parse(bytes);
  EXPECT_EQ(line["source_bytes"], entry["source_bytes"]);
  // This file lies in gtest's temp folder, not the fixture's, so it is removed here.
  fs::remove(lines);
}

TEST_F(Cli, UsageAndValidationErrorsExitTwo) {
  std::string output;
  // Every problem of the options is told at once, one line each.
  EXPECT_EQ(Run("-o " + (dir_ / "absent").string() + " --mask ../%n.%te " + in_.string(), &output),
            2);
  EXPECT_NE(output.find("brisklume-cli: Output directory doesn't exists\n"), std::string::npos)
      << output;
  EXPECT_NE(output.find("brisklume-cli: The name mask must name a file inside the output folder"),
            std::string::npos)
      << output;
  // Output is reused; each Run call fills it anew from that command.
  EXPECT_EQ(Run((dir_ / "nothing-here").string(), &output), 2);
  EXPECT_NE(output.find("No such file or folder"), std::string::npos) << output;
  EXPECT_EQ(Run("", &output), 2);
  // --help exits 0 and its text names --output-dir.
  EXPECT_EQ(Run("--help", &output), 0);
  EXPECT_NE(output.find("--output-dir"), std::string::npos);
}

TEST_F(Cli, PicturesOverThePixelLimitAreSkippedWithAReason) {
  // b.bmp has 200 pixels, sub/a.bmp 200 too; a 10x10 one passes.
  test::WriteBytes(in_ / "small.bmp", EncodeBmp(test::MakePattern(10, 10)));
  std::string output;
  // With a limit of 150, b.bmp (200) and a.bmp (200) exceed it and small.bmp (100) passes, so 1
  // written, 2 skipped and status 1.
  EXPECT_EQ(Run("--max-pixels 150 -o " + out_.string() + " " + in_.string(), &output), 1);
  EXPECT_NE(output.find("1 written, 2 skipped"), std::string::npos) << output;
  EXPECT_NE(output.find("too large"), std::string::npos) << output;
  // A resize beyond the limit is refused the same way.
  EXPECT_EQ(Run("--max-pixels 1000 --size 100x100 -o " + out_.string() + " " +
                    (in_ / "small.bmp").string(),
                &output),
            1);
  EXPECT_NE(output.find("too large"), std::string::npos) << output;
  // So is a rotation whose turned picture is beyond it (10x10 at 45 degrees: 14x14).
  EXPECT_EQ(
      Run("--max-pixels 150 --rotate 45 -o " + out_.string() + " " + (in_ / "small.bmp").string(),
          &output),
      1);
  EXPECT_NE(output.find("Rotated picture too large"), std::string::npos) << output;
  // A limit of zero is refused as an option error, not applied to pictures.
  EXPECT_EQ(Run("--max-pixels 0 " + in_.string(), &output), 2);
}

TEST_F(Cli, DryRunPrintsPlannedPathsAndWritesNothing) {
  std::string output;
  EXPECT_EQ(
      Run("--dry-run -f jpg --mask %c_%n.%te -o " + out_.string() + " " + in_.string(), &output),
      0);
  // The whole output is compared: the metadata line, then one planned path per picture, with %c
  // counting 0 for b and 1 for a in sorted order.
  EXPECT_EQ(output, std::string("metadata: all: EXIF, XMP, IPTC and the colour profile, where the "
                                "result's format holds them\n") +
                        (out_ / "0_b.jpg").string() + "\n" + (out_ / "1_a.jpg").string() + "\n");
  EXPECT_TRUE(fs::is_empty(out_));
}

// A FIFO named like a picture and a folder that cannot be read each cost
// only themselves: the run neither blocks nor ends.
TEST_F(Cli, OddFilesAndUnreadableFoldersAreSkippedWithReasons) {
  // Reading a FIFO with no writer would block, so the program must see that this one is not a
  // regular file before opening it.
  ASSERT_EQ(::mkfifo((in_ / "pipe.jpg").c_str(), 0644), 0);
  fs::create_directory(in_ / "locked");
  test::WriteBytes(in_ / "locked" / "c.bmp", EncodeBmp(test::MakePattern(4, 4)));
  fs::permissions(in_ / "locked", fs::perms::none);
  // The superuser reads anything: run as nobody then.
  std::string prefix = "timeout 60 ";
  // Root ignores permissions, so the locked folder would be readable; the run switches to uid and
  // gid 65534 instead.
  if (geteuid() == 0) {
    if (!test::HaveProgram("setpriv")) GTEST_SKIP() << "setpriv not installed";
    prefix += "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // Opens every fixture path the unprivileged run must traverse or read; locked keeps no
    // permissions.
    for (const fs::path& p : {dir_.path(), in_, out_, in_ / "sub"})
      fs::permissions(p, fs::perms::all);
    for (const char* f : {"b.bmp", "sub/a.bmp"}) fs::permissions(in_ / f, fs::perms::all);
    // Skips when the program cannot be executed by that user, for example under a folder only the
    // owner may enter.
    if (test::RunCommand(prefix + "test -x " + test::CliPath().string()) != 0)
      GTEST_SKIP() << "the built program is not reachable for an unprivileged user";
  }
  std::string output;
  // The folder's listing names the FIFO too, so that it is skipped aloud.
  EXPECT_EQ(test::RunCommand(prefix + test::CliPath().string() + " -o " + out_.string() + " " +
                                 in_.string(),
                             &output),
            1);
  EXPECT_NE(output.find("skipped folder " + (in_ / "locked").string() + ": Permission denied"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("skipped " + (in_ / "pipe.jpg").string()), std::string::npos) << output;
  EXPECT_NE(output.find("Not a regular file"), std::string::npos) << output;
  // The locked folder is reported on its own line and does not count among skipped pictures; only
  // the FIFO does.
  EXPECT_NE(output.find("2 written, 1 skipped"), std::string::npos) << output;
  // Gives the owner access again so locked and c.bmp can be listed and removed afterwards.
  fs::permissions(in_ / "locked", fs::perms::owner_all);
}

// --jxl-lossless-jpeg: djxl rebuilds each JPEG byte for byte, data after
// its picture included; a JPEG libjxl cannot take so (arithmetic coding) is
// made from its pixels with the reason noted; a job that would change a
// JPEG is refused before the run.
TEST_F(Cli, JxlLosslessJpegIsRebuiltByteForByteOrNotedOrRefused) {
  if (!test::HaveProgram("djxl") || !test::HaveProgram("cjpeg"))
    GTEST_SKIP() << "djxl or cjpeg not installed";
  const fs::path jpegs = dir_ / "jpegs";
  fs::create_directory(jpegs);
  const std::vector<std::uint8_t> photo = EncodeJpeg(test::MakePattern(96, 64), 85);
  test::WriteBytes(jpegs / "plain.jpg", photo);
  std::vector<std::uint8_t> trailed = photo;
  // Appends 100000 bytes of 0x5A after the JPEG data; these must come back too.
  trailed.resize(photo.size() + 100000, 0x5A);  // past what the decoder reads
  test::WriteBytes(jpegs / "trailed.jpg", trailed);
  test::WriteBytes(dir_ / "pattern.bmp", EncodeBmp(test::MakePattern(96, 64)));
  // cjpeg -arithmetic gives an arithmetic-coded JPEG of the same 96x64 pattern, the kind the note
  // below covers.
  ASSERT_EQ(test::RunCommand("cjpeg -arithmetic -outfile " + (jpegs / "arithmetic.jpg").string() +
                             " " + (dir_ / "pattern.bmp").string()),
            0);
  const fs::path report = dir_ / "report.json";
  std::string output;
  ASSERT_EQ(Run("-f jxl --jxl-lossless-jpeg --report " + report.string() + " -o " + out_.string() +
                    " " + jpegs.string(),
                &output),
            0)
      << output;
  for (const char* name : {"plain", "trailed"}) {
    SCOPED_TRACE(name);
    const fs::path back = dir_ / (std::string(name) + ".back.jpg");
    // djxl turns each .jxl back into a JPEG, which must equal the source byte for byte.
    ASSERT_EQ(test::RunCommand("djxl " + (out_ / (std::string(name) + ".jxl")).string() + " " +
                               back.string() + " >/dev/null 2>&1"),
              0);
    EXPECT_EQ(test::ReadBytes(back), test::ReadBytes(jpegs / (std::string(name) + ".jpg")));
  }
  const nlohmann::json pictures = nlohmann::json::parse(test::ReadBytes(report))["pictures"];
  for (const nlohmann::json& picture : pictures) {
    // Every picture is written, and only the arithmetic one carries notes.
    const bool arithmetic = picture["source"].get<std::string>().ends_with("arithmetic.jpg");
    EXPECT_EQ(picture["status"], "written");
    EXPECT_EQ(picture.contains("notes"), arithmetic) << picture.dump();
    if (arithmetic) {
      EXPECT_NE(picture["notes"][0].get<std::string>().find("made from its pixels"),
                std::string::npos);
    }
  }
  // The arithmetic picture made from its pixels keeps its 96-pixel width.
  EXPECT_EQ(LoadPicture(out_ / "arithmetic.jxl").bitmap.width(), 96);

  // Each option set is refused with status 2, and the message names the conflict.
  for (const auto& [options, refusal] :
       {std::pair{"--jxl-lossless-jpeg", "choose jxl as the output format"},
        {"-f jxl --jxl-lossless-jpeg --percent 50", "cannot go with resize"},
        {"-f jxl --jxl-lossless-jpeg --auto-orient --grayscale",
         "cannot go with turn upright, grayscale"},
        {"-f jxl --jxl-lossless-jpeg --metadata no-gps", "the metadata policy \"no-gps\""}}) {
    SCOPED_TRACE(options);
    EXPECT_EQ(Run(std::string(options) + " -o " + out_.string() + " " + jpegs.string(), &output),
              2);
    EXPECT_NE(output.find(refusal), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace brisklume
