// The picture container: loads a file by its extension into a raster plus
// what each format declares about transparency, and encodes a raster into a
// chosen format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Bitmap.h"

namespace brisklume {

enum class PictureFormat { Bmp, Jpeg, Png, Gif };

// ".bmp", ".jpg", ".jpeg", ".png", ".gif" without regard to case; nothing else.
std::optional<PictureFormat> FormatOfExtension(std::string_view extension);
// The format a path's extension names; raises PictureError for any other.
PictureFormat FormatOfPath(const std::filesystem::path& path);
bool IsPictureExtension(std::string_view extension);

struct TPicture {
  PictureFormat format = PictureFormat::Bmp;
  TBitmap bitmap;
  TColor pngTransparentColor = clBlack;  // PNG: its declared transparent colour
  TColor gifBackgroundColor = clBlack;   // GIF: its background colour
  std::vector<std::uint8_t> exif;        // JPEG: the EXIF segment, as read
};

// Decodes a file by its extension. Raises PictureError for an unknown
// extension or a file that cannot be read or decoded.
// A picture whose header promises more than `maxPixels` pixels is refused
// before anything large is allocated.
TPicture LoadPicture(const std::filesystem::path& path,
                     std::uint64_t maxPixels = kDefaultMaxPixels);
TPicture DecodePicture(std::span<const std::uint8_t> file, PictureFormat format,
                       std::uint64_t maxPixels = kDefaultMaxPixels);

// Encodes a raster; the JPEG quality and EXIF segment matter only for JPEG.
std::vector<std::uint8_t> EncodePicture(const TBitmap& bitmap, PictureFormat format,
                                        int jpegQuality, std::span<const std::uint8_t> exif = {});

}  // namespace brisklume
