// Every input a fuzz harness once failed on, kept in tests/fuzz/regressions/
// <harness>/, goes again through the same check the harness runs. A check
// that fails aborts with the broken invariant on stderr.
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

void ReplayRegressions(const std::string& harness, Check check) {
  for (const fs::path& input : RegressionInputs(harness)) {
    const std::vector<std::uint8_t> bytes = ReadBytes(input);
    try {
      check(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
      ADD_FAILURE() << input << " raised " << e.what();
    }
  }
}

TEST(FuzzRegressions, Bmp) { ReplayRegressions("bmp", fuzz::CheckBmp); }
TEST(FuzzRegressions, Jpeg) { ReplayRegressions("jpeg", fuzz::CheckJpeg); }
TEST(FuzzRegressions, Png) { ReplayRegressions("png", fuzz::CheckPng); }
TEST(FuzzRegressions, Gif) { ReplayRegressions("gif", fuzz::CheckGif); }
TEST(FuzzRegressions, Tiff) { ReplayRegressions("tiff", fuzz::CheckTiff); }
TEST(FuzzRegressions, Heif) { ReplayRegressions("heif", fuzz::CheckHeif); }
TEST(FuzzRegressions, MatrixText) { ReplayRegressions("matrix_text", fuzz::CheckMatrixText); }
TEST(FuzzRegressions, Mask) { ReplayRegressions("mask", fuzz::CheckMask); }
TEST(FuzzRegressions, Cli) { ReplayRegressions("cli", fuzz::CheckCli); }
TEST(FuzzRegressions, Xmp) { ReplayRegressions("xmp", fuzz::CheckXmp); }
TEST(FuzzRegressions, Metadata) { ReplayRegressions("metadata", fuzz::CheckMetadataBlocks); }

}  // namespace
}  // namespace brisklume
