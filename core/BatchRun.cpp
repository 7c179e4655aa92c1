#include "core/BatchRun.h"

#include <cstddef>
#include <string>

#include "core/ShareBalancer.h"
#include "platform/WriteThrough.h"

namespace brisklume {

struct BatchRun::PendingReport {
  const ProgressReport* report;
  bool handled = false;
};

// The pictures a run makes, in list order.
struct BatchRun::Pictures {
  std::vector<std::string> images;
  std::vector<int> counters;            // each one's %c; empty: counted from each share's first
  std::vector<std::string> subfolders;  // each one's folder; empty: all into the output folder
};

namespace {

// The guard of a run over the whole list, whichever shard of it the run
// takes: no result may replace a file of the list, and each name the plan
// gives is reserved for the first picture that wants it.
std::unique_ptr<OutputGuard> GuardOver(const std::vector<PlannedOutput>& plan,
                                       const ReplacingRules& rules) {
  std::vector<std::string> listed;  // each file once
  for (const PlannedOutput& planned : plan)
    if (!planned.repeated) listed.push_back(planned.source);
  auto guard = std::make_unique<OutputGuard>(listed, OutputGuard::Resolving::AtEachCall, rules);
  for (const PlannedOutput& planned : plan)
    if (!planned.output.empty()) guard->Reserve(planned.source, planned.output);
  return guard;
}

}  // namespace

int BatchResult::written() const {
  int n = 0;
  for (const PictureOutcome& o : outcomes) n += o.status == PictureStatus::Written;
  return n;
}

int BatchResult::skipped() const {
  int n = 0;
  for (const PictureOutcome& o : outcomes) n += o.status == PictureStatus::Skipped;
  return n;
}

int BatchResult::existing() const {
  int n = 0;
  for (const PictureOutcome& o : outcomes) n += o.status == PictureStatus::Exists;
  return n;
}

int BatchResult::replaced() const {
  int n = 0;
  for (const PictureOutcome& o : outcomes) n += o.status == PictureStatus::Written && o.replaced;
  return n;
}

int BatchResult::notDone() const {
  int n = 0;
  for (const PictureOutcome& o : outcomes) n += o.status == PictureStatus::NotDone;
  return n;
}

BatchRun::BatchRun(BatchOptions options, ProgressHandler onProgress)
    : BatchRun(CheckBatch(std::move(options)), std::move(onProgress)) {}

BatchRun::BatchRun(CheckedBatch batch, ProgressHandler onProgress)
    : batch_(std::move(batch)), onProgress_(std::move(onProgress)) {
  if (options_.target == OutputTarget::Staging) {
    try {
      // Two runs are kept apart at the file itself, whatever links they name
      // it by; a device or a FIFO takes whatever is written to it.
      const WriteTarget package = ResolveWriteTarget(options_.packageFile);
      if (!package.stream())
        packageLock_ = std::make_unique<FileLock>(package.path, kPackageLockPatience);
    } catch (const FileBusy&) {
      throw ValidationError(
          "Another run is packing into " + options_.packageFile + "; try again when it is done",
          Refusal::PackageBusy, options_.packageFile);
    }
  }
}

BatchRun::~BatchRun() {
  // Workers may still wait for their reports to be handled: let them through.
  {
    std::lock_guard lock(mutex_);
    onProgress_ = nullptr;
  }
  while (!threads_.empty() && !Pump(std::chrono::milliseconds(50))) {
  }
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void BatchRun::Start() {
  started_ = std::chrono::steady_clock::now();
  std::string targetPath;
  if (options_.target == OutputTarget::ManualFolder) targetPath = options_.manualFolder;
  if (options_.target == OutputTarget::Staging) {
    staging_ = std::make_unique<StagingFolder>();
    targetPath = staging_->path().string();
  }

  // A file listed more than once is processed once, at its first listing;
  // each name goes to the first picture of the list that wants it, whichever
  // shard of the list it is in.
  std::vector<PlannedOutput> plan =
      PlanOutputs(options_.job, options_.images, targetPath, options_.outputSubfolders);
  guard_ = GuardOver(plan, ReplacingRulesOf(options_));
  const Pictures pictures = Settle(RunEntries(std::move(plan), options_));
  for (const PictureOutcome& outcome : settled_)
    if (onProgress_) onProgress_(ProgressReport{0, std::nullopt, &outcome});
  StartWorkers(targetPath, pictures);
}

BatchRun::Pictures BatchRun::Settle(const std::vector<PlannedOutput>& entries) {
  const bool ownCounters = options_.shard || options_.skipExisting;
  Pictures pictures;
  for (std::size_t position = 0; position < entries.size(); ++position) {
    const PlannedOutput& entry = entries[position];
    if (entry.toMake()) {
      pictures.images.push_back(entry.source);
      if (ownCounters) pictures.counters.push_back(entry.counter);
      if (!options_.outputSubfolders.empty()) pictures.subfolders.push_back(entry.subfolder);
      continue;
    }
    if (entry.repeated)
      settled_.push_back({entry.source, "", PictureStatus::Skipped, entry.refusal});
    else
      settled_.push_back({entry.source, entry.output, PictureStatus::Exists, kExistsReason});
    settledAt_.push_back(position);
  }
  return pictures;
}

void BatchRun::StartWorkers(const std::string& outputFolder, const Pictures& pictures) {
  memory_ = std::make_unique<MemoryBudget>(RunMemoryLimits(options_.memoryLimit));
  // Opened once: a folder swapped for a link meanwhile cannot take the results.
  if (!outputFolder.empty()) outputFolder_ = std::make_unique<OpenFolder>(outputFolder);
  const std::vector<Share> shares = DealShares(int(pictures.images.size()), options_.threads);
  spare_ = std::make_unique<SpareWorkers>(int(shares.size()));
  balancer_ = std::make_unique<ShareBalancer>(pictures.images, shares, options_.job,
                                              &stopRequested_, spare_.get());
  for (std::size_t i = 0; i < shares.size(); ++i) {
    const auto from = std::ptrdiff_t(shares[i].first), to = from + shares[i].count;
    WorkerShare share;
    share.pictures.assign(pictures.images.begin() + from, pictures.images.begin() + to);
    share.firstIndex = shares[i].first;
    share.outputFolder = outputFolder;
    if (!pictures.counters.empty())
      share.counters.assign(pictures.counters.begin() + from, pictures.counters.begin() + to);
    if (!pictures.subfolders.empty())
      share.subfolders.assign(pictures.subfolders.begin() + from, pictures.subfolders.begin() + to);
    auto worker = std::make_unique<TImageResizer>(
        int(i), options_.job, std::move(share), [this](const ProgressReport& r) { HandOver(r); },
        &balancer_->exchange(int(i)),
        RunSafety{guard_.get(), &stopRequested_, memory_.get(), spare_.get(), outputFolder_.get()});
    TImageResizer* raw = worker.get();
    workers_.push_back(std::move(worker));
    threads_.emplace_back([this, raw] {
      try {
        raw->Execute();
      } catch (...) {
        // Execute guards every picture; nothing should reach here, and the
        // run must end all the same.
      }
      // Nothing is left to take: the pictures still in hand may have this core.
      spare_->Lend();
      std::lock_guard lock(mutex_);
      ++finished_;
      wake_.notify_all();
    });
  }
}

void BatchRun::HandOver(const ProgressReport& report) {
  std::unique_lock lock(mutex_);
  PendingReport pending{&report};
  pending_.push_back(&pending);
  wake_.notify_all();
  handled_.wait(lock, [&] { return pending.handled; });
}

bool BatchRun::AllFinished() const { return finished_ == int(threads_.size()); }

bool BatchRun::Pump(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, wait, [this] { return !pending_.empty() || AllFinished(); });
  while (!pending_.empty()) {
    PendingReport* pending = pending_.front();
    pending_.pop_front();
    ProgressHandler handler = onProgress_;
    lock.unlock();
    if (handler) {
      try {
        handler(*pending->report);
      } catch (...) {
        // A failing display of progress must not stop the run.
      }
    }
    lock.lock();
    pending->handled = true;
    handled_.notify_all();
  }
  return AllFinished();
}

BatchResult BatchRun::Wait() {
  while (!Pump(std::chrono::milliseconds(100))) {
  }
  for (std::thread& t : threads_) t.join();
  threads_.clear();

  BatchResult result;
  for (const auto& worker : workers_)
    result.outcomes.insert(result.outcomes.end(), worker->outcomes().begin(),
                           worker->outcomes().end());
  for (std::size_t r = 0; r < settled_.size(); ++r)
    result.outcomes.insert(result.outcomes.begin() + std::ptrdiff_t(settledAt_[r]), settled_[r]);
  workers_.clear();
  balancer_.reset();
  spare_.reset();
  guard_.reset();
  memory_.reset();
  result.stopped = stopRequested_;
  result.staging = std::move(staging_);
  result.packageLock = std::move(packageLock_);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  return result;
}

BatchResult RunBatch(BatchOptions options, ProgressHandler onProgress) {
  BatchRun run(std::move(options), std::move(onProgress));
  run.Start();
  return run.Wait();
}

}  // namespace brisklume
