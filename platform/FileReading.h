// Reading files: whole, or in pieces from a file held open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/FileError.h"
#include "platform/PathIdentity.h"

namespace brisklume {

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
  // The file's state when it was opened: the file that is read.
  const FileState& state() const { return state_; }
  // Up to `count` bytes from `offset`; fewer only where the file ends.
  // Raises FileError.
  FileBytes Read(std::uint64_t offset, std::uint64_t count) const;
  // Fills `into` from `offset` as far as the file goes; returns how much.
  std::size_t ReadInto(std::uint64_t offset, std::span<std::uint8_t> into) const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  FileState state_;
};

}  // namespace brisklume
