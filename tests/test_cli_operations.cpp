// Each image option of the command line reaches its operation: the CLI's
// output equals the operation applied directly to the same picture.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "CliTestSupport.h"
#include "TestSupport.h"
#include "imaging/Effects.h"
#include "imaging/PhotoOptimization.h"
#include "imaging/Resample.h"
#include "imaging/Rotate.h"
#include "imaging/Watermark.h"
#include "platform/BmpCodec.h"
#include "platform/Picture.h"
#include "platform/PngCodec.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

// Forwards to the shared helper. The vector is moved in, so each caller hands over its own copy of
// the arguments.
CliParse Parse(std::vector<std::string> args) { return test::ParseArgs(std::move(args)); }

// Pairs the options of one CLI run with the function that should give the same bitmap when applied
// to the source directly. apply takes the bitmap by value so a case can move it into the
// operation.
struct OperationCase {
  std::vector<std::string> args;
  std::function<TBitmap(TBitmap)> apply;
};

class CliOperations : public ::testing::Test {
 protected:
  // in.bmp is encoded from the same 23x17 pattern kept in source_, so expected results start from
  // the pixels the CLI reads. The 5x4 PNG is the image watermark.
  void SetUp() override {
    fs::create_directory(out_);
    source_ = test::MakePattern(23, 17);
    test::WriteBytes(dir_ / "in.bmp", EncodeBmp(source_));
    TBitmap mark = test::MakePattern(5, 4);
    test::WriteBytes(dir_ / "mark.png", EncodePng(mark));
  }
  // Adds -o and the single input after the case's own options, then parses and runs the batch in
  // process. A refused parse returns an empty bitmap, so the size checks below fail as well.
  // Anything but exactly one written file shows the first outcome's reason. The result keeps the
  // input's name, so every case reads out/in.bmp.
  TBitmap RunCli(std::vector<std::string> args) {
    args.insert(args.end(), {"-o", out_.string(), (dir_ / "in.bmp").string()});
    CliParse parse = Parse(args);
    EXPECT_TRUE(parse.request) << parse.err;
    if (!parse.request) return {};
    const BatchResult result = RunBatch(std::move(parse.request->batch));
    EXPECT_EQ(result.written(), 1) << (result.outcomes.empty() ? "" : result.outcomes[0].reason);
    return LoadPicture(out_ / "in.bmp").bitmap;
  }
  test::TempDir dir_;
  // Declared after dir_ because members are initialised in declaration order; this path is built
  // from dir_.
  fs::path out_ = dir_ / "out";
  TBitmap source_;
};

TEST_F(CliOperations, EachOptionReachesItsOperation) {
  const std::string mark = (dir_ / "mark.png").string();
  // Options that take values pass them straight through, e.g. --antialias 50 becomes {50} and
  // --size 31x9 becomes width 31, height 9.
  const OperationCase cases[] = {
      {{"--grayscale"}, Grayscale},
      {{"--flip-vertical"}, FlipUpsideDown},
      {{"--flip-horizontal"}, Mirror},
      {{"--invert"}, Invert},
      {{"--antialias", "50"}, [](TBitmap b) { return Antialias(std::move(b), {50}); }},
      {{"--sepia", "20"}, [](TBitmap b) { return Sepia(std::move(b), {20}); }},
      {{"--filter", "0;-1;0;-1;5;-1;0;-1;0;"},
       [](TBitmap b) {
         return FilterWithMatrix(std::move(b), {{0, -1, 0, -1, 5, -1, 0, -1, 0}});
       }},
      {{"--photo-optimize", "--lightness", "100", "--color", "50"},
       [](TBitmap b) {
         // The colour value enters multiplied by 7e-5 (50 gives 3.5e-3) and lightness as given, in
         // the reverse of their order on the command line.
         return OptimizePhoto(std::move(b), {50 * 7e-5L, 100.0L});
       }},
      {{"--rotate", "30.5", "--background", "#FF8000"},
       [](TBitmap b) {
         // The hex background #FF8000 must reach Rotate as RGBColor(255, 128, 0). Rotate's result
         // is dereferenced.
         return *Rotate(b, {30.5, RGBColor(255, 128, 0)});
       }},
      {{"--method", "mitchell", "--size", "31x9"},
       [](TBitmap b) {
         return Resample(std::move(b), {31, 9, MitchellKernel, 2.0f});
       }},
      {{"--watermark-text", "Hi", "--font", "DejaVu Sans:12:bold", "--font-color", "white",
        "--watermark-pos", "bottom-right", "--watermark-alpha", "128"},
       [](TBitmap b) {
         // The spec DejaVu Sans:12:bold splits on colons into name, size and bold flag, and white
         // becomes clWhite. The watermark is rendered first because its size is needed to place it
         // on b.
         TFont font;
         font.name = "DejaVu Sans";
         font.size = 12;
         font.bold = true;
         font.color = clWhite;
         const TBitmap w = MakeTextWatermark("Hi", font);
         const TPoint origin = WatermarkOrigin(8, b, w);
         return DrawWatermark(std::move(b), {w, origin, 128});
       }},
      {{"--watermark-image", mark, "--watermark-pos", "center"},
       [mark](TBitmap b) {
         const TBitmap w = ImageWatermark(LoadPicture(mark));
         const TPoint origin = WatermarkOrigin(4, b, w);
         return DrawWatermark(std::move(b), {w, origin, 200});
       }},
      // Effects run in their fixed order whatever the order of the options.
      {{"--invert", "--grayscale"}, [](TBitmap b) { return Invert(Grayscale(std::move(b))); }},
  };
  // Each expected bitmap is made from a copy of source_ before the CLI runs. The trace names a
  // case by its first option only, so the two --invert cases are told apart by their order.
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const TBitmap expected = c.apply(source_);
    const TBitmap actual = RunCli(c.args);
    // Sizes are compared first so a dimension mismatch is reported plainly before the pixel
    // comparison.
    EXPECT_EQ(actual.width(), expected.width());
    EXPECT_EQ(actual.height(), expected.height());
    EXPECT_TRUE(SamePixels(actual, expected));
  }
}

// Every list, with the input added, must fail at parsing with exit code 2 and never reach a run.
// For example, --rotate 0.3 is refused while 30.5 above is accepted, and #12345 has only five hex
// digits.
TEST_F(CliOperations, ImageOptionsRefuseOutOfRangeValues) {
  const std::vector<std::vector<std::string>> refused = {
      {"--antialias", "0"},
      {"--antialias", "101"},
      {"--sepia", "51"},
      {"--lightness", "256"},
      {"--color", "101"},
      {"--rotate", "361"},
      {"--rotate", "0.3"},
      {"--watermark-alpha", "256"},
      {"--watermark-pos", "9"},
      {"--method", "lanczos4"},
      {"--background", "#12345"},
      {"--background", "mauve"},
      {"--watermark-text", "x", "--font", ":12"},
      {"--watermark-text", "x", "--font", "Sans:big"},
      {"--watermark-image", "/no/such/mark.png"},
      {"--watermark-text", "x", "--watermark-image", "/etc/hostname"},
  };
  // args is taken by copy so the input can be appended without touching the table. The trace joins
  // the first two words, which every entry has.
  for (std::vector<std::string> args : refused) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    args.push_back((dir_ / "in.bmp").string());
    const CliParse parse = Parse(args);
    EXPECT_FALSE(parse.request);
    EXPECT_EQ(parse.exitCode, 2);
  }
}

TEST_F(CliOperations, InvalidFilterMatrixIsRefusedWithTheRunsMessage) {
  // These run the real executable, so the printed message can be checked. A non-number, too few
  // entries and an empty string must each give status 2 and the same text.
  for (const char* matrix : {"1;2;x;4;5;6;7;8;9;", "1;2;3", ""}) {
    SCOPED_TRACE(matrix);
    std::string output;
    // The matrix is single-quoted so the shell does not take its semicolons as command separators,
    // and the empty case still passes one empty argument.
    EXPECT_EQ(test::RunCommand(test::CliPath().string() + " --filter '" + matrix + "' " +
                                   (dir_ / "in.bmp").string(),
                               &output),
              2);
    EXPECT_NE(output.find("Filter matrix are invalid"), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace brisklume
