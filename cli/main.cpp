// brisklume-cli: the headless front end of the batch engine.
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "BatchRun.h"
#include "CommandLine.h"
#include "Report.h"

using namespace brisklume;

namespace {

// A one-line bar on stderr, redrawn in place; only when stderr is a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(int total) : total_(total), enabled_(isatty(STDERR_FILENO) && total > 0) {}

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
    std::fprintf(stderr, "\r[%s%s] %d/%d", std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, ' ').c_str(), done_, total_);
    std::fflush(stderr);
  }
  void Finish() {
    if (enabled_) std::fprintf(stderr, "\n");
  }

 private:
  int total_;
  int done_ = 0;
  bool enabled_;
};

int DryRun(const CliRequest& request) {
  for (const std::string& path : PlanOutputPaths(request.batch)) std::cout << path << '\n';
  return 0;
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
  if (!request.reportFile.empty()) {
    try {
      WriteReport(request.reportFile, result);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brisklume-cli: cannot write the report: %s\n", e.what());
      status = 1;
    }
  }
  std::printf("%d written, %d skipped, %.2f s\n", result.written(), result.skipped(),
              result.seconds);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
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
