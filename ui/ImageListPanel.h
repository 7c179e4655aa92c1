// The image list: adding pictures (files and folders chosen, dropped or
// named on the command line), which takes no file twice and makes the first
// new picture the current one; removing them (the buttons only while there
// is something to remove); its columns, read as they are needed and
// sortable by their headers; a status line with the pictures' count and
// size; a hint while it is empty; and its context menu (thumbnails, "Open
// result"). The current row is the picture the preview shows, and the keys
// that move it select it too, so that Delete removes the row shown.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QWidget;

namespace Ui {
class TForm1;
}

namespace brisklume::ui {

class PictureListModel;
class TDialogs;
class TImageListDelegate;

class ImageListPanel : public QObject {
  Q_OBJECT

 public:
  // Works on the list and buttons of `ui`, which `window` shows; the menus
  // are the window's children, where language files find them.
  ImageListPanel(::Ui::TForm1& ui, TDialogs& dialogs, QWidget* window);
  ~ImageListPanel() override;

  // A file the list holds already (the same path, another spelling of it or
  // a hard link to it) is not added again.
  void AddItem(const QString& path);
  void AddItems(const QStringList& paths);
  // In the list's order: the order a run takes them in.
  QStringList items() const;
  // The picture of the current row; empty when there is none.
  QString currentItem() const;
  PictureListModel& model() const { return *model_; }
  TImageListDelegate& delegate() const { return *delegate_; }
  // Empties the list, as a finished run does.
  void Clear();
  // Leaves in the list only these of its pictures, as a stopped run does
  // with the pictures it did not do.
  void KeepOnly(const QStringList& pictures);
  // What the last run made of each picture it wrote: "Open result" opens it.
  void setResults(QHash<QString, QString> resultOf) { resultOf_ = std::move(resultOf); }
  // Opens a file with the desktop's program for it; empty: QDesktopServices.
  void setFileOpener(std::function<void(const QString& file)> open) { open_ = std::move(open); }

  // Where "Add files" and "Add folder" start browsing: the folders used last.
  QString lastFilesFolder() const { return lastFilesFolder_; }
  QString lastAddedFolder() const { return lastAddedFolder_; }
  void setLastFolders(const QString& filesFolder, const QString& addedFolder);

 public slots:
  void btnAddClick();
  void miAddFilesClick();
  void miAddFolderClick();
  void btnDeleteClick();
  void btnClearClick();
  void lbImageListClick();
  void miThumbnailsClick(bool on);
  void miOpenResultClick();
  // Texts that are message strings, after each language load.
  void ShowMessageTexts();

 signals:
  // The current picture changed (empty: none); the preview follows.
  void currentPictureChanged(const QString& path);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetUpControls();
  void UpdateButtons();
  void ShowStatus();
  void OnCurrentRowChanged();
  // Removes the rows and tells the preview; the current picture goes with them.
  void RemoveRows(const QList<int>& rows);

  ::Ui::TForm1& ui;
  TDialogs& dialogs_;
  QWidget* window_;
  PictureListModel* model_ = nullptr;
  QMenu* pmAddMenu = nullptr;
  QMenu* pmImageList = nullptr;
  QAction* miThumbnails = nullptr;
  QAction* miOpenResult = nullptr;
  QLabel* lblListStatus = nullptr;
  TImageListDelegate* delegate_ = nullptr;
  bool removing_ = false;  // the current row moves while rows go
  QString current_;        // the picture last told as current
  QHash<QString, QString> resultOf_;
  std::function<void(const QString&)> open_;
  QString lastFilesFolder_;
  QString lastAddedFolder_;
};

}  // namespace brisklume::ui
