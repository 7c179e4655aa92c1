// What the image list tells of a picture besides its name and folder, read
// from the file's first bytes without decoding the picture: cheap enough
// for every entry of a long list, on a thread of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Picture.h"

namespace brisklume {

struct PictureFacts {
  std::optional<std::uint64_t> bytes;   // the file's size
  std::optional<PictureFormat> format;  // by its content
  // As viewers show it, turned by its camera orientation; 0 when the
  // header does not tell (HEIF keeps its size in boxes).
  int width = 0;
  int height = 0;
  // EXIF DateTimeOriginal (else DateTime) of a JPEG or TIFF, as written
  // ("2024:05:01 14:03:59"); empty when it has none.
  std::string dateTaken;
};

// Never raises: what cannot be read stays unknown.
PictureFacts ReadPictureFacts(const std::string& path);

// "JPEG", "PNG", ...
std::string FormatName(PictureFormat format);

}  // namespace brisklume
