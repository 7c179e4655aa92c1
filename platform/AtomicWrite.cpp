#include "platform/AtomicWrite.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>  // renameat2
#include <optional>
#include <random>
#include <string>
#include <vector>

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

// Copies the extended attributes of the file open as `from` to `to`: the
// user's (tags, origins), and those the process may set (the POSIX ACL is
// system.posix_acl_access); one that cannot be set is left out.
void KeepExtendedAttributesOf(int from, int to) {
  const ssize_t length = ::flistxattr(from, nullptr, 0);
  if (length <= 0) return;
  std::string names(std::size_t(length), '\0');
  const ssize_t listed = ::flistxattr(from, names.data(), names.size());
  if (listed <= 0) return;
  names.resize(std::size_t(listed));
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size(); at = names.find('\0', at) + 1) {
    const char* name = names.c_str() + at;
    const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
    if (size < 0) continue;
    value.resize(std::size_t(size));
    const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
    if (got >= 0) (void)::fsetxattr(to, name, value.data(), std::size_t(got), 0);
  }
}

// Gives the new file the owner, group, permission bits and extended
// attributes of the file it replaces (`name` in `folder`). Only a
// privileged process may give a file away; otherwise the attempt fails and
// the new file stays the writer's. The owner goes first, since a change of
// owner clears the set-id bits; the bits go last, over what an ACL set.
void KeepOwnerAndPermissionsOf(int folder, const std::string& name, int fd) {
  struct stat existing {};
  if (::fstatat(folder, name.c_str(), &existing, 0) != 0 || !S_ISREG(existing.st_mode)) return;
  struct stat written {};
  if (::fstat(fd, &written) == 0 &&
      (written.st_uid != existing.st_uid || written.st_gid != existing.st_gid))
    (void)::fchown(fd, existing.st_uid, existing.st_gid);
  FileDescriptor old(::openat(folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (old.fd >= 0 && ::fstat(old.fd, &opened) == 0 && opened.st_ino == existing.st_ino &&
      opened.st_dev == existing.st_dev)
    KeepExtendedAttributesOf(old.fd, fd);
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

// Where the new file goes: `name` in the open `folder`; `shown` for messages.
struct Destination {
  int folder;
  const std::string& name;
  const fs::path& shown;
};

// Renames `from` over the destination, removing `from` when that fails or
// when the last check before it raises.
void RenameOver(const std::string& from, const Destination& to, const BeforeRename& beforeRename) {
  try {
    if (beforeRename) beforeRename();
  } catch (...) {
    ::unlinkat(to.folder, from.c_str(), 0);
    throw;
  }
  if (::renameat(to.folder, from.c_str(), to.folder, to.name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(to.folder, from.c_str(), 0);
    throw FileError("Cannot replace " + to.shown.string() + ": " + SystemReason(error), error);
  }
}

std::string FolderShown(const fs::path& shown) {
  return shown.has_parent_path() ? shown.parent_path().string() : std::string(".");
}

// Gives `from` the destination's name only if no file has it: 0, or the
// errno (EEXIST when the name is taken). A file system without
// RENAME_NOREPLACE takes a hard link, which never replaces either; one
// without hard links (FAT) is asked first, the one place where a file could
// slip in between.
int RenameIfFree(const std::string& from, const Destination& to) {
  if (::renameat2(to.folder, from.c_str(), to.folder, to.name.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(to.folder, from.c_str(), to.folder, to.name.c_str(), 0) == 0) {
    ::unlinkat(to.folder, from.c_str(), 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  struct stat existing {};
  if (::fstatat(to.folder, to.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  return ::renameat(to.folder, from.c_str(), to.folder, to.name.c_str()) == 0 ? 0 : errno;
}

// Moves `from` to the destination as `existing` says of a file already
// there; returns whether one was replaced. `from` is removed on failure.
bool RenameInto(const std::string& from, const Destination& to, ExistingTarget existing) {
  const int error = RenameIfFree(from, to);
  if (error == 0) return false;
  if (error == EEXIST && existing == ExistingTarget::Replace) {
    RenameOver(from, to, {});
    return true;
  }
  ::unlinkat(to.folder, from.c_str(), 0);
  if (error == EEXIST) throw TargetExists(to.shown.string() + " exists", error);
  throw FileError("Cannot write " + to.shown.string() + ": " + SystemReason(error), error);
}

// Moves the complete file `from` to the destination: over whatever is there
// (`existing` empty, after `beforeRename`), or as RenameInto does.
bool MoveIntoPlace(const std::string& from, const Destination& to,
                   const std::optional<ExistingTarget>& existing, const BeforeRename& beforeRename) {
  if (existing) return RenameInto(from, to, *existing);
  RenameOver(from, to, beforeRename);
  return false;
}

// An unnamed file in the folder (O_TMPFILE): if the process dies before the
// file is complete, the system frees it and nothing is left behind. Returns
// -1 when the file system cannot make one.
int OpenUnnamedFile(const Destination& to) {
  const int fd = ::openat(to.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0 || errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) return fd;
  throw FileError("Cannot create a file in " + FolderShown(to.shown) + ": " + SystemReason(errno),
                  errno);
}

// A named temporary file in the folder, for file systems without O_TMPFILE.
int OpenNamedTemporary(const Destination& to, std::string& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = TemporaryName();
    const int fd =
        ::openat(to.folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST)
      throw FileError(
          "Cannot create a file in " + FolderShown(to.shown) + ": " + SystemReason(errno), errno);
  }
  temporary.clear();
  throw FileError("Cannot create a temporary file in " + FolderShown(to.shown));
}

// Writes, keeps the old permissions and closes; a failure removes `temporary`
// (when it has a name) and raises.
void FillAndClose(FileDescriptor& file, std::span<const std::uint8_t> bytes, const Destination& to,
                  const std::string& temporary, const std::optional<FileTimes>& times) {
  try {
    WriteAll(file.fd, bytes, to.shown);
    KeepOwnerAndPermissionsOf(to.folder, to.name, file.fd);
    const timespec given[2] = {times ? times->accessed : timespec{},
                               times ? times->modified : timespec{}};
    if (times && ::futimens(file.fd, given) != 0)
      throw FileError("Cannot set the dates of " + to.shown.string() + ": " + SystemReason(errno),
                      errno);
  } catch (...) {
    if (!temporary.empty()) ::unlinkat(to.folder, temporary.c_str(), 0);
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

// The write behind every public form below; returns whether a file was
// replaced (as far as RenameInto tells).
bool WriteWholeAt(const Destination& to, std::span<const std::uint8_t> bytes,
                  const std::optional<FileTimes>& times,
                  const std::optional<ExistingTarget>& existing, const BeforeRename& beforeRename) {
  if (const int unnamed = OpenUnnamedFile(to); unnamed >= 0) {
    FileDescriptor file(unnamed);
    FillAndClose(file, bytes, to, {}, times);
    // Give the complete file a name beside the target, then move it over.
    const std::string linked = TemporaryName();
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
    TemporaryNameHeld named;
    if (::linkat(AT_FDCWD, self.c_str(), to.folder, linked.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return MoveIntoPlace(linked, to, existing, beforeRename);
    if (errno != ENOENT)  // /proc is there: a real failure
      throw FileError("Cannot write " + to.shown.string() + ": " + SystemReason(errno), errno);
  }
  std::string temporary;
  TemporaryNameHeld named;
  FileDescriptor file(OpenNamedTemporary(to, temporary));
  FillAndClose(file, bytes, to, temporary, times);
  if (::close(file.fd) != 0) {
    file.fd = -1;
    ::unlinkat(to.folder, temporary.c_str(), 0);
    throw FileError("Cannot write " + to.shown.string() + ": " + SystemReason(errno), errno);
  }
  file.fd = -1;
  return MoveIntoPlace(temporary, to, existing, beforeRename);
}

// The target's folder, opened to be held while the file is written into it.
int OpenFolderOf(const fs::path& target) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    throw FileError("Cannot create a file in " + folder.string() + ": " + SystemReason(errno),
                    errno);
  return fd;
}

}  // namespace

void WriteFileAtomically(const fs::path& target, std::span<const std::uint8_t> bytes,
                         const std::optional<FileTimes>& times, const BeforeRename& beforeRename) {
  const FileDescriptor folder(OpenFolderOf(target));
  WriteFileAtomicallyAt(folder.fd, target.filename().string(), target, bytes, times, beforeRename);
}

void WriteFileAtomicallyAt(int folder, const std::string& name, const fs::path& shown,
                           std::span<const std::uint8_t> bytes,
                           const std::optional<FileTimes>& times,
                           const BeforeRename& beforeRename) {
  WriteWholeAt(Destination{folder, name, shown}, bytes, times, std::nullopt, beforeRename);
}

bool WriteNewFileAtomically(const fs::path& target, std::span<const std::uint8_t> bytes,
                            const std::optional<FileTimes>& times, ExistingTarget existing) {
  const FileDescriptor folder(OpenFolderOf(target));
  return WriteNewFileAtomicallyAt(folder.fd, target.filename().string(), target, bytes, times,
                                  existing);
}

bool WriteNewFileAtomicallyAt(int folder, const std::string& name, const fs::path& shown,
                              std::span<const std::uint8_t> bytes,
                              const std::optional<FileTimes>& times, ExistingTarget existing) {
  return WriteWholeAt(Destination{folder, name, shown}, bytes, times, existing, {});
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
