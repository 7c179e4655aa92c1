#include "platform/PngCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <png.h>
#include <zlib.h>

#include "platform/PictureError.h"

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

// Inflates a zlib stream, giving nothing when it is damaged or too large.
std::vector<std::uint8_t> Inflate(std::span<const std::uint8_t> compressed) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return {};
  std::vector<std::uint8_t> out;
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = uInt(compressed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    if (out.size() >= kMaxIccProfileBytes) break;
    const std::size_t used = out.size();
    out.resize(std::min(kMaxIccProfileBytes, std::max<std::size_t>(used * 2, 4096)));
    stream.next_out = out.data() + used;
    stream.avail_out = uInt(out.size() - used);
    status = inflate(&stream, Z_NO_FLUSH);
    out.resize(out.size() - stream.avail_out);
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return {};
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
      return Inflate(data.subspan(std::size_t(terminator - data.begin()) + 2));
    }
    if (std::memcmp(type, "IDAT", 4) == 0) break;  // iCCP must come before the image data
    at += 12 + length;
  }
  return {};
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

// What to write, held by reference across libpng's jump point so that
// nothing of it lives only in a register.
struct PngRequest {
  const TBitmap& bitmap;
  std::span<const std::uint8_t> icc;
  bool alpha;
};

std::vector<std::uint8_t> WritePng(const PngRequest& request) {
  const TBitmap& bitmap = request.bitmap;
  const std::span<const std::uint8_t> icc = request.icc;
  const bool alpha = request.alpha;
  if (bitmap.empty()) throw PictureError("Cannot encode an empty picture as PNG");
  std::vector<std::uint8_t> out;
  out.reserve(bitmap.stride() * bitmap.height() / 2 + 1024);
  WriteState state;
  state.out = &out;
  state.message[0] = '\0';
  WriteGuard guard;
  guard.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
  if (!guard.png) throw PictureError("Cannot encode PNG: out of memory");
  guard.info = png_create_info_struct(guard.png);
  if (!guard.info) throw PictureError("Cannot encode PNG: out of memory");
  if (setjmp(state.jump)) throw PictureError(std::string("Cannot encode PNG: ") + state.message);

  png_set_write_fn(guard.png, &state, AppendBytes, NoFlush);
  png_set_error_fn(guard.png, &state, OnPngError, OnPngWarning);
  png_set_IHDR(guard.png, guard.info, png_uint_32(bitmap.width()), png_uint_32(bitmap.height()), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!icc.empty()) {
    // A profile libpng finds fault with is left out rather than failing the
    // picture: the pixels are what matters.
    png_set_benign_errors(guard.png, 1);
    png_set_iCCP(guard.png, guard.info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc.data(),
                 png_uint_32(icc.size()));
  }
  if (bitmap.transparent() && !alpha) {
    const TColor c = bitmap.transparentColor();
    png_color_16 color{};
    color.red = RedOf(c);
    color.green = GreenOf(c);
    color.blue = BlueOf(c);
    png_set_tRNS(guard.png, guard.info, nullptr, 0, &color);
  }
  // Level 3 deflates a camera photo four times faster than the default 6
  // for files about 7 % larger.
  png_set_compression_level(guard.png, 3);
  png_write_info(guard.png, guard.info);
  png_set_bgr(guard.png);
  if (bitmap.pixelFormat() == pf32bit && !alpha) png_set_filler(guard.png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < bitmap.height(); ++y)
    png_write_row(guard.png, const_cast<png_bytep>(bitmap.scanLine(y)));
  png_write_end(guard.png, nullptr);
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const TBitmap& bitmap, std::span<const std::uint8_t> icc,
                                    bool keepAlpha) {
  return WritePng({bitmap, icc, keepAlpha && bitmap.pixelFormat() == pf32bit});
}

}  // namespace brisklume
