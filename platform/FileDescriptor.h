// An open file descriptor owned by a scope, for the file helpers that work
// with the system's calls directly.
#pragma once

#include <unistd.h>

namespace brisklume {

// Closes the descriptor on every way out; -1 holds nothing.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f) : fd(f) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
};

}  // namespace brisklume
