#include "ui/ImageListPanel.h"

#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScopedValueRollback>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/OutputGuard.h"
#include "core/PicturePipeline.h"
#include "platform/Picture.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/ImageListDelegate.h"
#include "ui/MessageStrings.h"
#include "ui/PictureFileList.h"
#include "ui/QtBitmap.h"
#include "ui_MainWindow.h"

namespace brisklume::ui {

ImageListPanel::ImageListPanel(::Ui::TForm1& form, TDialogs& dialogs, QWidget* window)
    : ui(form), dialogs_(dialogs), window_(window) {
  SetUpControls();
  connect(ui.btnAdd, &QToolButton::clicked, this, &ImageListPanel::btnAddClick);
  connect(ui.btnDelete, &QToolButton::clicked, this, &ImageListPanel::btnDeleteClick);
  connect(ui.btnClear, &QToolButton::clicked, this, &ImageListPanel::btnClearClick);
  connect(ui.lbImageList, &QTableWidget::clicked, this, &ImageListPanel::lbImageListClick);
  // However the current row changes (arrows, Home/End, Page keys, the
  // mouse, adding), the preview follows it.
  connect(ui.lbImageList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &ImageListPanel::OnCurrentRowChanged);
  UpdateButtons();
}

void ImageListPanel::SetUpControls() {
  QTableWidget* list = ui.lbImageList;
  list->horizontalHeader()->hide();
  list->horizontalHeader()->setStretchLastSection(true);
  list->verticalHeader()->hide();
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  delegate_ = new TImageListDelegate(list);
  list->setItemDelegate(delegate_);
  list->verticalHeader()->setDefaultSectionSize(delegate_->rowHeight());
  // Tab leaves the list; the arrow keys move within it.
  list->setTabKeyNavigation(false);
  list->installEventFilter(this);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  pmImageList = new QMenu(window_);
  pmImageList->setObjectName(QStringLiteral("pmImageList"));
  miThumbnails = pmImageList->addAction(MessageText(kMsgThumbnails));
  miThumbnails->setObjectName(QStringLiteral("miThumbnails"));
  miThumbnails->setCheckable(true);
  connect(miThumbnails, &QAction::toggled, this, &ImageListPanel::miThumbnailsClick);
  connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
    pmImageList->popup(list->viewport()->mapToGlobal(at));
  });
  // The size label sits on the picture: a dark tag keeps it readable.
  ui.lblImageInfo->setAttribute(Qt::WA_TransparentForMouseEvents);
  ui.lblImageInfo->setStyleSheet(
      QStringLiteral("QLabel { background: rgba(0, 0, 0, 120); color: white; padding: 1px 5px; "
                     "border-radius: 3px; }"));
  ui.lblImageInfo->move(6, 6);
  ShowImageInfo(QString());

  pmAddMenu = new QMenu(window_);
  pmAddMenu->setObjectName(QStringLiteral("pmAddMenu"));
  QAction* addFiles = pmAddMenu->addAction(tr("Add files"), this, &ImageListPanel::miAddFilesClick);
  addFiles->setObjectName(QStringLiteral("miAddFiles"));
  QAction* addFolder =
      pmAddMenu->addAction(tr("Add folder"), this, &ImageListPanel::miAddFolderClick);
  addFolder->setObjectName(QStringLiteral("miAddFolder"));
}

bool ImageListPanel::eventFilter(QObject* watched, QEvent* event) {
  // A one-column table takes Home and End to the ends of the row; in a list
  // they go to its first and last picture.
  if (watched == ui.lbImageList && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) &&
        !key->modifiers().testFlag(Qt::ControlModifier)) {
      QKeyEvent toEnd(QEvent::KeyPress, key->key(), key->modifiers() | Qt::ControlModifier,
                      key->text());
      QCoreApplication::sendEvent(ui.lbImageList, &toEnd);
      return true;
    }
  }
  if (watched == ui.lbImageList && event->type() == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Delete && ui.btnDelete->isEnabled()) btnDeleteClick();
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
  {
    // Rebuilding moves no current row the user chose: that comes below.
    const QSignalBlocker quiet(list->selectionModel());
    list->clearSelection();
    list->setRowCount(int(sorted.size()));
    for (int row = 0; row < sorted.size(); ++row) {
      auto* item = new QTableWidgetItem(sorted[row]);
      item->setToolTip(sorted[row]);
      list->setItem(row, 0, item);
    }
  }
  UpdateButtons();
  // The first of the new pictures becomes the current one, so the preview
  // is never empty while the list is not.
  const int first = int(sorted.indexOf(taken.first()));
  list->setCurrentCell(-1, -1);
  list->selectRow(first);
  list->scrollToItem(list->item(first, 0));
}

QString ImageListPanel::currentItem() const {
  const QTableWidgetItem* item = ui.lbImageList->currentItem();
  return item ? item->text() : QString();
}

QStringList ImageListPanel::items() const {
  QStringList items;
  for (int row = 0; row < ui.lbImageList->rowCount(); ++row)
    if (const QTableWidgetItem* item = ui.lbImageList->item(row, 0)) items << item->text();
  return items;
}

void ImageListPanel::Clear() {
  {
    const QScopedValueRollback quiet(removing_, true);
    ui.lbImageList->setRowCount(0);
  }
  ui.imgPreview->clearPicture();
  ShowImageInfo(QString());
  UpdateButtons();
  emit currentPictureChanged(QString());
}

void ImageListPanel::UpdateButtons() {
  const bool any = ui.lbImageList->rowCount() > 0;
  ui.btnDelete->setEnabled(any);
  ui.btnClear->setEnabled(any);
}

void ImageListPanel::OnCurrentRowChanged() {
  if (removing_) return;
  ShowPreviewOf(ui.lbImageList->currentRow());
  emit currentPictureChanged(currentItem());
}

void ImageListPanel::miThumbnailsClick(bool on) {
  delegate_->setThumbnails(on);
  ui.lbImageList->verticalHeader()->setDefaultSectionSize(delegate_->rowHeight());
}

void ImageListPanel::ShowMessageTexts() { miThumbnails->setText(MessageText(kMsgThumbnails)); }

void ImageListPanel::btnAddClick() { pmAddMenu->popup(QCursor::pos()); }

void ImageListPanel::setLastFolders(const QString& filesFolder, const QString& addedFolder) {
  lastFilesFolder_ = filesFolder;
  lastAddedFolder_ = addedFolder;
}

void ImageListPanel::miAddFilesClick() {
  const QStringList files = dialogs_.ChoosePictureFiles(window_, lastFilesFolder_);
  if (!files.isEmpty()) lastFilesFolder_ = QFileInfo(files.first()).absolutePath();
  AddItems(files);
}

void ImageListPanel::miAddFolderClick() {
  const QString folder =
      dialogs_.ChooseFolder(window_, MessageText(kMsgAddFolder), lastAddedFolder_);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  lastAddedFolder_ = folder;
  AddItems(PicturesInFolder(folder));
}

void ImageListPanel::btnDeleteClick() {
  if (!dialogs_.Confirm(window_, MessageText(kMsgRemoveSelected))) return;
  QList<int> rows;
  for (const QModelIndex& index : ui.lbImageList->selectionModel()->selectedRows())
    rows << index.row();
  std::sort(rows.begin(), rows.end(), std::greater<>());
  {
    const QScopedValueRollback quiet(removing_, true);
    for (int row : rows) ui.lbImageList->removeRow(row);
  }
  ClearPreview();
  UpdateButtons();
  emit currentPictureChanged(QString());
}

void ImageListPanel::btnClearClick() {
  if (!dialogs_.Confirm(window_, MessageText(kMsgRemoveAll))) return;
  {
    const QScopedValueRollback quiet(removing_, true);
    ui.lbImageList->setRowCount(0);
  }
  ClearPreview();
  UpdateButtons();
  emit currentPictureChanged(QString());
}

void ImageListPanel::lbImageListClick() { ShowPreviewOfSelection(); }

void ImageListPanel::setShowsResult(bool on) {
  showsResult_ = on;
  if (!on) ShowPreviewOfSelection();
}

void ImageListPanel::ShowPicture(const QImage& picture, const QString& info) {
  if (picture.isNull())
    ui.imgPreview->clearPicture();
  else
    ui.imgPreview->setPicture(picture);
  ShowImageInfo(info);
}

void ImageListPanel::ShowPreviewOfSelection() {
  if (showsResult_) return;  // the result preview follows the current picture itself
  QTableWidget* list = ui.lbImageList;
  const QModelIndexList selected = list->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  int row = list->currentRow();
  if (row < 0 || !list->selectionModel()->isRowSelected(row, QModelIndex()))
    row = selected.first().row();
  ShowPreviewOf(row);
}

void ImageListPanel::ShowPreviewOf(int row) {
  if (showsResult_) return;
  QTableWidget* list = ui.lbImageList;
  if (row < 0 || row >= list->rowCount() || !list->item(row, 0)) return;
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
  // A long text (a reason) wraps within the preview; a short one stays on
  // one line.
  QLabel* label = ui.lblImageInfo;
  const int room = std::max(60, ui.imgPreview->width() - 12);
  label->setText(text);
  label->setWordWrap(false);
  label->setMaximumWidth(QWIDGETSIZE_MAX);
  label->adjustSize();
  if (label->width() > room) {
    label->setWordWrap(true);
    label->setMaximumWidth(room);
    label->resize(room, label->heightForWidth(room));
  }
  ui.lblImageInfo->setVisible(!text.isEmpty());
}

}  // namespace brisklume::ui
