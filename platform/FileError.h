// The error every file helper raises, and the system's wording of a failed
// call for its messages.
#pragma once

#include <cstring>
#include <stdexcept>
#include <string>

namespace brisklume {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system's reason for the error number `error` ("No such file or
// directory").
inline std::string SystemReason(int error) { return std::strerror(error); }

}  // namespace brisklume
