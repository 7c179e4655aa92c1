/*
 * Runs the packing progress window, a fixed-size dialog that does not block and whose two gauges
 * and item label are handed to callers through accessors. The first setItemLabel saves the label's
 * earlier text, and reset restores it. showEvent centres the window on each show the program
 * makes, and closeEvent refuses closes that come from the user. resizeEvent stretches the gauges
 * and labels to the window's width less the margins. The file also fills printf-like placeholders
 * in message texts, which FormatCompressItem uses to build the label for a ZIP item.
 */
#include "ui/uCompressProgress.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>

#include "ui/Controls.h"
#include "ui/MessageStrings.h"
#include "ui_uCompressProgress.h"

namespace brisklume::ui {

namespace {
// Gap left at each side when resizeEvent stretches the gauges and labels.
constexpr int kMargin = 8;
}

TfrmCompressProgress::TfrmCompressProgress(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TfrmCompressProgress>()) {
  ui_->setupUi(this);
  setModal(false);
  setFixedSize(kClientWidth, kClientHeight);
}

TfrmCompressProgress::~TfrmCompressProgress() = default;

void TfrmCompressProgress::reset() {
  ui_->pbItem->setValue(0);
  ui_->pbTotal->setValue(0);
  // Only an overridden label is restored, so calling reset on a label that was never overridden
  // leaves its text alone.
  if (itemLabelOverridden_) {
    ui_->lblCompressItemProgress->setText(itemLabelBeforeOverride_);
    itemLabelOverridden_ = false;
  }
}

void TfrmCompressProgress::setItemLabel(const QString& text) {
  // The text is saved only on the first override. Repeated calls therefore still restore the
  // original text, not the previous item's text.
  if (!itemLabelOverridden_) {
    itemLabelBeforeOverride_ = ui_->lblCompressItemProgress->text();
    itemLabelOverridden_ = true;
  }
  ui_->lblCompressItemProgress->setText(text);
}

QString TfrmCompressProgress::itemLabel() const { return ui_->lblCompressItemProgress->text(); }
Gauge* TfrmCompressProgress::itemGauge() const { return ui_->pbItem; }
Gauge* TfrmCompressProgress::totalGauge() const { return ui_->pbTotal; }

void TfrmCompressProgress::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous shows come from the window system, for example when a minimised window is
  // restored. Skipping them means only the program's own show recentres the window.
  if (event->spontaneous()) return;
  // Falls back to the primary screen while the window has no screen of its own yet.
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TfrmCompressProgress::closeEvent(QCloseEvent* event) {
  // No close button, and Alt+F4 must not hide the packing either; the
  // program's own close (when the application quits) still goes through.
  if (event->spontaneous()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TfrmCompressProgress::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Example: a width of 390 leaves 374 pixels for each follower. qMax keeps a window narrower than
  // 16 pixels from producing a negative width.
  const int width = qMax(0, event->size().width() - 2 * kMargin);
  for (QWidget* follower : {static_cast<QWidget*>(ui_->pbItem), static_cast<QWidget*>(ui_->pbTotal),
                            static_cast<QWidget*>(ui_->lblCompressItemProgress),
                            static_cast<QWidget*>(ui_->lblCompressTotalProgress)})
    follower->resize(width, follower->height());
}

QString FillMessagePlaceholders(const QString& text, const QStringList& arguments) {
  // %% | %[index:]d | %[index:]s
  static const QRegularExpression placeholder(QStringLiteral("%(%|(?:(\\d+):)?([ds]))"));
  QString filled;
  int next = 0;
  qsizetype copiedTo = 0;
  // Text between matches is copied unchanged and each match is replaced; copiedTo marks where the
  // last match ended.
  for (auto it = placeholder.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    filled += QStringView(text).mid(copiedTo, match.capturedStart() - copiedTo);
    copiedTo = match.capturedEnd();
    // "%%" becomes one percent sign and does not advance the argument counter.
    if (match.captured(1) == QLatin1String("%")) {
      filled += QLatin1Char('%');
      continue;
    }
    // An explicit index also moves the implicit counter. With "%1:s %s" and arguments A, B, C, the
    // first placeholder gives B and sets next to 2, so the second gives C and the result is "B C".
    const int index = match.hasCaptured(2) ? match.captured(2).toInt() : next;
    next = index + 1;
    // A placeholder past the last argument is copied as it is: with three arguments, a fourth "%d"
    // stays "%d".
    filled += index < arguments.size() ? arguments[index] : match.captured(0);
  }
  filled += QStringView(text).mid(copiedTo);
  return filled;
}

QString FormatCompressItem(int number, int count, const QString& fileName) {
  return FillMessagePlaceholders(MessageText(kMsgCompressItem),
                                 {QString::number(number), QString::number(count), fileName});
}

}  // namespace brisklume::ui
