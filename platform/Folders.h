// Folders: the pictures found beneath one, whether one exists, and making
// them beneath a root without following links.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileError.h"
#include "platform/PathIdentity.h"

namespace brisklume {

bool IsExistingFolder(const std::filesystem::path& path);

// Makes the folders of `relative` ("a/b/" or "a/b") beneath `root` as
// needed (mode 0755 within the umask). Never follows a symbolic link: a part
// that is a link, or is not a folder, raises FileError, so nothing is
// written outside `root` through it. `relative` must not have a ".." part.
void MakeFoldersBeneath(const std::filesystem::path& root, const std::string& relative);

// Whether the file name ends in an extension of a picture format the
// program reads (any row of the format table, any case).
bool HasPictureExtension(const std::filesystem::path& path);

// The picture files (by HasPictureExtension) of a folder and all
// its subfolders, with their paths as spelled on disk. Hidden files count;
// hidden folders and symbolic links to folders are not searched. A folder
// that cannot be read (no permission, a path too long) raises FileError, or,
// when `unreadable` is given, is added to it as "FOLDER: REASON" and the
// search goes on with the rest. A subfolder that is `leaveOut` (a run's
// output folder, whose results are no sources) is not searched; it is
// added to `leftOut` when that is given.
std::vector<std::string> FindPictures(const std::filesystem::path& folder,
                                      std::vector<std::string>* unreadable = nullptr,
                                      const std::optional<FileIdentity>& leaveOut = std::nullopt,
                                      std::vector<std::string>* leftOut = nullptr);

}  // namespace brisklume
