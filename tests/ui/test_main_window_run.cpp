// Runs started from the main window: real pictures through the real core,
// the progress gauges, packing into ZIP and PDF, and what the user is told
// about pictures that were skipped or a package that could not be written.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "AppInfo.h"
#include "Controls.h"
#include "Unit1.h"
#include "UiTestSupport.h"
#include "uCompressProgress.h"
#include "uProgress.h"

using namespace brisklume;
using namespace brisklume::ui;
using brisklume::ui::test::Child;
using brisklume::ui::test::ScopedSettingsLocation;
using brisklume::ui::test::ScriptedDialogs;
using brisklume::ui::test::WriteTestPicture;

namespace {

constexpr int kRunTimeout = 120000;  // ms; a hung run fails instead of blocking

QByteArray Head(const QString& path, int bytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(bytes);
}

}  // namespace

class MainWindowRunTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<ScopedSettingsLocation> settings_;
  std::unique_ptr<QTemporaryDir> dir_;
  ScriptedDialogs dialogs_;

  std::unique_ptr<TForm1> MakeForm() {
    TForm1Seams seams;
    seams.dialogs = &dialogs_;
    seams.showAbout = [] {};
    auto form = std::make_unique<TForm1>(QStringList(), seams);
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

 private slots:
  void init() {
    settings_ = std::make_unique<ScopedSettingsLocation>();
    QSettings(kSettingsOrganisation, kSettingsApplication).setValue(kSettingNotFirstRun, 1);
    dir_ = std::make_unique<QTemporaryDir>();
    dialogs_ = ScriptedDialogs();
  }
  void cleanup() {
    dir_.reset();
    settings_.reset();
  }

  void runIntoAManualFolder() {
    const QStringList pictures = MakePictures(5);
    QDir(dir_->path()).mkpath("out");
    auto form = MakeForm();
    form->AddImageListItems(pictures);
    HalveSizes(*form);
    Child<QRadioButton>(*form, "rbToManualDirectory")->click();
    Child<TFolderEdit>(*form, "deTargetDir")->setText(Path("out"));

    QVERIFY(RunToTheEnd(*form));
    QVERIFY(dialogs_.errors.isEmpty());
    QVERIFY(dialogs_.reports.isEmpty());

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

    // The list, preview and size label are cleared; the window is back.
    QVERIFY(form->imageListItems().isEmpty());
    QVERIFY(!Child<TPictureView>(*form, "imgPreview")->hasPicture());
    QCOMPARE(Child<QLabel>(*form, "lblImageInfo")->text(), QString());
    QVERIFY(form->isVisible());
    QVERIFY(!form->isRunning());
  }

  void windowIsHiddenWhileTheRunGoes() {
    const QStringList pictures = MakePictures(2);
    auto form = MakeForm();
    form->AddImageListItems(pictures);
    Child<QRadioButton>(*form, "rbToManualDirectory")->click();
    Child<TFolderEdit>(*form, "deTargetDir")->setText(dir_->path());
    QSignalSpy finished(form.get(), &TForm1::runFinished);
    Child<QPushButton>(*form, "btnProcess")->click();
    QVERIFY(form->isRunning());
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
    form->AddImageListItems(pictures);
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
    QVERIFY(form->isVisible());
  }

  void zipRunWritesTheArchive() {
    const QStringList pictures = MakePictures(3);
    auto form = MakeForm();
    form->AddImageListItems(pictures);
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
    form->AddImageListItems(pictures);
    Child<QRadioButton>(*form, "rbPackToPDF")->click();
    Child<TFileEdit>(*form, "feTargetArchive")->setText(Path("book.pdf"));
    QVERIFY(RunToTheEnd(*form));
    QVERIFY2(dialogs_.errors.isEmpty(), qPrintable(dialogs_.errors.join('\n')));
    QCOMPARE(Head(Path("book.pdf"), 5), QByteArray("%PDF-"));
  }

  void failedPackingSaysWhereTheResultsAre() {
    const QStringList pictures = MakePictures(2);
    auto form = MakeForm();
    form->AddImageListItems(pictures);
    Child<QRadioButton>(*form, "rbToZipFile")->click();
    // The archive's folder does not exist: it cannot be written.
    QDir(dir_->path()).mkpath("target");
    Child<TFileEdit>(*form, "feTargetArchive")->setText(Path("target/missing/photos.zip"));
    QVERIFY(RunToTheEnd(*form));
    QCOMPARE(dialogs_.errors.size(), 1);
    const QString error = dialogs_.errors.first();
    QVERIFY2(error.contains(Path("target/missing/photos.zip")), qPrintable(error));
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
    form->AddImageListItems({pictures.first(), broken});
    Child<QRadioButton>(*form, "rbToManualDirectory")->click();
    QDir(dir_->path()).mkpath("out");
    Child<TFolderEdit>(*form, "deTargetDir")->setText(Path("out"));
    QVERIFY(RunToTheEnd(*form));
    QCOMPARE(dialogs_.reports.size(), 1);
    const QString report = dialogs_.reports.first();
    QVERIFY2(report.contains(QStringLiteral("1 of 2")), qPrintable(report));
    QVERIFY2(report.contains(broken + QStringLiteral(": ")), qPrintable(report));
    QVERIFY2(!report.contains(pictures.first()), qPrintable(report));
    QVERIFY(QFile::exists(Path("out/p1.png")));
    // Even a run with failures empties the list.
    QVERIFY(form->imageListItems().isEmpty());
  }

  void closeSwitchEndsTheWindowAfterTheRun() {
    const QStringList pictures = MakePictures(1);
    auto form = MakeForm();
    form->ProcessCommandLine({"/close"});
    form->AddImageListItems(pictures);
    Child<QRadioButton>(*form, "rbToManualDirectory")->click();
    Child<TFolderEdit>(*form, "deTargetDir")->setText(dir_->path());
    QVERIFY(RunToTheEnd(*form));
    QVERIFY(!form->isVisible());
    QVERIFY(QFile::exists(Path("p1.png")));
    // Closing stored the skin, as every close does.
    QVERIFY(QSettings(kSettingsOrganisation, kSettingsApplication).contains(kSettingSkinName));
  }
};

QTEST_MAIN(MainWindowRunTest)
#include "test_main_window_run.moc"
