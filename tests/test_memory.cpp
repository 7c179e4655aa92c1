// Memory that follows pixels: the run's budget, the estimate it admits
// pictures by, headers read before decoding, and allocation failures that
// skip a picture instead of ending the run.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <tiffio.h>
#include <webp/encode.h>
#include <zlib.h>

#include "TestSupport.h"
#include "core/BatchRun.h"
#include "core/JobOptions.h"
#include "core/MemoryBudget.h"
#include "core/PicturePipeline.h"
#include "core/StreamedResize.h"
#include "core/WorkingMemory.h"
#include "platform/BmpCodec.h"
#include "platform/GifCodec.h"
#include "platform/HeifCodec.h"
#include "platform/JpegCodec.h"
#include "platform/JxlCodec.h"
#include "platform/MemoryInfo.h"
#include "platform/PictureError.h"
#include "platform/PictureHeader.h"
#include "platform/PngCodec.h"
#include "platform/TiffCodec.h"
#include "platform/WebpCodec.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

// A picture no quantizer or encoder can make small: every pixel random.
TBitmap Noise(int width, int height, TPixelFormat format = pf24bit) {
  TBitmap bitmap = TBitmap::ForOverwrite(width, height, format);
  std::uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = bitmap.scanLine(y);
    for (std::size_t i = 0; i < bitmap.stride(); ++i) {
      state = state * 1664525u + 1013904223u;
      row[i] = std::uint8_t(state >> 24);
    }
  }
  return bitmap;
}

// Runs `work` in a child process and returns how it ended: its exit status,
// or 128 + the signal that ended it.
int InChild(const std::function<int()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    int status = 1;
    try {
      status = work();
    } catch (...) {
      status = 99;
    }
    ::_exit(status);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

std::uint64_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
}

// A sanitizer's shadow memory, red zones and quarantine are counted by the
// kernel as the program's own and cannot live under an address-space limit.
constexpr bool kUnderSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// ---- The budget -------------------------------------------------------------

TEST(MemoryBudget, PicturesInHandNeverExceedTheLimitAndALargeOneRunsAlone) {
  MemoryBudget budget({100, 250});
  std::atomic<int> inHand{0};
  std::atomic<bool> largeHadCompany{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const bool large = t == 0 && i % 10 == 0;
        const MemoryBudget::Grant grant = budget.Acquire(large ? 200 : 30);
        const int others = inHand++;
        if (large && others > 0) largeHadCompany = true;
        std::this_thread::yield();
        --inHand;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(budget.inUse(), 0u);
  EXPECT_EQ(budget.peak(), 200u);  // the large one alone; small ones at most 3 x 30
  EXPECT_FALSE(largeHadCompany);
}

// However little the pictures take, no more than the count of pictures in
// hand are held at once: more threads wait with nothing.
TEST(MemoryBudget, NoMorePicturesInHandThanTheCountAllows) {
  MemoryBudget budget({1000, 1000, 2});
  std::atomic<int> inHand{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const MemoryBudget::Grant grant = budget.Acquire(1);
        const int now = ++inHand;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        --inHand;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(most, 2);
  EXPECT_EQ(budget.peak(), 2u);
}

TEST(MemoryBudget, APictureLargerThanTheLoneLimitIsRefusedAtOnce) {
  MemoryBudget budget({100, 250});
  try {
    budget.Acquire(251);
    FAIL() << "admitted";
  } catch (const NotEnoughMemory& e) {
    EXPECT_EQ(std::string(e.what()).rfind("not enough memory: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(budget.inUse(), 0u);
}

// A made picture's result waits for its turn to be saved: its bytes stay
// counted, its place in hand goes to the next picture, and results waiting
// never keep a picture from being made alone (their own workers may be the
// ones waiting to make it).
TEST(MemoryBudget, AResultWaitingToBeSavedStaysCountedButGivesUpItsPlace) {
  MemoryBudget budget({100, 100, 1});
  MemoryBudget::Grant made = budget.Acquire(80);
  EXPECT_NE(made.scratch(), nullptr);
  made.KeepOnly(30);
  EXPECT_EQ(budget.inUse(), 30u);
  EXPECT_EQ(made.scratch(), nullptr);
  std::atomic<bool> admitted{false};
  std::thread next;
  {
    const MemoryBudget::Grant lone = budget.Acquire(90);  // 30 + 90: alone all the same
    EXPECT_EQ(budget.inUse(), 120u);
    next = std::thread([&] {
      const MemoryBudget::Grant small = budget.Acquire(20);
      admitted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(admitted) << "admitted beside a picture being made, past the limit";
  }
  next.join();
  EXPECT_TRUE(admitted);
  made = {};
  EXPECT_EQ(budget.inUse(), 0u);
  EXPECT_EQ(budget.peak(), 120u);
}

// What the allocator kept of pictures already gone counts too: beside a
// picture just admitted, past the limit, it is given back to the system.
// The allocator is set up as the command line sets it under a limit.
TEST(MemoryBudget, FreedMemoryKeptPastTheLimitIsGivenBackWhenAPictureIsAdmitted) {
  // A sanitizer's allocator stands in for the C library's, which this is about.
  if (kUnderSanitizer) GTEST_SKIP() << "the C library's allocator is not the one in use";
  constexpr std::uint64_t kMiB = 1 << 20;
  EXPECT_EQ(InChild([] {
              mallopt(M_ARENA_MAX, 1);
              mallopt(M_MMAP_MAX, 0);
              mallopt(M_TRIM_THRESHOLD, 1 << 30);
              const std::uint64_t before = FreedMemoryKept();
              { std::vector<char> picture(48 * kMiB, 1); }
              if (FreedMemoryKept() < before + 40 * kMiB) return 2;  // not kept: nothing to see
              MemoryBudget roomy(RunMemoryLimits(before + 128 * kMiB));
              { const MemoryBudget::Grant fits = roomy.Acquire(32 * kMiB); }
              if (FreedMemoryKept() < before + 40 * kMiB) return 3;  // given back needlessly
              MemoryBudget budget(RunMemoryLimits(64 * kMiB));
              const MemoryBudget::Grant grant = budget.Acquire(32 * kMiB);
              return FreedMemoryKept() <= before + 8 * kMiB ? 0 : 1;
            }),
            0);
}

TEST(MemoryBudget, DefaultLimitsFollowTheMemoryAvailableAndTheCores) {
  const MemoryLimits set = RunMemoryLimits(std::uint64_t(300) << 20);
  EXPECT_EQ(set.shared, std::uint64_t(300) << 20);
  EXPECT_EQ(set.alone, set.shared);
  const MemoryLimits found = RunMemoryLimits(std::nullopt);
  EXPECT_LE(found.shared, found.alone);
  const std::uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_LE(found.shared, cores * (std::uint64_t(256) << 20));
  EXPECT_EQ(found.pictures, 2 * cores);
  EXPECT_EQ(set.pictures, 2 * cores);
  // Under `ulimit -v` the room left there bounds a lone picture.
  EXPECT_EQ(InChild([] {
              const rlimit limit{AddressSpaceInUse() + (std::uint64_t(200) << 20), RLIM_INFINITY};
              ::setrlimit(RLIMIT_AS, &limit);
              return RunMemoryLimits(std::nullopt).alone <= (std::uint64_t(100) << 20) ? 0 : 1;
            }),
            0);
}

// ---- Headers ------------------------------------------------------------------

// A TIFF header and a first directory holding only the page's width (as a
// SHORT) and length (as a LONG), in either byte order, classic or BigTIFF.
std::vector<std::uint8_t> TiffDirectoryOnly(bool bigEndian, bool bigTiff, std::uint32_t width,
                                            std::uint32_t height) {
  std::vector<std::uint8_t> out;
  auto put = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out.push_back(std::uint8_t(value >> (8 * (bigEndian ? bytes - 1 - i : i))));
  };
  out = {std::uint8_t(bigEndian ? 'M' : 'I'), std::uint8_t(bigEndian ? 'M' : 'I')};
  const int offsetBytes = bigTiff ? 8 : 4;
  put(bigTiff ? 43 : 42, 2);
  if (bigTiff) put(8, 2), put(0, 2);
  put(out.size() + std::size_t(offsetBytes), offsetBytes);  // the directory follows
  put(2, bigTiff ? 8 : 2);
  put(256, 2), put(3, 2), put(1, offsetBytes), put(width, 2), put(0, offsetBytes - 2);
  put(257, 2), put(4, 2), put(1, offsetBytes), put(height, 4), put(0, offsetBytes - 4);
  put(0, offsetBytes);  // no next directory
  return out;
}

TEST(PictureHeader, EachFormatGivesItsSizeWithoutDecoding) {
  test::TempDir dir;
  const TBitmap picture = test::MakePattern(37, 23);
  test::WriteBytes(dir / "a.bmp", EncodeBmp(picture));
  test::WriteBytes(dir / "a.png", EncodePng(picture));
  test::WriteBytes(dir / "a.gif", EncodeGif(picture));
  test::WriteBytes(dir / "a.jpg", EncodeJpeg(picture, 80));
  test::WriteBytes(dir / "a.tif", EncodeTiff(picture, {}));
  test::WriteBytes(dir / "a.heic", EncodeHeif(picture, HeifCodec::Hevc, 80));
  test::WriteBytes(dir / "a.avif", EncodeHeif(picture, HeifCodec::Av1, 80));
  test::WriteBytes(dir / "a.jxl", EncodeJxl(picture, 80));
  for (const char* name :
       {"a.bmp", "a.png", "a.gif", "a.jpg", "a.tif", "a.heic", "a.avif", "a.jxl"}) {
    const std::optional<PictureHeader> header = PeekPictureHeader(dir / name);
    ASSERT_TRUE(header) << name;
    EXPECT_EQ(header->width, 37) << name;
    EXPECT_EQ(header->height, 23) << name;
    // All of a small file is read, but for a PNG's end chunk, which the
    // loader writes itself.
    const bool png = std::string(name) == "a.png";
    EXPECT_EQ(header->fileBytes + (png ? 12 : 0), fs::file_size(dir / name)) << name;
    EXPECT_EQ(header->pngChunks.empty(), !png) << name;
    EXPECT_FALSE(header->progressive) << name;
  }
  for (const bool bigEndian : {false, true})
    for (const bool bigTiff : {false, true}) {
      const fs::path path =
          dir / ("order" + std::to_string(bigEndian) + "-big" + std::to_string(bigTiff) + ".tif");
      test::WriteBytes(path, TiffDirectoryOnly(bigEndian, bigTiff, 65000, 70001));
      const std::optional<PictureHeader> header = PeekPictureHeader(path);
      ASSERT_TRUE(header) << path;
      EXPECT_EQ(header->width, 65000) << path;
      EXPECT_EQ(header->height, 70001) << path;
    }
  for (const fs::path& photo :
       {test::CorpusDir() / "photos/canon.jpg", test::CorpusDir() / "photos/portrait.jpg",
        test::CorpusDir() / "modern/nokia_deflate_tiled.tif"}) {
    if (!test::HaveCorpusFile(photo)) continue;
    const TPicture decoded = LoadPicture(photo);
    const std::optional<PictureHeader> header = PeekPictureHeader(photo);
    ASSERT_TRUE(header) << photo;
    EXPECT_EQ(header->width, decoded.bitmap.width()) << photo;
    EXPECT_EQ(header->height, decoded.bitmap.height()) << photo;
  }
  // Nothing to read: truncated, absent, a FIFO (not waited on), another type.
  test::WriteBytes(dir / "short.png", {0x89, 'P', 'N', 'G'});
  test::WriteBytes(dir / "short.jpg", {0xFF, 0xD8, 0xFF});
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  for (const char* name : {"short.png", "short.jpg", "absent.gif", "pipe.jpg", "a.txt"})
    EXPECT_FALSE(PeekPictureHeader(dir / name)) << name;
}

// ---- Hostile files ---------------------------------------------------------------

using Bytes = std::vector<std::uint8_t>;

void PutBigEndian(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(std::uint8_t(value >> (8 * i)));
}
void PutLittleEndian(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
}

// A BMP header declaring a 24-bit picture of the given size, and no pixels.
Bytes BmpHeader(std::uint32_t width, std::uint32_t height) {
  Bytes out{'B', 'M'};
  PutLittleEndian(out, 0, 4), PutLittleEndian(out, 0, 4), PutLittleEndian(out, 54, 4);
  PutLittleEndian(out, 40, 4), PutLittleEndian(out, width, 4), PutLittleEndian(out, height, 4);
  PutLittleEndian(out, 1, 2), PutLittleEndian(out, 24, 2);
  out.resize(54, 0);
  return out;
}

void PutPngChunk(Bytes& out, const char* type, const Bytes& data) {
  PutBigEndian(out, std::uint32_t(data.size()), 4);
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutBigEndian(out, std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))), 4);
}

Bytes Deflated(const Bytes& bytes) {
  uLongf size = compressBound(uLong(bytes.size()));
  Bytes out(size);
  compress2(out.data(), &size, bytes.data(), uLong(bytes.size()), 9);
  out.resize(size);
  return out;
}

// A 1x1 grey PNG whose image data inflates to `inflated` zero bytes, with
// `emptyChunks` private chunks before it and `textBombs` compressed text
// chunks of nearly 8 MB each (as much as libpng inflates for one).
Bytes HostilePng(std::size_t inflated, int emptyChunks, int textBombs = 0) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  PutBigEndian(header, 1, 4), PutBigEndian(header, 1, 4);
  header.insert(header.end(), {8, 0, 0, 0, 0});
  PutPngChunk(out, "IHDR", header);
  for (int i = 0; i < emptyChunks; ++i) PutPngChunk(out, "prVt", {});
  if (textBombs > 0) {
    Bytes text{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    const Bytes deflated = Deflated(Bytes(7900000, 'A'));
    text.insert(text.end(), deflated.begin(), deflated.end());
    for (int i = 0; i < textBombs; ++i) PutPngChunk(out, "zTXt", text);
  }
  z_stream stream{};
  deflateInit(&stream, 9);
  const Bytes zeros(1 << 20, 0);
  Bytes compressed(deflateBound(&stream, uLong(inflated)));
  stream.next_out = compressed.data();
  stream.avail_out = uInt(compressed.size());
  for (std::size_t left = inflated; left > 0;) {
    const std::size_t n = std::min(left, zeros.size());
    stream.next_in = const_cast<Bytef*>(zeros.data());
    stream.avail_in = uInt(n);
    left -= n;
    deflate(&stream, left ? Z_NO_FLUSH : Z_FINISH);
  }
  compressed.resize(stream.total_out);
  deflateEnd(&stream);
  PutPngChunk(out, "IDAT", compressed);
  PutPngChunk(out, "IEND", {});
  return out;
}

// Writes bits for a JPEG scan, a zero byte after each 0xFF.
class ScanBits {
 public:
  void Put(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = std::uint8_t(byte_ << 1 | ((value >> i) & 1));
      if (++filled_ == 8) Flush();
    }
  }
  Bytes Finish() {
    while (filled_) Put(1, 1);
    return std::move(out_);
  }

 private:
  void Flush() {
    out_.push_back(byte_);
    if (byte_ == 0xFF) out_.push_back(0);
    byte_ = 0, filled_ = 0;
  }
  Bytes out_;
  std::uint8_t byte_ = 0;
  int filled_ = 0;
};

void PutJpegSegment(Bytes& out, std::uint8_t marker, const Bytes& data) {
  out.insert(out.end(), {0xFF, marker});
  PutBigEndian(out, std::uint32_t(data.size() + 2), 2);
  out.insert(out.end(), data.begin(), data.end());
}

// A grey progressive JPEG of side x side pixels, every coefficient zero:
// one DC scan, then the same AC scan `scans` times, each a few bytes of
// end-of-band runs that still make the decoder pass over every block.
Bytes ScanBomb(int side, int scans) {
  Bytes out{0xFF, 0xD8};
  Bytes table{0};
  table.resize(65, 1);
  PutJpegSegment(out, 0xDB, table);
  Bytes frame{8};
  PutBigEndian(frame, std::uint32_t(side), 2), PutBigEndian(frame, std::uint32_t(side), 2);
  frame.insert(frame.end(), {1, 1, 0x11, 0});
  PutJpegSegment(out, 0xC2, frame);
  // Four-bit codes: the DC table holds category 0 only, the AC table the
  // end-of-band runs EOB0..EOB14, code i for EOBi.
  Bytes dc{0x00, 0, 0, 0, 1};
  dc.resize(17, 0), dc.push_back(0);
  PutJpegSegment(out, 0xC4, dc);
  Bytes ac{0x10, 0, 0, 0, 15};
  ac.resize(17, 0);
  for (int e = 0; e < 15; ++e) ac.push_back(std::uint8_t(e << 4));
  PutJpegSegment(out, 0xC4, ac);
  const std::uint32_t blocks = std::uint32_t(side / 8) * std::uint32_t(side / 8);
  ScanBits dcBits;
  for (std::uint32_t i = 0; i < blocks; ++i) dcBits.Put(0, 4);
  PutJpegSegment(out, 0xDA, {1, 1, 0x00, 0, 0, 0});
  const Bytes dcData = dcBits.Finish();
  out.insert(out.end(), dcData.begin(), dcData.end());
  ScanBits acBits;
  for (std::uint32_t left = blocks; left > 0;) {
    const std::uint32_t run = std::min<std::uint32_t>(left, 32767);
    int e = 0;
    while ((run >> (e + 1)) != 0) ++e;
    acBits.Put(std::uint32_t(e), 4), acBits.Put(run - (1u << e), e);
    left -= run;
  }
  Bytes acScan;
  PutJpegSegment(acScan, 0xDA, {1, 1, 0x00, 1, 63, 0});
  const Bytes acData = acBits.Finish();
  acScan.insert(acScan.end(), acData.begin(), acData.end());
  for (int i = 0; i < scans; ++i) out.insert(out.end(), acScan.begin(), acScan.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A file of `head` followed by zeros up to `size` bytes, which take no room
// on disk.
void WriteSparse(const fs::path& path, const Bytes& head, std::uintmax_t size) {
  test::WriteBytes(path, head);
  fs::resize_file(path, size);
}

// A bare JPEG XL codestream whose header claims width x height (each at
// most 2^18), with the image metadata all defaults: enough for a decoder to
// know the size, and nothing else.
Bytes JxlHeader(std::uint32_t width, std::uint32_t height) {
  Bytes out{0xFF, 0x0A};
  std::uint64_t bits = 0;
  int count = 0;
  auto put = [&](std::uint64_t value, int n) {  // least significant bit first
    bits |= value << count;
    count += n;
  };
  put(0, 1);                       // not a multiple of 8
  put(2, 2), put(height - 1, 18);  // height - 1 in 18 bits
  put(0, 3);                       // no fixed aspect ratio
  put(2, 2), put(width - 1, 18);
  put(1, 1);  // image metadata: all default
  for (; count > 0; count -= 8, bits >>= 8) out.push_back(std::uint8_t(bits));
  return out;
}

struct LoadOutcome {
  std::uint64_t peakGrowth = 0;  // of the resident memory, in bytes
  std::string refusal;           // empty when the picture loaded
};

// Loads the file in a child process, so that its peak memory is measured
// alone and nothing it takes stays behind.
LoadOutcome LoadInChild(const fs::path& path) {
  int pipe[2];
  EXPECT_EQ(::pipe(pipe), 0);
  const int status = InChild([&] {
    rusage before{}, after{};
    std::string refusal;
    ::getrusage(RUSAGE_SELF, &before);
    try {
      LoadPicture(path);
    } catch (const std::exception& e) {
      refusal = e.what();
    }
    ::getrusage(RUSAGE_SELF, &after);
    const std::string report =
        std::to_string((after.ru_maxrss - before.ru_maxrss) * 1024) + " " + refusal.substr(0, 1000);
    return ::write(pipe[1], report.data(), report.size()) == ssize_t(report.size()) ? 0 : 1;
  });
  ::close(pipe[1]);
  std::string report(2048, '\0');
  report.resize(std::size_t(std::max<ssize_t>(0, ::read(pipe[0], report.data(), report.size()))));
  ::close(pipe[0]);
  EXPECT_EQ(status, 0);
  LoadOutcome outcome;
  const std::size_t space = report.find(' ');
  outcome.peakGrowth = std::stoull(report.substr(0, space));
  outcome.refusal = report.substr(space + 1);
  return outcome;
}

// Files made to cost a reader memory or time far beyond their pictures: each
// is refused with its reason or loads, and none takes more than 100 MB.
TEST(HostileFiles, EachIsRefusedOrLoadedWithinAMemoryCeiling) {
  if (kUnderSanitizer) GTEST_SKIP() << "measures the memory a plain build takes";
  test::TempDir dir;
  constexpr std::uintmax_t kTwoGigabytes = std::uintmax_t(2) << 30;
  struct Case {
    const char* what;
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* refusal;  // a part of the reason; null: it loads
  };
  const std::vector<Case> cases{
      {"sparse BMP whose header claims 100000x100000", "lying.bmp",
       [&](const fs::path& p) { WriteSparse(p, BmpHeader(100000, 100000), kTwoGigabytes); },
       "Picture too large: 100000x100000 pixels"},
      {"small PNG followed by 2 GB of padding", "padded.png",
       [&](const fs::path& p) {
         WriteSparse(p, EncodePng(test::MakePattern(32, 32)), kTwoGigabytes);
       },
       nullptr},
      {"small JPEG followed by 2 GB of padding", "padded.jpg",
       [&](const fs::path& p) {
         WriteSparse(p, EncodeJpeg(test::MakePattern(32, 32), 90), kTwoGigabytes);
       },
       nullptr},
      {"3000x2000 JPEG followed by 2 GB of padding", "large-padded.jpg",
       [&](const fs::path& p) {
         WriteSparse(p, EncodeJpeg(test::MakePattern(3000, 2000), 90), kTwoGigabytes);
       },
       nullptr},
      {"small GIF followed by 2 GB of padding", "padded.gif",
       [&](const fs::path& p) {
         WriteSparse(p, EncodeGif(test::MakePattern(32, 32)), kTwoGigabytes);
       },
       nullptr},
      {"small WebP followed by 2 GB of padding", "padded.webp",
       [&](const fs::path& p) {
         WriteSparse(p, EncodeWebp(test::MakePattern(32, 32), 80), kTwoGigabytes);
       },
       nullptr},
      {"sparse TIFF whose header claims 100000x100000", "lying.tif",
       [&](const fs::path& p) { WriteSparse(p, test::GreyTiff(100000, 100000, 8), kTwoGigabytes); },
       "Picture too large: 100000x100000 pixels"},
      {"small TIFF followed by 2 GB of padding", "padded.tif",
       [&](const fs::path& p) {
         WriteSparse(p, EncodeTiff(test::MakePattern(32, 32), {}), kTwoGigabytes);
       },
       nullptr},
      {"small HEIF followed by 2 GB of padding", "padded.heic",
       [&](const fs::path& p) {
         WriteSparse(p, EncodeHeif(test::MakePattern(32, 32), HeifCodec::Hevc, 80), kTwoGigabytes);
       },
       nullptr},
      {"1 KB AVIF whose overlay canvas claims 26992x25455", "overlay.avif",
       [](const fs::path& p) {
         fs::copy_file(fs::path(BRISKLUME_SOURCE_DIR) /
                           "tests/fuzz/regressions/heif/overlay-canvas-of-687-megapixels.avif",
                       p);
       },
       "Picture too large: 26992x25455 pixels"},
      {"sparse JPEG XL whose header claims 200000x150000", "lying.jxl",
       [&](const fs::path& p) { WriteSparse(p, JxlHeader(200000, 150000), kTwoGigabytes); },
       "Picture too large: 200000x150000 pixels"},
      {"small JPEG XL followed by 2 GB of padding", "padded.jxl",
       [&](const fs::path& p) {
         WriteSparse(p, EncodeJxl(test::MakePattern(32, 32), 80), kTwoGigabytes);
       },
       nullptr},
      {"JPEG XL with metadata followed by 2 GB of padding", "boxes-padded.jxl",
       [&](const fs::path& p) {
         PictureMetadata metadata;
         metadata.xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
         WriteSparse(p, EncodeJxl(test::MakePattern(32, 32), 80, metadata), kTwoGigabytes);
       },
       nullptr},
      {"1x1 PNG whose image data inflates to 256 MB", "inflating.png",
       [](const fs::path& p) { test::WriteBytes(p, HostilePng(std::size_t(256) << 20, 0)); },
       "more image data than a picture of 1x1 pixels can hold"},
      {"1x1 PNG with text chunks inflating to 8 GB", "text.png",
       [](const fs::path& p) { test::WriteBytes(p, HostilePng(2, 0, 1000)); }, nullptr},
      {"sparse PNG whose one unknown critical chunk claims 2 GB", "critical.png",
       [&](const fs::path& p) {
         Bytes head = HostilePng(2, 0);
         head.resize(33);  // signature and header chunk
         PutBigEndian(head, 0x7FFF0000, 4);
         head.insert(head.end(), {'H', 'U', 'G', 'e'});
         WriteSparse(p, head, kTwoGigabytes);
       },
       "more than 32 MB of chunks besides the image data"},
      {"1x1 PNG with 100000 empty chunks", "chunks.png",
       [](const fs::path& p) { test::WriteBytes(p, HostilePng(2, 100000)); },
       "more than 4097 chunks"},
      {"progressive JPEG of 20000 scans", "scans.jpg",
       [](const fs::path& p) { test::WriteBytes(p, ScanBomb(512, 20000)); }, "more than 64 times"},
      {"4096x4096 progressive JPEG of 1000 scans", "large-scans.jpg",
       [](const fs::path& p) { test::WriteBytes(p, ScanBomb(4096, 1000)); }, "more than 64 times"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / c.name;
    c.make(path);
    const LoadOutcome outcome = LoadInChild(path);
    if (c.refusal)
      EXPECT_NE(outcome.refusal.find(c.refusal), std::string::npos) << outcome.refusal;
    else
      EXPECT_EQ(outcome.refusal, "");
    EXPECT_LT(outcome.peakGrowth, std::uint64_t(100) << 20);
    fs::remove(path);
  }
}

// A legitimate picture is read no further than its own data: what follows
// is never seen, and a cut that might explain a failure is named.
TEST(HostileFiles, OnlyWhatThePictureNeedsIsRead) {
  test::TempDir dir;
  const TBitmap picture = test::MakePattern(40, 30);
  // A PNG's chunks after its image data (an animation's frames, text) are
  // left unread: broken ones do not spoil the picture.
  Bytes png = EncodePng(picture);
  png.resize(png.size() - 12);  // its end chunk
  PutPngChunk(png, "tEXt", {'a', 0, 'b'});
  png[png.size() - 1] ^= 0xFF;  // a wrong checksum
  PutPngChunk(png, "IEND", {});
  test::WriteBytes(dir / "text-after.png", png);
  EXPECT_EQ(LoadPicture(dir / "text-after.png").bitmap.height(), 30);
  // A JPEG whose data lies past the bound its header sets is cut there, and
  // its refusal says so.
  Bytes jpeg = EncodeJpeg(picture, 90);
  Bytes spaced(jpeg.begin(), jpeg.begin() + 2);
  const Bytes comment(65533 - 2, ' ');
  for (int i = 0; i < 520; ++i) PutJpegSegment(spaced, 0xFE, comment);  // 34 MB of comments
  spaced.insert(spaced.end(), jpeg.begin() + 2, jpeg.end());
  test::WriteBytes(dir / "spaced.jpg", spaced);
  try {
    LoadPicture(dir / "spaced.jpg");
    FAIL() << "decoded";
  } catch (const PictureError& e) {
    EXPECT_NE(
        std::string(e.what()).find("(only its first 33554432 of " + std::to_string(spaced.size()) +
                                   " bytes were read: its header gives no size)"),
        std::string::npos)
        << e.what();
  }
}

// ---- The estimate ---------------------------------------------------------------

// How much a child's peak resident memory grows while it produces the
// picture: what the estimate has to cover.
std::uint64_t PeakGrowthProducing(const TJobSettings& job, const fs::path& source) {
  int pipe[2];
  EXPECT_EQ(::pipe(pipe), 0);
  const int status = InChild([&] {
    PictureProducer producer(job);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    producer.Produce(source.string());
    ::getrusage(RUSAGE_SELF, &after);
    const std::uint64_t growth = std::uint64_t(after.ru_maxrss - before.ru_maxrss) * 1024;
    return ::write(pipe[1], &growth, sizeof growth) == sizeof growth ? 0 : 1;
  });
  std::uint64_t growth = 0;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(::read(pipe[0], &growth, sizeof growth), ssize_t(sizeof growth));
  ::close(pipe[0]);
  ::close(pipe[1]);
  return growth;
}

TEST(WorkingMemory, TheEstimateCoversWhatAPictureTakes) {
  if (kUnderSanitizer) GTEST_SKIP() << "measures the memory a plain build takes";
  test::TempDir dir;
  test::WriteBytes(dir / "photo.jpg", EncodeJpeg(Noise(1201, 901), 90));
  test::WriteBytes(dir / "clear.png", EncodePng(Noise(903, 601, pf32bit)));
  test::WriteBytes(dir / "photo.avif", EncodeHeif(Noise(601, 451), HeifCodec::Av1, 60));
  // Made in a child: libjxl's freed working memory would stay in this
  // process's heap and hide what the cases after it take.
  InChild([&] {
    test::WriteBytes(dir / "photo.jxl", EncodeJxl(Noise(801, 601, pf32bit), 80, {}, true));
    return 0;
  });
  struct Case {
    const char* what;
    const char* source;
    std::function<void(TJobSettings&)> set;
  };
  const std::vector<Case> cases{
      {"half size, JPEG", "photo.jpg",
       [](TJobSettings& j) { j.resizetype = TResizeMode::Percent, j.Percent = 50; }},
      {"twice the size, PNG", "photo.jpg",
       [](TJobSettings& j) {
         j.resizetype = TResizeMode::Percent, j.Percent = 200, j.TargetExt = TOutputFormat::Png;
       }},
      {"GIF", "photo.jpg", [](TJobSettings& j) { j.TargetExt = TOutputFormat::Gif; }},
      {"turned, BMP", "photo.jpg",
       [](TJobSettings& j) {
         j.Rotate = true, j.RotateAngle = 30, j.TargetExt = TOutputFormat::Bmp;
       }},
      {"effects and photo optimization, alpha", "clear.png",
       [](TJobSettings& j) {
         j.Grayscale = true, j.PhotoOptimization = true, j.POLightnesLevel = 70,
         j.POColorLevel = 30;
       }},
      {"AVIF, half size", "photo.avif",
       [](TJobSettings& j) { j.resizetype = TResizeMode::Percent, j.Percent = 50; }},
      {"JPEG XL with alpha, as it is", "photo.jxl", [](TJobSettings&) {}},
      {"JPEG into JPEG XL", "photo.jpg", [](TJobSettings& j) { j.TargetExt = TOutputFormat::Jxl; }},
      {"WebP", "photo.jpg", [](TJobSettings& j) { j.TargetExt = TOutputFormat::Webp; }},
  };
  for (const Case& c : cases) {
    TJobSettings job = DefaultJobSettings();
    c.set(job);
    const fs::path source = dir / c.source;
    const std::uint64_t estimate = EstimateWorkingMemory(
        PicturePlan(job), *PeekPictureHeader(source), FormatOfPath(source),
        job.TargetExt == TOutputFormat::SameAsOriginal
            ? FormatOfPath(source)
            : *FormatOfExtension(
                  "." + std::string(ChoiceOf(OutputFormatChoices(), job.TargetExt).cliName)));
    const std::uint64_t taken = PeakGrowthProducing(job, source);
    EXPECT_GE(estimate, taken) << c.what;
    EXPECT_LE(estimate, 4 * taken + (std::uint64_t(16) << 20)) << c.what << ": far off the mark";
  }
}

// A JPEG halved into a JPEG goes as a stream: its own estimate covers it,
// and is a fraction of what the whole way is estimated to take.
TEST(WorkingMemory, TheStreamedEstimateCoversAStreamedPicture) {
  if (kUnderSanitizer) GTEST_SKIP() << "measures the memory a plain build takes";
  test::TempDir dir;
  const fs::path source = dir / "photo.jpg";
  test::WriteBytes(source, EncodeJpeg(test::MakePattern(4001, 3001), 90));
  const PictureHeader header = *PeekPictureHeader(source);
  struct Case {
    const char* what;
    TOutputFormat format;
    bool resized;
  };
  for (const Case& c : {Case{"half size, JPEG", TOutputFormat::Jpg, true},
                        Case{"half size, PNG", TOutputFormat::Png, true},
                        Case{"as it is, PNG", TOutputFormat::Png, false}}) {
    SCOPED_TRACE(c.what);
    TJobSettings job = DefaultJobSettings();
    job.TargetExt = c.format;
    if (c.resized) job.resizetype = TResizeMode::Percent, job.Percent = 50;
    const PictureFormat target =
        c.format == TOutputFormat::Png ? PictureFormat::Png : PictureFormat::Jpeg;
    ASSERT_TRUE(StreamsFromJpeg(PicturePlan(job), target));
    const std::uint64_t estimate = EstimateStreamedMemory(PicturePlan(job), header, target);
    EXPECT_GE(estimate, PeakGrowthProducing(job, source));
    // Neither picture is held whole; a PNG's file may still be as large.
    const std::uint64_t whole =
        EstimateWorkingMemory(PicturePlan(job), header, PictureFormat::Jpeg, target);
    EXPECT_LT((target == PictureFormat::Jpeg ? 2 : 1) * estimate, whole);
  }
}

// A made picture holds no more of the run's budget than its encoded bytes
// until it is saved, whichever way it was made; then nothing.
TEST(WorkingMemory, AMadePictureHoldsOnlyItsResultInTheBudgetUntilItGoes) {
  test::TempDir dir;
  test::WriteBytes(dir / "photo.jpg", EncodeJpeg(Noise(601, 401), 90));
  test::WriteBytes(dir / "photo.bmp", EncodeBmp(Noise(601, 401)));
  for (const char* source : {"photo.jpg", "photo.bmp"}) {  // as a stream; the whole way
    SCOPED_TRACE(source);
    TJobSettings job = DefaultJobSettings();
    job.resizetype = TResizeMode::Percent, job.Percent = 50;
    job.TargetExt = TOutputFormat::Jpg;
    MemoryBudget budget(RunMemoryLimits(std::uint64_t(256) << 20));
    PictureProducer producer(job, &budget);
    {
      const ProducedPicture made = producer.Produce((dir / source).string());
      EXPECT_EQ(budget.inUse(), made.encoded.size());
      EXPECT_GT(budget.peak(), made.encoded.size());
    }
    EXPECT_EQ(budget.inUse(), 0u);
  }
}

// A file that cannot go as a stream (no JPEG, into a target a JPEG would
// stream to) is weighed, and refused, by what its whole way takes: the
// message quotes that, not the stream's small figure.
TEST(WorkingMemory, AFileThatCannotStreamIsRefusedWithItsWholeWaysFigure) {
  test::TempDir dir;
  const fs::path source = dir / "large.bmp";
  test::WriteBytes(source, EncodeBmp(test::MakePattern(3000, 2000)));
  TJobSettings job = DefaultJobSettings();
  job.resizetype = TResizeMode::Percent, job.Percent = 50;
  job.TargetExt = TOutputFormat::Jpg;
  ASSERT_TRUE(StreamsFromJpeg(PicturePlan(job), PictureFormat::Jpeg));
  const PictureHeader header = *PeekPictureHeader(source);
  const std::uint64_t whole =
      EstimateWorkingMemory(PicturePlan(job), header, PictureFormat::Bmp, PictureFormat::Jpeg);
  const std::uint64_t streamed =
      EstimateStreamedMemory(PicturePlan(job), header, PictureFormat::Jpeg);
  ASSERT_NE(MemoryText(whole), MemoryText(streamed));
  MemoryBudget budget(RunMemoryLimits(streamed / 2));
  try {
    PictureProducer(job, &budget).Produce(source.string());
    FAIL() << "admitted";
  } catch (const NotEnoughMemory& e) {
    EXPECT_NE(std::string(e.what()).find("needs about " + MemoryText(whole) + ","),
              std::string::npos)
        << e.what();
  }
}

// A smooth picture stored by libtiff as asked: `bits` per sample, RGB or
// RGBA, compressed or not, in strips of `rowsPerStrip` or in square tiles of
// `tileSide`.
struct TiffLayout {
  int bits = 8;
  bool alpha = false;
  bool compressed = true;
  std::uint32_t rowsPerStrip = 0;  // 0: one strip
  std::uint32_t tileSide = 0;      // 0: strips
};

void WriteTiff(const fs::path& path, std::uint32_t width, std::uint32_t height,
               const TiffLayout& layout) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  const std::uint16_t samples = layout.alpha ? 4 : 3;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION,
               layout.compressed ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
  if (layout.alpha) {
    const std::uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
  }
  // Sample (x, y, s) of the picture, at the layout's depth.
  const auto sample = [&](std::uint32_t x, std::uint32_t y, int s) {
    const std::uint32_t value = s == 3 ? 0xFFFF : (x * (s + 1) + y * 7) * 37;
    return layout.bits == 16 ? value & 0xFFFF : value & 0xFF;
  };
  const std::size_t sampleBytes = std::size_t(layout.bits / 8);
  const auto put = [&](std::vector<std::uint8_t>& into, std::uint32_t x, std::uint32_t y) {
    for (int s = 0; s < samples; ++s)
      for (std::size_t b = 0; b < sampleBytes; ++b)
        into.push_back(std::uint8_t(sample(x, y, s) >> (8 * b)));  // the host's order
  };
  std::vector<std::uint8_t> unit;
  if (layout.tileSide) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tileSide);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tileSide);
    for (std::uint32_t top = 0; top < height; top += layout.tileSide)
      for (std::uint32_t left = 0; left < width; left += layout.tileSide) {
        unit.clear();
        for (std::uint32_t y = top; y < top + layout.tileSide; ++y)
          for (std::uint32_t x = left; x < left + layout.tileSide; ++x) put(unit, x, y);
        ASSERT_GE(TIFFWriteTile(tiff, unit.data(), left, top, 0, 0), 0);
      }
  } else {
    const std::uint32_t rows = layout.rowsPerStrip ? layout.rowsPerStrip : height;
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);
    for (std::uint32_t top = 0, strip = 0; top < height; top += rows, ++strip) {
      unit.clear();
      for (std::uint32_t y = top; y < std::min(height, top + rows); ++y)
        for (std::uint32_t x = 0; x < width; ++x) put(unit, x, y);
      ASSERT_GE(TIFFWriteEncodedStrip(tiff, strip, unit.data(), tmsize_t(unit.size())), 0);
    }
  }
  TIFFClose(tiff);
}

// Each decoder, however its file is stored, holds no more than its estimate
// while it decodes: the picture loads in a child whose address space may
// grow by only that much (and the few MiB a run allows for code and
// tables). Stores the decoders hold whole are the ones that matter: a
// single compressed strip of 16 bits a sample (counted at a quarter of its
// cost by the file's size), a lossless or alpha-carrying WebP.
TEST(WorkingMemory, EachDecoderStaysWithinItsEstimate) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer cannot run under an address-space limit";
  test::TempDir dir;
  constexpr std::uint32_t kWidth = 2000, kHeight = 1500;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const auto tiff = [](TiffLayout layout) {
    return [layout](const fs::path& p) { WriteTiff(p, kWidth, kHeight, layout); };
  };
  const auto bytes = [](std::function<Bytes()> encode) {
    return [encode](const fs::path& p) { test::WriteBytes(p, encode()); };
  };
  const auto photo = [] { return test::MakePattern(int(kWidth), int(kHeight)); };
  const auto clear = [] { return Noise(int(kWidth), int(kHeight), pf32bit); };
  const std::vector<Case> cases{
      {"strip16.tif", tiff({16, true, true, 0, 0})},
      {"strip8.tif", tiff({8, false, true, 0, 0})},
      {"strips16.tif", tiff({16, false, true, 64, 0})},
      {"tiles16.tif", tiff({16, true, true, 0, 512})},
      {"raw16.tif", tiff({16, true, false, 0, 0})},
      {"lossless.webp", bytes([&] {
         WebPConfig config;
         WebPConfigInit(&config);
         config.lossless = 1, config.method = 0, config.quality = 0;
         WebPPicture picture;
         WebPPictureInit(&picture);
         picture.use_argb = 1, picture.width = int(kWidth), picture.height = int(kHeight);
         const TBitmap pixels = clear();
         WebPPictureImportBGRA(&picture, pixels.scanLine(0), int(pixels.stride()));
         WebPMemoryWriter writer;
         WebPMemoryWriterInit(&writer);
         picture.writer = WebPMemoryWrite, picture.custom_ptr = &writer;
         WebPEncode(&config, &picture);
         Bytes file(writer.mem, writer.mem + writer.size);
         WebPPictureFree(&picture);
         WebPMemoryWriterClear(&writer);
         return file;
       })},
      {"alpha.webp", bytes([&] { return EncodeWebp(clear(), 80, {}, true); })},
      {"photo.webp", bytes([&] { return EncodeWebp(photo(), 80); })},
      {"clear.png", bytes([&] { return EncodePng(clear(), {}, true); })},
      {"photo.jpg", bytes([&] { return EncodeJpeg(photo(), 90); })},
      {"photo.bmp", bytes([&] { return EncodeBmp(photo()); })},
      {"photo.gif", bytes([&] { return EncodeGif(test::MakePattern(800, 600)); })},
      {"photo.avif",
       bytes([&] { return EncodeHeif(test::MakePattern(800, 600), HeifCodec::Av1, 60); })},
  };
  constexpr std::uint64_t kAllowance = std::uint64_t(4) << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / c.name;
    // Made apart, so that nothing the making frees stays in this heap.
    ASSERT_EQ(InChild([&] { return c.make(path), 0; }), 0);
    const std::optional<PictureHeader> header = PeekPictureHeader(path);
    ASSERT_TRUE(header);
    const std::uint64_t estimate = EstimateDecodingMemory(*header, FormatOfPath(path));
    EXPECT_EQ(
        InChild([&] {
          // Memory the heap holds free would be taken again unseen.
          ::malloc_trim(0);
          const std::uint64_t heapFree = ::mallinfo2().fordblks;
          const rlimit limit{AddressSpaceInUse() - heapFree + estimate + kAllowance, RLIM_INFINITY};
          ::setrlimit(RLIMIT_AS, &limit);
          try {
            LoadPicture(path);
            return 0;
          } catch (const std::exception&) {
            return 1;
          }
        }),
        0)
        << "estimated " << MemoryText(estimate);
    fs::remove(path);
  }
}

// ---- The command line ---------------------------------------------------------------

int RunCli(const std::string& arguments, std::string* output) {
  return test::RunCommand(test::CliPath().string() + " " + arguments + " 2>&1", output);
}

TEST(MemoryLimitOption, APictureThatCannotFitAloneIsSkippedAndTheOthersGoOn) {
  test::TempDir dir;
  fs::create_directory(dir / "in");
  fs::create_directory(dir / "out");
  for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
    test::WriteBytes(dir / "in" / name, EncodeBmp(test::MakePattern(300, 200)));
  test::WriteBytes(dir / "in/large.bmp", EncodeBmp(test::MakePattern(3000, 2000)));
  std::string output;
  // 3000x2000 needs some 50 MiB; the others a few. Eight threads, one at a time.
  EXPECT_EQ(
      RunCli("-t 8 --memory-limit 24M -o " + (dir / "out").string() + " " + (dir / "in").string(),
             &output),
      1);
  EXPECT_NE(output.find("skipped " + (dir / "in/large.bmp").string() +
                        ": not enough memory: the picture needs about"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("3 written, 1 skipped"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(dir / "out/large.bmp"));
  for (const char* bad : {"0", "12Q", "1K"}) {
    EXPECT_EQ(RunCli(std::string("--memory-limit ") + bad + " " + (dir / "in").string(), &output),
              2)
        << bad << ": " << output;
  }
}

TEST(ResultPixelLimit, ATextWatermarkLargerThanTheLimitSkipsThePicture) {
  test::TempDir dir;
  test::WriteBytes(dir / "a.bmp", EncodeBmp(test::MakePattern(40, 40)));
  std::string output;
  EXPECT_EQ(RunCli("--max-pixels 20000 --watermark-text WWWWWWWWWW --font \"DejaVu Sans:300\" -o " +
                       dir.path().string() + " --mask %n_w.%te " + (dir / "a.bmp").string(),
                   &output),
            1);
  EXPECT_NE(output.find("Watermark text too large"), std::string::npos) << output;
}

// ---- Allocation failure ------------------------------------------------------------

// The quantizer (libimagequant) does not survive every failed allocation of
// its own, and libgomp, which it runs its loops on, ends the process when it
// cannot start a thread: under any address-space limit the GIF encoder must
// either finish or report the shortage.
TEST(AllocationFailure, GifEncodingUnderAnyAddressSpaceLimitFinishesOrReportsIt) {
  if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer cannot run under an address-space limit";
  const TBitmap picture = Noise(700, 500);
  bool finished = false, refused = false;
  for (std::uint64_t room = 4; room <= 124; room += 12) {
    const int status = InChild([&] {
      const rlimit limit{AddressSpaceInUse() + (room << 20), RLIM_INFINITY};
      ::setrlimit(RLIMIT_AS, &limit);
      try {
        EncodeGif(picture);
        return 0;
      } catch (const std::bad_alloc&) {
        return 2;
      }
    });
    EXPECT_TRUE(status == 0 || status == 2) << "with " << room << " MiB: ended with " << status;
    finished |= status == 0;
    refused |= status == 2;
  }
  EXPECT_TRUE(finished && refused);
}

}  // namespace
}  // namespace brisklume
