/*
 * Names the application for QSettings and the windows, and links the main window to both progress
 * windows once every member is built.
 */
#include "ui/Application.h"

#include <QApplication>

#include "ui/AppInfo.h"

namespace brisklume::ui {

void SetApplicationNames() {
  QApplication::setApplicationName(QString::fromLatin1(kProductName));
  QApplication::setOrganizationName(QString::fromLatin1(kSettingsOrganisation));
  QApplication::setApplicationVersion(QString::fromLatin1(kVersionText));
}

TApplicationWindows::TApplicationWindows(const QStringList& arguments, TForm1Seams seams)
    : form_(arguments, std::move(seams)) {
  // All members exist by now, so both addresses are valid.
  form_.setProgressWindows(&progress_, &compressProgress_);
}

}  // namespace brisklume::ui
