// Every input a fuzz harness once failed on, kept in tests/fuzz/regressions/
// <harness>/, goes again through the same check the harness runs (a check
// that fails aborts with the broken invariant on stderr), and every picture
// format has a harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/FuzzCli.h"
#include "fuzz/FuzzMask.h"
#include "fuzz/FuzzMatrixText.h"
#include "fuzz/FuzzMetadata.h"
#include "fuzz/FuzzPicture.h"
#include "fuzz/FuzzTiff.h"
#include "platform/PictureFormats.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

using Check = void (*)(const std::uint8_t*, std::size_t);

std::vector<fs::path> RegressionInputs(const std::string& harness) {
  const fs::path folder = fs::path(BRISKLUME_SOURCE_DIR) / "tests/fuzz/regressions" / harness;
  std::vector<fs::path> inputs;
  if (fs::is_directory(folder))
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The harnesses of tests/fuzz/, each with the picture formats it reaches.
struct Harness {
  std::string name;  // tests/fuzz/fuzz_<name>.cpp, tests/fuzz/regressions/<name>/
  Check check;
  std::vector<PictureFormat> formats;
};

const std::vector<Harness>& Harnesses() {
  static const std::vector<Harness> harnesses = {
      {"bmp", fuzz::CheckBmp, {PictureFormat::Bmp}},
      {"jpeg", fuzz::CheckJpeg, {PictureFormat::Jpeg}},
      {"png", fuzz::CheckPng, {PictureFormat::Png}},
      {"gif", fuzz::CheckGif, {PictureFormat::Gif}},
      {"webp", fuzz::CheckWebp, {PictureFormat::Webp}},
      {"heif", fuzz::CheckHeif, {PictureFormat::Heic, PictureFormat::Avif}},
      {"tiff", fuzz::CheckTiff, {PictureFormat::Tiff}},
      {"jxl", fuzz::CheckJxl, {PictureFormat::Jxl}},
      {"matrix_text", fuzz::CheckMatrixText, {}},
      {"mask", fuzz::CheckMask, {}},
      {"cli", fuzz::CheckCli, {}},
      {"xmp", fuzz::CheckXmp, {}},
      {"metadata", fuzz::CheckMetadataBlocks, {}},
      {"gainmap", fuzz::CheckGainMap, {}},
  };
  return harnesses;
}

const fs::path kFuzzFolder = fs::path(BRISKLUME_SOURCE_DIR) / "tests/fuzz";

// A format added to the table fails here until a harness reaches it.
TEST(FuzzHarnesses, ReachEveryPictureFormat) {
  for (const PictureFormatInfo& info : PictureFormats()) {
    const auto reaches = [&](const Harness& harness) {
      return std::ranges::find(harness.formats, info.format) != harness.formats.end();
    };
    const auto harness = std::ranges::find_if(Harnesses(), reaches);
    if (harness == Harnesses().end()) {
      ADD_FAILURE() << "no fuzz harness reaches ." << info.extensions.front() << " pictures";
      continue;
    }
    EXPECT_TRUE(fs::is_regular_file(kFuzzFolder / ("fuzz_" + harness->name + ".cpp")))
        << harness->name;
  }
}

// Every input a harness once failed on passes its check again; a folder of
// inputs no harness here knows would be replayed by nobody.
TEST(FuzzRegressions, KeptInputsPassTheirHarnessCheckAgain) {
  int replayed = 0;
  for (const fs::directory_entry& folder : fs::directory_iterator(kFuzzFolder / "regressions")) {
    const std::string name = folder.path().filename().string();
    const auto harness = std::ranges::find(Harnesses(), name, &Harness::name);
    if (harness == Harnesses().end()) {
      ADD_FAILURE() << "regressions/" << name << " belongs to no harness";
      continue;
    }
    for (const fs::path& input : RegressionInputs(name)) {
      SCOPED_TRACE(input.string());
      const std::vector<std::uint8_t> bytes = ReadBytes(input);
      try {
        harness->check(bytes.data(), bytes.size());
      } catch (const std::exception& e) {
        ADD_FAILURE() << "raised " << e.what();
      }
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace brisklume
