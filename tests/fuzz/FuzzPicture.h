// The picture harnesses: any file goes through the picture loader, which may
// refuse it only with the errors a broken file may cause; what decodes goes
// through our own encoder and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>

#include "FuzzFail.h"
#include "platform/FileError.h"
#include "platform/JpegCodec.h"
#include "platform/Picture.h"
#include "platform/PictureError.h"
#include "platform/PictureHeader.h"

namespace brisklume::fuzz {

// Small enough that the fuzzer spends its time parsing, not allocating.
constexpr std::uint64_t kMaxPixels = 4'000'000;

// The picture, or nothing for a file the decoder refuses the way it should.
// Any other exception escapes and libFuzzer reports it as a crash.
inline std::optional<TPicture> DecodeOrRefuse(const std::uint8_t* data, std::size_t size,
                                              PictureFormat format) {
  try {
    return DecodePicture(std::span<const std::uint8_t>(data, size), format, kMaxPixels);
  } catch (const PictureError&) {
  } catch (const FileError&) {
  } catch (const std::length_error&) {
  } catch (const std::bad_alloc&) {
  }
  return std::nullopt;
}

inline std::uint64_t PixelCount(const TBitmap& bitmap) {
  return std::uint64_t(bitmap.width()) * std::uint64_t(bitmap.height());
}

// Our own encoder's output must decode again, to the same size.
inline TPicture RoundTrip(const TPicture& picture, int jpegQuality = 75) {
  const std::vector<std::uint8_t> encoded =
      EncodePicture(picture.bitmap, picture.format, jpegQuality, picture.metadata);
  TPicture again = DecodePicture(encoded, picture.format, kMaxPixels);
  if (again.bitmap.width() != picture.bitmap.width() ||
      again.bitmap.height() != picture.bitmap.height())
    Fail("round trip changed the size");
  return again;
}

inline bool SameRgb(const TBitmap& a, const TBitmap& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

// Our BMP writer keeps 24 and 32 bits exactly as they stand.
inline void CheckBmp(const std::uint8_t* data, std::size_t size) {
  const std::optional<TPicture> picture = DecodeOrRefuse(data, size, PictureFormat::Bmp);
  if (!picture || PixelCount(picture->bitmap) > 256 * 256) return;
  if (!SamePixels(RoundTrip(*picture).bitmap, picture->bitmap))
    Fail("BMP round trip changed pixels");
}

// Our PNG writer keeps RGB and drops alpha; the XMP packet goes through
// byte for byte.
inline void CheckPng(const std::uint8_t* data, std::size_t size) {
  const std::optional<TPicture> picture = DecodeOrRefuse(data, size, PictureFormat::Png);
  if (!picture || PixelCount(picture->bitmap) > 256 * 256) return;
  const TPicture again = RoundTrip(*picture);
  if (!SameRgb(again.bitmap, picture->bitmap)) Fail("PNG round trip changed colours");
  if (again.metadata.xmp != picture->metadata.xmp) Fail("PNG round trip changed the XMP");
}

// JPEG is lossy in pixels, but the EXIF segment goes through byte for byte.
// What the loader reads of a JPEG, up to the end its marker walker names and
// its slack beyond, decodes as the whole file does.
inline void CheckJpegEnd(const std::uint8_t* data, std::size_t size,
                         const std::optional<TPicture>& whole) {
  JpegMarkerWalker walker;
  const std::optional<std::uint64_t> end = walker.Feed({data, size});
  if (!end) return;
  const std::size_t kept = std::size_t(std::min<std::uint64_t>(*end + kJpegSlackPastEnd, size));
  const std::optional<TPicture> read = DecodeOrRefuse(data, kept, PictureFormat::Jpeg);
  if (read.has_value() != whole.has_value() || (read && !SamePixels(read->bitmap, whole->bitmap)))
    Fail("the JPEG read up to its end decodes otherwise than the whole file");
}

inline void CheckJpeg(const std::uint8_t* data, std::size_t size) {
  const std::optional<TPicture> picture = DecodeOrRefuse(data, size, PictureFormat::Jpeg);
  CheckJpegEnd(data, size, picture);
  if (!picture || PixelCount(picture->bitmap) > 128 * 128) return;
  const TPicture again = RoundTrip(*picture);
  if (again.metadata.exif != picture->metadata.exif)
    Fail("JPEG round trip changed the EXIF segment");
  if (again.metadata.iptc != picture->metadata.iptc)
    Fail("JPEG round trip changed the IPTC resources");
  if (again.metadata.xmpExtension != picture->metadata.xmpExtension ||
      again.metadata.xmp.empty() != picture->metadata.xmp.empty())
    Fail("JPEG round trip changed the XMP");
}

// Palette reduction makes GIF encoding dear: only small pictures go round.
inline void CheckGif(const std::uint8_t* data, std::size_t size) {
  const std::optional<TPicture> picture = DecodeOrRefuse(data, size, PictureFormat::Gif);
  if (!picture || PixelCount(picture->bitmap) > 64 * 64) return;
  RoundTrip(*picture);
}

// WebP is lossy, so its pictures go round for the size only; its metadata
// chunks go through byte for byte.
inline void CheckWebp(const std::uint8_t* data, std::size_t size) {
  const std::optional<TPicture> picture = DecodeOrRefuse(data, size, PictureFormat::Webp);
  if (!picture || PixelCount(picture->bitmap) > 128 * 128) return;
  const TPicture again = RoundTrip(*picture);
  if (again.metadata.icc != picture->metadata.icc)
    Fail("WebP round trip changed the colour profile");
  if (again.metadata.xmp != picture->metadata.xmp) Fail("WebP round trip changed the XMP");
}

// JPEG XL is lossy at our default, so its pictures go round for the size
// only; the XMP box goes through byte for byte.
inline void CheckJxl(const std::uint8_t* data, std::size_t size) {
  const std::optional<TPicture> picture = DecodeOrRefuse(data, size, PictureFormat::Jxl);
  if (!picture || PixelCount(picture->bitmap) > 64 * 64) return;
  const TPicture again = RoundTrip(*picture);
  if (again.metadata.xmp != picture->metadata.xmp) Fail("JPEG XL round trip changed the XMP");
}

// HEIF files of either codec; encoding is dear, so only the decoder is fuzzed.
inline void CheckHeif(const std::uint8_t* data, std::size_t size) {
  DecodeOrRefuse(data, size, PictureFormat::Heic);
}

}  // namespace brisklume::fuzz
