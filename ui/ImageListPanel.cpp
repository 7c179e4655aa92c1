#include "ui/ImageListPanel.h"

#include <QCursor>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/OutputGuard.h"
#include "core/PicturePipeline.h"
#include "platform/Picture.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/MessageStrings.h"
#include "ui/PictureFileList.h"
#include "ui/QtBitmap.h"
#include "ui_MainWindow.h"

namespace brisklume::ui {

ImageListPanel::ImageListPanel(::Ui::TForm1& ui, TDialogs& dialogs, QWidget* window)
    : ui(ui), dialogs_(dialogs), window_(window) {
  SetUpControls();
  connect(ui.btnAdd, &QToolButton::clicked, this, &ImageListPanel::btnAddClick);
  connect(ui.btnDelete, &QToolButton::clicked, this, &ImageListPanel::btnDeleteClick);
  connect(ui.btnClear, &QToolButton::clicked, this, &ImageListPanel::btnClearClick);
  connect(ui.lbImageList, &QTableWidget::clicked, this, &ImageListPanel::lbImageListClick);
}

void ImageListPanel::SetUpControls() {
  QTableWidget* list = ui.lbImageList;
  list->horizontalHeader()->hide();
  list->horizontalHeader()->setStretchLastSection(true);
  list->verticalHeader()->hide();
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 6);
  list->installEventFilter(this);
  // The size label sits on the picture: a dark tag keeps it readable.
  ui.lblImageInfo->setAttribute(Qt::WA_TransparentForMouseEvents);
  ui.lblImageInfo->setStyleSheet(QStringLiteral(
      "QLabel { background: rgba(0, 0, 0, 120); color: white; padding: 1px 5px; border-radius: 3px; }"));
  ui.lblImageInfo->move(6, 6);
  ShowImageInfo(QString());

  pmAddMenu = new QMenu(window_);
  pmAddMenu->setObjectName(QStringLiteral("pmAddMenu"));
  QAction* addFiles = pmAddMenu->addAction(tr("Add files"), this, &ImageListPanel::miAddFilesClick);
  addFiles->setObjectName(QStringLiteral("miAddFiles"));
  QAction* addFolder = pmAddMenu->addAction(tr("Add folder"), this, &ImageListPanel::miAddFolderClick);
  addFolder->setObjectName(QStringLiteral("miAddFolder"));
}

bool ImageListPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui.lbImageList && event->type() == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Delete) btnDeleteClick();
    if (key == Qt::Key_Up || key == Qt::Key_Down) ShowPreviewOfSelection();
  }
  return QObject::eventFilter(watched, event);
}

void ImageListPanel::AddItem(const QString& path) { AddItems({path}); }

void ImageListPanel::AddItems(const QStringList& paths) {
  if (paths.isEmpty()) return;
  // A file already in the list, or earlier among these, is not taken again:
  // the same path, another spelling of it, or a hard link to the same file.
  const QStringList current = items();
  std::vector<std::string> all;
  for (const QString& path : current + paths) all.push_back(NativePath(path));
  std::unordered_set<std::size_t> repeated;
  for (const RepeatedListing& listing : FindRepeatedListings(all)) repeated.insert(listing.index);
  QStringList taken;
  for (qsizetype i = 0; i < paths.size(); ++i)
    if (!repeated.count(std::size_t(current.size() + i))) taken << paths[i];
  if (taken.isEmpty()) return;
  const QStringList sorted = SortedPaths(current + taken);
  QTableWidget* list = ui.lbImageList;
  list->clearSelection();
  list->setRowCount(int(sorted.size()));
  for (int row = 0; row < sorted.size(); ++row) {
    auto* item = new QTableWidgetItem(sorted[row]);
    item->setToolTip(sorted[row]);
    list->setItem(row, 0, item);
  }
}

QStringList ImageListPanel::items() const {
  QStringList items;
  for (int row = 0; row < ui.lbImageList->rowCount(); ++row)
    if (const QTableWidgetItem* item = ui.lbImageList->item(row, 0)) items << item->text();
  return items;
}

void ImageListPanel::Clear() {
  ui.lbImageList->setRowCount(0);
  ui.imgPreview->clearPicture();
  ShowImageInfo(QString());
}

void ImageListPanel::btnAddClick() { pmAddMenu->popup(QCursor::pos()); }

void ImageListPanel::miAddFilesClick() { AddItems(dialogs_.ChoosePictureFiles(window_)); }

void ImageListPanel::miAddFolderClick() {
  const QString folder = dialogs_.ChooseFolder(window_, MessageText(kMsgAddFolder));
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  AddItems(PicturesInFolder(folder));
}

void ImageListPanel::btnDeleteClick() {
  if (!dialogs_.Confirm(window_, MessageText(kMsgRemoveSelected))) return;
  QList<int> rows;
  for (const QModelIndex& index : ui.lbImageList->selectionModel()->selectedRows()) rows << index.row();
  std::sort(rows.begin(), rows.end(), std::greater<>());
  for (int row : rows) ui.lbImageList->removeRow(row);
  ClearPreview();
}

void ImageListPanel::btnClearClick() {
  if (!dialogs_.Confirm(window_, MessageText(kMsgRemoveAll))) return;
  ui.lbImageList->setRowCount(0);
  ClearPreview();
}

void ImageListPanel::lbImageListClick() { ShowPreviewOfSelection(); }

void ImageListPanel::ShowPreviewOfSelection() {
  QTableWidget* list = ui.lbImageList;
  const QModelIndexList selected = list->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  int row = list->currentRow();
  if (row < 0 || !list->selectionModel()->isRowSelected(row, QModelIndex())) row = selected.first().row();
  try {
    const TBitmap shown = LoadPictureAsShown(NativePath(list->item(row, 0)->text()));
    ui.imgPreview->setPicture(ToQImage(shown));
    ShowImageInfo(QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height()));
  } catch (...) {
    // A picture that cannot be shown leaves the preview as it was.
  }
}

// The size label keeps its text: it still describes the last picture shown.
void ImageListPanel::ClearPreview() { ui.imgPreview->clearPicture(); }

void ImageListPanel::ShowImageInfo(const QString& text) {
  ui.lblImageInfo->setText(text);
  ui.lblImageInfo->adjustSize();
  ui.lblImageInfo->setVisible(!text.isEmpty());
}

}  // namespace brisklume::ui
