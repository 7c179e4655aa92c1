// Where the image list's entries come from: picture files by name, folders
// searched with their subfolders, and what a drop onto the window brings.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <string>

namespace brisklume::ui {

// A path as the core's file functions take it (the local 8-bit encoding of
// file names) and back.
std::string NativePath(const QString& path);
QString FromNativePath(const std::string& path);

// True for the extensions .bmp .jpg .jpeg .gif .png, whatever their case.
bool IsPictureFileName(const QString& path);

// The picture files of a folder and all its subfolders, as spelled on disk.
// An unreadable folder gives none.
QStringList PicturesInFolder(const QString& folder);

// What a drop brings to the list: dropped picture files as they are, dropped
// folders searched with their subfolders; anything else is left out.
QStringList PicturesFromDrop(const QList<QUrl>& urls);

// Ascending by the user's collation, equal paths (duplicates) kept.
QStringList SortedPaths(const QStringList& paths);

}  // namespace brisklume::ui
