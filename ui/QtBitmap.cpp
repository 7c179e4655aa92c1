/*
 * Copies pixels one at a time between the core's TBitmap and QImage, swapping byte order on the
 * way. A TBitmap row holds blue, green, red and, in 32-bit rasters, alpha for each pixel, while a
 * QRgb packs them as ARGB.
 */
#include "ui/QtBitmap.h"

namespace brisklume::ui {

QImage ToQImage(const TBitmap& bitmap) {
  if (bitmap.empty()) return {};
  const bool alpha = bitmap.pixelFormat() == pf32bit;
  QImage image(bitmap.width(), bitmap.height(),
               alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  for (int y = 0; y < bitmap.height(); ++y) {
    const std::uint8_t* source = bitmap.scanLine(y);
    auto* target = reinterpret_cast<QRgb*>(image.scanLine(y));
    // Steps through the source by bytesPerPixel; without alpha every pixel gets 255.
    for (int x = 0; x < bitmap.width(); ++x, source += bitmap.bytesPerPixel())
      target[x] = qRgba(source[2], source[1], source[0], alpha ? source[3] : 255);
  }
  return image;
}

QImage ToTransparentQImage(const TBitmap& bitmap, TColor transparent) {
  // Only the colour channels are compared, so each pixel of the key colour becomes 0 (transparent
  // black) whatever its alpha.
  QImage image = ToQImage(bitmap).convertToFormat(QImage::Format_ARGB32);
  const QRgb key = qRgb(RedOf(transparent), GreenOf(transparent), BlueOf(transparent));
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((row[x] & RGB_MASK) == (key & RGB_MASK)) row[x] = 0;
  }
  return image;
}

TBitmap ToBitmap(const QImage& image) {
  if (image.isNull()) return {};
  const bool alpha = image.hasAlphaChannel();
  // Converting first means every row is read as 32-bit QRgb, whatever format the image had.
  const QImage source = image.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  TBitmap bitmap =
      TBitmap::ForOverwrite(source.width(), source.height(), alpha ? pf32bit : pf24bit);
  for (int y = 0; y < source.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(y));
    std::uint8_t* target = bitmap.scanLine(y);
    for (int x = 0; x < source.width(); ++x) {
      *target++ = std::uint8_t(qBlue(row[x]));
      *target++ = std::uint8_t(qGreen(row[x]));
      *target++ = std::uint8_t(qRed(row[x]));
      // The alpha byte is written only for a 32-bit raster.
      if (alpha) *target++ = std::uint8_t(qAlpha(row[x]));
    }
  }
  return bitmap;
}

QColor ToQColor(TColor color) { return QColor(RedOf(color), GreenOf(color), BlueOf(color)); }

TColor ToTColor(const QColor& color) {
  const QColor rgb = color.toRgb();
  // toRgb converts other colour specs first; alpha is dropped.
  return RGBColor(std::uint8_t(rgb.red()), std::uint8_t(rgb.green()), std::uint8_t(rgb.blue()));
}

}  // namespace brisklume::ui
