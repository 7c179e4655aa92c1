// The watermark font dialog: Qt's font dialog (face, style, size, underline,
// strike-out) with a colour choice beside it, since Qt's own has no colour.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>

#include "platform/TextRenderer.h"

class QFontDialog;
class QVBoxLayout;

namespace brisklume::ui {

class TColorBox;

class TFontColorDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TFontColorDialog(QWidget* parent = nullptr);

  // The chosen font and colour; black "Tahoma", 8 points at first.
  QFont selectedFont() const { return font_; }
  void setSelectedFont(const QFont& font);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

  // Shows the dialog modally; OK takes the choice, Cancel keeps the old one.
  bool execute();

  // The choice as the core's font description, and back.
  TFont toTFont() const;
  void setFromTFont(const TFont& font);

 private:
  QFontDialog& fontChooser();

  QVBoxLayout* layout_;
  QFontDialog* fontChooser_ = nullptr;
  TColorBox* colorBox_;
  QFont font_;
  QColor color_ = Qt::black;
};

}  // namespace brisklume::ui
