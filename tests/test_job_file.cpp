// Job files: the text the window's presets and brisklume-cli's --save-job
// write, read back as the same job; what a hand-written file may say and
// what it is refused for; and brisklume-cli's --job and --save-job.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "CliTestSupport.h"
#include "TestSupport.h"
#include "core/JobFile.h"
#include "core/JobOptions.h"
#include "platform/BmpCodec.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

// A job with every option of a job away from where a job starts.
JobDescription BusyJob() {
  // Every setting below is moved off its starting value, so JobText has a line to write for each
  // option that these choices leave in play.
  JobDescription job;
  TJobSettings& s = job.batch.job;
  s.TargetExt = TOutputFormat::Webp;
  s.JpegQuality = 55;
  s.Opaque = true;
  s.FileNameMask = " web_%n.%te";  // a leading blank, kept by quotes
  s.resizetype = TResizeMode::Percent;
  s.Percent = 12.5;
  s.keepRation = TAspectRule::ByHeight;
  s.ResizeMethod = TResizeMethod::Mitchell;
  s.ShrinkOnly = true;
  s.AutoOrient = true;
  s.Metadata = MetadataPolicy::NoGps;
  s.KeepDates = true;
  s.JxlLosslessJpeg = true;
  s.JpegOptimize = s.JpegProgressive = true;
  s.FastShrink = true;
  // 300 * 1024 gives 307200, a value the starting job does not hold.
  s.TargetSize = 300 * 1024;
  s.Hdr = HdrMode::Drop;
  s.Grayscale = s.FlipVer = s.FlipHor = s.Invert = true;
  s.Antialiasing = true;
  s.AALevel = 33;
  s.SepiaDepth = 7;
  // The filter takes exactly nine values; a shorter list such as "1;2;3;" is refused with "nine
  // values".
  job.batch.filterGrid = TFilterGrid{"0", "-1", "0", "-1", "5", "-1", "0", "-1", "0"};
  s.PhotoOptimization = true;
  s.POLightnesLevel = 12;
  s.POColorLevel = 99;
  s.Rotate = true;
  s.RotateAngle = -12.5;
  s.RotateBackColor = RGBColor(0x12, 0x34, 0x56);
  s.WatermarkType = TWatermarkKind::Text;
  // Quotes, a CR LF pair and a trailing backslash must all survive writing and reading, so the
  // text writer has to escape each of them.
  s.WatermarkText = "\"© Ann\"\r\nline two\\";
  TFont font;
  font.name = "DejaVu Sans";
  font.size = 14;
  font.bold = font.strikeOut = true;
  font.color = clWhite;
  s.WatermarkTextFont = std::make_shared<const TFont>(font);
  s.WatermarkPos = TWatermarkPosition::BottomRight;
  s.WatermarkAlpha = 0;
  // A staging target with a zip package rules out output-dir and pdf, which is why the loop below
  // skips those names.
  job.batch.target = OutputTarget::Staging;
  job.batch.packageFile = "/tmp/my album.zip";
  job.pack = PackFormat::Zip;
  return job;
}

TEST(JobFile, EveryOptionComesBackAsWritten) {
  const JobDescription job = BusyJob();
  const std::string text = JobText(job);
  const JobDescription read = ParseJobText(text);
  // Writing the read job again and comparing the two texts checks every written option at once,
  // without comparing the descriptions field by field.
  EXPECT_EQ(JobText(read), text);
  // Every name is written once the options are away from their start.
  for (const std::string_view name : JobOptionNames()) {
    // Each skipped name loses to a choice in BusyJob: output-dir and pdf to zip, watermark-image
    // to the text watermark, and size and preset to percent. These are the groups the refusal
    // cases allow only one of.
    if (name == "output-dir" || name == "pdf" || name == "watermark-image" || name == "size" ||
        name == "preset")
      continue;  // excluded by the choices made
    // The header line comes first, so every option line follows a newline; anchoring on it and on
    // " = " avoids matching a name inside another line's value.
    EXPECT_NE(text.find("\n" + std::string(name) + " = "), std::string::npos) << name;
  }
  const TJobSettings& s = read.batch.job;
  EXPECT_EQ(s.FileNameMask, job.batch.job.FileNameMask);
  EXPECT_EQ(s.WatermarkText, job.batch.job.WatermarkText);
  EXPECT_EQ(*s.WatermarkTextFont, *job.batch.job.WatermarkTextFont);
  EXPECT_EQ(s.RotateBackColor, job.batch.job.RotateBackColor);
  EXPECT_EQ(s.RotateAngle, -12.5);
  EXPECT_EQ(read.batch.filterGrid, job.batch.filterGrid);
  EXPECT_EQ(read.batch.packageFile, "/tmp/my album.zip");
  EXPECT_EQ(read.pack, PackFormat::Zip);
}

// The starting job writes only the header and four lines, and an empty text reads back as exactly
// that job.
TEST(JobFile, TheStartingJobSaysOnlyWhatAlwaysMatters) {
  EXPECT_EQ(JobText({}),
            "# Brisklume job\nformat = same\nquality = 80\nmask = %n.%te\nresize = none\n");
  const JobDescription read = ParseJobText("");
  EXPECT_EQ(JobText(read), JobText({}));
  EXPECT_EQ(read.batch.target, OutputTarget::SourceFolders);
}

// The text mixes a byte-order mark, CR LF endings, a blank line, padding around the value, no
// spaces around '=', and numbers in place of names.
TEST(JobFile, HandWrittenFilesReadAsTheCommandLineDoes) {
  const JobDescription job = ParseJobText(
      "\xEF\xBB\xBF# a comment\r\n"
      "\r\n"
      "  percent = 50  \r\n"
      "method=3\n"
      "watermark-image = /pics/sign.png\n"
      "watermark-pos = 8\n"
      "background = Red\n"
      "output-dir = \"/out/with space \"\n");
  const TJobSettings& s = job.batch.job;
  EXPECT_EQ(s.resizetype, TResizeMode::Percent);  // switched on by its size, as --percent does
  EXPECT_EQ(s.Percent, 50);
  // The number 3 is taken for a resize method just as the command line would take it.
  EXPECT_EQ(s.ResizeMethod, TResizeMethod::Bell);
  EXPECT_EQ(s.WatermarkType, TWatermarkKind::Image);
  EXPECT_EQ(s.WatermarkImageFile, "/pics/sign.png");
  EXPECT_EQ(s.WatermarkPos, TWatermarkPosition::BottomRight);
  // Naming a background colour sets it but leaves rotation off, unlike percent, which switches
  // resizing on.
  EXPECT_EQ(s.RotateBackColor, RGBColor(255, 0, 0));
  EXPECT_FALSE(s.Rotate);
  EXPECT_EQ(job.batch.target, OutputTarget::ManualFolder);
  // The quotes keep the trailing blank, which an unquoted value would lose.
  EXPECT_EQ(job.batch.manualFolder, "/out/with space ");
  // An explicit mode wins over the size given.
  EXPECT_EQ(ParseJobText("preset = 800x600\nresize = none\n").batch.job.resizetype,
            TResizeMode::None);
}

// Each case must throw JobFileError naming the expected line and containing the given part of its
// message.
TEST(JobFile, RefusesWhatItCannotTakeNamingTheLine) {
  struct Case {
    const char* text;
    int line;
    const char* says;
  };
  const Case cases[] = {
      {"quality = 80\nqualty = 90\n", 2, "unknown option \"qualty\""},
      {"--quality = 90\n", 1, "unknown option \"--quality\""},
      {"quality 90\n", 1, "expected NAME = VALUE"},
      {"quality = 80\n\nquality = 90\n", 3, "quality is given twice (first on line 1)"},
      {"quality = 101\n", 1, "between 10 and 100"},
      {"quality = 8O\n", 1, "is not a number"},
      {"percent = 33.3\n", 1, "steps of 0.5"},
      {"format = jpeg\n", 1, "\"jpeg\" is none of same, jpg"},
      {"grayscale = yes\n", 1, "expected true or false"},
      {"size = 800*600\n", 1, "WIDTHxHEIGHT"},
      {"output-dir = out\n", 1, "expected an absolute path"},
      {"watermark-image = sign.png\n", 1, "expected an absolute path"},
      {"filter = 1;2;3;\n", 1, "nine values"},
      {"font = :12\n", 1, "family name"},
      {"watermark-text = \"open\n", 1, "no closing"},
      {"mask = \n", 1, "must not be empty"},
      {"zip = /a.zip\nmask = x\noutput-dir = /out\n", 3, "only one of output-dir, pdf, zip"},
      {"watermark-text = a\nwatermark-image = /b.png\n", 2, "watermark-text, watermark-image"},
      {"percent = 50\npreset = 800x600\n", 2, "only one of size, percent, preset"},
      {"resize = manual\n", 1, "needs size"},
  };
  for (const Case& c : cases) {
    try {
      ParseJobText(c.text);
      // ADD_FAILURE rather than FAIL, so that one accepted text does not stop the remaining cases
      // from running.
      ADD_FAILURE() << "taken: " << c.text;
    } catch (const JobFileError& error) {
      EXPECT_EQ(error.line, c.line) << c.text;
      EXPECT_NE(std::string(error.what()).find(c.says), std::string::npos)
          << c.text << " -> " << error.what();
    }
  }
}

TEST(JobFile, FilesNameTheirPathAndAreWrittenOnlyWhenReadable) {
  test::TempDir dir;
  const std::string file = (dir / "web.job").string();
  JobDescription job = BusyJob();
  WriteJobFile(file, job);
  EXPECT_EQ(JobText(ReadJobFile(file)), JobText(job));

  // The same path is overwritten with a bad second line; ReadJobFile puts the path in front of the
  // line message.
  std::ofstream(file) << "quality = 90\nqualty = 9\n";
  try {
    ReadJobFile(file);
    ADD_FAILURE();
  } catch (const JobFileError& error) {
    EXPECT_EQ(std::string(error.what()), file + ", line 2: unknown option \"qualty\"");
  }
  // A file that cannot be opened throws FileError, not JobFileError, so missing files stay apart
  // from bad contents.
  EXPECT_THROW(ReadJobFile((dir / "none.job").string()), FileError);

  // A folder typed as a relative path is not written: it would mean
  // another place wherever the job is run from.
  job.batch.target = OutputTarget::ManualFolder;
  job.batch.manualFolder = "relative/out";
  const std::string refused = (dir / "refused.job").string();
  // The check runs before anything is written, so a refused job leaves no file behind.
  EXPECT_THROW(WriteJobFile(refused, job), JobFileError);
  EXPECT_FALSE(fs::exists(refused));
}

// ---- brisklume-cli --job and --save-job ---------------------------------

class JobFileCli : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(in_);
    // The two inputs have different shapes, 40x20 and 30x60, so size and aspect options act on
    // each in its own way.
    test::WriteBytes(in_ / "a.bmp", EncodeBmp(test::MakePattern(40, 20)));
    test::WriteBytes(in_ / "b.bmp", EncodeBmp(test::MakePattern(30, 60)));
  }
  CliParse Parse(std::vector<std::string> args) { return test::ParseArgs(std::move(args)); }
  test::TempDir dir_;
  // These members are initialized in declaration order, so dir_ must stay above in_ and job_,
  // which are built from it.
  fs::path in_ = dir_ / "in";
  std::string job_ = (dir_ / "small.job").string();
};

TEST_F(JobFileCli, AJobRunsAsItsOptionsGivenByHand) {
  std::ofstream(job_) << "format = png\nsize = 16x16\naspect = by-height\ngrayscale = true\n"
                      << "output-dir = " << (dir_ / "out").string() << "\n";
  const CliParse byFile = Parse({"--job", job_, in_.string()});
  ASSERT_TRUE(byFile.request) << byFile.err;
  const CliParse byHand = Parse({"-f", "png", "--size", "16x16", "--aspect", "by-height",
                                 "--grayscale", "-o", (dir_ / "out").string(), in_.string()});
  ASSERT_TRUE(byHand.request) << byHand.err;
  // Comparing job texts checks options and package together; run-only settings such as images are
  // compared on their own below.
  EXPECT_EQ(JobText({byFile.request->batch, byFile.request->pack}),
            JobText({byHand.request->batch, byHand.request->pack}));
  EXPECT_EQ(byFile.request->batch.images, byHand.request->batch.images);
}

TEST_F(JobFileCli, TheCommandLineWinsOverTheFile) {
  // The file sets quality, a preset, sepia, a text watermark with its font, and a pdf package; the
  // command line overrides some of these.
  std::ofstream(job_) << "quality = 60\npreset = 800x600\nsepia = 20\n"
                      << "watermark-text = sign\nfont = Sans:30\n"
                      << "pdf = " << (dir_ / "book.pdf").string() << "\n";
  const CliParse parse = Parse({"--job", job_, "-q", "90", "--percent", "50", "--font", "Serif:9",
                                "-o", (dir_ / "out").string(), in_.string()});
  ASSERT_TRUE(parse.request) << parse.err;
  const BatchOptions& batch = parse.request->batch;
  EXPECT_EQ(batch.job.JpegQuality, 90);
  // The command line's --percent replaces the file's preset even though the two are different
  // options, because they share one size group.
  EXPECT_EQ(batch.job.resizetype, TResizeMode::Percent);
  EXPECT_EQ(batch.job.Percent, 50);
  EXPECT_EQ(batch.job.SepiaDepth, 20);  // the file's, where the command line says nothing
  EXPECT_EQ(batch.job.WatermarkText, "sign");
  EXPECT_EQ(batch.job.WatermarkTextFont->name, "Serif");
  EXPECT_EQ(batch.target, OutputTarget::ManualFolder);
  // The command line's -o names a target, so the file's pdf package is dropped.
  EXPECT_FALSE(parse.request->pack);

  // The file's package stands when the command line names no other target.
  const CliParse packed = Parse({"--job", job_, in_.string()});
  ASSERT_TRUE(packed.request) << packed.err;
  EXPECT_EQ(packed.request->pack, PackFormat::Pdf);
  EXPECT_EQ(packed.request->packTarget, (dir_ / "book.pdf").string());
}

TEST_F(JobFileCli, AFileItCannotReadStopsTheRunWithTheLine) {
  std::ofstream(job_) << "quality = 60\nsharpen = 2\n";
  const CliParse parse = Parse({"--job", job_, in_.string()});
  EXPECT_FALSE(parse.request);
  EXPECT_EQ(parse.exitCode, 2);
  // Exit code 2 with one line: the program name, then the path and line as ReadJobFile gives them.
  EXPECT_EQ(parse.err, "brisklume-cli: " + job_ + ", line 2: unknown option \"sharpen\"\n");
  const CliParse missing = Parse({"--job", (dir_ / "none.job").string(), in_.string()});
  EXPECT_EQ(missing.exitCode, 2);
}

TEST_F(JobFileCli, SaveJobWritesTheOptionsAndRunsNothing) {
  // From the folder of the job: its relative paths become absolute.
  const std::string command = "cd " + dir_.path().string() + " && " + test::CliPath().string() +
                              " --save-job saved.job -f jpg -q 70 --size 16x16 -o out";
  std::string output;
  ASSERT_EQ(test::RunCommand(command, &output), 0) << output;
  const JobDescription saved = ReadJobFile((dir_ / "saved.job").string());
  EXPECT_EQ(saved.batch.job.TargetExt, TOutputFormat::Jpg);
  EXPECT_EQ(saved.batch.job.JpegQuality, 70);
  EXPECT_EQ(saved.batch.manualFolder, (dir_ / "out").string());
  // Saving a job creates no output folder, since it processes nothing.
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  // Pictures would be run, not saved.
  EXPECT_EQ(Parse({"--save-job", job_, in_.string()}).exitCode, 2);

  // The saved job makes what its options make by hand.
  fs::create_directory(dir_ / "out");
  ASSERT_EQ(test::RunCommand(test::CliPath().string() + " --job " + (dir_ / "saved.job").string() +
                                 " " + in_.string(),
                             &output),
            0)
      << output;
  fs::create_directory(dir_ / "by-hand");
  ASSERT_EQ(test::RunCommand(test::CliPath().string() + " -f jpg -q 70 --size 16x16 -o " +
                                 (dir_ / "by-hand").string() + " " + in_.string(),
                             &output),
            0)
      << output;
  // The outputs must match byte for byte, not merely in size.
  for (const char* name : {"a.jpg", "b.jpg"})
    EXPECT_EQ(test::ReadBytes(dir_ / "out" / name), test::ReadBytes(dir_ / "by-hand" / name))
        << name;
}

// A new option of the command line must say whether it belongs to a job:
// either a job file takes it, or it is listed here as the run's own.
TEST_F(JobFileCli, EveryOptionIsAJobsOrTheRunsOwn) {
  // These options steer a run rather than describe its pictures, so a job file need not take them.
  const std::set<std::string> runsOwn = {
      "help",   "version",       "threads",    "max-pixels", "memory-limit", "dry-run",
      "report", "report-format", "files-from", "null",       "shard",        "keep-structure",
      "base",   "skip-existing", "watch",      "job",        "save-job",     "overwrite"};
  const CliParse help = Parse({"--help"});
  // The option column of the help: a line's first words, before its text.
  std::set<std::string> named;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(' ');
    // Only lines whose first non-blank character is '-' start an option entry; wrapped description
    // lines are skipped.
    if (start == std::string::npos || line[start] != '-') continue;
    // The option column ends at the first double space. For "  -o, --output-dir DIR  Write", this
    // gives "-o, --output-dir DIR", and the word "--output-dir" becomes "output-dir". A trailing
    // ',' or "=VALUE" is cut off too.
    std::istringstream words(line.substr(start, line.find("  ", start) - start));
    for (std::string word; words >> word;)
      if (word.rfind("--", 0) == 0 && word.size() > 2)
        named.insert(word.substr(2, word.find_first_of(",= ") - 2));
  }
  // Requiring more than 20 names keeps the check from passing with nothing to check if the help
  // layout changes.
  ASSERT_GT(named.size(), 20u) << help.out;
  const std::vector<std::string_view> jobNames = JobOptionNames();
  for (const std::string& name : named)
    EXPECT_TRUE(runsOwn.count(name) ||
                std::find(jobNames.begin(), jobNames.end(), name) != jobNames.end())
        << "--" << name << " is neither a job option nor the run's own";
}

}  // namespace
}  // namespace brisklume
