// What people wrote into their pictures, through brisklume-cli runs and
// checked with exiftool: captions, copyright notices, keywords and ratings
// travel from every format into every format that holds them; --metadata
// no-gps and none take away what they say and nothing else; nothing in a
// result claims what it no longer holds; --keep-dates gives results their
// pictures' dates without upsetting --skip-existing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "platform/Picture.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// What people write, as photo applications write it: into XMP, and for
// the formats that hold it into IPTC as well; and where the camera was,
// into the EXIF GPS directory and XMP.
constexpr char kWritten[] =
    "'-XMP-dc:Description=A caption' '-XMP-dc:Rights=(c) The Photographer' "
    "-XMP-dc:Subject=alps -XMP-dc:Subject=snow -XMP-xmp:Rating=4 "
    "'-XMP-exif:GPSLatitude=48.8584 N' '-XMP-exif:GPSLongitude=2.2945 E' "
    "-GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E ";
constexpr char kWrittenIptc[] =
    "'-IPTC:Caption-Abstract=A caption' '-IPTC:CopyrightNotice=(c) The Photographer' "
    "-IPTC:Keywords=alps -IPTC:Keywords=snow -IPTC:City=Paris ";

class MetadataRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool not installed";
    camera_ = test::CorpusDir() / "exif" / "DSCN0010.jpg";
    if (!test::HaveCorpusFile(camera_)) GTEST_SKIP() << "corpus missing";
  }

  int Run(const std::string& args, std::string* output = nullptr) {
    return test::RunCommand(test::CliPath().string() + " " + args, output);
  }

  static std::string Tool(const std::string& command) {
    std::string output;
    test::RunCommand(command, &output);
    return output;
  }

  // Writes the tags into the file with exiftool.
  static void Tag(const fs::path& file, const std::string& assignments) {
    ASSERT_EQ(test::RunCommand("exiftool -q -q -overwrite_original " + assignments + Quoted(file)),
              0)
        << file;
  }

  // What exiftool reads of the files, by file name: its tags by group and
  // name ("XMP-dc:Subject"), numbers as numbers.
  static std::map<std::string, nlohmann::json> Tags(const std::vector<fs::path>& files,
                                                    const std::string& tags = "-a -G1 -n ") {
    std::string command = "exiftool -j -q -q " + tags;
    for (const fs::path& file : files) command += Quoted(file) + " ";
    std::map<std::string, nlohmann::json> read;
    for (const nlohmann::json& entry : nlohmann::json::parse(Tool(command)))
      read[fs::path(entry["SourceFile"].get<std::string>()).filename().string()] = entry;
    return read;
  }

  // A source of each format: the camera's picture in it, without the
  // camera's own metadata, then written into by exiftool.
  std::vector<fs::path> MakeSources() {
    const fs::path plain = dir_ / "plain";
    fs::create_directories(plain);
    fs::copy_file(camera_, plain / "camera.jpg");
    std::vector<fs::path> sources;
    for (const char* format : {"jpg", "png", "webp", "heic", "avif", "tiff"}) {
      EXPECT_EQ(Run("--metadata none -f " + std::string(format) + " --mask from_%te.%te -o " +
                    Quoted(dir_.path()) + " " + Quoted(plain / "camera.jpg")),
                0);
      const fs::path source = dir_ / ("from_" + std::string(format) + "." + format);
      const bool holdsIptc = std::string(format) == "jpg" || std::string(format) == "tiff";
      Tag(source, std::string(kWritten) + (holdsIptc ? kWrittenIptc : ""));
      sources.push_back(source);
    }
    fs::remove_all(plain);
    return sources;
  }

  test::TempDir dir_;
  fs::path camera_;
};

// Six formats in, six out, halved: the result's XMP says what its source's
// said, IPTC goes where it can, the camera's location stays under the
// default policy, and the size a result states is its own.
TEST_F(MetadataRuns, WhatPeopleWroteTravelsFromEveryFormatIntoEveryFormat) {
  const std::vector<fs::path> sources = MakeSources();
  std::vector<fs::path> results;
  for (const char* format : {"jpg", "png", "webp", "heic", "avif", "tiff"}) {
    const fs::path out = dir_ / format;
    fs::create_directories(out);
    std::string list;
    for (const fs::path& source : sources) list += Quoted(source) + " ";
    ASSERT_EQ(Run("--percent 50 -f " + std::string(format) + " -o " + Quoted(out) + " " + list), 0)
        << format;
    for (const fs::path& source : sources)
      results.push_back(out / (source.stem().string() + "." + format));
  }
  const auto read = Tags(results);
  for (const fs::path& result : results) {
    SCOPED_TRACE(result.string());
    const std::string format = result.extension().string();
    const std::string from = result.stem().string();
    const nlohmann::json& tags = read.at(result.filename().string());
    EXPECT_EQ(tags.value("XMP-dc:Description", ""), "A caption");
    EXPECT_EQ(tags.value("XMP-dc:Rights", ""), "(c) The Photographer");
    EXPECT_EQ(tags.value("XMP-dc:Subject", nlohmann::json()), nlohmann::json({"alps", "snow"}));
    EXPECT_EQ(tags.value("XMP-xmp:Rating", 0), 4);
    const bool iptcIn = from == "from_jpg" || from == "from_tiff";
    const bool iptcOut = format == ".jpg" || format == ".tiff";
    EXPECT_EQ(tags.value("IPTC:Caption-Abstract", ""), iptcIn && iptcOut ? "A caption" : "");
    // PNG results carry no EXIF; the others keep the camera's location.
    EXPECT_EQ(tags.contains("GPS:GPSLatitude"), format != ".png");
    EXPECT_EQ(tags.contains("XMP-exif:GPSLatitude"), true);
  }
  // The camera's own file, halved: its thumbnail still shows it, and the
  // size its EXIF states is the result's.
  const fs::path halved = dir_ / "camera";
  fs::create_directories(halved);
  ASSERT_EQ(Run("--percent 50 -o " + Quoted(halved) + " " + Quoted(camera_)), 0);
  const nlohmann::json camera = Tags({halved / "DSCN0010.jpg"}).begin()->second;
  EXPECT_EQ(camera.value("ExifIFD:ExifImageWidth", 0), 320);
  EXPECT_EQ(camera.value("ExifIFD:ExifImageHeight", 0), 240);
  EXPECT_TRUE(camera.contains("IFD1:ThumbnailImage"));
}

// no-gps takes the location from EXIF and XMP, even from the bytes, and
// keeps the rest (an IPTC city is what people typed); none keeps the
// colour profile alone, and turns the picture upright first.
TEST_F(MetadataRuns, PoliciesTakeAwayWhatTheySayAndNothingElse) {
  const fs::path source = dir_ / "tagged.jpg";
  fs::copy_file(test::CorpusDir() / "icc" / "jolla_romm.jpg", source);
  Tag(source, std::string(kWritten) + kWrittenIptc + "-Orientation#=6 -XMP-tiff:Orientation#=6 ");
  const TPicture original = LoadPicture(source);
  for (const char* policy : {"no-gps", "none"}) {
    const fs::path out = dir_ / policy;
    fs::create_directories(out);
    for (const char* format : {"jpg", "png", "webp", "tiff"})
      ASSERT_EQ(Run("--metadata " + std::string(policy) + " --percent 10 -f " + format + " -o " +
                    Quoted(out) + " --report " + Quoted(out / (std::string(format) + ".json")) +
                    " " + Quoted(source)),
                0);
  }
  const std::vector<fs::path> noGps = {dir_ / "no-gps/tagged.jpg", dir_ / "no-gps/tagged.png",
                                       dir_ / "no-gps/tagged.webp", dir_ / "no-gps/tagged.tiff"};
  const std::vector<fs::path> none = {dir_ / "none/tagged.jpg", dir_ / "none/tagged.png",
                                      dir_ / "none/tagged.webp", dir_ / "none/tagged.tiff"};
  const auto withoutGps = Tags(noGps);
  for (const fs::path& result : noGps) {
    SCOPED_TRACE(result.string());
    const nlohmann::json& tags = withoutGps.at(result.filename().string());
    for (const auto& [name, value] : tags.items())
      EXPECT_EQ(name.find("GPS"), std::string::npos) << name;
    EXPECT_EQ(tags.value("XMP-dc:Description", ""), "A caption");
    EXPECT_EQ(tags.value("XMP-xmp:Rating", 0), 4);
    if (result.extension() == ".jpg") {
      EXPECT_EQ(tags.value("IPTC:City", ""), "Paris");
    }
    // Not left behind as dead bytes either: the coordinates, as the
    // rationals EXIF stores and as XMP writes them.
    EXPECT_EQ(Tool("grep -c -a -e '48,51' -e 'GPS' " + Quoted(result)), "0\n");
  }
  const auto profileOnly = Tags(none);
  for (const fs::path& result : none) {
    SCOPED_TRACE(result.string());
    const nlohmann::json& tags = profileOnly.at(result.filename().string());
    // A TIFF's first directory is its page, not EXIF.
    std::vector<std::string> groups = {"ExifIFD:", "GPS:", "IFD1:", "XMP", "IPTC:", "Photoshop:"};
    if (result.extension() != ".tiff") groups.push_back("IFD0:");
    for (const auto& [name, value] : tags.items())
      for (const std::string& group : groups) EXPECT_NE(name.rfind(group, 0), 0u) << name;
    EXPECT_EQ(tags.value("ICC-header:ColorSpaceData", ""), "RGB ");
    // Turned upright, as its source is shown: sides exchanged.
    EXPECT_EQ(LoadPicture(result).bitmap.width(),
              int(std::nearbyint(original.bitmap.height() * 0.1L)));
  }
  std::ifstream report(dir_ / "none/png.json");
  EXPECT_EQ(nlohmann::json::parse(report)["metadata"], "none");
  std::string said;
  Run("--dry-run --metadata no-gps " + Quoted(source), &said);
  EXPECT_NE(said.find("metadata: no-gps"), std::string::npos) << said;
}

// A picture turned upright keeps no orientation that would turn it again,
// in EXIF or XMP, nor a thumbnail that shows it sideways.
TEST_F(MetadataRuns, AnUprightResultSaysSo) {
  const fs::path source = dir_ / "turned.jpg";
  fs::copy_file(camera_, source);
  Tag(source, "-Orientation#=6 -XMP-tiff:Orientation#=6 ");
  for (const char* format : {"jpg", "tiff", "webp"})
    ASSERT_EQ(Run("--auto-orient --percent 50 -f " + std::string(format) + " -o " +
                  Quoted(dir_.path()) + " --mask up_%n.%te " + Quoted(source)),
              0);
  for (const auto& [name, tags] :
       Tags({dir_ / "up_turned.jpg", dir_ / "up_turned.tiff", dir_ / "up_turned.webp"})) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tags.value("IFD0:Orientation", 1), 1);
    EXPECT_EQ(tags.value("XMP-tiff:Orientation", 0), 1);
    EXPECT_FALSE(tags.contains("IFD1:ThumbnailImage"));
    if (tags.contains("ExifIFD:ExifImageWidth")) {
      EXPECT_EQ(tags.value("ExifIFD:ExifImageWidth", 0), 240);
      EXPECT_EQ(tags.value("ExifIFD:ExifImageHeight", 0), 320);
    }
  }
}

// What exiftool reads of an Ultra HDR file: its MPF index, the primary's
// hdrgm and container XMP, and its gain map's size and hdrgm XMP.
struct UltraHdr {
  nlohmann::json primary, map;
};

// Ultra HDR photos keep a gain map that went through their geometry: the
// MPF index lists 2 pictures, the container directory gives the map's
// length, the map's own hdrgm XMP is as it was, its size is the picture's
// at the source's ratio, and the picture's pixels are those of an SDR
// result. Tone steps and formats without one keep no claim of a map, and
// the report says why.
TEST_F(MetadataRuns, UltraHdrPhotosKeepAGainMapThatFollowsTheirGeometry) {
  const auto read = [&](const fs::path& file) {
    UltraHdr tags;
    tags.primary = Tags({file})[file.filename().string()];
    const fs::path map = file.string() + ".map.jpg";
    test::RunCommand("exiftool -q -q -b -MPImage2 " + Quoted(file) + " > " + Quoted(map));
    tags.map = Tags({map})[map.filename().string()];
    return tags;
  };
  const auto ratio = [](const nlohmann::json& a, const nlohmann::json& b, const char* side) {
    return b.value(side, 0.0) / a.value(side, 1.0);
  };
  for (const char* name : {"pixel_ultrahdr_1.jpg", "pixel_ultrahdr_2.jpg"}) {
    SCOPED_TRACE(name);
    const fs::path photo = dir_ / name;
    if (!test::HaveCorpusFile(test::CorpusDir() / "hdr" / name)) GTEST_SKIP() << "corpus missing";
    fs::copy_file(test::CorpusDir() / "hdr" / name, photo);
    const UltraHdr source = read(photo);
    // Turned by its camera, for --auto-orient; exiftool moves the map with the index.
    const fs::path turned = dir_ / ("turned_" + std::string(name));
    fs::copy_file(photo, turned);
    Tag(turned, "-Orientation#=6 ");
    for (const auto& [args, input] : {std::pair{"--percent 50", photo},
                                      {"--percent 25 --auto-orient", turned},
                                      {"--percent 40 --rotate 90", photo},
                                      {"--percent 25 --rotate 30", photo},
                                      {"--percent 25 --flip-vertical", photo},
                                      {"--percent 25 --flip-horizontal", photo},
                                      {"--percent 25 --fast-shrink", photo}}) {
      SCOPED_TRACE(args);
      // The second photo through the resize alone: the steps are the same.
      if (name[15] == '2' && input == turned) break;
      const fs::path out = dir_ / "keep";
      fs::remove_all(out);
      fs::create_directories(out);
      ASSERT_EQ(Run(std::string(args) + " -o " + Quoted(out) + " " + Quoted(input)), 0);
      const fs::path result = out / input.filename();
      const UltraHdr made = read(result);
      EXPECT_EQ(made.primary.value("MPF0:NumberOfImages", 0), 2);
      EXPECT_EQ(made.primary["XMP-hdrgm:Version"], source.primary["XMP-hdrgm:Version"]);
      EXPECT_EQ(made.primary.value("XMP-Container:DirectoryItemLength", 0),
                made.primary.value("MPImage2:MPImageLength", -1));
      for (const char* tag :
           {"XMP-hdrgm:GainMapMax", "XMP-hdrgm:HDRCapacityMax", "XMP-hdrgm:OffsetHDR"})
        EXPECT_EQ(made.map.at(tag), source.map.at(tag)) << tag;
      // The map stands to the picture as it did in the photo.
      for (const char* side : {"File:ImageWidth", "File:ImageHeight"}) {
        const char* other = side[10] == 'W' ? "File:ImageHeight" : "File:ImageWidth";
        const bool swapped = std::string(args).find("90") != std::string::npos ||
                             std::string(args).find("orient") != std::string::npos;
        EXPECT_NEAR(ratio(made.primary, made.map, side),
                    ratio(source.primary, source.map, swapped ? other : side), 0.01)
            << side;
      }
      // The picture is the SDR result's, pixel for pixel.
      const fs::path sdr = dir_ / "sdr";
      fs::remove_all(sdr);
      fs::create_directories(sdr);
      ASSERT_EQ(Run(std::string(args) + " --hdr drop -o " + Quoted(sdr) + " " + Quoted(input)), 0);
      EXPECT_EQ(test::PixelBytes(LoadPicture(result.string()).bitmap),
                test::PixelBytes(LoadPicture((sdr / input.filename()).string()).bitmap));
      EXPECT_FALSE(Tags({sdr / input.filename()})[input.filename().string()].contains(
          "MPF0:NumberOfImages"));
    }
  }
  // Where the map would lie, or cannot be held: no claim of one, and why.
  const fs::path photo = dir_ / "pixel_ultrahdr_1.jpg";
  for (const auto& [args, why] : {std::pair{"--grayscale", "grayscale changes the picture's tones"},
                                  {"--invert", "invert changes the picture's tones"},
                                  {"-f png", "PNG pictures do not hold one"},
                                  {"-f webp", "WebP pictures do not hold one"},
                                  {"-f avif", "HEIC and AVIF pictures do not hold one"},
                                  {"--hdr drop", "--hdr drop"}}) {
    SCOPED_TRACE(args);
    const fs::path out = dir_ / "drop";
    fs::remove_all(out);
    fs::create_directories(out);
    ASSERT_EQ(Run("--percent 10 " + std::string(args) + " -o " + Quoted(out) + " --report " +
                  Quoted(dir_ / "drop.json") + " " + Quoted(photo)),
              0);
    const fs::path result = *fs::directory_iterator(out);
    std::map<std::string, nlohmann::json> tags = Tags({result});
    for (const auto& [tag, value] : tags[result.filename().string()].items()) {
      EXPECT_EQ(tag.rfind("XMP-hdrgm:", 0), std::string::npos) << tag;
      EXPECT_EQ(tag.rfind("XMP-Container", 0), std::string::npos) << tag;
      EXPECT_EQ(tag.rfind("MP", 0), std::string::npos) << tag;
    }
    std::ifstream report(dir_ / "drop.json");
    const nlohmann::json notes = nlohmann::json::parse(report)["pictures"][0]["notes"];
    EXPECT_NE(std::find(notes.begin(), notes.end(), "HDR gain map not kept: " + std::string(why)),
              notes.end())
        << notes;
  }
}

// A damaged gain map (not a JPEG, or cut short past the file's end) is
// dropped with every claim of it; the picture is kept.
TEST_F(MetadataRuns, ADamagedGainMapIsDroppedAndThePictureKept) {
  const fs::path photo = test::CorpusDir() / "hdr" / "pixel_ultrahdr_1.jpg";
  if (!test::HaveCorpusFile(photo)) GTEST_SKIP() << "corpus missing";
  std::vector<std::uint8_t> bytes = test::ReadBytes(photo);
  const std::size_t mapStart =
      std::stoul(Tool("exiftool -s3 -MPImage2:MPImageStart " + Quoted(photo)));
  std::vector<std::uint8_t> notJpeg = bytes;
  std::fill_n(notJpeg.begin() + std::ptrdiff_t(mapStart), 16, 0);
  test::WriteBytes(dir_ / "not_jpeg.jpg", notJpeg);
  bytes.resize(mapStart + 1000);
  test::WriteBytes(dir_ / "cut.jpg", bytes);
  for (const char* name : {"not_jpeg.jpg", "cut.jpg"}) {
    SCOPED_TRACE(name);
    const fs::path out = dir_ / "out";
    fs::create_directories(out);
    ASSERT_EQ(Run("--percent 10 -o " + Quoted(out) + " --report " + Quoted(dir_ / "r.json") + " " +
                  Quoted(dir_ / name)),
              0);
    nlohmann::json tags = Tags({out / name});
    for (const auto& [tag, value] : tags[name].items()) {
      EXPECT_EQ(tag.rfind("XMP-hdrgm:", 0), std::string::npos) << tag;
      EXPECT_EQ(tag.rfind("XMP-Container", 0), std::string::npos) << tag;
      EXPECT_EQ(tag.rfind("MP", 0), std::string::npos) << tag;
    }
    std::ifstream report(dir_ / "r.json");
    EXPECT_EQ(nlohmann::json::parse(report)["pictures"][0]["notes"][0],
              "HDR gain map not kept: it is damaged");
  }
}

std::pair<std::timespec, std::timespec> TimesOfFile(const fs::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return {info.st_atim, info.st_mtim};
}

bool SameTime(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Results with their pictures' dates, and a resumed run that neither makes
// them again nor leaves one whose picture changed since.
TEST_F(MetadataRuns, KeptDatesAndResumedRuns) {
  const fs::path in = dir_ / "in", out = dir_ / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    fs::copy_file(camera_, in / name);
    // Dates from long ago, to the nanosecond.
    const std::timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (in / name).c_str(), times, 0), 0);
  }
  const std::string run = "--keep-dates --skip-existing --percent 50 -o " + Quoted(out) + " " +
                          Quoted(in) + " --report " + Quoted(dir_ / "report.json");
  ASSERT_EQ(Run(run), 0);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    const auto [accessed, modified] = TimesOfFile(out / name);
    EXPECT_TRUE(SameTime(modified, TimesOfFile(in / name).second)) << name;
    EXPECT_EQ(accessed.tv_sec, 1000000000) << name;
    EXPECT_EQ(accessed.tv_nsec, 123456789) << name;
  }
  // b changes after it was made: only b is made again.
  const std::timespec later[2] = {{0, UTIME_OMIT}, {1200000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (in / "b.jpg").c_str(), later, 0), 0);
  ASSERT_EQ(Run(run), 0);
  std::ifstream report(dir_ / "report.json");
  const nlohmann::json resumed = nlohmann::json::parse(report);
  // Made again in place of the first run's result: "replaced".
  EXPECT_EQ(resumed["written"], 0);
  EXPECT_EQ(resumed["replaced"], 1);
  EXPECT_EQ(resumed["exists"], 2);
  EXPECT_EQ(resumed["keep_dates"], true);
  EXPECT_EQ(TimesOfFile(out / "b.jpg").second.tv_sec, 1200000000);

  // Without --keep-dates results are newer than their pictures, and a
  // resumed run leaves them as well.
  const fs::path plain = dir_ / "plain";
  fs::create_directories(plain);
  const std::string plainRun = "--skip-existing --percent 50 -o " + Quoted(plain) + " " +
                               Quoted(in) + " --report " + Quoted(dir_ / "plain.json");
  ASSERT_EQ(Run(plainRun), 0);
  EXPECT_GT(TimesOfFile(plain / "a.jpg").second.tv_sec, 1200000000);
  ASSERT_EQ(Run(plainRun), 0);
  std::ifstream plainReport(dir_ / "plain.json");
  EXPECT_EQ(nlohmann::json::parse(plainReport)["exists"], 3);
}

}  // namespace
}  // namespace brisklume
