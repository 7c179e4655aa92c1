/*
 * Drives the preview from the current picture and the two toggles. It asks ResultPreview for the
 * original and, with Result on, for the made picture, and it keeps only answers for the current
 * picture. A short single-shot timer turns a burst of option or view-size changes into one
 * request. A second timer blanks the view if the previous picture is still shown once that timer
 * runs out. Show draws one picture, or both side by side, and sets the size label.
 */
#include "ui/PreviewPane.h"

#include <QLabel>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

#include "ui/Controls.h"
#include "ui/MessageStrings.h"
#include "ui/RunMessages.h"

namespace brisklume::ui {

namespace {

constexpr int kSettleInterval = 10;  // ms: a burst of changes makes one request
constexpr int kBlankInterval = 150;  // ms: how long the last picture may stand for the next

}  // namespace

PreviewPane::PreviewPane(TPictureView& view, QLabel& info, QToolButton& result,
                         QToolButton& sideBySide, std::function<BatchOptions()> options,
                         QObject* parent)
    : QObject(parent),
      view_(view),
      info_(info),
      result_(result),
      sideBySide_(sideBySide),
      options_(std::move(options)),
      settle_(new QTimer(this)),
      blank_(new QTimer(this)) {
  settle_->setSingleShot(true);
  settle_->setInterval(kSettleInterval);
  blank_->setSingleShot(true);
  blank_->setInterval(kBlankInterval);
  // The checked state of these buttons is the pane's only record of its mode.
  for (QToolButton* toggle : {&result_, &sideBySide_}) {
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
  }
  ShowMessageTexts();
  connect(settle_, &QTimer::timeout, this, [this] { Request(false); });
  connect(blank_, &QTimer::timeout, this, &PreviewPane::Blank);
  connect(&worker_, &ResultPreview::ready, this, &PreviewPane::Take);
  connect(&result_, &QToolButton::toggled, this, [this](bool on) {
    // Turning Result off also turns off side by side, stops a pending request, cancels the
    // worker's queued job and drops the made picture, so an old result cannot show when Result is
    // turned back on.
    if (!on) {
      sideBySide_.setChecked(false);
      settle_->stop();
      worker_.Cancel();
      made_.reset();
    }
    Show();
    // With Result on, this asks for the made picture. With it off, it asks only for an original
    // that is still missing.
    Request(false);
  });
  connect(&sideBySide_, &QToolButton::toggled, this, [this](bool on) {
    // Side by side shows a result: it switches "Result" on with it.
    if (on && !result_.isChecked()) {
      // Checking Result runs that button's own handler, which shows and requests, so this handler
      // returns to avoid doing it twice.
      result_.setChecked(true);
      return;
    }
    Show();
  });
  info_.setAttribute(Qt::WA_TransparentForMouseEvents);
  ShowInfo(QString());
}

PreviewPane::~PreviewPane() = default;

bool PreviewPane::showsResult() const { return result_.isChecked(); }
bool PreviewPane::sideBySide() const { return sideBySide_.isChecked(); }

void PreviewPane::ShowMessageTexts() {
  result_.setText(MessageText(kMsgResult));
  sideBySide_.setText(MessageText(kMsgSideBySide));
  result_.adjustSize();
  sideBySide_.adjustSize();
  Show();
}

void PreviewPane::setPicture(const QString& path) {
  // Same picture: nothing to do once its original has come, or when both are empty. Otherwise the
  // old answers and the worker's queued job are dropped before asking again.
  if (path == picture_ && (original_ || path.isEmpty())) return;
  picture_ = path;
  original_.reset();
  made_.reset();
  settle_->stop();
  worker_.Cancel();
  if (path.isEmpty()) {
    // The size label keeps telling of the last picture shown.
    blank_->stop();
    view_.clearPicture();
    view_.clearComparison();
    return;
  }
  // The old picture stays until the new original comes, or until blank_ fires after
  // kBlankInterval.
  blank_->start();
  Request(true);
}

void PreviewPane::Clear() {
  setPicture(QString());
  ShowInfo(QString());
}

void PreviewPane::OptionsChanged() {
  // Only a shown result depends on the options. Restarting the timer on each change sends one
  // request kSettleInterval after the last change.
  if (showsResult() && !picture_.isEmpty()) settle_->start();
}

void PreviewPane::ViewResized() {
  if (picture_.isEmpty()) return;
  // The original was fitted to the old view size, so the next request reads it again.
  originalOutdated_ = true;
  settle_->start();
}

QSize PreviewPane::FitArea() const {
  // In device pixels: a 400x300 view at ratio 2 asks for 800x600.
  return view_.contentsRect().size() * view_.devicePixelRatioF();
}

void PreviewPane::Request(bool withOriginal) {
  if (picture_.isEmpty()) return;
  std::optional<BatchOptions> options;
  if (showsResult()) options = options_();
  // The original is asked for, along with the result when Result is on, if it is asked for
  // outright, outdated or not yet come. Otherwise only the result is asked for, and nothing at all
  // with Result off.
  if (withOriginal || originalOutdated_ || !original_) {
    originalOutdated_ = false;
    worker_.RequestWithOriginal(picture_, std::move(options), FitArea());
  } else if (options)
    worker_.Request(picture_, std::move(*options), FitArea());
}

void PreviewPane::Take(const ResultPicture& answer) {
  if (answer.source != picture_) return;
  (answer.original ? original_ : made_) = answer;
  // The blank timer stops only once the picture that the current mode shows has come.
  const bool arrived = showsResult() ? made_.has_value() : original_.has_value();
  if (arrived) blank_->stop();
  Show();
}

void PreviewPane::Show() {
  if (!sideBySide()) view_.clearComparison();
  const std::optional<ResultPicture>& shown = showsResult() ? made_ : original_;
  if (sideBySide()) {
    // Side by side draws as soon as either side is there; a missing side gets an empty Side. The
    // original's caption gives its file size, or the reason it is not shown.
    if (!original_ && !made_) return;
    const auto side = [](const std::optional<ResultPicture>& picture, const QString& caption) {
      if (!picture) return TPictureView::Side{};
      return TPictureView::Side{picture->image, QSize(picture->width, picture->height), caption};
    };
    QString originalCaption;
    if (original_)
      originalCaption = original_->skipReason.isEmpty()
                            ? MessageText(kMsgOriginal) + QStringLiteral(": ") +
                                  ResultInfoText(*original_) + QStringLiteral(", ") +
                                  FormatFileSize(original_->bytes)
                            : original_->skipReason;
    view_.clearPicture();
    view_.setComparison(side(original_, originalCaption),
                        side(made_, made_ ? ResultInfoText(*made_) : QString()));
    ShowInfo(QString());
    return;
  }
  if (!shown) return;  // the one shown stays until its successor comes, or goes blank
  // A skipped picture has a null image: the view clears and the label gives the reason.
  if (shown->image.isNull())
    view_.clearPicture();
  else
    view_.setPicture(shown->image);
  ShowInfo(ResultInfoText(*shown));
}

void PreviewPane::Blank() {
  view_.clearPicture();
  view_.clearComparison();
  ShowInfo(QString());
}

void PreviewPane::ShowInfo(const QString& text) {
  // A long text (a reason) wraps within the preview; a short one stays on
  // one line.
  const int room = std::max(60, view_.width() - 12);
  info_.setText(text);
  // Measured unwrapped first; only a text wider than the room wraps to it. In a 500-pixel view, a
  // 600-pixel text wraps at 488.
  info_.setWordWrap(false);
  info_.setMaximumWidth(QWIDGETSIZE_MAX);
  info_.adjustSize();
  if (info_.width() > room) {
    info_.setWordWrap(true);
    info_.setMaximumWidth(room);
    info_.resize(room, info_.heightForWidth(room));
  }
  info_.setVisible(!text.isEmpty());
}

}  // namespace brisklume::ui
