// File helpers: whole-file reads, safe replacement of files, folder search,
// and the private staging folder of a run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace brisklume {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises FileError with the system's reason.
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

// Writes the bytes to a new file in the target's folder and renames it over
// the target only once it is complete, so the target is either its old self
// or the whole new file, never a torn one. The new file has no name while it
// is written, so a process killed meanwhile leaves nothing behind. A replaced
// file keeps its permission bits. Raises FileError; nothing is left on failure.
void WriteFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Prefix of the complete file's name for the instant between naming it and
// renaming it over the target (and of the temporary files of file systems
// that cannot make unnamed files): hidden files beside the target.
inline constexpr char kTemporaryFilePrefix[] = ".brisklume-";

bool IsExistingFolder(const std::filesystem::path& path);

// The picture files (.jpg .jpeg .bmp .gif .png, any case) of a folder and all
// its subfolders, with their paths as spelled on disk. Hidden files count;
// hidden folders and symbolic links to folders are not searched. Raises
// FileError when the folder cannot be read.
std::vector<std::string> FindPictures(const std::filesystem::path& folder);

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
