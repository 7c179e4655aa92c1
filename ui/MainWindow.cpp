#include "ui/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "ui/AppInfo.h"
#include "ui/AppPaths.h"
#include "ui/Controls.h"
#include "ui/MessageStrings.h"
#include "platform/Picture.h"
#include "ui/PictureFileList.h"
#include "ui/QtBitmap.h"
#include "platform/ShellIntegration.h"
#include "ui/Skins.h"
#include "ui/uAbout.h"
#include "ui/uCompressProgress.h"
#include "ui/uFilterPresets.h"
#include "ui/uFontColorDialog.h"
#include "ui/uFreeLocalizer.h"
#include "ui/uProgress.h"
#include "ui/WindowSettings.h"
#include "ui/CommandLine.h"
#include "ui_MainWindow.h"

// The window's pictures live in a static library: register them explicitly.
static void InitMainResources() { Q_INIT_RESOURCE(main); }

namespace brisklume::ui {

namespace {

constexpr int kMinOuterWidth = 667;
constexpr int kMinOuterHeight = 400;
constexpr int kStartTimerInterval = 100;  // ms
constexpr int kPumpInterval = 10;         // ms
constexpr int kMaxPathLength = 255;
constexpr int kMaxWatermarkText = 255;

void ShowPanel(QWidget* panel, bool visible) {
  // Panels keep their room while hidden, so the page does not jump.
  QSizePolicy policy = panel->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  panel->setSizePolicy(policy);
  panel->setVisible(visible);
}

}  // namespace

QString WithExtension(const QString& path, const QString& extension) {
  const int nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
  const int dot = path.lastIndexOf(QLatin1Char('.'));
  if (dot >= nameStart) return path.left(dot) + extension;
  return path + extension;
}

// ---- Creation -------------------------------------------------------------

TForm1::TForm1(const QStringList& arguments, TForm1Seams seams, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<::Ui::TForm1>()), seams_(std::move(seams)) {
  if (seams_.dialogs) {
    dialogs_ = seams_.dialogs;
  } else {
    ownDialogs_ = std::make_unique<TDialogs>();
    dialogs_ = ownDialogs_.get();
  }
  skinManager_ = std::make_unique<TSkinManager>();
  InitMainResources();
  ui->setupUi(this);
  SetUpControls();
  BuildTitleMenu();
  ConnectHandlers();
  FormCreate(arguments);
}

TForm1::~TForm1() {
  if (packer_.joinable()) packer_.join();
  run_.reset();
}

void TForm1::SetUpControls() {
  setWindowIcon(ProgramIcon());
  FormCanResize();

  QTableWidget* list = ui->lbImageList;
  list->horizontalHeader()->hide();
  list->horizontalHeader()->setStretchLastSection(true);
  list->verticalHeader()->hide();
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
  list->installEventFilter(this);
  ui->splImages->setStretchFactor(0, 1);
  ui->splImages->setStretchFactor(1, 1);
  ui->splImages->setSizes({380, 320});
  ui->imgPreview->installEventFilter(this);
  ui->pnlCaptions->installEventFilter(this);
  // The size label sits on the picture: a dark tag keeps it readable.
  ui->lblImageInfo->setAttribute(Qt::WA_TransparentForMouseEvents);
  ui->lblImageInfo->setStyleSheet(QStringLiteral(
      "QLabel { background: rgba(0, 0, 0, 120); color: white; padding: 1px 5px; border-radius: 3px; }"));
  ui->lblImageInfo->move(6, 6);
  ShowImageInfo(QString());

  ui->pcMainMenu->setTabVisible(ui->pcMainMenu->indexOf(ui->tsFrameworks), false);
  ui->pcMainMenu->setCurrentWidget(ui->tsMaintab);
  ui->btnTileFramework->hide();

  ui->deTargetDir->setMaxLength(kMaxPathLength);
  ui->deTargetDir->setDialogTitle(ui->rbToManualDirectory->text());
  ui->feTargetArchive->setMaxLength(kMaxPathLength);
  ui->feTargetArchive->setFilter(QStringLiteral("zip|*.zip"));
  ui->sgFilterMatrix->setCellSize(24);
  ui->cbRotateBackColor->setSelectedColor(Qt::black);
  ui->edtNameMask->setEditText(QString::fromLatin1(kDefaultMask));

  for (QWidget* panel :
       {static_cast<QWidget*>(ui->pnlResize), ui->pnlWatermark, static_cast<QWidget*>(ui->tbEffectAALevel),
        static_cast<QWidget*>(ui->tbEffectSepiaDepth), ui->pnlRotationOptions, ui->pnlEffectFilter,
        ui->pnlPhotoOptimization, ui->pnlFramework})
    ShowPanel(panel, false);

  fdWatermarkFont = new TFontColorDialog(this);

  pmAddMenu = new QMenu(this);
  pmAddMenu->setObjectName(QStringLiteral("pmAddMenu"));
  QAction* addFiles = pmAddMenu->addAction(tr("Add files"), this, &TForm1::miAddFilesClick);
  addFiles->setObjectName(QStringLiteral("miAddFiles"));
  QAction* addFolder = pmAddMenu->addAction(tr("Add folder"), this, &TForm1::miAddFolderClick);
  addFolder->setObjectName(QStringLiteral("miAddFolder"));

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setSingleShot(true);
  Timer1->setInterval(kStartTimerInterval);
  pumpTimer_ = new QTimer(this);
  pumpTimer_->setInterval(kPumpInterval);
}

void TForm1::BuildTitleMenu() {
  pmTitleButtonMenu = new QMenu(this);
  pmTitleButtonMenu->setObjectName(QStringLiteral("pmTitleButtonMenu"));

  QAction* about = pmTitleButtonMenu->addAction(tr("About"), this, &TForm1::AboutClick);
  about->setObjectName(QStringLiteral("About1"));
  QAction* homePage = pmTitleButtonMenu->addAction(tr("Home page"), this, &TForm1::HomePageClick);
  homePage->setObjectName(QStringLiteral("Homepage1"));

  Language1 = pmTitleButtonMenu->addMenu(tr("Language"));
  Language1->setObjectName(QStringLiteral("Language1"));
  for (const auto& [name, objectName] : {std::pair{"English", "English1"},
                                         std::pair{"Russian", "Russian1"},
                                         std::pair{"Belorussian", "Belorussian1"}}) {
    QAction* language = Language1->addAction(tr(name), this, &TForm1::LanguageClick);
    language->setObjectName(QString::fromLatin1(objectName));
    language->setData(QString::fromLatin1(name));
  }

  QMenu* multithreading = pmTitleButtonMenu->addMenu(tr("Multithreading"));
  multithreading->setObjectName(QStringLiteral("Multithreading1"));
  threadActions_ = new QActionGroup(this);
  threadActions_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (int tag = 1; tag <= 4; ++tag) {
    const QString text = tag == 1 ? tr("1 thread") : tr("%1 threads").arg(tag);
    QAction* item = multithreading->addAction(text, this, &TForm1::N1thread1Click);
    item->setObjectName(tag == 1 ? QStringLiteral("N1thread1") : QStringLiteral("N%1threads1").arg(tag));
    item->setData(tag);
    item->setCheckable(true);
    threadActions_->addAction(item);
  }

  QMenu* skins = pmTitleButtonMenu->addMenu(tr("Skins"));
  skins->setObjectName(QStringLiteral("Skins1"));
  skinManager_->makeSkinMenu(skins);

  ui->btnTitleMenu->setMenu(pmTitleButtonMenu);
}

void TForm1::ConnectHandlers() {
  for (QToolButton* tile : {ui->btnTileResize, ui->btnTileSaveOptions, ui->btnTileWatermark,
                            ui->btnTileEffects, ui->btnTileFramework})
    connect(tile, &QToolButton::clicked, this, &TForm1::TileClick);

  connect(ui->btnProcess, &QPushButton::clicked, this, &TForm1::btnProcessClick);
  connect(ui->btnAdd, &QToolButton::clicked, this, &TForm1::btnAddClick);
  connect(ui->btnDelete, &QToolButton::clicked, this, &TForm1::btnDeleteClick);
  connect(ui->btnClear, &QToolButton::clicked, this, &TForm1::btnClearClick);
  connect(ui->lbImageList, &QTableWidget::clicked, this, &TForm1::lbImageListClick);
  connect(ui->splImages, &QSplitter::splitterMoved, this, &TForm1::LayoutCaptions);

  // Programmatic changes (the command line, tests) run the handlers too.
  connect(ui->cbResize, &QCheckBox::toggled, this, &TForm1::cbResizeClick);
  connect(ui->cbInsertWatermark, &QCheckBox::toggled, this, &TForm1::cbInsertWatermarkClick);
  connect(ui->cbAntialiasing, &QCheckBox::toggled, this, &TForm1::cbAntialiasingClick);
  connect(ui->cbEffectSepia, &QCheckBox::toggled, this, &TForm1::cbEffectSepiaClick);
  connect(ui->cbPhotoOptimization, &QCheckBox::toggled, this, &TForm1::cbPhotoOptimizationClick);
  connect(ui->cbInsertFramework, &QCheckBox::toggled, this, &TForm1::cbInsertFrameworkClick);
  connect(ui->cbRotate, &QCheckBox::toggled, this, &TForm1::cbRotateClick);
  connect(ui->cbEffectFilter, &QCheckBox::toggled, this, &TForm1::cbEffectFilterClick);

  // Radio buttons act when they become checked.
  const auto whenChecked = [this](QRadioButton* button, void (TForm1::*handler)()) {
    connect(button, &QRadioButton::toggled, this, [this, handler](bool on) {
      if (on) (this->*handler)();
    });
  };
  whenChecked(ui->rbToSourceDirectories, &TForm1::rbToSourceDirectoriesClick);
  whenChecked(ui->rbToManualDirectory, &TForm1::rbToManualDirectoryClick);
  whenChecked(ui->rbToZipFile, &TForm1::rbPackClick);
  whenChecked(ui->rbPackToPDF, &TForm1::rbPackClick);
  whenChecked(ui->rbOriginalName, &TForm1::rbOriginalNameClick);
  whenChecked(ui->rbManualName, &TForm1::rbManualNameClick);
  whenChecked(ui->rbWatermarkText, &TForm1::rbWatermarkTextClick);
  whenChecked(ui->rbWatermarkImage, &TForm1::rbWatermarkImageClick);

  connect(ui->feTargetArchive, &TPathEdit::beforeDialog, this, &TForm1::feTargetArchiveBeforeDialog);
  connect(ui->feTargetArchive, &TPathEdit::editingLeft, this, &TForm1::feTargetArchiveExit);

  connect(ui->btnSelectWatermarkFont, &QPushButton::clicked, this, &TForm1::btnSelectWatermarkFontClick);
  connect(ui->btnLoadWatermarkImage, &QPushButton::clicked, this, &TForm1::btnLoadWatermarkImageClick);
  connect(ui->btnSelectFramework, &QPushButton::clicked, this, &TForm1::btnSelectFrameworkClick);
  connect(ui->btnEffectFilterSavePreset, &QPushButton::clicked, this,
          &TForm1::btnEffectFilterSavePresetClick);
  connect(ui->btnEffectFilterLoadPreset, &QPushButton::clicked, this,
          &TForm1::btnEffectFilterLoadPresetClick);
  connect(ui->mWatermarkText, &QPlainTextEdit::textChanged, this, [this] {
    QPlainTextEdit* memo = ui->mWatermarkText;
    const QString text = memo->toPlainText();
    if (text.size() <= kMaxWatermarkText) return;
    memo->setPlainText(text.left(kMaxWatermarkText));
    memo->moveCursor(QTextCursor::End);
  });

  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
  connect(pumpTimer_, &QTimer::timeout, this, &TForm1::PumpRun);
}

void TForm1::FormCreate(const QStringList& arguments) {
  LoadLanguage();
  aboutPending_ = TakeFirstStart();
  SetThreadCount(StoredThreadCount());
  SelectStoredSkin(*skinManager_, seams_.skinFolder);
  switches_ = {};
  firstTick_ = true;
  RegisterShellIntegration(seams_.shellDataHome);
  ProcessCommandLine(arguments);
  // On a first start the run waits until the About window has been closed.
  if (!aboutPending_) Timer1->start();
}

void TForm1::LoadLanguage() {
  LoadStoredLanguage(seams_.languageFolder);
  // Translated captions change width.
  LayoutCaptions();
}

void TForm1::SetThreadCount(int count) {
  threadCount_ = count;
  for (QAction* item : threadActions_->actions()) item->setChecked(item->data().toInt() == count);
}

void TForm1::FormCanResize() {
  // The limit is on the outer window; the frame's share is known once shown.
  const QSize frame = frameGeometry().size() - geometry().size();
  setMinimumSize(std::max(0, kMinOuterWidth - frame.width()),
                 std::max(0, kMinOuterHeight - frame.height()));
}

void TForm1::setProgressWindows(TfrmProgress* progress, TfrmCompressProgress* compressProgress) {
  progress_ = progress;
  compressProgress_ = compressProgress;
}

TfrmProgress& TForm1::progressWindow() {
  if (!progress_) {
    ownProgress_ = std::make_unique<TfrmProgress>();
    progress_ = ownProgress_.get();
  }
  return *progress_;
}

TfrmCompressProgress& TForm1::compressProgressWindow() {
  if (!compressProgress_) {
    ownCompressProgress_ = std::make_unique<TfrmCompressProgress>();
    compressProgress_ = ownCompressProgress_.get();
  }
  return *compressProgress_;
}

// ---- Window events -------------------------------------------------------

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!centred_) {
    centred_ = true;
    if (const QScreen* screen = this->screen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  QTimer::singleShot(0, this, [this] {
    FormCanResize();
    LayoutCaptions();
  });
  if (aboutPending_) {
    aboutPending_ = false;
    QTimer::singleShot(0, this, [this] {
      AboutClick();
      Timer1->start();
    });
  }
}

void TForm1::closeEvent(QCloseEvent* event) {
  StoreSkinName(skinManager_->skinName());
  QMainWindow::closeEvent(event);
  emit formClosed();
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  LayoutCaptions();
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // "Do it!" is the window's default button: Enter that no control took.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      ui->btnProcess->isEnabled()) {
    ui->btnProcess->click();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui->lbImageList && event->type() == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Delete) btnDeleteClick();
    if (key == Qt::Key_Up || key == Qt::Key_Down) ShowPreviewOfSelection();
  }
  // The captions follow their panes wherever the splitter or window puts them.
  if ((watched == ui->pnlCaptions || watched == ui->imgPreview || watched == ui->lbImageList) &&
      (event->type() == QEvent::Resize || event->type() == QEvent::Move))
    LayoutCaptions();
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
    event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  AddImageListItems(PicturesFromDrop(event->mimeData()->urls()));
  event->acceptProposedAction();
  raise();
  activateWindow();
}

// ---- Title menu ------------------------------------------------------------

void TForm1::AboutClick() {
  if (seams_.showAbout) {
    seams_.showAbout();
    return;
  }
  TfrmAbout about(this);
  about.exec();
}

void TForm1::HomePageClick() { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kHomePageUrl))); }

void TForm1::LanguageClick() {
  const auto* item = qobject_cast<QAction*>(sender());
  if (!item) return;
  StoreLanguage(item->data().toString());
  LoadLanguage();
}

void TForm1::N1thread1Click() {
  const auto* item = qobject_cast<QAction*>(sender());
  if (!item) return;
  const int tag = item->data().toInt();
  // A count that could not be stored is not taken either.
  SetThreadCount(StoreThreadCount(tag) ? tag : threadCount_);
}

// ---- Command line ----------------------------------------------------------

void TForm1::ProcessCommandLine(const QStringList& arguments) {
  ApplySwitches(arguments, *ui, switches_);
  AddImageListItems(PicturesOnCommandLine(arguments));
}

void TForm1::Timer1Timer() {
  Timer1->stop();
  if (!firstTick_) return;
  firstTick_ = false;
  if (switches_.run) ProcessBatch(false);
}

// ---- Image list ------------------------------------------------------------

void TForm1::AddImageListItem(const QString& path) { AddImageListItems({path}); }

void TForm1::AddImageListItems(const QStringList& paths) {
  if (paths.isEmpty()) return;
  // A file already in the list, or earlier among these, is not taken again:
  // the same path, another spelling of it, or a hard link to the same file.
  const QStringList current = imageListItems();
  std::vector<std::string> all;
  for (const QString& path : current + paths) all.push_back(NativePath(path));
  std::unordered_set<std::size_t> repeated;
  for (const RepeatedListing& listing : FindRepeatedListings(all)) repeated.insert(listing.index);
  QStringList taken;
  for (qsizetype i = 0; i < paths.size(); ++i)
    if (!repeated.count(std::size_t(current.size() + i))) taken << paths[i];
  if (taken.isEmpty()) return;
  const QStringList sorted = SortedPaths(current + taken);
  QTableWidget* list = ui->lbImageList;
  list->clearSelection();
  list->setRowCount(int(sorted.size()));
  for (int row = 0; row < sorted.size(); ++row) {
    auto* item = new QTableWidgetItem(sorted[row]);
    item->setToolTip(sorted[row]);
    list->setItem(row, 0, item);
  }
}

QStringList TForm1::imageListItems() const {
  QStringList items;
  for (int row = 0; row < ui->lbImageList->rowCount(); ++row)
    if (const QTableWidgetItem* item = ui->lbImageList->item(row, 0)) items << item->text();
  return items;
}

void TForm1::btnAddClick() { pmAddMenu->popup(QCursor::pos()); }

void TForm1::miAddFilesClick() { AddImageListItems(dialogs().ChoosePictureFiles(this)); }

void TForm1::miAddFolderClick() {
  const QString folder = dialogs().ChooseFolder(this, MessageText(kMsgAddFolder));
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  AddImageListItems(PicturesInFolder(folder));
}

void TForm1::btnDeleteClick() {
  if (!dialogs().Confirm(this, MessageText(kMsgRemoveSelected))) return;
  QList<int> rows;
  for (const QModelIndex& index : ui->lbImageList->selectionModel()->selectedRows()) rows << index.row();
  std::sort(rows.begin(), rows.end(), std::greater<>());
  for (int row : rows) ui->lbImageList->removeRow(row);
  ClearPreview();
}

void TForm1::btnClearClick() {
  if (!dialogs().Confirm(this, MessageText(kMsgRemoveAll))) return;
  ui->lbImageList->setRowCount(0);
  ClearPreview();
}

void TForm1::lbImageListClick() { ShowPreviewOfSelection(); }

void TForm1::ShowPreviewOfSelection() {
  QTableWidget* list = ui->lbImageList;
  const QModelIndexList selected = list->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  int row = list->currentRow();
  if (row < 0 || !list->selectionModel()->isRowSelected(row, QModelIndex())) row = selected.first().row();
  try {
    const TPicture picture = LoadPicture(NativePath(list->item(row, 0)->text()));
    ui->imgPreview->setPicture(ToQImage(picture.bitmap));
    ShowImageInfo(QStringLiteral("%1x%2").arg(picture.bitmap.width()).arg(picture.bitmap.height()));
  } catch (...) {
    // A picture that cannot be shown leaves the preview as it was.
  }
}

// The size label keeps its text: it still describes the last picture shown.
void TForm1::ClearPreview() { ui->imgPreview->clearPicture(); }

void TForm1::ShowImageInfo(const QString& text) {
  ui->lblImageInfo->setText(text);
  ui->lblImageInfo->adjustSize();
  ui->lblImageInfo->setVisible(!text.isEmpty());
}

void TForm1::LayoutCaptions() {
  QWidget* bar = ui->pnlCaptions;
  const auto centreOver = [bar](QLabel* caption, const QWidget* pane) {
    caption->adjustSize();
    const int left = bar->mapFromGlobal(pane->mapToGlobal(QPoint(0, 0))).x();
    caption->move(left + (pane->width() - caption->width()) / 2,
                  (bar->height() - caption->height()) / 2);
  };
  centreOver(ui->lblImagePreviewCaption, ui->imgPreview);
  centreOver(ui->lblImageListCaption, ui->lbImageList);
  QToolButton* menu = ui->btnTitleMenu;
  menu->move(bar->width() - menu->width(), (bar->height() - menu->height()) / 2);
}

// ---- Option pages ----------------------------------------------------------

void TForm1::TileClick() {
  if (const QObject* tile = sender()) ui->pcMainMenu->setCurrentIndex(tile->property("pageIndex").toInt());
}

void TForm1::cbResizeClick() { ShowPanel(ui->pnlResize, ui->cbResize->isChecked()); }
void TForm1::cbInsertWatermarkClick() { ShowPanel(ui->pnlWatermark, ui->cbInsertWatermark->isChecked()); }
void TForm1::cbAntialiasingClick() { ShowPanel(ui->tbEffectAALevel, ui->cbAntialiasing->isChecked()); }
void TForm1::cbEffectSepiaClick() { ShowPanel(ui->tbEffectSepiaDepth, ui->cbEffectSepia->isChecked()); }
void TForm1::cbInsertFrameworkClick() { ShowPanel(ui->pnlFramework, ui->cbInsertFramework->isChecked()); }

void TForm1::cbPhotoOptimizationClick() {
  ShowPanel(ui->pnlPhotoOptimization, ui->cbPhotoOptimization->isChecked());
}

void TForm1::cbRotateClick() {
  const bool on = ui->cbRotate->isChecked();
  ShowPanel(ui->pnlRotationOptions, on);
  if (on && ui->seRotationAngle->isVisible() && ui->seRotationAngle->isEnabled())
    ui->seRotationAngle->setFocus();
}

void TForm1::cbEffectFilterClick() {
  ShowPanel(ui->pnlEffectFilter, ui->cbEffectFilter->isChecked());
  // A freshly switched-on filter must be filled in or loaded before it runs.
  ui->sgFilterMatrix->clearCells();
}

void TForm1::rbToSourceDirectoriesClick() {
  for (TPathEdit* edit : {static_cast<TPathEdit*>(ui->deTargetDir), static_cast<TPathEdit*>(ui->feTargetArchive)}) {
    edit->setText(QString());
    edit->setEnabled(false);
  }
}

void TForm1::rbToManualDirectoryClick() {
  ui->deTargetDir->setEnabled(true);
  ui->feTargetArchive->setText(QString());
  ui->feTargetArchive->setEnabled(false);
}

void TForm1::rbPackClick() {
  ui->deTargetDir->setText(QString());
  ui->deTargetDir->setEnabled(false);
  ui->feTargetArchive->setText(QString());
  ui->feTargetArchive->setEnabled(true);
  feTargetArchiveBeforeDialog();
}

QString TForm1::archiveExtension() const {
  if (ui->rbToZipFile->isChecked()) return QStringLiteral(".zip");
  if (ui->rbPackToPDF->isChecked()) return QStringLiteral(".pdf");
  return {};
}

void TForm1::feTargetArchiveBeforeDialog() {
  const QString extension = archiveExtension();
  if (!extension.isEmpty())
    ui->feTargetArchive->setFilter(extension.mid(1) + QStringLiteral("|*") + extension);
}

void TForm1::feTargetArchiveExit() {
  const QString extension = archiveExtension();
  if (extension.isEmpty()) return;
  const QString path = ui->feTargetArchive->text();
  const int nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
  const int dot = path.lastIndexOf(QLatin1Char('.'));
  const QString current = dot >= nameStart ? path.mid(dot).toLower() : QString();
  if (current != extension) ui->feTargetArchive->setText(WithExtension(path, extension));
}

void TForm1::rbOriginalNameClick() {
  ui->edtNameMask->setEditText(QString::fromLatin1(kDefaultMask));
  ui->edtNameMask->setEnabled(false);
}

void TForm1::rbManualNameClick() { ui->edtNameMask->setEnabled(true); }

void TForm1::rbWatermarkTextClick() {
  ui->pnlWatermarkImage->hide();
  ui->pnlWatermarkText->show();
}

void TForm1::rbWatermarkImageClick() {
  ui->pnlWatermarkText->hide();
  ui->pnlWatermarkImage->show();
}

void TForm1::btnSelectWatermarkFontClick() { fdWatermarkFont->execute(); }

void TForm1::btnLoadWatermarkImageClick() {
  const QString file =
      dialogs().ChoosePictureFile(this, QFileInfo(opdWatermarkImageOpen.FileName).absolutePath());
  if (file.isEmpty()) return;
  opdWatermarkImageOpen.FileName = file;
  try {
    const TPicture picture = LoadPicture(NativePath(file));
    ui->imgWatermarkImage->setPicture(
        ToTransparentQImage(picture.bitmap, picture.bitmap.transparentColor()));
  } catch (...) {
    // The run reports a watermark picture it cannot read, with each picture.
    ui->imgWatermarkImage->clearPicture();
  }
}

void TForm1::btnSelectFrameworkClick() {
  const QString file = dialogs().ChoosePictureFile(this, DataFolder() + QStringLiteral("/Frameworks"));
  if (file.isEmpty()) return;
  try {
    ui->imgFrameworkPreview->setPicture(ToQImage(LoadPicture(NativePath(file)).bitmap));
  } catch (...) {
    ui->imgFrameworkPreview->clearPicture();
  }
}

// The preset dialogs are wired here once they exist.
void TForm1::btnEffectFilterSavePresetClick() {
  SaveFilterPreset(this, FiltersIniPath(), ui->sgFilterMatrix->cells(), dialogs());
}

void TForm1::btnEffectFilterLoadPresetClick() {
  TfrmFilterPresets manager(FiltersIniPath(), dialogs(), this);
  // The manager's grid, whatever it holds, replaces the main one on OK.
  if (manager.exec() == QDialog::Accepted) ui->sgFilterMatrix->setCells(manager.grid());
}

// ---- The run ---------------------------------------------------------------

BatchOptions TForm1::FillBatchOptions() const {
  BatchOptions options;
  for (const QString& path : imageListItems()) options.images.push_back(NativePath(path));
  options.threads = threadCount_;
  if (ui->rbToManualDirectory->isChecked()) {
    options.target = OutputTarget::ManualFolder;
    options.manualFolder = NativePath(ui->deTargetDir->text());
  } else if (ui->rbToZipFile->isChecked() || ui->rbPackToPDF->isChecked()) {
    options.target = OutputTarget::Staging;
    options.packageFile = NativePath(ui->feTargetArchive->text());
  }

  TJobSettings& job = options.job;
  job.ResizeMethod = std::uint8_t(std::max(0, ui->rMethod->itemIndex()));
  job.JpegQuality = std::uint8_t(ui->tbJpegQuality->value());
  job.NewWidth = ui->seManualWidth->value();
  job.NewHeight = ui->seManualHeight->value();
  job.Percent = ui->sePercent->value();
  job.resizetype = ui->rManual->isChecked()    ? kResizeManual
                   : ui->rPercent->isChecked() ? kResizePercent
                                               : kResizePreset;
  if (!ui->cbResize->isChecked()) job.resizetype = kResizeNone;
  job.preset = ui->cbPreset->currentText().toStdString();
  job.keepRation = std::max(0, ui->rgAspectRation->itemIndex());
  // By position, not by the shown text, which a language file may change.
  static const char* const kTargetExtensions[] = {kSameAsOriginal, "jpg", "bmp", "png", "gif"};
  const int targetIndex = ui->cbTargetExt->currentIndex();
  job.TargetExt = targetIndex > 0 && targetIndex < 5 ? kTargetExtensions[targetIndex] : kSameAsOriginal;
  job.FileNameMask = ui->edtNameMask->currentText().toStdString();

  job.Grayscale = ui->cbGrayscale->isChecked();
  job.FlipVer = ui->cbFlipVertical->isChecked();
  job.FlipHor = ui->cbFlipHorizontaly->isChecked();
  job.Invert = ui->cbInvert->isChecked();
  job.Antialiasing = ui->cbAntialiasing->isChecked();
  job.AALevel = ui->tbEffectAALevel->value();
  job.Rotate = ui->cbRotate->isChecked();
  job.RotateAngle = ui->seRotationAngle->value();
  job.RotateBackColor = ToTColor(ui->cbRotateBackColor->selectedColor());
  job.SepiaDepth = ui->cbEffectSepia->isChecked() ? ui->tbEffectSepiaDepth->value() : 0;
  job.PhotoOptimization = ui->cbPhotoOptimization->isChecked();
  job.POLightnesLevel = ui->tbEffectPhotoOptimizationLightnesLevel->value();
  job.POColorLevel = ui->tbEffectPhotoOptimizationColorLevel->value();
  if (ui->cbEffectFilter->isChecked()) {
    options.filterGrid = ui->sgFilterMatrix->cells();
    job.ApplyFilter = true;
    job.Filter = GridToFilterMatrix(*options.filterGrid);
  }

  if (ui->cbInsertWatermark->isChecked()) {
    job.WatermarkType = ui->rbWatermarkImage->isChecked() ? kWatermarkImage : kWatermarkText;
    job.WatermarkAlpha = std::uint8_t(ui->tbWatermarkTransparency->value());
    job.WatermarkPos = ui->dgWatermarkPos->position();
    job.WatermarkImageFile = NativePath(opdWatermarkImageOpen.FileName);
    // Lines of the watermark text are separated by CR LF.
    QString text = ui->mWatermarkText->toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    job.WatermarkText = text.toStdString();
    job.WatermarkTextFont = std::make_shared<const TFont>(fdWatermarkFont->toTFont());
  } else {
    job.WatermarkType = kWatermarkNone;
  }
  return options;
}

QString TForm1::RefusalMessage(const ValidationError& error) const {
  const QString subject = FromNativePath(error.subject);
  const auto with = [](int id, const QStringList& values) {
    return FillMessagePlaceholders(MessageText(id), values);
  };
  switch (error.refusal) {
    case Refusal::OutputDirectory: return MessageText(kMsgOutputDirectory);
    case Refusal::FilterMatrix: return MessageText(kMsgFilterMatrixInvalid);
    case Refusal::PackageName: return MessageText(kMsgPackageNoName);
    case Refusal::PackageFolder: return with(kMsgPackageFolderMissing, {subject});
    case Refusal::PackageReadOnly: return with(kMsgPackageFolderReadOnly, {subject});
    case Refusal::PackageIsFolder: return with(kMsgPackageIsFolder, {subject});
    case Refusal::PackageIsPicture: return with(kMsgPackageIsPicture, {subject});
    case Refusal::PackageBusy: return with(kMsgPackageBusy, {subject});
    case Refusal::WatermarkPicture: {
      // The core's text ends with the loader's reason after "<file>: ".
      const std::string what = error.what();
      const std::string lead = error.subject + ": ";
      const std::size_t at = what.find(lead);
      const std::string reason = at == std::string::npos ? what : what.substr(at + lead.size());
      return with(kMsgWatermarkUnreadable, {subject, QString::fromLocal8Bit(reason.c_str())});
    }
    case Refusal::NameMask: return with(kMsgNameMaskOutside, {QString::fromStdString(error.subject)});
    case Refusal::Other: break;
  }
  return QString::fromLocal8Bit(error.what());
}

void TForm1::btnProcessClick() { ProcessBatch(true); }

void TForm1::ProcessBatch(bool interactive) {
  if (running_) return;
  BatchOptions options = FillBatchOptions();
  const OutputTarget target = options.target;
  std::unique_ptr<BatchRun> run;
  // Making the run checks it, and for a package waits (up to a few seconds)
  // for another run packing into the same file: nothing is hidden, started
  // or touched before it is through.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    run = std::make_unique<BatchRun>(options, [this](const ProgressReport& report) {
      if (!report.gaugeValue) return;
      if (TGauge* gauge = progressWindow().gaugeOfWorker(report.worker))
        gauge->setValue(*report.gaugeValue);
    });
  } catch (const ValidationError& error) {
    QApplication::restoreOverrideCursor();
    dialogs().ShowError(this, RefusalMessage(error));
    return;
  } catch (const std::exception& error) {
    QApplication::restoreOverrideCursor();
    dialogs().ShowError(this, QString::fromLocal8Bit(error.what()));
    return;
  }
  QApplication::restoreOverrideCursor();
  if (interactive && !ConfirmReplacingOriginals(options)) return;
  StartRun(std::move(run), target);
}

bool TForm1::ConfirmReplacingOriginals(const BatchOptions& options) {
  // Staged results never replace anything.
  if (options.target == OutputTarget::Staging) return true;
  if (!AskBeforeReplacingOriginals()) return true;

  int replaced = 0;
  try {
    for (const PlannedOutput& planned : PlanBatch(options)) {
      if (planned.output.empty()) continue;
      std::error_code ec;  // an output that does not exist yet replaces nothing
      if (std::filesystem::equivalent(planned.source, planned.output, ec)) ++replaced;
    }
  } catch (const std::exception&) {
    // The run was checked already; what the plan cannot tell, the run reports.
    return true;
  }
  if (replaced == 0) return true;

  bool dontAskAgain = false;
  const bool yes = dialogs().ConfirmWithDontAsk(
      this, FillMessagePlaceholders(MessageText(kMsgReplaceOriginals), {QString::number(replaced)}),
      MessageText(kMsgDontAskAgain), &dontAskAgain);
  // Only a Yes is remembered: "No" with the box ticked must not let the next
  // run replace the originals unasked.
  if (yes && dontAskAgain) StopAskingBeforeReplacingOriginals();
  return yes;
}

void TForm1::StartRun(std::unique_ptr<BatchRun> run, OutputTarget target) {
  running_ = true;
  packFormat_.reset();
  if (target == OutputTarget::Staging)
    packFormat_ = ui->rbToZipFile->isChecked() ? PackFormat::Zip : PackFormat::Pdf;
  archivePath_ = ui->feTargetArchive->text();
  keptIn_.clear();

  hide();
  TfrmProgress& progress = progressWindow();
  connect(&progress, &TfrmProgress::stopClicked, this, &TForm1::StopRun, Qt::UniqueConnection);
  connect(&progress, &TfrmProgress::stopAsked, this, &TForm1::AskToStopRun, Qt::UniqueConnection);
  progress.prepareForRun(threadCount_);
  progress.show();
  run_ = std::move(run);
  try {
    run_->Start();
  } catch (const std::exception& error) {
    // Nothing could be started (no staging folder, no threads): say why.
    run_.reset();
    progress.hide();
    result_.reset();
    packOutcome_.reset();
    running_ = false;
    if (!switches_.closeAfterRun) show();
    dialogs().ShowError(this, QString::fromLocal8Bit(error.what()));
    if (switches_.closeAfterRun) close();
    emit runFinished();
    return;
  }
  pumpTimer_->start();
}

void TForm1::StopRun() {
  if (!run_) return;
  run_->Stop();
  progressWindow().stopButton()->setEnabled(false);
}

void TForm1::AskToStopRun() {
  BatchRun* asked = run_.get();
  // Nothing to ask once the run is stopping.
  if (!asked || !progressWindow().stopButton()->isEnabled()) return;
  // The run goes on while the question is open; it may end meanwhile.
  if (dialogs().Confirm(&progressWindow(), MessageText(kMsgStopRun)) && run_.get() == asked) StopRun();
}

void TForm1::PumpRun() {
  if (!run_ || !run_->Pump(std::chrono::milliseconds(0))) return;
  pumpTimer_->stop();
  BatchResult result = run_->Wait();
  run_.reset();
  OnRunFinished(std::move(result));
}

void TForm1::OnRunFinished(BatchResult result) {
  ui->lbImageList->setRowCount(0);
  ui->imgPreview->clearPicture();
  ShowImageInfo(QString());
  progressWindow().hide();
  result_ = std::move(result);
  if (packFormat_ && result_->staging && result_->stopped) {
    KeepResultsOfStoppedRun();
    FinishRun();
  } else if (packFormat_ && result_->staging) {
    StartPacking(*packFormat_);
  } else {
    FinishRun();
  }
}

void TForm1::KeepResultsOfStoppedRun() {
  // A stopped run is not packed: what it made goes beside the package.
  StagingFolder& staging = *result_->staging;
  std::string kept;
  try {
    kept = KeepStagedResults(staging, NativePath(archivePath_));
  } catch (const std::exception&) {
    kept = staging.path().string();
    staging.keep();
  }
  keptIn_ = FromNativePath(kept);
  result_->staging.reset();  // removes the staging folder unless it holds the results
  result_->packageLock.reset();
}

void TForm1::StartPacking(PackFormat format) {
  TfrmCompressProgress& window = compressProgressWindow();
  window.reset();
  window.show();
  StagingFolder* staging = result_->staging.get();
  const std::string target = NativePath(archivePath_);
  // Packing runs on its own thread; its progress and its end come back to
  // this one as queued calls, so the window stays responsive.
  packer_ = std::thread([this, staging, format, target] {
    PackOutcome outcome;
    try {
      outcome = PackStagedResults(*staging, format, target, [this, format](const PackProgress& progress) {
        QMetaObject::invokeMethod(
            this, [this, progress, format] { ShowPackProgress(progress, format); }, Qt::QueuedConnection);
      });
    } catch (const std::exception& error) {
      outcome.ok = false;
      outcome.error = error.what();
    }
    QMetaObject::invokeMethod(this, [this, outcome] { OnPackingFinished(outcome); }, Qt::QueuedConnection);
  });
}

void TForm1::ShowPackProgress(const PackProgress& progress, PackFormat format) {
  TfrmCompressProgress& window = compressProgressWindow();
  window.itemGauge()->setValue(progress.itemPercent);
  window.totalGauge()->setValue(progress.totalPercent);
  if (format == PackFormat::Zip)
    window.setItemLabel(
        FormatCompressItem(progress.fileNumber, progress.fileCount, FromNativePath(progress.fileName)));
}

void TForm1::OnPackingFinished(PackOutcome outcome) {
  if (packer_.joinable()) packer_.join();
  compressProgressWindow().hide();
  packOutcome_ = std::move(outcome);
  // Removes the staging folder unless the packing kept the results in it.
  result_->staging.reset();
  FinishRun();
}

void TForm1::FinishRun() {
  running_ = false;
  const bool closing = switches_.closeAfterRun;
  if (!closing) show();
  ReportSkippedPictures();
  if (packOutcome_ && !packOutcome_->ok) {
    QString text = FillMessagePlaceholders(
        MessageText(kMsgPackingFailed),
        {archivePath_, QString::fromLocal8Bit(packOutcome_->error.c_str())});
    if (!packOutcome_->rescuedTo.empty())
      text += QLatin1Char('\n') + FillMessagePlaceholders(MessageText(kMsgResultsKeptIn),
                                                           {FromNativePath(packOutcome_->rescuedTo)});
    dialogs().ShowError(this, text);
  }
  result_.reset();
  packOutcome_.reset();
  keptIn_.clear();
  if (closing) close();
  emit runFinished();
}

void TForm1::ReportSkippedPictures() {
  QStringList lines;
  int skippedPictures = 0;
  int notDone = 0;
  if (result_) {
    for (const PictureOutcome& outcome : result_->outcomes) {
      if (outcome.status == PictureStatus::Written) continue;
      (outcome.status == PictureStatus::NotDone ? notDone : skippedPictures) += 1;
      lines << QStringLiteral("%1: %2").arg(FromNativePath(outcome.source),
                                             QString::fromLocal8Bit(outcome.reason.c_str()));
    }
  }
  if (packOutcome_) {
    for (const PackSkip& skip : packOutcome_->result.skipped)
      lines << QStringLiteral("%1: %2").arg(FromNativePath(skip.file),
                                             QString::fromLocal8Bit(skip.reason.c_str()));
  }
  if (lines.isEmpty() && keptIn_.isEmpty()) return;
  const int total = result_ ? int(result_->outcomes.size()) : 0;
  QStringList sentences;
  if (notDone > 0)
    sentences << FillMessagePlaceholders(MessageText(kMsgRunStopped), {QString::number(notDone)});
  if (skippedPictures > 0 || (notDone == 0 && !lines.isEmpty()))
    sentences << FillMessagePlaceholders(MessageText(kMsgPicturesSkipped),
                                         {QString::number(skippedPictures), QString::number(total)});
  if (packOutcome_ && !packOutcome_->result.skipped.empty())
    sentences << FillMessagePlaceholders(MessageText(kMsgResultsLeftOut),
                                         {QString::number(packOutcome_->result.skipped.size())});
  if (!keptIn_.isEmpty())
    sentences << FillMessagePlaceholders(MessageText(kMsgResultsKeptIn), {keptIn_});
  dialogs().ShowReport(this, QString::fromLatin1(kProductName), sentences.join(QLatin1Char(' ')),
                       lines.join(QLatin1Char('\n')));
}

}  // namespace brisklume::ui
