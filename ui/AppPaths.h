// Where the program finds its data (Skins, Languages, the shipped
// Filters.ini) and keeps the user's own files.
#pragma once

#include <QString>

namespace brisklume::ui {

// The data folder for an executable in `executableFolder`: the executable's
// own folder when it holds the data (a build tree), otherwise the installed
// data folder ../share/brisklume beside it. Always ends without a separator.
QString DataFolderFor(const QString& executableFolder);

// The data folder of the running program.
QString DataFolder();

// The folder of the user's own configuration files (created when missing):
// the standard per-user configuration location plus "Brisklume".
QString UserConfigFolder();

}  // namespace brisklume::ui
