// The packing progress window shown while a run's results are packed into a
// ZIP archive or a PDF: the current item's progress and the total.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>

class QLabel;

namespace brisklume::ui {

class Gauge;
namespace Ui {
class TfrmCompressProgress;
}

class TfrmCompressProgress : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 390;
  static constexpr int kClientHeight = 119;

  explicit TfrmCompressProgress(QWidget* parent = nullptr);
  ~TfrmCompressProgress() override;

  // Both gauges to 0 and the item label back to the text it had before
  // setItemLabel (a translation of it included).
  void reset();
  void setItemLabel(const QString& text);
  QString itemLabel() const;
  Gauge* itemGauge() const;
  Gauge* totalGauge() const;
  // Shows the window without blocking; every show centres it on the screen.
  void showCentred() { show(); }
  // Packing ends the window, not the user.
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;  // centres the window on the screen
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::unique_ptr<Ui::TfrmCompressProgress> ui_;
  QString itemLabelBeforeOverride_;
  bool itemLabelOverridden_ = false;
};

// The item label of a ZIP packing: the current language's "Compress item %d
// of %d (%s)" with the three values filled in, in that order.
QString FormatCompressItem(int number, int count, const QString& fileName);

// Fills the "%d" and "%s" placeholders of a message text in order ("%%" is
// a percent sign; "%1:s" names an argument by its 0-based index, so a
// translation may reorder them). Placeholders without an argument stay.
QString FillMessagePlaceholders(const QString& text, const QStringList& arguments);

}  // namespace brisklume::ui
