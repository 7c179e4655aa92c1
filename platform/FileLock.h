// One process at a time on a file: a lock held for as long as an object lives.
#pragma once

#include <chrono>
#include <filesystem>

#include "platform/FileError.h"

namespace brisklume {

// Another holder did not let go of the lock in time.
class FileBusy : public FileError {
 public:
  using FileError::FileError;
};

// Holds an exclusive lock on a file for as long as it lives, so that one
// process at a time works on it. The lock is a hidden file beside `file`,
// removed when the lock goes; a lock left behind by a killed process is no
// obstacle, since the system drops its hold.
class FileLock {
 public:
  // Waits up to `patience` for another holder to let go, then raises
  // FileBusy; raises FileError when the lock file cannot be made.
  FileLock(const std::filesystem::path& file, std::chrono::milliseconds patience);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  const std::filesystem::path& lockPath() const { return lockPath_; }

 private:
  std::filesystem::path lockPath_;
  int fd_ = -1;
};

}  // namespace brisklume
