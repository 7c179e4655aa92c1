#include "platform/Picture.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "platform/BmpCodec.h"
#include "platform/FileUtils.h"
#include "platform/GifCodec.h"
#include "platform/HeifCodec.h"
#include "platform/JpegCodec.h"
#include "platform/PictureError.h"
#include "platform/PictureHeader.h"
#include "platform/PngCodec.h"
#include "platform/TiffCodec.h"
#include "platform/WebpCodec.h"

namespace brisklume {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return lower;
}

bool StartsWith(std::span<const std::uint8_t> file, std::size_t at, std::string_view bytes) {
  return file.size() >= at + bytes.size() &&
         std::memcmp(file.data() + at, bytes.data(), bytes.size()) == 0;
}

// A HEIF file opens with its "ftyp" box; the major brand tells AV1 from HEVC.
std::optional<PictureFormat> HeifFormatOf(std::span<const std::uint8_t> file) {
  if (!StartsWith(file, 4, "ftyp") || file.size() < 12) return std::nullopt;
  const std::string_view brand(reinterpret_cast<const char*>(file.data()) + 8, 4);
  static constexpr std::array<std::string_view, 2> kAv1Brands{"avif", "avis"};
  static constexpr std::array<std::string_view, 10> kHevcBrands{
      "heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1"};
  if (std::find(kAv1Brands.begin(), kAv1Brands.end(), brand) != kAv1Brands.end())
    return PictureFormat::Avif;
  if (std::find(kHevcBrands.begin(), kHevcBrands.end(), brand) != kHevcBrands.end())
    return PictureFormat::Heic;
  return std::nullopt;
}

TPicture FromParts(PictureFormat format, TBitmap bitmap, PictureMetadata metadata) {
  TPicture picture;
  picture.format = format;
  picture.alpha = bitmap.pixelFormat() == pf32bit;
  picture.declaresTransparency = picture.alpha;
  picture.bitmap = std::move(bitmap);
  picture.metadata = std::move(metadata);
  return picture;
}

}  // namespace

std::optional<PictureFormat> FormatOfExtension(std::string_view extension) {
  const std::string lower = Lower(extension);
  if (lower == ".bmp") return PictureFormat::Bmp;
  if (lower == ".jpg" || lower == ".jpeg") return PictureFormat::Jpeg;
  if (lower == ".png") return PictureFormat::Png;
  if (lower == ".gif") return PictureFormat::Gif;
  if (lower == ".webp") return PictureFormat::Webp;
  if (lower == ".heic" || lower == ".heif") return PictureFormat::Heic;
  if (lower == ".avif") return PictureFormat::Avif;
  if (lower == ".tif" || lower == ".tiff") return PictureFormat::Tiff;
  return std::nullopt;
}

bool IsPictureExtension(std::string_view extension) {
  return FormatOfExtension(extension).has_value();
}

PictureFormat FormatOfPath(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  if (auto format = FormatOfExtension(extension)) return *format;
  throw PictureError("Unsupported picture type \"" + extension +
                     "\": expected .bmp, .jpg, .jpeg, .png, .gif, .webp, .heic, .heif, .avif, "
                     ".tif or .tiff");
}

CarriedKinds MetadataCarriedBy(PictureFormat format) {
  switch (format) {
    case PictureFormat::Jpeg:
    case PictureFormat::Tiff:
      return {true, true, true};
    case PictureFormat::Webp:
    case PictureFormat::Heic:
    case PictureFormat::Avif:
      return {true, true, false};
    case PictureFormat::Png:  // no eXIf: see EncodePng
      return {false, true, false};
    case PictureFormat::Bmp:
    case PictureFormat::Gif:
      return {};
  }
  return {};
}

std::optional<PictureFormat> FormatOfContent(std::span<const std::uint8_t> file) {
  if (StartsWith(file, 0, "\xFF\xD8\xFF")) return PictureFormat::Jpeg;
  if (StartsWith(file, 0, "\x89PNG\r\n\x1A\n")) return PictureFormat::Png;
  if (StartsWith(file, 0, "GIF87a") || StartsWith(file, 0, "GIF89a")) return PictureFormat::Gif;
  if (StartsWith(file, 0, "BM")) return PictureFormat::Bmp;
  if (StartsWith(file, 0, "RIFF") && StartsWith(file, 8, "WEBP")) return PictureFormat::Webp;
  // Classic TIFF (42) and BigTIFF (43), in either byte order.
  if (StartsWith(file, 0, std::string_view("II*\0", 4)) ||
      StartsWith(file, 0, std::string_view("MM\0*", 4)) ||
      StartsWith(file, 0, std::string_view("II+\0", 4)) ||
      StartsWith(file, 0, std::string_view("MM\0+", 4)))
    return PictureFormat::Tiff;
  return HeifFormatOf(file);
}

TPicture DecodePicture(std::span<const std::uint8_t> file, PictureFormat format,
                       std::uint64_t maxPixels) {
  switch (format) {
    case PictureFormat::Bmp: {
      // A 32-bit BMP's fourth byte is not trusted as alpha.
      TPicture picture = FromParts(format, DecodeBmp(file, maxPixels), {});
      picture.alpha = picture.declaresTransparency = false;
      return picture;
    }
    case PictureFormat::Jpeg: {
      JpegPicture jpeg = DecodeJpeg(file, maxPixels);
      return FromParts(format, std::move(jpeg.bitmap), std::move(jpeg.metadata));
    }
    case PictureFormat::Png: {
      PngPicture png = DecodePng(file, maxPixels);
      TPicture picture = FromParts(format, std::move(png.bitmap), std::move(png.metadata));
      picture.pngTransparentColor = png.transparentColor;
      return picture;
    }
    case PictureFormat::Gif: {
      GifPicture gif = DecodeGif(file, maxPixels);
      TPicture picture = FromParts(format, std::move(gif.bitmap), {});
      picture.gifBackgroundColor = gif.backgroundColor;
      picture.declaresTransparency = gif.hasTransparentIndex;
      return picture;
    }
    case PictureFormat::Webp: {
      WebpPicture webp = DecodeWebp(file, maxPixels);
      return FromParts(format, std::move(webp.bitmap), std::move(webp.metadata));
    }
    case PictureFormat::Heic:
    case PictureFormat::Avif: {
      HeifPicture heif = DecodeHeif(file, maxPixels);
      return FromParts(format, std::move(heif.bitmap), std::move(heif.metadata));
    }
    case PictureFormat::Tiff: {
      TiffPicture tiff = DecodeTiff(file, maxPixels);
      return FromParts(format, std::move(tiff.bitmap), std::move(tiff.metadata));
    }
  }
  throw PictureError("Unknown picture format");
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
  // TIFF and HEIF keep their sizes wherever the file says: their decoders
  // read the file themselves, the size first and then only what it needs.
  if (input.format == PictureFormat::Tiff || input.format == PictureFormat::Heic ||
      input.format == PictureFormat::Avif)
    return input;
  DecoderInput read = ReadWhatTheDecoderNeeds(file, input.format, maxPixels);
  input.bytes = std::move(read.bytes);
  input.cut = std::move(read.cut);
  return input;
}

TPicture DecodePictureInput(const ReadOnlyFile& file, const PictureInput& input,
                            std::uint64_t maxPixels) {
  const PictureFormat format = input.format;
  if (format == PictureFormat::Tiff) {
    TiffPicture tiff = DecodeTiff(file, maxPixels);
    return FromParts(format, std::move(tiff.bitmap), std::move(tiff.metadata));
  }
  if (format == PictureFormat::Heic || format == PictureFormat::Avif) {
    HeifPicture heif = DecodeHeif(file, maxPixels);
    return FromParts(format, std::move(heif.bitmap), std::move(heif.metadata));
  }
  try {
    return DecodePicture(input.bytes, format, maxPixels);
  } catch (const PictureError& e) {
    if (input.cut.empty()) throw;
    throw PictureError(std::string(e.what()) + " (only its first " +
                       std::to_string(input.bytes.size()) + " of " + std::to_string(file.size()) +
                       " bytes were read: " + input.cut + ")");
  }
}

TPicture LoadPicture(const std::filesystem::path& path, std::uint64_t maxPixels) {
  const PictureFormat named = FormatOfPath(path);  // an unknown extension is refused first
  const ReadOnlyFile file(path);
  return DecodePictureInput(file, ReadPictureInput(file, named, maxPixels), maxPixels);
}

std::vector<std::uint8_t> EncodePicture(const TBitmap& bitmap, PictureFormat format, int quality,
                                        const PictureMetadata& metadata, bool keepAlpha) {
  switch (format) {
    case PictureFormat::Bmp:
      return EncodeBmp(bitmap);
    case PictureFormat::Jpeg:
      return EncodeJpeg(bitmap, quality, metadata);
    case PictureFormat::Png:
      return EncodePng(bitmap, metadata, keepAlpha);
    case PictureFormat::Gif:
      return EncodeGif(bitmap);
    case PictureFormat::Webp:
      return EncodeWebp(bitmap, quality, metadata, keepAlpha);
    case PictureFormat::Heic:
      return EncodeHeif(bitmap, HeifCodec::Hevc, quality, metadata, keepAlpha);
    case PictureFormat::Avif:
      return EncodeHeif(bitmap, HeifCodec::Av1, quality, metadata, keepAlpha);
    case PictureFormat::Tiff:
      return EncodeTiff(bitmap, metadata, keepAlpha);
  }
  throw PictureError("Unknown picture format");
}

}  // namespace brisklume
