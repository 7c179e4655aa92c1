/*
 * Tells which file a path reaches by its stat device and inode, and snapshots its size and
 * modification time to detect changes. It also gives one spelling to each folder entry by
 * resolving only the entry's parent folder, and tests whether an output is newer than its source.
 * EntryPathResolver caches the working folder and every folder it resolves, so its answers reflect
 * the filesystem as it was first seen.
 */
#include "platform/PathIdentity.h"

#include <sys/stat.h>

namespace brisklume {

namespace fs = std::filesystem;

std::optional<FileIdentity> IdentityOf(const fs::path& path) {
  struct stat info {};
  // stat follows symbolic links, so a link and its target share one identity.
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

std::optional<FileState> StateOf(const fs::path& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileState{{info.st_dev, info.st_ino},
                   std::int64_t(info.st_size),
                   std::int64_t(info.st_mtim.tv_sec),
                   info.st_mtim.tv_nsec};
}

std::string CanonicalEntryPath(const fs::path& path) { return EntryPathResolver().EntryOf(path); }

std::string EntryPathResolver::EntryOf(const fs::path& path) {
  std::error_code ec;
  if (path.is_relative() && !workingFolder_) {
    fs::path working = fs::current_path(ec);
    // The relative path comes back only normalized and is not cached, so a later call tries again.
    if (ec) return path.lexically_normal().string();
    workingFolder_ = std::move(working);
  }
  const fs::path absolute = path.is_absolute() ? path : *workingFolder_ / path;
  // A path such as "/a/b/" has no filename; it is resolved whole and not cached.
  if (!absolute.has_filename()) return fs::weakly_canonical(absolute, ec).string();
  const std::string folder = absolute.parent_path().string();
  auto known = folders_.find(folder);
  if (known == folders_.end()) {
    fs::path resolved = fs::weakly_canonical(absolute.parent_path(), ec);
    // A folder that weakly_canonical cannot resolve is normalized lexically instead.
    if (ec) resolved = absolute.parent_path().lexically_normal();
    known = folders_.emplace(folder, resolved.string()).first;
  }
  // The entry's own name is kept, so a link stays a link's name rather than its target's.
  return (fs::path(known->second) / absolute.filename()).string();
}

bool IsUpToDateWith(const fs::path& file, const fs::path& source) {
  struct stat made {
  }, original{};
  // An empty file is what a failed write of another tool leaves: no result.
  if (::stat(file.c_str(), &made) != 0 || !S_ISREG(made.st_mode) || made.st_size == 0)
    return false;
  if (::stat(source.c_str(), &original) != 0) return false;
  if (made.st_dev == original.st_dev && made.st_ino == original.st_ino) return false;
  if (made.st_mtim.tv_sec != original.st_mtim.tv_sec)
    return made.st_mtim.tv_sec > original.st_mtim.tv_sec;
  // Equal times count as up to date; for example, 10 s 500 ns against 10 s 500 ns gives true.
  return made.st_mtim.tv_nsec >= original.st_mtim.tv_nsec;
}

}  // namespace brisklume
