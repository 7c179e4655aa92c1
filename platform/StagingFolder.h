// The private folder a run stages its results in before packing them.
#pragma once

#include <filesystem>

#include "platform/FileError.h"

namespace brisklume {

// A folder private to the user and to one run (mode 0700, a fresh name under
// the system's temporary folder). It is removed with its contents when the
// object goes; removal never follows a symbolic link out of it. While it
// lives, the run holds a lock on a file beside it ("NAME.lock"), which the
// system lets go of when the run dies: the folders of dead runs (killed
// outright) are swept when a new one is made.
class StagingFolder {
 public:
  StagingFolder();
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Deletes everything inside, leaving the folder itself.
  void clear();
  // Removes the folder now (the destructor then has nothing to do).
  void remove();
  // Leaves the folder in place for good: the destructor will not remove it.
  void keep();

 private:
  void LetGoOfLock();

  std::filesystem::path path_;
  int lockFd_ = -1;
};

// Removes the staging folders in `base` whose run is gone (their lock can
// be taken) and that are older than a minute; returns how many.
int RemoveStaleStagingFolders(const std::filesystem::path& base);

}  // namespace brisklume
