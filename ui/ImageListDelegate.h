// How the image list draws its entries: as the style draws a table's cells,
// and in the thumbnail view with a small picture before each name. Thumbnails
// are made on a worker thread at the screen's own pixels and kept while the
// list lives.
#pragma once

#include <QHash>
#include <QImage>
#include <QSet>
#include <QStyledItemDelegate>
#include <QThreadPool>

#include <optional>

class QAbstractItemView;

namespace brisklume::ui {

class TImageListDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int kThumbnailSide = 48;  // in the list's own units

  explicit TImageListDelegate(QAbstractItemView* view);
  ~TImageListDelegate() override;  // waits for the thumbnails in the making

  bool thumbnails() const { return thumbnails_; }
  void setThumbnails(bool on);
  // The height of a row in the current view.
  int rowHeight() const;
  // The thumbnail of `path` once made (a null image when the file cannot be
  // read); nothing until then. Its device pixel ratio is the screen's.
  std::optional<QImage> thumbnail(const QString& path) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 signals:
  void thumbnailMade(const QString& path);

 private:
  void RequestThumbnail(const QString& path) const;
  void TakeThumbnail(const QString& path, const QImage& image);

  QAbstractItemView* view_;
  bool thumbnails_ = false;
  QHash<QString, QImage> made_;
  mutable QSet<QString> requested_;
  // Last: it goes first, waiting for the tasks that report to this object.
  mutable QThreadPool pool_;
};

// The picture of `path` scaled to fit a square of `side` pixels (decoded at
// a reduced size where the format allows); a null image when unreadable.
QImage MakeThumbnail(const QString& path, int side);

}  // namespace brisklume::ui
