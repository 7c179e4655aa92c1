// The kinds of the reasons a run gives, read from the reasons the engine's
// own parts give (so that a changed wording shows here), with the
// particulars a translation puts into its sentence.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/BatchRun.h"
#include "core/OutputGuard.h"
#include "core/SkipReason.h"
#include "platform/BmpCodec.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

TEST(SkipReason, ARunsReasonsComeWithTheirKind) {
  test::TempDir dir;
  // Writes an 8-pixel-high pattern of the given width as BMP bytes under `name`, whatever
  // extension the name has, and returns the full path.
  const auto picture = [&](const std::string& name, int width) {
    test::WriteBytes(dir / name, EncodeBmp(test::MakePattern(width, 8)));
    return (dir / name).string();
  };
  const std::string a = picture("a.bmp", 8);
  const std::string wide = picture("b.bmp", 64);
  // Three bytes that no codec reads, so its outcome should be CannotRead with the reason text
  // itself as the one detail.
  test::WriteBytes(dir / "c.bmp", {'n', 'o', 't'});
  const std::string broken = (dir / "c.bmp").string();
  const std::string png = picture("d.png", 8);  // a BMP named .png
  // d.bmp is listed before d.png, and under "%n.%te" into PNG both map to out/d.png, so d.bmp is
  // expected to claim that name first.
  const std::string bmpTwin = picture("d.bmp", 8);
  // Never written, so the run is expected to report this path as CannotRead too, at index 6.
  const std::string missing = (dir / "e.bmp").string();

  BatchOptions options;
  // The second entry reaches a.bmp through "/./": a different string for the same file, expected
  // to be caught as ListedTwice naming the first spelling.
  options.images = {a, (dir / "." / "a.bmp").string(), wide, broken, bmpTwin, png, missing};
  options.threads = 1;
  options.job.TargetExt = TOutputFormat::Png;
  options.job.FileNameMask = "%n.%te";
  // a.bmp's 8x8 = 64 pixels fit under 300, while b.bmp's 64x8 = 512 do not.
  options.job.MaxPixels = 300;  // the wide one is too large
  options.target = OutputTarget::ManualFolder;
  fs::create_directory(dir / "out");
  options.manualFolder = (dir / "out").string();
  const BatchResult result = RunBatch(options);
  // There is one outcome per listed path in list order, which is what lets kindOf index by
  // position.
  ASSERT_EQ(result.outcomes.size(), options.images.size());

  // This uses the two-argument form, so the classification can draw on the outcome's status as
  // well as its text.
  const auto kindOf = [&](std::size_t i) {
    const PictureOutcome& outcome = result.outcomes[i];
    return ClassifySkipReason(outcome.status, outcome.reason);
  };
  EXPECT_EQ(result.outcomes[0].status, PictureStatus::Written);
  const SkipReason twice = kindOf(1);
  EXPECT_EQ(twice.kind, SkipKind::ListedTwice) << result.outcomes[1].reason;
  EXPECT_EQ(twice.details, std::vector<std::string>{a});
  EXPECT_EQ(kindOf(2).kind, SkipKind::TooLarge) << result.outcomes[2].reason;
  EXPECT_EQ(kindOf(3).kind, SkipKind::CannotRead) << result.outcomes[3].reason;
  // An unreadable file keeps its whole reason as the only detail, whatever the decoder's words
  // were.
  EXPECT_EQ(kindOf(3).details, std::vector<std::string>{result.outcomes[3].reason});
  // d.bmp takes out/d.png first; d.png would replace that result.
  const SkipReason replaces = kindOf(5);
  EXPECT_EQ(replaces.kind, SkipKind::ReplacesResult) << result.outcomes[5].reason;
  // The details are the result path already taken, then the source that took it.
  EXPECT_EQ(replaces.details,
            (std::vector<std::string>{(dir / "out" / "d.png").string(), bmpTwin}));
  EXPECT_EQ(kindOf(6).kind, SkipKind::CannotRead) << result.outcomes[6].reason;

  // Where results go next to their sources, d.bmp's would be the picture d.png.
  options.target = OutputTarget::SourceFolders;
  options.images = {bmpTwin, png};
  // This resets the 300-pixel limit left over from the first run.
  options.job.MaxPixels = kDefaultMaxPixels;
  const BatchResult beside = RunBatch(options);
  const SkipReason picture2 =
      ClassifySkipReason(beside.outcomes[0].status, beside.outcomes[0].reason);
  // Outcome 0 is d.bmp, whose PNG result beside it would overwrite the source d.png, so that
  // source is the one detail.
  EXPECT_EQ(picture2.kind, SkipKind::ReplacesPicture) << beside.outcomes[0].reason;
  EXPECT_EQ(picture2.details, std::vector<std::string>{png});
}

// Reasons built outside a run go straight to ClassifySkipReason: status constants, an exception's
// what(), helper-built sentences and literal messages.
TEST(SkipReason, StatusAndTheEnginesOtherTexts) {
  EXPECT_EQ(ClassifySkipReason(PictureStatus::NotDone, kNotDoneReason).kind, SkipKind::NotDone);
  EXPECT_EQ(ClassifySkipReason(PictureStatus::Exists, kExistsReason).kind, SkipKind::Exists);
  // The single-argument form recovers the particular that NotEnoughMemory was given from the
  // exception's message.
  const SkipReason memory = ClassifySkipReason(NotEnoughMemory("the picture needs 9 GB").what());
  EXPECT_EQ(memory.kind, SkipKind::NotEnoughMemory);
  EXPECT_EQ(memory.details, std::vector<std::string>{"the picture needs 9 GB"});
  // The bare constant, without any particular, still classifies as NotEnoughMemory.
  EXPECT_EQ(ClassifySkipReason(kNotEnoughMemory).kind, SkipKind::NotEnoughMemory);
  // Only the folder path is pulled out of the sentence here; the kind is not checked.
  EXPECT_EQ(ClassifySkipReason("The output folder /o no longer exists").details,
            std::vector<std::string>{"/o"});
  EXPECT_EQ(ClassifySkipReason("Unknown picture format").kind, SkipKind::UnknownFormat);
  // The replacing rules' reasons, with the particulars their sentences take.
  const struct {
    std::string reason;
    SkipKind kind;
    std::vector<std::string> details;
  } rules[] = {
      {FileNotMadeReason("/p/a.jpg"), SkipKind::FileNotMade, {"/p/a.jpg"}},
      {FramesLostReason(12), SkipKind::FramesLost, {"12"}},
      {kChangedReason, SkipKind::ChangedDuringRun, {}},
      {std::string("/p/b.gif") + kReadOnlyOriginalEnd, SkipKind::ReadOnlyOriginal, {"/p/b.gif"}},
  };
  for (const auto& rule : rules) {
    SCOPED_TRACE(rule.reason);
    const SkipReason read = ClassifySkipReason(rule.reason);
    EXPECT_EQ(read.kind, rule.kind);
    EXPECT_EQ(read.details, rule.details);
  }
  // Anything else keeps its text.
  const SkipReason other = ClassifySkipReason("Rotation failed");
  EXPECT_EQ(other.kind, SkipKind::Other);
  EXPECT_EQ(other.details, std::vector<std::string>{"Rotation failed"});
}

}  // namespace
}  // namespace brisklume
