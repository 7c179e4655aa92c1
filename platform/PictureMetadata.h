// What a picture carries besides its pixels, passed from its decoder to the
// encoder of its result unchanged.
#pragma once

#include <cstdint>
#include <vector>

namespace brisklume {

struct PictureMetadata {
  // The EXIF block in the form of a JPEG APP1 payload: "Exif\0\0" followed
  // by the TIFF structure. Empty when the picture has none.
  std::vector<std::uint8_t> exif;
  // The embedded ICC colour profile, byte for byte. Empty when none.
  std::vector<std::uint8_t> icc;
};

}  // namespace brisklume
