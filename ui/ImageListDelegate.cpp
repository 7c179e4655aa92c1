#include "ui/ImageListDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPointer>

#include <optional>

#include "core/PicturePipeline.h"
#include "ui/PictureFileList.h"
#include "ui/QtBitmap.h"

namespace brisklume::ui {

namespace {

constexpr int kTextPadding = 4;
constexpr int kNameFolderGap = 10;

}  // namespace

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
  pool_.start([self, path] {
    const QImage image = MakeThumbnail(path, kThumbnailSide);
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
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  const QString path = item.text;
  const QFileInfo info(path);
  const QWidget* widget = option.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();

  // The thumbnail's room comes off the left of the text.
  if (thumbnails_) {
    item.decorationSize = QSize(kThumbnailSide, kThumbnailSide);
    item.features |= QStyleOptionViewItem::HasDecoration;
    item.decorationPosition = QStyleOptionViewItem::Left;
  }
  // The style draws the row and the name, in the colours of the skin.
  item.text = info.fileName();
  item.textElideMode = Qt::ElideMiddle;
  style->drawControl(QStyle::CE_ItemViewItem, &item, painter, widget);

  if (thumbnails_) {
    if (const std::optional<QImage> image = thumbnail(path)) {
      if (!image->isNull()) {
        QRect target(QPoint(), image->size());
        target.moveCenter(
            style->subElementRect(QStyle::SE_ItemViewItemDecoration, &item, widget).center());
        painter->drawImage(target, *image);
      }
    } else {
      RequestThumbnail(path);
    }
  }

  // The folder follows the name, fainter, elided in its middle.
  const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
  const QFontMetrics metrics(item.font);
  const int folderLeft = textRect.left() + metrics.horizontalAdvance(item.text) + kNameFolderGap;
  const QRect folderArea(folderLeft, textRect.top(), textRect.right() - folderLeft + 1,
                         textRect.height());
  if (folderArea.width() <= metrics.averageCharWidth() * 3) return;
  const QPalette& palette = widget ? widget->palette() : option.palette;
  const bool selected = option.state.testFlag(QStyle::State_Selected);
  const bool active = option.state.testFlag(QStyle::State_Active);
  QColor folderColor =
      palette.color(selected && active ? QPalette::HighlightedText : QPalette::Text);
  folderColor.setAlphaF(0.6f);
  painter->save();
  painter->setFont(item.font);
  painter->setPen(folderColor);
  painter->drawText(folderArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    metrics.elidedText(QDir::toNativeSeparators(info.path()), Qt::ElideMiddle,
                                       folderArea.width()));
  painter->restore();
}

QSize TImageListDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  const QSize base = QStyledItemDelegate::sizeHint(option, index);
  return {base.width(), rowHeight()};
}

}  // namespace brisklume::ui
