#include "BatchRun.h"

#include <cmath>

namespace brisklume {

struct BatchRun::PendingReport {
  const ProgressReport* report;
  bool handled = false;
};

void ValidateBatch(const BatchOptions& options) {
  if (options.target == OutputTarget::ManualFolder && !IsExistingFolder(options.manualFolder))
    throw ValidationError(kMessageOutputDirectory);
  if (options.filterGrid && !IsFilterMatrixValid(*options.filterGrid))
    throw ValidationError(kMessageFilterMatrix);
}

std::vector<Share> DealShares(int count, int threads) {
  const int n = int(std::nearbyint((long double)count / threads + 0.49L));
  std::vector<Share> shares;
  int next = 0;
  for (int i = 0; i < threads; ++i) {
    Share share{next, 0};
    for (int j = 0; j < n && next < count; ++j, ++next) ++share.count;
    shares.push_back(share);
  }
  return shares;
}

int BatchResult::written() const {
  int n = 0;
  for (const PictureOutcome& o : outcomes) n += o.status == PictureStatus::Written;
  return n;
}

int BatchResult::skipped() const { return int(outcomes.size()) - written(); }

BatchRun::BatchRun(BatchOptions options, ProgressHandler onProgress)
    : options_(std::move(options)), onProgress_(std::move(onProgress)) {
  ValidateBatch(options_);
  if (options_.threads < 1) throw ValidationError("The thread count must be at least 1");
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

  if (options_.filterGrid) {
    options_.job.ApplyFilter = true;
    options_.job.Filter = GridToFilterMatrix(*options_.filterGrid);
  }

  const std::vector<Share> shares = DealShares(int(options_.images.size()), options_.threads);
  for (std::size_t i = 0; i < shares.size(); ++i) {
    TJobSettings settings = options_.job;
    settings.SourceImages.assign(options_.images.begin() + shares[i].first,
                                 options_.images.begin() + shares[i].first + shares[i].count);
    settings.CounterStart = shares[i].first;
    settings.TargetPath = targetPath;
    auto worker = std::make_unique<TImageResizer>(
        int(i), std::move(settings), [this](const ProgressReport& r) { HandOver(r); });
    TImageResizer* raw = worker.get();
    workers_.push_back(std::move(worker));
    threads_.emplace_back([this, raw] {
      try {
        raw->Execute();
      } catch (...) {
        // Execute guards every picture; nothing should reach here, and the
        // run must end all the same.
      }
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
  workers_.clear();
  result.staging = std::move(staging_);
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
