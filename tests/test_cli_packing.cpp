// Runs that pack their results into one PDF or ZIP, through brisklume-cli.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "platform/BmpCodec.h"
#include "platform/JpegCodec.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

// Two inputs of different formats, an 8x6 BMP and a 10x20 JPEG, plus an empty folder that each run
// uses for its temporary files.
class CliPacking : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in_);
    fs::create_directories(tmp_);
    test::WriteBytes(in_ / "a.bmp", EncodeBmp(test::MakePattern(8, 6)));
    test::WriteBytes(in_ / "b.jpg", EncodeJpeg(test::MakePattern(10, 20), 90));
  }
  // Runs the CLI with its own temporary folder, so staging can be watched.
  int Run(const std::string& args, std::string* output = nullptr) {
    // TMPDIR is set for this one command only, so the CLI stages in tmp_. Whatever remains in tmp_
    // after a run is leftover staging.
    return test::RunCommand("TMPDIR=" + tmp_.string() + " " + test::CliPath().string() + " " + args,
                            output);
  }
  bool StagingLeft() const { return !fs::is_empty(tmp_); }

  test::TempDir dir_;
  fs::path in_ = dir_ / "in";
  fs::path tmp_ = dir_ / "tmp";
};

// The staging check runs before the unzip check, so it holds even where the test is skipped. The
// listing shows entries stored under their bare names, in name order.
TEST_F(CliPacking, ZipHoldsEveryResultAndStagingIsGone) {
  const fs::path zip = dir_ / "out.zip";
  std::string output;
  ASSERT_EQ(Run("--zip " + zip.string() + " " + in_.string(), &output), 0) << output;
  EXPECT_NE(output.find("2 packed"), std::string::npos) << output;
  EXPECT_FALSE(StagingLeft());
  if (!test::HaveProgram("unzip")) GTEST_SKIP() << "unzip not installed";
  EXPECT_EQ(test::RunCommand("unzip -t " + zip.string(), &output), 0) << output;
  test::RunCommand("unzip -Z1 " + zip.string(), &output);
  EXPECT_EQ(output, "a.bmp\nb.jpg\n");
}

TEST_F(CliPacking, PdfHasAPagePerPicture) {
  const fs::path pdf = dir_ / "album.pdf";
  std::string output;
  // -f png converts both inputs first. pdfinfo pads its labels with spaces, so the exact spacing
  // is part of the match.
  ASSERT_EQ(Run("-f png --pdf " + pdf.string() + " " + in_.string(), &output), 0) << output;
  EXPECT_FALSE(StagingLeft());
  if (!test::HaveProgram("pdfinfo")) GTEST_SKIP() << "pdfinfo not installed";
  test::RunCommand("pdfinfo " + pdf.string(), &output);
  EXPECT_NE(output.find("Pages:           2\n"), std::string::npos) << output;
}

TEST_F(CliPacking, FailedPackingKeepsTheResultsAndSaysWhere) {
  // The target is no ZIP archive: nothing can be added to it...
  test::WriteBytes(dir_ / "taken.zip", {'n', 'o', 't', ' ', 'z', 'i', 'p'});
  // A failed pack exits 1 and moves the results into a sibling folder named after the target plus
  // -unpacked. It says where, both in its output and in the report's package section, and leaves
  // the 7-byte target as it was.
  std::string output;
  EXPECT_EQ(Run("--report " + (dir_ / "r.json").string() + " --zip " +
                    (dir_ / "taken.zip").string() + " " + in_.string(),
                &output),
            1);
  const fs::path rescued = dir_ / "taken.zip-unpacked";
  EXPECT_NE(output.find("results are kept in " + rescued.string()), std::string::npos) << output;
  EXPECT_TRUE(fs::exists(rescued / "a.bmp"));
  EXPECT_TRUE(fs::exists(rescued / "b.jpg"));
  EXPECT_FALSE(StagingLeft());
  EXPECT_EQ(test::ReadBytes(dir_ / "taken.zip").size(), 7u);  // left as it was
  const auto report = nlohmann::json::parse(test::ReadBytes(dir_ / "r.json"));
  EXPECT_EQ(report["package"]["status"], "failed");
  EXPECT_EQ(report["package"]["rescued_to"], rescued.string());
}

// Each packing option is refused with code 2 next to the other packing option or next to -o. The
// dry run prints a metadata line, then each planned entry under the archive's name with the png
// extension that -f gives.
TEST_F(CliPacking, PackingOptionsExcludeEachOtherAndTheOutputFolder) {
  EXPECT_EQ(Run("--zip a.zip --pdf a.pdf " + in_.string()), 2);
  EXPECT_EQ(Run("--zip a.zip -o " + dir_.path().string() + " " + in_.string()), 2);
  std::string output;
  EXPECT_EQ(Run("--dry-run --zip t.zip -f png " + in_.string(), &output), 0);
  EXPECT_EQ(output, std::string("metadata: all: EXIF, XMP, IPTC and the colour profile, where the "
                                "result's format holds them\n") +
                        "t.zip: a.png\nt.zip: b.png\n");
}

}  // namespace
}  // namespace brisklume
