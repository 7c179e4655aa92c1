#include "platform/Picture.h"

#include <algorithm>
#include <cctype>

#include "platform/BmpCodec.h"
#include "platform/FileUtils.h"
#include "platform/GifCodec.h"
#include "platform/JpegCodec.h"
#include "platform/PictureError.h"
#include "platform/PngCodec.h"

namespace brisklume {

std::optional<PictureFormat> FormatOfExtension(std::string_view extension) {
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  if (lower == ".bmp") return PictureFormat::Bmp;
  if (lower == ".jpg" || lower == ".jpeg") return PictureFormat::Jpeg;
  if (lower == ".png") return PictureFormat::Png;
  if (lower == ".gif") return PictureFormat::Gif;
  return std::nullopt;
}

bool IsPictureExtension(std::string_view extension) {
  return FormatOfExtension(extension).has_value();
}

PictureFormat FormatOfPath(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  if (auto format = FormatOfExtension(extension)) return *format;
  throw PictureError("Unsupported picture type \"" + extension +
                     "\": expected .bmp, .jpg, .jpeg, .png or .gif");
}

TPicture DecodePicture(std::span<const std::uint8_t> file, PictureFormat format,
                       std::uint64_t maxPixels) {
  TPicture picture;
  picture.format = format;
  switch (format) {
    case PictureFormat::Bmp:
      picture.bitmap = DecodeBmp(file, maxPixels);
      break;
    case PictureFormat::Jpeg: {
      JpegPicture jpeg = DecodeJpeg(file, maxPixels);
      picture.bitmap = std::move(jpeg.bitmap);
      picture.exif = std::move(jpeg.exif);
      break;
    }
    case PictureFormat::Png: {
      PngPicture png = DecodePng(file, maxPixels);
      picture.bitmap = std::move(png.bitmap);
      picture.pngTransparentColor = png.transparentColor;
      break;
    }
    case PictureFormat::Gif: {
      GifPicture gif = DecodeGif(file, maxPixels);
      picture.bitmap = std::move(gif.bitmap);
      picture.gifBackgroundColor = gif.backgroundColor;
      break;
    }
  }
  return picture;
}

TPicture LoadPicture(const std::filesystem::path& path, std::uint64_t maxPixels) {
  const PictureFormat format = FormatOfPath(path);
  const std::vector<std::uint8_t> file = ReadFileBytes(path);
  return DecodePicture(file, format, maxPixels);
}

std::vector<std::uint8_t> EncodePicture(const TBitmap& bitmap, PictureFormat format,
                                        int jpegQuality, std::span<const std::uint8_t> exif) {
  switch (format) {
    case PictureFormat::Bmp:
      return EncodeBmp(bitmap);
    case PictureFormat::Jpeg:
      return EncodeJpeg(bitmap, jpegQuality, exif);
    case PictureFormat::Png:
      return EncodePng(bitmap);
    case PictureFormat::Gif:
      return EncodeGif(bitmap);
  }
  throw PictureError("Unknown picture format");
}

}  // namespace brisklume
