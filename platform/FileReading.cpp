#include "platform/FileReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/FileDescriptor.h"

namespace brisklume {

namespace fs = std::filesystem;

ReadOnlyFile::ReadOnlyFile(const fs::path& path) : path_(path) {
  // Opened without waiting, so that a FIFO or a device with no writer on
  // the other end is refused instead of blocking the run for good.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.fd < 0)
    throw FileError("Cannot open " + path.string() + ": " + SystemReason(errno), errno);
  struct stat info {};
  if (::fstat(file.fd, &info) != 0)
    throw FileError("Cannot read " + path.string() + ": " + SystemReason(errno), errno);
  if (!S_ISREG(info.st_mode)) throw FileError("Not a regular file: " + path.string());
  ::fcntl(file.fd, F_SETFL, ::fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
  size_ = std::uint64_t(info.st_size);
  state_ = {{info.st_dev, info.st_ino},
            std::int64_t(info.st_size),
            std::int64_t(info.st_mtim.tv_sec),
            info.st_mtim.tv_nsec};
  std::swap(fd_, file.fd);
}

ReadOnlyFile::~ReadOnlyFile() { ::close(fd_); }

std::size_t ReadOnlyFile::ReadInto(std::uint64_t offset, std::span<std::uint8_t> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    const ssize_t n = ::pread(fd_, into.data() + done, into.size() - done, off_t(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("Cannot read " + path_.string() + ": " + SystemReason(errno), errno);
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

}  // namespace brisklume
