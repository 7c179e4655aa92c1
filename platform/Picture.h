// The picture container: loads a file into a raster plus what its format
// declares about transparency and what it carries (EXIF, colour profile),
// and encodes a raster into a chosen format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/FileReading.h"
#include "platform/PictureMetadata.h"

namespace brisklume {

enum class PictureFormat { Bmp, Jpeg, Png, Gif, Webp, Heic, Avif, Tiff, Jxl };

// The format an extension (with its dot) names, without regard to case:
// those of the format table (PictureFormats.h), nothing else.
std::optional<PictureFormat> FormatOfExtension(std::string_view extension);
// Every extension a picture may have, for messages: ".bmp, .jpg, … or .tiff".
std::string KnownExtensionsText();
// Every extension a picture may have, with its dot, in the order of the
// format table.
std::vector<std::string> KnownExtensions();
// The format a path's extension names; raises PictureError for any other.
PictureFormat FormatOfPath(const std::filesystem::path& path);
bool IsPictureExtension(std::string_view extension);
// The format a file's first bytes announce (its signature), if any.
std::optional<PictureFormat> FormatOfContent(std::span<const std::uint8_t> file);

struct TPicture {
  PictureFormat format = PictureFormat::Bmp;
  TBitmap bitmap;
  TColor pngTransparentColor = clBlack;  // PNG: its declared transparent colour
  TColor gifBackgroundColor = clBlack;   // GIF: its background colour
  PictureMetadata metadata;              // EXIF, profile, XMP and IPTC, as read
  // The fourth byte of a pf32bit raster is a real alpha channel (PNG, WebP,
  // HEIF, TIFF), not filler.
  bool alpha = false;
  // The file itself says some of it is transparent: an alpha channel or a
  // PNG's tRNS (which arrives as alpha), a GIF's transparent index.
  bool declaresTransparency = false;
};

// Decodes a file by its content; its extension must be a picture's. Raises
// PictureError for an unknown extension or a file that cannot be read or
// decoded. A file whose signature is none of the known ones goes to the
// decoder its extension names, which says what is wrong with it.
// A picture whose header promises more than `maxPixels` pixels is refused
// before anything large is allocated.
TPicture LoadPicture(const std::filesystem::path& path,
                     std::uint64_t maxPixels = kDefaultMaxPixels);
// LoadPicture in its two steps, for a caller that may decode the bytes its
// own way. First what of the file its decoder is given: the format by its
// content (else `named`), and for a format decoded from memory no more
// bytes than a picture of its header's size can need (TIFF and HEIF read
// the file themselves and get none). A picture larger than `maxPixels` by
// its header is refused here, before its body is read.
struct PictureInput {
  PictureFormat format = PictureFormat::Bmp;
  FileBytes bytes;
  std::string cut;  // why less was read than the file holds, if a bound cut it
};
PictureInput ReadPictureInput(const ReadOnlyFile& file, PictureFormat named,
                              std::uint64_t maxPixels);
// Then the picture, from the input read from `file`.
TPicture DecodePictureInput(const ReadOnlyFile& file, const PictureInput& input,
                            std::uint64_t maxPixels);

// Shrinking on load: the least size, (width, height), a picture stored at
// `width` x `height` may be decoded at; empty when it must be decoded whole.
using ReducedSizeRule = std::function<std::optional<std::pair<int, int>>(int width, int height)>;
struct ReducedPicture {
  TPicture picture;  // at a size between the rule's and the stored one
  int storedWidth = 0;
  int storedHeight = 0;
};
// The picture of `input` decoded smaller than it is stored, where its
// format has a reduced decode (JPEG by 1/2, 1/4 or 1/8; a still WebP to any
// size; a HEIF's embedded thumbnail) and `least` allows one; empty otherwise, and the caller decodes it
// whole. Raises what the format's decoder raises. Its metadata is the whole
// picture's.
std::optional<ReducedPicture> DecodeReducedInput(const ReadOnlyFile& file, const PictureInput& input,
                                                 std::uint64_t maxPixels,
                                                 const ReducedSizeRule& least);

TPicture DecodePicture(std::span<const std::uint8_t> file, PictureFormat format,
                       std::uint64_t maxPixels = kDefaultMaxPixels);

// Encodes a raster. The quality (10..100) serves the lossy formats. The
// metadata goes into every format that holds it (PictureFormats.h says
// which). `keepAlpha` keeps a pf32bit raster's alpha in the formats that
// hold alpha; otherwise their results are opaque (a single transparent
// colour aside).
std::vector<std::uint8_t> EncodePicture(const TBitmap& bitmap, PictureFormat format, int quality,
                                        const PictureMetadata& metadata = {},
                                        bool keepAlpha = false);

}  // namespace brisklume
