#include "ui/ImageListView.h"

#include <QPainter>

namespace brisklume::ui {

TImageListView::TImageListView(QWidget* parent) : QTableView(parent) {}

void TImageListView::setEmptyHint(const QString& hint) {
  emptyHint_ = hint;
  viewport()->update();
}

QModelIndex TImageListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const QAbstractItemModel* list = model();
  if (list && list->rowCount() > 0 && (action == MoveHome || action == MoveEnd)) {
    const int column = std::max(0, currentIndex().column());
    return list->index(action == MoveHome ? 0 : list->rowCount() - 1, column);
  }
  return QTableView::moveCursor(action, modifiers);
}

void TImageListView::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  if (emptyHint_.isEmpty() || (model() && model()->rowCount() > 0)) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  painter.drawText(viewport()->rect().adjusted(12, 12, -12, -12),
                   Qt::AlignCenter | Qt::TextWordWrap, emptyHint_);
}

}  // namespace brisklume::ui
