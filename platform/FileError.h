// The error every file helper raises, and the system's wording of a failed
// call for its messages.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace brisklume {

class FileError : public std::runtime_error {
 public:
  // `systemError`: the errno of the call that failed; 0 when the failure
  // was not a system call's.
  explicit FileError(const std::string& message, int systemError = 0)
      : std::runtime_error(message), systemError_(systemError) {}
  int systemError() const { return systemError_; }

 private:
  int systemError_;
};

// The system's reason for the error number `error` ("No such file or
// directory").
inline std::string SystemReason(int error) { return std::strerror(error); }

}  // namespace brisklume
