// A picture's size as its header gives it, read without decoding the
// picture: enough to refuse a picture too large before its body is read,
// to know how much of the file its decoder can need, and how much memory
// decoding will take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/FileReading.h"
#include "platform/Picture.h"

namespace brisklume {

// Bytes of a file: where they begin and how many.
struct FileSpan {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// How a TIFF's first page is stored, as far as its decoder's memory goes:
// libtiff reads and unpacks a unit at a time, a strip (as wide as the page)
// or a tile.
struct TiffStorage {
  std::uint32_t unitWidth = 0;
  // The rows libtiff reads at once: a strip's or a tile's, or fewer for a
  // single uncompressed strip, which it reads in pieces of about 8 KiB.
  std::uint32_t unitRows = 0;
  std::uint32_t bitsPerPixel = 0;  // every sample of a pixel, as stored
  bool compressed = false;         // read as it is stored, then unpacked
  bool tiled = false;
};

// How a WebP is coded, as its first chunks say; unknown, the costliest.
struct WebpCoding {
  bool lossless = true;  // or lossy, VP8
  bool alpha = true;
  bool animated = true;
};

struct PictureHeader {
  int width = 0;
  int height = 0;
  // A progressive JPEG: its decoder keeps every coefficient of the picture.
  bool progressive = false;
  // How much of the file its decoder is given, from the start: the whole
  // file, or less where a picture of this size cannot need more.
  std::uint64_t fileBytes = 0;
  // A PNG's decoder is given only the chunks that shape its pixels, each
  // kind once, up to the end of its image data, and an end chunk to close
  // them: text, animation frames and private chunks are never read. Where
  // they lie in the file; empty when the file is given as it is.
  std::vector<FileSpan> pngChunks;
  // A TIFF's and a WebP's storage, from their headers: what their decoders
  // hold besides the picture follows it.
  std::optional<TiffStorage> tiff;
  std::optional<WebpCoding> webp;
  // The format the file was read as (by ReadPictureHeader and
  // PeekPictureHeader: its signature, else its extension), which may not
  // be the one its name says.
  std::optional<PictureFormat> format;
};

// Metadata a picture may carry besides its pixels (EXIF, colour profile,
// XMP, comments): allowed on top of what the pixels can need.
inline constexpr std::uint64_t kMetadataAllowance = std::uint64_t(32) << 20;

// The header of a file of the format, by its format's header reader (see
// PictureFormats.h), read in small pieces: the fixed fields, a JPEG's
// markers up to its first scan, a PNG's chunk headers, a TIFF's first
// directory, a HEIF's meta box. Empty when the header makes no sense: the
// decoder says why in its turn. Raises PictureError for a PNG whose chunks no picture of its size
// needs.
std::optional<PictureHeader> ReadPictureHeader(const ReadOnlyFile& file, PictureFormat format);

// The header readers of the formats whose sizes stand in their first bytes.
std::optional<PictureHeader> ReadJpegHeader(const ReadOnlyFile& file);
std::optional<PictureHeader> ReadPngHeader(const ReadOnlyFile& file);
std::optional<PictureHeader> ReadGifHeader(const ReadOnlyFile& file);
std::optional<PictureHeader> ReadBmpHeader(const ReadOnlyFile& file);
std::optional<PictureHeader> ReadWebpHeader(const ReadOnlyFile& file);
std::optional<PictureHeader> ReadTiffHeader(const ReadOnlyFile& file);
std::optional<PictureHeader> ReadHeifHeader(const ReadOnlyFile& file);

// As ReadPictureHeader, the format told by the file's signature or else its
// extension. Empty also when the file cannot be read or is not a regular
// file, or is a PNG that would be refused.
std::optional<PictureHeader> PeekPictureHeader(const std::filesystem::path& path);

// What a JPEG's reader keeps past the end-of-image marker its
// JpegMarkerWalker finds. The decoder stops at the marker, but libjpeg-turbo
// takes its fast path through the last rows only with a few kilobytes in
// its buffer beyond them, and that path lets some damage pass that the slow
// one reports: with this much beyond the marker, every picture decodes
// exactly as from its whole file.
inline constexpr std::size_t kJpegSlackPastEnd = std::size_t(64) << 10;

// The format a file's signature announces, or else the one its name gives.
PictureFormat FormatOfFile(const ReadOnlyFile& file, PictureFormat named);

}  // namespace brisklume
