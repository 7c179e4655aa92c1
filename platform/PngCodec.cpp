#include "platform/PngCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include <png.h>
#include <zlib.h>

#include "platform/Exif.h"
#include "platform/PictureError.h"
#include "platform/Xmp.h"

namespace brisklume {

namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         p[3];
}
std::uint16_t BigEndian16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }

// A tRNS sample of the given bit depth scaled to 8 bits.
std::uint8_t SampleTo8Bits(std::uint16_t sample, int bitDepth) {
  if (bitDepth == 16) return std::uint8_t(sample >> 8);
  if (bitDepth == 8) return std::uint8_t(sample);
  const int maximum = (1 << bitDepth) - 1;
  return std::uint8_t(std::min<int>(sample, maximum) * 255 / maximum);
}

// The single transparent colour a PNG declares in its tRNS chunk: the colour
// itself for grey and RGB files, the first fully transparent palette entry for
// palette files; black when it declares none. The decoder has already checked
// the chunks' CRCs, so a plain walk over them is enough here.
TColor DeclaredTransparentColor(std::span<const std::uint8_t> file) {
  int colorType = -1, bitDepth = 8;
  std::span<const std::uint8_t> palette;
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = BigEndian32(&file[at]);
    if (length > file.size() - at - 12) break;
    const std::uint8_t* type = &file[at + 4];
    const std::uint8_t* data = &file[at + 8];
    if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13) {
      bitDepth = data[8];
      colorType = data[9];
    } else if (std::memcmp(type, "PLTE", 4) == 0) {
      palette = {data, length};
    } else if (std::memcmp(type, "tRNS", 4) == 0) {
      if (colorType == PNG_COLOR_TYPE_GRAY && length >= 2) {
        const std::uint8_t g = SampleTo8Bits(BigEndian16(data), bitDepth);
        return RGBColor(g, g, g);
      }
      if (colorType == PNG_COLOR_TYPE_RGB && length >= 6)
        return RGBColor(SampleTo8Bits(BigEndian16(data), bitDepth),
                        SampleTo8Bits(BigEndian16(data + 2), bitDepth),
                        SampleTo8Bits(BigEndian16(data + 4), bitDepth));
      if (colorType == PNG_COLOR_TYPE_PALETTE)
        for (std::uint32_t i = 0; i < length && (i + 1) * 3 <= palette.size(); ++i)
          if (data[i] == 0) return RGBColor(palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2]);
      return clBlack;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      break;  // tRNS must come before the image data
    }
    at += 12 + length;
  }
  return clBlack;
}

// No real profile comes near this; a chunk inflating past it is refused as
// a profile, the picture itself is kept.
constexpr std::size_t kMaxIccProfileBytes = 16 << 20;

// Inflates a zlib stream, giving nothing when it is damaged or would take
// more than `most` bytes.
std::vector<std::uint8_t> Inflate(std::span<const std::uint8_t> compressed, std::size_t most) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return {};
  std::vector<std::uint8_t> out;
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = uInt(compressed.size());
  int status = Z_OK;
  std::size_t filled = 0;
  while (status == Z_OK && filled < most) {
    out.resize(std::min(most, std::max<std::size_t>(filled * 2, 4096)));
    stream.next_out = out.data() + filled;
    stream.avail_out = uInt(out.size() - filled);
    status = inflate(&stream, Z_NO_FLUSH);
    filled = out.size() - stream.avail_out;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return {};
  out.resize(filled);
  return out;
}

// The colour profile of the iCCP chunk: a name of 1..79 bytes, its
// terminator, the compression method (0, zlib), then the compressed profile.
std::vector<std::uint8_t> EmbeddedIccProfile(std::span<const std::uint8_t> file) {
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = BigEndian32(&file[at]);
    if (length > file.size() - at - 12) break;
    const std::uint8_t* type = &file[at + 4];
    const std::span<const std::uint8_t> data(&file[at + 8], length);
    if (std::memcmp(type, "iCCP", 4) == 0) {
      const auto terminator = std::find(data.begin(), data.end(), 0);
      if (terminator == data.end() || data.end() - terminator < 2 || terminator[1] != 0) return {};
      return Inflate(data.subspan(std::size_t(terminator - data.begin()) + 2), kMaxIccProfileBytes);
    }
    if (std::memcmp(type, "IDAT", 4) == 0) break;  // iCCP must come before the image data
    at += 12 + length;
  }
  return {};
}

// Calls `use(type, data)` for each chunk up to the end chunk, before and
// after the image data, whose checksum holds: metadata of a damaged chunk
// is not taken.
template <typename Use>
void ForEachSoundChunk(std::span<const std::uint8_t> file, Use use) {
  std::size_t at = 8;
  while (at + 12 <= file.size()) {
    const std::uint32_t length = BigEndian32(&file[at]);
    if (length > file.size() - at - 12) break;
    const std::string_view type(reinterpret_cast<const char*>(&file[at + 4]), 4);
    if (type == "IEND") break;
    const std::uint32_t crc = std::uint32_t(crc32(0, &file[at + 4], uInt(length) + 4));
    if (crc == BigEndian32(&file[at + 8 + length])) use(type, file.subspan(at + 8, length));
    at += 12 + length;
  }
}

// The packet of a text chunk keyed "XML:com.adobe.xmp": its keyword, then
// for iTXt (as the XMP standard places it) a compression flag and method, a
// language tag and a translated keyword before the text, deflated when the
// flag says so; for zTXt (as ImageMagick writes it) a compression method
// and the deflated text; for tEXt the text. Empty for another chunk, or a
// packet too large or not walkable.
std::string XmpOfText(std::string_view type, std::span<const std::uint8_t> data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const std::size_t keywordEnd = kPngXmpKeyword.size();
  if (!text.starts_with(kPngXmpKeyword) || text.size() <= keywordEnd + 1 ||
      text[keywordEnd] != '\0')
    return {};
  std::size_t bodyAt = keywordEnd + 1;
  bool compressed = type == "zTXt";
  if (type == "zTXt") {
    if (text[bodyAt] != 0) return {};  // deflate, the only method
    ++bodyAt;
  } else if (type == "iTXt") {
    if (text.size() < keywordEnd + 3) return {};
    compressed = text[keywordEnd + 1] == 1;
    if (compressed && text[keywordEnd + 2] != 0) return {};
    const std::size_t language = text.find('\0', keywordEnd + 3);
    const std::size_t translated =
        language == std::string_view::npos ? language : text.find('\0', language + 1);
    if (translated == std::string_view::npos) return {};
    bodyAt = translated + 1;
  }
  const std::span<const std::uint8_t> body = data.subspan(bodyAt);
  std::string packet;
  if (compressed) {
    const std::vector<std::uint8_t> inflated = Inflate(body, kMaxXmpBytes + 1);
    packet.assign(inflated.begin(), inflated.end());
  } else {
    packet.assign(body.begin(), body.end());
  }
  if (packet.size() > kMaxXmpBytes || !IsWalkableXmp(packet)) return {};
  return packet;
}

// The XMP packet and the EXIF block (eXIf) of a PNG, wherever they lie.
void ReadMetadataChunks(std::span<const std::uint8_t> file, PictureMetadata& metadata) {
  bool xmpSeen = false, exifSeen = false;
  ForEachSoundChunk(file, [&](std::string_view type, std::span<const std::uint8_t> data) {
    if ((type == "iTXt" || type == "zTXt" || type == "tEXt") && !xmpSeen) {
      metadata.xmp = XmpOfText(type, data);
      xmpSeen = !metadata.xmp.empty();
    } else if (type == "eXIf" && !exifSeen) {
      exifSeen = true;
      const bool tiff = data.size() >= 8 && (std::memcmp(data.data(), "II*\0", 4) == 0 ||
                                             std::memcmp(data.data(), "MM\0*", 4) == 0);
      if (tiff) metadata.exif = ExifBlockOf(data);
    }
  });
}

// libpng reserves a text chunk's declared length before reading it, so a few
// hundred bytes declaring a 2 GiB chunk would reserve 2 GiB. No chunk can
// hold more than the rest of the file: such a file is refused up front.
// Other files are left to libpng, which names what is wrong with them.
void CheckChunkLengths(std::span<const std::uint8_t> file) {
  if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) return;
  std::size_t at = 8;
  while (at + 8 <= file.size()) {
    const std::uint32_t length = BigEndian32(&file[at]);
    if (length > file.size() - at - 8)
      throw PictureError("Cannot decode PNG: a chunk runs past the end of the file");
    if (std::memcmp(&file[at + 4], "IEND", 4) == 0) return;
    at += 12 + std::size_t(length);
  }
}

// Frees the simplified-API state on every way out.
struct ImageGuard {
  png_image& image;
  ~ImageGuard() { png_image_free(&image); }
};

}  // namespace

PngPicture DecodePng(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ImageGuard guard{image};
  CheckChunkLengths(file);
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
    throw PictureError(std::string("Cannot decode PNG: ") + image.message);
  if (std::uint64_t(image.width) * image.height > maxPixels)
    throw PictureError("Picture too large: " + std::to_string(image.width) + "x" +
                       std::to_string(image.height) + " pixels");

  const bool hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
  image.format = hasAlpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
  PngPicture picture;
  picture.bitmap =
      TBitmap::ForOverwrite(int(image.width), int(image.height), hasAlpha ? pf32bit : pf24bit);
  if (!png_image_finish_read(&image, nullptr, picture.bitmap.scanLine(0),
                             png_int_32(picture.bitmap.stride()), nullptr))
    throw PictureError(std::string("Cannot decode PNG: ") + image.message);
  picture.transparentColor = DeclaredTransparentColor(file);
  picture.metadata.icc = EmbeddedIccProfile(file);
  ReadMetadataChunks(file, picture.metadata);
  return picture;
}

namespace {

struct WriteState {
  std::vector<std::uint8_t>* out;
  std::jmp_buf jump;
  char message[200];
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  std::longjmp(state->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Called from inside libpng, so it must not throw: an allocation failure
// becomes a libpng error instead.
void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
  try {
    state->out->insert(state->out->end(), data, data + length);
  } catch (...) {
    png_error(png, "out of memory");
  }
}

void NoFlush(png_structp) {}

struct WriteGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteGuard() { png_destroy_write_struct(&png, &info); }
};

// Where the data of the tRNS chunk lies in the bytes written so far: after
// the signature, each chunk is its length, type, data and CRC.
std::size_t TransparencyDataOffset(const std::vector<std::uint8_t>& out) {
  for (std::size_t at = 8; at + 12 <= out.size();) {
    const std::uint32_t length = BigEndian32(&out[at]);
    if (std::memcmp(&out[at + 4], "tRNS", 4) == 0) return at + 8;
    at += 12 + std::size_t(length);
  }
  throw std::logic_error("No tRNS chunk was written");
}

}  // namespace

struct PngRowWriter::State {
  std::vector<std::uint8_t> out;
  WriteState write{};
  WriteGuard guard;
  int height = 0;
  int nextRow = 0;
  std::size_t transparencyAt = 0;  // of the tRNS chunk's data; 0 without one
  std::string xmp;                 // the packet libpng writes from
};

PngRowWriter::PngRowWriter(int width, int height, TPixelFormat format,
                           const PictureMetadata& metadata, bool keepAlpha, bool transparent)
    : state_(std::make_unique<State>()) {
  const std::vector<std::uint8_t>& icc = metadata.icc;
  if (width < 1 || height < 1) throw PictureError("Cannot encode an empty picture as PNG");
  const bool alpha = keepAlpha && format == pf32bit;
  State& s = *state_;
  s.height = height;
  const std::size_t bytesPerPixel = format == pf32bit ? 4 : 3;
  s.out.reserve(std::size_t(width) * bytesPerPixel * std::size_t(height) / 2 + 1024);
  s.write.out = &s.out;
  s.write.message[0] = '\0';
  s.guard.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s.write, OnPngError, OnPngWarning);
  if (!s.guard.png) throw PictureError("Cannot encode PNG: out of memory");
  s.guard.info = png_create_info_struct(s.guard.png);
  if (!s.guard.info) throw PictureError("Cannot encode PNG: out of memory");
  if (setjmp(s.write.jump))
    throw PictureError(std::string("Cannot encode PNG: ") + s.write.message);

  png_set_write_fn(s.guard.png, &s.write, AppendBytes, NoFlush);
  png_set_error_fn(s.guard.png, &s.write, OnPngError, OnPngWarning);
  png_set_IHDR(s.guard.png, s.guard.info, png_uint_32(width), png_uint_32(height), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!icc.empty()) {
    // A profile libpng finds fault with is left out rather than failing the
    // picture: the pixels are what matters.
    png_set_benign_errors(s.guard.png, 1);
    png_set_iCCP(s.guard.png, s.guard.info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc.data(),
                 png_uint_32(icc.size()));
  }
  // One packet, uncompressed so that it is found without inflating.
  if (!metadata.xmp.empty()) {
    s.xmp = metadata.xmpExtension.empty() ? metadata.xmp
                                          : JoinedXmp(metadata.xmp, metadata.xmpExtension);
    png_text text{};
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    text.key = const_cast<char*>(kPngXmpKeyword.data());
    text.text = s.xmp.data();
    text.itxt_length = s.xmp.size();
    png_set_text(s.guard.png, s.guard.info, &text, 1);
  }
  // The colour is told at the end (see Finish); its place is kept now.
  png_color_16 placeholder{};
  if (transparent && !alpha) png_set_tRNS(s.guard.png, s.guard.info, nullptr, 0, &placeholder);
  // Level 3 deflates a camera photo four times faster than the default 6
  // for files about 7 % larger.
  png_set_compression_level(s.guard.png, 3);
  png_write_info(s.guard.png, s.guard.info);
  png_set_bgr(s.guard.png);
  if (format == pf32bit && !alpha) png_set_filler(s.guard.png, 0, PNG_FILLER_AFTER);
  if (transparent && !alpha) s.transparencyAt = TransparencyDataOffset(s.out);
}

PngRowWriter::~PngRowWriter() = default;

void PngRowWriter::WriteRows(const std::uint8_t* rows, std::size_t stride, int count) {
  State& s = *state_;
  if (count <= 0) return;
  if (count > s.height - s.nextRow) throw std::out_of_range("Rows given past the picture's end");
  if (setjmp(s.write.jump))
    throw PictureError(std::string("Cannot encode PNG: ") + s.write.message);
  for (int r = 0; r < count; ++r, ++s.nextRow)
    png_write_row(s.guard.png, const_cast<png_bytep>(rows + std::size_t(r) * stride));
}

std::vector<std::uint8_t> PngRowWriter::Finish(TColor transparentColor) {
  State& s = *state_;
  if (s.nextRow != s.height) throw std::logic_error("A PNG finished before its last row");
  if (setjmp(s.write.jump))
    throw PictureError(std::string("Cannot encode PNG: ") + s.write.message);
  png_write_end(s.guard.png, nullptr);
  if (s.transparencyAt != 0) {
    // Written as libpng writes an 8-bit RGB tRNS: three 16-bit samples.
    std::uint8_t* data = s.out.data() + s.transparencyAt;
    const std::uint8_t samples[6] = {0, std::uint8_t(RedOf(transparentColor)),
                                     0, std::uint8_t(GreenOf(transparentColor)),
                                     0, std::uint8_t(BlueOf(transparentColor))};
    std::memcpy(data, samples, sizeof samples);
    const std::uint32_t crc = std::uint32_t(crc32(crc32(0, data - 4, 4), data, sizeof samples));
    for (int i = 0; i < 4; ++i)
      data[sizeof samples + std::size_t(i)] = std::uint8_t(crc >> (24 - 8 * i));
  }
  return std::move(s.out);
}

std::vector<std::uint8_t> EncodePng(const TBitmap& bitmap, const PictureMetadata& metadata,
                                    bool keepAlpha) {
  if (bitmap.empty()) throw PictureError("Cannot encode an empty picture as PNG");
  PngRowWriter writer(bitmap.width(), bitmap.height(), bitmap.pixelFormat(), metadata, keepAlpha,
                      bitmap.transparent());
  writer.WriteRows(bitmap.scanLine(0), bitmap.stride(), bitmap.height());
  return writer.Finish(bitmap.transparentColor());
}

}  // namespace brisklume
