// A small modal dialog that asks for one line of text, laid out in dialog
// units of its font so that it scales with the system font.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QFontMetrics;
class QWidget;

namespace brisklume::ui {

// a * b / c rounded to the nearest integer, halves away from zero; -1 for c = 0.
int MulDiv(int a, int b, int c);

// The dialog-unit base of a font: the average width of the 52 letters A-Z and
// a-z (integer division) and the line height.
QSize AverageCharSize(const QFontMetrics& metrics);

// Where everything of the input dialog goes for an average character size
// cx x cy. Heights the dialog does not fix (label, edit box) are left to the
// controls.
struct TInputQueryLayout {
  QSize client;
  QPoint prompt;
  QPoint edit;
  int editWidth = 0;
  QRect okButton;
  QRect cancelButton;
};
TInputQueryLayout InputQueryLayout(QSize charSize);

// The top-left corner of a window of `size` centred on `owner`, then kept
// inside `screen`: first pulled left/up so that it ends at the screen's right
// and bottom edges, then pushed right/down so that its top-left corner (and
// with it the caption) is on the screen.
QPoint CentredPosition(const QRect& owner, QSize size, const QRect& screen);

// Shows the dialog modally with `value` in the edit box, all text selected.
// True when confirmed with OK: `value` then holds the entered text. False on
// Cancel or Escape, `value` unchanged. Without an owner the dialog is centred
// on the screen.
bool InputQueryEx(const QString& caption, const QString& prompt, QString& value, QWidget* owner);

}  // namespace brisklume::ui
