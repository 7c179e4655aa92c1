// What a HEIF file's boxes say that libheif acts on before it can be asked:
// the canvas its primary picture is made on when it is derived from others,
// and the size of its primary picture.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace brisklume {

struct HeifCanvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Fills `into` from `offset` of the file as far as the file goes; returns
// how much.
using ReadFileAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

// The canvas the primary item of a HEIF file of `fileSize` bytes declares
// when it is a grid of tiles ("grid") or an overlay ("iovl"). libheif makes
// that canvas at the size its item data gives, whatever the item's `ispe`
// box says, so a file of a thousand bytes may ask for gigabytes: the caller
// refuses it by its pixel limit before decoding. Empty when the primary
// item is coded, or when the boxes cannot be read (libheif then says what is
// wrong with them). Raises PictureError for a meta box larger than the
// metadata a picture may carry (32 MiB), which is not read.
std::optional<HeifCanvas> DerivedCanvasOf(std::uint64_t fileSize, const ReadFileAt& read);

// The size of the primary picture as shown: the canvas above for a derived
// one, else the size its `ispe` property gives, turned by its `irot`. Empty
// when the boxes cannot be read or give none. Raises as DerivedCanvasOf.
std::optional<HeifCanvas> PrimaryCanvasOf(std::uint64_t fileSize, const ReadFileAt& read);

}  // namespace brisklume
