// What a run may replace besides its own results: files it did not make,
// and originals that hold more frames than a result. Each case runs the
// command line on a small folder and looks at every file that was there
// before, the exit status and the report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "TestSupport.h"
#include "platform/BmpCodec.h"
#include "platform/FileReading.h"
#include "platform/FrameCount.h"
#include "platform/Picture.h"
#include "platform/WebpCodec.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A 1x1 GIF with `frames` images of one black pixel each.
Bytes AnimatedGif(int frames) {
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,  // screen, 2 colours
               0,   0,   0,   255, 255, 255};
  // Each pass adds one identical image block. With frames set to 0 the file has no image at all.
  for (int i = 0; i < frames; ++i)
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,  // image descriptor
                           2, 2, 0x44, 0x01, 0});            // LZW data of one pixel
  gif.push_back(0x3B);
  return gif;
}

// Appends the lowest `bytes` bytes of value, least significant first, and drops the rest. For
// example, value 3 with bytes 3 appends 03 00 00.
void PutLittleEndian(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

// A RIFF chunk is its tag, a 32-bit little-endian size, the payload and a pad byte when the size
// is odd. The size field counts the payload without the pad.
void PutChunk(Bytes& out, const char* fourcc, const Bytes& payload) {
  out.insert(out.end(), fourcc, fourcc + 4);
  PutLittleEndian(out, std::uint32_t(payload.size()), 4);
  out.insert(out.end(), payload.begin(), payload.end());
  if (payload.size() % 2) out.push_back(0);
}

// An animated WebP of `frames` frames, each the same lossy 4x4 picture.
Bytes AnimatedWebp(int frames) {
  const Bytes still = EncodeWebp(test::MakePattern(4, 4), 80, {}, false);
  // The first 12 bytes of a simple WebP are the RIFF tag, its size and WEBP. Dropping them leaves
  // the chunk each frame reuses.
  const Bytes frameChunk(still.begin() + 12, still.end());  // its "VP8 " chunk
  Bytes body = {'W', 'E', 'B', 'P'};
  Bytes header = {0x02, 0, 0, 0};  // animation
  // Canvas width and height are stored minus one in 24 bits, so 3 and 3 describe the 4x4 canvas.
  PutLittleEndian(header, 3, 3);
  PutLittleEndian(header, 3, 3);
  PutChunk(body, "VP8X", header);
  PutChunk(body, "ANIM", Bytes(6, 0));
  for (int i = 0; i < frames; ++i) {
    // Each frame payload holds X and Y offsets of zero in six bytes, the size minus one (3, 3), a
    // duration of 100, one flags byte and then the image chunk.
    Bytes frame(6, 0);  // at 0,0
    PutLittleEndian(frame, 3, 3);
    PutLittleEndian(frame, 3, 3);
    PutLittleEndian(frame, 100, 3);
    frame.push_back(0);
    frame.insert(frame.end(), frameChunk.begin(), frameChunk.end());
    PutChunk(body, "ANMF", frame);
  }
  Bytes file = {'R', 'I', 'F', 'F'};
  // The RIFF size counts everything after the size field, which is exactly body.
  PutLittleEndian(file, std::uint32_t(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// A TIFF of `pages` grey 2x2 pages.
void WriteMultiPageTiff(const fs::path& path, int pages) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  // ASSERT_NE returns from this void function on failure, so no page is written through a null
  // handle.
  ASSERT_NE(tiff, nullptr);
  for (int page = 0; page < pages; ++page) {
    // Every page repeats all its tags because each TIFFWriteDirectory starts a new directory. The
    // last pixel holds the page index, so the pages differ.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    std::uint8_t pixels[4] = {0, 80, 160, std::uint8_t(page)};
    TIFFWriteEncodedStrip(tiff, 0, pixels, sizeof pixels);
    TIFFWriteDirectory(tiff);
  }
  // TIFFClose writes out the last directory and the file structure, so the file is complete only
  // after it.
  TIFFClose(tiff);
}

TEST(FrameCount, CountsFramesAndPagesWithTheFormatsLibraries) {
  test::TempDir dir;
  test::WriteBytes(dir / "three.gif", AnimatedGif(3));
  test::WriteBytes(dir / "one.gif", AnimatedGif(1));
  test::WriteBytes(dir / "four.webp", AnimatedWebp(4));
  test::WriteBytes(dir / "still.webp", EncodeWebp(test::MakePattern(4, 4), 80, {}, false));
  WriteMultiPageTiff(dir / "two.tif", 2);
  WriteMultiPageTiff(dir / "one.tif", 1);
  const Bytes three = AnimatedGif(3);
  // The three-frame GIF has 15 bytes per frame and a 1-byte end. Cutting 9 bytes removes the end
  // and 8 bytes of the third frame, leaving two whole frames to count.
  test::WriteBytes(dir / "cut.gif", Bytes(three.begin(), three.end() - 9));
  test::WriteBytes(dir / "bad.tif", {'I', 'I', 42, 0, 99});
  const struct {
    const char* file;
    PictureFormat format;
    int frames;
  } cases[] = {
      {"three.gif", PictureFormat::Gif, 3},
      {"one.gif", PictureFormat::Gif, 1},
      {"four.webp", PictureFormat::Webp, 4},
      {"still.webp", PictureFormat::Webp, 1},
      {"two.tif", PictureFormat::Tiff, 2},
      {"one.tif", PictureFormat::Tiff, 1},
      // What can be walked of a cut file; a file libtiff refuses counts one.
      {"cut.gif", PictureFormat::Gif, 2},
      {"bad.tif", PictureFormat::Tiff, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(CountFrames(ReadOnlyFile(dir / c.file), c.format), c.frames);
  }
  // The counting stops at its cap rather than walking a file to its end.
  test::WriteBytes(dir / "many.gif", AnimatedGif(kFrameCountCap + 5));
  // The file holds five frames more than the cap, so the count can equal the cap only if counting
  // stops there.
  EXPECT_EQ(CountFrames(ReadOnlyFile(dir / "many.gif"), PictureFormat::Gif), kFrameCountCap);
  // The corpus check runs only where that file is present, and it asks for more than one frame,
  // not an exact count.
  if (test::HaveCorpusFile(test::CorpusDir() / "gifsuite/animated_loop.gif")) {
    EXPECT_GT(CountFrames(ReadOnlyFile(test::CorpusDir() / "gifsuite/animated_loop.gif"),
                          PictureFormat::Gif),
              1);
  }
}

// Every regular file beneath a folder with its bytes.
std::map<std::string, Bytes> FilesBeneath(const fs::path& folder) {
  // Keys are paths relative to folder, so the maps taken before and after a run compare by the
  // same names. Folders are not entries, so an empty folder never appears.
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), folder).string()] = test::ReadBytes(entry.path());
  return files;
}

// The defaults describe a run that exits 0, replaces nothing and changes none of the earlier
// files. Each case in the table sets only what it expects to differ.
struct Case {
  const char* name = "";
  std::map<std::string, Bytes> before{};  // the folder's files, by relative path
  std::string args{};                     // in the folder; the report is added
  int exitStatus = 0;
  std::vector<std::string> statuses{};  // of the report's pictures, in list order
  int replacedCount = 0;
  std::vector<std::string> changed{};  // of the files before, those the run changes
  std::string reasonHas{};             // in the first picture's reason
  std::string noteHas{};               // in the first picture's notes
};

class ReplacingCases : public ::testing::Test {
 protected:
  int Run(const std::string& args, std::string* output) {
    // The run happens inside the folder, so relative names in args and report.json resolve there.
    // The report is always requested, which is why every case can read it.
    return test::RunCommand("cd " + dir_.path().string() + " && " + test::CliPath().string() +
                                " --report report.json " + args,
                            output);
  }
  test::TempDir dir_;
};

TEST_F(ReplacingCases, ResultsReplaceOnlyWhatTheyMay) {
  const Bytes photo = EncodeBmp(test::MakePattern(8, 6));
  const Bytes unrelated = {'m', 'i', 'n', 'e'};
  const Bytes gif = AnimatedGif(3);
  const Bytes webp = AnimatedWebp(2);
  // The mask case's source name is listed, yet its expanded result name xbmp.bmp is not, so that
  // file counts as one the run did not make.
  const std::vector<Case> cases = {
      {.name = "a result next to its source keeps an unrelated file of its name",
       .before = {{"photo.bmp", photo}, {"photo.png", unrelated}},
       .args = "-f png photo.bmp",
       .exitStatus = 1,
       .statuses = {"skipped"},
       .reasonHas = "would replace photo.png, which this run did not make; --overwrite replaces "
                    "existing files"},
      {.name = "--overwrite replaces it, reported",
       .before = {{"photo.bmp", photo}, {"photo.png", unrelated}},
       .args = "-f png --overwrite photo.bmp",
       .statuses = {"replaced"},
       .replacedCount = 1,
       .changed = {"photo.png"}},
      {.name = "a mask expanding to an unlisted name keeps that file",
       .before = {{"x%oe.bmp", photo}, {"xbmp.bmp", unrelated}},
       .args = "x%oe.bmp",
       .exitStatus = 1,
       .statuses = {"skipped"},
       .reasonHas = "would replace xbmp.bmp, which this run did not make"},
      {.name = "the in-place default replaces its own source",
       .before = {{"photo.bmp", photo}},
       .args = "--percent 50 photo.bmp",
       .statuses = {"written"},
       .changed = {"photo.bmp"}},
      {.name = "into an output folder a file is replaced, counted and reported",
       .before = {{"in/photo.bmp", photo},
                  {"out/photo.bmp", unrelated},
                  {"out/other.bmp", unrelated}},
       .args = "-o out in",
       .statuses = {"replaced"},
       .replacedCount = 1,
       .changed = {"out/photo.bmp"}},
      {.name = "an earlier run's result blocks a second run next to the sources",
       .before = {{"photo.bmp", photo},
                  {"photo.png",
                   EncodePicture(test::MakePattern(8, 6), PictureFormat::Png, 80, {}, false)}},
       .args = "-f png --percent 50 photo.bmp",
       .exitStatus = 1,
       .statuses = {"skipped"},
       .reasonHas = "--overwrite"},
      {.name = "an animated GIF is not saved over itself",
       .before = {{"anim.gif", gif}},
       .args = "anim.gif",
       .exitStatus = 1,
       .statuses = {"skipped"},
       .reasonHas = "would keep 1 of 3 frames"},
      {.name = "--overwrite saves it over itself all the same, with a note",
       .before = {{"anim.gif", gif}},
       .args = "--overwrite anim.gif",
       .statuses = {"written"},
       .changed = {"anim.gif"},
       .noteHas = "1 of 3 frames kept"},
      {.name = "an animated WebP goes into another file with a note",
       .before = {{"anim.webp", webp}},
       .args = "-f png anim.webp",
       .statuses = {"written"},
       .noteHas = "1 of 2 frames kept"},
      {.name = "a multi-page TIFF is not saved over itself",
       .before = {{"pages.tif", {}}},
       .args = "pages.tif",
       .exitStatus = 1,
       .statuses = {"skipped"},
       .reasonHas = "would keep 1 of 3 frames"},
      {.name = "packages stage their results as before",
       .before = {{"photo.bmp", photo}, {"photo.png", unrelated}},
       .args = "-f png --zip pack.zip photo.bmp",
       .statuses = {"written"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is wiped and rebuilt for each case, so no result or report from one case reaches
    // the next and the table's order does not matter.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    for (const auto& [name, bytes] : c.before) {
      fs::create_directories((dir_.path() / name).parent_path());
      // pages.tif is written by libtiff with three pages instead of from the table's empty bytes.
      if (name == "pages.tif")
        WriteMultiPageTiff(dir_ / name, 3);
      else
        test::WriteBytes(dir_ / name, bytes);
    }
    // before is read back from disk, not taken from c.before, so it also holds the real bytes of
    // pages.tif.
    const std::map<std::string, Bytes> before = FilesBeneath(dir_.path());
    std::string output;
    EXPECT_EQ(Run(c.args, &output), c.exitStatus) << output;

    const std::map<std::string, Bytes> after = FilesBeneath(dir_.path());
    for (const auto& [name, bytes] : before) {
      // A file listed in changed must differ afterwards and every other earlier file must stay
      // byte-identical. No earlier file may vanish. Files the run adds are not checked.
      const bool mayChange = std::find(c.changed.begin(), c.changed.end(), name) != c.changed.end();
      ASSERT_TRUE(after.count(name)) << name;
      EXPECT_EQ(after.at(name) != bytes, mayChange) << name;
    }
    const auto report = nlohmann::json::parse(test::ReadBytes(dir_ / "report.json"));
    // The report must hold exactly as many pictures as expected statuses, compared in order.
    ASSERT_EQ(report["pictures"].size(), c.statuses.size()) << report;
    for (std::size_t i = 0; i < c.statuses.size(); ++i)
      EXPECT_EQ(report["pictures"][i]["status"], c.statuses[i]) << report;
    EXPECT_EQ(report["replaced"], c.replacedCount);
    // A reason must appear both in the first picture's report entry and in the printed output.
    if (!c.reasonHas.empty()) {
      EXPECT_NE(report["pictures"][0]["reason"].get<std::string>().find(c.reasonHas),
                std::string::npos)
          << report;
      EXPECT_NE(output.find(c.reasonHas), std::string::npos) << output;
    }
    if (!c.noteHas.empty()) {
      // When notes is absent, value() gives an empty array and the any_of check fails.
      const auto notes = report["pictures"][0].value("notes", nlohmann::json::array());
      EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const nlohmann::json& note) {
        return note.get<std::string>().find(c.noteHas) != std::string::npos;
      })) << report;
    }
    // Whenever something was replaced, the printed summary must carry the count, e.g. "1
    // replaced".
    if (c.replacedCount > 0) {
      EXPECT_NE(output.find(std::to_string(c.replacedCount) + " replaced"), std::string::npos)
          << output;
    }
  }
}

// A second run of the same job next to the sources is told what to do, and
// --skip-existing or --overwrite let it through; the dry run says the same.
TEST_F(ReplacingCases, ASecondRunInPlaceSaysWhatToDo) {
  test::WriteBytes(dir_ / "photo.bmp", EncodeBmp(test::MakePattern(8, 6)));
  std::string output;
  // The first run makes photo.png. A later run next to the same source does not count that file as
  // its own.
  ASSERT_EQ(Run("-f png photo.bmp", &output), 0) << output;
  const Bytes first = test::ReadBytes(dir_ / "photo.png");

  // The dry run already exits 1 and prints the advice to use --overwrite.
  EXPECT_EQ(Run("--dry-run -f png photo.bmp", &output), 1) << output;
  EXPECT_NE(output.find("would skip photo.bmp: would replace photo.png, which this run did not "
                        "make; --overwrite replaces existing files"),
            std::string::npos)
      << output;
  // --skip-existing counts the picture under exist and exits 0. The overwrite dry run still says
  // it would replace, but nothing is written, as the byte comparison that follows shows.
  EXPECT_EQ(Run("-f png --skip-existing photo.bmp", &output), 0) << output;
  EXPECT_NE(output.find("0 written, 0 skipped, 1 exist"), std::string::npos) << output;
  EXPECT_EQ(Run("--dry-run -f png --overwrite photo.bmp", &output), 0) << output;
  EXPECT_NE(output.find("would replace photo.png, which this run did not make"), std::string::npos)
      << output;
  EXPECT_EQ(test::ReadBytes(dir_ / "photo.png"), first);

  // The real overwrite at 50 percent gives different bytes and is counted as replaced, not
  // written.
  EXPECT_EQ(Run("-f png --overwrite --percent 50 photo.bmp", &output), 0) << output;
  EXPECT_NE(output.find("0 written, 1 replaced, 0 skipped"), std::string::npos) << output;
  EXPECT_NE(test::ReadBytes(dir_ / "photo.png"), first);
}

// A watch's results of its own earlier arrivals are its own: a picture that
// arrives again replaces its result as "written". A result some earlier
// session left, older than its picture, is made again as "replaced".
TEST_F(ReplacingCases, AWatchOwnsTheResultsOfItsEarlierArrivals) {
  using namespace std::chrono_literals;
  const fs::path in = dir_ / "in", out = dir_ / "out", report = dir_ / "r.jsonl";
  fs::create_directories(in);
  fs::create_directories(out);
  test::WriteBytes(in / "old.bmp", EncodeBmp(test::MakePattern(30, 20)));
  test::WriteBytes(out / "old.bmp", {'o', 'l', 'd'});
  // The stale out/old.bmp is dated an hour back, older than its picture, so the watch makes it
  // again as replaced.
  fs::last_write_time(out / "old.bmp", fs::file_time_type::clock::now() - 1h);
  // The child execs a shell that execs the CLI, so the pid is the CLI's own and SIGTERM reaches it
  // directly. _exit ends a child whose exec failed without running the parent's exit handlers.
  const pid_t child = fork();
  if (child == 0) {
    const std::string command = "exec " + test::CliPath().string() + " --watch '" + in.string() +
                                "' -o '" + out.string() + "' --report '" + report.string() +
                                "' --report-format jsonl > /dev/null 2>&1";
    execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    _exit(127);
  }
  // Gives 0 while the file is missing or unreadable, so WaitFor keeps polling until the expected
  // width appears.
  auto widthOf = [](const fs::path& path) {
    try {
      return LoadPicture(path).bitmap.width();
    } catch (const std::exception&) {
      return 0;
    }
  };
  EXPECT_TRUE(test::WaitFor([&] { return widthOf(out / "old.bmp") == 30; }));
  // new.bmp arrives twice with different widths. The width of 12 shows that the second arrival
  // replaced the watch's own earlier result.
  test::WriteBytes(in / "new.bmp", EncodeBmp(test::MakePattern(10, 10)));
  EXPECT_TRUE(test::WaitFor([&] { return widthOf(out / "new.bmp") == 10; }));
  test::WriteBytes(in / "new.bmp", EncodeBmp(test::MakePattern(12, 10)));
  EXPECT_TRUE(test::WaitFor([&] { return widthOf(out / "new.bmp") == 12; }));
  // The watch must end on SIGTERM with exit status 0.
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::vector<std::string> statuses;
  nlohmann::json summary;
  std::ifstream lines(report);
  // Each jsonl line is either a picture record or a summary, and the last summary wins. Records
  // are reduced to file name and status so they compare in arrival order.
  for (std::string line; std::getline(lines, line);) {
    const auto json = nlohmann::json::parse(line);
    if (json.contains("summary"))
      summary = json["summary"];
    else
      statuses.push_back(fs::path(json["source"].get<std::string>()).filename().string() + " " +
                         json["status"].get<std::string>());
  }
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"old.bmp replaced", "new.bmp written", "new.bmp written"}));
  // One replaced (old.bmp) and two written (new.bmp twice).
  EXPECT_EQ(summary["replaced"], 1) << summary;
  EXPECT_EQ(summary["written"], 2) << summary;
}

}  // namespace
}  // namespace brisklume
