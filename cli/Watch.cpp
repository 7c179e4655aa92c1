/*
 * Watches a folder tree with Linux inotify. AddFolder sets a watch on a folder, records it in
 * folders_, lists the pictures already there and recurses into subfolders that are not hidden;
 * PicturesPresent runs it from the root. Wait checks the pending symbolic links, then Read polls
 * the descriptor, turns events into Arrivals and watches new folders. Reading goes on in short
 * steps for up to two seconds or 10000 pictures, and duplicates are dropped, first order kept.
 * Without Linux the constructor throws and the rest does nothing.
 */
#include "cli/Watch.h"

#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include "platform/Folders.h"

#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace brisklume {

namespace fs = std::filesystem;

namespace {

// Errors are not reported; weakly_canonical resolves the part that exists and normalises the rest,
// so a folder not made yet still compares.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return canonical.string();
}

}  // namespace

bool FolderWatch::Excluded(const std::string& folder) const {
  if (excluded_.empty()) return false;
  const std::string canonical = Canonical(folder);
  // The '/' check makes "/a/out" exclude "/a/out/x" but not "/a/output".
  return canonical == excluded_ || (canonical.size() > excluded_.size() &&
                                    canonical.compare(0, excluded_.size(), excluded_) == 0 &&
                                    canonical[excluded_.size()] == '/');
}

#ifdef __linux__

bool CanWatchFolders() { return true; }

namespace {

// IN_DONT_FOLLOW keeps links to folders unwatched, IN_ONLYDIR makes the watch fail on a
// non-folder, and IN_EXCL_UNLINK drops events of unlinked files; IN_CREATE catches new folders and
// links.
constexpr std::uint32_t kWatchedEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_DONT_FOLLOW | IN_EXCL_UNLINK |
                                         IN_ONLYDIR;

// What a new name in a watched folder is, once made: a file still being
// written comes again when it is closed; a link (a second name of a file
// that is there, or a symbolic link) comes only as it is made.
enum class NewName { BeingWritten, Whole, DanglingLink };

NewName WhatIsNew(const std::string& path) {
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) return NewName::BeingWritten;  // gone again
  if (S_ISLNK(own.st_mode)) {
    struct stat target {};
    // A link whose file is not there yet is kept and looked at again by TakeLinksNowWhole.
    if (::stat(path.c_str(), &target) != 0) return NewName::DanglingLink;
    return S_ISREG(target.st_mode) ? NewName::Whole : NewName::BeingWritten;
  }
  // A regular file with more than one link is a second name of a file that is there, complete now;
  // a fresh file waits for its IN_CLOSE_WRITE.
  return S_ISREG(own.st_mode) && own.st_nlink > 1 ? NewName::Whole : NewName::BeingWritten;
}

}  // namespace

FolderWatch::FolderWatch(const std::string& folder, const std::string& excluded)
    : folder_(folder),
      excluded_(excluded.empty() ? std::string() : Canonical(excluded)),
      fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (fd_ < 0) throw FileError(std::string("Cannot watch folders: ") + std::strerror(errno));
}

FolderWatch::~FolderWatch() { ::close(fd_); }

void FolderWatch::AddFolder(const std::string& folder, std::vector<std::string>& found) {
  if (Excluded(folder)) return;
  const int watch = ::inotify_add_watch(fd_, folder.c_str(), kWatchedEvents);
  if (watch < 0) {
    // Only a failure on the watched folder itself is fatal; a subfolder's failure is printed and
    // that subfolder skipped.
    if (folder == folder_) throw FileError("Cannot watch " + folder + ": " + std::strerror(errno));
    std::fprintf(stderr, "skipped folder %s: %s\n", folder.c_str(), std::strerror(errno));
    return;
  }
  // Watching a folder again returns its existing watch, so the entry is only overwritten.
  folders_[watch] = folder;
  if (folder == folder_) rootWatch_ = watch;
  std::error_code ec;
  std::vector<std::string> subfolders;
  // Listed after the watch is set, so a picture arriving meanwhile is seen by the listing or by an
  // event, possibly both, which Wait's duplicate removal handles; a listing error ends the loop
  // quietly.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code entryError;
    // A link is followed only to a picture file; a link to a folder is never entered.
    if (it->is_symlink(entryError)) {
      if (it->is_regular_file(entryError) && HasPictureExtension(path))
        found.push_back(path.string());
    } else if (it->is_directory(entryError)) {
      if (path.filename().string().rfind('.', 0) != 0) subfolders.push_back(path.string());
    } else if (it->is_regular_file(entryError) && HasPictureExtension(path)) {
      found.push_back(path.string());
    }
  }
  for (const std::string& sub : subfolders) AddFolder(sub, found);
}

std::vector<std::string> FolderWatch::PicturesPresent() {
  // Setting a watch again on a watched folder only renews it.
  std::vector<std::string> found;
  AddFolder(folder_, found);
  return found;
}

bool FolderWatch::Read(std::chrono::milliseconds wait, Arrivals& arrivals) {
  pollfd ready{fd_, POLLIN, 0};
  // A timeout of zero events or an error returns false.
  if (::poll(&ready, 1, int(wait.count())) <= 0) return false;  // a signal ends the wait too
  alignas(inotify_event) char buffer[64 * 1024];
  const ssize_t length = ::read(fd_, buffer, sizeof buffer);
  if (length <= 0) return false;
  for (char* at = buffer; at < buffer + length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(at);
    // Each record is its header plus len bytes of name, so the next one starts after both.
    at += sizeof(inotify_event) + event->len;
    // The overflow event names no watch, so nothing more is done with it.
    if (event->mask & IN_Q_OVERFLOW) {
      arrivals.lost = true;
      continue;
    }
    // Checked before the map lookup; the root's entry stays in folders_.
    if (event->wd == rootWatch_ && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
      arrivals.folderGone = true;
      continue;
    }
    const auto folder = folders_.find(event->wd);
    if (folder == folders_.end()) continue;
    // The system removed a subfolder's watch, so its entry goes too.
    if (event->mask & IN_IGNORED) {
      folders_.erase(folder);
      continue;
    }
    // Events about a watched folder itself carry no name.
    if (event->len == 0) continue;
    const std::string name = event->name;
    const std::string path = (fs::path(folder->second) / name).string();
    if (event->mask & IN_ISDIR) {
      // A new folder may hold pictures before its watch is set.
      if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && name.rfind('.', 0) != 0)
        AddFolder(path, arrivals.pictures);
    } else if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && HasPictureExtension(name)) {
      arrivals.pictures.push_back(path);
    } else if ((event->mask & IN_CREATE) && HasPictureExtension(name)) {
      // A new plain file is usually still being written and is ignored here; complete hard and
      // symbolic links are reported now.
      const NewName what = WhatIsNew(path);
      if (what == NewName::Whole) arrivals.pictures.push_back(path);
      if (what == NewName::DanglingLink) danglingLinks_.push_back(path);
    }
  }
  return true;
}

void FolderWatch::TakeLinksNowWhole(Arrivals& arrivals) {
  std::vector<std::string> waiting;
  for (std::string& link : danglingLinks_) {
    const NewName what = WhatIsNew(link);
    if (what == NewName::Whole)
      arrivals.pictures.push_back(std::move(link));
    else if (what == NewName::DanglingLink)
      waiting.push_back(std::move(link));
  }
  // Links whose target is gone or is not a regular file are dropped; those still dangling wait
  // again.
  danglingLinks_ = std::move(waiting);
}

Arrivals FolderWatch::Wait(std::chrono::milliseconds wait) {
  using namespace std::chrono_literals;
  Arrivals arrivals;
  TakeLinksNowWhole(arrivals);
  // Returns at once only when nothing was read and no pending link became whole.
  if (!Read(wait, arrivals) && arrivals.pictures.empty()) return arrivals;
  // A copy of many files comes as a stream of events: take them together,
  // up to a bound, so that each run has more than one picture.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  // Stops at 10000 pictures, after two seconds, or after 200 ms without an event.
  while (arrivals.pictures.size() < 10000 && std::chrono::steady_clock::now() < deadline &&
         Read(200ms, arrivals)) {
  }
  // The same path can come twice, e.g. from IN_CLOSE_WRITE and from listing a new folder.
  std::unordered_set<std::string> seen;
  std::vector<std::string> once;
  for (std::string& picture : arrivals.pictures)
    if (seen.insert(picture).second) once.push_back(std::move(picture));
  arrivals.pictures = std::move(once);
  return arrivals;
}

#else

bool CanWatchFolders() { return false; }

FolderWatch::FolderWatch(const std::string& folder, const std::string& excluded)
    : folder_(folder), excluded_(excluded) {
  // Every watch fails here, so no FolderWatch exists on other systems and the empty methods below
  // are never reached through one.
  throw FileError("Watching folders needs Linux");
}
FolderWatch::~FolderWatch() = default;
void FolderWatch::AddFolder(const std::string&, std::vector<std::string>&) {}
std::vector<std::string> FolderWatch::PicturesPresent() { return {}; }
bool FolderWatch::Read(std::chrono::milliseconds, Arrivals&) { return false; }
Arrivals FolderWatch::Wait(std::chrono::milliseconds) { return {}; }
void FolderWatch::TakeLinksNowWhole(Arrivals&) {}

#endif

}  // namespace brisklume
