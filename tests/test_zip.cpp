/*
 * Checks PackToZip and IsStoredInZip end to end. Each test stages files in a temporary folder,
 * packs them, and reads the archive back through libzip. Where zipinfo and unzip are installed, it
 * also checks the archive with those programs. Fixed generators produce data that Deflate shrinks
 * or cannot shrink, so stored and deflated entries can be told apart. Further tests cover UTF-8
 * and non-UTF-8 names, per-file progress, updating an existing archive, and failures. A failure
 * must throw PackError, or let the progress handler's own exception through, and must leave the
 * target's folder as it was.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <functional>
#include <map>
#include <sstream>

#include "TestSupport.h"
#include "output/ZipPacker.h"

namespace brisklume {
namespace {

using test::fs::path;
using Bytes = std::vector<std::uint8_t>;
using Contents = std::map<std::string, Bytes>;  // by file or entry name

// Raw bytes of the string with no terminating zero, so text can serve both as file content and as
// an expected entry.
Bytes Text(const std::string& text) { return {text.begin(), text.end()}; }

// Bytes that Deflate shrinks a lot, like the flat areas of a BMP.
Bytes Compressible(std::size_t size) {
  Bytes bytes(size);
  // Runs of 64 equal bytes cycling through 0, 1 and 2: bytes 0–63 are 0, 64–127 are 1, 128–191 are
  // 2, and byte 192 starts again at 0.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i / 64 % 3);
  return bytes;
}

// Bytes that do not compress, like JPEG data.
Bytes Noise(std::size_t size) {
  Bytes bytes(size);
  // The fixed seed makes every run produce the same bytes.
  std::uint32_t state = 12345;
  // Each step advances a 32-bit linear congruential state, which wraps on overflow, and keeps only
  // its top 8 bits.
  for (auto& b : bytes) b = std::uint8_t((state = state * 1664525 + 1013904223) >> 24);
  return bytes;
}

// Creates the folder with any parents, then writes each file directly in it; names are used byte
// for byte, so non-UTF-8 names reach the file system unchanged.
void Stage(const path& folder, const Contents& files) {
  test::fs::create_directories(folder);
  for (const auto& [name, bytes] : files) test::WriteBytes(folder / name, bytes);
}

// Every entry of an archive with its data, read back through libzip.
Contents ReadArchive(const path& archive) {
  int code = 0;
  // Opened read-only; on failure zip is null and code holds libzip's error, so the loop is skipped
  // and an empty map is returned.
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
  if (!zip) ADD_FAILURE() << "cannot open " << archive << ", libzip error " << code;
  Contents entries;
  for (zip_int64_t i = 0; zip && i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(zip, zip_uint64_t(i), 0, &stat);
    // stat.size is the uncompressed size, so one zip_fread call must return the whole entry, which
    // the next expectation checks.
    Bytes data(stat.size);
    zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(i), 0);
    EXPECT_EQ(zip_fread(file, data.data(), data.size()), zip_int64_t(data.size()));
    zip_fclose(file);
    entries[stat.name] = data;
  }
  // zip_discard closes the archive without writing anything back to it.
  if (zip) zip_discard(zip);
  return entries;
}

// What lies directly in a folder, to see that a failure changed nothing.
Contents Snapshot(const path& folder) {
  Contents files;
  // With an error code, a missing folder yields an empty map instead of throwing; the
  // missing-target-folder case relies on this.
  std::error_code ec;
  for (const auto& entry : test::fs::directory_iterator(folder, ec))
    files[entry.path().filename().string()] =
        entry.is_regular_file() ? test::ReadBytes(entry.path()) : Text("<folder>");
  return files;
}

bool HaveZipClients() { return test::HaveProgram("zipinfo") && test::HaveProgram("unzip"); }

// Single quotes make the shell pass a path with spaces or non-ASCII bytes as one argument.
std::string Shell(const path& file) { return "'" + file.string() + "'"; }

// zipinfo's compression method per entry name ("stor", "defX", ...).
std::map<std::string, std::string> MethodsByZipinfo(const path& archive) {
  std::string listing;
  EXPECT_EQ(test::RunCommand("LC_ALL=C.UTF-8 zipinfo " + Shell(archive), &listing), 0) << listing;
  std::map<std::string, std::string> methods;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // Header and total lines are skipped; only per-entry lines begin with a dash.
    if (line.empty() || line[0] != '-') continue;  // entry lines start with the permissions
    std::istringstream fields(line);
    std::string permissions, version, system, size, kind, method, date, time, name;
    // Skips the fields before the name by position; the sixth field is the compression method.
    fields >> permissions >> version >> system >> size >> kind >> method >> date >> time >> std::ws;
    // The rest of the line after the skipped blanks is the name, so a name with spaces stays
    // whole.
    std::getline(fields, name);
    methods[name] = method;
  }
  return methods;
}

void ExpectPassesUnzipTest(const path& archive) {
  std::string output;
  // unzip -t checks every entry's data and exits with 0 only when all of them pass.
  EXPECT_EQ(test::RunCommand("unzip -t " + Shell(archive), &output), 0) << output;
}

TEST(ZipPacker, StoreListByExtensionIgnoringCase) {
  const std::pair<const char*, bool> cases[] = {
      {"photo.jpg", true},    {"PHOTO.JPEG", true}, {"a.Png", true},   {"a.gif", true},
      {"b.tgz", true},        {"c.dvr-ms", true},   {"d.7zp", true},   {"/x/y.zip", true},
      {"a.bmp", false},       {"a.BMP", false},     {"a.exe", false},  {"a.jpg.bmp", false},
      {"noextension", false}, {"a.", false},        {"a.jpgx", false},
  };
  // Only the last extension counts, compared without case. So a.jpg.bmp is deflated, and a folder
  // in the path is ignored. A trailing dot or no dot at all gives no stored extension.
  for (const auto& [name, stored] : cases) EXPECT_EQ(IsStoredInZip(name), stored) << name;
}

TEST(ZipPacker, PacksEveryStagedFileUnderItsPlainName) {
  test::TempDir dir;
  // Covers upper-case and four-letter extensions, a hidden name starting with a dot, and an empty
  // file.
  const Contents staged = {{"a.jpg", Noise(5000)},      {"b.JPG", Noise(3000)},
                           {"c.jpeg", Noise(100)},      {"d.bmp", Compressible(20000)},
                           {".hidden.png", Noise(700)}, {"e.gif", Noise(0)}};
  Stage(dir / "staging", staged);
  test::fs::create_directory(dir / "staging" / "sub");  // subfolders are not packed
  const path target = dir / "out.zip";

  const PackResult result = PackToZip(dir / "staging", target.string());

  EXPECT_EQ(result.packed, int(staged.size()));
  EXPECT_TRUE(result.skipped.empty());
  // Map equality proves that names and bytes match and that no extra entry exists.
  EXPECT_EQ(ReadArchive(target), staged);
  // The subfolder adds one snapshot entry; the count shows the staged files were neither moved nor
  // deleted.
  EXPECT_EQ(Snapshot(dir / "staging").size(), staged.size() + 1) << "staged files must stay";
}

TEST(ZipPacker, RealClientsSeeStoredPicturesAndDeflatedBitmap) {
  if (!HaveZipClients()) GTEST_SKIP() << "zipinfo/unzip not installed";
  test::TempDir dir;
  Stage(dir / "staging", {{"a.jpg", Noise(4000)},
                          {"b.jpg", Noise(2000)},
                          {"c.JPG", Noise(1000)},
                          {"d.bmp", Compressible(30000)},
                          {"e.png", Noise(500)},
                          {"f.gif", Noise(300)}});
  const path target = dir / "out.zip";
  PackToZip(dir / "staging", target.string());

  const auto methods = MethodsByZipinfo(target);
  // A different count ends the test before the per-name checks.
  ASSERT_EQ(methods.size(), 6u);
  for (const char* name : {"a.jpg", "b.jpg", "c.JPG", "e.png", "f.gif"})
    EXPECT_EQ(methods.at(name), "stor") << name;
  // Any Deflate level passes, since zipinfo writes "def" followed by a letter for the level.
  EXPECT_EQ(methods.at("d.bmp").substr(0, 3), "def");
  ExpectPassesUnzipTest(target);
}

TEST(ZipPacker, NamesAreUtf8) {
  test::TempDir dir;
  const std::string name = "Привет ü.jpg";
  Stage(dir / "staging", {{name, Noise(100)}});
  const path target = dir / "out.zip";
  PackToZip(dir / "staging", target.string());

  const Bytes archive = test::ReadBytes(target);
  ASSERT_GE(archive.size(), 8u);
  // The flag field of the first local header sits at offsets 6 and 7, little-endian, so its bit 11
  // is bit 3 (0x08) of byte 7.
  EXPECT_TRUE(archive[7] & 0x08) << "language encoding flag (bit 11) of the local header";
  EXPECT_EQ(ReadArchive(target).begin()->first, name);

  // The byte-level checks above run even without the clients; only the rest is skipped.
  if (!HaveZipClients()) GTEST_SKIP() << "zipinfo/unzip not installed";
  std::string listing;
  EXPECT_EQ(test::RunCommand("LC_ALL=C.UTF-8 unzip -Z1 " + Shell(target), &listing), 0);
  // unzip -Z1 lists only entry names, one per line, so exactly one line is expected.
  EXPECT_EQ(listing, name + "\n");
  ExpectPassesUnzipTest(target);
}

// A name that is not UTF-8 must not fail the archive: its stray bytes are
// read as Latin-1, or written as %XX when that name is taken.
TEST(ZipPacker, NamesThatAreNotUtf8EnterMadeValid) {
  test::TempDir dir;
  Stage(dir / "staging", {{"caf\xE9.jpg", Noise(10)},
                          {"caf\xC3\xA9.jpg", Noise(11)},  // the same name in UTF-8
                          {"\xFF\xFE.png", Noise(12)},
                          {"a\xC3.bmp", Noise(13)}});  // a sequence cut short
  const path target = dir / "out.zip";
  PackToZip(dir / "staging", target.string());
  std::map<std::string, std::size_t> sizes;
  for (const auto& [name, bytes] : ReadArchive(target)) sizes[name] = bytes.size();
  // caf\xE9 read as Latin-1 would equal the valid UTF-8 name of the second file, so its 0xE9 is
  // written as %E9. 0xFF 0xFE become the two-byte UTF-8 forms of those Latin-1 characters. The
  // lone 0xC3 becomes C3 83. The valid UTF-8 name is kept as it is.
  EXPECT_EQ(sizes, (std::map<std::string, std::size_t>{{"caf%E9.jpg", 10},
                                                       {"caf\xC3\xA9.jpg", 11},
                                                       {"\xC3\xBF\xC3\xBE.png", 12},
                                                       {"a\xC3\x83.bmp", 13}}));
  // Every reading of a name taken: no entry replaces another, the packing fails.
  Stage(dir / "staging2",
        {{"caf\xE9.jpg", Noise(10)}, {"caf\xC3\xA9.jpg", Noise(11)}, {"caf%E9.jpg", Noise(12)}});
  // Both the Latin-1 reading and the %XX form are taken by other staged files, so packing throws
  // and no archive is created.
  EXPECT_THROW(PackToZip(dir / "staging2", (dir / "taken.zip").string()), PackError);
  EXPECT_FALSE(test::fs::exists(dir / "taken.zip"));

  if (!HaveZipClients()) GTEST_SKIP() << "zipinfo/unzip not installed";
  ExpectPassesUnzipTest(target);
}

TEST(ZipPacker, ReportsProgressPerFileByBytes) {
  test::TempDir dir;
  // The first file holds most of the bytes; the empty c.jpg must still report 100.
  const Contents staged = {{"a.jpg", Noise(300000)},
                           {"b.bmp", Compressible(200000)},
                           {"c.jpg", Noise(0)},
                           {"d.png", Noise(10)}};
  // A folder name with a space checks that the staging path is handled whole.
  Stage(dir / "sub folder", staged);
  std::vector<PackProgress> reports;
  PackToZip(dir / "sub folder", (dir / "out.zip").string(),
            [&](const PackProgress& p) { reports.push_back(p); });

  ASSERT_FALSE(reports.empty());
  // Names in map order, which is sorted; file numbers must follow this order, with file 1 being
  // the first name.
  const auto names = [&] {
    std::vector<std::string> list;
    for (const auto& [name, bytes] : staged) list.push_back(name);
    return list;
  }();
  std::vector<bool> finished(names.size(), false);
  PackProgress previous;
  for (const PackProgress& p : reports) {
    EXPECT_EQ(p.fileCount, int(names.size()));
    // ASSERT, because the number is used as an index on the next line.
    ASSERT_TRUE(p.fileNumber >= 1 && p.fileNumber <= p.fileCount) << p.fileNumber;
    EXPECT_EQ(p.fileName, names[std::size_t(p.fileNumber - 1)]);
    EXPECT_TRUE(p.itemPercent >= 0 && p.itemPercent <= 100) << p.itemPercent;
    EXPECT_GE(p.fileNumber, previous.fileNumber);
    EXPECT_GE(p.totalPercent, previous.totalPercent);
    // Within one file the item percent never falls; a new file may start again lower.
    if (p.fileNumber == previous.fileNumber) {
      EXPECT_GE(p.itemPercent, previous.itemPercent);
    }
    if (p.itemPercent == 100) finished[std::size_t(p.fileNumber - 1)] = true;
    previous = p;
  }
  EXPECT_EQ(finished, std::vector<bool>(names.size(), true)) << "every file ends with 100 %";
  EXPECT_EQ(reports.back().totalPercent, 100);
  // The first file holds most of the bytes: its completion is most of the total.
  const auto firstDone = std::find_if(reports.begin(), reports.end(),
                                      [](const PackProgress& p) { return p.itemPercent == 100; });
  EXPECT_EQ(firstDone->fileNumber, 1);
  // 300000 * 100 / 500010 is 59.998, so the total percent is rounded down, not to the nearest
  // value.
  EXPECT_EQ(firstDone->totalPercent, 59);  // 300000 of 500010 bytes
}

TEST(ZipPacker, UpdatesAnExistingArchive) {
  test::TempDir dir;
  const path target = dir / "out.zip";
  Stage(dir / "first", {{"b.bmp", Text("old b")}, {"c.jpg", Text("old c")}});
  // Creates the archive that the second packing must update.
  PackToZip(dir / "first", target.string());
  Stage(dir / "second", {{"a.jpg", Text("new a")}, {"c.jpg", Text("new c")}});

  std::vector<std::pair<int, std::string>> files;  // as reported, in order
  // Records each file once, at its first report.
  const PackResult result = PackToZip(dir / "second", target.string(), [&](const PackProgress& p) {
    if (files.empty() || files.back().first != p.fileNumber)
      files.emplace_back(p.fileNumber, p.fileName);
  });

  // Only the second run's files count as packed; b.bmp is carried over from the existing archive.
  EXPECT_EQ(result.packed, 2);
  EXPECT_EQ(
      ReadArchive(target),
      (Contents{{"a.jpg", Text("new a")}, {"b.bmp", Text("old b")}, {"c.jpg", Text("new c")}}));
  // The replaced entry keeps its place, so it is written before the new one.
  EXPECT_EQ(files, (std::vector<std::pair<int, std::string>>{{1, "c.jpg"}, {2, "a.jpg"}}));
  if (HaveZipClients()) ExpectPassesUnzipTest(target);
}

// A failed packing throws and leaves the target's folder exactly as it was.
struct FailureCase {
  // Shown by SCOPED_TRACE, so a failing expectation names its case.
  const char* label;
  const char* target;                                 // relative to the test folder
  std::function<void(const path& dir)> arrange;       // staging folder is dir/"staging"
  std::function<void(const path& dir)> whilePacking;  // run at the first progress report
  // A substring that error.what() must contain.
  const char* messagePart;
};

TEST(ZipPacker, FailuresThrowAndLeaveNoTrace) {
  const auto stageTwo = [](const path& dir) {
    // a.jpg is large and sorts before z.bmp, so the first progress report comes before z.bmp is
    // read.
    Stage(dir / "staging", {{"a.jpg", Noise(200000)}, {"z.bmp", Compressible(1000)}});
  };
  const FailureCase cases[] = {
      {"empty staging folder", "out.zip",
       [](const path& dir) { test::fs::create_directory(dir / "staging"); }, nullptr,
       "Nothing to pack"},
      {"missing staging folder", "out.zip", [](const path&) {}, nullptr, "Nothing to pack"},
      {"missing target folder", "missing/out.zip", stageTwo, nullptr, "temporary file"},
      {"target is a folder", "out.zip",
       [&](const path& dir) {
         stageTwo(dir);
         test::fs::create_directory(dir / "out.zip");
       },
       nullptr, "folder"},
      {"target is not a ZIP archive", "out.zip",
       [&](const path& dir) {
         stageTwo(dir);
         test::WriteBytes(dir / "out.zip", Text("just some text, not an archive\n"));
       },
       nullptr, "Not a zip archive"},
      {"empty target file", "out.zip",
       [&](const path& dir) {
         stageTwo(dir);
         // A zero-length file still has to be refused as an archive.
         test::WriteBytes(dir / "out.zip", {});
       },
       nullptr, "Not a zip archive"},
      {"staged file vanishes, new archive", "out.zip", stageTwo,
       [](const path& dir) { test::fs::remove(dir / "staging" / "z.bmp"); }, "z.bmp"},
      {"staged file replaced by a folder, existing archive", "out.zip",
       [&](const path& dir) {
         Stage(dir / "old", {{"kept.jpg", Text("kept")}});
         // An earlier successful packing creates the existing archive; the failed update must
         // leave it byte for byte.
         PackToZip(dir / "old", (dir / "out.zip").string());
         stageTwo(dir);
       },
       [](const path& dir) {
         test::fs::remove(dir / "staging" / "z.bmp");
         // Replaces the file with a folder of the same name, so reading it fails instead of
         // finding nothing.
         test::fs::create_directory(dir / "staging" / "z.bmp");
       },
       "z.bmp"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    c.arrange(dir.path());
    const path target = dir / c.target;
    // The snapshot is taken after arrange, so any existing archive or file at the target is part
    // of what must stay unchanged.
    const Contents before = Snapshot(target.parent_path());
    bool arranged = false;
    const auto progress = [&](const PackProgress&) {
      // Runs the mid-packing change only once, at the first report; later reports only keep
      // arranged set.
      if (c.whilePacking && !arranged) c.whilePacking(dir.path());
      arranged = true;
    };
    try {
      PackToZip(dir / "staging", target.string(), progress);
      // Reached only when PackToZip returns normally.
      ADD_FAILURE() << "no PackError";
    } catch (const PackError& error) {
      EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos) << error.what();
    }
    // Equal snapshots mean no temporary file is left and the existing target is untouched.
    EXPECT_EQ(Snapshot(target.parent_path()), before);
    // Without this check, a case whose packing failed before any report would pass without testing
    // the mid-packing change.
    EXPECT_TRUE(!c.whilePacking || arranged) << "the packing never got going";
  }
}

TEST(ZipPacker, ProgressHandlerExceptionsReachTheCaller) {
  test::TempDir dir;
  Stage(dir / "staging", {{"a.jpg", Noise(100000)}, {"b.bmp", Compressible(1000)}});
  const path target = dir / "out.zip";
  // The handler throws on its first call; the same std::runtime_error reaches the caller, not a
  // PackError.
  EXPECT_THROW(PackToZip(dir / "staging", target.string(),
                         [](const PackProgress&) { throw std::runtime_error("stop"); }),
               std::runtime_error);
  // No partial archive remains after the handler aborts.
  EXPECT_FALSE(test::fs::exists(target));
}

}  // namespace
}  // namespace brisklume
