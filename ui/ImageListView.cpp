/*
 * Draws a hint over the empty table, keeps the header and a few rows in the minimum height, and
 * sends Home and End to the first and last row. All other cursor moves are left to QTableView.
 */
#include "ui/ImageListView.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>

namespace brisklume::ui {

TImageListView::TImageListView(QWidget* parent) : QTableView(parent) {}

void TImageListView::setEmptyHint(const QString& hint) {
  emptyHint_ = hint;
  viewport()->update();
}

QSize TImageListView::minimumSizeHint() const {
  // Example: a 1 px frame and 30 px rows give 2 + 3 × 30 = 92 px, before the header and scroll bar
  // are added.
  int height = 2 * frameWidth() + kRowsInSight * verticalHeader()->defaultSectionSize();
  if (!horizontalHeader()->isHidden()) height += horizontalHeader()->sizeHint().height();
  // The columns are wider than the list at small sizes: their scroll bar shows.
  if (horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
    height += horizontalScrollBar()->sizeHint().height();
  // Only the height is changed; the width stays QTableView's own.
  return {QTableView::minimumSizeHint().width(), height};
}

QModelIndex TImageListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const QAbstractItemModel* list = model();
  if (list && list->rowCount() > 0 && (action == MoveHome || action == MoveEnd)) {
    // With no current index, column() is -1, so the move lands in column 0.
    const int column = std::max(0, currentIndex().column());
    return list->index(action == MoveHome ? 0 : list->rowCount() - 1, column);
  }
  return QTableView::moveCursor(action, modifiers);
}

void TImageListView::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  // The hint is drawn after the table, so it lies on top. It goes as soon as a row exists or the
  // hint is empty; a view without a model still shows it.
  if (emptyHint_.isEmpty() || (model() && model()->rowCount() > 0)) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  // 12 px of margin on each side; long hints wrap within that.
  painter.drawText(viewport()->rect().adjusted(12, 12, -12, -12),
                   Qt::AlignCenter | Qt::TextWordWrap, emptyHint_);
}

}  // namespace brisklume::ui
