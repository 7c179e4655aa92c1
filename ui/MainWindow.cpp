#include "ui/MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QUrl>

#include <algorithm>
#include <cstdio>

#include "ui/AppInfo.h"
#include "ui/Controls.h"
#include "ui/DesktopNotice.h"
#include "ui/ImageListPanel.h"
#include "ui/JobForm.h"
#include "ui/JobPresets.h"
#include "ui/MessageStrings.h"
#include "ui/OptionMemory.h"
#include "ui/PictureFileList.h"
#include "ui/PictureListModel.h"
#include "ui/PreviewPane.h"
#include "ui/ResultPreview.h"
#include "ui/RunController.h"
#include "ui/RunMessages.h"
#include "ui/Skins.h"
#include "ui/WindowSettings.h"
#include "ui/uAbout.h"
#include "ui/uCompressProgress.h"
#include "ui/uProgress.h"
#include "ui_MainWindow.h"

// The window's pictures live in a static library: register them explicitly.
static void InitMainResources() { Q_INIT_RESOURCE(main); }

namespace brisklume::ui {

namespace {

constexpr int kMinOuterWidth = 667;
constexpr int kMinOuterHeight = 400;
constexpr int kStartTimerInterval = 100;  // ms
// The exit status of an unattended start whose switches were refused: the
// command line's own status for a usage error.
constexpr int kRefusedSwitchesStatus = 2;
// A run that takes longer is told to the desktop when it ends while the
// window is in the background.
constexpr double kNoticeAfterSeconds = 10;

}  // namespace

// ---- Creation -------------------------------------------------------------

TForm1::TForm1(const QStringList& arguments, TForm1Seams seams, QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<::Ui::TForm1>()), seams_(std::move(seams)) {
  if (seams_.dialogs) {
    dialogs_ = seams_.dialogs;
  } else {
    ownDialogs_ = std::make_unique<TDialogs>();
    dialogs_ = ownDialogs_.get();
  }
  skinManager_ = std::make_unique<SkinManager>();
  InitMainResources();
  // The skin comes before the controls, so that each is styled once as it
  // is made rather than all of them again afterwards.
  SelectStoredSkin(*skinManager_, seams_.skinFolder);
  ui->setupUi(this);
  SetUpControls();
  imageList_ = std::make_unique<ImageListPanel>(*ui, dialogs(), this);
  jobForm_ = std::make_unique<JobForm>(*ui, dialogs(), this);
  runController_ = std::make_unique<RunController>();
  previewPane_ = std::make_unique<PreviewPane>(
      *ui->imgPreview, *ui->lblImageInfo, *btnResultPreview, *btnSideBySide,
      [this] { return jobForm_->FillBatchOptions({}, 1); });
  presets_ = std::make_unique<JobPresetStore>(seams_.presetFolder);
  imageList_->setFileOpener(seams_.openFile);
  BuildTitleMenu();
  ConnectHandlers();
  ConnectRun();
  FormCreate(arguments);
}

// The run goes first: it may still be packing, and its end reaches the
// window's parts.
TForm1::~TForm1() {
  if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
  runController_.reset();
  previewPane_.reset();
}

ResultPreview& TForm1::resultPreview() const { return previewPane_->worker(); }

void TForm1::SetUpControls() {
  setWindowIcon(ProgramIcon());
  FormCanResize();
  ui->splImages->setStretchFactor(0, 1);
  ui->splImages->setStretchFactor(1, 1);
  ui->splImages->setSizes({380, 320});
  for (QWidget* pane :
       {static_cast<QWidget*>(ui->lbImageList), static_cast<QWidget*>(ui->imgPreview),
        static_cast<QWidget*>(ui->pnlCaptions)})
    pane->installEventFilter(this);
  for (auto* scroller : ui->pcMainMenu->findChildren<OptionPageScroller*>())
    scroller->takeOverSideMargins();
  FoldCrowdedGroups();

  // "Result" and "Side by side" sit beside the "Image preview" caption.
  btnResultPreview = new QToolButton(ui->pnlCaptions);
  btnResultPreview->setObjectName(QStringLiteral("btnResultPreview"));
  btnSideBySide = new QToolButton(ui->pnlCaptions);
  btnSideBySide->setObjectName(QStringLiteral("btnSideBySide"));
  // The preset menu opens under its button, by mouse and by keyboard.
  pmPresets = new QMenu(this);
  pmPresets->setObjectName(QStringLiteral("pmPresets"));
  ui->btnPresets->setMenu(pmPresets);
  connect(pmPresets, &QMenu::aboutToShow, this, &TForm1::FillPresetMenu);
  // Tab enters a group of radio buttons at its checked one.
  for (QWidget* page : {static_cast<QWidget*>(ui->pcMainMenu)})
    KeepRadioGroupsTabbingToTheirChoice(*page);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setSingleShot(true);
  Timer1->setInterval(kStartTimerInterval);
}

namespace {

void PutInGrid(QWidget* widget, int row, int column, int columns) {
  auto* grid = qobject_cast<QGridLayout*>(widget->parentWidget()->layout());
  grid->removeWidget(widget);
  grid->addWidget(widget, row, column, 1, columns);
}

}  // namespace

// Translated captions leave some groups too little room at the window's
// smallest size. There a field goes under its radio button (and the manual
// height under the width), and the "New size" rows close up to keep within
// the page's height. Each is decided on the whole page row, whose width the
// page sets.
void TForm1::FoldCrowdedGroups() {
  auto* manual = qobject_cast<QGridLayout*>(ui->pnlManualSize->layout());
  auto* newSize = qobject_cast<QGridLayout*>(ui->gbNewSize->layout());
  const int spacing = newSize->verticalSpacing();
  const QMargins margins = newSize->contentsMargins();
  new TFoldingPanel(ui->pnlResize, [=, this](bool folded) {
    const int span = folded ? 2 : 1;
    PutInGrid(ui->seManualHeight, folded ? 1 : 0, folded ? 0 : 2, 1);
    manual->setColumnStretch(2, folded ? 0 : 1);
    manual->setVerticalSpacing(folded ? 1 : spacing);
    PutInGrid(ui->rPercent, 2, 0, span);
    PutInGrid(ui->sePercent, folded ? 3 : 2, folded ? 0 : 1, span);
    PutInGrid(ui->rPreset, folded ? 4 : 3, 0, span);
    PutInGrid(ui->cbPreset, folded ? 5 : 3, folded ? 0 : 1, span);
    newSize->setVerticalSpacing(folded ? 1 : spacing);
    newSize->setContentsMargins(folded ? QMargins(margins.left(), 2, margins.right(), 2) : margins);
  });
  // Row 2 of the target group is kept free for the folded folder field.
  new TFoldingPanel(ui->pnlSaveOptionsPage, [this](bool folded) {
    PutInGrid(ui->rbToManualDirectory, 1, 0, folded ? 2 : 1);
    PutInGrid(ui->deTargetDir, folded ? 2 : 1, folded ? 0 : 1, folded ? 2 : 1);
  });
  auto* kinds = qobject_cast<QBoxLayout*>(ui->pnlWatermarkKindButtons->layout());
  const int kindSpacing = kinds->spacing();
  new TFoldingPanel(ui->pnlWatermarkPage, [=](bool folded) {
    kinds->setDirection(folded ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    kinds->setSpacing(folded ? 2 : kindSpacing);
  });
}

void TForm1::BuildTitleMenu() {
  pmTitleButtonMenu = new QMenu(this);
  pmTitleButtonMenu->setObjectName(QStringLiteral("pmTitleButtonMenu"));

  QAction* about = pmTitleButtonMenu->addAction(tr("About"), this, &TForm1::AboutClick);
  about->setObjectName(QStringLiteral("About1"));
  QAction* homePage = pmTitleButtonMenu->addAction(tr("Home page"), this, &TForm1::HomePageClick);
  homePage->setObjectName(QStringLiteral("Homepage1"));
  miResetOptions =
      pmTitleButtonMenu->addAction(MessageText(kMsgResetOptions), this, &TForm1::ResetOptionsClick);
  miResetOptions->setObjectName(QStringLiteral("miResetOptions"));
  miAskBeforeReplacing = pmTitleButtonMenu->addAction(MessageText(kMsgAskBeforeReplacing));
  miAskBeforeReplacing->setObjectName(QStringLiteral("miAskBeforeReplacing"));
  miAskBeforeReplacing->setCheckable(true);
  miAskBeforeReplacing->setChecked(AskBeforeReplacingOriginals());
  connect(miAskBeforeReplacing, &QAction::toggled, this, &TForm1::miAskBeforeReplacingClick);
  miAskBeforeReplacingFiles =
      pmTitleButtonMenu->addAction(MessageText(kMsgAskBeforeReplacingFiles));
  miAskBeforeReplacingFiles->setObjectName(QStringLiteral("miAskBeforeReplacingFiles"));
  miAskBeforeReplacingFiles->setCheckable(true);
  miAskBeforeReplacingFiles->setChecked(AskBeforeReplacingFiles());
  connect(miAskBeforeReplacingFiles, &QAction::toggled, this,
          &TForm1::miAskBeforeReplacingFilesClick);

  Language1 = pmTitleButtonMenu->addMenu(tr("Language"));
  Language1->setObjectName(QStringLiteral("Language1"));
  for (const auto& [name, objectName] :
       {std::pair{"English", "English1"}, std::pair{"Russian", "Russian1"},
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
    item->setObjectName(tag == 1 ? QStringLiteral("N1thread1")
                                 : QStringLiteral("N%1threads1").arg(tag));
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
  connect(ui->btnProcess, &QPushButton::clicked, this, &TForm1::btnProcessClick);
  connect(ui->splImages, &QSplitter::splitterMoved, this, &TForm1::LayoutCaptions);
  connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

  connect(jobForm_.get(), &JobForm::optionsChanged, previewPane_.get(),
          &PreviewPane::OptionsChanged);
  connect(imageList_.get(), &ImageListPanel::currentPictureChanged, previewPane_.get(),
          &PreviewPane::setPicture);
  // A skin picked by the user is the user's from then on.
  connect(skinManager_.get(), &SkinManager::skinChosen, this, [] { StopFollowingDesktopLook(); });
}

void TForm1::FormCreate(const QStringList& arguments) {
  LoadLanguage();
  SetThreadCount(StoredThreadCount());
  switches_ = {};
  firstTick_ = true;
  RegisterShellIntegration(seams_.shellDataHome);
  startedWithSwitches_ = HasSwitches(arguments);
  if (!startedWithSwitches_) RestoreWindowState();
  ProcessCommandLine(arguments);
  // The About window greets the first start by hand; an unattended start
  // ("/resize") runs at once and leaves the greeting for later.
  aboutPending_ = !switches_.run && TakeFirstStart();
  if (!aboutPending_) Timer1->start();
}

void TForm1::LoadLanguage() {
  LoadStoredLanguage(seams_.languageFolder);
  LoadQtTranslations();
  ShowMessageTexts();
  // Translated captions change width.
  LayoutCaptions();
}

void TForm1::LoadQtTranslations() {
  if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
  qtTranslator_.reset();
  const QString code = QtLanguageCode(StoredLanguage());
  if (code.isEmpty()) return;
  auto translator = std::make_unique<QTranslator>();
  // "qt_ru" gathers qtbase and the other modules of Qt's translations.
  if (!translator->load(QLocale(code), QStringLiteral("qt"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    return;
  QCoreApplication::installTranslator(translator.get());
  qtTranslator_ = std::move(translator);
}

void TForm1::ShowMessageTexts() {
  // "Do it!" keeps room for its caption in every language; the pages give
  // way instead.
  ui->btnProcess->setMinimumWidth(0);
  ui->btnProcess->setMinimumWidth(ui->btnProcess->sizeHint().width());
  miResetOptions->setText(MessageText(kMsgResetOptions));
  miAskBeforeReplacing->setText(MessageText(kMsgAskBeforeReplacing));
  miAskBeforeReplacingFiles->setText(MessageText(kMsgAskBeforeReplacingFiles));
  previewPane_->ShowMessageTexts();
  imageList_->ShowMessageTexts();
  for (TColorBox* colors : findChildren<TColorBox*>()) colors->ShowMessageTexts();
  for (TPathEdit* path : findChildren<TPathEdit*>()) path->ShowMessageTexts();
  // Captions may have changed width.
  for (TFoldingPanel* panel : findChildren<TFoldingPanel*>()) panel->refit();
}

void TForm1::RestoreWindowState() {
  QSettings settings = OpenSettings();
  jobForm_->setOptions(ReadStoredOptions(settings, QString::fromLatin1(kSettingOptionsGroup)));
  const OptionValues folders =
      ReadStoredOptions(settings, QString::fromLatin1(kSettingFoldersGroup));
  imageList_->setLastFolders(folders.value(QStringLiteral("AddFiles")).toString(),
                             folders.value(QStringLiteral("AddFolder")).toString());
  ui->deTargetDir->setLastFolder(folders.value(QStringLiteral("TargetFolder")).toString());
  ui->feTargetArchive->setLastFolder(folders.value(QStringLiteral("TargetArchive")).toString());
  // A place the screens no longer show is not restored: the window is then
  // centred as at a first start.
  if (const QByteArray geometry = settings.value(kSettingWindowGeometry).toByteArray();
      !geometry.isEmpty() && restoreGeometry(geometry))
    centred_ = true;
}

void TForm1::StoreWindowState() {
  QSettings settings = OpenSettings();
  StoreOptions(settings, QString::fromLatin1(kSettingOptionsGroup), jobForm_->options());
  StoreOptions(settings, QString::fromLatin1(kSettingFoldersGroup),
               {{QStringLiteral("AddFiles"), imageList_->lastFilesFolder()},
                {QStringLiteral("AddFolder"), imageList_->lastAddedFolder()},
                {QStringLiteral("TargetFolder"), ui->deTargetDir->lastFolder()},
                {QStringLiteral("TargetArchive"), ui->feTargetArchive->lastFolder()}});
  settings.setValue(kSettingWindowGeometry, saveGeometry());
}

// The defaults, and the questions before originals or other files are
// replaced asked again.
void TForm1::ResetOptionsClick() {
  jobForm_->ResetOptions();
  miAskBeforeReplacing->setChecked(true);
  miAskBeforeReplacingFiles->setChecked(true);
}

void TForm1::miAskBeforeReplacingClick(bool on) { SetAskBeforeReplacingOriginals(on); }

void TForm1::miAskBeforeReplacingFilesClick(bool on) { SetAskBeforeReplacingFiles(on); }

void TForm1::btnResultPreviewClick(bool on) { btnResultPreview->setChecked(on); }

// ---- Presets ---------------------------------------------------------------

void TForm1::FillPresetMenu() {
  pmPresets->clear();
  for (const QString& name : presets_->names()) {
    QAction* item = pmPresets->addAction(name, this, [this, name] { LoadPresetClick(name); });
    item->setData(name);
  }
  if (!pmPresets->isEmpty()) pmPresets->addSeparator();
  pmPresets->addAction(MessageText(kMsgSavePreset), this, &TForm1::miSavePresetClick)
      ->setObjectName(QStringLiteral("miSavePreset"));
  pmPresets->addAction(MessageText(kMsgManagePresets), this, &TForm1::miManagePresetsClick)
      ->setObjectName(QStringLiteral("miManagePresets"));
}

void TForm1::LoadPresetClick(const QString& name) {
  try {
    jobForm_->ShowJob(presets_->Read(name));
  } catch (const std::exception& error) {
    dialogs().ShowError(this,
                        FillMessagePlaceholders(MessageText(kMsgPresetUnreadable),
                                                {name, QString::fromLocal8Bit(error.what())}));
  }
}

void TForm1::miSavePresetClick() {
  const std::optional<QString> name =
      dialogs().AskText(this, MessageText(kMsgPresetName), MessageText(kMsgEnterPresetName), {});
  if (!name || !JobPresetStore::IsValidName(*name)) return;
  if (presets_->names().contains(*name) &&
      !dialogs().Confirm(this, FillMessagePlaceholders(MessageText(kMsgReplacePreset), {*name})))
    return;
  try {
    presets_->Write(*name, jobForm_->job());
  } catch (const std::exception& error) {
    dialogs().ShowError(this, FillMessagePlaceholders(MessageText(kMsgPresetNotSaved),
                                                      {QString::fromLocal8Bit(error.what())}));
  }
}

void TForm1::miManagePresetsClick() {
  TfrmJobPresets manager(*presets_, dialogs(), this);
  if (manager.exec() == QDialog::Accepted && !manager.chosen().isEmpty())
    LoadPresetClick(manager.chosen());
}

void TForm1::ProcessCommandLine(const QStringList& arguments) {
  ApplySwitches(arguments, *ui, switches_);
  imageList_->AddItems(PicturesOnCommandLine(arguments));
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
  if (!startedWithSwitches_) StoreWindowState();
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
  // The captions follow their panes wherever the splitter or window puts them.
  if ((watched == ui->pnlCaptions || watched == ui->imgPreview || watched == ui->lbImageList) &&
      (event->type() == QEvent::Resize || event->type() == QEvent::Move))
    LayoutCaptions();
  // A preview of another size wants its pictures at that size.
  if (watched == ui->imgPreview && event->type() == QEvent::Resize) previewPane_->ViewResized();
  return QMainWindow::eventFilter(watched, event);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
    event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  imageList_->AddItems(PicturesFromDrop(event->mimeData()->urls()));
  event->acceptProposedAction();
  raise();
  activateWindow();
}

// The pane titles sit centred over their panes, the title menu at the right.
void TForm1::LayoutCaptions() {
  QWidget* bar = ui->pnlCaptions;
  const auto centreOver = [bar](QLabel* caption, const QWidget* pane) {
    caption->adjustSize();
    const int left = bar->mapFromGlobal(pane->mapToGlobal(QPoint(0, 0))).x();
    caption->move(left + (pane->width() - caption->width()) / 2,
                  (bar->height() - caption->height()) / 2);
  };
  centreOver(ui->lblImagePreviewCaption, ui->imgPreview);
  // "Result" and "Side by side" follow its caption.
  int left = ui->lblImagePreviewCaption->geometry().right() + 8;
  for (QToolButton* toggle : {btnResultPreview, btnSideBySide}) {
    toggle->adjustSize();
    toggle->move(left, (bar->height() - toggle->height()) / 2);
    left += toggle->width() + 2;
  }
  centreOver(ui->lblImageListCaption, ui->lbImageList);
  QToolButton* menu = ui->btnTitleMenu;
  menu->move(bar->width() - menu->width(), (bar->height() - menu->height()) / 2);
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

void TForm1::Timer1Timer() {
  Timer1->stop();
  if (!firstTick_) return;
  firstTick_ = false;
  if (!switches_.refused.isEmpty()) {
    RefuseSwitches();
    return;
  }
  if (switches_.run) ProcessBatch(false);
}

// Nothing is processed: a mistyped size must not shrink or re-encode the
// originals. Started to close by itself, the program has nobody to ask: it
// says why on standard error and ends with a status that says so.
void TForm1::RefuseSwitches() {
  const QString text = QStringLiteral("Nothing was processed: these switches were refused: ") +
                       switches_.refused.join(QStringLiteral(", ")) + QLatin1Char('.');
  if (!switches_.closeAfterRun) {
    dialogs().ShowError(this, text);
    return;
  }
  std::fprintf(stderr, "brisklume: %s\n", qPrintable(text));
  close();
  QCoreApplication::exit(kRefusedSwitchesStatus);
}

// ---- The run ---------------------------------------------------------------

BatchOptions TForm1::batchOptions() const {
  return jobForm_->FillBatchOptions(imageList_->items(), threadCount_);
}

void TForm1::ConnectRun() {
  RunController& run = *runController_;
  connect(&run, &RunController::workerProgress, this, [this](int worker, int percent) {
    if (Gauge* gauge = progressWindow().gaugeOfWorker(worker)) gauge->setValue(percent);
  });
  connect(&run, &RunController::picturesProgress, this, [this](int done, int total, int skipped) {
    progressWindow().setOverallText(
        OverallProgressLine(done, total, skipped, runController_->elapsedSeconds()));
  });
  connect(&run, &RunController::picturesDone, this, [this] { progressWindow().hide(); });
  connect(&run, &RunController::packingStarted, this, [this] {
    TfrmCompressProgress& window = compressProgressWindow();
    window.reset();
    window.show();
  });
  connect(&run, &RunController::packingProgress, this, &TForm1::ShowPackProgress);
  connect(&run, &RunController::packingDone, this, [this] { compressProgressWindow().hide(); });
  connect(&run, &RunController::finished, this, &TForm1::FinishRun);
}

void TForm1::btnProcessClick() { ProcessBatch(true); }

void TForm1::ProcessBatch(bool interactive) {
  if (runController_->isRunning()) return;
  BatchOptions options = batchOptions();
  const OutputTarget target = options.target;
  // Files the run did not make are replaced once the user said so, by a
  // Yes now or one remembered; a run nobody watches leaves them (next to
  // the sources the picture is skipped) as the command line does. Animated
  // and multi-page originals are never flattened from the window.
  options.overwrite = interactive && !AskBeforeReplacingFiles();
  std::unique_ptr<BatchRun> run = MakeRunOrSayWhy(options);
  if (!run) return;
  if (interactive && !ConfirmReplacingOriginals(run->batch())) return;
  if (interactive && !options.overwrite && target != OutputTarget::Staging) {
    const std::optional<bool> yes = ConfirmReplacingFiles(run->batch());
    if (yes == false) return;
    if (yes == true) {
      run.reset();
      options.overwrite = true;
      run = MakeRunOrSayWhy(options);
      if (!run) return;
    }
  }
  runInteractive_ = interactive;
  runManualFolder_ =
      target == OutputTarget::ManualFolder ? FromNativePath(options.manualFolder) : QString();
  StartRun(std::move(run), target);
}

std::unique_ptr<BatchRun> TForm1::MakeRunOrSayWhy(const BatchOptions& options) {
  // Making the run checks it, and for a package waits (up to a few seconds)
  // for another run packing into the same file: nothing is hidden, started
  // or touched before it is through.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    std::unique_ptr<BatchRun> run = runController_->MakeRun(options);
    QApplication::restoreOverrideCursor();
    return run;
  } catch (const ValidationError& error) {
    QApplication::restoreOverrideCursor();
    dialogs().ShowError(this, RefusalMessage(error));
  } catch (const std::exception& error) {
    QApplication::restoreOverrideCursor();
    dialogs().ShowError(this, QString::fromLocal8Bit(error.what()));
  }
  return nullptr;
}

std::optional<bool> TForm1::ConfirmReplacingFiles(const CheckedBatch& batch) {
  const int replaced = FilesNotMadeReplaced(batch);
  if (replaced == 0) return std::nullopt;
  return AskBeforeReplacing(kMsgReplaceFiles, replaced, *miAskBeforeReplacingFiles);
}

bool TForm1::ConfirmReplacingOriginals(const CheckedBatch& batch) {
  // Staged results never replace anything.
  if (batch.options().target == OutputTarget::Staging) return true;
  if (!AskBeforeReplacingOriginals()) return true;
  const int replaced = OriginalsReplaced(batch);
  if (replaced == 0) return true;
  return AskBeforeReplacing(kMsgReplaceOriginals, replaced, *miAskBeforeReplacing);
}

bool TForm1::AskBeforeReplacing(int question, int replaced, QAction& askItem) {
  bool dontAskAgain = false;
  // The question tells the way back to it.
  const bool yes = dialogs().ConfirmWithDontAsk(
      this,
      FillMessagePlaceholders(MessageText(question), {QString::number(replaced)}) +
          QStringLiteral("\n\n") + MessageText(kMsgAskAgainHint),
      MessageText(kMsgDontAskAgain), &dontAskAgain);
  // Only a Yes is remembered: "No" with the box ticked must not let the next
  // run replace files unasked.
  if (yes && dontAskAgain) askItem.setChecked(false);
  return yes;
}

void TForm1::StartRun(std::unique_ptr<BatchRun> run, OutputTarget target) {
  std::optional<PackFormat> packFormat;
  if (target == OutputTarget::Staging) packFormat = jobForm_->packFormat();

  hide();
  TfrmProgress& progress = progressWindow();
  connect(&progress, &TfrmProgress::stopClicked, this, &TForm1::StopRun, Qt::UniqueConnection);
  connect(&progress, &TfrmProgress::stopAsked, this, &TForm1::AskToStopRun, Qt::UniqueConnection);
  progress.prepareForRun(threadCount_);
  progress.setOverallText(OverallProgressLine(0, int(run->batch().options().images.size()), 0, 0));
  progress.show();
  try {
    runController_->Start(std::move(run), packFormat, jobForm_->packagePath());
  } catch (const std::exception& error) {
    // Nothing could be started (no staging folder, no threads): say why.
    progress.hide();
    if (!switches_.closeAfterRun) show();
    dialogs().ShowError(this, QString::fromLocal8Bit(error.what()));
    if (switches_.closeAfterRun) close();
    emit runFinished();
  }
}

void TForm1::StopRun() {
  if (runController_->Stop()) progressWindow().stopButton()->setEnabled(false);
}

void TForm1::AskToStopRun() {
  const std::uint64_t asked = runController_->workingRun();
  // Nothing to ask once the run is stopping.
  if (asked == 0 || !progressWindow().stopButton()->isEnabled()) return;
  // The run goes on while the question is open; it may end meanwhile.
  if (dialogs().Confirm(&progressWindow(), MessageText(kMsgStopRun)) &&
      runController_->workingRun() == asked)
    StopRun();
}

void TForm1::ShowPackProgress(const PackProgress& progress, PackFormat format) {
  TfrmCompressProgress& window = compressProgressWindow();
  window.itemGauge()->setValue(progress.itemPercent);
  window.totalGauge()->setValue(progress.totalPercent);
  if (format == PackFormat::Zip)
    window.setItemLabel(FormatCompressItem(progress.fileNumber, progress.fileCount,
                                           FromNativePath(progress.fileName)));
}

void TForm1::FinishRun() {
  const bool closing = switches_.closeAfterRun;
  {
    // Holds the package until the user has been told.
    const RunOutcome outcome = runController_->TakeOutcome();
    TakeRunOffTheList(outcome);
    NoticeRunEnd(outcome);
    if (!closing) show();
    if (runInteractive_ && !closing) {
      ShowRunSummary(outcome);
    } else if (const std::optional<RunReport> report = ReportOf(outcome)) {
      dialogs().ShowReport(this, QString::fromLatin1(kProductName), report->text, report->details);
    }
    if (const QString failure = PackingFailureMessage(outcome); !failure.isEmpty())
      dialogs().ShowError(this, failure);
  }
  if (closing) close();
  emit runFinished();
}

void TForm1::TakeRunOffTheList(const RunOutcome& outcome) {
  const BatchResult& result = outcome.result;
  QHash<QString, QString> resultOf;
  QStringList notDone;
  for (const PictureOutcome& picture : result.outcomes) {
    if (picture.status == PictureStatus::NotDone) notDone << FromNativePath(picture.source);
    // Staged results are gone once packed.
    if (picture.status == PictureStatus::Written && !result.staging && !outcome.packing)
      resultOf.insert(FromNativePath(picture.source), FromNativePath(picture.output));
  }
  imageList_->setResults(std::move(resultOf));
  // A finished run empties the list; a stopped one leaves what it did not
  // do, to be run again.
  if (result.stopped)
    imageList_->KeepOnly(notDone);
  else
    imageList_->Clear();
  previewPane_->Clear();
}

void TForm1::NoticeRunEnd(const RunOutcome& outcome) {
  const double after = seams_.noticeAfterSeconds.value_or(kNoticeAfterSeconds);
  if (outcome.result.seconds < after) return;
  const bool background = seams_.inBackground
                              ? seams_.inBackground()
                              : QGuiApplication::applicationState() != Qt::ApplicationActive;
  if (!background) return;
  const BatchResult& result = outcome.result;
  const QString text =
      FillMessagePlaceholders(MessageText(kMsgRunSummary),
                              {QString::number(result.written()), QString::number(result.skipped()),
                               FormatDuration(result.seconds)});
  if (seams_.notify)
    seams_.notify(MessageText(kMsgRunOver), text);
  else
    NotifyDesktop(MessageText(kMsgRunOver), text);
}

void TForm1::ShowRunSummary(const RunOutcome& outcome) {
  const RunSummary summary = SummaryOf(outcome, runManualFolder_);
  const bool openFolder = dialogs().ShowRunSummary(
      this, QString::fromLatin1(kProductName), summary.text, summary.details,
      MessageText(kMsgOpenFolder), !summary.folder.isEmpty());
  if (openFolder) OpenFolder(summary.folder);
}

void TForm1::OpenFolder(const QString& folder) {
  if (seams_.openFolder) {
    seams_.openFolder(folder);
    return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace brisklume::ui
