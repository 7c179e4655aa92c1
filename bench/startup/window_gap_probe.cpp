// How long the main window's event loop goes without turning: a timer asks
// for a turn every 5 ms and the longest wait between two turns is the
// longest time the window could not answer the user. Measured while each
// picture is selected (its preview and result preview made) and while a run
// halves them all into OUTPUT_FOLDER.
//
//   brisklume_window_gap_probe OUTPUT_FOLDER PICTURE...
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <cstdio>

#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/ImageListPanel.h"
#include "ui/ImageListView.h"
#include "ui/MainWindow.h"
#include "ui/ResultPreview.h"

namespace {

using namespace brisklume::ui;

// Answers every question yes and shows nothing, so that nothing waits for a
// person.
class QuietDialogs : public TDialogs {
 public:
  void ShowError(QWidget*, const QString& text) override {
    std::fprintf(stderr, "error: %s\n", qPrintable(text));
  }
  bool Confirm(QWidget*, const QString&) override { return true; }
  bool ConfirmWithDontAsk(QWidget*, const QString&, const QString&, bool*) override {
    return true;
  }
  void ShowReport(QWidget*, const QString&, const QString& text, const QString&) override {
    std::fprintf(stderr, "report: %s\n", qPrintable(text));
  }
  bool ShowRunSummary(QWidget*, const QString&, const QString&, const QString&, const QString&,
                      bool) override {
    return false;
  }
};

// The longest gap between two turns of the event loop since the last Reset.
class GapMeter {
 public:
  GapMeter() {
    QObject::connect(&tick_, &QTimer::timeout, [this] {
      const qint64 gap = clock_.elapsed() - last_;
      if (gap > kTold)
        std::fprintf(stderr, "  gap of %lld ms ending %lld ms after the reset\n", gap,
                     clock_.elapsed() - reset_);
      longest_ = std::max(longest_, gap);
      last_ = clock_.elapsed();
    });
    clock_.start();
    tick_.start(5);
  }
  void Reset() {
    last_ = reset_ = clock_.elapsed();
    longest_ = 0;
  }
  qint64 longest() const { return longest_; }

 private:
  QTimer tick_;
  QElapsedTimer clock_;
  static constexpr qint64 kTold = 40;  // ms; longer gaps are listed on stderr
  qint64 reset_ = 0;
  qint64 last_ = 0;
  qint64 longest_ = 0;
};

template <typename Widget>
Widget* Child(QObject& parent, const char* name) {
  auto* child = parent.findChild<Widget*>(QString::fromLatin1(name));
  if (!child) qFatal("no %s", name);
  return child;
}

// Turns the event loop until `done` or `seconds` have passed.
void WaitFor(const std::function<bool()>& done, double seconds) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < seconds * 1000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: brisklume_window_gap_probe OUTPUT_FOLDER PICTURE...\n");
    return 2;
  }
  SetApplicationNames();
  QTemporaryDir presets;
  QuietDialogs dialogs;
  TForm1Seams seams;
  seams.dialogs = &dialogs;
  seams.showAbout = [] {};
  seams.notify = [](const QString&, const QString&) {};
  seams.presetFolder = presets.path();
  TApplicationWindows windows({}, seams);
  TForm1& form = windows.form();
  form.show();
  QStringList pictures;
  for (int i = 2; i < argc; ++i) pictures << QString::fromLocal8Bit(argv[i]);
  form.imageList().AddItems(pictures);
  Child<QCheckBox>(form, "cbResize")->setChecked(true);
  Child<QRadioButton>(form, "rPercent")->click();
  Child<QDoubleSpinBox>(form, "sePercent")->setValue(50);
  WaitFor([] { return false; }, 1.0);  // the list's columns filled

  GapMeter gaps;
  auto* list = Child<TImageListView>(form, "lbImageList");
  auto* preview = Child<TPictureView>(form, "imgPreview");
  for (int row = 0; row < pictures.size(); ++row) {
    list->selectRow(row);
    gaps.Reset();
    WaitFor([&] { return preview->hasPicture(); }, 60);
    WaitFor([] { return false; }, 0.5);
    std::printf("select %-40s original shown: longest gap %lld ms\n",
                qPrintable(pictures[row].section('/', -1)), gaps.longest());
  }
  Child<QToolButton>(form, "btnResultPreview")->click();
  for (int row = 0; row < pictures.size(); ++row) {
    bool exact = false;
    const auto connection = QObject::connect(
        &form.resultPreview(), &ResultPreview::ready,
        [&](const ResultPicture& result) { exact = exact || !result.draft; });
    list->selectRow(row);
    gaps.Reset();
    WaitFor([&] { return exact; }, 120);
    QObject::disconnect(connection);
    std::printf("select %-40s result shown:   longest gap %lld ms\n",
                qPrintable(pictures[row].section('/', -1)), gaps.longest());
  }
  Child<QToolButton>(form, "btnResultPreview")->click();

  Child<QRadioButton>(form, "rbToManualDirectory")->click();
  Child<TFolderEdit>(form, "deTargetDir")->setText(QString::fromLocal8Bit(argv[1]));
  bool finished = false;
  QObject::connect(&form, &TForm1::runFinished, [&] { finished = true; });
  gaps.Reset();
  Child<QPushButton>(form, "btnProcess")->click();
  WaitFor([&] { return finished; }, 600);
  std::printf("run of %lld pictures:%*s longest gap %lld ms\n", qlonglong(pictures.size()), 25,
              "", gaps.longest());
  return finished ? 0 : 1;
}
