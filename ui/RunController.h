// A batch run as the window drives it, with no widgets of its own: it makes
// the run (which checks it), starts it, pumps its progress on a timer,
// stops it on request, keeps what a stopped run made instead of packing it,
// and packs on a thread of its own. Every step is reported through signals
// on the controller's thread; the window shows them.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "core/BatchRun.h"
#include "core/RunPacking.h"

namespace brisklume::ui {

// What an ended run leaves for the reports. While it lives, a package's
// lock is held, so that no other run packs into the file meanwhile.
struct RunOutcome {
  BatchResult result;
  std::optional<PackOutcome> packing;  // set when the run packed
  QString packagePath;                 // the package as the user named it
  QString keptIn;                      // where a stopped run's staged results were kept
};

class RunController : public QObject {
  Q_OBJECT

 public:
  explicit RunController(QObject* parent = nullptr);
  ~RunController() override;  // waits for a packing under way

  // Makes a run of `options`, which checks them: raises ValidationError
  // when refused, or another std::exception. For a package it waits (up to
  // a few seconds) for another run packing into the same file. Nothing
  // starts yet; once started, its progress comes as workerProgress.
  std::unique_ptr<BatchRun> MakeRun(BatchOptions options);

  // Starts `run`; with `packFormat`, its staged results are then packed into
  // `packagePath`. Raises when nothing could be started (no staging folder,
  // no threads), and is idle again then.
  void Start(std::unique_ptr<BatchRun> run, std::optional<PackFormat> packFormat,
             const QString& packagePath);
  // Asks the run at work on its pictures to stop: those in hand are
  // finished, the rest left undone. False when none is at work.
  bool Stop();

  // Seconds since the run at work (or the last one) started.
  double elapsedSeconds() const;

  // From Start until finished, packing included.
  bool isRunning() const { return running_; }
  // The number of the run at work on its pictures; 0 when none is.
  std::uint64_t workingRun() const { return run_ ? runNumber_ : 0; }

  // How the run ended, for the handlers of finished; the caller holds the
  // package's lock until it lets go of the outcome.
  RunOutcome TakeOutcome();

 signals:
  void workerProgress(int worker, int percent);
  // After each picture of the run: how many of `total` are done (written,
  // skipped or left as they were) and how many of those were skipped.
  void picturesProgress(int done, int total, int skipped);
  // The workers are done; packing follows when the run packs.
  void picturesDone();
  void packingStarted();
  void packingProgress(const brisklume::PackProgress& progress, brisklume::PackFormat format);
  void packingDone();
  // The run has ended; TakeOutcome tells how.
  void finished();

 private:
  void PumpRun();
  void OnPicturesDone(BatchResult result);
  void KeepResultsOfStoppedRun();
  void StartPacking(PackFormat format);
  void OnPackingFinished(PackOutcome outcome);
  void Finish();

  QTimer pumpTimer_;
  QElapsedTimer clock_;
  int total_ = 0;
  int done_ = 0;
  int skipped_ = 0;
  bool running_ = false;
  std::uint64_t runNumber_ = 0;
  std::unique_ptr<BatchRun> run_;
  std::optional<PackFormat> packFormat_;  // set when the run packs
  QString packagePath_;
  std::uint64_t pageTargetSize_ = 0;  // the run's target file size, for PDF pages
  std::optional<RunOutcome> outcome_;
  std::thread packer_;
};

// How many pictures the run of `batch` would save over their own source;
// 0 when the plan cannot tell (the run reports what goes wrong).
int OriginalsReplaced(const CheckedBatch& batch);
// How many files the run did not make its results would take the place of
// (or, next to the sources, be refused for without leave to overwrite).
int FilesNotMadeReplaced(const CheckedBatch& batch);

}  // namespace brisklume::ui
