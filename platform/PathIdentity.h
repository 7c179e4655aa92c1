// Which file a path names, whatever its spelling: its identity (device and
// inode), the one spelling of its folder entry, and how two files compare.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

namespace brisklume {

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

// A file as it was at one moment: which file, its size and when its
// content last changed. A file written again, or another one put in its
// place, has another state.
struct FileState {
  FileIdentity identity;
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  long modifiedNanoseconds = 0;
  bool operator==(const FileState&) const = default;
};
// The state of the file the path leads to; none when it cannot be reached.
std::optional<FileState> StateOf(const std::filesystem::path& path);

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

// Whether `file` is a regular file that is not empty, not the same file as
// `source`, last changed no earlier than `source` was: a result made since
// the source last changed, or given the source's times (--keep-dates). A
// source changed after its result was made is later than it.
bool IsUpToDateWith(const std::filesystem::path& file, const std::filesystem::path& source);

}  // namespace brisklume
