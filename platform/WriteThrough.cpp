/*
 * Works out where a user-named output really goes and writes it there. ResolveWriteTarget follows
 * symbolic links step by step with lstat and readlink, and sorts the end into a regular file (or a
 * name not yet taken), a stream, or standard output. A file is handed to WriteFileAtomically,
 * which replaces it whole. A stream is opened for appending by TryOpenStreamTarget or
 * OpenStreamTarget, which polls a FIFO until it has a reader, then filled by WriteAllTo and closed
 * with its error checked.
 */
#include "platform/WriteThrough.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/AtomicWrite.h"
#include "platform/FileDescriptor.h"

namespace brisklume {

namespace fs = std::filesystem;

namespace {

// Links in /proc stand for a process's open files: their text is no path to
// follow ("pipe:[1234]", or a file that has lost its name), but opening the
// link reaches the open file itself.
bool IsInProcFolder(const fs::path& link) {
  // The folder holding the link is resolved rather than the link itself, because a /proc link's
  // text is no real path; a bare name is looked up in the current folder, and a folder that cannot
  // be resolved counts as outside /proc.
  const fs::path folder = link.has_parent_path() ? link.parent_path() : fs::path(".");
  char resolved[PATH_MAX];
  if (!::realpath(folder.c_str(), resolved)) return false;
  const std::string text = resolved;
  // rfind(..., 0) is a prefix test: it matches /proc itself and anything below it, such as
  // /proc/self/fd once it resolves to the process's numbered folder.
  return text == "/proc" || text.rfind("/proc/", 0) == 0;
}

// What a name that is not a link is, for writing.
WriteTarget Classify(const fs::path& path, const struct stat& info, const fs::path& named) {
  // Regular files are replaced, while character devices and FIFOs are written as streams; any
  // other kind raises FileError naming what the path turned out to be.
  if (S_ISREG(info.st_mode)) return {WriteTarget::Kind::File, path};
  if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) return {WriteTarget::Kind::Stream, path};
  const char* what = S_ISDIR(info.st_mode)    ? "a folder"
                     : S_ISBLK(info.st_mode)  ? "a block device"
                     : S_ISSOCK(info.st_mode) ? "a socket"
                                              : "not a file";
  throw FileError("Cannot write " + named.string() + ": it is " + what);
}

}  // namespace

WriteTarget ResolveWriteTarget(const fs::path& named) {
  if (named == "-") return {WriteTarget::Kind::StandardOutput, {}};
  fs::path at = named;
  // At most 40 links are followed; a chain that loops, for example a link pointing to itself, ends
  // in ELOOP below.
  for (int links = 0; links < 40; ++links) {
    struct stat info {};
    // lstat, not stat, so that each link is seen and followed here rather than by the system.
    if (::lstat(at.c_str(), &info) != 0) {
      // Nothing there yet (or a dangling link's end): a new file.
      if (errno == ENOENT) return {WriteTarget::Kind::File, at};
      throw FileError("Cannot reach " + named.string() + ": " + SystemReason(errno), errno);
    }
    if (!S_ISLNK(info.st_mode)) return Classify(at, info, named);
    if (IsInProcFolder(at)) {
      struct stat open {};
      if (::stat(at.c_str(), &open) != 0)
        throw FileError("Cannot reach " + named.string() + ": " + SystemReason(errno), errno);
      WriteTarget target = Classify(at, open, named);
      // A regular file reached through /proc is also made a Stream, so it is opened with O_APPEND
      // and added to instead of being replaced.
      target.kind = WriteTarget::Kind::Stream;  // added to where it stands, never replaced
      return target;
    }
    // A link's st_size is the length of its text; PATH_MAX is the fallback when lstat reports
    // none. readlink writes no terminating NUL, hence the resize to the length it returns.
    std::string text(std::size_t(info.st_size > 0 ? info.st_size : PATH_MAX), '\0');
    const ssize_t length = ::readlink(at.c_str(), text.data(), text.size());
    if (length < 0)
      throw FileError("Cannot read the link " + at.string() + ": " + SystemReason(errno), errno);
    text.resize(std::size_t(length));
    const fs::path next = text;
    // Relative link text is taken from the link's own folder: /a/b pointing to "c" leads to /a/c.
    at = next.is_absolute() || !at.has_parent_path() ? next : at.parent_path() / next;
  }
  throw FileError("Cannot write " + named.string() + ": " + SystemReason(ELOOP), ELOOP);
}

int TryOpenStreamTarget(const WriteTarget& target) {
  if (target.kind == WriteTarget::Kind::StandardOutput) {
    // Flushing first makes everything already buffered on stdout come before the bytes written
    // through the duplicate.
    std::fflush(stdout);  // what the program printed goes first
    // A duplicate descriptor, marked close-on-exec, lets the caller close its result without
    // closing descriptor 1.
    const int fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
      throw FileError("Cannot write to the standard output: " + SystemReason(errno), errno);
    return fd;
  }
  // Opened without waiting: a FIFO with no reader gives ENXIO at once.
  for (;;) {
    const int fd =
        ::open(target.path.c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno == EINTR) continue;
    if (errno == ENXIO) return -1;
    throw FileError("Cannot write " + target.path.string() + ": " + SystemReason(errno), errno);
  }
}

// Retries every 100 ms until a reader opens the FIFO; with no giveUp set, it waits for as long as
// it takes.
int OpenStreamTarget(const WriteTarget& target, const GiveUp& giveUp) {
  for (;;) {
    if (const int fd = TryOpenStreamTarget(target); fd >= 0) return fd;
    if (giveUp && giveUp())
      throw FileError("Cannot write " + target.path.string() + ": no reader opened it", ENXIO);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// write may take fewer bytes than asked, so the loop keeps writing from the first unwritten byte,
// and retries after EINTR.
void WriteAllTo(int fd, std::span<const std::uint8_t> bytes, const std::string& shown) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("Cannot write " + shown + ": " + SystemReason(errno), errno);
    }
    done += std::size_t(n);
  }
}

void WriteFileThrough(const fs::path& named, std::span<const std::uint8_t> bytes,
                      const GiveUp& giveUp) {
  const WriteTarget target = ResolveWriteTarget(named);
  // A regular file, or a name not yet taken, is replaced whole by the atomic writer at the end of
  // its links.
  if (!target.stream()) return WriteFileAtomically(target.path, bytes);
  FileDescriptor file(OpenStreamTarget(target, giveUp));
  WriteAllTo(file.fd, bytes, named.string());
  // The descriptor is taken out of FileDescriptor before closing, so its destructor will not close
  // it again and a failed close can still be reported; EINTR from close is not counted as a
  // failure.
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0 && errno != EINTR)
    throw FileError("Cannot write " + named.string() + ": " + SystemReason(errno), errno);
}

}  // namespace brisklume
