// Start-up to a painted main window: starts the program as its main() does
// (the same windows, made in the same order)
// and, at the main window's first paint, prints the milliseconds since the
// launcher's clock reading (given as nanoseconds since the epoch) and quits.
//
//   brisklume_startup_probe LAUNCH_NS [ARGUMENT...]
#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "ui/Application.h"

namespace {

class FirstPaint : public QObject {
 public:
  explicit FirstPaint(long long launchNs) : launchNs_(launchNs) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      // Let the paint finish and reach the screen before reading the clock.
      QTimer::singleShot(0, [this] {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const double ms =
            (std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() - launchNs_) / 1e6;
        std::printf("%.1f\n", ms);
        QApplication::exit(0);
      });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  long long launchNs_;
  bool seen_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: brisklume_startup_probe LAUNCH_NS [ARGUMENT...]\n");
    return 2;
  }
  const long long launchNs = std::atoll(argv[1]);
  QApplication app(argc, argv);
  brisklume::ui::SetApplicationNames();

  brisklume::ui::TApplicationWindows windows(QApplication::arguments().mid(2));
  FirstPaint probe(launchNs);
  windows.form().installEventFilter(&probe);
  windows.form().show();
  return QApplication::exec();
}
