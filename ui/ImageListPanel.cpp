/*
 * Runs the list of pictures in the main window: its sortable table with model and thumbnail
 * delegate, the add, remove and clear buttons, the add and context menus, and a line giving the
 * count and total size. Pictures come in through AddItems, which drops files already listed before
 * handing the rest to the model. Model resets and removals refresh the buttons and the status
 * line. Changes of the current row end in OnCurrentRowChanged, which emits currentPictureChanged
 * once per new path; while the model is being changed, the removing_ flag holds that back until a
 * single explicit call afterwards.
 */
#include "ui/ImageListPanel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScopedValueRollback>
#include <QUrl>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "core/OutputGuard.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/ImageListDelegate.h"
#include "ui/ImageListView.h"
#include "ui/MessageStrings.h"
#include "ui/PictureFileList.h"
#include "ui/PictureListModel.h"
#include "ui/RunMessages.h"
#include "ui/uCompressProgress.h"
#include "ui_MainWindow.h"

namespace brisklume::ui {

// SetUpControls has to run first: it creates model_ and sets it on the list, and the list's
// selection model used in the connects below exists only after that.
ImageListPanel::ImageListPanel(::Ui::TForm1& form, TDialogs& dialogs, QWidget* window)
    : ui(form), dialogs_(dialogs), window_(window) {
  SetUpControls();
  connect(ui.btnAdd, &QToolButton::clicked, this, &ImageListPanel::btnAddClick);
  connect(ui.btnDelete, &QToolButton::clicked, this, &ImageListPanel::btnDeleteClick);
  connect(ui.btnClear, &QToolButton::clicked, this, &ImageListPanel::btnClearClick);
  connect(ui.lbImageList, &QTableView::clicked, this, &ImageListPanel::lbImageListClick);
  // However the current row changes (arrows, Home/End, Page keys, typing,
  // the mouse, adding), the preview follows it.
  connect(ui.lbImageList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &ImageListPanel::OnCurrentRowChanged);
  // factsRead updates the count and size line as the model learns more about its files.
  connect(model_, &PictureListModel::factsRead, this, &ImageListPanel::ShowStatus);
  const auto listChanged = [this] {
    UpdateButtons();
    ShowStatus();
  };
  // rowsInserted is not connected; AddItems refreshes the buttons itself.
  connect(model_, &QAbstractItemModel::modelReset, this, listChanged);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, listChanged);
  // Sets up the empty list: remove buttons disabled and no status text.
  UpdateButtons();
  ShowStatus();
}

ImageListPanel::~ImageListPanel() = default;

void ImageListPanel::SetUpControls() {
  TImageListView* list = ui.lbImageList;
  model_ = new PictureListModel(this);
  list->setModel(model_);
  QHeaderView* header = list->horizontalHeader();
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  // The indicator copies the model's own sort column and order, so the header matches the rows at
  // start.
  header->setSortIndicator(model_->sortColumn(), model_->sortOrder());
  header->setHighlightSections(false);
  header->setStretchLastSection(true);
  // Widths are in pixels; the last section stretches over whatever width remains.
  header->resizeSection(PictureListModel::kName, 150);
  header->resizeSection(PictureListModel::kFolder, 160);
  header->resizeSection(PictureListModel::kSize, 70);
  header->resizeSection(PictureListModel::kDimensions, 85);
  header->resizeSection(PictureListModel::kFormat, 55);
  // A click on a header sorts the list by it; the run then takes the
  // pictures in that order.
  list->setSortingEnabled(true);
  list->verticalHeader()->hide();
  // Every row has the same fixed height, the delegate's rowHeight(), which is set again when the
  // thumbnail view is switched.
  list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  list->setShowGrid(false);
  list->setWordWrap(false);
  delegate_ = new TImageListDelegate(list);
  list->setItemDelegate(delegate_);
  list->verticalHeader()->setDefaultSectionSize(delegate_->rowHeight());
  // Tab leaves the list; the arrow keys move within it.
  list->setTabKeyNavigation(false);
  // The filter catches the Delete key for the list; see eventFilter.
  list->installEventFilter(this);
  list->setContextMenuPolicy(Qt::CustomContextMenu);

  // Both menus take the window as their parent, which deletes them.
  pmImageList = new QMenu(window_);
  pmImageList->setObjectName(QStringLiteral("pmImageList"));
  miOpenResult =
      pmImageList->addAction(MessageText(kMsgOpenResult), this, &ImageListPanel::miOpenResultClick);
  miOpenResult->setObjectName(QStringLiteral("miOpenResult"));
  miThumbnails = pmImageList->addAction(MessageText(kMsgThumbnails));
  miThumbnails->setObjectName(QStringLiteral("miThumbnails"));
  miThumbnails->setCheckable(true);
  connect(miThumbnails, &QAction::toggled, this, &ImageListPanel::miThumbnailsClick);
  // The Open result entry is enabled only when the current picture has a recorded result file that
  // still exists; value() gives an empty string for a picture without one.
  connect(pmImageList, &QMenu::aboutToShow, this, [this] {
    const QString result = resultOf_.value(currentItem());
    miOpenResult->setEnabled(!result.isEmpty() && QFileInfo::exists(result));
  });
  // The request gives a position in the viewport's coordinates, so it is mapped from the viewport,
  // not from the table.
  connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& at) {
    pmImageList->popup(list->viewport()->mapToGlobal(at));
  });

  // "N pictures, X MB" after the buttons.
  lblListStatus = new QLabel(ui.pnlListButtons);
  lblListStatus->setObjectName(QStringLiteral("lblListStatus"));
  lblListStatus->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblListStatus->setMinimumWidth(0);
  // The Ignored width lets the label shrink below its text instead of widening the button row; the
  // stretch factor of 1 gives it the room left over.
  lblListStatus->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  static_cast<QBoxLayout*>(ui.pnlListButtons->layout())->addWidget(lblListStatus, 1);
  lblListStatus->installEventFilter(this);  // its text is fitted to its width

  pmAddMenu = new QMenu(window_);
  pmAddMenu->setObjectName(QStringLiteral("pmAddMenu"));
  QAction* addFiles = pmAddMenu->addAction(tr("Add files"), this, &ImageListPanel::miAddFilesClick);
  addFiles->setObjectName(QStringLiteral("miAddFiles"));
  QAction* addFolder =
      pmAddMenu->addAction(tr("Add folder"), this, &ImageListPanel::miAddFolderClick);
  addFolder->setObjectName(QStringLiteral("miAddFolder"));
  // Last, because it sets texts on the menu entries and the status label created above.
  ShowMessageTexts();
}

bool ImageListPanel::eventFilter(QObject* watched, QEvent* event) {
  // A new width means the status text must be fitted again.
  if (watched == lblListStatus && event->type() == QEvent::Resize) ShowStatus();
  if (watched == ui.lbImageList && event->type() == QEvent::KeyRelease) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Delete does nothing on an empty list, and it still asks for confirmation through
    // btnDeleteClick.
    if (key == Qt::Key_Delete && ui.btnDelete->isEnabled()) btnDeleteClick();
  }
  // Nothing is filtered out, so the list still gets its key events.
  return QObject::eventFilter(watched, event);
}

void ImageListPanel::AddItem(const QString& path) { AddItems({path}); }

void ImageListPanel::AddItems(const QStringList& paths) {
  if (paths.isEmpty()) return;
  // A file already in the list, or earlier among these, is not taken again:
  // the same path, another spelling of it, or a hard link to the same file.
  const QStringList current = items();
  // The current items come first, so paths[i] sits at index current.size() + i; with 3 listed and
  // 2 new, paths[1] is index 4, and it is dropped if 4 is among the repeated listings.
  std::vector<std::string> all;
  all.reserve(std::size_t(current.size() + paths.size()));
  for (const QString& path : current + paths) all.push_back(NativePath(path));
  std::unordered_set<std::size_t> repeated;
  for (const RepeatedListing& listing : FindRepeatedListings(all)) repeated.insert(listing.index);
  QStringList taken;
  for (qsizetype i = 0; i < paths.size(); ++i)
    if (!repeated.count(std::size_t(current.size() + i))) taken << paths[i];
  // When every path is a repeat, the list and its current row stay as they were.
  if (taken.isEmpty()) return;
  {
    // Rebuilding moves no current row the user chose: that comes below.
    const QScopedValueRollback quiet(removing_, true);
    model_->Add(taken);
  }
  UpdateButtons();
  // The first of the new pictures becomes the current one, so the preview
  // is never empty while the list is not.
  TImageListView* list = ui.lbImageList;
  // rowOf is needed because the list is sorted, so the first new picture can land on any row.
  const QModelIndex first = model_->index(model_->rowOf(taken.first()), 0);
  list->selectionModel()->setCurrentIndex(
      first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  list->scrollTo(first);
  // The current_ check in OnCurrentRowChanged makes this harmless if the selection model's signal
  // has already reported the same row.
  OnCurrentRowChanged();
}

QString ImageListPanel::currentItem() const {
  return model_->path(ui.lbImageList->currentIndex().row());
}

QStringList ImageListPanel::items() const { return model_->paths(); }

void ImageListPanel::Clear() {
  {
    const QScopedValueRollback quiet(removing_, true);
    model_->Clear();
  }
  UpdateButtons();
  OnCurrentRowChanged();
}

// Rows whose path is not in `pictures` are removed; paths in `pictures` that are not listed are
// ignored.
void ImageListPanel::KeepOnly(const QStringList& pictures) {
  const QSet<QString> kept(pictures.begin(), pictures.end());
  QList<int> rows;
  for (int row = 0; row < model_->rowCount(); ++row)
    if (!kept.contains(model_->path(row))) rows << row;
  RemoveRows(rows);
}

void ImageListPanel::UpdateButtons() {
  const bool any = model_->rowCount() > 0;
  ui.btnDelete->setEnabled(any);
  ui.btnClear->setEnabled(any);
}

void ImageListPanel::ShowStatus() {
  const int count = model_->rowCount();
  QString text;
  if (count > 0) {
    QString size = FormatFileSize(model_->knownBytes());
    // While some sizes are still unknown, the total is a lower bound, hence the "≥".
    if (model_->unknownSizes() > 0) size = QStringLiteral("\u2265 ") + size;  // still counting
    text = FillMessagePlaceholders(MessageText(kMsgListStatus), {QString::number(count), size});
    // Where the whole line does not fit beside the buttons, the size alone
    // (the line in its tip) rather than a line cut at its start.
    if (lblListStatus->fontMetrics().horizontalAdvance(text) > lblListStatus->width()) {
      lblListStatus->setText(size);
      lblListStatus->setToolTip(text);
      return;
    }
  }
  // An empty list clears both the text and its tip.
  lblListStatus->setText(text);
  lblListStatus->setToolTip(text);
}

void ImageListPanel::OnCurrentRowChanged() {
  // Model changes move rows and selection in steps; their callers call this again once the flag is
  // restored.
  if (removing_) return;
  const QString now = currentItem();
  // The signal goes out only when the path actually changes, however many routes reported the
  // change.
  if (now == current_) return;
  current_ = now;
  emit currentPictureChanged(now);
}

void ImageListPanel::miThumbnailsClick(bool on) {
  delegate_->setThumbnails(on);
  // The row height differs between the two views, and with fixed sections the default size applies
  // to every row.
  ui.lbImageList->verticalHeader()->setDefaultSectionSize(delegate_->rowHeight());
  ui.lbImageList->updateGeometry();
}

void ImageListPanel::miOpenResultClick() {
  const QString result = resultOf_.value(currentItem());
  if (result.isEmpty()) return;
  // A handler set in open_ replaces the desktop's default application for the file.
  if (open_)
    open_(result);
  else
    QDesktopServices::openUrl(QUrl::fromLocalFile(result));
}

void ImageListPanel::ShowMessageTexts() {
  miThumbnails->setText(MessageText(kMsgThumbnails));
  miOpenResult->setText(MessageText(kMsgOpenResult));
  ui.lbImageList->setEmptyHint(MessageText(kMsgEmptyListHint));
  model_->ShowMessageTexts();
  ShowStatus();
}

void ImageListPanel::btnAddClick() {
  // Under the button, as a menu button opens; at the pointer only when the
  // pointer pressed the button.
  QToolButton* button = ui.btnAdd;
  // The pointer counts only when it is over the button and a mouse button is down, so a keyboard
  // press opens the menu below the button.
  const QPoint pointer = button->mapFromGlobal(QCursor::pos());
  const bool byPointer =
      button->rect().contains(pointer) && QApplication::mouseButtons() != Qt::NoButton;
  pmAddMenu->popup(byPointer ? QCursor::pos() : button->mapToGlobal(button->rect().bottomLeft()));
}

void ImageListPanel::setLastFolders(const QString& filesFolder, const QString& addedFolder) {
  lastFilesFolder_ = filesFolder;
  lastAddedFolder_ = addedFolder;
}

void ImageListPanel::miAddFilesClick() {
  const QStringList files = dialogs_.ChoosePictureFiles(window_, lastFilesFolder_);
  // The next file dialog starts in the folder of the first chosen file.
  if (!files.isEmpty()) lastFilesFolder_ = QFileInfo(files.first()).absolutePath();
  AddItems(files);
}

void ImageListPanel::miAddFolderClick() {
  const QString folder =
      dialogs_.ChooseFolder(window_, MessageText(kMsgAddFolder), lastAddedFolder_);
  // A folder removed between choosing it and now is ignored, and the remembered folder stays
  // unchanged.
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return;
  lastAddedFolder_ = folder;
  AddItems(PicturesInFolder(folder));
}

void ImageListPanel::RemoveRows(const QList<int>& rows) {
  {
    const QScopedValueRollback quiet(removing_, true);
    // Removal runs with removing_ set, and the selection is cleared before the flag is restored,
    // so a single OnCurrentRowChanged below reports the new state.
    model_->Remove(rows);
    // No row is current then, and the preview is cleared.
    ui.lbImageList->selectionModel()->clear();
  }
  UpdateButtons();
  OnCurrentRowChanged();
}

void ImageListPanel::btnDeleteClick() {
  // The selected rows are gathered only after the user confirms.
  if (!dialogs_.Confirm(window_, MessageText(kMsgRemoveSelected))) return;
  QList<int> rows;
  for (const QModelIndex& index : ui.lbImageList->selectionModel()->selectedRows())
    rows << index.row();
  RemoveRows(rows);
}

void ImageListPanel::btnClearClick() {
  if (!dialogs_.Confirm(window_, MessageText(kMsgRemoveAll))) return;
  // Clearing goes through RemoveRows with every row, as Delete does, rather than through Clear.
  RemoveRows([this] {
    QList<int> all;
    for (int row = 0; row < model_->rowCount(); ++row) all << row;
    return all;
  }());
}

// Clicking the row that is already current emits nothing, because the path has not changed.
void ImageListPanel::lbImageListClick() {
  // A click on a row makes it the current one, which the preview follows.
  OnCurrentRowChanged();
}

}  // namespace brisklume::ui
