// A batch run: deals the checked batch's entries out to the workers in
// contiguous shares, runs them on their own threads (a thread done with its
// share helps the busiest other), and hands their progress to the caller's
// thread. Includes what a front end needs to check, plan and run a batch.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/BatchCheck.h"
#include "core/BatchPlan.h"
#include "core/MemoryBudget.h"
#include "core/OutputGuard.h"
#include "core/PicturePipeline.h"
#include "core/SpareWorkers.h"
#include "platform/FileLock.h"
#include "platform/StagingFolder.h"

namespace brisklume {

class ShareBalancer;

struct BatchResult {
  std::vector<PictureOutcome> outcomes;    // one per list entry, in list order
  std::unique_ptr<StagingFolder> staging;  // set for OutputTarget::Staging
  // Held from before the first picture until the packing is done.
  std::unique_ptr<FileLock> packageLock;
  bool stopped = false;  // the run was stopped before its end
  double seconds = 0;
  int written() const;
  int skipped() const;
  int notDone() const;   // left undone by a stop
  int existing() const;  // left as they were: their results exist
  // Of the written: those whose result took the place of a file the run
  // did not make.
  int replaced() const;
};

// How long a run that packs waits for another run packing into the same file.
inline constexpr std::chrono::milliseconds kPackageLockPatience{5000};

class BatchRun {
 public:
  // Prepares; nothing starts yet. For a package, holds its lock from here
  // on (raises ValidationError when another run holds it). `onProgress`
  // runs on the thread that calls Wait/Pump.
  BatchRun(CheckedBatch batch, ProgressHandler onProgress = {});
  // Checks the options first (CheckBatch).
  BatchRun(BatchOptions options, ProgressHandler onProgress = {});
  ~BatchRun();
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  // Starts one worker per thread slot, each as soon as it is filled.
  void Start();
  // Handles the progress reports waiting (for up to `wait` for one to come);
  // returns true once every worker has finished.
  bool Pump(std::chrono::milliseconds wait);
  // Pumps until every worker has finished, then collects the result.
  BatchResult Wait();
  // Asks the run to stop: no picture is started any more, those in hand are
  // finished, the rest are left undone. Safe from any thread.
  void Stop() { stopRequested_ = true; }

  const CheckedBatch& batch() const { return batch_; }

 private:
  struct PendingReport;
  struct Pictures;
  // Keeps the outcomes of the entries the run does not make (repeated
  // listings, results that exist) and returns the pictures it makes.
  Pictures Settle(const std::vector<PlannedOutput>& entries);
  void StartWorkers(const std::string& outputFolder, const Pictures& pictures);
  void HandOver(const ProgressReport& report);  // on a worker's thread
  bool AllFinished() const;

  CheckedBatch batch_;
  const BatchOptions& options_ = batch_.options();
  ProgressHandler onProgress_;
  std::unique_ptr<StagingFolder> staging_;
  std::unique_ptr<FileLock> packageLock_;
  // Outcomes known before the run (repeated listings, results that exist),
  // and their positions among the run's entries.
  std::vector<PictureOutcome> settled_;
  std::vector<std::size_t> settledAt_;
  std::unique_ptr<OutputGuard> guard_;
  std::unique_ptr<MemoryBudget> memory_;
  std::unique_ptr<SpareWorkers> spare_;  // workers whose share is done
  std::unique_ptr<OpenFolder> outputFolder_;  // held open for the whole run
  std::atomic<bool> stopRequested_{false};
  std::unique_ptr<ShareBalancer> balancer_;
  std::vector<std::unique_ptr<TImageResizer>> workers_;
  std::vector<std::thread> threads_;
  std::chrono::steady_clock::time_point started_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;     // the owner: a report came or a worker finished
  std::condition_variable handled_;  // the workers: their report was handled
  std::deque<PendingReport*> pending_;
  int finished_ = 0;
};

// Validates, runs and waits on the calling thread.
BatchResult RunBatch(BatchOptions options, ProgressHandler onProgress = {});

}  // namespace brisklume
