// brisklume-cli: the headless front end of the batch engine.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "BatchRun.h"
#include "CommandLine.h"
#include "Report.h"

using namespace brisklume;

namespace {

// A one-line bar on stderr, redrawn in place; only when stderr is a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(int total, std::string label = "")
      : total_(total), label_(std::move(label)), enabled_(isatty(STDERR_FILENO) && total > 0) {}

  int total() const { return total_; }

  void Advance() {
    ++done_;
    Draw();
  }
  // Clears the bar so that a message can take the line.
  void Clear() {
    if (enabled_) std::fprintf(stderr, "\r\033[K");
  }
  void Draw() {
    if (!enabled_) return;
    constexpr int kWidth = 40;
    const int filled = done_ * kWidth / total_;
    std::fprintf(stderr, "\r%s[%s%s] %d/%d", label_.c_str(), std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), done_, total_);
    std::fflush(stderr);
  }
  void Finish() {
    if (enabled_) std::fprintf(stderr, "\n");
  }

 private:
  int total_;
  std::string label_;
  int done_ = 0;
  bool enabled_;
};

int DryRun(const CliRequest& request) {
  for (const std::string& path : PlanOutputPaths(request)) std::cout << path << '\n';
  return 0;
}

// Packs the staged results, with a bar of its own; says what went wrong.
PackReport Pack(const CliRequest& request, BatchResult& result) {
  PackReport pack{request.packTarget, {}};
  ProgressBar bar(0);
  pack.outcome = PackStagedResults(*result.staging, *request.pack, request.packTarget,
                                   [&](const PackProgress& p) {
                                     if (p.itemPercent < 100) return;
                                     if (bar.total() == 0) bar = ProgressBar(p.fileCount, "packing ");
                                     bar.Advance();
                                   });
  bar.Finish();
  for (const PackSkip& skip : pack.outcome.result.skipped)
    std::fprintf(stderr, "left out of %s: %s: %s\n", request.packTarget.c_str(), skip.file.c_str(),
                 skip.reason.c_str());
  if (!pack.outcome.ok) {
    std::fprintf(stderr, "brisklume-cli: cannot write %s: %s\n", request.packTarget.c_str(),
                 pack.outcome.error.c_str());
    if (!pack.outcome.rescuedTo.empty())
      std::fprintf(stderr, "brisklume-cli: the results are kept in %s\n",
                   pack.outcome.rescuedTo.c_str());
  }
  return pack;
}

int Run(CliRequest& request) {
  ProgressBar bar(int(request.batch.images.size()));
  bar.Draw();
  BatchResult result = RunBatch(std::move(request.batch), [&](const ProgressReport& report) {
    if (report.outcome->status == PictureStatus::Skipped) {
      bar.Clear();
      std::fprintf(stderr, "skipped %s: %s\n", report.outcome->source.c_str(),
                   report.outcome->reason.c_str());
    }
    bar.Advance();
  });
  bar.Finish();

  int status = result.skipped() > 0 ? 1 : 0;
  std::optional<PackReport> pack;
  if (request.pack) {
    pack = Pack(request, result);
    if (!pack->outcome.ok || !pack->outcome.result.skipped.empty()) status = 1;
  }
  if (!request.reportFile.empty()) {
    try {
      WriteReport(request.reportFile, result, pack ? &*pack : nullptr);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brisklume-cli: cannot write the report: %s\n", e.what());
      status = 1;
    }
  }
  std::printf("%d written, %d skipped, %.2f s\n", result.written(), result.skipped(),
              result.seconds);
  if (pack && pack->outcome.ok)
    std::printf("%s: %d packed, %zu left out\n", request.packTarget.c_str(),
                pack->outcome.result.packed, pack->outcome.result.skipped.size());
  return status;
}

// Every picture allocates rasters of tens of megabytes and frees them again.
// Keeping freed memory in the process (up to the largest block glibc will
// take from its heap) instead of handing it back to the system spares the
// page faults of touching fresh memory for every picture: about a third of
// the run time of a batch of camera photos. Larger blocks (a decoded
// 12-megapixel photo takes 36 MB) would still be mapped afresh for every
// picture, so no block is mapped on its own while a heap can hold it.
void KeepFreedMemoryForReuse() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_MAX, 0);
}

}  // namespace

int main(int argc, char** argv) {
  KeepFreedMemoryForReuse();
  CliParse parse = ParseCommandLine(argc, argv);
  std::cout << parse.out;
  std::cerr << parse.err;
  if (!parse.request) return parse.exitCode;
  try {
    return parse.request->dryRun ? DryRun(*parse.request) : Run(*parse.request);
  } catch (const ValidationError& e) {
    std::fprintf(stderr, "brisklume-cli: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brisklume-cli: %s\n", e.what());
    return 1;
  }
}
