// The private folder a run stages its results in before packing them.
#pragma once

#include <filesystem>

#include "platform/FileError.h"

namespace brisklume {

// A folder private to the user and to one run (mode 0700, a fresh name under
// the system's temporary folder). It is removed with its contents when the
// object goes; removal never follows a symbolic link out of it.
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
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

}  // namespace brisklume
