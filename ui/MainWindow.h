// The main window: the image list with its preview above, the option pages
// below, and the "Do it!" run that turns both into a batch for the core.
// The window owns the parts that do the work (ImageListPanel, JobForm,
// RunController) and wires them together; it keeps the title menu, the
// start-up order, the progress windows and what the user is told.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "core/BatchRun.h"
#include "core/RunPacking.h"
#include "ui/CommandLine.h"
#include "ui/Dialogs.h"

class QActionGroup;
class QMenu;
class QTimer;
class QToolButton;
class QTranslator;

namespace Ui {
class TForm1;
}

namespace brisklume::ui {

class ImageListPanel;
class JobForm;
class JobPresetStore;
class PreviewPane;
class ResultPreview;
class RunController;
struct ResultPicture;
class SkinManager;
class TfrmCompressProgress;
class TfrmProgress;
struct RunOutcome;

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
  // Opens a folder in the desktop's file manager; empty: QDesktopServices.
  std::function<void(const QString& folder)> openFolder;
  // Opens a file with the desktop's program for it; empty: QDesktopServices.
  std::function<void(const QString& file)> openFile;
  // Folder of the job presets; empty: "Jobs" in the user's config folder.
  QString presetFolder;
  // Tells the desktop about a long run's end while the window is in the
  // background; empty: a freedesktop notification.
  std::function<void(const QString& title, const QString& text)> notify;
  // How long a run must take for its end to be told so; unset: 10 s.
  std::optional<double> noticeAfterSeconds;
  // Whether the window counts as in the background at a run's end; empty:
  // the application is not the active one.
  std::function<bool()> inBackground;
};

class TForm1 : public QMainWindow {
  Q_OBJECT
  Q_PROPERTY(int threadCount READ threadCount)
  Q_PROPERTY(bool runSwitch READ runSwitch)
  Q_PROPERTY(bool closeAfterRun READ closeAfterRun)
  Q_PROPERTY(QStringList refusedSwitches READ refusedSwitches)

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
  // Texts that are message strings rather than captions (which language
  // files set by name): shown again after each language load.
  void ShowMessageTexts();
  // Qt's translations for the stored language, from Qt's own folder.
  void LoadQtTranslations();
  void ProcessCommandLine(const QStringList& arguments);

  // The batch "Do it!" runs: the list's pictures on the chosen number of
  // threads, as the option pages describe it.
  BatchOptions batchOptions() const;

  ImageListPanel& imageList() const { return *imageList_; }
  JobForm& jobForm() const { return *jobForm_; }
  RunController& runController() const { return *runController_; }
  ResultPreview& resultPreview() const;
  PreviewPane& previewPane() const { return *previewPane_; }
  JobPresetStore& presets() const { return *presets_; }
  SkinManager& skinManager() const { return *skinManager_; }
  int threadCount() const { return threadCount_; }
  bool closeAfterRun() const { return switches_.closeAfterRun; }
  bool runSwitch() const { return switches_.run; }
  QStringList refusedSwitches() const { return switches_.refused; }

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
  void N1thread1Click();
  void LanguageClick();
  void AboutClick();
  void ResetOptionsClick();
  // "Ask before replacing originals" of the title menu.
  void miAskBeforeReplacingClick(bool on);
  void miAskBeforeReplacingFilesClick(bool on);
  // The "Result" toggle beside "Image preview".
  void btnResultPreviewClick(bool on);
  // The "Presets" menu: a preset's item takes its options; saving one.
  void LoadPresetClick(const QString& name);
  void miSavePresetClick();
  void miManagePresetsClick();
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
  void ConnectRun();
  void FoldCrowdedGroups();
  void BuildTitleMenu();
  void SetThreadCount(int count);
  void RefuseSwitches();
  void LayoutCaptions();
  void FillPresetMenu();
  // What the window was left with: restored at an interactive start,
  // stored at the close of one.
  void RestoreWindowState();
  void StoreWindowState();

  // Run.
  // "Do it!": the run is made (and so checked) before anything is shown or
  // touched; `interactive` is false for the run the "/resize" switch starts.
  void ProcessBatch(bool interactive);
  // Asks before results replace their sources, unless told not to ask again;
  // true to go on.
  bool ConfirmReplacingOriginals(const CheckedBatch& batch);
  // Asks before a run whose results replace files it did not make: Yes,
  // No, or nothing when there are none.
  std::optional<bool> ConfirmReplacingFiles(const CheckedBatch& batch);
  // The question `question` (replacing `replaced` files) with its "Don't ask
  // again", which a Yes turns `askItem` off by.
  bool AskBeforeReplacing(int question, int replaced, QAction& askItem);
  // The run of `options`, checked; nothing after showing why it cannot run.
  std::unique_ptr<BatchRun> MakeRunOrSayWhy(const BatchOptions& options);
  void StartRun(std::unique_ptr<BatchRun> run, OutputTarget target);
  void StopRun();       // the Stop button
  void AskToStopRun();  // Escape or the close button of the progress window
  void ShowPackProgress(const PackProgress& progress, PackFormat format);
  void FinishRun();
  // What the list keeps after a run: a stopped run's pictures it did not do.
  void TakeRunOffTheList(const RunOutcome& outcome);
  // A long run's end, told to the desktop while the window is in the background.
  void NoticeRunEnd(const RunOutcome& outcome);
  // The summary after an interactive run, and its "Open folder".
  void ShowRunSummary(const RunOutcome& outcome);
  void OpenFolder(const QString& folder);

  TDialogs& dialogs() const { return *dialogs_; }

  std::unique_ptr<::Ui::TForm1> ui;
  TForm1Seams seams_;
  std::unique_ptr<TDialogs> ownDialogs_;
  TDialogs* dialogs_ = nullptr;
  std::unique_ptr<SkinManager> skinManager_;
  std::unique_ptr<ImageListPanel> imageList_;
  std::unique_ptr<JobForm> jobForm_;
  std::unique_ptr<RunController> runController_;
  std::unique_ptr<PreviewPane> previewPane_;
  std::unique_ptr<JobPresetStore> presets_;
  QToolButton* btnResultPreview = nullptr;
  QToolButton* btnSideBySide = nullptr;
  QMenu* pmPresets = nullptr;
  // Qt's own texts (message-box buttons, file and font dialogs) in the
  // chosen language; installed while it holds a translation.
  std::unique_ptr<QTranslator> qtTranslator_;
  QMenu* pmTitleButtonMenu = nullptr;
  QMenu* Language1 = nullptr;
  QAction* miResetOptions = nullptr;
  QAction* miAskBeforeReplacing = nullptr;
  QAction* miAskBeforeReplacingFiles = nullptr;
  QActionGroup* threadActions_ = nullptr;
  QTimer* Timer1 = nullptr;

  // The worker array's length: one worker per thread.
  int threadCount_ = 4;
  // Start-up flags of the command line.
  StartSwitches switches_;
  bool firstTick_ = true;
  bool aboutPending_ = false;
  bool centred_ = false;
  // Started with switches: the options are the defaults and the switches,
  // and what the window is left with is not stored.
  bool startedWithSwitches_ = false;
  // The run at work was started by "Do it!", not by the "/resize" switch.
  bool runInteractive_ = false;
  // The folder the run at work was asked to write into, if any.
  QString runManualFolder_;

  // The progress windows: the program's, or made here on first use.
  QPointer<TfrmProgress> progress_;
  QPointer<TfrmCompressProgress> compressProgress_;
  std::unique_ptr<TfrmProgress> ownProgress_;
  std::unique_ptr<TfrmCompressProgress> ownCompressProgress_;
};

}  // namespace brisklume::ui
