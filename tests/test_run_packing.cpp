// The packing step's failures: the staged results are never lost.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/RunPacking.h"
#include "platform/BmpCodec.h"

namespace brisklume::test {
namespace {

struct RescueCase {
  const char* name;
  std::string target;       // relative to the test folder; "" for an empty path
  std::string rescuedName;  // expected folder beside the target; "" for the staging folder
};

class RunPackingRescue : public ::testing::TestWithParam<RescueCase> {};

TEST_P(RunPackingRescue, KeepsTheStagedResultsWhenThePackageCannotBeWritten) {
  const RescueCase& c = GetParam();
  TempDir dir;
  fs::create_directories(dir / "taken.zip");  // a folder where the archive should go
  StagingFolder staging;
  WriteBytes(staging.path() / "a.bmp", {1, 2, 3});
  const fs::path stagingPath = staging.path();

  const std::string target = c.target.empty() ? "" : (dir / c.target).string();
  const PackOutcome outcome = PackStagedResults(staging, PackFormat::Zip, target);

  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.error.empty());
  const fs::path expected = c.rescuedName.empty() ? stagingPath : dir / c.rescuedName;
  EXPECT_EQ(outcome.rescuedTo, expected.string());
  EXPECT_EQ(ReadBytes(expected / "a.bmp"), (std::vector<std::uint8_t>{1, 2, 3}));
  if (c.rescuedName.empty())
    fs::remove_all(stagingPath);  // kept for the user
  else
    EXPECT_FALSE(fs::exists(stagingPath));
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RunPackingRescue,
    ::testing::Values(RescueCase{"beside_the_target", "taken.zip", "taken.zip-unpacked"},
                      // No file name, so nothing to put it beside: not the current folder.
                      RescueCase{"empty_path", "", ""}),
    [](const auto& instance) { return std::string(instance.param.name); });

// A packing given up halfway (the user stopped it) writes no archive and
// leaves no temporary beside it; the results are kept.
TEST(RunPacking, AbandonedPackingLeavesNoArchiveAndNoTemporary) {
  for (const PackFormat format : {PackFormat::Zip, PackFormat::Pdf}) {
    SCOPED_TRACE(format == PackFormat::Zip ? "zip" : "pdf");
    TempDir dir;
    StagingFolder staging;
    for (int i = 0; i < 3; ++i)
      WriteBytes(staging.path() / ("p" + std::to_string(i) + ".bmp"),
                 EncodeBmp(MakePattern(30, 20)));
    const fs::path target = dir / "album";
    const PackOutcome outcome =
        PackStagedResults(staging, format, target.string(),
                          [](const PackProgress&) { throw std::runtime_error("stopped"); });
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.rescuedTo, (dir / "album-unpacked").string());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "only the kept results";
    EXPECT_EQ(
        std::distance(fs::directory_iterator(dir / "album-unpacked"), fs::directory_iterator()), 3);
  }
}

// Only a PNG's alpha means transparency: 32-bit BMP files commonly leave the
// fourth byte at 0 on opaque pixels.
TEST(RunPacking, PdfPagesResolveOnlyPngTransparencyOntoWhite) {
  const std::vector<std::uint8_t> clear = {0, 100, 200, 0}, white = {255, 255, 255, 255};
  const std::pair<PictureFormat, std::vector<std::uint8_t>> cases[] = {
      {PictureFormat::Png, white},
      {PictureFormat::Bmp, clear},
      {PictureFormat::Gif, clear},
      {PictureFormat::Jpeg, clear}};
  for (const auto& [format, expected] : cases) {
    SCOPED_TRACE(int(format));
    TPicture picture;
    picture.format = format;
    picture.bitmap = TBitmap(1, 1, pf32bit);
    std::copy(clear.begin(), clear.end(), picture.bitmap.scanLine(0));
    const TBitmap page = PdfPageOnWhite(std::move(picture));
    EXPECT_EQ(PixelBytes(page), expected);
  }
  // A PNG without alpha is shown as decoded.
  TPicture opaque;
  opaque.format = PictureFormat::Png;
  opaque.bitmap = MakePattern(3, 2);
  EXPECT_TRUE(SamePixels(PdfPageOnWhite(opaque), MakePattern(3, 2)));
}

}  // namespace
}  // namespace brisklume::test
