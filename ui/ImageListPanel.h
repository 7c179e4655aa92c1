// The image list with its preview: adding pictures (files and folders
// chosen, dropped or named on the command line), which keeps the list
// sorted, takes no file twice and makes the first new picture the current
// one; removing them (the buttons only while there is something to
// remove); the preview of the current picture, with its size on a label
// over it; and the list's own view: file name first, folder after it, or
// thumbnails (from the list's context menu).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QMenu;
class QWidget;

namespace Ui {
class TForm1;
}

namespace brisklume::ui {

class TDialogs;
class TImageListDelegate;

class ImageListPanel : public QObject {
  Q_OBJECT

 public:
  // Works on the list, preview and buttons of `ui`, which `window` shows;
  // the add menu is the window's child, where language files find it.
  ImageListPanel(::Ui::TForm1& ui, TDialogs& dialogs, QWidget* window);

  // A file the list holds already (the same path, another spelling of it or
  // a hard link to it) is not added again.
  void AddItem(const QString& path);
  void AddItems(const QStringList& paths);
  QStringList items() const;
  // The picture of the current row; empty when there is none.
  QString currentItem() const;
  // While on, the preview is the result preview's to fill (ShowPicture);
  // back off, the current picture is shown again as it is.
  void setShowsResult(bool on);
  bool showsResult() const { return showsResult_; }
  // Shows `picture` (null: none) with `info` on the size label.
  void ShowPicture(const QImage& picture, const QString& info);
  TImageListDelegate& delegate() const { return *delegate_; }
  // Empties the list, the preview and its size label, as a finished run does.
  void Clear();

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
  // Texts that are message strings, after each language load.
  void ShowMessageTexts();

 signals:
  // The current picture changed (empty: none); the result preview follows.
  void currentPictureChanged(const QString& path);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetUpControls();
  void ShowPreviewOfSelection();
  void ShowPreviewOf(int row);
  void ClearPreview();
  void ShowImageInfo(const QString& text);  // the "WxH" label; hidden when empty
  void UpdateButtons();
  void OnCurrentRowChanged();

  ::Ui::TForm1& ui;
  TDialogs& dialogs_;
  QWidget* window_;
  QMenu* pmAddMenu = nullptr;
  QMenu* pmImageList = nullptr;
  QAction* miThumbnails = nullptr;
  TImageListDelegate* delegate_ = nullptr;
  bool removing_ = false;  // the current row moves while rows go
  bool showsResult_ = false;
  QString lastFilesFolder_;
  QString lastAddedFolder_;
};

}  // namespace brisklume::ui
