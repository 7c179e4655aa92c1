/*
 * Finds the program's data folder from where the executable sits, and the per-user configuration
 * folder, which is created on each call.
 */
#include "ui/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace brisklume::ui {

QString DataFolderFor(const QString& executableFolder) {
  const QDir beside(executableFolder);
  // Either subfolder marks a build tree; otherwise an executable in /usr/bin resolves to
  // /usr/share/brisklume, with cleanPath folding the "..".
  if (beside.exists(QStringLiteral("Skins")) || beside.exists(QStringLiteral("Languages")))
    return QDir::cleanPath(beside.absolutePath());
  return QDir::cleanPath(beside.absoluteFilePath(QStringLiteral("../share/brisklume")));
}

QString DataFolder() { return DataFolderFor(QCoreApplication::applicationDirPath()); }

QString UserConfigFolder() {
  QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
  const QString folder = QDir(base).filePath(QStringLiteral("Brisklume"));
  QDir().mkpath(folder);
  return folder;
}

}  // namespace brisklume::ui
