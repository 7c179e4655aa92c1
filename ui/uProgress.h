// The resize progress window: one gauge per worker, the run's overall line
// (pictures done and skipped, the time left) and a Stop button below them,
// shown (not modal) while a run's workers are busy.
#pragma once

#include <QDialog>

#include <array>
#include <memory>

class QLabel;
class QPushButton;

namespace brisklume::ui {

class Gauge;
namespace Ui {
class TfrmProgress;
}

class TfrmProgress : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kGaugeCount = 4;
  static constexpr int kClientWidth = 319;

  explicit TfrmProgress(QWidget* parent = nullptr);
  ~TfrmProgress() override;

  // Sets every gauge to 0, enables the Stop button, sizes the window to show
  // one gauge per worker (hiding the others) with the button below them and
  // centres it on the screen. The caller shows it.
  void prepareForRun(int threadCount);
  // The gauge of a worker (0-based); nullptr for workers past the fourth.
  Gauge* gaugeOfWorker(int worker) const;
  QPushButton* stopButton() const;
  // The line under the gauges that tells how far the whole run is.
  QLabel* overallLabel() const;
  void setOverallText(const QString& text);
  // The client height for a run with `threadCount` workers.
  static int ClientHeightFor(int threadCount);

  // Escape: the user wants to stop; the owner of the run asks and decides.
  void reject() override { emit stopAsked(); }

 signals:
  // The Stop button was pressed (it is disabled until the next run).
  void stopClicked();
  // Escape or the close button: the user should be asked whether to stop.
  void stopAsked();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::TfrmProgress> ui_;
  std::array<Gauge*, kGaugeCount> gauges_{};
};

}  // namespace brisklume::ui
