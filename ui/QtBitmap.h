// Conversions between the core's raster and QImage, for showing pictures in
// the windows and handing Qt pictures to the core.
#pragma once

#include <QColor>
#include <QImage>

#include "platform/Bitmap.h"

namespace brisklume::ui {

// A 24-bit raster becomes an opaque image, a 32-bit one keeps its alpha.
QImage ToQImage(const TBitmap& bitmap);

// Like ToQImage, with every pixel of the colour `transparent` made fully
// transparent: how a picture with a transparent colour is drawn.
QImage ToTransparentQImage(const TBitmap& bitmap, TColor transparent);

// A 32-bit raster when the image has an alpha channel, else a 24-bit one.
TBitmap ToBitmap(const QImage& image);

// Colours: TColor is 0x00BBGGRR.
QColor ToQColor(TColor color);
TColor ToTColor(const QColor& color);

}  // namespace brisklume::ui
