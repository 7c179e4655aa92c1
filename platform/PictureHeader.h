// A picture's size as its header gives it, read without decoding the
// picture: enough to know how much memory decoding will take.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace brisklume {

struct PictureHeader {
  int width = 0;
  int height = 0;
  // A progressive JPEG: its decoder keeps every coefficient of the picture.
  bool progressive = false;
  std::uint64_t fileBytes = 0;
};

// The header of a BMP, JPEG, PNG or GIF file, chosen by the extension.
// Empty when the file cannot be read or is not a regular file, the header makes no sense, or the
// format is another: the decoder reports why in its turn.
std::optional<PictureHeader> PeekPictureHeader(const std::filesystem::path& path);

}  // namespace brisklume
