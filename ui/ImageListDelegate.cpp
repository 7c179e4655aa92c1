#include "ui/ImageListDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "core/PicturePipeline.h"
#include "core/PicturePlan.h"
#include "platform/FileReading.h"
#include "platform/Picture.h"
#include "ui/PictureFileList.h"
#include "ui/PictureListModel.h"
#include "ui/QtBitmap.h"

namespace brisklume::ui {

namespace {

// How many times the thumbnail's side a reduced decode keeps at least, so
// that the smooth scaling after it still has pixels to average.
constexpr int kThumbnailDecodeMargin = 2;

// The picture upright, as viewers show it, decoded at a reduced size where
// its decoder has one (a WebP's scaled decode, a HEIF's embedded
// thumbnail) and the picture is much larger than the square of `side`.
TBitmap LoadShrunkAsShown(const std::filesystem::path& path, int side) {
  const PictureFormat named = FormatOfPath(path);
  const ReadOnlyFile file(path);
  const PictureInput input = ReadPictureInput(file, named, kDefaultMaxPixels);
  const int least = kThumbnailDecodeMargin * side;
  const ReducedSizeRule rule = [least](int width, int height) {
    std::optional<std::pair<int, int>> size;
    const int longer = std::max(width, height);
    if (longer <= least) return size;  // whole
    const double scale = double(least) / longer;
    size = std::pair(std::max(1, int(std::ceil(width * scale))),
                     std::max(1, int(std::ceil(height * scale))));
    return size;
  };
  TPicture picture;
  if (std::optional<ReducedPicture> reduced = DecodeReducedInput(file, input, kDefaultMaxPixels, rule))
    picture = std::move(reduced->picture);
  else
    picture = DecodePictureInput(file, input, kDefaultMaxPixels);
  TurnUpright(picture.bitmap, picture.metadata);
  return std::move(picture.bitmap);
}

}  // namespace

QImage MakeThumbnail(const QString& path, int side) {
  QImageReader reader(path);
  reader.setAutoTransform(true);  // upright, as viewers show it
  const QSize full = reader.size();
  if (full.isValid() && (full.width() > side || full.height() > side))
    reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
  QImage image = reader.read();
  // Formats Qt reads without a plugin (WebP, HEIC, AVIF, ...) or not at all
  // come through the program's own loader, shrunk on load where it can.
  if (image.isNull()) {
    try {
      image = ToQImage(LoadShrunkAsShown(NativePath(path), side));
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
