#include "platform/PictureHeader.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <webp/decode.h>

#include "platform/Picture.h"

namespace brisklume {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::uint32_t LittleEndian(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

std::uint32_t BigEndian(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::optional<PictureHeader> Sized(std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
  return PictureHeader{int(width), int(height), false};
}

// The fixed fields at the start of the file.
std::optional<PictureHeader> PeekFixedHeader(std::FILE* file, PictureFormat format) {
  unsigned char head[30] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  switch (format) {
    case PictureFormat::Png:  // signature, then IHDR: length, type, width, height
      if (got < 24 || std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
      return Sized(BigEndian(head + 16), BigEndian(head + 20));
    case PictureFormat::Gif:  // "GIF89a", then the logical screen's width and height
      if (got < 10 || std::memcmp(head, "GIF", 3) != 0) return std::nullopt;
      return Sized(LittleEndian(head + 6, 2), LittleEndian(head + 8, 2));
    case PictureFormat::Bmp: {
      if (got < 26 || head[0] != 'B' || head[1] != 'M') return std::nullopt;
      const std::uint32_t infoSize = LittleEndian(head + 14, 4);
      if (infoSize == 12)  // OS/2 core header: 16-bit sides
        return Sized(LittleEndian(head + 18, 2), LittleEndian(head + 20, 2));
      const auto height = std::int32_t(LittleEndian(head + 22, 4));  // negative: top-down
      return Sized(std::int32_t(LittleEndian(head + 18, 4)),
                   height < 0 ? -std::int64_t(height) : height);
    }
    case PictureFormat::Webp: {  // the canvas size is in the first chunk's header
      int width = 0, height = 0;
      if (got < sizeof head || !WebPGetInfo(head, sizeof head, &width, &height)) return std::nullopt;
      return Sized(width, height);
    }
    case PictureFormat::Jpeg:
    // HEIF and TIFF keep their sizes wherever their boxes or directories lie:
    // such a picture counts as unknown until its decoder reads it.
    case PictureFormat::Heic:
    case PictureFormat::Avif:
    case PictureFormat::Tiff:
      break;
  }
  return std::nullopt;
}

struct JumpingErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void JumpOut(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JumpingErrors*>(cinfo->err)->jump, 1);
}
void Quiet(j_common_ptr, int) {}

// libjpeg reads the markers up to the first scan and no further.
std::optional<PictureHeader> PeekJpegHeader(std::FILE* file) {
  jpeg_decompress_struct cinfo;
  JumpingErrors errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = JumpOut;
  errors.pub.emit_message = Quiet;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, file);
  jpeg_read_header(&cinfo, TRUE);
  std::optional<PictureHeader> header = Sized(cinfo.image_width, cinfo.image_height);
  if (header) header->progressive = jpeg_has_multiple_scans(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return header;
}

}  // namespace

std::optional<PictureHeader> PeekPictureHeader(const std::filesystem::path& path) {
  const std::optional<PictureFormat> format = FormatOfExtension(path.extension().string());
  if (!format) return std::nullopt;
  // Opened without waiting: a FIFO is left for the loader to refuse.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  const File file(::fdopen(fd, "rb"));
  if (!file) {
    ::close(fd);
    return std::nullopt;
  }
  std::optional<PictureHeader> header = *format == PictureFormat::Jpeg
                                            ? PeekJpegHeader(file.get())
                                            : PeekFixedHeader(file.get(), *format);
  if (header) header->fileBytes = std::uint64_t(info.st_size);
  return header;
}

}  // namespace brisklume
