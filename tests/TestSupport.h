// Helpers shared by the tests: temporary folders, corpus paths, small rasters.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Bitmap.h"

namespace brisklume::test {

namespace fs = std::filesystem;

// A fresh folder under the system temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

fs::path CorpusDir();   // ../shared/corpus of the checkout
fs::path SamplesDir();  // the bundled sample pictures
fs::path CliPath();     // the built brisklume-cli
// The corpus files with `extension` (".jpg") in the named folders of the
// corpus, those that exist; empty when there is none.
std::vector<fs::path> CorpusFiles(const std::vector<std::string>& folders,
                                  const std::string& extension);

std::vector<std::uint8_t> ReadBytes(const fs::path& path);
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes);

// A raster whose every pixel differs from its neighbours: B = x*7+y, G = x+y*5, R = x*y.
TBitmap MakePattern(int width, int height, TPixelFormat format = pf24bit);

// An uncompressed 8-bit grey TIFF page whose header claims the given size,
// with `dataBytes` bytes of pixels (a ramp) behind it.
std::vector<std::uint8_t> GreyTiff(std::uint32_t width, std::uint32_t height,
                                   std::uint32_t dataBytes);

// A pf24bit raster whose pixels are the given grays, row by row.
TBitmap GrayRaster(int width, int height, const std::vector<int>& grays);

// Every pixel byte, rows top-down.
std::vector<std::uint8_t> PixelBytes(const TBitmap& bitmap);

// Runs a shell command, returns its exit status and captures stdout+stderr.
int RunCommand(const std::string& command, std::string* output = nullptr);

// What a test needs of the machine: a real client on PATH (exiftool,
// pngcheck), a file of the shared corpus. Missing, the test may skip itself;
// under CI (the CI variable set), where the test command has installed
// every tool and the corpus is there, a missing one also fails the test,
// so a lost install step cannot pass as a skip.
bool HaveProgram(const std::string& name);
bool HaveCorpusFile(const fs::path& path);
// Records that `what` is missing: a failure under CI, nothing otherwise.
void NoteMissing(const std::string& what);

// Polls `condition` every few milliseconds until it holds or `seconds` have
// passed; whether it held.
bool WaitFor(const std::function<bool()>& condition, int seconds = 30);

}  // namespace brisklume::test
