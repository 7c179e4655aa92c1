/*
 * Builds and runs the single-line input dialog. It measures the dialog font's average character,
 * turns the fixed dialog-unit layout into pixels with MulDiv, and places the label, edit box and
 * buttons there. It then centres the window on its owner, or on the screen, and keeps it inside
 * the available area. The caller's value is written back only after OK.
 */
#include "ui/uInputQueryEx.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <cstdint>

#include "ui/MessageStrings.h"

namespace brisklume::ui {

namespace {

// The edit box accepts at most this many characters, and longer starting text is cut to fit.
constexpr int kMaxValueLength = 255;

QRect ScreenOf(const QWidget* owner) {
  // With no screen the rect is invalid, so CentredPosition skips the clamping.
  QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

QRect OwnerFrame(const QWidget* owner, const QRect& screen) {
  // Uses the owner's top-level window, so a child widget owner still centres the dialog on its
  // window.
  return owner ? owner->window()->frameGeometry() : screen;
}

}  // namespace

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const std::int64_t product = std::int64_t(a) * b;
  const std::int64_t magnitude = (product < 0 ? -product : product);
  const std::int64_t divisor = c < 0 ? -std::int64_t(c) : std::int64_t(c);
  // Adding half the divisor before dividing rounds halves upward in magnitude. For 7*1/2 this
  // gives (14+2)/4 = 4, and the sign is applied afterwards.
  const std::int64_t rounded = (2 * magnitude + divisor) / (2 * divisor);
  return int((product < 0) != (c < 0) ? -rounded : rounded);
}

QSize AverageCharSize(const QFontMetrics& metrics) {
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return {metrics.horizontalAdvance(letters) / 52, metrics.height()};
}

TInputQueryLayout InputQueryLayout(QSize charSize) {
  const int cx = charSize.width();
  const int cy = charSize.height();
  // Horizontal units are a quarter of the character width and vertical units an eighth of its
  // height. With cx=7 and cy=16, the client is MulDiv(180,7,4)=315 by MulDiv(63,16,8)=126.
  const auto x = [cx](int units) { return MulDiv(units, cx, 4); };
  const auto y = [cy](int units) { return MulDiv(units, cy, 8); };
  TInputQueryLayout layout;
  layout.client = {x(180), y(63)};
  layout.prompt = {x(8), y(8)};
  layout.edit = {layout.prompt.x(), y(19)};
  layout.editWidth = x(164);
  const QSize button(x(50), y(14));
  layout.okButton = QRect(QPoint(x(38), y(41)), button);
  layout.cancelButton = QRect(QPoint(x(92), y(41)), button);
  return layout;
}

QPoint CentredPosition(const QRect& owner, QSize size, const QRect& screen) {
  int left = owner.left() + (owner.width() - size.width()) / 2;
  int top = owner.top() + (owner.height() - size.height()) / 2;
  if (screen.isValid()) {
    // right()+1 is the first column past the screen, because right() is left+width-1. Left and top
    // are clamped last, so they win when the window is larger than the screen.
    if (left + size.width() > screen.right() + 1) left = screen.right() + 1 - size.width();
    if (top + size.height() > screen.bottom() + 1) top = screen.bottom() + 1 - size.height();
    if (left < screen.left()) left = screen.left();
    if (top < screen.top()) top = screen.top();
  }
  return {left, top};
}

bool InputQueryEx(const QString& caption, const QString& prompt, QString& value, QWidget* owner) {
  QDialog dialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  dialog.setObjectName(QStringLiteral("InputQueryEx"));
  dialog.setWindowTitle(caption);
  const TInputQueryLayout layout = InputQueryLayout(AverageCharSize(QFontMetrics(dialog.font())));
  dialog.setFixedSize(layout.client);

  auto* label = new QLabel(prompt, &dialog);
  label->move(layout.prompt);
  label->adjustSize();

  auto* edit = new QLineEdit(&dialog);
  edit->setObjectName(QStringLiteral("edtValue"));
  edit->setMaxLength(kMaxValueLength);
  edit->setText(value);
  // The layout fixes only the width; the height comes from the edit box itself.
  edit->setGeometry(QRect(layout.edit, QSize(layout.editWidth, edit->sizeHint().height())));
  edit->selectAll();
  label->setBuddy(edit);

  auto* ok = new QPushButton(MessageText(kMsgOk), &dialog);
  ok->setObjectName(QStringLiteral("btnOk"));
  ok->setGeometry(layout.okButton);
  ok->setDefault(true);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);

  auto* cancel = new QPushButton(MessageText(kMsgCancel), &dialog);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  cancel->setGeometry(layout.cancelButton);
  // Keeps Cancel from becoming the default while focused, so Enter still means OK.
  cancel->setAutoDefault(false);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);  // Escape too

  const QRect screen = ScreenOf(owner);
  dialog.move(CentredPosition(OwnerFrame(owner, screen), dialog.frameGeometry().size(), screen));
  edit->setFocus();

  if (dialog.exec() != QDialog::Accepted) return false;
  value = edit->text();
  return true;
}

}  // namespace brisklume::ui
