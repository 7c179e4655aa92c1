/*
 * Helpers for the tests: temporary folders, corpus and sample locations fixed at build time, byte
 * files, synthetic bitmaps, a minimal TIFF, and running shell commands. HaveProgram and
 * HaveCorpusFile return false when something is absent, and NoteMissing turns that absence into a
 * test failure when the CI variable is on.
 */
#include "TestSupport.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace brisklume::test {

TempDir::TempDir() {
  std::string templ = (fs::temp_directory_path() / "brisklume-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the buffer is a writable string.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added back first, so a test that removed them cannot block the removal;
  // the error_code overloads keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path CorpusDir() { return BRISKLUME_CORPUS_DIR; }
fs::path SamplesDir() { return BRISKLUME_SAMPLES_DIR; }
fs::path CliPath() { return BRISKLUME_CLI_PATH; }

std::vector<fs::path> CorpusFiles(const std::vector<std::string>& folders,
                                  const std::string& extension) {
  std::vector<fs::path> files;
  for (const std::string& folder : folders) {
    const fs::path dir = CorpusDir() / folder;
    // Missing folders are skipped. The extension comparison includes the dot and is
    // case-sensitive, and files come in no set order.
    if (!fs::exists(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().extension() == extension) files.push_back(entry.path());
  }
  return files;
}

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // Checked after the write, since the stream's state covers both opening and writing.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TBitmap MakePattern(int width, int height, TPixelFormat format) {
  TBitmap bitmap(width, height, format);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.scanLine(y);
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = row + x * bitmap.bytesPerPixel();
      // Each channel varies differently with x and y, wrapping at 256, so misplaced or swapped
      // bytes show up; only pf32bit gets a fourth byte.
      p[0] = std::uint8_t(x * 7 + y);
      p[1] = std::uint8_t(x + y * 5);
      p[2] = std::uint8_t(x * y);
      if (format == pf32bit) p[3] = std::uint8_t(255 - x);
    }
  }
  return bitmap;
}

TBitmap GrayRaster(int width, int height, const std::vector<int>& grays) {
  TBitmap bitmap(width, height);
  // Grays are taken row by row and must hold width*height values.
  for (int i = 0; i < width * height; ++i) {
    const auto v = std::uint8_t(grays[std::size_t(i)]);
    bitmap.setPixel(i % width, i / width, RGBColor(v, v, v));
  }
  return bitmap;
}

std::vector<std::uint8_t> PixelBytes(const TBitmap& bitmap) {
  std::vector<std::uint8_t> bytes;
  for (int y = 0; y < bitmap.height(); ++y)
    bytes.insert(bytes.end(), bitmap.scanLine(y), bitmap.scanLine(y) + bitmap.stride());
  return bytes;
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 4096> buffer;
  std::string text;
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
    text.append(buffer.data(), n);
  const int status = pclose(pipe);
  if (output) *output = text;
  // Returns the shell's exit status, or -1 when popen fails or the command did not exit normally;
  // the output has stderr merged in.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void NoteMissing(const std::string& what) {
  const char* ci = std::getenv("CI");
  // CI set to anything but empty, "false" or "0" counts as on.
  if (ci && *ci && std::string_view(ci) != "false" && std::string_view(ci) != "0")
    ADD_FAILURE() << what << ": CI runs every test, so the test command must install it";
}

bool WaitFor(const std::function<bool()>& condition, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Checked once more after the deadline, so a condition met at the last poll still counts; polls
  // every 10 ms.
  return condition();
}

bool HaveProgram(const std::string& name) {
  if (RunCommand("command -v " + name + " >/dev/null") == 0) return true;
  NoteMissing(name + " not installed");
  return false;
}

bool HaveCorpusFile(const fs::path& path) {
  if (fs::exists(path)) return true;
  NoteMissing("corpus file " + path.string() + " not available");
  return false;
}

std::vector<std::uint8_t> GreyTiff(std::uint32_t width, std::uint32_t height,
                                   std::uint32_t dataBytes) {
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t value;
  };
  constexpr std::uint16_t kShort = 3, kLong = 4;
  constexpr std::uint32_t kEntries = 9;
  // An 8-byte header, a 2-byte entry count, 9 entries of 12 bytes and a 4-byte next offset: the
  // data starts at offset 122.
  const std::uint32_t dataOffset = 8 + 2 + kEntries * 12 + 4;
  const Entry entries[kEntries] = {
      {256, kLong, width}, {257, kLong, height}, {258, kShort, 8},
      {259, kShort, 1},    {262, kShort, 1},     {273, kLong, dataOffset},
      {277, kShort, 1},    {278, kLong, height}, {279, kLong, width * height}};
  std::vector<std::uint8_t> file = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put = [&file](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(std::uint8_t(value >> (8 * i)));
  };
  put(kEntries, 2);
  for (const Entry& e : entries) {
    put(e.tag, 2);
    put(e.type, 2);
    // Every entry holds one value.
    put(1, 4);
    put(e.value, 4);  // a SHORT sits in the low bytes, little-endian
  }
  put(0, 4);  // no next directory
  // dataBytes is independent of width*height, so the data written can differ from what the entries
  // state; the bytes are i*16 modulo 256.
  for (std::uint32_t i = 0; i < dataBytes; ++i) file.push_back(std::uint8_t(i * 16));
  return file;
}

}  // namespace brisklume::test
