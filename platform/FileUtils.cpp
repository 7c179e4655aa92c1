#include "platform/FileUtils.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <thread>

#include "platform/Picture.h"

namespace brisklume {

namespace fs = std::filesystem;

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Closes a file descriptor on every way out.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f) : fd(f) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
};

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
      throw FileError("Cannot write " + shownPath.string() + ": " + Reason(errno), errno);
    }
    done += std::size_t(n);
  }
}

// Searches a folder and its subfolders. A folder that cannot be read goes
// into `unreadable` with its reason when that is given; otherwise it raises.
void SearchFolder(const fs::path& folder, std::vector<std::string>& found,
                  std::vector<std::string>* unreadable) {
  auto cannotRead = [&](const std::error_code& ec) {
    const std::string problem = folder.string() + ": " + ec.message();
    if (!unreadable) throw FileError("Cannot read folder " + problem);
    unreadable->push_back(problem);
  };
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return cannotRead(ec);
  std::vector<fs::path> subfolders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const fs::path& path = entry.path();
    if (entry.is_symlink(ec)) {
      // A link to a picture counts; a link to a folder could loop.
      if (entry.is_regular_file(ec) && HasPictureExtension(path)) found.push_back(path.string());
    } else if (entry.is_directory(ec)) {
      if (path.filename().string().rfind('.', 0) != 0) subfolders.push_back(path);
    } else if (entry.is_regular_file(ec) && HasPictureExtension(path)) {
      found.push_back(path.string());
    }
  }
  if (ec) cannotRead(ec);  // what was found before the failure still counts
  for (const fs::path& sub : subfolders) SearchFolder(sub, found, unreadable);
}

}  // namespace

bool HasPictureExtension(const fs::path& path) {
  return IsPictureExtension(path.extension().string());
}

ReadOnlyFile::ReadOnlyFile(const fs::path& path) : path_(path) {
  // Opened without waiting, so that a FIFO or a device with no writer on
  // the other end is refused instead of blocking the run for good.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd < 0) throw FileError("Cannot open " + path.string() + ": " + Reason(errno), errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0)
    throw FileError("Cannot read " + path.string() + ": " + Reason(errno), errno);
  if (!S_ISREG(info.st_mode)) throw FileError("Not a regular file: " + path.string());
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  size_ = std::uint64_t(info.st_size);
  std::swap(fd_, file.fd);
}

ReadOnlyFile::~ReadOnlyFile() { ::close(fd_); }

std::size_t ReadOnlyFile::ReadInto(std::uint64_t offset, std::span<std::uint8_t> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = ::pread(fd_, into.data() + done, into.size() - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("Cannot read " + path_.string() + ": " + Reason(errno), errno);
    }
    if (n == 0) break;
    done += std::size_t(n);
  }
  return done;
}

FileBytes ReadOnlyFile::Read(std::uint64_t offset, std::uint64_t count) const {
  // Room for what the file held at opening. Past that it may have grown:
  // what more there is comes through a small buffer, since growing the
  // vector only to find the end would copy all of it once more.
  const std::uint64_t expected = offset < size_ ? std::min(count, size_ - offset) : 0;
  FileBytes bytes(static_cast<std::size_t>(expected));
  std::size_t done = ReadInto(offset, bytes);
  if (done == bytes.size()) {
    std::uint8_t more[4096];
    while (done < count) {
      const auto piece = std::size_t(std::min<std::uint64_t>(sizeof more, count - done));
      const std::size_t n = ReadInto(offset + done, std::span(more, piece));
      if (n == 0) break;
      bytes.insert(bytes.end(), more, more + n);
      done += n;
    }
  }
  bytes.resize(done);
  return bytes;
}

FileBytes ReadFileBytes(const fs::path& path) { return ReadOnlyFile(path).Read(0, UINT64_MAX); }

namespace {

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
    throw FileError("Cannot replace " + target.string() + ": " + Reason(error), error);
  }
}

// An unnamed file in the folder (O_TMPFILE): if the process dies before the
// file is complete, the system frees it and nothing is left behind. Returns
// -1 when the file system cannot make one.
int OpenUnnamedFile(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0 || errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) return fd;
  throw FileError("Cannot create a file in " + folder.string() + ": " + Reason(errno), errno);
}

// A named temporary file in the folder, for file systems without O_TMPFILE.
int OpenNamedTemporary(const fs::path& folder, fs::path& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = folder / TemporaryName();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST)
      throw FileError("Cannot create a file in " + folder.string() + ": " + Reason(errno), errno);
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
      throw FileError("Cannot set the dates of " + target.string() + ": " + Reason(errno));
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

void WriteFileAtomically(const fs::path& target, std::span<const std::uint8_t> bytes,
                         const std::optional<FileTimes>& times) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  if (const int unnamed = OpenUnnamedFile(folder); unnamed >= 0) {
    FileDescriptor file(unnamed);
    FillAndClose(file, bytes, target, {}, times);
    // Give the complete file a name beside the target, then move it over.
    const fs::path linked = folder / TemporaryName();
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
    TemporaryNameHeld named;
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, linked.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      RenameOver(linked, target);
      return;
    }
    if (errno != ENOENT)  // /proc is there: a real failure
      throw FileError("Cannot write " + target.string() + ": " + Reason(errno), errno);
  }
  fs::path temporary;
  TemporaryNameHeld named;
  FileDescriptor file(OpenNamedTemporary(folder, temporary));
  FillAndClose(file, bytes, target, temporary, times);
  if (::close(file.fd) != 0) {
    file.fd = -1;
    ::unlink(temporary.c_str());
    throw FileError("Cannot write " + target.string() + ": " + Reason(errno), errno);
  }
  file.fd = -1;
  RenameOver(temporary, target);
}

void WaitForTemporaryNamesToSettle() noexcept {
  endingAtOnce = true;
  // At most about two seconds: a named temporary on a file system without
  // unnamed files is held while the whole file is written.
  const timespec step{0, 1000000};
  for (int i = 0; i < 2000 && temporaryNamesHeld > 0; ++i) ::nanosleep(&step, nullptr);
}

std::optional<FileIdentity> IdentityOf(const fs::path& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

std::string CanonicalEntryPath(const fs::path& path) { return EntryPathResolver().EntryOf(path); }

std::string EntryPathResolver::EntryOf(const fs::path& path) {
  std::error_code ec;
  if (path.is_relative() && !workingFolder_) {
    fs::path working = fs::current_path(ec);
    if (ec) return path.lexically_normal().string();
    workingFolder_ = std::move(working);
  }
  const fs::path absolute = path.is_absolute() ? path : *workingFolder_ / path;
  if (!absolute.has_filename()) return fs::weakly_canonical(absolute, ec).string();
  const std::string folder = absolute.parent_path().string();
  auto known = folders_.find(folder);
  if (known == folders_.end()) {
    fs::path resolved = fs::weakly_canonical(absolute.parent_path(), ec);
    if (ec) resolved = absolute.parent_path().lexically_normal();
    known = folders_.emplace(folder, resolved.string()).first;
  }
  return (fs::path(known->second) / absolute.filename()).string();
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

bool IsExistingFolder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

void MakeFoldersBeneath(const fs::path& root, const std::string& relative) {
  FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) throw FileError("Cannot open " + root.string() + ": " + Reason(errno), errno);
  fs::path reached = root;
  for (const fs::path& part : fs::path(relative)) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") throw FileError("The folder " + relative + " leads out of " + root.string());
    reached /= name;
    if (::mkdirat(folder.fd, name.c_str(), 0755) != 0 && errno != EEXIST)
      throw FileError("Cannot create the folder " + reached.string() + ": " + Reason(errno), errno);
    const int next =
        ::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int error = errno;
      struct stat info {};
      if (::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode))
        throw FileError(reached.string() +
                        " is a symbolic link; results are not written through it");
      throw FileError("Cannot use the folder " + reached.string() + ": " +
                          (error == ENOTDIR ? std::string("not a folder") : Reason(error)),
                      error);
    }
    ::close(folder.fd);
    folder.fd = next;
  }
}

bool IsUpToDateWith(const fs::path& file, const fs::path& source) {
  struct stat made {
  }, original{};
  if (::stat(file.c_str(), &made) != 0 || !S_ISREG(made.st_mode)) return false;
  if (::stat(source.c_str(), &original) != 0) return false;
  if (made.st_dev == original.st_dev && made.st_ino == original.st_ino) return false;
  if (made.st_mtim.tv_sec != original.st_mtim.tv_sec)
    return made.st_mtim.tv_sec > original.st_mtim.tv_sec;
  return made.st_mtim.tv_nsec >= original.st_mtim.tv_nsec;
}

std::vector<std::string> FindPictures(const fs::path& folder,
                                      std::vector<std::string>* unreadable) {
  std::vector<std::string> found;
  SearchFolder(folder, found, unreadable);
  return found;
}

FileLock::FileLock(const fs::path& file, std::chrono::milliseconds patience) {
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  lockPath_ = folder / ("." + file.filename().string() + ".lock");
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    FileDescriptor lock(::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (lock.fd < 0) throw FileError("Cannot lock " + file.string() + ": " + Reason(errno), errno);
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
      throw FileError("Cannot lock " + file.string() + ": " + Reason(errno), errno);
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

StagingFolder::StagingFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / "brisklume-staging-XXXXXX").string();
  // mkdtemp creates the folder with mode 0700 under a name nobody could
  // have prepared in advance.
  if (!::mkdtemp(templ.data()))
    throw FileError("Cannot create a staging folder in " + base.string() + ": " + Reason(errno),
                    errno);
  path_ = templ;
}

StagingFolder::~StagingFolder() {
  try {
    remove();
  } catch (...) {
  }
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
  path_.clear();
}

}  // namespace brisklume
