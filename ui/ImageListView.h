// The image list's view: a table of the pictures, whole rows selected, that
// shows what to do while it is empty, and where Home and End go to the
// first and last picture (selecting it, as the arrow keys do) rather than
// to the ends of a row.
#pragma once

#include <QTableView>

namespace brisklume::ui {

class TImageListView : public QTableView {
  Q_OBJECT
 public:
  explicit TImageListView(QWidget* parent = nullptr);
  // Drawn in the middle of the empty list.
  void setEmptyHint(const QString& hint);
  QString emptyHint() const { return emptyHint_; }
  // Room for the header and a few rows, so that a small window still shows
  // some pictures.
  QSize minimumSizeHint() const override;
  static constexpr int kRowsInSight = 3;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString emptyHint_;
};

}  // namespace brisklume::ui
