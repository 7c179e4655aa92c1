// The run controller without a window: a run into a folder and one into a
// ZIP archive report each step through signals, a stopped run that was to
// pack keeps what it made instead, and the package stays locked exactly as
// long as the outcome is held.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "UiTestSupport.h"
#include "platform/FileLock.h"
#include "ui/RunController.h"

using namespace brisklume;
using namespace brisklume::ui;
using brisklume::ui::test::WriteTestPicture;

namespace {

constexpr int kRunTimeout = 120000;  // ms; a hung run fails instead of blocking

bool PackageIsFree(const QString& package) {
  try {
    FileLock lock(package.toStdString(), std::chrono::milliseconds(0));
    return true;
  } catch (const FileBusy&) {
    return false;
  }
}

// What the controller said, in order, and the outcome it left.
struct Recorder {
  QStringList steps;
  std::vector<int> lastPercent;  // per worker
  int packingProgress = 0;
  std::optional<RunOutcome> outcome;
  bool packageFreeWhileHeld = true;

  Recorder(RunController& run, const QString& package, bool takeOutcome) {
    QObject::connect(&run, &RunController::workerProgress, &run, [this](int worker, int percent) {
      if (worker >= int(lastPercent.size())) lastPercent.resize(worker + 1, 0);
      lastPercent[worker] = percent;
    });
    QObject::connect(&run, &RunController::picturesDone, &run,
                     [this] { steps << "pictures done"; });
    QObject::connect(&run, &RunController::packingStarted, &run,
                     [this] { steps << "packing started"; });
    QObject::connect(&run, &RunController::packingProgress, &run, [this] { ++packingProgress; });
    QObject::connect(&run, &RunController::packingDone, &run, [this] { steps << "packing done"; });
    QObject::connect(&run, &RunController::finished, &run, [this, &run, package, takeOutcome] {
      steps << "finished";
      QVERIFY(!run.isRunning());
      if (!takeOutcome) return;
      outcome = run.TakeOutcome();
      if (!package.isEmpty()) packageFreeWhileHeld = PackageIsFree(package);
    });
  }
};

}  // namespace

class RunControllerTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;

  QString Path(const QString& name) const { return dir_->filePath(name); }

  BatchOptions Pictures(int count, int threads) {
    QDir(dir_->path()).mkpath("src");
    BatchOptions options;
    options.threads = threads;
    for (int i = 1; i <= count; ++i) {
      const QString picture = Path(QStringLiteral("src/p%1.png").arg(i));
      WriteTestPicture(picture, QSize(64, 48));
      options.images.push_back(picture.toStdString());
    }
    options.job.resizetype = TResizeMode::Percent;
    options.job.Percent = 50;
    return options;
  }

  static void RunToTheEnd(RunController& run, BatchOptions options,
                          std::optional<PackFormat> format, const QString& package) {
    QSignalSpy finished(&run, &RunController::finished);
    run.Start(run.MakeRun(std::move(options)), format, package);
    QVERIFY(run.isRunning());
    QVERIFY(finished.wait(kRunTimeout));
  }

 private slots:
  void init() { dir_ = std::make_unique<QTemporaryDir>(); }
  void cleanup() { dir_.reset(); }

  void runIntoAFolder() {
    BatchOptions options = Pictures(3, 2);
    QDir(dir_->path()).mkpath("out");
    options.target = OutputTarget::ManualFolder;
    options.manualFolder = Path("out").toStdString();
    RunController run;
    Recorder recorder(run, {}, true);
    RunToTheEnd(run, options, std::nullopt, {});

    QCOMPARE(recorder.steps, (QStringList{"pictures done", "finished"}));
    QCOMPARE(recorder.lastPercent, (std::vector<int>{100, 100}));  // shares of 2 and 1
    QVERIFY(recorder.outcome);
    QCOMPARE(recorder.outcome->result.written(), 3);
    QVERIFY(!recorder.outcome->packing);
    QVERIFY(recorder.outcome->keptIn.isEmpty());
    for (int i = 1; i <= 3; ++i)
      QCOMPARE(QImage(Path(QStringLiteral("out/p%1.png").arg(i))).size(), QSize(32, 24));
    QVERIFY(!run.Stop());  // nothing left to stop
  }

  // Packing comes after the pictures, with progress; the package is locked
  // while the taken outcome is held, and free once an untaken one is dropped.
  void runIntoAZipArchive_data() {
    QTest::addColumn<bool>("takeOutcome");
    QTest::newRow("outcome taken") << true;
    QTest::newRow("outcome left") << false;
  }
  void runIntoAZipArchive() {
    QFETCH(bool, takeOutcome);
    BatchOptions options = Pictures(2, 1);
    const QString package = Path("photos.zip");
    options.target = OutputTarget::Staging;
    options.packageFile = package.toStdString();
    RunController run;
    Recorder recorder(run, package, takeOutcome);
    RunToTheEnd(run, options, PackFormat::Zip, package);

    QCOMPARE(recorder.steps,
             (QStringList{"pictures done", "packing started", "packing done", "finished"}));
    QVERIFY(recorder.packingProgress > 0);
    QVERIFY(QFile::exists(package));
    if (takeOutcome) {
      QVERIFY(!recorder.packageFreeWhileHeld);
      QVERIFY(recorder.outcome->packing && recorder.outcome->packing->ok);
      QCOMPARE(recorder.outcome->packagePath, package);
      recorder.outcome.reset();
    }
    QVERIFY(PackageIsFree(package));
  }

  // Stopped at the first progress, a run that was to pack packs nothing:
  // what it made is kept beside the package and the rest is not done.
  void stoppedRunKeepsWhatItMade() {
    BatchOptions options = Pictures(30, 1);
    const QString package = Path("photos.zip");
    options.target = OutputTarget::Staging;
    options.packageFile = package.toStdString();
    RunController run;
    Recorder recorder(run, package, true);
    QObject::connect(&run, &RunController::workerProgress, &run, [&run](int, int percent) {
      if (percent > 0) run.Stop();
    });
    RunToTheEnd(run, options, PackFormat::Zip, package);

    QCOMPARE(recorder.steps, (QStringList{"pictures done", "finished"}));
    const RunOutcome& outcome = *recorder.outcome;
    QVERIFY(outcome.result.stopped);
    QVERIFY(outcome.result.notDone() > 0);
    QCOMPARE(outcome.keptIn, Path("photos.zip-unpacked"));
    QCOMPARE(QDir(outcome.keptIn).entryList(QDir::Files).size(), outcome.result.written());
    QVERIFY(!QFile::exists(package));
    QVERIFY(recorder.packageFreeWhileHeld);  // nothing is packed, so nothing is held
  }
};

QTEST_GUILESS_MAIN(RunControllerTest)
#include "test_run_controller.moc"
