#include "platform/StagingFolder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/FileDescriptor.h"

namespace brisklume {

namespace fs = std::filesystem;

StagingFolder::StagingFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / "brisklume-staging-XXXXXX").string();
  // mkdtemp creates the folder with mode 0700 under a name nobody could
  // have prepared in advance.
  if (!::mkdtemp(templ.data()))
    throw FileError(
        "Cannot create a staging folder in " + base.string() + ": " + SystemReason(errno), errno);
  path_ = templ;
  // Locked under a passing name, then named: a sweep never finds the lock
  // file of a live run unheld.
  const std::string passing = templ + ".locking";
  lockFd_ = ::open(passing.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ >= 0 && (::flock(lockFd_, LOCK_EX) != 0 ||
                       ::rename(passing.c_str(), (templ + ".lock").c_str()) != 0)) {
    ::unlink(passing.c_str());
    ::close(lockFd_);
    lockFd_ = -1;
  }
  RemoveStaleStagingFolders(base);
}

void StagingFolder::LetGoOfLock() {
  if (lockFd_ < 0) return;
  ::unlink((path_.string() + ".lock").c_str());  // while still held
  ::close(lockFd_);
  lockFd_ = -1;
}

void StagingFolder::keep() {
  // Kept for good, it must not look like a dead run's: no lock beside it.
  LetGoOfLock();
  path_.clear();
}

int RemoveStaleStagingFolders(const fs::path& base) {
  int removed = 0;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path folder = it->path();
    const std::string name = folder.filename().string();
    std::error_code entryError;
    if (name.rfind("brisklume-staging-", 0) != 0 || name.find('.') != std::string::npos ||
        it->is_symlink(entryError) || !it->is_directory(entryError))
      continue;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || info.st_uid != ::geteuid()) continue;
    if (now - fs::last_write_time(folder, entryError) < std::chrono::minutes(1)) continue;
    const std::string lockPath = folder.string() + ".lock";
    FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (lock.fd < 0 || ::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) continue;  // alive, or unknown
    fs::remove_all(folder, entryError);
    if (!entryError) {
      ::unlink(lockPath.c_str());
      ++removed;
    }
  }
  return removed;
}

StagingFolder::~StagingFolder() {
  try {
    remove();
  } catch (...) {
  }
  // Not removed: the lock goes, and a later run sweeps what is left.
  if (lockFd_ >= 0) ::close(lockFd_);
}

void StagingFolder::clear() {
  std::error_code ec;
  for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
    fs::remove_all(it->path(), ec);  // removes links themselves, never their targets
}

void StagingFolder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) throw FileError("Cannot remove staging folder " + path_.string() + ": " + ec.message());
  LetGoOfLock();
  path_.clear();
}

}  // namespace brisklume
