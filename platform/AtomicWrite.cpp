#include "platform/AtomicWrite.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>  // renameat2
#include <optional>
#include <random>
#include <string>

#include "platform/FileDescriptor.h"

namespace brisklume {

namespace fs = std::filesystem;

namespace {

std::string RandomSuffix() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(10, 'x');
  for (char& c : suffix) c = kAlphabet[random() % (sizeof kAlphabet - 1)];
  return suffix;
}

// ".brisklume-PID-RANDOM.tmp": the process id tells a later run whether the
// writer is gone (see RemoveStaleTemporaries).
std::string TemporaryName() {
  return kTemporaryFilePrefix + std::to_string(::getpid()) + "-" + RandomSuffix() + ".tmp";
}

// The writer of a temporary name, when the name is one of ours.
std::optional<pid_t> WriterOf(const std::string& name) {
  const std::string prefix = kTemporaryFilePrefix;
  if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 6 || !name.ends_with(".tmp"))
    return std::nullopt;
  std::size_t at = prefix.size();
  pid_t pid = 0;
  const std::size_t start = at;
  while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])) && at - start < 9)
    pid = pid * 10 + (name[at++] - '0');
  if (at == start || at >= name.size() || name[at] != '-' || pid <= 0) return std::nullopt;
  return pid;
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes, const fs::path& shownPath) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("Cannot write " + shownPath.string() + ": " + SystemReason(errno), errno);
    }
    done += std::size_t(n);
  }
}

// Gives the new file the owner, group and permission bits of the file it
// replaces. Only a privileged process may give a file away; otherwise the
// attempt fails and the new file stays the writer's. The owner goes first,
// since a change of owner clears the set-id bits.
void KeepOwnerAndPermissionsOf(const fs::path& target, int fd) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) != 0 || !S_ISREG(existing.st_mode)) return;
  struct stat written {};
  if (::fstat(fd, &written) == 0 &&
      (written.st_uid != existing.st_uid || written.st_gid != existing.st_gid))
    (void)::fchown(fd, existing.st_uid, existing.st_gid);
  ::fchmod(fd, existing.st_mode & 07777);
}

// Complete files held under a temporary name right now, and whether the
// process is about to end at once. Process-wide by nature: a signal handler
// that ends the process must be able to wait for these without help.
std::atomic<int> temporaryNamesHeld{0};
std::atomic<bool> endingAtOnce{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Marks the stretch in which a complete file has a temporary name beside its
// target. A thread that would enter it while the process is ending waits for
// the end instead.
class TemporaryNameHeld {
 public:
  TemporaryNameHeld() {
    ++temporaryNamesHeld;
    if (endingAtOnce) {
      --temporaryNamesHeld;
      for (;;) ::pause();
    }
  }
  ~TemporaryNameHeld() { --temporaryNamesHeld; }
  TemporaryNameHeld(const TemporaryNameHeld&) = delete;
  TemporaryNameHeld& operator=(const TemporaryNameHeld&) = delete;
};

// Renames `from` over `target`, removing `from` when that fails.
void RenameOver(const fs::path& from, const fs::path& target) {
  if (::rename(from.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(from.c_str());
    throw FileError("Cannot replace " + target.string() + ": " + SystemReason(error), error);
  }
}

// Gives `from` the name `target` only if no file has it: 0, or the errno
// (EEXIST when the name is taken). A file system without RENAME_NOREPLACE
// takes a hard link, which never replaces either; one without hard links
// (FAT) is asked first, the one place where a file could slip in between.
int RenameIfFree(const fs::path& from, const fs::path& target) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), target.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0) return EEXIST;
  return ::rename(from.c_str(), target.c_str()) == 0 ? 0 : errno;
}

// Moves `from` to `target` as `existing` says of a file already there;
// returns whether one was replaced. `from` is removed on failure.
bool RenameInto(const fs::path& from, const fs::path& target, ExistingTarget existing) {
  const int error = RenameIfFree(from, target);
  if (error == 0) return false;
  if (error == EEXIST && existing == ExistingTarget::Replace) {
    RenameOver(from, target);
    return true;
  }
  ::unlink(from.c_str());
  if (error == EEXIST) throw TargetExists(target.string() + " exists", error);
  throw FileError("Cannot write " + target.string() + ": " + SystemReason(error), error);
}

// An unnamed file in the folder (O_TMPFILE): if the process dies before the
// file is complete, the system frees it and nothing is left behind. Returns
// -1 when the file system cannot make one.
int OpenUnnamedFile(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0 || errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) return fd;
  throw FileError("Cannot create a file in " + folder.string() + ": " + SystemReason(errno), errno);
}

// A named temporary file in the folder, for file systems without O_TMPFILE.
int OpenNamedTemporary(const fs::path& folder, fs::path& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = folder / TemporaryName();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST)
      throw FileError("Cannot create a file in " + folder.string() + ": " + SystemReason(errno),
                      errno);
  }
  throw FileError("Cannot create a temporary file in " + folder.string());
}

// Writes, keeps the old permissions and closes; a failure removes `temporary`
// (when it has a name) and raises.
void FillAndClose(FileDescriptor& file, std::span<const std::uint8_t> bytes, const fs::path& target,
                  const fs::path& temporary, const std::optional<FileTimes>& times) {
  try {
    WriteAll(file.fd, bytes, target);
    KeepOwnerAndPermissionsOf(target, file.fd);
    const timespec given[2] = {times ? times->accessed : timespec{},
                               times ? times->modified : timespec{}};
    if (times && ::futimens(file.fd, given) != 0)
      throw FileError("Cannot set the dates of " + target.string() + ": " + SystemReason(errno), errno);
  } catch (...) {
    if (!temporary.empty()) ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace

std::optional<FileTimes> TimesOf(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileTimes{info.st_atim, info.st_mtim};
}

namespace {

// The complete file renamed over the target (`existing` empty), or moved to
// it as RenameInto does; returns whether a file was replaced (as far as
// RenameInto tells).
bool WriteWhole(const fs::path& target, std::span<const std::uint8_t> bytes,
                const std::optional<FileTimes>& times, std::optional<ExistingTarget> existing) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (const int unnamed = OpenUnnamedFile(folder); unnamed >= 0) {
    FileDescriptor file(unnamed);
    FillAndClose(file, bytes, target, {}, times);
    // Give the complete file a name beside the target, then move it over.
    const fs::path linked = folder / TemporaryName();
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
    TemporaryNameHeld named;
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      if (existing) return RenameInto(linked, target, *existing);
      RenameOver(linked, target);
      return false;
    }
    if (errno != ENOENT)  // /proc is there: a real failure
      throw FileError("Cannot write " + target.string() + ": " + SystemReason(errno), errno);
  }
  fs::path temporary;
  TemporaryNameHeld named;
  FileDescriptor file(OpenNamedTemporary(folder, temporary));
  FillAndClose(file, bytes, target, temporary, times);
  if (::close(file.fd) != 0) {
    file.fd = -1;
    ::unlink(temporary.c_str());
    throw FileError("Cannot write " + target.string() + ": " + SystemReason(errno), errno);
  }
  file.fd = -1;
  if (existing) return RenameInto(temporary, target, *existing);
  RenameOver(temporary, target);
  return false;
}

}  // namespace

void WriteFileAtomically(const fs::path& target, std::span<const std::uint8_t> bytes,
                         const std::optional<FileTimes>& times) {
  WriteWhole(target, bytes, times, std::nullopt);
}

bool WriteNewFileAtomically(const fs::path& target, std::span<const std::uint8_t> bytes,
                            const std::optional<FileTimes>& times, ExistingTarget existing) {
  return WriteWhole(target, bytes, times, existing);
}

void WaitForTemporaryNamesToSettle() noexcept {
  endingAtOnce = true;
  // At most about two seconds: a named temporary on a file system without
  // unnamed files is held while the whole file is written.
  const timespec step{0, 1000000};
  for (int i = 0; i < 2000 && temporaryNamesHeld > 0; ++i) ::nanosleep(&step, nullptr);
}

int RemoveStaleTemporaries(const fs::path& folder) {
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::optional<pid_t> writer = WriterOf(it->path().filename().string());
    if (!writer || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    if (::kill(*writer, 0) == 0 || errno != ESRCH) continue;  // still there, or not ours to ask
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace brisklume
