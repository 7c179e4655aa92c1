// What the PDF and ZIP packers share: the listing of the staging folder,
// progress reports, and the outcome of a packing.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brisklume {

// Progress after (or during) one staged file.
struct PackProgress {
  int itemPercent = 0;   // of the current file, 0..100
  int totalPercent = 0;  // of the whole packing, 0..100
  int fileNumber = 0;    // 1-based number of the current file
  int fileCount = 0;
  std::string fileName;  // the current file's name without its folder
};
using PackProgressHandler = std::function<void(const PackProgress&)>;

struct PackSkip {
  std::string file;  // full path of the staged file
  std::string reason;
};

struct PackResult {
  int packed = 0;                 // files (ZIP) or pages (PDF) written
  std::vector<PackSkip> skipped;  // staged files left out, with the reason
};

// The target could not be written; nothing was left at the target path
// (an archive that existed before keeps its old content). `systemError`:
// the errno of the system call that failed, 0 when it was not one's.
class PackError : public std::runtime_error {
 public:
  explicit PackError(const std::string& message, int systemError = 0)
      : std::runtime_error(message), systemError_(systemError) {}
  int systemError() const { return systemError_; }

 private:
  int systemError_;
};

// Full paths of the regular files lying directly in the folder (hidden ones
// included, subfolders ignored, links not followed), sorted by name as the
// image list sorts paths, so that the order does not depend on the file
// system. A missing or empty folder gives none.
std::vector<std::string> ListStagedFiles(const std::filesystem::path& folder);

}  // namespace brisklume
