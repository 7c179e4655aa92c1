// The error a codec or the picture loader raises for a file it cannot handle.
#pragma once

#include <stdexcept>
#include <string>

namespace brisklume {

class PictureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace brisklume
