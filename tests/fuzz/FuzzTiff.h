// TIFF files straight into the TIFF codec. A file may be refused only with
// the errors a broken file may cause; what decodes goes through our encoder
// and back with its pixels, profile and EXIF block unchanged. The same bytes
// also go in as an EXIF block, which the encoder must drop or carry, never
// fail on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>

#include "FuzzFail.h"
#include "platform/PictureError.h"
#include "platform/TiffCodec.h"

namespace brisklume::fuzz {

namespace tiff {

// Small enough that the fuzzer spends its time parsing, not allocating.
constexpr std::uint64_t kMaxPixels = 4'000'000;

inline std::optional<TiffPicture> DecodeOrRefuse(std::span<const std::uint8_t> file) {
  try {
    return DecodeTiff(file, kMaxPixels);
  } catch (const PictureError&) {
  } catch (const std::length_error&) {
  } catch (const std::bad_alloc&) {
  }
  return std::nullopt;
}

inline void CheckRoundTrip(const TiffPicture& picture) {
  const TiffPicture again =
      DecodeTiff(EncodeTiff(picture.bitmap, picture.metadata, /*keepAlpha=*/true), kMaxPixels);
  if (!SamePixels(again.bitmap, picture.bitmap)) Fail("TIFF round trip changed pixels");
  if (again.metadata.icc != picture.metadata.icc) Fail("TIFF round trip changed the ICC profile");
  if (again.metadata.exif != picture.metadata.exif) Fail("TIFF round trip changed the EXIF block");
}

inline void CheckAsExifBlock(std::span<const std::uint8_t> bytes) {
  PictureMetadata metadata;
  constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  metadata.exif.resize(sizeof kExifHeader + bytes.size());
  std::copy(std::begin(kExifHeader), std::end(kExifHeader), metadata.exif.begin());
  std::copy(bytes.begin(), bytes.end(), metadata.exif.begin() + sizeof kExifHeader);
  DecodeTiff(EncodeTiff(TBitmap(2, 2), metadata));
}

}  // namespace tiff

inline void CheckTiff(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto picture = tiff::DecodeOrRefuse(bytes);
  if (picture && std::uint64_t(picture->bitmap.width()) * picture->bitmap.height() <= 256 * 256)
    tiff::CheckRoundTrip(*picture);
  tiff::CheckAsExifBlock(bytes);
}

}  // namespace brisklume::fuzz
