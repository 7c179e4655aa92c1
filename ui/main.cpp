// The desktop program.
#include <QApplication>

#include "ui/Application.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  brisklume::ui::SetApplicationNames();

  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();  // the program itself

  brisklume::ui::TApplicationWindows windows(arguments);
  // Closing the main window ends the program, even when it was hidden.
  QObject::connect(&windows.form(), &brisklume::ui::TForm1::formClosed, &app,
                   &QCoreApplication::quit, Qt::QueuedConnection);
  windows.form().show();
  return QApplication::exec();
}
