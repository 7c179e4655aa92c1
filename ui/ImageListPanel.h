// The image list with its preview: adding pictures (files and folders
// chosen, dropped or named on the command line), which keeps the list
// sorted and takes no file twice; removing them; and the preview of the
// picture selected, with its size on a label over it.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QMenu;
class QWidget;

namespace Ui {
class TForm1;
}

namespace brisklume::ui {

class TDialogs;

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
  // Empties the list, the preview and its size label, as a finished run does.
  void Clear();

 public slots:
  void btnAddClick();
  void miAddFilesClick();
  void miAddFolderClick();
  void btnDeleteClick();
  void btnClearClick();
  void lbImageListClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetUpControls();
  void ShowPreviewOfSelection();
  void ClearPreview();
  void ShowImageInfo(const QString& text);  // the "WxH" label; hidden when empty

  ::Ui::TForm1& ui;
  TDialogs& dialogs_;
  QWidget* window_;
  QMenu* pmAddMenu = nullptr;
};

}  // namespace brisklume::ui
