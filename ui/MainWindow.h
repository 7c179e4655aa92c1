// The main window: the image list with its preview above, the option pages
// below, and the "Do it!" run that turns both into a batch for the core.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/BatchRun.h"
#include "ui/CommandLine.h"
#include "ui/Dialogs.h"
#include "core/RunPacking.h"

class QAction;
class QActionGroup;
class QMenu;
class QRadioButton;
class QTimer;

namespace Ui {
class TForm1;
}

namespace brisklume::ui {

class TFontColorDialog;
class TSkinManager;
class TfrmCompressProgress;
class TfrmProgress;

// What the window reaches outside itself; tests replace these.
struct TForm1Seams {
  // Message boxes and pickers; nullptr: the real ones.
  TDialogs* dialogs = nullptr;
  // Shows the About window modally; empty: the real TfrmAbout.
  std::function<void()> showAbout;
  // Folder of the skin files; empty: "Skins" in the data folder.
  QString skinFolder;
  // Folder of the language files; empty: "Languages" in the data folder.
  QString languageFolder;
  // Where the file managers' context-menu files go; empty: XDG_DATA_HOME.
  QString shellDataHome;
};

// The watermark picture dialog: remembers the file chosen last, which is
// what the run takes.
struct TPictureOpenDialog {
  QString FileName;
};

class TForm1 : public QMainWindow {
  Q_OBJECT
  Q_PROPERTY(int threadCount READ threadCount)
  Q_PROPERTY(bool runSwitch READ runSwitch)
  Q_PROPERTY(bool closeAfterRun READ closeAfterRun)

 public:
  // Runs the start-up sequence, ending with `arguments` (the command line
  // without the program path).
  explicit TForm1(const QStringList& arguments = {}, TForm1Seams seams = {},
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // The progress windows the program made after this one; when none are
  // given the window makes its own at the first run.
  void setProgressWindows(TfrmProgress* progress, TfrmCompressProgress* compressProgress);

  // Start-up steps, in the order the constructor runs them.
  void LoadLanguage();
  void ProcessCommandLine(const QStringList& arguments);

  // The image list, kept sorted. A file it holds already (the same path,
  // another spelling of it or a hard link to it) is not added again.
  void AddImageListItem(const QString& path);
  void AddImageListItems(const QStringList& paths);
  QStringList imageListItems() const;

  // A batch as the controls describe it; validation is the run's.
  BatchOptions FillBatchOptions() const;

  int threadCount() const { return threadCount_; }
  bool closeAfterRun() const { return switches_.closeAfterRun; }
  bool runSwitch() const { return switches_.run; }
  bool isRunning() const { return running_; }
  TSkinManager& skinManager() const { return *skinManager_; }
  TFontColorDialog& watermarkFontDialog() const { return *fdWatermarkFont; }
  TPictureOpenDialog opdWatermarkImageOpen;

  // The packing window; made on first use when none was given.
  TfrmProgress& progressWindow();
  TfrmCompressProgress& compressProgressWindow();

 signals:
  // The run has ended: the list is cleared, packing and reports are done.
  void runFinished();
  // The window was closed, visible or not (a run with "/close" closes it
  // hidden, which Qt does not count as closing the last window).
  void formClosed();

 public slots:
  void btnProcessClick();
  void btnAddClick();
  void miAddFilesClick();
  void miAddFolderClick();
  void btnDeleteClick();
  void btnClearClick();
  void lbImageListClick();
  void TileClick();
  void cbResizeClick();
  void cbInsertWatermarkClick();
  void cbAntialiasingClick();
  void cbEffectSepiaClick();
  void cbPhotoOptimizationClick();
  void cbInsertFrameworkClick();
  void cbRotateClick();
  void cbEffectFilterClick();
  void rbToSourceDirectoriesClick();
  void rbToManualDirectoryClick();
  void rbPackClick();
  void feTargetArchiveBeforeDialog();
  void feTargetArchiveExit();
  void rbOriginalNameClick();
  void rbManualNameClick();
  void rbWatermarkTextClick();
  void rbWatermarkImageClick();
  void btnSelectWatermarkFontClick();
  void btnLoadWatermarkImageClick();
  void btnSelectFrameworkClick();
  void btnEffectFilterSavePresetClick();
  void btnEffectFilterLoadPresetClick();
  void N1thread1Click();
  void LanguageClick();
  void AboutClick();
  void HomePageClick();
  void Timer1Timer();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Start-up.
  void FormCreate(const QStringList& arguments);
  void FormCanResize();
  void SetUpControls();
  void ConnectHandlers();
  void BuildTitleMenu();

  // Image list.
  void SortImageList();
  void ShowPreviewOfSelection();
  void ClearPreview();
  void ShowImageInfo(const QString& text);  // the "WxH" label; hidden when empty
  void LayoutCaptions();

  // Run.
  // "Do it!": the run is made (and so checked) before anything is shown or
  // touched; `interactive` is false for the run the "/resize" switch starts.
  void ProcessBatch(bool interactive);
  // Asks before results replace their sources, unless told not to ask again;
  // true to go on.
  bool ConfirmReplacingOriginals(const BatchOptions& options);
  void StartRun(std::unique_ptr<BatchRun> run, OutputTarget target);
  void StopRun();       // the Stop button
  void AskToStopRun();  // Escape or the close button of the progress window
  void KeepResultsOfStoppedRun();
  void PumpRun();
  void OnRunFinished(BatchResult result);
  void StartPacking(PackFormat format);
  void ShowPackProgress(const PackProgress& progress, PackFormat format);
  void OnPackingFinished(PackOutcome outcome);
  void FinishRun();
  void ReportSkippedPictures();
  // The refusal in the user's language.
  QString RefusalMessage(const ValidationError& error) const;

  void SetThreadCount(int count);
  TDialogs& dialogs() const { return *dialogs_; }
  QString archiveExtension() const;

  std::unique_ptr<::Ui::TForm1> ui;
  TForm1Seams seams_;
  std::unique_ptr<TDialogs> ownDialogs_;
  TDialogs* dialogs_ = nullptr;
  std::unique_ptr<TSkinManager> skinManager_;
  TFontColorDialog* fdWatermarkFont = nullptr;
  QMenu* pmAddMenu = nullptr;
  QMenu* pmTitleButtonMenu = nullptr;
  QMenu* Language1 = nullptr;
  QActionGroup* threadActions_ = nullptr;
  QTimer* Timer1 = nullptr;
  QTimer* pumpTimer_ = nullptr;

  // The worker array's length: one worker per thread.
  int threadCount_ = 4;
  // Start-up flags of the command line.
  StartSwitches switches_;
  bool firstTick_ = true;
  bool aboutPending_ = false;
  bool centred_ = false;

  // The progress windows: the program's, or made here on first use.
  QPointer<TfrmProgress> progress_;
  QPointer<TfrmCompressProgress> compressProgress_;
  std::unique_ptr<TfrmProgress> ownProgress_;
  std::unique_ptr<TfrmCompressProgress> ownCompressProgress_;

  // The run in progress and what it left for packing and the reports.
  bool running_ = false;
  std::unique_ptr<BatchRun> run_;
  std::optional<PackFormat> packFormat_;  // set when the run packs
  QString archivePath_;
  std::optional<BatchResult> result_;
  std::optional<PackOutcome> packOutcome_;
  QString keptIn_;  // where a stopped run's staged results were kept
  std::thread packer_;
};

// The path with its extension replaced by `extension` (".zip"), or with it
// appended when the name has none; an empty path becomes the extension.
QString WithExtension(const QString& path, const QString& extension);

}  // namespace brisklume::ui
