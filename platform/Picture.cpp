#include "platform/Picture.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "platform/FileReading.h"
#include "platform/JpegCodec.h"
#include "platform/PictureError.h"
#include "platform/PictureFormats.h"
#include "platform/PictureHeader.h"

namespace brisklume {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return lower;
}

}  // namespace

std::optional<PictureFormat> FormatOfExtension(std::string_view extension) {
  const std::string lower = Lower(extension);
  if (lower.empty() || lower[0] != '.') return std::nullopt;
  for (const PictureFormatInfo& info : PictureFormats())
    for (std::string_view known : info.extensions)
      if (lower.compare(1, std::string::npos, known) == 0) return info.format;
  return std::nullopt;
}

bool IsPictureExtension(std::string_view extension) {
  return FormatOfExtension(extension).has_value();
}

std::string KnownExtensionsText() {
  // In the order of the formats' own numbering, which is the order they
  // came in.
  std::vector<const PictureFormatInfo*> formats;
  for (const PictureFormatInfo& info : PictureFormats()) formats.push_back(&info);
  std::sort(
      formats.begin(), formats.end(),
      [](const PictureFormatInfo* a, const PictureFormatInfo* b) { return a->format < b->format; });
  std::vector<std::string> extensions;
  for (const PictureFormatInfo* info : formats)
    for (std::string_view extension : info->extensions)
      extensions.push_back("." + std::string(extension));
  std::string text;
  for (std::size_t i = 0; i < extensions.size(); ++i)
    text += (i == 0 ? "" : i + 1 == extensions.size() ? " or " : ", ") + extensions[i];
  return text;
}

std::vector<std::string> KnownExtensions() {
  std::vector<std::string> extensions;
  for (const PictureFormatInfo& info : PictureFormats())
    for (std::string_view extension : info.extensions)
      extensions.push_back("." + std::string(extension));
  return extensions;
}

PictureFormat FormatOfPath(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  if (auto format = FormatOfExtension(extension)) return *format;
  throw PictureError("Unsupported picture type \"" + extension + "\": expected " +
                     KnownExtensionsText());
}

std::optional<PictureFormat> FormatOfContent(std::span<const std::uint8_t> file) {
  for (const PictureFormatInfo& info : PictureFormats())
    if (info.hasSignature(file)) return info.format;
  return std::nullopt;
}

TPicture DecodePicture(std::span<const std::uint8_t> file, PictureFormat format,
                       std::uint64_t maxPixels) {
  return InfoOf(format).decode(file, maxPixels);
}

namespace {

// The bytes of a PNG's end chunk: length, type and checksum.
constexpr std::array<std::uint8_t, 12> kPngEnd{0,   0,   0,    0,    'I',  'E',
                                               'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// The chunks picked from a PNG, closed by an end chunk.
FileBytes ReadPngChunks(const ReadOnlyFile& file, const std::vector<FileSpan>& spans) {
  std::uint64_t total = kPngEnd.size();
  for (const FileSpan& span : spans) total += span.length;
  FileBytes bytes(total);
  std::size_t at = 0;
  for (const FileSpan& span : spans) {
    const std::size_t got = file.ReadInto(span.offset, std::span(bytes).subspan(at, span.length));
    at += got;
    if (got < span.length) break;  // the file shrank: the decoder finds it cut
  }
  std::copy(kPngEnd.begin(), kPngEnd.end(), bytes.begin() + std::ptrdiff_t(at));
  bytes.resize(at + kPngEnd.size());
  return bytes;
}

// A JPEG's bytes up to its end-of-image marker and kJpegSlackPastEnd past
// it, and no further than `limit`: the data after that (padding, a second
// picture, a trailer) is never read. Sets `cut` when the limit came first.
FileBytes ReadJpegThroughItsEnd(const ReadOnlyFile& file, std::uint64_t limit, bool& cut) {
  constexpr std::size_t kPiece = std::size_t(1) << 20;
  FileBytes bytes(std::size_t(std::min(limit, file.size())));
  JpegMarkerWalker walker;
  std::size_t done = 0;
  std::optional<std::uint64_t> end;
  auto readPiece = [&](std::size_t piece) {
    const std::size_t got = file.ReadInto(done, std::span(bytes).subspan(done, piece));
    if (!end) end = walker.Feed(std::span(bytes).subspan(done, got));
    done += got;
    return got == piece;  // else the file shrank: the decoder finds it cut
  };
  while (done < bytes.size() && !end && readPiece(std::min(kPiece, bytes.size() - done))) {
  }
  if (end) {
    const std::size_t wanted =
        std::size_t(std::min<std::uint64_t>(*end + kJpegSlackPastEnd, bytes.size()));
    if (wanted > done) readPiece(wanted - done);
    done = std::min(done, wanted);
  }
  cut = !end && done < file.size();
  // A picture followed by much more than itself gives the room back.
  if (done < bytes.size() / 2)
    return FileBytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(done));
  bytes.resize(done);
  return bytes;
}

struct DecoderInput {
  FileBytes bytes;
  // Why less was read than the file holds, when a bound rather than the
  // end of the picture's own data cut it: said with a decoder's complaint.
  std::string cut;
};

// What of the file its decoder is given. A picture too large is refused
// from its header alone; otherwise no more is read than a picture of the
// header's size can need, so padding after the picture is never read. A
// header that makes no sense leaves the decoder the metadata allowance to
// say what is wrong.
DecoderInput ReadWhatTheDecoderNeeds(const ReadOnlyFile& file, PictureFormat format,
                                     std::uint64_t maxPixels) {
  const std::optional<PictureHeader> header = ReadPictureHeader(file, format);
  if (!header) {
    DecoderInput input{file.Read(0, kMetadataAllowance), {}};
    if (input.bytes.size() < file.size()) input.cut = "its header gives no size";
    return input;
  }
  if (std::uint64_t(header->width) * std::uint64_t(header->height) > maxPixels)
    throw PictureError("Picture too large: " + std::to_string(header->width) + "x" +
                       std::to_string(header->height) + " pixels");
  if (!header->pngChunks.empty()) return {ReadPngChunks(file, header->pngChunks), {}};
  if (format == PictureFormat::Jpeg) {
    bool cut = false;
    DecoderInput input{ReadJpegThroughItsEnd(file, header->fileBytes, cut), {}};
    if (cut) input.cut = "no more can belong to a picture of its size";
    return input;
  }
  DecoderInput input{file.Read(0, header->fileBytes), {}};
  if (input.bytes.size() < file.size()) input.cut = "no more can belong to a picture of its size";
  return input;
}

}  // namespace

PictureInput ReadPictureInput(const ReadOnlyFile& file, PictureFormat named,
                              std::uint64_t maxPixels) {
  PictureInput input;
  input.format = FormatOfFile(file, named);
  // A format whose decoder reads the file itself keeps its size wherever
  // the file says: the size first and then only what it needs.
  if (InfoOf(input.format).decodeFile) return input;
  DecoderInput read = ReadWhatTheDecoderNeeds(file, input.format, maxPixels);
  input.bytes = std::move(read.bytes);
  input.cut = std::move(read.cut);
  return input;
}

TPicture DecodePictureInput(const ReadOnlyFile& file, const PictureInput& input,
                            std::uint64_t maxPixels) {
  const PictureFormatInfo& info = InfoOf(input.format);
  if (info.decodeFile) return info.decodeFile(file, maxPixels);
  try {
    return info.decode(input.bytes, maxPixels);
  } catch (const PictureError& e) {
    if (input.cut.empty()) throw;
    throw PictureError(std::string(e.what()) + " (only its first " +
                       std::to_string(input.bytes.size()) + " of " + std::to_string(file.size()) +
                       " bytes were read: " + input.cut + ")");
  }
}

std::optional<ReducedPicture> DecodeReducedInput(const ReadOnlyFile& file, const PictureInput& input,
                                                 std::uint64_t maxPixels,
                                                 const ReducedSizeRule& least) {
  const PictureFormatInfo& info = InfoOf(input.format);
  if (info.decodeFile)
    return info.decodeFileReduced ? info.decodeFileReduced(file, maxPixels, least) : std::nullopt;
  if (!info.decodeReduced) return std::nullopt;
  return info.decodeReduced(input.bytes, maxPixels, least);
}

TPicture LoadPicture(const std::filesystem::path& path, std::uint64_t maxPixels) {
  const PictureFormat named = FormatOfPath(path);  // an unknown extension is refused first
  const ReadOnlyFile file(path);
  return DecodePictureInput(file, ReadPictureInput(file, named, maxPixels), maxPixels);
}

std::vector<std::uint8_t> EncodePicture(const TBitmap& bitmap, PictureFormat format, int quality,
                                        const PictureMetadata& metadata, bool keepAlpha) {
  return InfoOf(format).encode(bitmap, EncodeRequest{quality, metadata, keepAlpha});
}

}  // namespace brisklume
