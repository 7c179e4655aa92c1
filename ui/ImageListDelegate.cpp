#include "ui/ImageListDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QPainter>

#include <cmath>
#include <optional>

#include "core/PicturePipeline.h"
#include "ui/PictureFileList.h"
#include "ui/PictureListModel.h"
#include "ui/QtBitmap.h"

namespace brisklume::ui {

QImage MakeThumbnail(const QString& path, int side) {
  QImageReader reader(path);
  reader.setAutoTransform(true);  // upright, as viewers show it
  const QSize full = reader.size();
  if (full.isValid() && (full.width() > side || full.height() > side))
    reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  QImage image = reader.read();
  // Formats Qt reads without a plugin (HEIC, AVIF, ...) or not at all come
  // through the program's own loader, at full size.
  if (image.isNull()) {
    try {
      image = ToQImage(LoadPictureAsShown(NativePath(path)));
    } catch (...) {
      return {};
    }
  }
  if (image.width() > side || image.height() > side)
    image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  return image;
}

TImageListDelegate::TImageListDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), view_(view) {
  // One thread: thumbnails come in list order and leave the cores to runs.
  pool_.setMaxThreadCount(1);
}

TImageListDelegate::~TImageListDelegate() {
  pool_.clear();
  pool_.waitForDone();
}

void TImageListDelegate::setThumbnails(bool on) {
  thumbnails_ = on;
  view_->viewport()->update();
}

int TImageListDelegate::rowHeight() const {
  const int text = view_->fontMetrics().height() + 6;
  return thumbnails_ ? std::max(text, kThumbnailSide + 6) : text;
}

std::optional<QImage> TImageListDelegate::thumbnail(const QString& path) const {
  const auto found = made_.constFind(path);
  if (found == made_.constEnd()) return std::nullopt;
  return *found;
}

void TImageListDelegate::RequestThumbnail(const QString& path) const {
  if (requested_.contains(path)) return;
  requested_.insert(path);
  auto* self = const_cast<TImageListDelegate*>(this);
  // Made with the screen's own pixels, drawn at the list's size.
  const qreal ratio = view_->devicePixelRatioF();
  pool_.start([self, path, ratio] {
    QImage image = MakeThumbnail(path, int(std::ceil(kThumbnailSide * ratio)));
    image.setDevicePixelRatio(ratio);
    QMetaObject::invokeMethod(
        self, [self, path, image] { self->TakeThumbnail(path, image); }, Qt::QueuedConnection);
  });
}

void TImageListDelegate::TakeThumbnail(const QString& path, const QImage& image) {
  made_.insert(path, image);
  view_->viewport()->update();
  emit thumbnailMade(path);
}

void TImageListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  if (!thumbnails_ || index.column() != 0) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // The thumbnail's room comes off the left of the name.
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  item.decorationSize = QSize(kThumbnailSide, kThumbnailSide);
  item.features |= QStyleOptionViewItem::HasDecoration;
  item.decorationPosition = QStyleOptionViewItem::Left;
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

  const QString path = index.data(PictureListModel::kPathRole).toString();
  if (const std::optional<QImage> image = thumbnail(path)) {
    if (!image->isNull()) {
      QRect target(QPoint(), image->deviceIndependentSize().toSize());
      target.moveCenter(
          style->subElementRect(QStyle::SE_ItemViewItemDecoration, &item, widget).center());
      painter->drawImage(target, *image);
    }
  } else {
    RequestThumbnail(path);
  }
}

QSize TImageListDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const QSize base = QStyledItemDelegate::sizeHint(option, index);
  return {base.width(), rowHeight()};
}

}  // namespace brisklume::ui
