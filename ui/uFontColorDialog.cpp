/*
 * Builds the watermark font dialog from a colour box and OK and Cancel buttons. A QFontDialog,
 * embedded as a child widget above them, is added on first use. font_ and color_ hold the
 * committed choice: execute copies them into the controls, runs the dialog modally and copies the
 * controls back only on OK. toTFont and setFromTFont convert between that choice and the core's
 * TFont, with sizes in whole points.
 */
#include "ui/uFontColorDialog.h"

#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/Controls.h"
#include "ui/QtBitmap.h"

namespace brisklume::ui {

TFontColorDialog::TFontColorDialog(QWidget* parent)
    : QDialog(parent), font_(QStringLiteral("Tahoma"), 8) {
  setObjectName(QStringLiteral("fdWatermarkFont"));
  setWindowTitle(tr("Watermark font"));
  setModal(true);

  colorBox_ = new TColorBox(this);
  colorBox_->setObjectName(QStringLiteral("cbFontColor"));
  auto* colorRow = new QFormLayout;
  auto* colorLabel = new QLabel(tr("Color"), this);
  colorLabel->setObjectName(QStringLiteral("lblFontColor"));
  colorLabel->setBuddy(colorBox_);
  colorRow->addRow(colorLabel, colorBox_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  layout_ = new QVBoxLayout(this);
  layout_->addLayout(colorRow);
  layout_->addWidget(buttons);
}

QFontDialog& TFontColorDialog::fontChooser() {
  if (!fontChooser_) {
    // Made on first use: it reads the font database, a good part of the
    // window's start-up otherwise. It serves as a plain widget in this one.
    fontChooser_ = new QFontDialog(this);
    fontChooser_->setObjectName(QStringLiteral("fdFontChooser"));
    // Qt::Widget turns the chooser into a child widget of this window rather than a window of its
    // own. NoButtons leaves OK and Cancel to this dialog's buttons.
    fontChooser_->setWindowFlags(Qt::Widget);
    fontChooser_->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    // Index 0 places the chooser above the colour row and the buttons.
    layout_->insertWidget(0, fontChooser_);
  }
  return *fontChooser_;
}

void TFontColorDialog::setSelectedFont(const QFont& font) { font_ = font; }

void TFontColorDialog::setColor(const QColor& color) {
  // An invalid colour is ignored and the previous colour stays.
  if (color.isValid()) color_ = color;
}

bool TFontColorDialog::execute() {
  // Calling fontChooser here creates the chooser on the first execute.
  fontChooser().setCurrentFont(font_);
  colorBox_->setSelectedColor(color_);
  if (exec() != QDialog::Accepted) return false;
  // Reached only on OK, so Cancel leaves font_ and color_ as they were.
  font_ = fontChooser().currentFont();
  color_ = colorBox_->selectedColor();
  return true;
}

TFont TFontColorDialog::toTFont() const {
  TFont font;
  font.name = font_.family().toStdString();
  // Sizes are whole points; a font set in pixels is converted at 96 dpi.
  const double points = font_.pointSizeF() > 0 ? font_.pointSizeF() : font_.pixelSize() * 0.75;
  // Rounds to the nearest point with a minimum of 1: 7.5 becomes 8 and 0.3 becomes 1.
  font.size = std::max(1, int(std::lround(points)));
  font.bold = font_.bold();
  font.italic = font_.italic();
  font.underline = font_.underline();
  font.strikeOut = font_.strikeOut();
  font.color = ToTColor(color_);
  return font;
}

void TFontColorDialog::setFromTFont(const TFont& font) {
  QFont chosen(QString::fromStdString(font.name));
  // The size is taken as points. QFont rejects a size of 0 or less, which leaves its default size
  // in place.
  chosen.setPointSize(font.size);
  chosen.setBold(font.bold);
  chosen.setItalic(font.italic);
  chosen.setUnderline(font.underline);
  chosen.setStrikeOut(font.strikeOut);
  setSelectedFont(chosen);
  setColor(ToQColor(font.color));
}

}  // namespace brisklume::ui
