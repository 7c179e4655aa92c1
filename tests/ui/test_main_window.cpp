// The main window without a run: its controls at start, the option pages'
// handlers, the job the controls describe, the image list, and the settings
// read and written at start-up, from the menu and at close.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>

#include <unistd.h>

#include "UiTestSupport.h"
#include "core/JobOptions.h"
#include "core/PicturePipeline.h"
#include "platform/ShellIntegration.h"
#include "ui/AppInfo.h"
#include "ui/Controls.h"
#include "ui/ImageListDelegate.h"
#include "ui/ImageListPanel.h"
#include "ui/ImageListView.h"
#include "ui/JobForm.h"
#include "ui/MainWindow.h"
#include "ui/MessageStrings.h"
#include "ui/uCompressProgress.h"
#include "ui/OptionMemory.h"
#include "ui/PictureFileList.h"
#include "ui/PictureListModel.h"
#include "ui/PreviewPane.h"
#include "ui/ResultPreview.h"
#include "ui/RunController.h"
#include "ui/Skins.h"
#include "ui/uFilterPresets.h"
#include "ui/uFontColorDialog.h"
#include "ui/uFreeLocalizer.h"

using namespace brisklume;
using namespace brisklume::ui;
using brisklume::ui::test::Child;
using brisklume::ui::test::ScopedSettingsLocation;
using brisklume::ui::test::ScriptedDialogs;
using brisklume::ui::test::WriteTestPicture;

namespace {

// Qt Test cases that build the main window through MakeForm and drive its controls, menus, image
// list and previews without starting a run, then check what they show, what batchOptions() builds
// from them and what QSettings holds afterwards. Each test gets its own settings location from
// init, which cleanup drops, plus a fresh ScriptedDialogs that answers the window's dialogs and
// records what they were asked. JobCases pairs ways of setting the controls with checks of the
// resulting BatchOptions, and fillBatchOptions runs them as data rows. The ResultPreview tests
// also call the preview object directly with hand-built BatchOptions and wait on its ready signal,
// because results are produced asynchronously. Settings() opens the same organisation and
// application keys the window uses, so a test can seed values before a form is built or read what
// it stored.
QSettings Settings() { return QSettings(kSettingsOrganisation, kSettingsApplication); }

// A file whose name is all that matters (Qt cannot write every format).
void Touch(const QString& path) {
  // Opening for writing creates the file empty, or truncates it, and the QFile closes it when it
  // goes out of scope. Used where only the name or extension matters, such as a ".jpg" that holds
  // no picture.
  QFile file(path);
  // qFatal stops the whole test program rather than one test, since nothing after this could run
  // without the file.
  if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
}

// The results a preview answered (not the pictures themselves), in order.
QList<ResultPicture> Results(const QSignalSpy& ready) {
  // Each entry of the spy is one emission of ready; its first argument carries the ResultPicture.
  // Entries whose original flag is set are dropped, so index 0 here is the first worked result
  // even when the original came first.
  QList<ResultPicture> made;
  for (const QList<QVariant>& answer : ready)
    if (const auto picture = answer.first().value<ResultPicture>(); !picture.original)
      made << picture;
  return made;
}

// One way of setting the controls, and what the job must then say.
struct JobCase {
  // The row name fillBatchOptions_data gives this case.
  const char* name;
  // Applied to a freshly made form before its job is read.
  std::function<void(TForm1&)> set;
  // Receives form->batchOptions() and fails the test through QCOMPARE or QVERIFY inside.
  std::function<void(const BatchOptions&)> check;
};

}  // namespace

// Slots under "private slots" are run by QTest in declaration order, each wrapped by init and
// cleanup; a slot whose name ends in "_data" supplies rows for the slot of the same stem.
class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  // Held by pointer so init can build a new location for every test and cleanup can destroy it
  // before the next one.
  std::unique_ptr<ScopedSettingsLocation> settings_;
  // The window is given a pointer to this member, so it must outlive every form a test makes;
  // tests script its fields (fileToChoose, answers, and so on) and read back errors, questions,
  // reports and startFolders.
  ScriptedDialogs dialogs_;
  // Counts calls of the showAbout seam, standing in for the About window in the first-start and
  // menu tests.
  int aboutShown_ = 0;

  // skinFolder defaults to empty, which leaves the form's own choice of skin folder; the tab-focus
  // and skin tests pass a folder.
  std::unique_ptr<TForm1> MakeForm(const QString& skinFolder = {}) {
    // The seams route every dialog to dialogs_ and the About window to the counter, so no test
    // blocks on a real modal window.
    TForm1Seams seams;
    seams.dialogs = &dialogs_;
    seams.showAbout = [this] { ++aboutShown_; };
    seams.skinFolder = skinFolder;
    // An empty argument list is a start without switches; optionsAreRememberedAcrossStarts
    // contrasts this with a start given "/pv=50".
    return std::make_unique<TForm1>(QStringList(), seams);
  }

  // Defined after the class; it is called both by fillBatchOptions_data and by fillBatchOptions,
  // so the list must come out in the same order each time for an index to pick the same case.
  static QVector<JobCase> JobCases();

 private slots:
  void init() {
    settings_ = std::make_unique<ScopedSettingsLocation>();
    // Marks the start as not the first, so no test but firstStartShowsAboutOnce, which removes
    // this key, sees the About window at show().
    Settings().setValue(kSettingNotFirstRun, 1);
    // Replaces the scripted answers and the recorded questions, errors and folders left by the
    // previous test.
    dialogs_ = ScriptedDialogs();
    aboutShown_ = 0;
  }
  // Dropping the location ends what the test wrote to settings along with it.
  void cleanup() { settings_.reset(); }

  // ---- The controls at start ----------------------------------------------

  void defaults_data() {
    // The name of a child found with findChild anywhere under the form.
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");
    // Each row is named "object.property", so a failure names the control and property at once.
    const auto row = [](const char* object, const char* property, const QVariant& expected) {
      QTest::addRow("%s.%s", object, property)
          << QString::fromLatin1(object) << QByteArray(property) << expected;
    };
    // The first page of the option tabs is current at start.
    row("pcMainMenu", "currentIndex", 0);
    row("cbResize", "checked", false);
    row("rMethod", "items",
        QStringList{"Box (speed)", "Triangle", "Hermite", "Bell", "Spline", "Lanczos 3",
                    "Mitchell (quality)"});
    // Index 5 of the seven methods above is "Lanczos 3".
    row("rMethod", "itemIndex", 5);
    row("tbJpegQuality", "minimum", 10);
    row("tbJpegQuality", "maximum", 100);
    row("tbJpegQuality", "value", 80);
    row("rManual", "checked", false);
    row("rPercent", "checked", true);
    row("rPreset", "checked", false);
    row("seManualWidth", "minimum", 1);
    row("seManualWidth", "maximum", 99999999);
    row("seManualWidth", "value", 1);
    row("seManualHeight", "minimum", 1);
    row("seManualHeight", "maximum", 9999999);
    row("seManualHeight", "value", 1);
    // Given as doubles, unlike the integer rows, because the percent box is a QDoubleSpinBox whose
    // properties are doubles.
    row("sePercent", "minimum", 1.0);
    row("sePercent", "maximum", 65535.0);
    row("sePercent", "singleStep", 0.5);
    row("sePercent", "decimals", 2);
    row("sePercent", "value", 100.0);
    row("cbPreset", "count", 4);
    row("cbPreset", "currentText", "320x240");
    row("rgAspectRation", "items", QStringList{"None", "By width", "By height"});
    row("rgAspectRation", "itemIndex", 0);
    row("cbTargetExt", "count", 10);
    row("cbAutoOrient", "checked", false);
    row("cbOpaque", "checked", false);
    // Tied to the size of the core's policy list rather than a fixed number, so adding a policy
    // changes the expected count too.
    row("cbMetadata", "count", int(kMetadataPolicies.size()));
    row("cbMetadata", "currentText", "Keep all");
    row("cbKeepDates", "checked", false);
    row("cbTargetSize", "checked", false);
    // The target-size box starts disabled because cbTargetSize starts unchecked; its text is
    // already set to 500K.
    row("edtTargetSize", "enabled", false);
    row("edtTargetSize", "currentText", "500K");
    row("cbSmallerJpeg", "checked", false);
    row("cbKeepHdr", "checked", true);
    row("cbTargetExt", "currentText", "Same as original");
    row("rbToSourceDirectories", "checked", true);
    row("rbToManualDirectory", "checked", false);
    row("rbToZipFile", "checked", false);
    row("rbPackToPDF", "checked", false);
    // Both path edits start disabled and empty because output starts in the source directories.
    row("deTargetDir", "enabled", false);
    row("deTargetDir", "text", QString());
    row("feTargetArchive", "enabled", false);
    row("feTargetArchive", "text", QString());
    row("rbOriginalName", "checked", true);
    row("rbManualName", "checked", false);
    // The name mask is an editable combo box, disabled while the original name is kept.
    row("edtNameMask", "editable", true);
    row("edtNameMask", "enabled", false);
    row("edtNameMask", "currentText", "%n.%te");
    row("edtNameMask", "count", 4);
    row("cbInsertWatermark", "checked", false);
    row("rbWatermarkText", "checked", true);
    row("rbWatermarkImage", "checked", false);
    row("mWatermarkText", "plainText", QString());
    row("tbWatermarkTransparency", "minimum", 0);
    row("tbWatermarkTransparency", "maximum", 255);
    row("tbWatermarkTransparency", "value", 200);
    row("cbGrayscale", "checked", false);
    row("cbFlipVertical", "checked", false);
    row("cbFlipHorizontaly", "checked", false);
    row("cbInvert", "checked", false);
    row("cbAntialiasing", "checked", false);
    row("tbEffectAALevel", "minimum", 1);
    row("tbEffectAALevel", "maximum", 100);
    row("tbEffectAALevel", "value", 80);
    row("cbRotate", "checked", false);
    row("seRotationAngle", "minimum", -360.0);
    row("seRotationAngle", "maximum", 360.0);
    row("seRotationAngle", "singleStep", 0.5);
    row("seRotationAngle", "value", 0.0);
    row("cbEffectSepia", "checked", false);
    row("tbEffectSepiaDepth", "minimum", 1);
    row("tbEffectSepiaDepth", "maximum", 50);
    row("tbEffectSepiaDepth", "value", 30);
    row("cbEffectFilter", "checked", false);
    row("cbPhotoOptimization", "checked", false);
    row("tbEffectPhotoOptimizationLightnesLevel", "minimum", 0);
    row("tbEffectPhotoOptimizationLightnesLevel", "maximum", 255);
    row("tbEffectPhotoOptimizationLightnesLevel", "value", 70);
    row("tbEffectPhotoOptimizationColorLevel", "minimum", 0);
    row("tbEffectPhotoOptimizationColorLevel", "maximum", 100);
    row("tbEffectPhotoOptimizationColorLevel", "value", 30);
    row("cbInsertFramework", "checked", false);
    row("rgFitOptions", "itemIndex", 0);
    // btnProcess is the dialog's default button, which enterPressesDoIt relies on for the Return
    // key.
    row("btnProcess", "text", "&Do it!");
    row("btnProcess", "default", true);
    row("btnAdd", "toolTip", "Add pictures or folders to list");
    row("btnDelete", "toolTip", "Remove selected picture from list");
    row("btnClear", "toolTip", "Clear list");
    row("lblImagePreviewCaption", "text", "Image preview");
    row("lblImageListCaption", "text", "Image list");
    row("lblImageInfo", "text", QString());
  }
  void defaults() {
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);
    // A new form for every row, so no row sees state another row left behind.
    auto form = MakeForm();
    // Searches the whole child tree, not only direct children.
    const QObject* control = form->findChild<QObject*>(object);
    // Stops the row with the missing name before property() would be called on a null pointer.
    QVERIFY2(control, qPrintable("no control " + object));
    // property() on an unknown name gives an invalid QVariant, which fails the comparison instead
    // of crashing.
    QCOMPARE(control->property(property.constData()), expected);
  }

  // Checks what cannot be read as a plain Qt property: the window itself, the custom colour,
  // position and font controls, the tab pages and the image list view.
  void defaultsBeyondProperties() {
    auto form = MakeForm();
    // The size the window opens at when no size is stored.
    QCOMPARE(form->size(), QSize(717, 531));
    QCOMPARE(form->windowTitle(), QStringLiteral("Brisklume"));
    QCOMPARE(form->threadCount(), 4);
    QCOMPARE(Child<TColorBox>(*form, "cbRotateBackColor")->selectedColor(), QColor(Qt::black));
    QCOMPARE(Child<TPositionGrid>(*form, "dgWatermarkPos")->position(), 0);
    // Font and colour live in the job form's font dialog object, not in a widget found by name.
    QCOMPARE(form->jobForm().watermarkFontDialog().selectedFont().family(),
             QStringLiteral("Tahoma"));
    QCOMPARE(form->jobForm().watermarkFontDialog().selectedFont().pointSize(), 8);
    QCOMPARE(form->jobForm().watermarkFontDialog().color(), QColor(Qt::black));
    // No watermark picture is chosen at start.
    QVERIFY(form->jobForm().opdWatermarkImageOpen.FileName.isEmpty());

    // Pages in order; the Frameworks page and its tile cannot be reached.
    auto* pages = Child<QTabWidget>(*form, "pcMainMenu");
    const QStringList names{"tsMaintab",   "tsResizeOptions", "tsSaveOptions",
                            "tsWatermark", "tsEffects",       "tsFrameworks"};
    const QStringList captions{"Mai&n",      "Resi&ze options", "&Save options",
                               "&Watermark", "&Effects",        "Frameworks"};
    // Six pages exist, though only five are reachable.
    QCOMPARE(pages->count(), 6);
    for (int i = 0; i < 6; ++i) {
      QCOMPARE(pages->widget(i)->objectName(), names[i]);
      QCOMPARE(pages->tabText(i), captions[i]);
      // Only index 5, the Frameworks page, has its tab hidden.
      QCOMPARE(pages->isTabVisible(i), i != 5);
    }
    QVERIFY(Child<QToolButton>(*form, "btnTileFramework")->isHidden());
    QVERIFY(!Child<QToolButton>(*form, "btnTileResize")->icon().isNull());

    // Panels that open only with their check box or choice.
    for (const char* hidden :
         {"pnlResize", "pnlWatermark", "pnlWatermarkImage", "tbEffectAALevel", "pnlRotationOptions",
          "tbEffectSepiaDepth", "pnlEffectFilter", "pnlPhotoOptimization", "pnlFramework"})
      QVERIFY2(Child<QWidget>(*form, hidden)->isHidden(), hidden);
    // The text panel is the one shown because the text kind of watermark starts checked.
    QVERIFY(!Child<QWidget>(*form, "pnlWatermarkText")->isHidden());

    // The view, its model's column count and its header come from the image list panel.
    auto* list = Child<TImageListView>(*form, "lbImageList");
    QCOMPARE(list->model()->columnCount(), int(PictureListModel::kColumnCount));
    QVERIFY(!list->horizontalHeader()->isHidden());
    // Sorting is on, matching listIsKeptSorted, which expects the entries in path order.
    QVERIFY(list->isSortingEnabled());
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(Child<QPushButton>(*form, "btnProcess")->font().bold());
  }

  // The window refuses to shrink below a minimum; the test asks for less and measures what it got.
  void windowKeepsItsMinimumSize() {
    auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // 500x300 is below the minimum in both directions.
    form->resize(500, 300);
    // Lets the resize and layout events be handled before the geometry is read.
    QCoreApplication::processEvents();
    // frameGeometry includes the window frame, so the check is a lower bound, not an exact size.
    QVERIFY(form->frameGeometry().width() >= 667);
    QVERIFY(form->frameGeometry().height() >= 400);
  }

  // ---- Handlers of the option pages ----------------------------------------

  void tilesOpenTheirPages_data() {
    // Object names of a tile button and of the page it must bring forward.
    QTest::addColumn<QString>("tile");
    QTest::addColumn<QString>("page");
    QTest::newRow("resize") << "btnTileResize"
                            << "tsResizeOptions";
    QTest::newRow("save") << "btnTileSaveOptions"
                          << "tsSaveOptions";
    QTest::newRow("watermark") << "btnTileWatermark"
                               << "tsWatermark";
    QTest::newRow("effects") << "btnTileEffects"
                             << "tsEffects";
  }
  void tilesOpenTheirPages() {
    QFETCH(QString, tile);
    QFETCH(QString, page);
    auto form = MakeForm();
    // click() runs the tile's handler synchronously, so the current page can be checked at once.
    form->findChild<QToolButton*>(tile)->click();
    // Compared by the page's object name.
    QCOMPARE(Child<QTabWidget>(*form, "pcMainMenu")->currentWidget()->objectName(), page);
  }

  void checkBoxesShowTheirPanels_data() {
    QTest::addColumn<QString>("checkBox");
    QTest::addColumn<QString>("panel");
    QTest::newRow("resize") << "cbResize"
                            << "pnlResize";
    QTest::newRow("watermark") << "cbInsertWatermark"
                               << "pnlWatermark";
    QTest::newRow("antialiasing") << "cbAntialiasing"
                                  << "tbEffectAALevel";
    QTest::newRow("sepia") << "cbEffectSepia"
                           << "tbEffectSepiaDepth";
    QTest::newRow("photo optimization") << "cbPhotoOptimization"
                                        << "pnlPhotoOptimization";
    QTest::newRow("framework") << "cbInsertFramework"
                               << "pnlFramework";
    QTest::newRow("rotate") << "cbRotate"
                            << "pnlRotationOptions";
    QTest::newRow("filter") << "cbEffectFilter"
                            << "pnlEffectFilter";
  }
  // The form is never shown, so the test reads isHidden, which reflects the widget's own hide
  // state; isVisible would be false for every child of an unshown window.
  void checkBoxesShowTheirPanels() {
    QFETCH(QString, checkBox);
    QFETCH(QString, panel);
    auto form = MakeForm();
    auto* box = form->findChild<QCheckBox*>(checkBox);
    QWidget* shown = form->findChild<QWidget*>(panel);
    // The first click checks the box and the panel must appear.
    box->click();
    // The second click unchecks it and the panel must be hidden again.
    QVERIFY(!shown->isHidden());
    box->click();
    QVERIFY(shown->isHidden());
  }

  // The form is shown and made active because a widget in an inactive or unshown window cannot
  // take the keyboard focus.
  void rotateMovesTheFocusToTheAngle() {
    auto form = MakeForm();
    form->show();
    // Asked for explicitly, as some window systems do not activate a new window on their own.
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // The Effects page must be current so the angle box is visible and can take the focus.
    Child<QTabWidget>(*form, "pcMainMenu")->setCurrentWidget(Child<QWidget>(*form, "tsEffects"));
    Child<QCheckBox>(*form, "cbRotate")->click();
    // QTRY_VERIFY polls while running the event loop, so focus handed over through a queued event
    // still passes.
    QTRY_VERIFY(Child<QDoubleSpinBox>(*form, "seRotationAngle")->hasFocus());
  }

  // Switching the filter off and on again must leave every cell of the matrix empty, whatever was
  // typed before.
  void filterCheckBoxEmptiesTheGrid() {
    auto form = MakeForm();
    auto* filter = Child<QCheckBox>(*form, "cbEffectFilter");
    auto* grid = Child<TMatrixGrid>(*form, "sgFilterMatrix");
    filter->click();
    // Nine cells fill the 3x3 matrix row by row.
    grid->setCells({"0", "-1", "0", "-1", "5", "-1", "0", "-1", "0"});
    // Off, then on: the handler empties the grid on one of these two clicks.
    filter->click();
    filter->click();
    // Every cell must be empty, not just the ones that held numbers.
    for (const std::string& cell : grid->cells()) QCOMPARE(QString::fromStdString(cell), QString());
  }

  // The window is made active and the Effects page current so that key events reach the grid's
  // cell editor.
  void filterGridTakesOnlyDigitsAndMinus() {
    auto form = MakeForm();
    form->show();
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    Child<QTabWidget>(*form, "pcMainMenu")->setCurrentWidget(Child<QWidget>(*form, "tsEffects"));
    Child<QCheckBox>(*form, "cbEffectFilter")->click();
    auto* grid = Child<TMatrixGrid>(*form, "sgFilterMatrix");
    // Row 1, column 1 is the centre cell of the 3x3 matrix.
    QLineEdit* cell = grid->cellEditor(1, 1);
    QVERIFY(cell);
    cell->setFocus();
    // Typed characters are filtered one by one: of "-1a2.3 x" only '-', '1', '2' and '3' are kept,
    // giving "-123".
    QTest::keyClicks(cell, "-1a2.3 x");
    QCOMPARE(grid->cellText(1, 1), QStringLiteral("-123"));
    // Backspace still works on the filtered text, removing the last digit to leave "-12".
    QTest::keyClick(cell, Qt::Key_Backspace);
    QCOMPARE(grid->cellText(1, 1), QStringLiteral("-12"));
  }

  // The four output choices must switch which path edit is enabled and empty the paths that no
  // longer apply.
  void targetFolderChoicesEnableTheirEdits() {
    auto form = MakeForm();
    auto* folder = Child<TFolderEdit>(*form, "deTargetDir");
    auto* archive = Child<TFileEdit>(*form, "feTargetArchive");

    // Manual directory enables only the folder edit.
    Child<QRadioButton>(*form, "rbToManualDirectory")->click();
    QVERIFY(folder->isEnabled());
    QVERIFY(!archive->isEnabled());
    folder->setText("/tmp/out");

    // Manual directory -> PDF empties the folder path.
    Child<QRadioButton>(*form, "rbPackToPDF")->click();
    // Leaving the manual directory empties its path, so a later run cannot use a folder the user
    // no longer sees chosen.
    QCOMPARE(folder->text(), QString());
    QVERIFY(!folder->isEnabled());
    QVERIFY(archive->isEnabled());
    // The archive edit's file filter follows the pack mode, written as "description|pattern".
    QCOMPARE(archive->filter(), QStringLiteral("pdf|*.pdf"));
    archive->setText("/tmp/book.pdf");

    // One pack mode to the other empties the archive path.
    Child<QRadioButton>(*form, "rbToZipFile")->click();
    // Switching between zip and PDF also empties the archive path, since a name chosen for one
    // kind would carry the other's extension.
    QCOMPARE(archive->text(), QString());
    QVERIFY(archive->isEnabled());
    QCOMPARE(archive->filter(), QStringLiteral("zip|*.zip"));
    archive->setText("/tmp/photos.zip");

    // Back to manual: the folder edit comes back with its text untouched.
    Child<QRadioButton>(*form, "rbToManualDirectory")->click();
    // Leaving the pack modes disables and empties the archive edit.
    QCOMPARE(archive->text(), QString());
    QVERIFY(!archive->isEnabled());
    folder->setText("/tmp/kept");
    // A round trip through a pack mode passes through the emptying step above, so the folder path
    // typed before it is gone afterwards.
    Child<QRadioButton>(*form, "rbToZipFile")->click();
    Child<QRadioButton>(*form, "rbToManualDirectory")->click();
    QCOMPARE(folder->text(), QString());

    // Source directories empty and disable both edits.
    folder->setText("/tmp/out");
    Child<QRadioButton>(*form, "rbToSourceDirectories")->click();
    QCOMPARE(folder->text(), QString());
    QCOMPARE(archive->text(), QString());
    QVERIFY(!folder->isEnabled());
    QVERIFY(!archive->isEnabled());
  }

  // Each row picks a pack mode, types a path into the archive edit and gives the path expected
  // once the edit loses focus.
  void archivePathGetsItsExtension_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    // An extension of another kind is replaced by the mode's own.
    QTest::newRow("rar to zip") << "rbToZipFile"
                                << "backup.rar"
                                << "backup.zip";
    QTest::newRow("no extension") << "rbToZipFile"
                                  << "photos"
                                  << "photos.zip";
    // An empty name still gets the extension, giving ".zip" alone.
    QTest::newRow("empty") << "rbToZipFile"
                           << ""
                           << ".zip";
    QTest::newRow("upper case kept") << "rbToZipFile"
                                     << "backup.ZIP"
                                     << "backup.ZIP";
    // Only the text after the last dot counts as the extension: "album.zip.rar" loses ".rar" and
    // becomes "album.zip.zip".
    QTest::newRow("only the last extension") << "rbToZipFile"
                                             << "album.zip.rar"
                                             << "album.zip.zip";
    // A dot in a folder name is not taken for an extension; only the file name's part of the path
    // is looked at.
    QTest::newRow("dot in a folder name") << "rbToZipFile"
                                          << "/tmp/a.b/photos"
                                          << "/tmp/a.b/photos.zip";
    // A trailing dot counts as an empty extension and is replaced, not doubled into "photos..zip".
    QTest::newRow("trailing dot") << "rbToZipFile"
                                  << "photos."
                                  << "photos.zip";
    // The same rule for PDF: "book.zip" becomes "book.pdf".
    QTest::newRow("zip to pdf") << "rbPackToPDF"
                                << "book.zip"
                                << "book.pdf";
    QTest::newRow("pdf kept") << "rbPackToPDF"
                              << "/tmp/book.pdf"
                              << "/tmp/book.pdf";
  }
  void archivePathGetsItsExtension() {
    QFETCH(QString, mode);
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    auto form = MakeForm();
    // Shown and activated because the name is fixed when the edit loses the focus, and focus moves
    // only inside an active window.
    form->show();
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // The Save options page holds the archive edit, so it must be current for the edit to take the
    // focus.
    Child<QTabWidget>(*form, "pcMainMenu")
        ->setCurrentWidget(Child<QWidget>(*form, "tsSaveOptions"));
    // Choosing the pack mode enables the archive edit, which a disabled edit would need before it
    // could take focus.
    form->findChild<QRadioButton*>(mode)->click();
    auto* archive = Child<TFileEdit>(*form, "feTargetArchive");
    // The edit must have the focus first, so that moving it away afterwards is a real focus
    // change.
    archive->lineEdit()->setFocus();
    QTRY_VERIFY(archive->lineEdit()->hasFocus());
    // setText does not move the focus, so the fix has not run yet.
    archive->setText(typed);
    Child<QComboBox>(*form, "cbTargetExt")->setFocus();  // leaving the edit fixes the name
    // Polled because the focus change is handled through the event loop.
    QTRY_COMPARE(archive->text(), expected);
  }

  // With output to the source directories the archive edit's leave handler must not touch the
  // text, not even to add an extension.
  void archivePathOutsidePackModesIsLeftAlone() {
    auto form = MakeForm();
    auto* archive = Child<TFileEdit>(*form, "feTargetArchive");
    archive->setText("notes.txt");
    // The signal is emitted directly, as the disabled edit could not lose a focus it never had.
    emit archive->editingLeft();
    QCOMPARE(archive->text(), QStringLiteral("notes.txt"));
  }

  // Switching back to the original name puts the default mask back, dropping whatever was typed.
  void originalNameRestoresTheMask() {
    auto form = MakeForm();
    auto* mask = Child<QComboBox>(*form, "edtNameMask");
    // The manual choice enables the mask with the default "%n.%te" still in it.
    Child<QRadioButton>(*form, "rbManualName")->click();
    QVERIFY(mask->isEnabled());
    QCOMPARE(mask->currentText(), QStringLiteral("%n.%te"));
    // setEditText changes only the edit field, not the combo's list of items.
    mask->setEditText("Resized_%c.%te");
    Child<QRadioButton>(*form, "rbOriginalName")->click();
    // Restored to the default by the original-name handler.
    QCOMPARE(mask->currentText(), QStringLiteral("%n.%te"));
    QVERIFY(!mask->isEnabled());
    // Manual again: enabled without changing the text.
    Child<QRadioButton>(*form, "rbManualName")->click();
    // The restored default stays; manual only enables it again.
    QCOMPARE(mask->currentText(), QStringLiteral("%n.%te"));
  }

  // The two watermark kinds show one panel each, never both.
  void watermarkKindSwapsItsPanels() {
    auto form = MakeForm();
    auto* text = Child<QWidget>(*form, "pnlWatermarkText");
    auto* image = Child<QWidget>(*form, "pnlWatermarkImage");
    Child<QRadioButton>(*form, "rbWatermarkImage")->click();
    QVERIFY(text->isHidden());
    QVERIFY(!image->isHidden());
    Child<QRadioButton>(*form, "rbWatermarkText")->click();
    QVERIFY(!text->isHidden());
    QVERIFY(image->isHidden());
  }

  // The memo caps its text length: 300 characters set at once leave 255.
  void watermarkTextIsLimitedTo255Characters() {
    auto form = MakeForm();
    auto* memo = Child<QPlainTextEdit>(*form, "mWatermarkText");
    // Set programmatically rather than typed, so the cap holds for every way text arrives, not
    // only key presses.
    memo->setPlainText(QString(300, QLatin1Char('w')));
    QCOMPARE(memo->toPlainText().size(), 255);
  }

  // Choosing a picture for the watermark stores its path in the job form and loads it into the
  // small view next to the button.
  void watermarkPictureIsRememberedAndShown() {
    QTemporaryDir dir;
    const QString picture = dir.filePath("logo.png");
    // A real, readable 24x16 picture, so the view can load it.
    WriteTestPicture(picture, QSize(24, 16));
    auto form = MakeForm();
    // The scripted open dialog returns this path when the button asks for a file.
    dialogs_.fileToChoose = picture;
    Child<QPushButton>(*form, "btnLoadWatermarkImage")->click();
    // The chosen path is kept on the job form's open-dialog object, where batchOptions() later
    // reads it for an image watermark.
    QCOMPARE(form->jobForm().opdWatermarkImageOpen.FileName, picture);
    QVERIFY(Child<TPictureView>(*form, "imgWatermarkImage")->hasPicture());

    // Cancelling keeps the file chosen before.
    dialogs_.fileToChoose.clear();
    // An empty scripted answer stands for Cancel here, and the earlier choice must survive it.
    Child<QPushButton>(*form, "btnLoadWatermarkImage")->click();
    QCOMPARE(form->jobForm().opdWatermarkImageOpen.FileName, picture);
  }

  // Only the captions are checked here; presetButtonsSaveAndOpenPresets drives the buttons.
  void presetButtonsExist() {
    auto form = MakeForm();
    QCOMPARE(Child<QPushButton>(*form, "btnEffectFilterLoadPreset")->text(),
             QStringLiteral("Open preset filter"));
    QCOMPARE(Child<QPushButton>(*form, "btnEffectFilterSavePreset")->text(),
             QStringLiteral("Save preset"));
  }

  // ---- Validation ------------------------------------------------------------

  void validationRefusesTheRun_data() {
    // A null QString leaves the output in the source directories; any other value, even "",
    // selects the manual directory with that text.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("filter");
    QTest::addColumn<int>("message");
    // The manual directory chosen with nothing typed.
    QTest::newRow("empty manual directory") << "" << false << int(kMsgOutputDirectory);
    // A path that does not exist is refused like an empty one, with the same message.
    QTest::newRow("missing manual directory")
        << "/no/such/folder" << false << int(kMsgOutputDirectory);
    // The filter switched on with its grid left empty, which the check refuses with its own
    // message.
    QTest::newRow("filter left empty") << QString() << true << int(kMsgFilterMatrixInvalid);
    // With both faults present only the directory message appears, so the directory is checked
    // before the filter.
    QTest::newRow("directory checked first")
        << "/no/such/folder" << true << int(kMsgOutputDirectory);
  }
  void validationRefusesTheRun() {
    QFETCH(QString, folder);
    QFETCH(bool, filter);
    QFETCH(int, message);
    auto form = MakeForm();
    form->show();
    // One entry so the run is not refused for an empty list; the file need not exist, since the
    // refusal must come before any file is read.
    form->imageList().AddItem("/tmp/a.jpg");
    // isNull, not isEmpty, tells the source-directory rows apart from the empty-manual-directory
    // row.
    if (!folder.isNull()) {
      Child<QRadioButton>(*form, "rbToManualDirectory")->click();
      Child<TFolderEdit>(*form, "deTargetDir")->setText(folder);
    }
    // Checked without filling the grid, so the grid stays empty.
    if (filter) Child<QCheckBox>(*form, "cbEffectFilter")->click();
    // Counts runFinished emissions; a refused run must emit none.
    QSignalSpy finished(form.get(), &TForm1::runFinished);
    Child<QPushButton>(*form, "btnProcess")->click();
    // Exactly one error was shown, with the expected message's text.
    QCOMPARE(dialogs_.errors, QStringList{MessageText(message)});
    // Nothing else happened: the list and the window are as they were.
    QCOMPARE(form->imageList().items(), QStringList{"/tmp/a.jpg"});
    QVERIFY(form->isVisible());
    QVERIFY(!form->runController().isRunning());
    QCOMPARE(finished.count(), 0);
  }

  // Return in an ordinary control presses the default button; in the multi-line watermark text it
  // must insert a line break instead.
  void enterPressesDoIt() {
    auto form = MakeForm();
    form->show();
    QApplication::setActiveWindow(form.get());
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    Child<QTabWidget>(*form, "pcMainMenu")
        ->setCurrentWidget(Child<QWidget>(*form, "tsResizeOptions"));
    // Opens the resize panel so the width box is visible and can take the focus.
    Child<QCheckBox>(*form, "cbResize")->click();
    // A manual directory with no folder typed makes the run refused, so pressing Do it! shows up
    // as one recorded error and nothing else.
    Child<QRadioButton>(*form, "rbToManualDirectory")->click();  // refused: no folder
    auto* width = Child<QSpinBox>(*form, "seManualWidth");
    width->setFocus();
    // Sent to the spin box, which passes Return on to the dialog's default button.
    QTest::keyClick(width, Qt::Key_Return);
    // Proves Return reached btnProcess: the refusal's message was recorded.
    QCOMPARE(dialogs_.errors, QStringList{MessageText(kMsgOutputDirectory)});
    // In the watermark text Enter is a line break, not "Do it!".
    Child<QCheckBox>(*form, "cbInsertWatermark")->click();
    // The watermark page is made current so the memo is visible and can take the focus.
    Child<QTabWidget>(*form, "pcMainMenu")->setCurrentWidget(Child<QWidget>(*form, "tsWatermark"));
    auto* memo = Child<QPlainTextEdit>(*form, "mWatermarkText");
    memo->setFocus();
    // If Return reached the default button, a second refusal would be recorded.
    QTest::keyClick(memo, Qt::Key_Return);
    // Still one error, so the run was not attempted again.
    QCOMPARE(dialogs_.errors.size(), 1);
    // The key became a line break in the memo's text.
    QCOMPARE(memo->toPlainText(), QStringLiteral("\n"));
  }

  // A grid of numbers is accepted by CheckBatch, the check that refused the empty grid above.
  void filterWithNumbersPassesValidation() {
    auto form = MakeForm();
    Child<QCheckBox>(*form, "cbEffectFilter")->click();
    // A 3x3 sharpen-style kernel, all cells whole numbers, some of them negative.
    Child<TMatrixGrid>(*form, "sgFilterMatrix")
        ->setCells({"0", "-1", "0", "-1", "5", "-1", "0", "-1", "0"});
    // CheckBatch refuses bad input by throwing, so passing means no exception at all.
    QVERIFY_THROWS_NO_EXCEPTION(CheckBatch(form->batchOptions()));
  }

  // ---- The job the controls describe ---------------------------------------

  void fillBatchOptions_data() {
    // Only an index goes into the row; the functions of the case are looked up again in the test
    // itself, as std::function values are not stored in QTest data.
    QTest::addColumn<int>("index");
    const QVector<JobCase> cases = JobCases();
    // The case names become the row names, so a failure names the case.
    for (int i = 0; i < cases.size(); ++i) QTest::newRow(cases[i].name) << i;
  }
  void fillBatchOptions() {
    QFETCH(int, index);
    // Built again from the same list, so the index picks the case its row was named after.
    const JobCase job = JobCases()[index];
    auto form = MakeForm();
    // The case sets the controls, then its check reads the job the form describes.
    job.set(*form);
    job.check(form->batchOptions());
  }

  // ---- Image list --------------------------------------------------------------

  void listIsKeptSorted() {
    // The list sorts by full path whatever order the pictures are added in, and the job takes them
    // in that sorted order.
    auto form = MakeForm();
    form->imageList().AddItem("/pics/b/z.jpg");
    form->imageList().AddItem("/pics/a/y.png");
    // Several at once are merged into the sorted list like single additions.
    form->imageList().AddItems({"/pics/b/a.jpg", "/pics/a/x.png"});
    // Folder "a" sorts before folder "b", so the file names only order entries within one folder.
    QCOMPARE(form->imageList().items(),
             (QStringList{"/pics/a/x.png", "/pics/a/y.png", "/pics/b/a.jpg", "/pics/b/z.jpg"}));
    // The job takes the list in the same order.
    const BatchOptions options = form->batchOptions();
    // All four entries reached the job.
    QCOMPARE(options.images.size(), std::size_t(4));
    // Index 2 of the sorted list, as the job sees it.
    QCOMPARE(QString::fromStdString(options.images[2]), QStringLiteral("/pics/b/a.jpg"));
  }

  // A file the list holds already is not added again, under whatever name
  // it comes; the other files added with it still go in, and nobody is told.
  void listRefusesAFileItHolds() {
    // The files must really exist, since spellings, links and hard links can only be recognised as
    // one file by looking at the file system.
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("album/sub");
    const QString picture = dir.filePath("album/a.png");
    WriteTestPicture(picture, QSize(4, 4));
    WriteTestPicture(dir.filePath("album/b.png"), QSize(4, 4));
    // A hard link gives a second path to the same file; ::link is the POSIX call and returns 0 on
    // success.
    QVERIFY(::link(QFile::encodeName(picture).constData(),
                   QFile::encodeName(dir.filePath("album/hard-link.png")).constData()) == 0);
    // A symbolic link to the album folder, so "shortcut/a.png" reaches a.png through another
    // folder name.
    QVERIFY(QFile::link(dir.filePath("album"), dir.filePath("shortcut")));

    auto form = MakeForm();
    // a.png is in the list before the other spellings arrive.
    form->imageList().AddItem(picture);
    // Seven paths, of which only the first b.png is new; each of the others names a.png again or
    // repeats b.png within the same call.
    form->imageList().AddItems({dir.filePath("album/b.png"),
                                picture,                        // the same path again
                                dir.filePath("album/./a.png"),  // another spelling
                                dir.filePath("album/sub/../a.png"),
                                dir.filePath("shortcut/a.png"),       // through a linked folder
                                dir.filePath("album/hard-link.png"),  // a hard link
                                dir.filePath("album/b.png")});        // twice among the new ones
    // Only the two real files remain, each under the path it was first added by.
    QCOMPARE(form->imageList().items(), SortedPaths({picture, dir.filePath("album/b.png")}));
    // A file that does not exist (yet) is known by its path.
    form->imageList().AddItems({"/pics/gone.jpg", "/pics/./gone.jpg", "/pics/x/../gone.jpg"});
    // Files that do not exist cannot be matched by identity, so their paths are normalised
    // instead: "./" and "x/.." collapse to "/pics/gone.jpg", leaving one entry.
    QCOMPARE(form->imageList().items(),
             SortedPaths({picture, dir.filePath("album/b.png"), "/pics/gone.jpg"}));
    // Adding only files it holds leaves the list and its selection alone.
    auto* list = Child<TImageListView>(*form, "lbImageList");
    // Row 1 is selected before an addition that adds nothing.
    list->selectRow(1);
    // b.png reached through the linked folder is already listed.
    form->imageList().AddItems({dir.filePath("shortcut/b.png")});
    QCOMPARE(form->imageList().items().size(), 3);
    // The selection is left as it was, since nothing was added.
    QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
    // Duplicates are dropped silently: no error, question or report was recorded.
    QVERIFY(dialogs_.errors.isEmpty() && dialogs_.questions.isEmpty() &&
            dialogs_.reports.isEmpty());
  }

  // The files chosen in the open dialog are added; an empty choice adds nothing.
  void addFilesTakesTheDialogsChoice() {
    auto form = MakeForm();
    // Two paths, differing in letter case, the scripted dialog hands back.
    dialogs_.filesToChoose = {"/p/Second.JPG", "/p/first.png"};
    Child<QAction>(*form, "miAddFiles")->trigger();
    QCOMPARE(form->imageList().items(), SortedPaths({"/p/Second.JPG", "/p/first.png"}));
    // An empty choice stands for Cancel.
    dialogs_.filesToChoose.clear();
    Child<QAction>(*form, "miAddFiles")->trigger();
    // Still the two from the first choice.
    QCOMPARE(form->imageList().items().size(), 2);
  }

  // Adding a folder walks its subfolders, takes only pictures and keeps each path as spelled on
  // disk, spaces and capitals included.
  void addFolderSearchesSubfoldersKeepingTheSpelling() {
    QTemporaryDir dir;
    // A folder name with a space.
    QDir(dir.path()).mkpath("Holiday/Day 2");
    const QString top = dir.filePath("Holiday/x.jpg");
    const QString nested = dir.filePath("Holiday/Day 2/Y.PNG");
    WriteTestPicture(top, QSize(4, 4));
    WriteTestPicture(nested, QSize(4, 4));
    // Not a picture by its extension, so it must be left out.
    Touch(dir.filePath("Holiday/notes.txt"));

    auto form = MakeForm();
    // The scripted folder dialog answers with this path.
    dialogs_.folderToChoose = dir.filePath("Holiday");
    Child<QAction>(*form, "miAddFolder")->trigger();
    // The file in the subfolder came in with the top-level one; the text file did not.
    QCOMPARE(form->imageList().items(), SortedPaths({top, nested}));
    for (const QString& entry : form->imageList().items())
      QVERIFY2(QFile::exists(entry), qPrintable(entry));

    // A cancelled or vanished folder adds nothing.
    dialogs_.folderToChoose = dir.filePath("Gone");
    // A folder that does not exist is treated like a cancelled choice.
    Child<QAction>(*form, "miAddFolder")->trigger();
    QCOMPARE(form->imageList().items().size(), 2);
  }

  // Dropping a folder adds the pictures below it at every depth, a dropped picture is added, and
  // other files and remote links are ignored.
  void dropAddsPicturesOfFilesAndFolders() {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("album/sub");
    Touch(dir.filePath("album/sub/deep.gif"));
    WriteTestPicture(dir.filePath("album/top.BMP"), QSize(4, 4));
    WriteTestPicture(dir.filePath("single.jpeg"), QSize(4, 4));
    Touch(dir.filePath("readme.txt"));

    auto form = MakeForm();
    // The mime data belongs to the test, as the events below do not take ownership; it is deleted
    // at the end.
    auto* data = new QMimeData;
    // Four URLs: a folder, a picture, a text file and a web address.
    data->setUrls({QUrl::fromLocalFile(dir.filePath("album")),
                   QUrl::fromLocalFile(dir.filePath("single.jpeg")),
                   QUrl::fromLocalFile(dir.filePath("readme.txt")),
                   QUrl("https://example.org/a.jpg")});
    // The window must accept the drag on enter, or a real drop would never be offered to it.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    // Accepted because the data carries URLs.
    QVERIFY(enter.isAccepted());
    // The same data object is used for the drop.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    // deep.gif is an empty file yet is taken by its extension, showing files are chosen by name,
    // not by their content; readme.txt and the web link are missing.
    QCOMPARE(form->imageList().items(),
             SortedPaths({dir.filePath("album/sub/deep.gif"), dir.filePath("album/top.BMP"),
                          dir.filePath("single.jpeg")}));
    // Freed after both events have been handled synchronously by sendEvent.
    delete data;
  }

  // Removing asks first: a "no" changes nothing and a "yes" removes every selected row.
  void removeSelectedAsksFirst() {
    auto form = MakeForm();
    form->imageList().AddItems({"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"});
    auto* list = Child<TImageListView>(*form, "lbImageList");
    // Rows 0 and 2 are selected, leaving row 1 unselected between them.
    list->selectRow(0);
    // Select with the Rows flag adds row 2 to the existing selection instead of replacing it.
    list->selectionModel()->select(list->model()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);

    // The first question is answered no.
    dialogs_.answers = {false};
    Child<QToolButton>(*form, "btnDelete")->click();
    // The question was asked with the remove-selected message.
    QCOMPARE(dialogs_.questions, QStringList{MessageText(kMsgRemoveSelected)});
    QCOMPARE(form->imageList().items().size(), 3);

    // The second click is answered yes.
    dialogs_.answers = {true};
    Child<QToolButton>(*form, "btnDelete")->click();
    // a.jpg and c.jpg went, leaving only the unselected middle row.
    QCOMPARE(form->imageList().items(), QStringList{"/p/b.jpg"});
  }

  // The Delete key goes through the same removal as the button, question included.
  void deleteKeyRemovesTheSelection() {
    auto form = MakeForm();
    form->imageList().AddItems({"/p/a.jpg", "/p/b.jpg"});
    auto* list = Child<TImageListView>(*form, "lbImageList");
    list->selectRow(1);
    // Only the release event is sent, so the list must react to the release of Delete.
    QTest::keyRelease(list, Qt::Key_Delete);
    // The question was asked; no scripted answer was queued for it, and the removal still
    // happened.
    QCOMPARE(dialogs_.questions, QStringList{MessageText(kMsgRemoveSelected)});
    QCOMPARE(form->imageList().items(), QStringList{"/p/a.jpg"});
  }

  // Clearing asks first, and once done the preview is emptied as well as the list.
  void clearAsksFirstAndEmptiesThePreview() {
    QTemporaryDir dir;
    const QString picture = dir.filePath("shown.png");
    WriteTestPicture(picture, QSize(40, 30));
    auto form = MakeForm();
    form->imageList().AddItems({picture, "/p/b.jpg"});
    // Polled because the preview of the first added picture is read on another thread.
    QTRY_VERIFY(Child<TPictureView>(*form, "imgPreview")->hasPicture());

    // The first question is answered no.
    dialogs_.answers = {false};
    Child<QToolButton>(*form, "btnClear")->click();
    QCOMPARE(form->imageList().items().size(), 2);
    QVERIFY(Child<TPictureView>(*form, "imgPreview")->hasPicture());

    // The second question is answered yes.
    dialogs_.answers = {true};
    Child<QToolButton>(*form, "btnClear")->click();
    // Both clicks asked the same remove-all question.
    QCOMPARE(dialogs_.questions,
             (QStringList{MessageText(kMsgRemoveAll), MessageText(kMsgRemoveAll)}));
    QVERIFY(form->imageList().items().isEmpty());
    // The preview is emptied, but the size label keeps the last size it showed.
    QVERIFY(!Child<TPictureView>(*form, "imgPreview")->hasPicture());
    // The size label still tells the last picture's size.
    QCOMPARE(Child<QLabel>(*form, "lblImageInfo")->text(), QStringLiteral("40x30"));
  }

  // The preview shows the current row's picture, read on its own thread;
  // a row that cannot be shown shows nothing and says why, so that the
  // preview never shows another row than the current one.
  void previewShowsTheCurrentPicture() {
    // Two readable pictures of different sizes and one file of junk with a picture's extension, so
    // each case can be told apart by the size label.
    QTemporaryDir dir;
    const QString first = dir.filePath("a.png");
    const QString second = dir.filePath("b.jpg");
    const QString broken = dir.filePath("c.jpg");
    WriteTestPicture(first, QSize(40, 30));
    WriteTestPicture(second, QSize(64, 48));
    // The junk file is written by hand so that it exists but cannot be decoded.
    QFile junk(broken);
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a picture");
    junk.close();

    auto form = MakeForm();
    form->show();
    // Three pictures in one call; the first sorts first, so it becomes row 0 and the current row.
    form->imageList().AddItems({first, second, broken});
    auto* list = Child<TImageListView>(*form, "lbImageList");
    auto* info = Child<QLabel>(*form, "lblImageInfo");
    auto* preview = Child<TPictureView>(*form, "imgPreview");

    // Adding made the first new picture the current one, and shows it.
    QCOMPARE(list->currentIndex().row(), 0);
    // Polled, as the picture and its size arrive from the reading thread.
    QTRY_COMPARE(info->text(), QStringLiteral("40x30"));
    QCOMPARE(preview->picture().size(), QSize(40, 30));

    // No selection: a click changes nothing.
    preview->clearPicture();
    // Selection and picture are both cleared before the click.
    list->clearSelection();
    // Called directly, as a click on the empty area of the view would not run the handler the same
    // way.
    form->imageList().lbImageListClick();
    // Gives a reading thread time to answer, so a picture arriving late would be caught by the
    // check below.
    QTest::qWait(50);
    QVERIFY(!preview->hasPicture());

    // A click on a row shows it; the arrow keys move on.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(1, 0)).center());
    // Row 1 holds the 64x48 picture.
    QTRY_COMPARE(info->text(), QStringLiteral("64x48"));
    list->setFocus();
    // Up moves back to row 0 and its 40x30 picture.
    QTest::keyClick(list, Qt::Key_Up);
    QTRY_COMPARE(info->text(), QStringLiteral("40x30"));

    // An unreadable file: nothing shown, and why.
    QTest::keyClick(list, Qt::Key_End);
    // End moves to the junk file, which clears the picture instead of leaving the previous one
    // shown.
    QTRY_VERIFY(!preview->hasPicture());
    // The message holds a placeholder for the reason, so only the text before the first '%' is
    // compared.
    QTRY_VERIFY(info->text().startsWith(MessageText(kMsgReasonCannotRead).section('%', 0, 0)));
  }

  // However the current row moves (arrows, Home, End, page keys, typing),
  // the preview follows it and the row is selected, so that Delete removes
  // the row shown.
  void previewAndSelectionFollowTheKeys() {
    // Thirty pictures with widths 10 to 39, so the width in the size label minus 10 gives the row
    // shown.
    QTemporaryDir dir;
    QStringList pictures;
    for (int i = 0; i < 30; ++i) {
      // Numbers padded to two digits, p00 to p29, so the list's path order is the same as the
      // numeric order and row i holds picture i.
      pictures << dir.filePath(QStringLiteral("p%1.png").arg(i, 2, 10, QLatin1Char('0')));
      WriteTestPicture(pictures.back(), QSize(10 + i, 10));
    }
    auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The window is exposed before adding, so page keys have a real viewport height to move by.
    form->imageList().AddItems(pictures);
    auto* list = Child<TImageListView>(*form, "lbImageList");
    auto* info = Child<QLabel>(*form, "lblImageInfo");
    list->setFocus();
    // Reads the width before the 'x' in the size label and subtracts 10: "27x10" gives row 17.
    const auto widthShown = [&] { return info->text().section('x', 0, 0).toInt() - 10; };
    // The rows the selection model reports as wholly selected.
    const auto selected = [&] {
      QList<int> rows;
      for (const QModelIndex& index : list->selectionModel()->selectedRows()) rows << index.row();
      return rows;
    };
    // Presses a key, waits for the preview to reach the given row, then checks that the current
    // row and the one selected row are that row too.
    const auto press = [&](Qt::Key key, int row) {
      QTest::keyClick(list, key);
      QTRY_COMPARE(widthShown(), row);
      QCOMPARE(list->currentIndex().row(), row);
      QCOMPARE(selected(), QList<int>{row});
    };
    // Adding made row 0 current, and its picture is shown.
    QTRY_COMPARE(widthShown(), 0);
    press(Qt::Key_Down, 1);
    press(Qt::Key_End, 29);
    press(Qt::Key_Home, 0);
    // How far a page moves depends on how many rows fit, so only the direction is checked.
    QTest::keyClick(list, Qt::Key_PageDown);
    // The page key moved past row 1.
    QTRY_VERIFY(widthShown() > 1);
    QCOMPARE(selected(), QList<int>{list->currentIndex().row()});
    // Typing "p17" runs the view's keyboard search, which moves to the first name starting with
    // it, row 17.
    QTest::keyClicks(list, "p17");
    QTRY_COMPARE(widthShown(), 17);
    QCOMPARE(selected(), QList<int>{17});

    press(Qt::Key_Home, 0);
    // Delete after Home removes the row being shown, row 0.
    QTest::keyRelease(list, Qt::Key_Delete);
    QVERIFY(!form->imageList().items().contains(pictures[0]));
    // Only that one row went.
    QCOMPARE(form->imageList().items().size(), 29);
  }

  // After an addition the current row is the first path given in that call that was not already
  // listed, not the one that sorts first.
  void addingSelectsTheFirstNewPicture() {
    QTemporaryDir dir;
    for (const char* name : {"b.png", "d.png", "a.png", "c.png"})
      WriteTestPicture(dir.filePath(name), QSize(8, 6));
    auto form = MakeForm();
    auto* list = Child<TImageListView>(*form, "lbImageList");
    // d.png is given first although b.png sorts before it.
    form->imageList().AddItems({dir.filePath("d.png"), dir.filePath("b.png")});
    // The current row goes with the first new path, not with the top row.
    QCOMPARE(form->imageList().currentItem(),
             dir.filePath("d.png"));  // the first given, wherever it sorts
    QTRY_VERIFY(Child<TPictureView>(*form, "imgPreview")->hasPicture());
    // Again the first given, c.png, rather than the earlier-sorting a.png.
    form->imageList().AddItems({dir.filePath("c.png"), dir.filePath("a.png")});
    QCOMPARE(form->imageList().currentItem(), dir.filePath("c.png"));
    QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
    // Nothing new: the current row stays.
    form->imageList().AddItems({dir.filePath("a.png")});
    // a.png is already listed, so nothing changes and c.png stays current.
    QCOMPARE(form->imageList().currentItem(), dir.filePath("c.png"));
  }

  // Remove and Clear are enabled only while the list has entries.
  void removeAndClearNeedSomethingToRemove() {
    auto form = MakeForm();
    auto* remove = Child<QToolButton>(*form, "btnDelete");
    auto* clear = Child<QToolButton>(*form, "btnClear");
    // Both start disabled with the list empty.
    QVERIFY(!remove->isEnabled() && !clear->isEnabled());
    form->imageList().AddItems({"/p/a.jpg", "/p/b.jpg"});
    QVERIFY(remove->isEnabled() && clear->isEnabled());
    // Every row is selected, so the removal empties the list.
    Child<TImageListView>(*form, "lbImageList")->selectAll();
    remove->click();
    QVERIFY(form->imageList().items().isEmpty());
    QVERIFY(!remove->isEnabled() && !clear->isEnabled());
    // The Delete key on an empty list asks nothing.
    QTest::keyRelease(Child<TImageListView>(*form, "lbImageList"), Qt::Key_Delete);
    // The one question is the one the button asked; Delete on the empty list added none.
    QCOMPARE(dialogs_.questions.size(), 1);
  }

  // Tab and Shift+Tab walk the controls in reading order: the list is left
  // at once, and the walk comes round to where it began.
  void tabWalksTheWindowInReadingOrder() {
    // The window is shown, exposed and active so Tab presses move real keyboard focus.
    auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QApplication::setActiveWindow(form.get());
    // The list needs entries, as Remove and Clear are disabled, and so skipped by Tab, while it is
    // empty.
    form->imageList().AddItems({"/p/a.jpg", "/p/b.jpg"});
    auto* list = Child<TImageListView>(*form, "lbImageList");
    // A tab focus reason, as if Tab had brought the focus to the list.
    list->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), list);
    // Presses the key up to 40 times and records each stop until the focus returns to the list;
    // never returning adds a marker entry that makes the comparisons fail.
    const auto walk = [&](Qt::Key key) {
      QStringList names;
      // 40 presses bound the walk, in case the focus cycles without reaching the list.
      for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QWidget* focus = QApplication::focusWidget();
        // Back at the list: the names walked so far form one full round.
        if (focus == list) return names;
        // A stop without an object name, such as an editor inside a composite control, is recorded
        // by its parent's name.
        names << (focus->objectName().isEmpty() ? focus->parentWidget()->objectName()
                                                : focus->objectName());
      }
      return names << "(never came back)";
    };
    // Three buttons right after the list show it is left at once, not walked row by row.
    const QStringList forward = walk(Qt::Key_Tab);
    // At least five stops, and the first three are the list's own buttons.
    QVERIFY2(forward.size() >= 5 &&
                 forward.mid(0, 3) == (QStringList{"btnAdd", "btnDelete", "btnClear"}),
             qPrintable(forward.join(' ')));
    // The option pages come before Do it!, as they are read.
    QVERIFY2(forward.indexOf("pcMainMenu") < forward.indexOf("btnProcess"),
             qPrintable(forward.join(' ')));
    // The backward walk, reversed, must visit the same stops in the same order.
    QStringList backward = walk(Qt::Key_Backtab);
    std::reverse(backward.begin(), backward.end());
    QCOMPARE(backward, forward);
  }

  // Every Tab stop shows that it has the keyboard, in every skin: the stop
  // looks different with the focus than without it.
  void everyTabStopShowsTheFocus() {
    // The skins folder ships with the program's data; every skin found in it is tried.
    auto form = MakeForm(QStringLiteral(BRISKLUME_DATA_DIR "/Skins"));
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QApplication::setActiveWindow(form.get());
    QTRY_VERIFY(form->isActiveWindow());
    form->imageList().AddItems({"/p/a.jpg", "/p/b.jpg"});
    auto* list = Child<TImageListView>(*form, "lbImageList");
    // Each skin is applied and the whole tab order is walked under it.
    for (const QString& skin : form->skinManager().skinNames()) {
      form->skinManager().setSkinName(skin);
      QStringList unmarked;
      // Each round starts at the list.
      list->setFocus(Qt::TabFocusReason);
      QTRY_COMPARE(QApplication::focusWidget(), list);
      // 60 presses bound the walk, in case the focus never comes back to the list.
      for (int i = 0; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* stop = QApplication::focusWidget();
        if (stop == list) break;
        // The stop drawn while it has the focus.
        const QImage focused = stop->grab().toImage();
        // The focus moves away, then the same stop is drawn again without it.
        list->setFocus(Qt::OtherFocusReason);
        const QImage plain = stop->grab().toImage();
        // The focus is put back so the next Tab continues from this stop.
        stop->setFocus(Qt::TabFocusReason);
        // Identical pictures mean the skin draws no mark of focus on this stop.
        if (focused == plain)
          unmarked << (stop->objectName().isEmpty() ? stop->parentWidget()->objectName()
                                                    : stop->objectName());
      }
      // Names every unmarked stop, prefixed by the skin.
      QVERIFY2(unmarked.isEmpty(), qPrintable(skin + ": " + unmarked.join(' ')));
    }
  }

  // Add's menu, opened by the keyboard, opens under its button, wherever
  // the pointer is.
  void addMenuOpensUnderItsButtonByKeyboard() {
    // Opening by keyboard must place the menu under the button, not at the pointer.
    auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QApplication::setActiveWindow(form.get());
    auto* add = Child<QToolButton>(*form, "btnAdd");
    // The pointer is put near the window's far corner, where a pointer-placed menu would open.
    QCursor::setPos(form->mapToGlobal(QPoint(form->width() - 2, form->height() - 2)));
    // Focus on the button so Space presses it.
    add->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), add);
    // The add button's drop-down menu.
    auto* menu = Child<QMenu>(*form, "pmAddMenu");
    // The menu runs its own event loop; a zero-delay timer fires inside that loop and closes it,
    // so the key click below returns.
    QTimer::singleShot(0, menu, [menu] { menu->close(); });
    // Space opens the menu as a keyboard press would.
    QTest::keyClick(add, Qt::Key_Space);
    QTRY_VERIFY(!menu->isVisible());
    // Where it opened: the button's bottom-left corner, in global coordinates.
    QCOMPARE(menu->pos(), add->mapToGlobal(add->rect().bottomLeft()));
  }

  // Tab and Shift+Tab enter a group of radio buttons at its checked button
  // (not at its first), and the next Tab leaves the group.
  void tabEntersARadioGroupAtItsCheckedButton() {
    // Tab and Backtab must enter a group of radio buttons at its checked button and leave it with
    // one more press.
    auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QApplication::setActiveWindow(form.get());
    // Index 2 is the Save options page, which holds the output choices.
    Child<QTabWidget>(*form, "pcMainMenu")->setCurrentIndex(2);
    auto* checked = Child<QRadioButton>(*form, "rbToZipFile");
    // Zip, not the first button of its group, is checked.
    checked->click();
    // True for a radio button sharing the checked button's parent, which is taken here as the
    // group.
    const auto inGroup = [&](QWidget* widget) {
      return qobject_cast<QRadioButton*>(widget) &&
             widget->parentWidget() == checked->parentWidget();
    };
    checked->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(checked));
    // Backtab from the checked button leaves the group at once.
    QTest::keyClick(checked, Qt::Key_Backtab);
    QWidget* before = QApplication::focusWidget();
    QVERIFY2(!inGroup(before), qPrintable(before->objectName()));
    // Tab from the stop before re-enters at the checked button, not at the group's first button.
    QTest::keyClick(before, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(checked));
    // Tab leaves the group, skipping its other buttons.
    QTest::keyClick(checked, Qt::Key_Tab);
    QWidget* after = QApplication::focusWidget();
    QVERIFY2(!inGroup(after), qPrintable(after->objectName()));
    // Backtab from the stop after comes back to the checked button.
    QTest::keyClick(after, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(checked));
  }

  // The empty list says what to do, in its middle; a listed picture takes
  // its place.
  void emptyListShowsWhatToDo() {
    // The hint is a property of the view; the test draws the view with and without it to prove it
    // is painted, and only while the list is empty.
    auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto* list = Child<TImageListView>(*form, "lbImageList");
    // The hint the view starts with is the empty-list message.
    QCOMPARE(list->emptyHint(), MessageText(kMsgEmptyListHint));
    // The viewport drawn with the hint.
    const QImage empty = list->viewport()->grab().toImage();
    // Dropping the hint changes the drawing, which shows the hint was drawn at all.
    list->setEmptyHint(QString());
    const QImage withoutHint = list->viewport()->grab().toImage();
    QVERIFY(empty != withoutHint);  // the hint is drawn
    // The hint is restored before entries are added.
    list->setEmptyHint(MessageText(kMsgEmptyListHint));
    // One entry makes the list non-empty.
    form->imageList().AddItems({"/p/a.jpg"});
    const QImage listed = list->viewport()->grab().toImage();
    list->setEmptyHint(QString());
    // With an entry, drawing with and without the hint gives the same picture: the hint is not
    // drawn over the rows.
    QCOMPARE(list->viewport()->grab().toImage(), listed);  // not drawn over pictures
  }

  // Thumbnails are made once per entry, a picture that cannot be read gets an empty one, and
  // switching them off gives the rows back their height.
  void listShowsThumbnailsOnRequest() {
    QTemporaryDir dir;
    WriteTestPicture(dir.filePath("wide.png"), QSize(200, 100));
    // An empty file with a picture's extension, for a thumbnail that cannot be made.
    Touch(dir.filePath("broken.jpg"));
    auto form = MakeForm();
    form->show();
    form->imageList().AddItems({dir.filePath("wide.png"), dir.filePath("broken.jpg")});
    auto* list = Child<TImageListView>(*form, "lbImageList");
    // Row height before thumbnails, for comparing after both switches.
    const int plainHeight = list->rowHeight(0);
    // The name in its column, the full path in its tip.
    const QModelIndex first = list->model()->index(0, PictureListModel::kName);
    // Row 0 is broken.jpg, which sorts before wide.png; the name column shows the file name only.
    QCOMPARE(first.data().toString(), QStringLiteral("broken.jpg"));
    QCOMPARE(first.data(Qt::ToolTipRole).toString(), dir.filePath("broken.jpg"));

    // The delegate draws the rows and keeps the thumbnails it made.
    TImageListDelegate& delegate = form->imageList().delegate();
    // Counts thumbnails made.
    QSignalSpy made(&delegate, &TImageListDelegate::thumbnailMade);
    // The menu item toggles thumbnails on.
    Child<QAction>(*form, "miThumbnails")->trigger();
    QVERIFY(list->rowHeight(0) >= TImageListDelegate::kThumbnailSide);
    QVERIFY(list->rowHeight(0) > plainHeight);
    // One thumbnail per entry, the broken one included.
    QTRY_COMPARE(made.count(), 2);
    // Made with the screen's pixels (run again at 2x: ui.test_main_window_2x).
    const qreal ratio = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
    QCOMPARE(list->devicePixelRatioF(), ratio);
    const QImage wide = *delegate.thumbnail(dir.filePath("wide.png"));
    QCOMPARE(wide.devicePixelRatio(), ratio);
    // The 200x100 picture keeps its 2:1 shape: 48x24 in device-independent pixels.
    QCOMPARE(wide.deviceIndependentSize().toSize(), QSize(48, 24));
    // The unreadable file gets a null thumbnail rather than none.
    QVERIFY(delegate.thumbnail(dir.filePath("broken.jpg"))->isNull());
    // Kept: painting again makes none anew.
    list->viewport()->repaint();
    // Gives any new thumbnail work time to report before the count is read.
    QTest::qWait(50);
    QCOMPARE(made.count(), 2);
    // The second trigger toggles thumbnails off.
    Child<QAction>(*form, "miThumbnails")->trigger();
    // Rows shrink back to their plain height.
    QCOMPARE(list->rowHeight(0), plainHeight);
  }

  // "Result" shows the current picture as the options make it, follows an
  // option change, says why a picture would be skipped, and gives the
  // picture back when switched off.
  void resultPreviewFollowsTheOptions() {
    // photo.png is a readable 400x300 picture; zbroken.jpg is empty and, by its name, sorts after
    // it, so it is row 1.
    QTemporaryDir dir;
    const QString picture = dir.filePath("photo.png");
    WriteTestPicture(picture, QSize(400, 300));
    const QString broken = dir.filePath("zbroken.jpg");
    Touch(broken);
    auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->imageList().AddItems({picture, broken});
    auto* info = Child<QLabel>(*form, "lblImageInfo");
    auto* preview = Child<TPictureView>(*form, "imgPreview");
    auto* result = Child<QToolButton>(*form, "btnResultPreview");
    // The toggle's caption comes from the message table.
    QCOMPARE(result->text(), MessageText(kMsgResult));
    QTRY_COMPARE(info->text(), QStringLiteral("400x300"));
    // Takes the label text before the first comma, the size part of "WxH, ...".
    const auto sizeShown = [&] { return info->text().section(',', 0, 0); };

    // Result on: the label gains detail after the size.
    result->click();
    QTRY_VERIFY(info->text().startsWith("400x300, "));
    // setChecked is used here, as in the other result tests; the panel's visibility does not
    // matter.
    Child<QCheckBox>(*form, "cbResize")->setChecked(true);
    Child<QRadioButton>(*form, "rPercent")->click();
    Child<QDoubleSpinBox>(*form, "sePercent")->setValue(50);
    // 50 percent of 400x300 is 200x150.
    QTRY_COMPARE(sizeShown(), QStringLiteral("200x150"));
    // The pipeline's own work: grayscale makes every pixel grey.
    const auto isGrey = [&] {
      if (!preview->hasPicture()) return false;
      // One pixel three quarters across and five down is sampled; equal red, green and blue means
      // grey.
      const QColor c = preview->picture().pixelColor(preview->picture().width() * 3 / 4, 5);
      return c.red() == c.green() && c.green() == c.blue();
    };
    // Not grey before grayscale is on, so the check below is not passing by chance.
    QVERIFY(!isGrey());
    Child<QCheckBox>(*form, "cbGrayscale")->setChecked(true);
    // Grayscale is applied by the same pipeline the run uses.
    QTRY_VERIFY(isGrey());
    // Options the run would refuse say why.
    Child<QCheckBox>(*form, "cbEffectFilter")->setChecked(true);
    // The filter turned on with an empty grid would be refused, so the label shows the refusal
    // instead of a size.
    QTRY_COMPARE(info->text(), MessageText(kMsgFilterMatrixInvalid));
    Child<QCheckBox>(*form, "cbEffectFilter")->setChecked(false);
    // Switched off again, the result comes back.
    QTRY_COMPARE(sizeShown(), QStringLiteral("200x150"));
    // A picture the run would skip shows the reason, and no picture.
    Child<TImageListView>(*form, "lbImageList")->selectRow(1);
    QTRY_VERIFY(!preview->hasPicture());
    // Some reason is shown, and it does not start with a size.
    QTRY_VERIFY(!info->text().isEmpty() &&
                !info->text().contains(QRegularExpression("^\\d+x\\d+")));
    // Back to the readable picture, its result returns.
    Child<TImageListView>(*form, "lbImageList")->selectRow(0);
    QTRY_COMPARE(sizeShown(), QStringLiteral("200x150"));

    // Result off: the original and its own size.
    result->click();
    // The original's size again, not the result's.
    QTRY_COMPARE(info->text(), QStringLiteral("400x300"));
    // The original is read at the preview's size: its proportions, to the pixel.
    const QSize shown = preview->picture().size();
    // For a 4:3 picture height*4 equals width*3; a 372x279 view gives 1116 both ways, and up to 4
    // of rounding is allowed.
    QVERIFY2(qAbs(shown.height() * 4 - shown.width() * 3) <= 4,
             qPrintable(QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height())));
  }

  // A large picture is worked on at the preview's size when the options
  // allow it; the sizes told are those of the real result.
  void resultPreviewOfALargePictureTellsTheFullSize() {
    // 3000x2000 is large enough that the preview works on a scaled copy but still reports the real
    // result's size.
    QTemporaryDir dir;
    const QString picture = dir.filePath("large.png");
    WriteTestPicture(picture, QSize(3000, 2000));
    auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->imageList().AddItems({picture});
    Child<QCheckBox>(*form, "cbResize")->setChecked(true);
    Child<QRadioButton>(*form, "rPercent")->click();
    Child<QDoubleSpinBox>(*form, "sePercent")->setValue(50);
    // Spies on the form's own ResultPreview object.
    QSignalSpy ready(&form->resultPreview(), &ResultPreview::ready);
    Child<QToolButton>(*form, "btnResultPreview")->click();
    // Polled until a worked result, not just the original, has arrived.
    QTRY_VERIFY(!Results(ready).isEmpty());
    // The last result is the one that answers the current options.
    const ResultPicture made = Results(ready).last();
    // 50 percent of 3000x2000 is 1500x1000, the size the saved file would have.
    QCOMPARE(made.width, 1500);
    QCOMPARE(made.height, 1000);
    // The image itself is no wider than the preview, so it was worked on at the preview's size.
    QVERIFY(made.image.width() <= Child<TPictureView>(*form, "imgPreview")->width());
    QVERIFY(made.bytes > 0);
  }

  // The file size told for a photo worked on at the preview's size is near
  // the saved file's (a scaled copy alone would give several times too
  // much), and a camera's orientation turns the size told as it turns the
  // result.
  void resultPreviewEstimatesThePhotosFileSize() {
    // A sample photo whose tag says orientation 6, as the trailing comment states.
    const QString photo = QStringLiteral(BRISKLUME_SAMPLES_DIR "/canon.jpg");  // orientation 6
    BatchOptions options;
    options.job.resizetype = TResizeMode::Percent;
    options.job.Percent = 50;
    options.job.Grayscale = true;
    options.job.AutoOrient = true;
    // A ResultPreview used on its own, outside the window.
    ResultPreview preview;
    QSignalSpy ready(&preview, &ResultPreview::ready);
    // The requested size is that of a small preview area.
    preview.Request(photo, options, QSize(372, 182));
    // Up to 20 seconds, as the photo is read and worked on in full.
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 20000);
    const auto made = ready.first().first().value<ResultPicture>();
    // Only the real producer needs the list of images, which CheckBatch checks.
    options.images = {NativePath(photo)};
    // Produces the picture as the run would save it, for comparing with the preview's estimate.
    const ProducedPicture saved =
        PictureProducer(CheckBatch(options).options().job).Produce(NativePath(photo));
    QCOMPARE(QSize(made.width, made.height), QSize(saved.width, saved.height));
    // 2048x1536 at 50 percent is 1024x768; auto-orient turns it to 768x1024.
    QCOMPARE(QSize(made.width, made.height), QSize(768, 1024));
    // The estimated bytes over the saved file's bytes.
    const double ratio = double(made.bytes) / double(saved.encoded.size());
    // Within a factor of 1.5 of the real file either way.
    QVERIFY2(ratio > 0.67 && ratio < 1.5, qPrintable(QString::number(ratio)));
  }

  // A result of a picture with a camera orientation is shown as viewers
  // show its file: a JPEG turned by its tag, a PNG turned in its pixels.
  void resultPreviewShowsTheResultAsViewersDo() {
    // 2048x1536 at 25 percent is 512x384.
    const QString photo =
        QStringLiteral(BRISKLUME_SAMPLES_DIR "/canon.jpg");  // 2048x1536, orientation 6
    // The JPEG keeps its tag and its stored size; the PNG is turned upright
    // itself, since its viewers ignore the tag.
    for (const auto& [target, fileSize] : {std::pair{TOutputFormat::SameAsOriginal, QSize(512, 384)},
                                           {TOutputFormat::Png, QSize(384, 512)}}) {
      // Options built from scratch for each format.
      BatchOptions options;
      options.job.resizetype = TResizeMode::Percent;
      options.job.Percent = 25;
      // Same as original keeps the JPEG and its tag; PNG bakes the turn into its pixels, giving
      // 384x512.
      options.job.TargetExt = target;
      ResultPreview preview;
      QSignalSpy ready(&preview, &ResultPreview::ready);
      preview.Request(photo, options, QSize(372, 182));
      QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 20000);
      const auto made = ready.first().first().value<ResultPicture>();
      // The size reported is the one the file will store.
      QCOMPARE(QSize(made.width, made.height), fileSize);  // the file's own size
      // Taller than wide either way, as viewers would show it.
      QVERIFY(made.image.height() > made.image.width());    // shown upright either way
    }
  }

  // When an option needs the whole picture, a draft on the scaled copy
  // answers first and the full picture's result follows it.
  void resultPreviewDraftsWhatNeedsTheFullPicture() {
    // Photo optimization needs the whole picture, so the preview answers twice: first a draft,
    // then the exact result.
    QTemporaryDir dir;
    const QString picture = dir.filePath("large.png");
    WriteTestPicture(picture, QSize(3000, 2000));
    auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->imageList().AddItems({picture});
    // setChecked is enough; the panel does not need to be shown.
    Child<QCheckBox>(*form, "cbPhotoOptimization")->setChecked(true);
    QSignalSpy ready(&form->resultPreview(), &ResultPreview::ready);
    auto* info = Child<QLabel>(*form, "lblImageInfo");
    // The preview is switched on, which starts the two answers.
    Child<QToolButton>(*form, "btnResultPreview")->click();
    // The draft alone has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(Results(ready).size(), 1, 20000);
    // Said so while it stands for the result.
    QTRY_VERIFY(info->text().endsWith("(" + MessageText(kMsgDraft) + ")"));
    // Then the exact result follows.
    QTRY_COMPARE_WITH_TIMEOUT(Results(ready).size(), 2, 20000);
    const ResultPicture draft = Results(ready).at(0);
    const ResultPicture exact = Results(ready).at(1);
    // The first answer is flagged a draft, the second not.
    QVERIFY(draft.draft && !exact.draft);
    for (const ResultPicture& made : {draft, exact})
      QVERIFY(made.image.width() <= Child<TPictureView>(*form, "imgPreview")->width());
    // Both report the real 3000x2000 size, there being no resize.
    QCOMPARE(QSize(draft.width, draft.height), QSize(3000, 2000));
    QCOMPARE(QSize(exact.width, exact.height), QSize(3000, 2000));
    QTRY_VERIFY(!info->text().contains(MessageText(kMsgDraft)));
  }

  // Under a target file size the preview tells the quality the result gets
  // and the size of its file, which keeps within the target.
  void resultPreviewShowsTheQualityATargetSizePicks() {
    // Default settings with only a target size set, so the quality is chosen to fit.
    const QString photo = QStringLiteral(BRISKLUME_SAMPLES_DIR "/canon.jpg");
    BatchOptions options;
    // The core's defaults, so the quality search starts from the same settings as the window would
    // use.
    options.job = DefaultJobSettings();
    // 60 KiB is 61440 bytes.
    options.job.TargetSize = 60 * 1024;
    ResultPreview preview;
    QSignalSpy ready(&preview, &ResultPreview::ready);
    preview.Request(photo, options, QSize(372, 182));
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 20000);
    const auto made = ready.first().first().value<ResultPicture>();
    QVERIFY2(made.skipReason.isEmpty(), qPrintable(made.skipReason));
    QVERIFY(!made.draft);
    // The quality found lies between the slider's minimum of 10 and the default of 80.
    QVERIFY(made.quality >= 10 && made.quality < 80);
    QVERIFY(made.bytes <= 60 * 1024);
    // The label text includes the fitted-quality message with the quality filled in.
    QVERIFY(ResultInfoText(made).contains(
        FillMessagePlaceholders(MessageText(kMsgFittedQuality), {QString::number(made.quality)})));
  }

  // A draft draws the watermark in proportion to the picture, as the exact
  // result has it, not at its full size on the small copy.
  void draftKeepsTheWatermarksProportions() {
    // A plain grey picture, so the only dark pixels are the watermark's.
    QTemporaryDir dir;
    const QString picture = dir.filePath("plain.png");
    // 3000x2000, large enough that a draft is made on a scaled copy.
    QImage grey(3000, 2000, QImage::Format_RGB32);
    grey.fill(QColor(200, 200, 200));
    QVERIFY(grey.save(picture));
    BatchOptions options;
    options.job.WatermarkType = TWatermarkKind::Text;
    options.job.WatermarkText = "WWWW";
    TFont font;
    font.name = "DejaVu Sans";
    font.size = 72;
    // The font is shared and constant, as the job's font field holds it.
    options.job.WatermarkTextFont = std::make_shared<const TFont>(font);
    // Fully opaque, so the text's marks are dark and easy to find.
    options.job.WatermarkAlpha = 255;
    options.job.WatermarkPos = TWatermarkPosition::Center;
    ResultPreview preview;
    QSignalSpy ready(&preview, &ResultPreview::ready);
    // 300x200 is a tenth of the picture's size each way.
    preview.Request(picture, options, QSize(300, 200));
    // The draft and the exact result.
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 2, 20000);
    // The share of the width the watermark's marks take.
    const auto markedShare = [](const QImage& image) {
      // Starts with left past the right edge and right before the left, so no marks leave right
      // below left.
      int left = image.width(), right = -1;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          if (qGray(image.pixel(x, y)) < 150) {
            // A pixel darker than 150 grey is a mark; the background is 200.
            left = std::min(left, x);
            right = std::max(right, x);
          }
      // The share of the width from the leftmost mark to the rightmost, or 0 when there is none.
      return right < left ? 0.0 : double(right - left + 1) / image.width();
    };
    // The first result is the draft.
    const double draft = markedShare(Results(ready).at(0).image);
    const double exact = markedShare(Results(ready).at(1).image);
    QVERIFY(Results(ready).at(0).draft);
    // The exact result has a visible mark (over 5 percent of the width), and the draft's share is
    // within a quarter of it.
    QVERIFY2(exact > 0.05 && std::abs(draft - exact) < exact * 0.25,
             qPrintable(QStringLiteral("draft %1, exact %2").arg(draft).arg(exact)));
  }

  // The corners a rotation uncovers show the chosen colour, as the saved
  // JPEG has them (its alpha is not kept).
  void previewShowsTheRotationsCornersInTheirColour() {
    // A 30-degree turn on a red background.
    BatchOptions options;
    options.job.Rotate = true;
    options.job.RotateAngle = 30;
    // RGBColor packs red, green and blue into the core's colour type.
    options.job.RotateBackColor = RGBColor(255, 0, 0);
    ResultPreview preview;
    QSignalSpy ready(&preview, &ResultPreview::ready);
    // A sample JPEG, which keeps no alpha when saved.
    preview.Request(QStringLiteral(BRISKLUME_SAMPLES_DIR "/jolla.jpg"), options, QSize(372, 182));
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 20000);
    const QImage shown = Results(ready).first().image;
    // Either no alpha channel, or an opaque corner.
    QVERIFY(!shown.hasAlphaChannel() || qAlpha(shown.pixel(1, 1)) == 255);
    // Pixel (1,1) lies in a corner the turn uncovers.
    const QColor corner = shown.pixelColor(1, 1);
    // Mostly red, allowing some blur from resampling and compression.
    QVERIFY2(corner.red() > 200 && corner.green() < 60 && corner.blue() < 60,
             qPrintable(corner.name()));
  }

  // Side by side: the picture and its result at the same zoom (a result
  // half the size is drawn half as wide), each with its sizes under it.
  void sideBySideShowsBothAtTheSameZoom() {
    // 800x400 at 50 percent gives a 400x200 result.
    QTemporaryDir dir;
    const QString picture = dir.filePath("photo.png");
    WriteTestPicture(picture, QSize(800, 400));
    auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->imageList().AddItems({picture});
    Child<QCheckBox>(*form, "cbResize")->setChecked(true);
    Child<QRadioButton>(*form, "rPercent")->click();
    // The percent option halves the result.
    Child<QDoubleSpinBox>(*form, "sePercent")->setValue(50);
    auto* view = Child<TPictureView>(*form, "imgPreview");
    // Side by side also switches the result preview on.
    Child<QToolButton>(*form, "btnSideBySide")->click();
    // Result's toggle is checked by side by side.
    QVERIFY(Child<QToolButton>(*form, "btnResultPreview")->isChecked());
    // Both rectangles exist once both pictures are ready.
    QTRY_VERIFY(view->comparing() && view->comparisonRect(1).isValid() &&
                view->comparisonRect(0).isValid());
    // The pane shows the picture added.
    QTRY_COMPARE(form->previewPane().picture(), picture);
    const QRect original = view->comparisonRect(0), result = view->comparisonRect(1);
    // The result rectangle is half as wide as the original's, within 2 pixels of rounding.
    QVERIFY2(std::abs(result.width() * 2 - original.width()) <= 2,
             qPrintable(QStringLiteral("%1 and %2").arg(original.width()).arg(result.width())));
    // The two are drawn apart, not overlapping.
    QVERIFY(!original.intersects(result));
    // Each picture has its sizes under it, so the shared label is hidden.
    QVERIFY(Child<QLabel>(*form, "lblImageInfo")->isHidden());
    // Off again: the result alone.
    Child<QToolButton>(*form, "btnSideBySide")->click();
    // Off again, one picture is shown.
    QVERIFY(!view->comparing());
  }

  // Every track bar shows its value beside it, and its tip covers no other
  // control, on its page with every panel open.
  void trackBarsShowTheirValues() {
    // All five panels are opened, so every track bar and its value label can be seen.
    auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // These check boxes open the panels that hold track bars.
    for (const char* option : {"cbResize", "cbInsertWatermark", "cbAntialiasing", "cbEffectSepia",
                               "cbPhotoOptimization"})
      Child<QCheckBox>(*form, option)->setChecked(true);
    auto* pages = Child<QTabWidget>(*form, "pcMainMenu");
    // Track bars anywhere under the pages.
    const QList<TTrackBar*> bars = pages->findChildren<TTrackBar*>();
    // Six bars: JPEG quality, watermark transparency, antialiasing, sepia depth and the two
    // photo-optimization levels.
    QCOMPARE(bars.size(), 6);
    for (TTrackBar* bar : bars) {
      // Climbs from the bar until it reaches a page: a widget whose parent's parent is the tab
      // widget, or one the tab widget can index.
      QWidget* page = bar;
      while (page->parentWidget() && page->parentWidget()->parentWidget() != pages &&
             pages->indexOf(page) < 0)
        page = page->parentWidget();
      // The bar's page made current, so it is laid out and visible.
      pages->setCurrentWidget(page);
      // Lets the page switch and layout happen.
      QCoreApplication::processEvents();
      // Every bar has a label, shown with it.
      QVERIFY2(bar->valueLabel() && bar->valueLabel()->isVisible(), qPrintable(bar->objectName()));
      // One above the minimum, so the label shows a number that must have changed.
      bar->setValue(bar->minimum() + 1);
      QCOMPARE(bar->valueLabel()->text(), QString::number(bar->minimum() + 1));
      // The label starts at or past the bar's right edge.
      QVERIFY(bar->valueLabel()->geometry().left() >= bar->geometry().right());
      // The rectangle the value tip takes, compared below against the global rectangle of each
      // other visible control.
      const QRect tip = bar->valueTipRect();
      for (const QWidget* other : form->findChildren<QWidget*>()) {
        // Skips the bar, its label, hidden widgets and the bar's own containers, which hold it and
        // so always overlap.
        if (other == bar || other == bar->valueLabel() || !other->isVisible() ||
            other->isAncestorOf(bar))
          continue;
        // Controls are buttons, sliders, combo boxes, spin boxes and labels with text; empty
        // labels and plain containers do not count.
        const bool control =
            qobject_cast<const QAbstractButton*>(other) || qobject_cast<const QSlider*>(other) ||
            qobject_cast<const QComboBox*>(other) || qobject_cast<const QAbstractSpinBox*>(other) ||
            (qobject_cast<const QLabel*>(other) &&
             !static_cast<const QLabel*>(other)->text().isEmpty());
        if (!control) continue;
        // The other control's rectangle in global coordinates.
        const QRect rect(other->mapToGlobal(QPoint(0, 0)), other->size());
        QVERIFY2(!rect.intersects(tip),
                 qPrintable(bar->objectName() + " covers " + other->objectName()));
      }
    }
    // The label comes and goes with its track bar.
    Child<QCheckBox>(*form, "cbAntialiasing")->setChecked(false);
    // Unchecking the box hides the bar's label along with it.
    QVERIFY(Child<TTrackBar>(*form, "tbEffectAALevel")->valueLabel()->isHidden());
  }

  // Each pane's caption stays centred over it as the window and the splitter change size.
  void captionsAreCentredOverTheirPanes() {
    auto form = MakeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // A larger size than the start, to move the panes.
    form->resize(1000, 700);
    QCoreApplication::processEvents();
    // The global x of a widget's horizontal centre.
    const auto centreOf = [&](const QWidget* widget) {
      return widget->mapToGlobal(QPoint(widget->width() / 2, 0)).x();
    };
    // Within a pixel, allowing rounding.
    QTRY_VERIFY(qAbs(centreOf(Child<QLabel>(*form, "lblImagePreviewCaption")) -
                     centreOf(Child<QWidget>(*form, "imgPreview"))) <= 1);
    QTRY_VERIFY(qAbs(centreOf(Child<QLabel>(*form, "lblImageListCaption")) -
                     centreOf(Child<QWidget>(*form, "lbImageList"))) <= 1);
    auto* splitter = Child<QSplitter>(*form, "splImages");
    // The splitter's division is changed; the list's caption must follow.
    splitter->setSizes({200, 700});
    QTRY_VERIFY(qAbs(centreOf(Child<QLabel>(*form, "lblImageListCaption")) -
                     centreOf(Child<QWidget>(*form, "lbImageList"))) <= 1);
  }

  // ---- Settings ------------------------------------------------------------------

  void threadMenuStoresTheCount() {
    // A thread count chosen in the menu is used, checked in the menu, stored and found again at
    // the next start.
    auto form = MakeForm();
    auto* two = Child<QAction>(*form, "N2threads1");
    // Four threads is the start.
    QVERIFY(Child<QAction>(*form, "N4threads1")->isChecked());
    two->trigger();
    QCOMPARE(form->threadCount(), 2);
    QVERIFY(two->isChecked());
    QVERIFY(!Child<QAction>(*form, "N4threads1")->isChecked());
    // Written to settings at once, not only at close.
    QCOMPARE(Settings().value(kSettingThreadCount).toInt(), 2);
    // The job uses it too.
    QCOMPARE(form->batchOptions().threads, 2);

    // A second form reads the stored count.
    auto next = MakeForm();
    QCOMPARE(next->threadCount(), 2);
    QVERIFY(Child<QAction>(*next, "N2threads1")->isChecked());
  }

  // Each row stores a value, or none, and gives the thread count the next form must use.
  void storedThreadCount_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("expected");
    // Missing, zero, negative or non-numeric fall back to four.
    QTest::newRow("missing") << QVariant() << 4;
    QTest::newRow("zero") << QVariant(0) << 4;
    QTest::newRow("negative") << QVariant(-3) << 4;
    QTest::newRow("not a number") << QVariant("many") << 4;
    QTest::newRow("one") << QVariant(1) << 1;
    // Above the menu's items, 7 is still taken.
    QTest::newRow("more than the menu offers") << QVariant(7) << 7;
  }
  void storedThreadCount() {
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    // An invalid QVariant marks the row where nothing is stored.
    if (stored.isValid()) Settings().setValue(kSettingThreadCount, stored);
    auto form = MakeForm();
    QCOMPARE(form->threadCount(), expected);
    QCOMPARE(form->batchOptions().threads, expected);
  }

  // About is shown at the first start only, and only once the window is up.
  void firstStartShowsAboutOnce() {
    // Removes the marker init set, making this start the first.
    Settings().remove(kSettingNotFirstRun);
    {
      auto form = MakeForm();
      // Not yet shown while the window is merely built.
      QCOMPARE(aboutShown_, 0);  // only once the window is up
      form->show();
      QTRY_COMPARE(aboutShown_, 1);
      QCOMPARE(Settings().value(kSettingNotFirstRun).toInt(), 1);
    }
    // The first form has gone; the second start is not the first.
    auto second = MakeForm();
    second->show();
    QTest::qWait(50);
    // Still one, as the marker was stored.
    QCOMPARE(aboutShown_, 1);
  }

  // Building the window stores the program's path in settings.
  void startUpStoresTheProgramPath() {
    auto form = MakeForm();
    // The full path of the running program.
    QCOMPARE(Settings().value(kSettingExePath).toString(), QCoreApplication::applicationFilePath());
  }

  // Building the window registers the file-manager actions under the settings location.
  void startUpRegistersTheFileManagerActions() {
    // ScopedSettingsLocation points XDG_DATA_HOME into its own folder.
    const ShellIntegration shell(XdgDataHome(),
                                 NativePath(QCoreApplication::applicationFilePath()));
    // Not registered before the window is built.
    QVERIFY(!shell.IsRegistered());
    auto form = MakeForm();
    // Registered after.
    QVERIFY(shell.IsRegistered());
    // The marker file lies under the test's own settings folder.
    QVERIFY(QFileInfo(FromNativePath(shell.MarkerFile().string()))
                .filePath()
                .startsWith(settings_->path()));
  }

  // The language comes from settings at start and from the menu afterwards; a language without a
  // file is ignored.
  void languageFromTheSettingsAndTheMenu() {
    QTemporaryDir languages;
    // Writes a language file holding only Do it!'s caption.
    auto write = [&](const QString& name, const QByteArray& doIt) {
      QFile file(languages.filePath(name + ".lng"));
      QVERIFY(file.open(QIODevice::WriteOnly));
      // The file begins with the byte sequence given here, a comment line, a [TForm1] section and
      // the button's caption.
      file.write("\xEF\xBB\xBF; Velmorin Language File.\r\n[TForm1]\r\nbtnProcess.Caption='" +
                 doIt + "'\r\n");
    };
    write("Russian", "Выполнить!");
    write("English", "Do it!");
    TFreeLocalizer localizer;
    // Installs the localizer for the rest of this test.
    TLocalizerInstallation installed(&localizer);
    Settings().setValue(kSettingLanguage, "Russian");

    // Built by hand, as the seam for the language folder is not one MakeForm sets.
    TForm1Seams seams;
    seams.dialogs = &dialogs_;
    seams.languageFolder = languages.path();
    // Built on the stack, so it lives until the end of the test.
    TForm1 form(QStringList(), seams);
    auto* doIt = Child<QPushButton>(form, "btnProcess");
    QCOMPARE(doIt->text(), QStringLiteral("Выполнить!"));
    // The English item applies the English file's caption.
    Child<QAction>(form, "English1")->trigger();
    QCOMPARE(doIt->text(), QStringLiteral("Do it!"));
    // A language without a file changes nothing.
    Child<QAction>(form, "Belorussian1")->trigger();
    // Belorussian has no file here, so the English caption stays.
    QCOMPARE(doIt->text(), QStringLiteral("Do it!"));
  }

  // Save stores the grid as a named preset in the filters file, and Open fills the grid from a
  // chosen preset.
  void presetButtonsSaveAndOpenPresets() {
    auto form = MakeForm();
    Child<QCheckBox>(*form, "cbEffectFilter")->click();
    auto* grid = Child<TMatrixGrid>(*form, "sgFilterMatrix");
    grid->setCells({"1", "2", "3", "4", "5", "6", "7", "8", "9"});

    // Answers the modal dialog the click opens, once it is up.
    auto answer = [](const char* dialogName, std::function<void(QDialog&)> act) {
      // The modal dialog runs its own event loop; a zero-delay timer queued before the click fires
      // inside it, finds the dialog among the top-level windows by its object name, and acts on
      // it.
      QTimer::singleShot(0, [=] {
        // Only a visible dialog of that name counts.
        for (QWidget* window : QApplication::topLevelWidgets())
          if (auto* dialog = qobject_cast<QDialog*>(window);
              dialog && dialog->isVisible() && dialog->objectName() == dialogName) {
            act(*dialog);
            return;
          }
        // Fails the test when no such dialog was found.
        QFAIL("the dialog did not open");
      });
    };
    // The save dialog asks for the preset's name.
    answer("InputQueryEx", [](QDialog& dialog) {
      dialog.findChild<QLineEdit*>("edtValue")->setText("My kernel");
      dialog.accept();
    });
    // The save click opens the name dialog, answered as set up above.
    Child<QPushButton>(*form, "btnEffectFilterSavePreset")->click();
    // The filters file's path comes from FiltersIniPath.
    QFile ini(FiltersIniPath());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray saved = ini.readAll();
    // The name and the nine cells, each followed by a semicolon, were written.
    QVERIFY2(saved.contains("Name=My kernel") && saved.contains("Matrix=1;2;3;4;5;6;7;8;9;"),
             saved);

    // Emptied, so the open can be seen to fill the grid again.
    grid->clearCells();
    // The open dialog lists the presets; the last one is picked, which the test expects to be the
    // one just saved.
    answer("TfrmFilterPresets", [](QDialog& dialog) {
      auto* list = dialog.findChild<QTreeWidget*>("lwFilterPresets");
      // The last top-level item of the tree.
      list->setCurrentItem(list->topLevelItem(list->topLevelItemCount() - 1));
      dialog.accept();
    });
    Child<QPushButton>(*form, "btnEffectFilterLoadPreset")->click();
    // The last and first cells match what was saved.
    QCOMPARE(grid->cells()[8], std::string("9"));
    QCOMPARE(grid->cells()[0], std::string("1"));
  }

  // Each language item stores its name as the chosen language.
  void languageMenuStoresTheChoice() {
    auto form = MakeForm();
    Child<QAction>(*form, "Russian1")->trigger();
    QCOMPARE(Settings().value(kSettingLanguage).toString(), QStringLiteral("Russian"));
    Child<QAction>(*form, "Belorussian1")->trigger();
    QCOMPARE(Settings().value(kSettingLanguage).toString(), QStringLiteral("Belorussian"));
    Child<QAction>(*form, "English1")->trigger();
    QCOMPARE(Settings().value(kSettingLanguage).toString(), QStringLiteral("English"));
  }

  // The title button's menu holds its eight items in this order.
  void titleMenuOffersItsItems() {
    auto form = MakeForm();
    auto* menu = Child<QMenu>(*form, "pmTitleButtonMenu");
    QCOMPARE(Child<QToolButton>(*form, "btnTitleMenu")->menu(), menu);
    QStringList texts;
    for (const QAction* item : menu->actions()) texts << item->text();
    // Compared by text, in order.
    QCOMPARE(texts,
             (QStringList{"About", "Home page", "Reset options", "Ask before replacing originals",
                          "Ask before replacing existing files", "Language", "Multithreading",
                          "Skins"}));
    // The About item calls the About seam.
    Child<QAction>(*form, "About1")->trigger();
    QCOMPARE(aboutShown_, 1);
  }

  // ---- Options remembered ------------------------------------------------------

  // Sets an option of every kind the pages have, away from its start.
  static void ChangeEveryKindOfOption(TForm1& form) {
    // Each line moves one option away from where it starts; the font and the matrix are set
    // through their own objects, not plain widgets.
    Child<QCheckBox>(form, "cbResize")->setChecked(true);
    Child<QRadioButton>(form, "rManual")->click();
    Child<QSpinBox>(form, "seManualWidth")->setValue(1280);
    Child<QDoubleSpinBox>(form, "seRotationAngle")->setValue(-12.5);
    Child<QSlider>(form, "tbJpegQuality")->setValue(93);
    Child<TRadioGroup>(form, "rMethod")->setItemIndex(2);
    Child<QComboBox>(form, "cbTargetExt")->setCurrentIndex(3);
    Child<QComboBox>(form, "cbMetadata")->setCurrentIndex(1);
    Child<QCheckBox>(form, "cbKeepDates")->setChecked(true);
    Child<QCheckBox>(form, "cbTargetSize")->setChecked(true);
    Child<QComboBox>(form, "edtTargetSize")->setEditText("150K");
    Child<QCheckBox>(form, "cbSmallerJpeg")->setChecked(true);
    Child<QCheckBox>(form, "cbKeepHdr")->setChecked(false);
    Child<QRadioButton>(form, "rbManualName")->click();
    Child<QComboBox>(form, "edtNameMask")->setEditText("small_%c.%te");
    Child<QRadioButton>(form, "rbToZipFile")->click();
    Child<TFileEdit>(form, "feTargetArchive")->setText("/tmp/holiday.zip");
    Child<QCheckBox>(form, "cbEffectFilter")->setChecked(true);
    Child<TMatrixGrid>(form, "sgFilterMatrix")
        ->setCells({"0", "-1", "0", "-1", "5", "-1", "0", "-1", "0"});
    // Position 8, the last cell of the 3x3 grid.
    Child<TPositionGrid>(form, "dgWatermarkPos")->setPosition(8);
    Child<TColorBox>(form, "cbRotateBackColor")->setSelectedColor(QColor("#123456"));
    Child<QPlainTextEdit>(form, "mWatermarkText")->setPlainText("© Ann");
    // The font lives in the job form's font dialog.
    form.jobForm().watermarkFontDialog().setSelectedFont(QFont("DejaVu Sans", 14));
  }

  // Every option changed before close is found again at the next start, and a start with switches
  // neither uses nor overwrites them.
  void optionsAreRememberedAcrossStarts() {
    // Declared outside the block, so it survives the first form.
    OptionValues changed;
    {
      auto form = MakeForm();
      const OptionValues defaults = form->jobForm().options();
      // Moves each option away from its start.
      ChangeEveryKindOfOption(*form);
      changed = form->jobForm().options();
      // Each option named must differ from its start, so the comparison after restart proves it
      // was stored.
      for (const char* name :
           {"cbResize",       "rManual",           "seManualWidth",   "seRotationAngle",
            "tbJpegQuality",  "rMethod",           "cbTargetExt",     "cbMetadata",
            "cbKeepDates",    "cbTargetSize",      "edtTargetSize",   "cbSmallerJpeg",
            "cbKeepHdr",      "edtNameMask",       "feTargetArchive", "sgFilterMatrix",
            "dgWatermarkPos", "cbRotateBackColor", "mWatermarkText",  "fdWatermarkFont"})
        QVERIFY2(changed.value(name) != defaults.value(name), name);
      // The window's size is stored too.
      form->resize(900, 640);
      form->show();
      // Closing writes the options and the size.
      form->close();
    }
    // A new start reads them.
    auto next = MakeForm();
    QCOMPARE(next->jobForm().options(), changed);
    QCOMPARE(next->size(), QSize(900, 640));
    // Enabled because the zip mode was restored, not only its text.
    QVERIFY(Child<TFileEdit>(*next, "feTargetArchive")->isEnabled());
    QVERIFY(Child<QComboBox>(*next, "edtNameMask")->isEnabled());
    QCOMPARE(next->batchOptions().job.JpegQuality, 93);
    // Metadata index 1 is NoGps.
    QCOMPARE(next->batchOptions().job.Metadata, MetadataPolicy::NoGps);
    QCOMPARE(next->batchOptions().job.KeepDates, true);
    QVERIFY(Child<QComboBox>(*next, "edtTargetSize")->isEnabled());
    // "150K" is 150*1024, 153600 bytes.
    QCOMPARE(next->batchOptions().job.TargetSize, 150u * 1024);
    // The smaller-JPEG box turns on both optimized and progressive output.
    QVERIFY(next->batchOptions().job.JpegOptimize && next->batchOptions().job.JpegProgressive);
    // With HDR not kept, it is dropped.
    QCOMPARE(next->batchOptions().job.Hdr, HdrMode::Drop);

    // A start with switches takes the defaults and its switches, and leaves
    // the stored options alone.
    {
      // Built by hand to pass a switch.
      TForm1Seams seams;
      seams.dialogs = &dialogs_;
      // The "/pv=50" switch gives percent 50.
      TForm1 switched(QStringList{"/pv=50"}, seams);
      const OptionValues options = switched.jobForm().options();
      // Defaults, not the stored 93.
      QCOMPARE(options.value("tbJpegQuality").toInt(), 80);
      QCOMPARE(options.value("rPercent").toBool(), true);
      QCOMPARE(options.value("sePercent").toDouble(), 50.0);
      QCOMPARE(options.value("cbEffectFilter").toBool(), false);
      // Closing the switched start must not write its options.
      switched.show();
      switched.close();
    }
    // The stored options are still those changed before.
    QCOMPARE(MakeForm()->jobForm().options(), changed);
  }

  // A stored value that is missing, out of its range or not of its kind
  // leaves the option at its start.
  void storedOptionsOutOfRangeFallBack() {
    // Read once, before settings are spoilt.
    const OptionValues defaults = MakeForm()->jobForm().options();
    QSettings settings = Settings();
    settings.beginGroup(kSettingOptionsGroup);
    // Above the slider's maximum of 100.
    settings.setValue("tbJpegQuality", 500);
    settings.setValue("seManualWidth", "wide");
    // Seven methods have indexes 0 to 6.
    settings.setValue("rMethod", 7);
    settings.setValue("cbTargetExt", -1);
    // The grid's positions run 0 to 8.
    settings.setValue("dgWatermarkPos", 9);
    settings.setValue("cbResize", "maybe");
    settings.setValue("cbRotateBackColor", "not a colour");
    settings.setValue("sgFilterMatrix", "1;2;x;");
    // Within sepia's 1 to 50, so taken.
    settings.setValue("tbEffectSepiaDepth", 25);  // in range: taken
    settings.endGroup();
    // Written out before the form reads.
    settings.sync();
    const OptionValues restored = MakeForm()->jobForm().options();
    // Every other option must be at its start.
    for (auto it = defaults.begin(); it != defaults.end(); ++it) {
      // Skipped, being the one value taken.
      if (it.key() == "tbEffectSepiaDepth") continue;
      QVERIFY2(restored.value(it.key()) == it.value(), qPrintable(it.key()));
    }
    // The valid value was taken.
    QCOMPARE(restored.value("tbEffectSepiaDepth").toInt(), 25);
  }

  // Reset options restores the defaults and the enabled states that go with them.
  void resetOptionsRestoresTheDefaults() {
    auto form = MakeForm();
    const OptionValues defaults = form->jobForm().options();
    ChangeEveryKindOfOption(*form);
    // The menu item resets.
    Child<QAction>(*form, "miResetOptions")->trigger();
    QCOMPARE(form->jobForm().options(), defaults);
    // Zip mode is gone, so the archive edit is disabled again.
    QVERIFY(!Child<TFileEdit>(*form, "feTargetArchive")->isEnabled());
  }

  // The files dialog and the folder dialog each start in the folder last used by that kind of
  // dialog, and the folders are kept at close.
  void foldersUsedLastAreRemembered() {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("shots");
    QDir(dir.path()).mkpath("album");
    WriteTestPicture(dir.filePath("shots/a.png"), QSize(8, 8));
    {
      auto form = MakeForm();
      dialogs_.filesToChoose = {dir.filePath("shots/a.png")};
      // The first files dialog starts nowhere in particular.
      form->imageList().miAddFilesClick();
      dialogs_.folderToChoose = dir.filePath("album");
      form->imageList().miAddFolderClick();
      form->imageList().miAddFilesClick();
      // The third start folder is where the chosen file lay.
      QCOMPARE(dialogs_.startFolders, (QStringList{"", "", dir.filePath("shots")}));
      form->show();
      form->close();
    }
    // Cleared, so only the next start's folders are compared.
    dialogs_.startFolders.clear();
    auto next = MakeForm();
    next->imageList().miAddFilesClick();
    next->imageList().miAddFolderClick();
    // Each dialog starts in its own last folder.
    QCOMPARE(dialogs_.startFolders, (QStringList{dir.filePath("shots"), dir.filePath("album")}));
  }

  // A stored skin not found falls back to the internal skin.
  void skinFallsBackToTheInternalOne() {
    Settings().setValue(kSettingSkinName, "No such skin");
    auto form = MakeForm();
    // The internal skin's name.
    QCOMPARE(form->skinManager().skinName(), QString::fromLatin1(kInternalSkinName));
  }

  // A skin is a .qss file in the skin folder; its name is the file name without extension.
  void storedSkinIsFoundAndStoredAtClose() {
    QTemporaryDir skins;
    // A style sheet named Slate.
    QFile sheet(skins.filePath("Slate.qss"));
    QVERIFY(sheet.open(QIODevice::WriteOnly));
    sheet.write("QWidget { color: #123456; }");
    sheet.close();
    // The stored name matches that file.
    Settings().setValue(kSettingSkinName, "Slate");
    auto form = MakeForm(skins.path());
    QCOMPARE(form->skinManager().skinName(), QStringLiteral("Slate"));

    // The internal skin, chosen before close.
    form->skinManager().setSkinName(QString::fromLatin1(kInternalSkinName));
    form->show();
    form->close();
    // Closing stores the current skin.
    QCOMPARE(Settings().value(kSettingSkinName).toString(), QString::fromLatin1(kInternalSkinName));
    // The internal skin is found again at the next start.
    auto next = MakeForm(skins.path());
    // The internal skin is still found, though not a file in the folder.
    QCOMPARE(next->skinManager().skinName(), QString::fromLatin1(kInternalSkinName));
  }
};

// Cases of setting the controls and what the job must then hold, run as rows of fillBatchOptions.
QVector<JobCase> MainWindowTest::JobCases() {
  // A click, so the radio button's handlers run as for a user.
  const auto radio = [](TForm1& f, const char* name) { Child<QRadioButton>(f, name)->click(); };
  // setChecked is used for boxes, as the checked state is all that matters here.
  const auto check = [](TForm1& f, const char* name) {
    Child<QCheckBox>(f, name)->setChecked(true);
  };
  return {
      {"defaults", [](TForm1&) {},
       [](const BatchOptions& o) {
         // Four threads at start.
         QCOMPARE(o.threads, 4);
         QVERIFY(o.images.empty());
         QCOMPARE(o.target, OutputTarget::SourceFolders);
         QVERIFY(!o.filterGrid);
         // The controls start where the core's defaults are.
         const TJobSettings& j = o.job;
         // The core's own defaults, for comparing field by field.
         const TJobSettings d = DefaultJobSettings();
         QCOMPARE(j.resizetype, d.resizetype);
         QCOMPARE(j.ResizeMethod, d.ResizeMethod);
         QCOMPARE(j.JpegQuality, d.JpegQuality);
         QCOMPARE(j.NewWidth, d.NewWidth);
         QCOMPARE(j.NewHeight, d.NewHeight);
         QCOMPARE(j.Percent, d.Percent);
         QCOMPARE(j.preset, d.preset);
         QCOMPARE(j.keepRation, d.keepRation);
         QCOMPARE(j.TargetExt, d.TargetExt);
         QCOMPARE(j.FileNameMask, d.FileNameMask);
         QCOMPARE(j.WatermarkType, TWatermarkKind::None);
         QVERIFY(!j.Grayscale && !j.FlipVer && !j.FlipHor && !j.Invert && !j.Antialiasing &&
                 !j.Rotate);
         QVERIFY(!j.PhotoOptimization && !j.ApplyFilter);
         QCOMPARE(j.RotateAngle, d.RotateAngle);
         QCOMPARE(j.RotateBackColor, d.RotateBackColor);
         // Sepia off gives a depth of 0, not the slider's 30.
         QCOMPARE(j.SepiaDepth, 0);
         QCOMPARE(j.AALevel, d.AALevel);
         QCOMPARE(j.POLightnesLevel, d.POLightnesLevel);
         QCOMPARE(j.POColorLevel, d.POColorLevel);
         QCOMPARE(j.MaxPixels, d.MaxPixels);
         // With the watermark off its fields keep their initial values.
         QCOMPARE(int(j.WatermarkAlpha), 0);
         QCOMPARE(j.WatermarkPos, TWatermarkPosition::TopLeft);
         QVERIFY(j.WatermarkText.empty());
         QVERIFY(j.WatermarkImageFile.empty());
         QVERIFY(!j.WatermarkTextFont);
       }},
      {"manual size",
       [=](TForm1& f) {
         check(f, "cbResize");
         radio(f, "rManual");
         // The width box's maximum.
         Child<QSpinBox>(f, "seManualWidth")->setValue(99999999);
         Child<QSpinBox>(f, "seManualHeight")->setValue(600);
       },
       [](const BatchOptions& o) {
         QCOMPARE(o.job.resizetype, TResizeMode::Manual);
         // The full maximum reaches the job unchanged.
         QCOMPARE(o.job.NewWidth, 99999999);
         QCOMPARE(o.job.NewHeight, 600);
       }},
      {"percent",
       [=](TForm1& f) {
         check(f, "cbResize");
         // A step of 0.5 and two decimals allow 37.5.
         Child<QDoubleSpinBox>(f, "sePercent")->setValue(37.5);
       },
       [](const BatchOptions& o) {
         QCOMPARE(o.job.resizetype, TResizeMode::Percent);
         QCOMPARE(o.job.Percent, 37.5);
       }},
      {"preset",
       [=](TForm1& f) {
         check(f, "cbResize");
         radio(f, "rPreset");
         // Index 2 of the preset list is "800x600".
         Child<QComboBox>(f, "cbPreset")->setCurrentIndex(2);
       },
       [](const BatchOptions& o) {
         QCOMPARE(o.job.resizetype, TResizeMode::Preset);
         // The preset reaches the job by its text.
         QCOMPARE(o.job.preset, std::string("800x600"));
       }},
      {"resize off keeps the sizes but no mode",
       [=](TForm1& f) {
         radio(f, "rManual");
         Child<QSpinBox>(f, "seManualWidth")->setValue(800);
       },
       [](const BatchOptions& o) {
         // Resize off: no resize mode, but the sizes still reach the job.
         QCOMPARE(o.job.resizetype, TResizeMode::None);
         QCOMPARE(o.job.NewWidth, 800);
       }},
      {"method, quality and aspect",
       [](TForm1& f) {
         // Index 0 is "Box (speed)".
         Child<TRadioGroup>(f, "rMethod")->setItemIndex(0);
         Child<QSlider>(f, "tbJpegQuality")->setValue(55);
         // Index 2 is "By height".
         Child<TRadioGroup>(f, "rgAspectRation")->setItemIndex(2);
       },
       [](const BatchOptions& o) {
         // The method's index maps onto the core's enumeration.
         QCOMPARE(o.job.ResizeMethod, TResizeMethod::Box);
         QCOMPARE(int(o.job.JpegQuality), 55);
         QCOMPARE(o.job.keepRation, TAspectRule::ByHeight);
       }},
      {"extension and mask",
       [=](TForm1& f) {
         // Index 3 of the extension list is PNG.
         Child<QComboBox>(f, "cbTargetExt")->setCurrentIndex(3);
         radio(f, "rbManualName");
         Child<QComboBox>(f, "edtNameMask")->setEditText("Resized_%c.%te");
       },
       [](const BatchOptions& o) {
         // The combo's index maps onto the core's output format.
         QCOMPARE(o.job.TargetExt, TOutputFormat::Png);
         QCOMPARE(o.job.FileNameMask, std::string("Resized_%c.%te"));
       }},
      {"manual directory",
       [=](TForm1& f) {
         radio(f, "rbToManualDirectory");
         // A path with a space.
         Child<TFolderEdit>(f, "deTargetDir")->setText("/tmp/out put");
       },
       [](const BatchOptions& o) {
         QCOMPARE(o.target, OutputTarget::ManualFolder);
         // The path reaches the job as typed.
         QCOMPARE(o.manualFolder, std::string("/tmp/out put"));
       }},
      {"zip", [=](TForm1& f) { radio(f, "rbToZipFile"); },
       [](const BatchOptions& o) { QCOMPARE(o.target, OutputTarget::Staging); }},
      {"pdf", [=](TForm1& f) { radio(f, "rbPackToPDF"); },
       [](const BatchOptions& o) { QCOMPARE(o.target, OutputTarget::Staging); }},
      {"effects",
       [=](TForm1& f) {
         // Every effect switched on at once.
         for (const char* name :
              {"cbGrayscale", "cbFlipVertical", "cbFlipHorizontaly", "cbInvert", "cbAntialiasing",
               "cbRotate", "cbEffectSepia", "cbPhotoOptimization"})
           check(f, name);
         Child<QSlider>(f, "tbEffectAALevel")->setValue(40);
         Child<QDoubleSpinBox>(f, "seRotationAngle")->setValue(-12.5);
         Child<TColorBox>(f, "cbRotateBackColor")->setSelectedColor(QColor(255, 0, 0));
         Child<QSlider>(f, "tbEffectSepiaDepth")->setValue(45);
         Child<QSlider>(f, "tbEffectPhotoOptimizationLightnesLevel")->setValue(100);
         Child<QSlider>(f, "tbEffectPhotoOptimizationColorLevel")->setValue(50);
       },
       [](const BatchOptions& o) {
         const TJobSettings& j = o.job;
         QVERIFY(j.Grayscale && j.FlipVer && j.FlipHor && j.Invert && j.Antialiasing && j.Rotate);
         QVERIFY(j.PhotoOptimization);
         QCOMPARE(j.AALevel, 40);
         QCOMPARE(j.RotateAngle, -12.5);
         // Red, as the core stores colours.
         QCOMPARE(j.RotateBackColor, TColor(0x0000FF));  // red in the low byte
         QCOMPARE(j.SepiaDepth, 45);
         QCOMPARE(j.POLightnesLevel, 100);
         QCOMPARE(j.POColorLevel, 50);
       }},
      {"sepia off", [](TForm1& f) { Child<QSlider>(f, "tbEffectSepiaDepth")->setValue(45); },
       [](const BatchOptions& o) { QCOMPARE(o.job.SepiaDepth, 0); }},
      {"filter",
       [=](TForm1& f) {
         // The filter on with a grid of numbers.
         check(f, "cbEffectFilter");
         Child<TMatrixGrid>(f, "sgFilterMatrix")
             ->setCells({"1", "2", "3", "4", "-5", "6", "7", "8", "9"});
       },
       [](const BatchOptions& o) {
         // The grid's cells reach the job as text.
         QVERIFY(o.filterGrid);
         QCOMPARE((*o.filterGrid)[4], std::string("-5"));
         // The check reads the cells into the matrix, once.
         const TJobSettings checked = CheckBatch(o).options().job;
         // The check read the cells into whole numbers.
         QVERIFY(checked.ApplyFilter);
         QCOMPARE(checked.Filter[0], 1);
         QCOMPARE(checked.Filter[4], -5);
         QCOMPARE(checked.Filter[8], 9);
       }},
      {"text watermark",
       [=](TForm1& f) {
         // The text watermark on.
         check(f, "cbInsertWatermark");
         // A line break in the text.
         Child<QPlainTextEdit>(f, "mWatermarkText")->setPlainText("Hello\nWorld");
         // Position 8 is bottom right.
         Child<TPositionGrid>(f, "dgWatermarkPos")->setPosition(8);
         Child<QSlider>(f, "tbWatermarkTransparency")->setValue(128);
         QFont font("DejaVu Sans", 14);
         font.setBold(true);
         font.setUnderline(true);
         f.jobForm().watermarkFontDialog().setSelectedFont(font);
         f.jobForm().watermarkFontDialog().setColor(QColor(0, 0, 255));
       },
       [](const BatchOptions& o) {
         const TJobSettings& j = o.job;
         QCOMPARE(j.WatermarkType, TWatermarkKind::Text);
         // The memo's line break becomes "\r\n" in the job.
         QCOMPARE(j.WatermarkText, std::string("Hello\r\nWorld"));
         QCOMPARE(j.WatermarkPos, TWatermarkPosition::BottomRight);
         QCOMPARE(int(j.WatermarkAlpha), 128);
         QVERIFY(j.WatermarkTextFont);
         QCOMPARE(j.WatermarkTextFont->name, std::string("DejaVu Sans"));
         QCOMPARE(j.WatermarkTextFont->size, 14);
         QVERIFY(j.WatermarkTextFont->bold);
         QVERIFY(j.WatermarkTextFont->underline);
         QVERIFY(!j.WatermarkTextFont->italic);
         QCOMPARE(j.WatermarkTextFont->color, TColor(0xFF0000));  // blue in the high byte
       }},
      {"image watermark",
       [=](TForm1& f) {
         check(f, "cbInsertWatermark");
         radio(f, "rbWatermarkImage");
         // Set directly on the open-dialog object, skipping the file dialog.
         f.jobForm().opdWatermarkImageOpen.FileName = "/pics/logo.png";
       },
       [](const BatchOptions& o) {
         QCOMPARE(o.job.WatermarkType, TWatermarkKind::Image);
         QCOMPARE(o.job.WatermarkImageFile, std::string("/pics/logo.png"));
         // The alpha is the slider's 200.
         QCOMPARE(int(o.job.WatermarkAlpha), 200);
       }},
      {"watermark off leaves its fields alone",
       [](TForm1& f) {
         // The watermark is off; its fields are set anyway.
         Child<QPlainTextEdit>(f, "mWatermarkText")->setPlainText("Hello");
         Child<TPositionGrid>(f, "dgWatermarkPos")->setPosition(4);
         f.jobForm().opdWatermarkImageOpen.FileName = "/pics/logo.png";
       },
       [](const BatchOptions& o) {
         // Off: none of the fields set above reach the job.
         QCOMPARE(o.job.WatermarkType, TWatermarkKind::None);
         QVERIFY(o.job.WatermarkText.empty());
         QVERIFY(o.job.WatermarkImageFile.empty());
         QCOMPARE(o.job.WatermarkPos, TWatermarkPosition::TopLeft);
         QCOMPARE(int(o.job.WatermarkAlpha), 0);
         QVERIFY(!o.job.WatermarkTextFont);
       }},
  };
}

// QTEST_MAIN gives the program its main, which runs the class's slots; the moc include compiles
// the class's Q_OBJECT code, as it is defined in this file.
QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
