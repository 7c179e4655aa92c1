#include "JpegCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "PictureError.h"

namespace brisklume {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return.
// We jump back to the function that set the jump point; that function keeps
// only objects whose lifetime started before setjmp, so nothing is skipped.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated = false;
};

void OnFatalError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings are not printed. A file that ends before its picture does is
// noted: libjpeg would fill the rest with grey and call it a success.
void OnMessage(j_common_ptr cinfo, int level) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) errors->truncated = true;
}

void InstallErrorManager(ErrorManager& errors) {
  jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnFatalError;
  errors.pub.emit_message = OnMessage;
  errors.message[0] = '\0';
}

constexpr char kExifSignature[] = "Exif\0\0";  // 6 bytes with the terminator
constexpr std::size_t kExifSignatureSize = 6;

bool IsExifSegment(const jpeg_saved_marker_ptr marker) {
  return marker->marker == JPEG_APP0 + 1 && marker->data_length >= kExifSignatureSize &&
         std::memcmp(marker->data, kExifSignature, kExifSignatureSize) == 0;
}

std::vector<std::uint8_t> FirstExifSegment(const jpeg_decompress_struct& cinfo) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
    if (IsExifSegment(m)) return {m->data, m->data + m->data_length};
  return {};
}

// CMYK as Adobe applications write it is stored inverted (0 = full ink).
void CmykRowToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, int width, bool inverted) {
  for (int x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    int c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    bgr[0] = std::uint8_t((y * k + 127) / 255);
    bgr[1] = std::uint8_t((m * k + 127) / 255);
    bgr[2] = std::uint8_t((c * k + 127) / 255);
  }
}

// Releases libjpeg's memory on every way out, C++ exceptions included.
// jpeg_destroy is a no-op on a zeroed or already destroyed object.
template <typename Struct>
struct JpegGuard {
  Struct& cinfo;
  ~JpegGuard() { jpeg_destroy(reinterpret_cast<j_common_ptr>(&cinfo)); }
};

std::string FailureText(const char* what, const ErrorManager& errors) {
  return std::string(what) + (errors.message[0] ? std::string(": ") + errors.message : "");
}

}  // namespace

JpegPicture DecodeJpeg(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
  JpegPicture picture;
  std::vector<JSAMPLE> cmykRow;
  jpeg_decompress_struct cinfo{};
  JpegGuard<jpeg_decompress_struct> guard{cinfo};
  ErrorManager errors;
  cinfo.err = &errors.pub;
  InstallErrorManager(errors);
  if (file.empty()) throw PictureError("Not a JPEG file: the file is empty");

  if (setjmp(errors.jump)) {
    throw PictureError(FailureText("Cannot decode JPEG", errors));
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);

  if (std::uint64_t(cinfo.image_width) * cinfo.image_height > maxPixels) {
    throw PictureError("Picture too large: " + std::to_string(cinfo.image_width) + "x" +
                       std::to_string(cinfo.image_height) + " pixels");
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);

  picture.bitmap =
      TBitmap::ForOverwrite(int(cinfo.output_width), int(cinfo.output_height), pf24bit);
  if (cmyk) cmykRow.resize(std::size_t(cinfo.output_width) * 4);
  // Whole row groups per call spare libjpeg a copy through its own buffer.
  JSAMPROW rows[16];
  const int group = std::min(cinfo.rec_outbuf_height, 16);
  while (cinfo.output_scanline < cinfo.output_height && !errors.truncated) {
    const int first = int(cinfo.output_scanline);
    if (cmyk) {
      rows[0] = cmykRow.data();
      jpeg_read_scanlines(&cinfo, rows, 1);
      CmykRowToBgr(cmykRow.data(), picture.bitmap.scanLine(first), int(cinfo.output_width),
                   cinfo.saw_Adobe_marker);
      continue;
    }
    const int count = std::min(group, int(cinfo.output_height) - first);
    for (int i = 0; i < count; ++i) rows[i] = picture.bitmap.scanLine(first + i);
    jpeg_read_scanlines(&cinfo, rows, JDIMENSION(count));
  }
  if (errors.truncated) throw PictureError("Cannot decode JPEG: the file is truncated");
  picture.exif = FirstExifSegment(cinfo);
  jpeg_finish_decompress(&cinfo);
  return picture;
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality,
                                     std::span<const std::uint8_t> exif) {
  if (bitmap.empty()) throw PictureError("Cannot encode an empty picture as JPEG");
  if (quality < kMinJpegQuality || quality > kMaxJpegQuality)
    throw PictureError("JPEG quality must be between 10 and 100, not " + std::to_string(quality));
  if (exif.size() > 0xFFFF - 2) throw PictureError("EXIF segment too large for a JPEG marker");

  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_compress_struct cinfo{};
  JpegGuard<jpeg_compress_struct> guard{cinfo};
  ErrorManager errors;
  cinfo.err = &errors.pub;
  InstallErrorManager(errors);
  if (setjmp(errors.jump)) {
    std::free(buffer);
    throw PictureError(FailureText("Cannot encode JPEG", errors));
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = JDIMENSION(bitmap.width());
  cinfo.image_height = JDIMENSION(bitmap.height());
  cinfo.input_components = bitmap.bytesPerPixel();
  cinfo.in_color_space = bitmap.pixelFormat() == pf32bit ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // With EXIF, its APP1 segment must directly follow SOI; JFIF would come first.
  if (!exif.empty()) cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  if (!exif.empty()) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(bitmap.scanLine(int(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

}  // namespace brisklume
