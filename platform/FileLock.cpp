#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/FileDescriptor.h"

namespace brisklume {

namespace fs = std::filesystem;

FileLock::FileLock(const fs::path& file, std::chrono::milliseconds patience) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  lockPath_ = folder / ("." + file.filename().string() + ".lock");
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    FileDescriptor lock(::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (lock.fd < 0)
      throw FileError("Cannot lock " + file.string() + ": " + SystemReason(errno), errno);
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
      // The holder before us may have removed the file we opened as it let
      // go: only the file that still has the name counts.
      struct stat held {
      }, named{};
      if (::fstat(lock.fd, &held) == 0 && ::lstat(lockPath_.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        fd_ = lock.fd;
        lock.fd = -1;
        return;
      }
      continue;
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      throw FileError("Cannot lock " + file.string() + ": " + SystemReason(errno), errno);
    if (std::chrono::steady_clock::now() >= deadline)
      throw FileBusy("Another run is writing " + file.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

FileLock::~FileLock() {
  // Removed while still held, so nobody can take a lock on a file that is
  // about to lose its name.
  ::unlink(lockPath_.c_str());
  ::close(fd_);
}

}  // namespace brisklume
