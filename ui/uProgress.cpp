#include "uProgress.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include "Controls.h"
#include "ui_uProgress.h"

namespace brisklume::ui {

namespace {

constexpr int kGaugeTop = 33;
constexpr int kGaugePitch = 30;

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
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui_(std::make_unique<Ui::TfrmProgress>()) {
  ui_->setupUi(this);
  setModal(false);
  gauges_ = {ui_->pbResizeProgress1, ui_->pbResizeProgress2, ui_->pbResizeProgress3,
             ui_->pbResizeProgress4};
  setFixedSize(kClientWidth, ClientHeightFor(kGaugeCount));
}

TfrmProgress::~TfrmProgress() = default;

int TfrmProgress::ClientHeightFor(int threadCount) {
  // Workers past the fourth have no gauge, so the window stops growing there.
  const int shown = qBound(1, threadCount, kGaugeCount);
  return shown * kGaugePitch + kGaugeTop;
}

void TfrmProgress::prepareForRun(int threadCount) {
  for (TGauge* gauge : gauges_) gauge->setValue(0);
  setFixedSize(kClientWidth, ClientHeightFor(threadCount));
  CentreOnScreen(*this);
}

TGauge* TfrmProgress::gaugeOfWorker(int worker) const {
  if (worker < 0 || worker >= kGaugeCount) return nullptr;
  return gauges_[worker];
}

void TfrmProgress::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) CentreOnScreen(*this);
}

void TfrmProgress::closeEvent(QCloseEvent* event) {
  // Alt+F4 or the window manager must not hide a running run's progress;
  // closing by the program (e.g. when the application quits) still works.
  if (event->spontaneous()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace brisklume::ui
