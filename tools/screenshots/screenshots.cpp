// Shows the real windows on the display (an X server, under Xvfb in
// tools/screenshots.sh) and saves a picture of each: every option page at the
// default size, the main window enlarged and in each skin, the progress
// windows (with the overall line), the summary after a run, the result
// preview, the About window, the preset manager, and the main window and the
// preset manager in Russian.
//
//   brisklume_screenshots OUT_FOLDER [PICTURE...]
//
// The windows speak the language the settings name ("Language"), as the
// program's do.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cstdio>

#include "ui/AppInfo.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/ImageListPanel.h"
#include "ui/MessageStrings.h"
#include "ui/ResultPreview.h"
#include "ui/RunMessages.h"
#include "ui/Skins.h"
#include "ui/uAbout.h"
#include "ui/uCompressProgress.h"
#include "ui/uFilterPresets.h"

using namespace brisklume::ui;

namespace {

// Lets the window system map and paint the window, then grabs it from the
// screen as the user would see it.
void Save(QWidget& window, const QString& file) {
  window.raise();
  window.activateWindow();
  for (int i = 0; i < 10; ++i) {
    QApplication::processEvents();
    QTest::qWait(30);
  }
  QPixmap shot = window.screen()->grabWindow(0, window.geometry().x(), window.geometry().y(),
                                             window.width(), window.height());
  if (shot.isNull()) shot = window.grab();
  if (!shot.save(file))
    std::fprintf(stderr, "cannot save %s\n", qPrintable(file));
  else
    std::printf("%s\n", qPrintable(file));
}

void Check(QWidget& form, const char* name) {
  if (auto* box = form.findChild<QCheckBox*>(name); box && !box->isChecked()) box->click();
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  SetApplicationNames();
  QStringList arguments = QApplication::arguments();
  if (arguments.size() < 2) {
    std::fprintf(stderr, "usage: brisklume_screenshots OUT_FOLDER [PICTURE...]\n");
    return 2;
  }
  const QDir out(arguments.at(1));
  QDir().mkpath(out.path());
  const QStringList pictures = arguments.mid(2);

  TForm1Seams seams;
  seams.showAbout = [] {};  // the About window gets its own picture below
  TApplicationWindows windows(pictures, seams);
  TForm1& form = windows.form();
  TfrmProgress& progress = windows.progress();
  TfrmCompressProgress& compressProgress = windows.compressProgress();
  form.show();
  form.move(40, 40);

  // Select the first picture so that the preview and its size show.
  if (auto* list = form.findChild<QTableWidget*>("lbImageList"); list && list->rowCount() > 0) {
    list->selectRow(0);
    form.imageList().lbImageListClick();
  }
  // Every option panel open, so that each page shows all its controls.
  for (const char* name : {"cbResize", "cbInsertWatermark", "cbAntialiasing", "cbRotate",
                           "cbEffectSepia", "cbEffectFilter", "cbPhotoOptimization"})
    Check(form, name);

  auto* pages = form.findChild<QTabWidget*>("pcMainMenu");
  const char* pageNames[] = {"main", "resize-options", "save-options", "watermark", "effects"};
  for (int page = 0; page < 5; ++page) {
    pages->setCurrentIndex(page);
    Save(form, out.filePath(QString("page-%1-%2.png").arg(page).arg(pageNames[page])));
  }

  pages->setCurrentIndex(0);
  form.resize(1180, 820);
  Save(form, out.filePath("main-enlarged.png"));
  form.resize(717, 531);

  for (const QString& skin : form.skinManager().skinNames()) {
    form.skinManager().setSkinName(skin);
    Save(form, out.filePath("skin-" + QString(skin).replace(' ', '-') + ".png"));
  }
  form.skinManager().setSkinName(QString::fromLatin1(kInternalSkinName));

  // The result preview: half size, in sepia, beside the picture's name.
  if (!pictures.isEmpty()) {
    // Only what a picture shows well: the empty filter grid would refuse.
    for (const char* name : {"cbInsertWatermark", "cbAntialiasing", "cbRotate", "cbEffectFilter",
                             "cbPhotoOptimization"})
      if (auto* box = form.findChild<QCheckBox*>(name); box && box->isChecked()) box->click();
    pages->setCurrentIndex(1);
    form.findChild<QRadioButton*>("rPercent")->click();
    form.findChild<QDoubleSpinBox*>("sePercent")->setValue(50);
    QSignalSpy ready(&form.resultPreview(), &ResultPreview::ready);
    form.findChild<QToolButton*>("btnResultPreview")->click();
    ready.wait(10000);
    QTest::qWait(200);
    Save(form, out.filePath("result-preview.png"));
    form.findChild<QToolButton*>("btnResultPreview")->click();
  }

  progress.prepareForRun(4);
  const int values[] = {100, 72, 45, 12};
  for (int worker = 0; worker < 4; ++worker)
    progress.gaugeOfWorker(worker)->setValue(values[worker]);
  progress.setOverallText(OverallProgressLine(7, 12, 1, 9.4));
  progress.show();
  Save(progress, out.filePath("progress.png"));
  progress.hide();

  // The summary at the end of a run, grabbed while it waits for the user.
  {
    QTimer::singleShot(800, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        Save(*box, out.filePath("run-summary.png"));
        box->button(QMessageBox::Ok)->click();
      }
    });
    const QString folder =
        pictures.isEmpty() ? QDir::homePath() : QFileInfo(pictures.first()).absolutePath();
    TDialogs().ShowRunSummary(
        &form, QApplication::applicationName(),
        FillMessagePlaceholders(MessageText(kMsgRunSummary), {"11", "1", FormatDuration(14.2)}),
        QDir(folder).filePath("IMG_0042.jpg") + ": damaged JPEG data", MessageText(kMsgOpenFolder),
        true);
  }

  compressProgress.reset();
  compressProgress.setItemLabel(FormatCompressItem(3, 10, "photo_1.jpg"));
  compressProgress.findChild<Gauge*>("pbItem")->setValue(60);
  compressProgress.findChild<Gauge*>("pbTotal")->setValue(26);
  compressProgress.show();
  Save(compressProgress, out.filePath("compress-progress.png"));
  compressProgress.hide();

  TfrmAbout about(&form);
  about.show();
  Save(about, out.filePath("about.png"));
  about.hide();

  // The preset manager with its first preset selected.
  TDialogs dialogs;
  TfrmFilterPresets presets(FiltersIniPath(), dialogs, &form);
  presets.show();
  if (auto* list = presets.findChild<QAbstractItemView*>("lwFilterPresets");
      list && list->model()->rowCount() > 0)
    list->setCurrentIndex(list->model()->index(0, 0));
  Save(presets, out.filePath("filter-presets.png"));
  presets.hide();

  // The main window and the preset manager in Russian.
  // As the Language menu does it.
  QSettings().setValue(kSettingLanguage, "Russian");
  form.LoadLanguage();
  for (int page : {0, 4}) {
    pages->setCurrentIndex(page);
    Save(form, out.filePath(QString("russian-page-%1-%2.png").arg(page).arg(pageNames[page])));
  }
  TfrmFilterPresets russianPresets(FiltersIniPath(), dialogs, &form);
  russianPresets.show();
  Save(russianPresets, out.filePath("russian-filter-presets.png"));
  return 0;
}
