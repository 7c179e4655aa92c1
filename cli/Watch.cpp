#include "cli/Watch.h"

#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include "platform/Folders.h"

#ifdef __linux__
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace brisklume {

namespace fs = std::filesystem;

namespace {

std::string Canonical(const std::string& path) {
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return canonical.string();
}

}  // namespace

bool FolderWatch::Excluded(const std::string& folder) const {
  if (excluded_.empty()) return false;
  const std::string canonical = Canonical(folder);
  return canonical == excluded_ || (canonical.size() > excluded_.size() &&
                                    canonical.compare(0, excluded_.size(), excluded_) == 0 &&
                                    canonical[excluded_.size()] == '/');
}

#ifdef __linux__

bool CanWatchFolders() { return true; }

namespace {

constexpr std::uint32_t kWatchedEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DONT_FOLLOW | IN_EXCL_UNLINK | IN_ONLYDIR;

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
    if (folder == folder_) throw FileError("Cannot watch " + folder + ": " + std::strerror(errno));
    std::fprintf(stderr, "skipped folder %s: %s\n", folder.c_str(), std::strerror(errno));
    return;
  }
  folders_[watch] = folder;
  std::error_code ec;
  std::vector<std::string> subfolders;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code entryError;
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
  if (::poll(&ready, 1, int(wait.count())) <= 0) return false;  // a signal ends the wait too
  alignas(inotify_event) char buffer[64 * 1024];
  const ssize_t length = ::read(fd_, buffer, sizeof buffer);
  if (length <= 0) return false;
  for (char* at = buffer; at < buffer + length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(at);
    at += sizeof(inotify_event) + event->len;
    if (event->mask & IN_Q_OVERFLOW) {
      arrivals.lost = true;
      continue;
    }
    const auto folder = folders_.find(event->wd);
    if (folder == folders_.end()) continue;
    if (event->mask & IN_IGNORED) {
      folders_.erase(folder);
      continue;
    }
    if (event->len == 0) continue;
    const std::string name = event->name;
    const std::string path = (fs::path(folder->second) / name).string();
    if (event->mask & IN_ISDIR) {
      // A new folder may hold pictures before its watch is set.
      if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && name.rfind('.', 0) != 0)
        AddFolder(path, arrivals.pictures);
    } else if ((event->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) && HasPictureExtension(name)) {
      arrivals.pictures.push_back(path);
    }
  }
  return true;
}

Arrivals FolderWatch::Wait(std::chrono::milliseconds wait) {
  using namespace std::chrono_literals;
  Arrivals arrivals;
  if (!Read(wait, arrivals)) return arrivals;
  // A copy of many files comes as a stream of events: take them together,
  // up to a bound, so that each run has more than one picture.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (arrivals.pictures.size() < 10000 && std::chrono::steady_clock::now() < deadline &&
         Read(200ms, arrivals)) {
  }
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
  throw FileError("Watching folders needs Linux");
}
FolderWatch::~FolderWatch() = default;
void FolderWatch::AddFolder(const std::string&, std::vector<std::string>&) {}
std::vector<std::string> FolderWatch::PicturesPresent() { return {}; }
bool FolderWatch::Read(std::chrono::milliseconds, Arrivals&) { return false; }
Arrivals FolderWatch::Wait(std::chrono::milliseconds) { return {}; }

#endif

}  // namespace brisklume
