// brisklume-cli: the headless front end of the batch engine.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/CommandLine.h"
#include "cli/Report.h"
#include "cli/Watch.h"
#include "core/BatchRun.h"
#include "core/MemoryBudget.h"
#include "core/OutputGuard.h"
#include "core/Transience.h"
#include "platform/AtomicWrite.h"
#include "platform/Collation.h"
#include "platform/PathIdentity.h"
#include "platform/WriteThrough.h"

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

// ---- Exit status --------------------------------------------------------------

// sysexits' EX_TEMPFAIL: try again later.
constexpr int kExitTryAgain = 75;

// What failed in a run, for its exit status: 0 when nothing did; 75 when
// everything that failed may pass by itself (memory, a full disk, an I/O
// error, a lock held), so that a scheduler or a retry loop can run it again
// (with --skip-existing only what is missing is made again); 1 when
// anything failed for good.
class Failures {
 public:
  void Add(bool transient) { (transient ? transient_ : lasting_) = true; }
  void AddSkips(const RunTotals& totals) {
    if (totals.skipped > totals.transient) lasting_ = true;
    if (totals.transient > 0) transient_ = true;
  }
  int ExitStatus() const { return lasting_ ? 1 : transient_ ? kExitTryAgain : 0; }

 private:
  bool lasting_ = false;
  bool transient_ = false;
};

class Stopped : public std::runtime_error {
 public:
  Stopped() : std::runtime_error("stopped") {}
};

// The output folder inside a searched one holds results, not sources.
void NoteLeftOutFolders(const CliRequest& request) {
  for (const std::string& folder : request.leftOutFolders)
    std::fprintf(stderr, "left out of the search: %s (the output folder)\n", folder.c_str());
}

int DryRun(const CliRequest& request) {
  NoteLeftOutFolders(request);
  std::fprintf(stderr, "metadata: %s\n", KeepingText(KeepingOf(request.batch.job)).c_str());
  int status = 0;
  for (const PlannedOutput& planned : PlanBatch(CheckBatch(request.batch))) {
    if (!planned.refusal.empty()) {
      std::fprintf(stderr, "would skip %s: %s\n", planned.source.c_str(), planned.refusal.c_str());
      status = 1;
      continue;
    }
    if (planned.exists) {
      std::fprintf(stderr, "would leave %s: %s\n", planned.source.c_str(), kExistsReason);
      continue;
    }
    if (planned.replacesFileNotMade)
      std::fprintf(stderr, "would replace %s, which this run did not make\n",
                   planned.output.c_str());
    std::cout << (request.pack ? request.packTarget + ": " + planned.output : planned.output)
              << '\n';
  }
  return status;
}

// Packs the staged results, with a bar of its own; says what went wrong.
PackReport Pack(const CliRequest& request, BatchResult& result, std::uint64_t pageTargetSize) {
  PackReport pack{request.packTarget, {}};
  ProgressBar bar(0);
  pack.outcome = PackStagedResults(*result.staging, *request.pack, request.packTarget,
                                   [&](const PackProgress& p) {
                                     if (stopSignal) throw Stopped();
                                     if (p.itemPercent < 100) return;
                                     if (bar.total() == 0)
                                       bar = ProgressBar(p.fileCount, "packing ");
                                     bar.Advance();
                                   },
                                   pageTargetSize);
  bar.Finish();
  for (const PackSkip& skip : pack.outcome.result.skipped)
    std::fprintf(stderr, "left out of %s: %s: %s\n", request.packTarget.c_str(), skip.file.c_str(),
                 skip.reason.c_str());
  if (!pack.outcome.ok) {
    if (stopSignal)
      std::fprintf(stderr, "brisklume-cli: stopped: %s was not written\n",
                   request.packTarget.c_str());
    else
      std::fprintf(stderr, "brisklume-cli: cannot write %s: %s\n", request.packTarget.c_str(),
                   pack.outcome.error.c_str());
    if (!pack.outcome.rescuedTo.empty())
      std::fprintf(stderr, "brisklume-cli: the results are kept in %s\n",
                   pack.outcome.rescuedTo.c_str());
  }
  return pack;
}

// What the run tells as each picture is done: a skipped one on stderr, every
// one on the bar and in the report's lines.
class PictureTeller {
 public:
  PictureTeller(ProgressBar& bar, JsonLinesReport* lines) : bar_(bar), lines_(lines) {}

  // Results made of the same pictures in the session's earlier runs: the
  // session's own, which a result replaces as written, not "replaced".
  void SetEarlierResults(const EarlierResults* earlier) { earlier_ = earlier; }

  void operator()(const ProgressReport& report) {
    PictureOutcome own;
    if (earlier_ && report.outcome->replaced &&
        earlier_->MadeFrom(report.outcome->source, report.outcome->output)) {
      own = *report.outcome;
      own.replaced = false;
    }
    const PictureOutcome& outcome = own.source.empty() ? *report.outcome : own;
    if (outcome.status == PictureStatus::Skipped) {
      bar_.Clear();
      std::fprintf(stderr, "skipped %s: %s\n", outcome.source.c_str(), outcome.reason.c_str());
    }
    if (lines_ && !reportFailed_) {
      try {
        lines_->Picture(outcome);
      } catch (const std::exception& e) {
        reportFailed_ = true;
        reportFailureTransient_ = IsTransientFailure(std::current_exception());
        bar_.Clear();
        std::fprintf(stderr, "brisklume-cli: cannot write the report: %s\n", e.what());
      }
    }
    bar_.Advance();
  }
  bool reportFailed() const { return reportFailed_; }
  bool reportFailureTransient() const { return reportFailureTransient_; }

 private:
  ProgressBar& bar_;
  JsonLinesReport* lines_;
  const EarlierResults* earlier_ = nullptr;
  bool reportFailed_ = false;
  bool reportFailureTransient_ = false;
};

// Runs the batch on the calling thread's watch, asking it to stop at the
// first stop signal.
BatchResult RunUntilDoneOrStopped(CheckedBatch batch, PictureTeller& teller, ProgressBar& bar) {
  BatchRun run(std::move(batch), [&](const ProgressReport& report) { teller(report); });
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
      std::fprintf(stderr,
                   "brisklume-cli: stopping after the pictures in hand "
                   "(again to end at once)\n");
    }
  }
  if (stopSignal) run.Stop();  // a signal after the last picture: still no packing
  return run.Wait();
}

// The entries a run of these options reports: its shard's.
int EntriesOf(const BatchOptions& options) {
  int n = 0;
  for (std::size_t i = 0; i < options.images.size(); ++i) n += InShard(i, options.shard);
  return n;
}

void PrintTotals(const RunTotals& totals, std::FILE* to) {
  std::string text = std::to_string(totals.written) + " written, ";
  if (totals.replaced > 0) text += std::to_string(totals.replaced) + " replaced, ";
  text += std::to_string(totals.skipped) + " skipped";
  if (totals.transient > 0) text += " (" + std::to_string(totals.transient) + " transient)";
  if (totals.existing > 0) text += ", " + std::to_string(totals.existing) + " exist";
  if (totals.notDone > 0) text += ", " + std::to_string(totals.notDone) + " not done";
  std::fprintf(to, "%s, %.2f s\n", text.c_str(), totals.seconds);
}

// A report into a FIFO waits for its reader only until a stop signal.
bool StopAsked() { return stopSignal != 0; }

std::unique_ptr<JsonLinesReport> OpenLinesReport(const CliRequest& request) {
  if (request.reportFile.empty() || request.reportFormat != ReportFormat::JsonLines) return nullptr;
  return std::make_unique<JsonLinesReport>(request.reportFile, StopAsked);
}

// Where the totals go: the standard output, unless the report or the
// package ("-") takes it.
std::FILE* TotalsStream(const CliRequest& request) {
  const auto takesStandardOutput = [](const std::string& file) {
    if (file == "-") return true;
    struct stat named {
    }, out{};
    return !file.empty() && ::stat(file.c_str(), &named) == 0 &&
           ::fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
  };
  return takesStandardOutput(request.reportFile) || takesStandardOutput(request.packTarget)
             ? stderr
             : stdout;
}

// Once a run is done: what its results could not keep of their pictures,
// each kind once with how many results it concerns.
void PrintNotes(const BatchResult& result) {
  std::vector<std::pair<std::string, int>> notes;
  for (const PictureOutcome& outcome : result.outcomes)
    for (const std::string& note : outcome.notes) {
      const auto seen = std::find_if(notes.begin(), notes.end(),
                                     [&](const auto& counted) { return counted.first == note; });
      if (seen == notes.end())
        notes.emplace_back(note, 1);
      else
        ++seen->second;
    }
  for (const auto& [note, count] : notes)
    std::fprintf(stderr, "note: %d result%s: %s\n", count, count == 1 ? "" : "s", note.c_str());
}

// What a target file size made of the results, beside the notes.
void PrintFitted(const FittedTotals& fitted) {
  if (!fitted.results) return;
  std::string text = "target size: quality " + std::to_string(fitted.lowestQuality);
  if (fitted.highestQuality != fitted.lowestQuality)
    text += " to " + std::to_string(fitted.highestQuality);
  if (fitted.scaled)
    text += "; " + std::to_string(fitted.scaled) + " result" + (fitted.scaled == 1 ? "" : "s") +
            " scaled down to fit";
  std::fprintf(stderr, "%s\n", text.c_str());
}

// A report must not take the place of a result or of the package.
void RefuseReportOverRunFiles(const CliRequest& request, const CheckedBatch& checked) {
  RefuseSideFileAmongResults(request.reportFile, checked, "report");
  if (!request.pack) return;
  const WriteTarget report = ResolveWriteTarget(request.reportFile);
  const WriteTarget package = ResolveWriteTarget(request.packTarget);
  const bool bothToStandardOutput = report.kind == WriteTarget::Kind::StandardOutput &&
                                    package.kind == WriteTarget::Kind::StandardOutput;
  const bool sameFile = report.kind == WriteTarget::Kind::File &&
                        package.kind == WriteTarget::Kind::File &&
                        CanonicalEntryPath(report.path) == CanonicalEntryPath(package.path);
  if (bothToStandardOutput || sameFile)
    throw ValidationError("The report " + request.reportFile + " would replace the package " +
                              request.packTarget + ": give it a name of its own",
                          Refusal::PackageIsPicture, request.reportFile);
}

int Run(CliRequest& request) {
  for (const std::string& folder : request.unreadableFolders)
    std::fprintf(stderr, "skipped folder %s\n", folder.c_str());
  NoteLeftOutFolders(request);
  const KeepingReport keeping = KeepingOf(request.batch.job);
  // Checked before the report is begun, so that a refused run leaves no report.
  const std::uint64_t targetSize = request.batch.job.TargetSize;
  CheckedBatch checked = CheckBatch(std::move(request.batch));
  if (!request.reportFile.empty()) RefuseReportOverRunFiles(request, checked);
  const std::unique_ptr<JsonLinesReport> lines = OpenLinesReport(request);
  ProgressBar bar(EntriesOf(checked.options()));
  bar.Draw();
  PictureTeller teller(bar, lines.get());
  BatchResult result = RunUntilDoneOrStopped(std::move(checked), teller, bar);
  bar.Finish();

  RunTotals totals;
  totals.Add(result);
  Failures failures;
  failures.AddSkips(totals);
  if (!request.unreadableFolders.empty()) failures.Add(false);
  std::optional<PackReport> pack;
  if (request.pack && !result.stopped) {
    pack = Pack(request, result, targetSize);
    if (!pack->outcome.ok) failures.Add(pack->outcome.transient);
    if (!pack->outcome.result.skipped.empty()) failures.Add(false);
  } else if (request.pack) {
    const std::string keptIn = KeepStagedResults(*result.staging, request.packTarget);
    std::fprintf(stderr, "brisklume-cli: stopped: %s was not written\n",
                 request.packTarget.c_str());
    if (!keptIn.empty())
      std::fprintf(stderr, "brisklume-cli: the results are kept in %s\n", keptIn.c_str());
  }
  if (!request.reportFile.empty()) {
    try {
      if (lines) {
        // A report that failed a line has said so once.
        if (!teller.reportFailed())
          lines->Summary(totals, keeping, pack ? &*pack : nullptr, request.unreadableFolders,
                         request.leftOutFolders);
      } else {
        WriteReport(request.reportFile, result, keeping, pack ? &*pack : nullptr,
                    request.unreadableFolders, request.leftOutFolders, StopAsked);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brisklume-cli: cannot write the report: %s\n", e.what());
      failures.Add(IsTransientFailure(std::current_exception()));
    }
    if (teller.reportFailed()) failures.Add(teller.reportFailureTransient());
  }
  PrintNotes(result);
  PrintFitted(totals.fitted);
  PrintTotals(totals, TotalsStream(request));
  if (pack && pack->outcome.ok)
    std::fprintf(TotalsStream(request), "%s: %d packed, %zu left out\n", request.packTarget.c_str(),
                 pack->outcome.result.packed, pack->outcome.result.skipped.size());
  return failures.ExitStatus();
}

// ---- Watching ----------------------------------------------------------------

// A watch runs a batch for every arrival; what keeps one batch's results
// from replacing another's, as the guard does within a run: each result's
// name stays with the picture that made it.
class WatchSession {
 public:
  WatchSession(CliRequest& request, JsonLinesReport* lines)
      : request_(request), lines_(lines), bar_(0), teller_(bar_, lines) {
    teller_.SetEarlierResults(&earlier_);
  }

  // Runs the pictures as one batch (those whose result exists and is newer
  // left alone with `skipExisting`).
  void Run(std::vector<std::string> pictures, bool skipExisting) {
    if (pictures.empty()) return;
    SortPathsByLocale(pictures);
    BatchOptions options = request_.batch;
    options.skipExisting = skipExisting;
    options.images.clear();
    options.outputSubfolders.clear();
    for (std::string& picture : pictures) {
      if (request_.structureRoot) {
        try {
          options.outputSubfolders.push_back(SubfolderBeneath(picture, *request_.structureRoot));
        } catch (const std::invalid_argument& e) {
          Tell({picture, "", PictureStatus::Skipped, e.what()});
          continue;
        }
      }
      options.images.push_back(std::move(picture));
    }
    LeaveOutOtherResults(options);
    if (options.images.empty()) return;
    BatchResult result = RunUntilDoneOrStopped(CheckBatch(std::move(options)), teller_, bar_);
    for (PictureOutcome& outcome : result.outcomes) {
      if (outcome.status != PictureStatus::Written) continue;
      // A result this session made of the same picture before is its own.
      if (earlier_.MadeFrom(outcome.source, outcome.output)) outcome.replaced = false;
      earlier_.Made(outcome.source, outcome.output);
    }
    totals_.Add(result);
  }

  const RunTotals& totals() const { return totals_; }
  const PictureTeller& teller() const { return teller_; }

 private:
  // Skips the pictures whose result would replace that of another picture
  // made earlier in this watch.
  void LeaveOutOtherResults(BatchOptions& options) {
    if (earlier_.empty()) return;
    const std::vector<PlannedOutput> plan = PlanBatch(CheckBatch(options));
    std::vector<std::string> images, subfolders;
    for (std::size_t i = 0; i < plan.size(); ++i) {
      if (const auto refusal = earlier_.WouldReplace(plan[i].source, plan[i].output)) {
        Tell({plan[i].source, "", PictureStatus::Skipped, *refusal});
        continue;
      }
      images.push_back(options.images[i]);
      if (!options.outputSubfolders.empty()) subfolders.push_back(options.outputSubfolders[i]);
    }
    options.images = std::move(images);
    options.outputSubfolders = std::move(subfolders);
  }

  void Tell(const PictureOutcome& outcome) {
    teller_(ProgressReport{0, std::nullopt, &outcome});
    ++totals_.skipped;
  }

  CliRequest& request_;
  JsonLinesReport* lines_;
  ProgressBar bar_;
  PictureTeller teller_;
  RunTotals totals_;
  EarlierResults earlier_;  // of the batches run before in this watch
};

// Processes the pictures present in the watched folder, then each one that
// arrives, until a stop signal.
int Watch(CliRequest& request) {
  CheckBatch(request.batch);  // refuse what cannot run before anything is begun
  FolderWatch watch(request.watchFolder, request.batch.manualFolder);
  const std::unique_ptr<JsonLinesReport> lines = OpenLinesReport(request);
  WatchSession session(request, lines.get());
  std::fprintf(stderr, "brisklume-cli: watching %s (Ctrl-C ends)\n", request.watchFolder.c_str());
  session.Run(watch.PicturesPresent(), true);
  bool folderGone = false;
  while (!stopSignal && !folderGone) {
    const Arrivals arrivals = watch.Wait(std::chrono::milliseconds(500));
    if (stopSignal) break;
    if (arrivals.lost)
      session.Run(watch.PicturesPresent(), true);
    else
      session.Run(arrivals.pictures, false);
    folderGone = arrivals.folderGone;
  }
  // Told as a run's: a watch started again takes up the pictures whose
  // results are missing, so 75 means a restart may make them.
  Failures failures;
  if (folderGone) {
    std::fprintf(stderr, "brisklume-cli: the watched folder %s was removed; the watch ends\n",
                 request.watchFolder.c_str());
    failures.Add(false);
  }
  failures.AddSkips(session.totals());
  if (lines) {
    try {
      lines->Summary(session.totals(), KeepingOf(request.batch.job), nullptr, {});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brisklume-cli: cannot write the report: %s\n", e.what());
      failures.Add(IsTransientFailure(std::current_exception()));
    }
  }
  if (session.teller().reportFailed()) failures.Add(session.teller().reportFailureTransient());
  PrintTotals(session.totals(), TotalsStream(request));
  return failures.ExitStatus();
}

// Every picture allocates rasters of tens of megabytes and frees them again.
// Keeping freed memory in the process (up to the largest block glibc will
// take from its heap) instead of handing it back to the system spares the
// page faults of touching fresh memory for every picture: about a third of
// the run time of a batch of camera photos. Larger blocks (a decoded
// 12-megapixel photo takes 36 MB) would still be mapped afresh for every
// picture, so no block is mapped on its own while a heap can hold it.
// Each heap keeps what was freed in it, and glibc gives threads up to eight
// heaps for every core, so with many threads the memory kept would grow
// with the thread count: no more heaps than pictures can be in hand at once
// keeps it following the pictures instead.
void KeepFreedMemoryForReuse() {
  mallopt(M_ARENA_MAX, int(MostPicturesInHand()));
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_MAX, 0);
}

// Under a memory limit the heaps' keeping must follow the pictures in hand,
// not the threads that ever freed a picture: every thread allocates from
// one heap, so what one picture freed is what the next reuses, and what is
// kept there is given back when it would take the run past its limit (see
// MemoryBudget::Acquire). Called before the run's threads start.
void KeepFreedMemoryInOneHeap() { mallopt(M_ARENA_MAX, 1); }

}  // namespace

int main(int argc, char** argv) {
  KeepFreedMemoryForReuse();
  InstallStopHandlers();
  // A report or package read through a pipe whose reader goes away fails
  // its write (EPIPE) instead of ending the run unreported.
  std::signal(SIGPIPE, SIG_IGN);
  CliParse parse = ParseCommandLine(argc, argv);
  std::cout << parse.out;
  std::cerr << parse.err;
  if (!parse.request) return parse.exitCode;
  if (!parse.request->saveJobFile.empty()) return SaveJob(*parse.request);
  if (parse.request->batch.memoryLimit) KeepFreedMemoryInOneHeap();
  try {
    // A watch ends by a signal: that is its normal end.
    if (!parse.request->watchFolder.empty()) return Watch(*parse.request);
    const int status = parse.request->dryRun ? DryRun(*parse.request) : Run(*parse.request);
    return stopSignal ? 128 + stopSignal : status;
  } catch (const ValidationError& e) {
    for (const JobProblem& problem : e.problems)
      std::fprintf(stderr, "brisklume-cli: %s\n", problem.message.c_str());
    // Another run packing into the same file will be done in a while.
    return e.refusal == Refusal::PackageBusy ? kExitTryAgain : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brisklume-cli: %s\n", e.what());
    if (stopSignal) return 128 + stopSignal;
    return IsTransientFailure(std::current_exception()) ? kExitTryAgain : 1;
  }
}
