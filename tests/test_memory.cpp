// Memory that follows pixels: the run's budget, the estimate it admits
// pictures by, headers read before decoding, and allocation failures that
// skip a picture instead of ending the run.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "core/BatchRun.h"
#include "core/JobOptions.h"
#include "core/MemoryBudget.h"
#include "core/PicturePipeline.h"
#include "core/StreamedResize.h"
#include "core/WorkingMemory.h"
#include "platform/BmpCodec.h"
#include "platform/GifCodec.h"
#include "platform/JpegCodec.h"
#include "platform/PictureHeader.h"
#include "platform/PngCodec.h"
#include "TestSupport.h"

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

TEST(MemoryBudget, DefaultLimitsFollowTheMemoryAvailableAndTheCores) {
  const MemoryLimits set = RunMemoryLimits(std::uint64_t(300) << 20);
  EXPECT_EQ(set.shared, std::uint64_t(300) << 20);
  EXPECT_EQ(set.alone, set.shared);
  const MemoryLimits found = RunMemoryLimits(std::nullopt);
  EXPECT_LE(found.shared, found.alone);
  EXPECT_LE(found.shared, std::max(1u, std::thread::hardware_concurrency()) * (std::uint64_t(256) << 20));
  // Under `ulimit -v` the room left there bounds a lone picture.
  EXPECT_EQ(InChild([] {
              const rlimit limit{AddressSpaceInUse() + (std::uint64_t(200) << 20), RLIM_INFINITY};
              ::setrlimit(RLIMIT_AS, &limit);
              return RunMemoryLimits(std::nullopt).alone <= (std::uint64_t(100) << 20) ? 0 : 1;
            }),
            0);
}

// ---- Headers ------------------------------------------------------------------

TEST(PictureHeader, EachFormatGivesItsSizeWithoutDecoding) {
  test::TempDir dir;
  const TBitmap picture = test::MakePattern(37, 23);
  test::WriteBytes(dir / "a.bmp", EncodeBmp(picture));
  test::WriteBytes(dir / "a.png", EncodePng(picture));
  test::WriteBytes(dir / "a.gif", EncodeGif(picture));
  test::WriteBytes(dir / "a.jpg", EncodeJpeg(picture, 80));
  for (const char* name : {"a.bmp", "a.png", "a.gif", "a.jpg"}) {
    const std::optional<PictureHeader> header = PeekPictureHeader(dir / name);
    ASSERT_TRUE(header) << name;
    EXPECT_EQ(header->width, 37) << name;
    EXPECT_EQ(header->height, 23) << name;
    EXPECT_EQ(header->fileBytes, fs::file_size(dir / name)) << name;
    EXPECT_FALSE(header->progressive) << name;
  }
  for (const fs::path& photo : {test::CorpusDir() / "photos/canon.jpg", test::CorpusDir() / "photos/portrait.jpg"}) {
    if (!fs::exists(photo)) continue;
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

// A sanitizer's shadow memory, red zones and quarantine are counted by the
// kernel as the program's own and cannot live under an address-space limit.
constexpr bool kUnderSanitizer =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

TEST(WorkingMemory, TheEstimateCoversWhatAPictureTakes) {
  if (kUnderSanitizer) GTEST_SKIP() << "measures the memory a plain build takes";
  test::TempDir dir;
  test::WriteBytes(dir / "photo.jpg", EncodeJpeg(Noise(1201, 901), 90));
  test::WriteBytes(dir / "clear.png", EncodePng(Noise(903, 601, pf32bit)));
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
       [](TJobSettings& j) { j.Rotate = true, j.RotateAngle = 30, j.TargetExt = TOutputFormat::Bmp; }},
      {"effects and photo optimization, alpha", "clear.png",
       [](TJobSettings& j) {
         j.Grayscale = true, j.PhotoOptimization = true, j.POLightnesLevel = 70, j.POColorLevel = 30;
       }},
  };
  for (const Case& c : cases) {
    TJobSettings job = DefaultJobSettings();
    c.set(job);
    const fs::path source = dir / c.source;
    const std::uint64_t estimate =
        EstimateWorkingMemory(job, *PeekPictureHeader(source), FormatOfPath(source),
                              job.TargetExt == TOutputFormat::SameAsOriginal
                                  ? FormatOfPath(source)
                                  : *FormatOfExtension("." + std::string(ChoiceOf(kOutputFormats, job.TargetExt).cliName)));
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
  TJobSettings job = DefaultJobSettings();
  job.resizetype = TResizeMode::Percent;
  job.Percent = 50;
  ASSERT_TRUE(StreamsJpegToJpeg(job, PictureFormat::Jpeg));
  const PictureHeader header = *PeekPictureHeader(source);
  const std::uint64_t estimate = EstimateStreamedMemory(job, header);
  EXPECT_GE(estimate, PeakGrowthProducing(job, source));
  EXPECT_LT(2 * estimate,
            EstimateWorkingMemory(job, header, PictureFormat::Jpeg, PictureFormat::Jpeg));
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
  EXPECT_EQ(RunCli("-t 8 --memory-limit 24M -o " + (dir / "out").string() + " " + (dir / "in").string(),
                   &output),
            1);
  EXPECT_NE(output.find("skipped " + (dir / "in/large.bmp").string() + ": not enough memory: the picture needs about"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("3 written, 1 skipped"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(dir / "out/large.bmp"));
  for (const char* bad : {"0", "12Q", "1K"}) {
    EXPECT_EQ(RunCli(std::string("--memory-limit ") + bad + " " + (dir / "in").string(), &output), 2)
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
