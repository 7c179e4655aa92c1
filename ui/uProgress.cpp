#include "ui/uProgress.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include "ui/Controls.h"
#include "ui_uProgress.h"

namespace brisklume::ui {

namespace {

constexpr int kGaugeTop = 33;
constexpr int kGaugePitch = 30;
// The overall line below the gauges (room for two lines of text), then the
// Stop button's row: the button and the margin under it.
constexpr int kOverallRow = 38;
constexpr int kButtonHeight = 25;
constexpr int kButtonRow = kButtonHeight + 9;

// Places a window's frame centred on the available area of its screen.
void CentreOnScreen(QWidget& window) {
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect frame = window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

}  // namespace

TfrmProgress::TfrmProgress(QWidget* parent)
    : QDialog(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TfrmProgress>()) {
  ui_->setupUi(this);
  setModal(false);
  gauges_ = {ui_->pbResizeProgress1, ui_->pbResizeProgress2, ui_->pbResizeProgress3,
             ui_->pbResizeProgress4};
  // Not the default button: Enter must not stop a run.
  ui_->btnStop->setAutoDefault(false);
  connect(ui_->btnStop, &QPushButton::clicked, this, [this] {
    ui_->btnStop->setEnabled(false);
    emit stopClicked();
  });
  prepareForRun(kGaugeCount);
}

TfrmProgress::~TfrmProgress() = default;

int TfrmProgress::ClientHeightFor(int threadCount) {
  // Workers past the fourth have no gauge, so the window stops growing there.
  const int shown = qBound(1, threadCount, kGaugeCount);
  return shown * kGaugePitch + kGaugeTop + kOverallRow + kButtonRow;
}

void TfrmProgress::prepareForRun(int threadCount) {
  const int shown = qBound(1, threadCount, kGaugeCount);
  for (int worker = 0; worker < kGaugeCount; ++worker) {
    gauges_[worker]->setValue(0);
    // Gauges of workers the run does not have would stand in the button's row.
    gauges_[worker]->setVisible(worker < shown);
  }
  setFixedSize(kClientWidth, ClientHeightFor(threadCount));
  // The overall line and the button follow the last gauge shown; the gauges
  // stay where they are.
  ui_->lblOverall->move(ui_->lblOverall->x(), height() - kButtonRow - kOverallRow + 2);
  ui_->lblOverall->clear();
  ui_->btnStop->move(ui_->btnStop->x(), height() - kButtonRow);
  ui_->btnStop->setEnabled(true);
  CentreOnScreen(*this);
}

QPushButton* TfrmProgress::stopButton() const { return ui_->btnStop; }
QLabel* TfrmProgress::overallLabel() const { return ui_->lblOverall; }
void TfrmProgress::setOverallText(const QString& text) { ui_->lblOverall->setText(text); }

Gauge* TfrmProgress::gaugeOfWorker(int worker) const {
  if (worker < 0 || worker >= kGaugeCount) return nullptr;
  return gauges_[worker];
}

void TfrmProgress::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) CentreOnScreen(*this);
}

void TfrmProgress::closeEvent(QCloseEvent* event) {
  // The close button, Alt+F4 or the window manager do not hide a running
  // run's progress: they ask to stop it. Closing by the program (e.g. when
  // the application quits) closes it without asking (QDialog's own handler
  // would go through reject, which asks).
  if (event->spontaneous()) {
    event->ignore();
    emit stopAsked();
    return;
  }
  event->accept();
}

}  // namespace brisklume::ui
