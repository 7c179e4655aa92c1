// Watching a folder for the pictures that arrive in it.
#pragma once

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

namespace brisklume {

// Whether this system can watch folders (Linux inotify).
bool CanWatchFolders();

// What arrived in a watched folder.
struct Arrivals {
  std::vector<std::string> pictures;  // in arrival order, each once
  // Events were lost (the system's queue overflowed): what is present must
  // be looked at again.
  bool lost = false;
  // The watched folder itself was removed (or moved away): nothing more
  // can arrive.
  bool folderGone = false;
};

// Watches a folder and its subfolders for pictures that are complete:
// closed after writing, moved in, or made as a link (hard or symbolic) to
// a file that is there; a symbolic link whose file is not there yet counts
// once it is. A file still being written is not reported. Hidden folders, links to folders and
// `excluded` with what is beneath it are not watched, as a folder search leaves them out.
class FolderWatch {
 public:
  // Raises FileError when the folder cannot be watched.
  FolderWatch(const std::string& folder, const std::string& excluded);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // The pictures beneath the watched folders now, found after their watches
  // were set, so that none falls between the two.
  std::vector<std::string> PicturesPresent();
  // Waits up to `wait` for a first arrival, then gathers what follows until
  // a short quiet spell.
  Arrivals Wait(std::chrono::milliseconds wait);

 private:
  // Watches `folder` and its subfolders; adds the pictures found in them.
  void AddFolder(const std::string& folder, std::vector<std::string>& found);
  bool Excluded(const std::string& folder) const;
  // Reads what is waiting into `arrivals`; false when nothing came in `wait`.
  bool Read(std::chrono::milliseconds wait, Arrivals& arrivals);
  // Adds the symbolic links whose file has come since they were made.
  void TakeLinksNowWhole(Arrivals& arrivals);

  std::string folder_;
  std::string excluded_;  // canonical; empty: nothing
  int fd_ = -1;
  std::unordered_map<int, std::string> folders_;  // watch -> folder
  int rootWatch_ = -1;                            // the watched folder's own
  std::vector<std::string> danglingLinks_;        // links whose file is not there yet
};

}  // namespace brisklume
