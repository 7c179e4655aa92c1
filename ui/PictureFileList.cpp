/*
 * Converts between Qt path strings and the platform layer's native byte paths. It also turns
 * folders and dropped URLs into lists of picture paths, and sorts paths with the platform's locale
 * collation by sorting their native form.
 */
#include "ui/PictureFileList.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

#include "platform/Collation.h"
#include "platform/Folders.h"
#include "platform/Picture.h"

namespace brisklume::ui {

std::string NativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString FromNativePath(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

bool IsPictureFileName(const QString& path) {
  const QString suffix = QFileInfo(path).suffix();
  // QFileInfo::suffix has no leading dot, so one is added: "a.JPG" is tested as ".JPG". A name
  // without a suffix is refused without asking the platform.
  return !suffix.isEmpty() && IsPictureExtension(("." + suffix).toStdString());
}

QStringList PicturesInFolder(const QString& folder) {
  QStringList pictures;
  try {
    for (const std::string& path : FindPictures(NativePath(folder)))
      pictures << FromNativePath(path);
  } catch (const FileError&) {
    // A folder that cannot be read adds nothing.
  }
  return pictures;
}

QStringList PicturesFromDrop(const QList<QUrl>& urls) {
  QStringList pictures;
  for (const QUrl& url : urls) {
    // Non-local URLs are skipped. A folder is expanded into its pictures, and a file whose name is
    // not a picture's is dropped.
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (QFileInfo(path).isDir())
      pictures << PicturesInFolder(path);
    else if (IsPictureFileName(path))
      pictures << path;
  }
  return pictures;
}

QStringList SortedPaths(const QStringList& paths) {
  std::vector<std::string> native;
  native.reserve(std::size_t(paths.size()));
  for (const QString& path : paths) native.push_back(NativePath(path));
  // Sorting the native form means the order follows the platform's collation. The paths are then
  // converted back.
  SortPathsByLocale(native);
  QStringList sorted;
  sorted.reserve(paths.size());
  for (const std::string& path : native) sorted << FromNativePath(path);
  return sorted;
}

}  // namespace brisklume::ui
