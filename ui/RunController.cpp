#include "ui/RunController.h"

#include <QMetaObject>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "ui/PictureFileList.h"

namespace brisklume::ui {

namespace {

constexpr int kPumpInterval = 10;  // ms

}  // namespace

RunController::RunController(QObject* parent) : QObject(parent) {
  pumpTimer_.setInterval(kPumpInterval);
  connect(&pumpTimer_, &QTimer::timeout, this, &RunController::PumpRun);
}

RunController::~RunController() {
  if (packer_.joinable()) packer_.join();
  run_.reset();
}

std::unique_ptr<BatchRun> RunController::MakeRun(BatchOptions options) {
  // Reports come on the thread that pumps the run: this one.
  return std::make_unique<BatchRun>(std::move(options), [this](const ProgressReport& report) {
    if (report.gaugeValue) emit workerProgress(report.worker, *report.gaugeValue);
    if (!report.outcome) return;
    ++done_;
    if (report.outcome->status == PictureStatus::Skipped) ++skipped_;
    emit picturesProgress(done_, total_, skipped_);
  });
}

double RunController::elapsedSeconds() const {
  return clock_.isValid() ? double(clock_.elapsed()) / 1000.0 : 0.0;
}

void RunController::Start(std::unique_ptr<BatchRun> run, std::optional<PackFormat> packFormat,
                          const QString& packagePath) {
  running_ = true;
  ++runNumber_;
  packFormat_ = packFormat;
  packagePath_ = packagePath;
  outcome_.reset();
  run_ = std::move(run);
  total_ = int(run_->batch().options().images.size());
  pageTargetSize_ = run_->batch().options().job.TargetSize;
  done_ = 0;
  skipped_ = 0;
  clock_.start();
  try {
    run_->Start();
  } catch (...) {
    run_.reset();
    running_ = false;
    throw;
  }
  pumpTimer_.start();
}

bool RunController::Stop() {
  if (!run_) return false;
  run_->Stop();
  return true;
}

RunOutcome RunController::TakeOutcome() {
  if (!outcome_) throw std::logic_error("RunController: no ended run to take the outcome of");
  RunOutcome taken = std::move(*outcome_);
  outcome_.reset();
  return taken;
}

void RunController::PumpRun() {
  if (!run_ || !run_->Pump(std::chrono::milliseconds(0))) return;
  pumpTimer_.stop();
  BatchResult result = run_->Wait();
  run_.reset();
  OnPicturesDone(std::move(result));
}

void RunController::OnPicturesDone(BatchResult result) {
  emit picturesDone();
  outcome_.emplace();
  outcome_->result = std::move(result);
  outcome_->packagePath = packagePath_;
  const BatchResult& done = outcome_->result;
  if (packFormat_ && done.staging && done.stopped) {
    KeepResultsOfStoppedRun();
    Finish();
  } else if (packFormat_ && done.staging) {
    StartPacking(*packFormat_);
  } else {
    Finish();
  }
}

void RunController::KeepResultsOfStoppedRun() {
  // A stopped run is not packed: what it made goes beside the package.
  BatchResult& result = outcome_->result;
  StagingFolder& staging = *result.staging;
  std::string kept;
  try {
    kept = KeepStagedResults(staging, NativePath(packagePath_));
  } catch (const std::exception&) {
    kept = staging.path().string();
    staging.keep();
  }
  outcome_->keptIn = FromNativePath(kept);
  result.staging.reset();  // removes the staging folder unless it holds the results
  result.packageLock.reset();
}

void RunController::StartPacking(PackFormat format) {
  emit packingStarted();
  StagingFolder* staging = outcome_->result.staging.get();
  const std::string target = NativePath(packagePath_);
  // Packing runs on its own thread; its progress and its end come back to
  // this one as queued calls, so the window stays responsive.
  packer_ = std::thread([this, staging, format, target, pageTarget = pageTargetSize_] {
    PackOutcome outcome;
    try {
      outcome = PackStagedResults(
          *staging, format, target,
          [this, format](const PackProgress& progress) {
            QMetaObject::invokeMethod(
                this, [this, progress, format] { emit packingProgress(progress, format); },
                Qt::QueuedConnection);
          },
          pageTarget);
    } catch (const std::exception& error) {
      outcome.ok = false;
      outcome.error = error.what();
    }
    QMetaObject::invokeMethod(
        this, [this, outcome] { OnPackingFinished(outcome); }, Qt::QueuedConnection);
  });
}

void RunController::OnPackingFinished(PackOutcome outcome) {
  if (packer_.joinable()) packer_.join();
  emit packingDone();
  outcome_->packing = std::move(outcome);
  // Removes the staging folder unless the packing kept the results in it.
  outcome_->result.staging.reset();
  Finish();
}

void RunController::Finish() {
  running_ = false;
  emit finished();
  outcome_.reset();  // untaken: the package is free again
}

int OriginalsReplaced(const CheckedBatch& batch) {
  int replaced = 0;
  try {
    for (const PlannedOutput& planned : PlanBatch(batch)) {
      if (planned.output.empty()) continue;
      std::error_code ec;  // an output that does not exist yet replaces nothing
      if (std::filesystem::equivalent(planned.source, planned.output, ec)) ++replaced;
    }
  } catch (const std::exception&) {
    // The run was checked already; what the plan cannot tell, the run reports.
    return 0;
  }
  return replaced;
}

int FilesNotMadeReplaced(const CheckedBatch& batch) {
  int replaced = 0;
  try {
    for (const PlannedOutput& planned : PlanBatch(batch)) replaced += planned.replacesFileNotMade;
  } catch (const std::exception&) {
    return 0;  // as OriginalsReplaced
  }
  return replaced;
}

}  // namespace brisklume::ui
