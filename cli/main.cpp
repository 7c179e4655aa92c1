// brisklume-cli: the headless front end of the batch engine.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "core/BatchRun.h"
#include "cli/CommandLine.h"
#include "cli/Report.h"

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

// ---- Stopping ---------------------------------------------------------------

// The first SIGINT or SIGTERM asks the run to stop; a second one ends the
// process at once. Set only by the handler.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
  if (stopSignal != 0) {
    // Every file is written under no name or renamed whole, so ending now
    // tears nothing; only wait out a rename in flight.
    WaitForTemporaryNamesToSettle();
    ::_exit(128 + signal);
  }
  stopSignal = signal;
}

void InstallStopHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction previous {};
    ::sigaction(signal, nullptr, &previous);
    // A job started in the background by a non-interactive shell has SIGINT
    // ignored on purpose: keep it so.
    if (signal == SIGINT && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
}

// Keeps the stop signals off the threads started meanwhile, so that only
// the main thread handles them.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

class Stopped : public std::runtime_error {
 public:
  Stopped() : std::runtime_error("stopped") {}
};

int DryRun(const CliRequest& request) {
  int status = 0;
  for (const PlannedOutput& planned : PlanBatch(CheckBatch(request.batch))) {
    if (!planned.refusal.empty()) {
      std::fprintf(stderr, "would skip %s: %s\n", planned.source.c_str(), planned.refusal.c_str());
      status = 1;
      continue;
    }
    std::cout << (request.pack ? request.packTarget + ": " + planned.output : planned.output) << '\n';
  }
  return status;
}

// Packs the staged results, with a bar of its own; says what went wrong.
PackReport Pack(const CliRequest& request, BatchResult& result) {
  PackReport pack{request.packTarget, {}};
  ProgressBar bar(0);
  pack.outcome = PackStagedResults(*result.staging, *request.pack, request.packTarget,
                                   [&](const PackProgress& p) {
                                     if (stopSignal) throw Stopped();
                                     if (p.itemPercent < 100) return;
                                     if (bar.total() == 0) bar = ProgressBar(p.fileCount, "packing ");
                                     bar.Advance();
                                   });
  bar.Finish();
  for (const PackSkip& skip : pack.outcome.result.skipped)
    std::fprintf(stderr, "left out of %s: %s: %s\n", request.packTarget.c_str(), skip.file.c_str(),
                 skip.reason.c_str());
  if (!pack.outcome.ok) {
    if (stopSignal)
      std::fprintf(stderr, "brisklume-cli: stopped: %s was not written\n", request.packTarget.c_str());
    else
      std::fprintf(stderr, "brisklume-cli: cannot write %s: %s\n", request.packTarget.c_str(),
                   pack.outcome.error.c_str());
    if (!pack.outcome.rescuedTo.empty())
      std::fprintf(stderr, "brisklume-cli: the results are kept in %s\n",
                   pack.outcome.rescuedTo.c_str());
  }
  return pack;
}

// Runs the batch on the calling thread's watch, asking it to stop at the
// first stop signal.
BatchResult RunUntilDoneOrStopped(BatchOptions options, ProgressBar& bar) {
  BatchRun run(std::move(options), [&](const ProgressReport& report) {
    if (report.outcome->status == PictureStatus::Skipped) {
      bar.Clear();
      std::fprintf(stderr, "skipped %s: %s\n", report.outcome->source.c_str(),
                   report.outcome->reason.c_str());
    }
    bar.Advance();
  });
  {
    StopSignalsBlocked blocked;
    run.Start();
  }
  bool stopping = false;
  while (!run.Pump(std::chrono::milliseconds(100))) {
    if (stopSignal && !stopping) {
      stopping = true;
      run.Stop();
      bar.Clear();
      std::fprintf(stderr, "brisklume-cli: stopping after the pictures in hand "
                           "(again to end at once)\n");
    }
  }
  if (stopSignal) run.Stop();  // a signal after the last picture: still no packing
  return run.Wait();
}

int Run(CliRequest& request) {
  for (const std::string& folder : request.unreadableFolders)
    std::fprintf(stderr, "skipped folder %s\n", folder.c_str());
  ProgressBar bar(int(request.batch.images.size()));
  bar.Draw();
  BatchResult result = RunUntilDoneOrStopped(std::move(request.batch), bar);
  bar.Finish();

  int status = result.skipped() > 0 || !request.unreadableFolders.empty() ? 1 : 0;
  std::optional<PackReport> pack;
  if (request.pack && !result.stopped) {
    pack = Pack(request, result);
    if (!pack->outcome.ok || !pack->outcome.result.skipped.empty()) status = 1;
  } else if (request.pack) {
    const std::string keptIn = KeepStagedResults(*result.staging, request.packTarget);
    std::fprintf(stderr, "brisklume-cli: stopped: %s was not written\n", request.packTarget.c_str());
    if (!keptIn.empty())
      std::fprintf(stderr, "brisklume-cli: the results are kept in %s\n", keptIn.c_str());
  }
  if (!request.reportFile.empty()) {
    try {
      WriteReport(request.reportFile, result, pack ? &*pack : nullptr, request.unreadableFolders);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brisklume-cli: cannot write the report: %s\n", e.what());
      status = 1;
    }
  }
  if (result.notDone() > 0)
    std::printf("%d written, %d skipped, %d not done, %.2f s\n", result.written(),
                result.skipped(), result.notDone(), result.seconds);
  else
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
  InstallStopHandlers();
  CliParse parse = ParseCommandLine(argc, argv);
  std::cout << parse.out;
  std::cerr << parse.err;
  if (!parse.request) return parse.exitCode;
  try {
    const int status = parse.request->dryRun ? DryRun(*parse.request) : Run(*parse.request);
    return stopSignal ? 128 + stopSignal : status;
  } catch (const ValidationError& e) {
    for (const JobProblem& problem : e.problems)
      std::fprintf(stderr, "brisklume-cli: %s\n", problem.message.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brisklume-cli: %s\n", e.what());
    return stopSignal ? 128 + stopSignal : 1;
  }
}
