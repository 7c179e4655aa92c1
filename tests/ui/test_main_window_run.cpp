// Runs started from the main window: real pictures through the real core,
// the progress gauges, packing into ZIP and PDF, what the user is told about
// pictures that were skipped or a package that could not be written, the
// runs "Do it!" refuses before anything is touched, the question before the
// originals are replaced, and stopping a run.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>

#include <unistd.h>

#include "UiTestSupport.h"
#include "core/JobFile.h"
#include "platform/FileLock.h"
#include "ui/AppInfo.h"
#include "ui/Controls.h"
#include "ui/ImageListPanel.h"
#include "ui/JobForm.h"
#include "ui/JobPresets.h"
#include "ui/MainWindow.h"
#include "ui/MessageStrings.h"
#include "ui/PictureFileList.h"
#include "ui/RunController.h"
#include "ui/uCompressProgress.h"
#include "ui/uProgress.h"

using namespace brisklume;
using namespace brisklume::ui;
using brisklume::ui::test::Child;
using brisklume::ui::test::ScopedSettingsLocation;
using brisklume::ui::test::ScriptedDialogs;
using brisklume::ui::test::WriteTestPicture;

namespace {

constexpr int kRunTimeout = 120000;  // ms; a hung run fails instead of blocking

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QByteArray Head(const QString& path, int bytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(bytes);
}

QByteArray Bytes(const QString& path) { return Head(path, 1 << 24); }

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

// Every file and folder under `folder` with its contents (folders: empty),
// to tell that nothing was written, renamed or left behind.
QMap<QString, QByteArray> Snapshot(const QString& folder) {
  QMap<QString, QByteArray> snapshot;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    snapshot[QDir(folder).relativeFilePath(path)] =
        it.fileInfo().isDir() ? QByteArray() : Bytes(path);
  }
  return snapshot;
}

QString Filled(int id, const QStringList& values) {
  return FillMessagePlaceholders(MessageText(id), values);
}

// A way to set up a run "Do it!" must refuse, and the message it must show
// (or, when `prefixOnly`, how that message begins: the loader's reason
// follows).
struct RefusedCase {
  const char* name;
  std::function<QString(TForm1&)> set;
  bool prefixOnly = false;
  bool needsPermissions = false;  // root writes into any folder
};

}  // namespace

class MainWindowRunTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScopedSettingsLocation> settings_;
  std::unique_ptr<QTemporaryDir> dir_;
  ScriptedDialogs dialogs_;
  QStringList openedFolders_;  // what "Open folder" handed to the file manager

  std::unique_ptr<TForm1> MakeForm(const QStringList& arguments = {}) {
    TForm1Seams seams;
    seams.dialogs = &dialogs_;
    seams.showAbout = [] {};
    seams.openFolder = [this](const QString& folder) { openedFolders_ << folder; };
    seams.presetFolder = Path("presets");
    auto form = std::make_unique<TForm1>(arguments, seams);
    form->show();
    return form;
  }

  QString Path(const QString& name) const { return dir_->filePath(name); }

  // Pictures of 64x48 named p1.png .. pN.png in "src".
  QStringList MakePictures(int count) {
    QDir(dir_->path()).mkpath("src");
    QStringList pictures;
    for (int i = 1; i <= count; ++i) {
      pictures << Path(QStringLiteral("src/p%1.png").arg(i));
      WriteTestPicture(pictures.back(), QSize(64, 48));
    }
    return pictures;
  }

  static void HalveSizes(TForm1& form) {
    Child<QCheckBox>(form, "cbResize")->setChecked(true);
    Child<QRadioButton>(form, "rPercent")->click();
    Child<QDoubleSpinBox>(form, "sePercent")->setValue(50);
  }

  static bool RunToTheEnd(TForm1& form) {
    QSignalSpy finished(&form, &TForm1::runFinished);
    Child<QPushButton>(form, "btnProcess")->click();
    return finished.count() == 1 || finished.wait(kRunTimeout);
  }

  static void PackInto(TForm1& form, const char* mode, const QString& target) {
    Child<QRadioButton>(form, mode)->click();
    Child<TFileEdit>(form, "feTargetArchive")->setText(target);
  }

  void IntoFolder(TForm1& form, const QString& name) {
    QDir(dir_->path()).mkpath(name);
    Child<QRadioButton>(form, "rbToManualDirectory")->click();
    Child<TFolderEdit>(form, "deTargetDir")->setText(Path(name));
  }

  // Runs `act` once, at the first move of the first worker's gauge, while
  // the run goes on.
  static void AtFirstProgress(TForm1& form, std::function<void()> act) {
    Gauge* gauge = form.progressWindow().gaugeOfWorker(0);
    auto done = std::make_shared<bool>(false);
    QObject::connect(gauge, &QProgressBar::valueChanged, gauge, [done, act](int value) {
      if (value == 0 || *done) return;
      *done = true;
      act();
    });
  }

  // The cases of refusedRunsTouchNothing; `pictures` are in the list.
  std::vector<RefusedCase> RefusedCases(const QStringList& pictures) {
    return {
        {"ZIP archive without a name",
         [](TForm1& form) {
           PackInto(form, "rbToZipFile", "");
           return MessageText(kMsgPackageNoName);
         }},
        {"PDF named by a folder path",
         [this](TForm1& form) {
           PackInto(form, "rbPackToPDF", dir_->path() + "/");
           return MessageText(kMsgPackageNoName);
         }},
        {"ZIP archive in a missing folder",
         [this](TForm1& form) {
           PackInto(form, "rbToZipFile", Path("missing/photos.zip"));
           return Filled(kMsgPackageFolderMissing, {Path("missing/photos.zip")});
         }},
        {"PDF in a folder that cannot be written",
         [this](TForm1& form) {
           QDir(dir_->path()).mkpath("locked");
           QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::ExeOwner);
           PackInto(form, "rbPackToPDF", Path("locked/book.pdf"));
           return Filled(kMsgPackageFolderReadOnly, {Path("locked/book.pdf")});
         },
         false, true},
        {"ZIP archive that is a folder",
         [this](TForm1& form) {
           QDir(dir_->path()).mkpath("photos.zip");
           PackInto(form, "rbToZipFile", Path("photos.zip"));
           return Filled(kMsgPackageIsFolder, {Path("photos.zip")});
         }},
        {"ZIP archive named like a picture",
         [this](TForm1& form) {
           PackInto(form, "rbToZipFile", Path("photos.jpg"));
           return Filled(kMsgPackageIsPicture, {Path("photos.jpg")});
         }},
        {"PDF that is one of the pictures",
         [pictures](TForm1& form) {
           PackInto(form, "rbPackToPDF", pictures.first());
           return Filled(kMsgPackageIsPicture, {pictures.first()});
         }},
        {"PDF that is a hard link to one of the pictures",
         [this, pictures](TForm1& form) {
           if (::link(QFile::encodeName(pictures.first()).constData(),
                      QFile::encodeName(Path("book.pdf")).constData()) != 0)
             qFatal("cannot link");
           PackInto(form, "rbPackToPDF", Path("book.pdf"));
           return Filled(kMsgPackageIsPicture, {Path("book.pdf")});
         }},
        {"ZIP archive another run is packing into",
         [this](TForm1& form) {
           busy_ = std::make_unique<FileLock>(Path("photos.zip").toStdString(),
                                              std::chrono::milliseconds(0));
           PackInto(form, "rbToZipFile", Path("photos.zip"));
           return Filled(kMsgPackageBusy, {Path("photos.zip")});
         }},
        {"watermark picture that is no picture",
         [this](TForm1& form) {
           QFile junk(Path("mark.png"));
           if (!junk.open(QIODevice::WriteOnly) || junk.write("no PNG at all") < 0)
             qFatal("cannot write");
           Child<QCheckBox>(form, "cbInsertWatermark")->setChecked(true);
           Child<QRadioButton>(form, "rbWatermarkImage")->click();
           form.jobForm().opdWatermarkImageOpen.FileName = Path("mark.png");
           return Filled(kMsgWatermarkUnreadable, {Path("mark.png")})
               .chopped(2);  // "%s": the reason
         },
         true},
        {"watermark picture that is gone",
         [this](TForm1& form) {
           Child<QCheckBox>(form, "cbInsertWatermark")->setChecked(true);
           Child<QRadioButton>(form, "rbWatermarkImage")->click();
           form.jobForm().opdWatermarkImageOpen.FileName = Path("gone.png");
           return Filled(kMsgWatermarkUnreadable, {Path("gone.png")}).chopped(2);
         },
         true},
        {"name mask leading out of the folder",
         [](TForm1& form) {
           Child<QRadioButton>(form, "rbManualName")->click();
           Child<QComboBox>(form, "edtNameMask")->setEditText("../%n.%te");
           return Filled(kMsgNameMaskOutside, {"../%n.%te"});
         }},
        {"name mask that is an absolute path",
         [](TForm1& form) {
           Child<QRadioButton>(form, "rbManualName")->click();
           Child<QComboBox>(form, "edtNameMask")->setEditText("/tmp/%n.%te");
           return Filled(kMsgNameMaskOutside, {"/tmp/%n.%te"});
         }},
    };
  }

  std::unique_ptr<FileLock> busy_;  // another run's hold on a package

 private slots:
  void init() {
    settings_ = std::make_unique<ScopedSettingsLocation>();
    QSettings(kSettingsOrganisation, kSettingsApplication).setValue(kSettingNotFirstRun, 1);
    dir_ = std::make_unique<QTemporaryDir>();
    dialogs_ = ScriptedDialogs();
    openedFolders_.clear();
  }
  void cleanup() {
    busy_.reset();
    if (dir_)
      QFile::setPermissions(Path("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    dir_.reset();
    settings_.reset();
  }

  void runIntoAManualFolder() {
    const QStringList pictures = MakePictures(5);
    QDir(dir_->path()).mkpath("out");
    auto form = MakeForm();
    form->imageList().AddItems(pictures);
    HalveSizes(*form);
    Child<QRadioButton>(*form, "rbToManualDirectory")->click();
    Child<TFolderEdit>(*form, "deTargetDir")->setText(Path("out"));
    dialogs_.openFolder = true;

    QVERIFY(RunToTheEnd(*form));
    QVERIFY(dialogs_.errors.isEmpty());
    QVERIFY(dialogs_.reports.isEmpty());
    // The summary tells what was written and how long it took, and its
    // "Open folder" opens the output folder.
    QCOMPARE(dialogs_.summaries.size(), 1);
    QVERIFY2(
        dialogs_.summaries.first().contains(Filled(kMsgRunSummary, {"5", "0"}).section("%s", 0, 0)),
        qPrintable(dialogs_.summaries.first()));
    QCOMPARE(dialogs_.summaryButtons, QStringList{MessageText(kMsgOpenFolder)});
    QCOMPARE(openedFolders_, QStringList{Path("out")});

    for (int i = 1; i <= 5; ++i) {
      const QImage output(Path(QStringLiteral("out/p%1.png").arg(i)));
      QCOMPARE(output.size(), QSize(32, 24));
    }
    // Four workers took 2, 2, 1 and 0 pictures: those with work reached 100.
    TfrmProgress& progress = form->progressWindow();
    QCOMPARE(progress.gaugeOfWorker(0)->value(), 100);
    QCOMPARE(progress.gaugeOfWorker(1)->value(), 100);
    QCOMPARE(progress.gaugeOfWorker(2)->value(), 100);
    QCOMPARE(progress.gaugeOfWorker(3)->value(), 0);
    QVERIFY(progress.isHidden());
    // The overall line counted every picture.
    QCOMPARE(progress.overallLabel()->text(), Filled(kMsgOverallProgressStart, {"5", "5", "0"}));

    // The list, preview and size label are cleared; the window is back.
    QVERIFY(form->imageList().items().isEmpty());
    QVERIFY(!Child<TPictureView>(*form, "imgPreview")->hasPicture());
    QCOMPARE(Child<QLabel>(*form, "lblImageInfo")->text(), QString());
    QVERIFY(form->isVisible());
    QVERIFY(!form->runController().isRunning());
  }

  void windowIsHiddenWhileTheRunGoes() {
    const QStringList pictures = MakePictures(2);
    auto form = MakeForm();
    form->imageList().AddItems(pictures);
    Child<QRadioButton>(*form, "rbToManualDirectory")->click();
    Child<TFolderEdit>(*form, "deTargetDir")->setText(dir_->path());
    QSignalSpy finished(form.get(), &TForm1::runFinished);
    Child<QPushButton>(*form, "btnProcess")->click();
    QVERIFY(form->runController().isRunning());
    QVERIFY(form->isHidden());
    QVERIFY(!form->progressWindow().isHidden());
    // A second press while running starts nothing.
    form->btnProcessClick();
    QVERIFY(finished.wait(kRunTimeout));
    QTest::qWait(50);
    QCOMPARE(finished.count(), 1);
    QVERIFY(form->isVisible());
  }

  void oneThreadUsesOneGauge() {
    const QStringList pictures = MakePictures(3);
    auto form = MakeForm();
    Child<QAction>(*form, "N1thread1")->trigger();
    form->imageList().AddItems(pictures);
    Child<QRadioButton>(*form, "rbToManualDirectory")->click();
    Child<TFolderEdit>(*form, "deTargetDir")->setText(dir_->path());
    QVERIFY(RunToTheEnd(*form));
    QCOMPARE(form->progressWindow().gaugeOfWorker(0)->value(), 100);
    QCOMPARE(form->progressWindow().gaugeOfWorker(1)->value(), 0);
  }

  void emptyListRunsAndComesBack() {
    auto form = MakeForm();
    QVERIFY(RunToTheEnd(*form));
    QVERIFY(dialogs_.errors.isEmpty());
    QVERIFY(dialogs_.reports.isEmpty());
    // Nothing was made, so there is no folder to open.
    QCOMPARE(dialogs_.summaries.size(), 1);
    QVERIFY(dialogs_.summaryButtons.isEmpty());
    QVERIFY(form->isVisible());
  }

  void zipRunWritesTheArchive() {
    const QStringList pictures = MakePictures(3);
    auto form = MakeForm();
    form->imageList().AddItems(pictures);
    HalveSizes(*form);
    Child<QRadioButton>(*form, "rbToZipFile")->click();
    Child<TFileEdit>(*form, "feTargetArchive")->setText(Path("photos.zip"));
    QVERIFY(RunToTheEnd(*form));
    QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
    QCOMPARE(Head(Path("photos.zip"), 4), QByteArray("PK\x03\x04", 4));
    const QByteArray archive = Head(Path("photos.zip"), 1 << 20);
    for (const char* name : {"p1.png", "p2.png", "p3.png"}) QVERIFY2(archive.contains(name), name);
    TfrmCompressProgress& packing = form->compressProgressWindow();
    QVERIFY(packing.isHidden());
    QCOMPARE(packing.totalGauge()->value(), 100);
    QVERIFY(packing.itemLabel().contains(QStringLiteral("of 3")));
    // Nothing staged is left beside the archive.
    QVERIFY(!QDir(Path("photos.zip-unpacked")).exists());
    QVERIFY(form->isVisible());
  }

  void pdfRunWritesTheDocument() {
    const QStringList pictures = MakePictures(2);
    auto form = MakeForm();
    form->imageList().AddItems(pictures);
    Child<QRadioButton>(*form, "rbPackToPDF")->click();
    Child<TFileEdit>(*form, "feTargetArchive")->setText(Path("book.pdf"));
    QVERIFY(RunToTheEnd(*form));
    QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
    QCOMPARE(Head(Path("book.pdf"), 5), QByteArray("%PDF-"));
  }

  void failedPackingSaysWhereTheResultsAre() {
    const QStringList pictures = MakePictures(2);
    auto form = MakeForm();
    form->imageList().AddItems(pictures);
    Child<QRadioButton>(*form, "rbToZipFile")->click();
    // A file that is no ZIP archive has the archive's name: packing into it
    // fails once the pictures are done.
    QFile junk(Path("photos.zip"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("this is no ZIP archive");
    junk.close();
    Child<TFileEdit>(*form, "feTargetArchive")->setText(Path("photos.zip"));
    QVERIFY(RunToTheEnd(*form));
    QCOMPARE(dialogs_.errors.size(), 1);
    const QString error = dialogs_.errors.first();
    QVERIFY2(error.startsWith(Filled(kMsgPackingFailed, {Path("photos.zip")}).chopped(2)),
             qPrintable(error));
    // The results were kept somewhere the message names, and are all there.
    const int at = error.lastIndexOf(QStringLiteral(" in "));
    QVERIFY2(at > 0, qPrintable(error));
    QString kept = error.mid(at + 4);
    kept.chop(1);  // the full stop
    QCOMPARE(QDir(kept).entryList(QDir::Files).size(), 2);
    QDir(kept).removeRecursively();
    QVERIFY(form->compressProgressWindow().isHidden());
    QVERIFY(form->isVisible());
  }

  void skippedPicturesAreReported() {
    const QStringList pictures = MakePictures(1);
    const QString broken = Path("src/broken.jpg");
    QFile junk(broken);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("this is no JPEG");
    junk.close();
    auto form = MakeForm();
    form->imageList().AddItems({pictures.first(), broken});
    Child<QRadioButton>(*form, "rbToManualDirectory")->click();
    QDir(dir_->path()).mkpath("out");
    Child<TFolderEdit>(*form, "deTargetDir")->setText(Path("out"));
    QVERIFY(RunToTheEnd(*form));
    QVERIFY(dialogs_.reports.isEmpty());
    QCOMPARE(dialogs_.summaries.size(), 1);
    const QString report = dialogs_.summaries.first();
    QVERIFY2(report.contains(Filled(kMsgRunSummary, {"1", "1"}).section("%s", 0, 0)),
             qPrintable(report));
    QVERIFY2(report.contains(broken + QStringLiteral(": ")), qPrintable(report));
    QVERIFY2(!report.contains(pictures.first()), qPrintable(report));
    QVERIFY(QFile::exists(Path("out/p1.png")));
    // Even a run with failures empties the list.
    QVERIFY(form->imageList().items().isEmpty());
  }

  void closeSwitchEndsTheWindowAfterTheRun() {
    const QStringList pictures = MakePictures(1);
    auto form = MakeForm();
    form->ProcessCommandLine({"/close"});
    form->imageList().AddItems(pictures);
    Child<QRadioButton>(*form, "rbToManualDirectory")->click();
    Child<TFolderEdit>(*form, "deTargetDir")->setText(dir_->path());
    QVERIFY(RunToTheEnd(*form));
    QVERIFY(!form->isVisible());
    QVERIFY(QFile::exists(Path("p1.png")));
    // Closing stored the skin, as every close does.
    QVERIFY(QSettings(kSettingsOrganisation, kSettingsApplication).contains(kSettingSkinName));
  }

  // ---- Runs refused before they start -------------------------------------

  // Each refusal is told in the window's words, before the window hides,
  // and nothing in the folder is written, renamed or left behind.
  void refusedRunsTouchNothing_data() {
    QTest::addColumn<int>("index");
    const auto cases = RefusedCases({});
    for (std::size_t i = 0; i < cases.size(); ++i) QTest::newRow(cases[i].name) << int(i);
  }
  void refusedRunsTouchNothing() {
    QFETCH(int, index);
    const QStringList pictures = MakePictures(3);
    const RefusedCase refused = RefusedCases(pictures)[std::size_t(index)];
    if (refused.needsPermissions && ::geteuid() == 0) QSKIP("root may write into any folder");
    auto form = MakeForm();
    form->imageList().AddItems(pictures);
    HalveSizes(*form);
    const QString expected = refused.set(*form);
    const QMap<QString, QByteArray> before = Snapshot(dir_->path());
    QSignalSpy finished(form.get(), &TForm1::runFinished);

    Child<QPushButton>(*form, "btnProcess")->click();
    QCOMPARE(dialogs_.errors.size(), 1);
    const QString shown = dialogs_.errors.first();
    if (refused.prefixOnly)
      QVERIFY2(shown.startsWith(expected) && shown.size() > expected.size(), qPrintable(shown));
    else
      QCOMPARE(shown, expected);
    QVERIFY(form->isVisible());
    QVERIFY(!form->runController().isRunning());
    QVERIFY(form->progressWindow().isHidden());
    QCOMPARE(form->imageList().items(), pictures);
    QTest::qWait(50);
    QCOMPARE(finished.count(), 0);
    QVERIFY(dialogs_.questions.isEmpty());
    QCOMPARE(Snapshot(dir_->path()), before);
  }

  // Once the other run lets go of the package, the same settings run.
  void packageIsFreeOnceTheOtherRunIsDone() {
    const QStringList pictures = MakePictures(2);
    auto form = MakeForm();
    form->imageList().AddItems(pictures);
    PackInto(*form, "rbToZipFile", Path("photos.zip"));
    busy_ =
        std::make_unique<FileLock>(Path("photos.zip").toStdString(), std::chrono::milliseconds(0));
    Child<QPushButton>(*form, "btnProcess")->click();
    QCOMPARE(dialogs_.errors, QStringList{Filled(kMsgPackageBusy, {Path("photos.zip")})});
    busy_.reset();
    QVERIFY(RunToTheEnd(*form));
    QCOMPARE(dialogs_.errors.size(), 1);
    QCOMPARE(Head(Path("photos.zip"), 4), QByteArray("PK\x03\x04", 4));
  }

  // ---- Replacing the originals ----------------------------------------------

  // Asked once, with the number of pictures whose result is saved over them;
  // No leaves everything as it was. Results that go elsewhere ask nothing.
  void replacingTheOriginalsAsksFirst_data() {
    QTest::addColumn<QString>("target");  // "", a folder under the test folder, "zip"
    QTest::addColumn<int>("format");      // cbTargetExt index: 0 same as the source, 1 jpg
    QTest::addColumn<int>("replaced");
    QTest::newRow("next to the sources") << "" << 0 << 4;
    QTest::newRow("only the JPEG sources of a JPEG run") << "" << 1 << 2;
    QTest::newRow("the sources' folder spelled otherwise") << "src/../src" << 0 << 4;
    QTest::newRow("another folder") << "out" << 0 << 0;
    QTest::newRow("packed") << "zip" << 0 << 0;
  }
  void replacingTheOriginalsAsksFirst() {
    QFETCH(QString, target);
    QFETCH(int, format);
    QFETCH(int, replaced);
    QStringList pictures = MakePictures(2);
    for (const char* name : {"src/q1.jpg", "src/q2.jpg"}) {
      pictures << Path(name);
      WriteTestPicture(pictures.back(), QSize(64, 48));
    }
    auto form = MakeForm();
    form->imageList().AddItems(pictures);
    HalveSizes(*form);
    Child<QComboBox>(*form, "cbTargetExt")->setCurrentIndex(format);
    if (target == "zip") {
      PackInto(*form, "rbToZipFile", Path("photos.zip"));
    } else if (!target.isEmpty()) {
      QDir(dir_->path()).mkpath("out");
      Child<QRadioButton>(*form, "rbToManualDirectory")->click();
      Child<TFolderEdit>(*form, "deTargetDir")->setText(Path(target));
    }
    const QMap<QString, QByteArray> before = Snapshot(dir_->path());
    dialogs_.answers = {false};
    QSignalSpy finished(form.get(), &TForm1::runFinished);
    Child<QPushButton>(*form, "btnProcess")->click();
    if (replaced == 0) {
      QVERIFY(finished.count() == 1 || finished.wait(kRunTimeout));
      QVERIFY(dialogs_.questions.isEmpty());
      QVERIFY(dialogs_.errors.isEmpty());
      return;
    }
    // The question tells the way back to it, should it be turned off.
    QCOMPARE(dialogs_.questions,
             QStringList{Filled(kMsgReplaceOriginals, {QString::number(replaced)}) + "\n\n" +
                         MessageText(kMsgAskAgainHint)});
    QCOMPARE(dialogs_.checkBoxTexts, QStringList{MessageText(kMsgDontAskAgain)});
    QVERIFY(form->isVisible());
    QVERIFY(!form->runController().isRunning());
    QVERIFY(form->progressWindow().isHidden());
    QCOMPARE(form->imageList().items().size(), pictures.size());
    QTest::qWait(50);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(Snapshot(dir_->path()), before);
    QVERIFY(!QSettings(kSettingsOrganisation, kSettingsApplication)
                 .contains(kSettingConfirmReplaceOriginals));
  }

  // "Don't ask again" with Yes is stored and then honoured; with No it is
  // not stored. Enter presses "Do it!" and so meets the question too. The
  // title menu's item and "Reset options" bring the question back.
  void dontAskAgainIsKeptOnlyWithYesAndUndone() {
    QSettings settings(kSettingsOrganisation, kSettingsApplication);
    QStringList pictures = MakePictures(1);
    auto form = MakeForm();
    form->imageList().AddItems(pictures);
    dialogs_.tickCheckBox = true;
    dialogs_.answers = {false};
    QTest::keyClick(form.get(), Qt::Key_Return);
    QCOMPARE(dialogs_.questions.size(), 1);
    QVERIFY(!form->runController().isRunning());
    QVERIFY(!settings.contains(kSettingConfirmReplaceOriginals));

    dialogs_.answers = {true};
    QVERIFY(RunToTheEnd(*form));
    QCOMPARE(dialogs_.questions.size(), 2);
    settings.sync();
    QCOMPARE(settings.value(kSettingConfirmReplaceOriginals).toInt(), 0);

    // The next run, in a window opened later, replaces without asking.
    form.reset();
    form = MakeForm();
    form->imageList().AddItems(pictures);
    HalveSizes(*form);
    QVERIFY(RunToTheEnd(*form));
    QCOMPARE(dialogs_.questions.size(), 2);
    QCOMPARE(QImage(pictures.first()).size(), QSize(32, 24));

    auto* ask = Child<QAction>(*form, "miAskBeforeReplacing");
    QVERIFY(ask->isCheckable() && !ask->isChecked());
    Child<QAction>(*form, "miResetOptions")->trigger();
    QVERIFY(ask->isChecked());
    form->imageList().AddItems(pictures);
    dialogs_.answers = {false};
    Child<QPushButton>(*form, "btnProcess")->click();
    QCOMPARE(dialogs_.questions.size(), 3);
    // Off and on again from the menu, as the question says.
    ask->trigger();
    settings.sync();
    QCOMPARE(settings.value(kSettingConfirmReplaceOriginals).toInt(), 0);
    ask->trigger();
    dialogs_.answers = {false};
    Child<QPushButton>(*form, "btnProcess")->click();
    QCOMPARE(dialogs_.questions.size(), 4);
  }

  // Results that would replace files the run did not make ask once: No
  // leaves every file as it was; Yes lets them replace those files even next
  // to the sources, where a run otherwise skips such pictures. "Don't ask
  // again" with Yes is kept, and "Reset options" brings the question back.
  void replacingOtherFilesAsksFirst() {
    QSettings settings(kSettingsOrganisation, kSettingsApplication);
    const QStringList pictures = MakePictures(2);
    const QByteArray mine("not a result of this run");
    auto form = MakeForm();
    auto prepare = [&] {
      WriteFile(Path("src/p1.jpg"), mine);
      form->imageList().AddItems(pictures);
      Child<QComboBox>(*form, "cbTargetExt")->setCurrentIndex(1);  // JPEG
    };
    prepare();
    const QMap<QString, QByteArray> before = Snapshot(dir_->path());
    dialogs_.answers = {false};
    Child<QPushButton>(*form, "btnProcess")->click();
    QCOMPARE(dialogs_.questions,
             QStringList{Filled(kMsgReplaceFiles, {"1"}) + "\n\n" + MessageText(kMsgAskAgainHint)});
    QCOMPARE(dialogs_.checkBoxTexts, QStringList{MessageText(kMsgDontAskAgain)});
    QVERIFY(!form->runController().isRunning());
    QCOMPARE(Snapshot(dir_->path()), before);

    dialogs_.answers = {true};
    dialogs_.tickCheckBox = true;
    QVERIFY(RunToTheEnd(*form));
    QCOMPARE(dialogs_.questions.size(), 2);
    QCOMPARE(QImage(Path("src/p1.jpg")).size(), QSize(64, 48));
    QCOMPARE(QImage(Path("src/p2.jpg")).size(), QSize(64, 48));
    settings.sync();
    QCOMPARE(settings.value(kSettingConfirmReplaceFiles).toInt(), 0);

    // Remembered: the next run replaces without asking.
    prepare();
    QVERIFY(RunToTheEnd(*form));
    QCOMPARE(dialogs_.questions.size(), 2);
    QVERIFY(Bytes(Path("src/p1.jpg")) != mine);

    auto* ask = Child<QAction>(*form, "miAskBeforeReplacingFiles");
    QVERIFY(ask->isCheckable() && !ask->isChecked());
    Child<QAction>(*form, "miResetOptions")->trigger();
    QVERIFY(ask->isChecked());
    prepare();
    dialogs_.answers = {false};
    Child<QPushButton>(*form, "btnProcess")->click();
    QCOMPARE(dialogs_.questions.size(), 3);
    QCOMPARE(Bytes(Path("src/p1.jpg")), mine);
  }

  // The run the "/resize" switch starts asks nothing: a file manager's
  // "Resize to 50 %" replaces the pictures it was given.
  void resizeSwitchRunsWithoutAsking() {
    const QStringList pictures = MakePictures(2);
    auto form = MakeForm(QStringList{"/pv=50", "/resize"} + pictures);
    QSignalSpy finished(form.get(), &TForm1::runFinished);
    QVERIFY(finished.wait(kRunTimeout));
    QVERIFY(dialogs_.questions.isEmpty());
    for (const QString& picture : pictures) QCOMPARE(QImage(picture).size(), QSize(32, 24));
    // Nor does it end with a summary: only trouble is reported.
    QVERIFY(dialogs_.summaries.isEmpty());
  }

  // ---- Stopping a run --------------------------------------------------------

  // The Stop button stops without asking: the pictures in hand are finished,
  // no other is begun; the rest stay as they were and are reported as not
  // done. No file is left damaged or half written.
  void stopButtonLeavesTheRestUntouched() {
    const QStringList pictures = MakePictures(40);
    const QMap<QString, QByteArray> before = Snapshot(Path("src"));
    auto form = MakeForm();
    Child<QAction>(*form, "N1thread1")->trigger();
    form->imageList().AddItems(pictures);
    HalveSizes(*form);
    AtFirstProgress(*form, [&] { form->progressWindow().stopButton()->click(); });
    QVERIFY(RunToTheEnd(*form));

    QStringList untouched;
    int written = 0;
    for (const QString& picture : pictures) {
      const QImage image(picture);
      QVERIFY2(!image.isNull(), qPrintable(picture));
      if (image.size() == QSize(32, 24)) {
        ++written;
      } else {
        QCOMPARE(Bytes(picture), before[QDir(Path("src")).relativeFilePath(picture)]);
        untouched << picture;
      }
    }
    QVERIFY2(written >= 1 && !untouched.isEmpty(), qPrintable(QString::number(written)));
    QCOMPARE(QDir(Path("src")).entryList(QDir::Files | QDir::Hidden).size(),
             40);  // nothing left over

    // Asked only whether to replace the originals, not whether to stop.
    QCOMPARE(dialogs_.questions.size(), 1);
    QVERIFY(dialogs_.errors.isEmpty());
    QCOMPARE(dialogs_.summaries.size(), 1);
    const QString report = dialogs_.summaries.first();
    QVERIFY2(report.contains(Filled(kMsgRunStopped, {QString::number(untouched.size())})),
             qPrintable(report));
    QVERIFY2(!report.contains(Filled(kMsgPicturesSkipped, {"0", "40"})), qPrintable(report));
    for (const QString& picture : untouched)
      QVERIFY2(report.contains(picture + ": "), qPrintable(picture));
    // The list keeps the pictures it did not do, to be run again.
    QCOMPARE(form->imageList().items(), SortedPaths(untouched));
    QVERIFY(form->progressWindow().isHidden());
    QVERIFY(form->isVisible());
    QVERIFY(!form->runController().isRunning());
    // The gauges stayed where the run left them.
    QVERIFY(form->progressWindow().gaugeOfWorker(0)->value() > 0);
  }

  // A stopped run that packs does not pack: what it made is kept beside the
  // package, and the user is told where. The package is free again.
  void stoppedPackingRunKeepsTheResults() {
    const QStringList pictures = MakePictures(40);
    auto form = MakeForm();
    Child<QAction>(*form, "N1thread1")->trigger();
    form->imageList().AddItems(pictures);
    HalveSizes(*form);
    PackInto(*form, "rbToZipFile", Path("photos.zip"));
    AtFirstProgress(*form, [&] { form->progressWindow().stopButton()->click(); });
    QVERIFY(RunToTheEnd(*form));

    QVERIFY(!QFile::exists(Path("photos.zip")));
    QVERIFY(form->compressProgressWindow().isHidden());
    const QDir kept(Path("photos.zip-unpacked"));
    QVERIFY(kept.exists());
    const QStringList results = kept.entryList(QDir::Files);
    QVERIFY(!results.isEmpty() && results.size() < 40);
    for (const QString& name : results) QCOMPARE(QImage(kept.filePath(name)).size(), QSize(32, 24));
    QVERIFY(dialogs_.errors.isEmpty());
    QCOMPARE(dialogs_.summaries.size(), 1);
    const QString report = dialogs_.summaries.first();
    QVERIFY2(report.contains(Filled(kMsgRunStopped, {QString::number(40 - results.size())})),
             qPrintable(report));
    QVERIFY2(report.contains(Filled(kMsgResultsKeptIn, {kept.path()})), qPrintable(report));
    // "Open folder" opens where the results were kept.
    QCOMPARE(dialogs_.summaryButtons.size(), 1);
    QVERIFY_THROWS_NO_EXCEPTION(
        FileLock(Path("photos.zip").toStdString(), std::chrono::milliseconds(0)));
  }

  // Escape asks first; No lets the run go on to the end, Yes stops it.
  // A run's end is told to the desktop only when the run was long and the
  // window is in the background; the notice says what the summary says.
  void longRunInTheBackgroundIsNoticed_data() {
    QTest::addColumn<bool>("background");
    QTest::addColumn<double>("after");
    QTest::addColumn<bool>("noticed");
    QTest::newRow("long, in the background") << true << 0.0 << true;
    QTest::newRow("long, in front") << false << 0.0 << false;
    QTest::newRow("short, in the background") << true << 1000.0 << false;
  }
  void longRunInTheBackgroundIsNoticed() {
    QFETCH(bool, background);
    QFETCH(double, after);
    QFETCH(bool, noticed);
    QStringList notices;
    TForm1Seams seams;
    seams.dialogs = &dialogs_;
    seams.showAbout = [] {};
    seams.openFolder = [](const QString&) {};
    seams.presetFolder = Path("presets");
    seams.notify = [&](const QString& title, const QString& text) { notices << title << text; };
    seams.noticeAfterSeconds = after;
    seams.inBackground = [background] { return background; };
    TForm1 form(QStringList(), seams);
    form.show();
    form.imageList().AddItems(MakePictures(2));
    IntoFolder(form, "out");
    QVERIFY(RunToTheEnd(form));
    if (!noticed) {
      QVERIFY(notices.isEmpty());
      return;
    }
    QCOMPARE(notices.size(), 2);
    QCOMPARE(notices[0], MessageText(kMsgRunOver));
    QVERIFY2(notices[1].contains(Filled(kMsgRunSummary, {"2", "0"}).section("%s", 0, 0)),
             qPrintable(notices[1]));
  }

  // A preset the window saves is a job file: brisklume-cli runs it to the
  // same files, byte for byte, as the window's run of that job, and the
  // window takes it back after a reset as the same job.
  // With a target file size, smaller JPEG files and no HDR the window's job
  // asks for them, and the command line makes the same bytes of it.
  void presetRunsTheSameFromTheCli_data() {
    QTest::addColumn<bool>("smallerFiles");
    QTest::newRow("half, grey") << false;
    QTest::newRow("half, grey, at most 1K, smaller JPEG files, no HDR, no metadata, dates kept")
        << true;
  }
  void presetRunsTheSameFromTheCli() {
    QFETCH(bool, smallerFiles);
    const QStringList pictures = MakePictures(3);
    auto form = MakeForm();
    HalveSizes(*form);
    Child<QCheckBox>(*form, "cbGrayscale")->setChecked(true);
    Child<QComboBox>(*form, "cbTargetExt")->setCurrentText(QStringLiteral("jpg"));
    if (smallerFiles) {
      Child<QCheckBox>(*form, "cbTargetSize")->setChecked(true);
      Child<QComboBox>(*form, "edtTargetSize")->setEditText(QStringLiteral("1K"));
      Child<QCheckBox>(*form, "cbSmallerJpeg")->setChecked(true);
      Child<QCheckBox>(*form, "cbKeepHdr")->setChecked(false);
      // What the results keep of their pictures comes back with the job too.
      Child<QComboBox>(*form, "cbMetadata")->setCurrentIndex(2);
      Child<QCheckBox>(*form, "cbKeepDates")->setChecked(true);
      const TJobSettings job = form->jobForm().job().batch.job;
      QCOMPARE(job.TargetSize, 1024u);
      QVERIFY(job.JpegOptimize && job.JpegProgressive);
      QCOMPARE(job.Hdr, HdrMode::Drop);
    }
    IntoFolder(*form, "window");
    dialogs_.textsToGive = {QStringLiteral("Half grey")};
    form->miSavePresetClick();
    const QString preset = form->presets().fileOf(QStringLiteral("Half grey"));
    QVERIFY2(QFileInfo::exists(preset), qPrintable(preset));
    const std::string savedJob = JobText(form->jobForm().job());

    form->imageList().AddItems(pictures);
    QVERIFY(RunToTheEnd(*form));
    // Into another folder: the command line's -o wins over the file's.
    QDir(dir_->path()).mkpath("cli");
    QProcess cli;
    cli.start(QStringLiteral(BRISKLUME_CLI_PATH),
              {"--job", preset, "-o", Path("cli"), Path("src")});
    QVERIFY(cli.waitForFinished(kRunTimeout));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    for (int i = 1; i <= 3; ++i) {
      const QString name = QStringLiteral("p%1.jpg").arg(i);
      const QByteArray made = ReadAll(Path("window/" + name));
      QVERIFY2(!made.isEmpty(), qPrintable(name));
      QVERIFY2(made == ReadAll(Path("cli/" + name)), qPrintable(name));
      if (smallerFiles) QVERIFY2(made.size() <= 1024, qPrintable(name));
    }
    QCOMPARE(QDir(Path("cli")).entryList(QDir::Files).size(), 3);

    form->ResetOptionsClick();
    QVERIFY(JobText(form->jobForm().job()) != savedJob);
    form->LoadPresetClick(QStringLiteral("Half grey"));
    QCOMPARE(JobText(form->jobForm().job()), savedJob);
  }

  // The starters do what their names say: pictures of that width, beside
  // their originals, which stay as they were.
  void starterPresetsDoWhatTheirNamesSay_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("width");
    QTest::addRow("web") << "Web 1600 px" << 1600;
    QTest::addRow("email") << "Email 1024 px" << 1024;
    QTest::addRow("thumbnails") << "Thumbnails 320 px" << 320;
  }
  void starterPresetsDoWhatTheirNamesSay() {
    QFETCH(QString, name);
    QFETCH(int, width);
    const JobPresetStore store(Path("presets"), QStringLiteral(BRISKLUME_DATA_DIR "/Jobs"));
    QVERIFY2(store.names().contains(name), qPrintable(store.names().join(", ")));
    QDir(dir_->path()).mkpath("src");
    const QString picture = Path("src/wide.png");
    WriteTestPicture(picture, QSize(2000, 1000));
    const QByteArray original = ReadAll(picture);
    QProcess cli;
    cli.start(QStringLiteral(BRISKLUME_CLI_PATH), {"--job", store.fileOf(name), picture});
    QVERIFY(cli.waitForFinished(kRunTimeout));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());
    QCOMPARE(ReadAll(picture), original);
    const QStringList made = QDir(Path("src")).entryList({"wide-*.jpg"}, QDir::Files);
    QCOMPARE(made.size(), 1);
    QCOMPARE(QImage(Path("src/" + made.first())).size(), QSize(width, width / 2));
  }

  void escapeAsksBeforeStopping_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
  }
  void escapeAsksBeforeStopping() {
    QFETCH(bool, answer);
    const QStringList pictures = MakePictures(40);
    auto form = MakeForm();
    Child<QAction>(*form, "N1thread1")->trigger();
    form->imageList().AddItems(pictures);
    IntoFolder(*form, "out");
    dialogs_.answers = {answer};
    AtFirstProgress(*form, [&] { QTest::keyClick(&form->progressWindow(), Qt::Key_Escape); });
    QVERIFY(RunToTheEnd(*form));
    QCOMPARE(dialogs_.questions, QStringList{MessageText(kMsgStopRun)});
    const int written = QDir(Path("out")).entryList(QDir::Files).size();
    QCOMPARE(dialogs_.summaries.size(), 1);
    const QString summary = dialogs_.summaries.first();
    if (!answer) {
      QCOMPARE(written, 40);
      QVERIFY(!summary.contains(MessageText(kMsgRunStopped).section("%d", 0, 0)));
    } else {
      QVERIFY(written >= 1 && written < 40);
      QVERIFY(summary.contains(Filled(kMsgRunStopped, {QString::number(40 - written)})));
    }
    QVERIFY(form->isVisible());
  }
};

QTEST_MAIN(MainWindowRunTest)
#include "test_main_window_run.moc"
