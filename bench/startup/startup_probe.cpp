// Start-up to a painted main window: starts the program as its main() does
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

#include "AppInfo.h"
#include "Unit1.h"
#include "uCompressProgress.h"
#include "uProgress.h"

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
  QApplication::setApplicationName(QString::fromLatin1(brisklume::ui::kProductName));
  QApplication::setOrganizationName(QString::fromLatin1(brisklume::ui::kSettingsOrganisation));
  QStringList arguments = QApplication::arguments().mid(2);

  brisklume::ui::TForm1 form(arguments);
  brisklume::ui::TfrmProgress progress;
  brisklume::ui::TfrmCompressProgress compressProgress;
  form.setProgressWindows(&progress, &compressProgress);
  FirstPaint probe(launchNs);
  form.installEventFilter(&probe);
  form.show();
  return QApplication::exec();
}
