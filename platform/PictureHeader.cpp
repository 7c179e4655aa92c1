#include "platform/PictureHeader.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include <jpeglib.h>
#include <webp/decode.h>

#include "platform/HeifBoxes.h"
#include "platform/PictureError.h"
#include "platform/PictureFormats.h"
#include "platform/PngCodec.h"
#include "platform/Xmp.h"

namespace brisklume {

namespace {

std::uint32_t LittleEndian(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

std::uint32_t BigEndian(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         p[3];
}

std::optional<PictureHeader> Sized(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
  PictureHeader header;
  header.width = int(width);
  header.height = int(height);
  return header;
}

std::uint64_t PixelsOf(const PictureHeader& header) {
  return std::uint64_t(header.width) * std::uint64_t(header.height);
}

// What a decoder of a picture this size can need: its pixels at their
// worst (`mostBytesAPixel`: the most a file of the format can hold for each
// pixel, were it coded as badly as the format allows), and the metadata
// besides.
std::uint64_t MostBytesNeeded(const PictureHeader& header, std::uint64_t mostBytesAPixel) {
  return kMetadataAllowance + PixelsOf(header) * mostBytesAPixel;
}

// The file's bytes a decoder of the header's size may be given.
std::optional<PictureHeader> Bounded(const ReadOnlyFile& file, std::optional<PictureHeader> header,
                                     std::uint64_t mostBytesAPixel) {
  if (header) header->fileBytes = std::min(file.size(), MostBytesNeeded(*header, mostBytesAPixel));
  return header;
}

// ---- PNG --------------------------------------------------------------------------

// Reads a file front to back in windows, so that walking many small chunk
// headers costs one read per window rather than one per chunk.
class WindowedReader {
 public:
  explicit WindowedReader(const ReadOnlyFile& file) : file_(file) {}

  // The `count` (at most kWindow) bytes at `offset`, or null past the end.
  const std::uint8_t* At(std::uint64_t offset, std::size_t count) {
    if (offset < start_ || offset + count > start_ + window_.size()) {
      start_ = offset;
      window_ = file_.Read(offset, kWindow);
    }
    if (offset + count > start_ + window_.size()) return nullptr;
    return window_.data() + (offset - start_);
  }

 private:
  static constexpr std::size_t kWindow = 64 << 10;
  const ReadOnlyFile& file_;
  std::uint64_t start_ = 0;
  FileBytes window_;
};

std::string Megabytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

bool IsType(const std::uint8_t* chunk, const char* type) {
  return std::memcmp(chunk + 4, type, 4) == 0;
}

// The chunks a decoder is given: every critical one (an unknown one must
// still be refused), and the first of each ancillary kind that changes what
// the pixels look like. The others are metadata the program does not carry
// over, and repeats the decoder would ignore.
bool IsCritical(const std::uint8_t* chunk) { return (chunk[4] & 0x20) == 0; }
bool ShapesPixels(const std::uint8_t* chunk) {
  return IsType(chunk, "tRNS") || IsType(chunk, "gAMA") || IsType(chunk, "cHRM") ||
         IsType(chunk, "sRGB") || IsType(chunk, "iCCP") || IsType(chunk, "sBIT") ||
         IsType(chunk, "bKGD");
}

void Append(std::vector<FileSpan>& spans, std::uint64_t offset, std::uint64_t length) {
  if (!spans.empty() && spans.back().offset + spans.back().length == offset)
    spans.back().length += length;
  else
    spans.push_back({offset, length});
}

// The metadata a PNG's decoder is also given: the XMP packet (a text chunk,
// iTXt as the standard has it or zTXt or tEXt as some writers do, whose
// keyword says so, which takes reading the keyword) and the EXIF
// block (eXIf), the first of each and no larger than a packet may be.
class MetadataChunks {
 public:
  // Whether the chunk at `at`, whose header is `chunk`, is one to give.
  bool Wanted(WindowedReader& reader, std::uint64_t at, const std::uint8_t* chunk) {
    const std::uint32_t length = BigEndian(chunk);
    if (length > kMaxXmpBytes) return false;
    if (IsType(chunk, "eXIf") && !exifGiven_) return exifGiven_ = true;
    const bool text = IsType(chunk, "iTXt") || IsType(chunk, "zTXt") || IsType(chunk, "tEXt");
    if (!text || xmpGiven_ || length < kPngXmpKeyword.size() + 1) return false;
    const std::uint8_t* keyword = reader.At(at + 8, kPngXmpKeyword.size() + 1);
    if (!keyword || std::memcmp(keyword, kPngXmpKeyword.data(), kPngXmpKeyword.size() + 1) != 0)
      return false;
    return xmpGiven_ = true;
  }

 private:
  bool xmpGiven_ = false;
  bool exifGiven_ = false;
};

// A chunk type is four ASCII letters: anything else after the image data
// is not a chunk but what follows the picture.
bool IsChunkType(const std::uint8_t* chunk) {
  return std::all_of(chunk + 4, chunk + 8, [](std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

// Walks the chunk headers up to the end of the image data, reading no chunk
// body, and picks the chunks the decoder is given. The image data of a
// picture this size (8 bytes a pixel at 16-bit RGBA, a filter byte a row in
// each of seven interlace passes, stored deflate blocks) cannot run longer;
// the other chunks given get the metadata allowance; and one chunk for
// every 64 pixels is more than any encoder writes. A file past any of these
// would only make the decoder inflate or walk what no picture needs, so it
// is refused. After the image data only the metadata chunks are picked, up
// to the end chunk or whatever is no chunk, within the same allowances:
// there they may be dropped, but never cost the picture.
void WalkPngChunks(const ReadOnlyFile& file, PictureHeader& header) {
  const std::uint64_t pixels = PixelsOf(header);
  const std::uint64_t mostImageData = 9 * pixels + 8 * std::uint64_t(header.height) + (64 << 10);
  const std::uint64_t mostChunks = 4096 + std::uint64_t(header.height) + pixels / 64;
  WindowedReader reader(file);
  std::uint64_t at = 8, chunks = 0, imageData = 0, otherData = 0;
  bool imageDataEnded = false;
  std::vector<FileSpan> given{{0, 8}};
  std::vector<std::array<std::uint8_t, 4>> typesGiven;
  MetadataChunks metadata;
  std::array<std::uint8_t, 8> chunk{};  // a copy: reading a keyword moves the window
  while (const std::uint8_t* read = reader.At(at, 8)) {
    std::memcpy(chunk.data(), read, chunk.size());
    const std::uint32_t length = BigEndian(chunk.data());
    const std::uint64_t chunkBytes = 12 + std::uint64_t(length);
    const bool isImageData = IsType(chunk.data(), "IDAT");
    if (imageData > 0 && !isImageData) imageDataEnded = true;
    if (IsType(chunk.data(), "IEND")) break;
    if (imageDataEnded) {
      if (!IsChunkType(chunk.data()) || chunkBytes > file.size() - at || ++chunks > mostChunks)
        break;
      if (otherData + length <= kMetadataAllowance && metadata.Wanted(reader, at, chunk.data())) {
        otherData += length;
        Append(given, at, chunkBytes);
      }
      at += chunkBytes;
      continue;
    }
    if (++chunks > mostChunks)
      throw PictureError("Cannot decode PNG: more than " + std::to_string(mostChunks) +
                         " chunks for a picture of " + std::to_string(header.width) + "x" +
                         std::to_string(header.height) + " pixels");
    std::array<std::uint8_t, 4> type{};
    std::memcpy(type.data(), chunk.data() + 4, 4);
    if (isImageData) {
      imageData += length;
      if (imageData > mostImageData)
        throw PictureError("Cannot decode PNG: more image data than a picture of " +
                           std::to_string(header.width) + "x" + std::to_string(header.height) +
                           " pixels can hold");
      Append(given, at, chunkBytes);
    } else if (IsCritical(chunk.data()) ||
               (ShapesPixels(chunk.data()) &&
                std::find(typesGiven.begin(), typesGiven.end(), type) == typesGiven.end())) {
      if ((otherData += length) > kMetadataAllowance)
        throw PictureError("Cannot decode PNG: more than " + Megabytes(kMetadataAllowance) +
                           " of chunks besides the image data");
      typesGiven.push_back(type);
      Append(given, at, chunkBytes);
    } else if (otherData + length <= kMetadataAllowance &&
               metadata.Wanted(reader, at, chunk.data())) {
      otherData += length;
      Append(given, at, chunkBytes);
    }
    at += chunkBytes;
  }
  // An image data chunk that ends within the file ends it: anything past
  // it but the metadata is not the picture's. A file cut short or garbled
  // before that is given as it is, as far as its size allows, for the
  // decoder to name the fault.
  if (imageData > 0 && (imageDataEnded || at == file.size())) {
    header.pngChunks = std::move(given);
    header.fileBytes = 0;
    for (const FileSpan& span : header.pngChunks) header.fileBytes += span.length;
  } else {
    header.fileBytes = std::min(file.size(), kMetadataAllowance + mostImageData);
  }
}

// ---- The fixed fields at the start of the file ----------------------------------

// The first bytes of the file, as many as there are up to `N`.
template <std::size_t N>
std::size_t Head(const ReadOnlyFile& file, std::array<unsigned char, N>& head) {
  return file.ReadInto(0, head);
}

// A WebP's RIFF header gives its length; nothing after it is read. An
// animation's frames may together take any multiple of the canvas, so only
// a still picture is bounded by its size as well.
std::uint64_t WebpBytesNeeded(const ReadOnlyFile& file, const PictureHeader& header) {
  std::array<unsigned char, 21> head{};
  file.ReadInto(0, head);
  const std::uint64_t riffEnd = 8 + std::uint64_t(LittleEndian(&head[4], 4));
  const bool animated = std::memcmp(&head[12], "VP8X", 4) == 0 && (head[20] & 0x02) != 0;
  return animated ? riffEnd : std::min(riffEnd, MostBytesNeeded(header, 8));
}

// ---- TIFF ---------------------------------------------------------------------------

// Bytes of one value of a directory entry's type: the integer types
// libtiff reads its numbers from, signed or not; 0 for the others.
int TiffValueBytes(std::uint64_t type) {
  if (type == 1 || type == 6) return 1;    // BYTE, SBYTE
  if (type == 3 || type == 8) return 2;    // SHORT, SSHORT
  if (type == 4 || type == 9) return 4;    // LONG, SLONG
  if (type == 16 || type == 17) return 8;  // LONG8, SLONG8
  return 0;
}

// The tags of a first directory that say how large the page is and how its
// decoder reads it; libtiff's defaults for those it lacks.
struct TiffTags {
  std::uint64_t width = 0, height = 0;
  std::uint64_t bitsPerSample = 1, samplesPerPixel = 1, compression = 1, planar = 1;
  std::uint64_t rowsPerStrip = UINT32_MAX, tileWidth = 0, tileLength = 0;
};

constexpr std::pair<std::uint64_t, std::uint64_t TiffTags::*> kTiffTagFields[] = {
    {256, &TiffTags::width},           {257, &TiffTags::height},
    {258, &TiffTags::bitsPerSample},   {259, &TiffTags::compression},
    {277, &TiffTags::samplesPerPixel}, {278, &TiffTags::rowsPerStrip},
    {284, &TiffTags::planar},          {322, &TiffTags::tileWidth},
    {323, &TiffTags::tileLength}};

// libtiff reads a single uncompressed strip of interleaved samples in
// strips of about this many bytes, each at least a row.
constexpr std::uint64_t kTiffChoppedStripBytes = 8192;

// What libtiff reads at once: a tile, a strip, or a piece of a single
// uncompressed strip (as libtiff cuts it, so long as the pieces are not
// more than a million).
TiffStorage StorageOf(const TiffTags& tags) {
  TiffStorage storage;
  const std::uint64_t height = tags.height;
  const std::uint64_t bitsPerPixel = std::min<std::uint64_t>(tags.bitsPerSample, 64) *
                                     std::min<std::uint64_t>(tags.samplesPerPixel, 65535);
  storage.bitsPerPixel = std::uint32_t(bitsPerPixel);
  storage.compressed = tags.compression != 1;
  const bool tiled = storage.tiled = tags.tileWidth > 0 && tags.tileLength > 0;
  storage.unitWidth =
      std::uint32_t(std::min<std::uint64_t>(tiled ? tags.tileWidth : tags.width, UINT32_MAX));
  std::uint64_t rows =
      tiled ? tags.tileLength : std::min(std::max<std::uint64_t>(tags.rowsPerStrip, 1), height);
  const std::uint64_t rowBytes = (tags.width * bitsPerPixel + 7) / 8;
  if (!tiled && !storage.compressed && tags.planar == 1 && rows >= height && rowBytes > 0) {
    const std::uint64_t pieceRows = std::max<std::uint64_t>(1, kTiffChoppedStripBytes / rowBytes);
    if (pieceRows < rows && (height + pieceRows - 1) / pieceRows <= 1000000) rows = pieceRows;
  }
  storage.unitRows = std::uint32_t(std::min<std::uint64_t>(rows, UINT32_MAX));
  return storage;
}

// The first page's size and storage from its directory, wherever the header
// says it lies: classic TIFF and BigTIFF, either byte order. The decoder
// reads the file itself; the header serves the memory estimate.
std::optional<PictureHeader> TiffFirstPage(const ReadOnlyFile& file) {
  std::array<std::uint8_t, 16> head{};
  if (file.ReadInto(0, head) < 8) return std::nullopt;
  const bool little = head[0] == 'I';
  auto number = [little](const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= std::uint64_t(p[little ? i : bytes - 1 - i]) << (8 * i);
    return value;
  };
  const bool big = number(&head[2], 2) == 43;
  // A directory: its entry count, then entries of tag, type, count, value.
  const int offsetBytes = big ? 8 : 4, countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12;
  const std::uint64_t directory = number(&head[big ? 8 : 4], offsetBytes);
  std::array<std::uint8_t, 8> countField{};
  if (directory >= file.size() || file.ReadInto(directory, countField) < std::size_t(countBytes))
    return std::nullopt;
  const std::uint64_t entries =
      std::min<std::uint64_t>(number(countField.data(), countBytes), 4096);
  const FileBytes table =
      file.Read(directory + std::uint64_t(countBytes), entries * std::uint64_t(entryBytes));
  TiffTags tags;
  for (std::size_t at = 0; at + std::size_t(entryBytes) <= table.size();
       at += std::size_t(entryBytes)) {
    const std::uint8_t* entry = &table[at];
    const std::uint64_t tag = number(entry, 2), count = number(entry + 4, offsetBytes);
    const int valueBytes = TiffValueBytes(number(entry + 2, 2));
    if (valueBytes == 0 || count == 0) continue;
    // The first value: in the entry, or where the entry points when the
    // values do not fit it (a bits-per-sample for each sample).
    const std::uint8_t* field = entry + (big ? 12 : 8);  // after tag, type and count
    std::array<std::uint8_t, 8> outside{};
    if (count > std::uint64_t(offsetBytes / valueBytes)) {
      const std::span<std::uint8_t> into = std::span(outside).first(std::size_t(valueBytes));
      if (file.ReadInto(number(field, offsetBytes), into) < into.size()) continue;
      field = outside.data();
    }
    const std::uint64_t value = number(field, valueBytes);
    for (const auto& [known, into] : kTiffTagFields)
      if (tag == known) tags.*into = value;
  }
  std::optional<PictureHeader> header =
      Sized(std::int64_t(std::min<std::uint64_t>(tags.width, INT64_MAX)),
            std::int64_t(std::min<std::uint64_t>(tags.height, INT64_MAX)));
  if (header) header->tiff = StorageOf(tags);
  return header;
}

// ---- JPEG ---------------------------------------------------------------------------

struct JumpingErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void JumpOut(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JumpingErrors*>(cinfo->err)->jump, 1);
}
void Quiet(j_common_ptr, int) {}

// Feeds libjpeg the file in pieces; the segments it skips are never read.
struct FileSource {
  jpeg_source_mgr pub;
  const ReadOnlyFile* file;
  std::uint64_t next = 0;
  std::array<JOCTET, 16384> buffer;
};

void NoOp(j_decompress_ptr) {}

boolean Refill(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<FileSource*>(cinfo->src);
  std::size_t got = 0;
  try {
    // A header lies within the metadata allowance; a file that has not
    // reached its first scan by then is given up.
    if (source->next < kMetadataAllowance)
      got = source->file->ReadInto(source->next, source->buffer);
  } catch (const FileError&) {
  }
  if (got == 0) {  // as libjpeg's own sources do: an end marker stands in
    source->buffer[0] = 0xFF;
    source->buffer[1] = JPEG_EOI;
    got = 2;
  }
  source->next += got;
  source->pub.next_input_byte = source->buffer.data();
  source->pub.bytes_in_buffer = got;
  return TRUE;
}

void Skip(j_decompress_ptr cinfo, long count) {
  auto* source = reinterpret_cast<FileSource*>(cinfo->src);
  if (count <= 0) return;
  if (std::size_t(count) <= source->pub.bytes_in_buffer) {
    source->pub.next_input_byte += count;
    source->pub.bytes_in_buffer -= std::size_t(count);
    return;
  }
  source->next += std::uint64_t(count) - source->pub.bytes_in_buffer;
  source->pub.bytes_in_buffer = 0;
}

// libjpeg reads the markers up to the first scan and no further.
std::optional<PictureHeader> JpegSize(const ReadOnlyFile& file) {
  jpeg_decompress_struct cinfo;
  JumpingErrors errors;
  FileSource source{};
  source.file = &file;
  source.pub.init_source = NoOp;
  source.pub.fill_input_buffer = Refill;
  source.pub.skip_input_data = Skip;
  source.pub.resync_to_restart = jpeg_resync_to_restart;
  source.pub.term_source = NoOp;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = JumpOut;
  errors.pub.emit_message = Quiet;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.src = &source.pub;
  jpeg_read_header(&cinfo, TRUE);
  std::optional<PictureHeader> header = Sized(cinfo.image_width, cinfo.image_height);
  if (header) header->progressive = jpeg_has_multiple_scans(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return header;
}

}  // namespace

// The most bytes a pixel takes at worst: JPEG's longest codes for four
// full-resolution components.
std::optional<PictureHeader> ReadJpegHeader(const ReadOnlyFile& file) {
  return Bounded(file, JpegSize(file), 16);
}

// The signature, then IHDR: length, type, width, height. A PNG's decoder is
// given only the chunks that shape its pixels (WalkPngChunks).
std::optional<PictureHeader> ReadPngHeader(const ReadOnlyFile& file) {
  std::array<unsigned char, 24> head{};
  if (Head(file, head) < head.size() || std::memcmp(&head[12], "IHDR", 4) != 0) return std::nullopt;
  std::optional<PictureHeader> header =
      Bounded(file, Sized(BigEndian(&head[16]), BigEndian(&head[20])), 16);
  if (header) WalkPngChunks(file, *header);
  return header;
}

// "GIF89a", then the logical screen's width and height; 12-bit codes.
std::optional<PictureHeader> ReadGifHeader(const ReadOnlyFile& file) {
  std::array<unsigned char, 10> head{};
  if (Head(file, head) < head.size() || std::memcmp(&head[0], "GIF", 3) != 0) return std::nullopt;
  return Bounded(file, Sized(LittleEndian(&head[6], 2), LittleEndian(&head[8], 2)), 3);
}

// 64-bit or run-length rows at worst.
std::optional<PictureHeader> ReadBmpHeader(const ReadOnlyFile& file) {
  std::array<unsigned char, 26> head{};
  if (Head(file, head) < head.size() || head[0] != 'B' || head[1] != 'M') return std::nullopt;
  const std::uint32_t infoSize = LittleEndian(&head[14], 4);
  if (infoSize == 12)  // OS/2 core header: 16-bit sides
    return Bounded(file, Sized(LittleEndian(&head[18], 2), LittleEndian(&head[20], 2)), 8);
  const auto height = std::int32_t(LittleEndian(&head[22], 4));  // negative: top-down
  return Bounded(
      file,
      Sized(std::int32_t(LittleEndian(&head[18], 4)), height < 0 ? -std::int64_t(height) : height),
      8);
}

// How the picture is coded, from the chunks before its bitstream (a colour
// profile may stand between); the costliest coding when they run past the
// first 64 KiB.
WebpCoding CodingOf(const ReadOnlyFile& file) {
  const FileBytes head = file.Read(0, 64 << 10);
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(head.data(), head.size(), &features) != VP8_STATUS_OK) return {};
  // Format 0: an animation's frames, each lossy or lossless.
  return {features.format != 1, features.has_alpha != 0, features.has_animation != 0};
}

// The canvas size is in the first chunk's header; lossless coding at worst.
std::optional<PictureHeader> ReadWebpHeader(const ReadOnlyFile& file) {
  std::array<unsigned char, 30> head{};
  int width = 0, height = 0;
  if (Head(file, head) < head.size() || !WebPGetInfo(head.data(), head.size(), &width, &height))
    return std::nullopt;
  std::optional<PictureHeader> header = Bounded(file, Sized(width, height), 8);
  if (header) {
    header->fileBytes = std::min(file.size(), WebpBytesNeeded(file, *header));
    header->webp = CodingOf(file);
  }
  return header;
}

// The first page's size; the decoder reads the file itself, so the size
// serves the memory estimate.
// The primary picture's size from the boxes of the meta box. Its decoder
// reads the file itself, so the whole file counts.
std::optional<PictureHeader> ReadHeifHeader(const ReadOnlyFile& file) {
  const std::optional<HeifCanvas> canvas =
      PrimaryCanvasOf(file.size(), [&file](std::uint64_t offset, std::span<std::uint8_t> into) {
        return file.ReadInto(offset, into);
      });
  if (!canvas || canvas->width == 0 || canvas->height == 0 ||
      canvas->width > std::uint32_t(std::numeric_limits<int>::max()) ||
      canvas->height > std::uint32_t(std::numeric_limits<int>::max()))
    return std::nullopt;
  PictureHeader header;
  header.width = int(canvas->width);
  header.height = int(canvas->height);
  header.fileBytes = file.size();
  return header;
}

std::optional<PictureHeader> ReadTiffHeader(const ReadOnlyFile& file) {
  return Bounded(file, TiffFirstPage(file), 16);
}

PictureFormat FormatOfFile(const ReadOnlyFile& file, PictureFormat named) {
  std::array<std::uint8_t, 16> signature{};
  const std::size_t got = file.ReadInto(0, signature);
  return FormatOfContent(std::span(signature).first(got)).value_or(named);
}

std::optional<PictureHeader> ReadPictureHeader(const ReadOnlyFile& file, PictureFormat format) {
  const auto read = InfoOf(format).readHeader;
  std::optional<PictureHeader> header = read ? read(file) : std::nullopt;
  if (header) header->format = format;
  return header;
}

std::optional<PictureHeader> PeekPictureHeader(const std::filesystem::path& path) {
  const std::optional<PictureFormat> named = FormatOfExtension(path.extension().string());
  if (!named) return std::nullopt;
  try {
    const ReadOnlyFile file(path);
    return ReadPictureHeader(file, FormatOfFile(file, *named));
  } catch (const std::exception&) {  // unreadable, or a PNG the loader refuses
    return std::nullopt;
  }
}

}  // namespace brisklume
