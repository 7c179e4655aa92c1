// The desktop program: the main window and the two progress windows.
#include <QApplication>

#include "AppInfo.h"
#include "Unit1.h"
#include "uCompressProgress.h"
#include "uProgress.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(brisklume::ui::kProductName));
  QApplication::setOrganizationName(QString::fromLatin1(brisklume::ui::kSettingsOrganisation));
  QApplication::setApplicationVersion(QString::fromLatin1(brisklume::ui::kVersionText));

  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();  // the program itself

  brisklume::ui::TForm1 form(arguments);
  brisklume::ui::TfrmProgress progress;
  brisklume::ui::TfrmCompressProgress compressProgress;
  form.setProgressWindows(&progress, &compressProgress);
  // Closing the main window ends the program, even when it was hidden.
  QObject::connect(&form, &brisklume::ui::TForm1::formClosed, &app, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  form.show();
  return QApplication::exec();
}
