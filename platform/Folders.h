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

// A folder held open, so that what is written relative to it goes into
// this folder even when its path is later made to lead elsewhere (the
// folder moved away, a link put in its place).
class OpenFolder {
 public:
  // Raises FileError when the folder cannot be opened.
  explicit OpenFolder(const std::filesystem::path& path);
  ~OpenFolder();
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&&) = delete;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // The folder `relative` ("a/b/") beneath this one, each part opened
  // without following a link: a part that is a link, or not a folder,
  // raises FileError. With `make`, missing parts are made (mode 0755 within
  // the umask). `relative` must not have a ".." part.
  OpenFolder Beneath(const std::string& relative, bool make) const;

 private:
  OpenFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
};

// Whether the file name ends in an extension of a picture format the
// program reads (any row of the format table, any case).
bool HasPictureExtension(const std::filesystem::path& path);

// The picture files (by HasPictureExtension) of a folder and all
// its subfolders, with their paths as spelled on disk. Hidden files count;
// so do FIFOs and devices named like pictures, which a run then skips with
// the reason;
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
