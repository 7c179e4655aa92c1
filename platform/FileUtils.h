// File helpers: whole-file reads, safe replacement of files, folder search,
// and the private staging folder of a run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Bitmap.h"

namespace brisklume {

class FileError : public std::runtime_error {
 public:
  // `systemError`: the errno of the call that failed; 0 when the failure
  // was not a system call's.
  explicit FileError(const std::string& message, int systemError = 0)
      : std::runtime_error(message), systemError_(systemError) {}
  int systemError() const { return systemError_; }

 private:
  int systemError_;
};

// A file's bytes, in memory that is not zeroed before the file is read into
// it, and that a large file gets in huge pages (as rasters do): a 40 MB file
// otherwise costs ten thousand page faults and a pass of zeros first.
using FileBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// Raises FileError with the system's reason.
FileBytes ReadFileBytes(const std::filesystem::path& path);

// A regular file opened for reading in pieces, so that no more of it is
// read than is needed. A FIFO or a device is refused without waiting for a
// writer. The size seen at opening is only a hint: a file that shrinks
// meanwhile gives fewer bytes, one that grows gives more.
class ReadOnlyFile {
 public:
  // Raises FileError with the system's reason.
  explicit ReadOnlyFile(const std::filesystem::path& path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  // Up to `count` bytes from `offset`; fewer only where the file ends.
  // Raises FileError.
  FileBytes Read(std::uint64_t offset, std::uint64_t count) const;
  // Fills `into` from `offset` as far as the file goes; returns how much.
  std::size_t ReadInto(std::uint64_t offset, std::span<std::uint8_t> into) const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// A file's last access and modification times, to the nanosecond.
struct FileTimes {
  std::timespec accessed{};
  std::timespec modified{};
};
// Those of `path`; empty when it cannot be read.
std::optional<FileTimes> TimesOf(const std::filesystem::path& path);

// Writes the bytes to a new file in the target's folder and renames it over
// the target only once it is complete, so the target is either its old self
// or the whole new file, never a torn one. The new file has no name while it
// is written, so a process killed meanwhile leaves nothing behind. A replaced
// file keeps its permission bits, and its owner and group where the process
// may set them. With `times` the new file has them before it takes the
// target's name. Raises FileError; nothing is left on failure.
void WriteFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         const std::optional<FileTimes>& times = std::nullopt);

// For a signal handler that ends the process at once: waits (briefly, and
// safe to call from the handler) until no complete file is held under a
// temporary name on its way to its target, so that ending now leaves no
// hidden temporary behind.
void WaitForTemporaryNamesToSettle() noexcept;

// Which file a path names: its device and inode. Two paths that give the
// same identity reach the same file (hard links and every spelling of it).
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const noexcept {
    return std::hash<std::uint64_t>()(std::uint64_t(id.device) * 1000003u ^
                                      std::uint64_t(id.inode));
  }
};
// The identity of the file the path leads to (links followed); none when it
// does not exist or cannot be reached.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

// A spelling of the path that every spelling of the same folder entry
// shares, whether or not the entry exists yet: its folder made absolute and
// resolved, its own name kept as it is.
std::string CanonicalEntryPath(const std::filesystem::path& path);

// CanonicalEntryPath for many paths at one moment, each folder resolved
// once: for a pass over a whole list, which would otherwise resolve the same
// folders again for every picture in them. Not for checks that must see the
// folders as they are at the time of each call. For one thread at a time.
class EntryPathResolver {
 public:
  std::string EntryOf(const std::filesystem::path& path);

 private:
  std::optional<std::filesystem::path> workingFolder_;
  std::unordered_map<std::string, std::string> folders_;  // as written -> resolved
};

// Prefix of the complete file's name for the instant between naming it and
// renaming it over the target (and of the temporary files of file systems
// that cannot make unnamed files): hidden files beside the target, named
// ".brisklume-PID-RANDOM.tmp".
inline constexpr char kTemporaryFilePrefix[] = ".brisklume-";

// A process killed outright (SIGKILL, a power cut) in that instant leaves
// the complete file under its temporary name. Removes from the folder every
// such file whose writing process no longer exists; returns how many.
int RemoveStaleTemporaries(const std::filesystem::path& folder);

bool IsExistingFolder(const std::filesystem::path& path);

// Makes the folders of `relative` ("a/b/" or "a/b") beneath `root` as
// needed (mode 0755 within the umask). Never follows a symbolic link: a part
// that is a link, or is not a folder, raises FileError, so nothing is
// written outside `root` through it. `relative` must not have a ".." part.
void MakeFoldersBeneath(const std::filesystem::path& root, const std::string& relative);

// Whether `file` is a regular file, not the same file as `source`, last
// changed no earlier than `source` was: a result made since the source
// last changed, or given the source's times (--keep-dates). A source
// changed after its result was made is later than it.
bool IsUpToDateWith(const std::filesystem::path& file, const std::filesystem::path& source);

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

class FileBusy : public FileError {
 public:
  using FileError::FileError;
};

// Whether the file name ends in an extension of a picture format the
// program reads (.jpg .jpeg .bmp .gif .png, any case).
bool HasPictureExtension(const std::filesystem::path& path);

// The picture files (.jpg .jpeg .bmp .gif .png, any case) of a folder and all
// its subfolders, with their paths as spelled on disk. Hidden files count;
// hidden folders and symbolic links to folders are not searched. A folder
// that cannot be read (no permission, a path too long) raises FileError, or,
// when `unreadable` is given, is added to it as "FOLDER: REASON" and the
// search goes on with the rest.
std::vector<std::string> FindPictures(const std::filesystem::path& folder,
                                      std::vector<std::string>* unreadable = nullptr);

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
