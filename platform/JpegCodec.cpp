#include "platform/JpegCodec.h"

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/PictureError.h"

namespace brisklume {

namespace {

// libjpeg reports fatal errors through error_exit, which must not return.
// We jump back to the function that set the jump point; that function keeps
// only objects whose lifetime started before setjmp, so nothing is skipped.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool damaged = false;  // the jump came from a warning about lost picture data
};

// A progressive file may hold any number of scans, and every scan costs a
// pass over the picture's coefficients: a small file of thousands of scans
// keeps a worker busy for minutes. Encoders write about ten (mozjpeg's
// searched scripts a few dozen); a file past this many is refused.
constexpr int kMaxJpegScans = 200;

struct ScanLimit {
  jpeg_progress_mgr pub;
  ErrorManager* errors;
};

void OnProgress(j_common_ptr cinfo) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (decompress->input_scan_number <= kMaxJpegScans) return;
  auto* errors = reinterpret_cast<ScanLimit*>(cinfo->progress)->errors;
  std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxJpegScans);
  std::longjmp(errors->jump, 1);
}

void OnFatalError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// libjpeg only warns when the compressed data runs out or stops making
// sense: it fills the missing blocks with grey or decodes on from a guess,
// and the decode ends as a success. Saving that would replace the user's
// source with a ruined picture, so these warnings end the decode as damage:
//   JWRN_JPEG_EOF          the file ends before its end marker (also when only
//                          the marker is missing: the two look the same)
//   JWRN_HIT_MARKER        a marker cut the entropy-coded data short
//   JWRN_MUST_RESYNC       a wrong marker where a restart marker belongs; the
//                          data up to the next usable restart is lost
//   JWRN_HUFF_BAD_CODE,    a code no table holds; a zero stands in for it and
//   JWRN_ARITH_BAD_CODE    the rest of the interval is decoded out of step
//   JWRN_BOGUS_PROGRESSION a progressive scan refines coefficients that were
//                          never sent, so they are guesses
// The others lose no pixel: JWRN_EXTRANEOUS_DATA (bytes skipped before a
// marker, outside the coded data), JWRN_JFIF_MAJOR (a newer JFIF version
// number), JWRN_ADOBE_XFORM (an unknown Adobe colour transform code; the
// usual transform is taken, every coefficient is there), JWRN_NOT_SEQUENTIAL
// (scan parameters that sequential decoding does not use), JWRN_BOGUS_ICC
// (the colour profile's segments do not fit together: the profile is left
// out, the pixels are whole) and
// JWRN_TOO_MUCH_DATA (rows asked for past the end, which the decode loop
// never does). Trace and informational messages are not printed.
bool MeansDamage(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
#if JPEG_LIB_VERSION >= 70 || defined(C_ARITH_CODING_SUPPORTED) || defined(D_ARITH_CODING_SUPPORTED)
    case JWRN_ARITH_BAD_CODE:
#endif
    case JWRN_BOGUS_PROGRESSION:
      return true;
    default:
      return false;
  }
}

// Damage stops the decode at once, the same way a fatal error does: nothing
// decoded after it could be kept anyway.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0 || !cinfo->is_decompressor || !MeansDamage(cinfo->err->msg_code)) return;
  auto* errors = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  errors->damaged = true;
  std::longjmp(errors->jump, 1);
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

// The profile split over APP2 "ICC_PROFILE" segments, joined; empty when
// there is none or its segments do not fit together.
std::vector<std::uint8_t> IccProfileOf(j_decompress_ptr cinfo) {
  JOCTET* data = nullptr;
  unsigned int length = 0;
  if (!jpeg_read_icc_profile(cinfo, &data, &length)) return {};
  std::vector<std::uint8_t> icc(data, data + length);
  std::free(data);
  return icc;
}

// CMYK as Adobe applications write it is stored inverted (0 = full ink).
// Pixels of 4 bytes get alpha 255.
void CmykRowToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, int width, bool inverted,
                  int bytesPerPixel) {
  for (int x = 0; x < width; ++x, cmyk += 4, bgr += bytesPerPixel) {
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
    if (bytesPerPixel == 4) bgr[3] = 255;
  }
}

std::string FailureText(const char* what, const ErrorManager& errors) {
  return std::string(what) + (errors.message[0] ? std::string(": ") + errors.message : "");
}

// "Corrupt JPEG data: bad Huffman code" becomes
// "Cannot decode JPEG: damaged JPEG data (bad Huffman code)".
std::string DamageText(const ErrorManager& errors) {
  constexpr std::string_view kCorrupt = "Corrupt JPEG data: ";
  std::string detail = errors.message;
  if (detail.starts_with(kCorrupt)) detail.erase(0, kCorrupt.size());
  if (!detail.empty())
    detail[0] = char(std::tolower(static_cast<unsigned char>(detail[0])));
  return "Cannot decode JPEG: damaged JPEG data (" + detail + ")";
}

}  // namespace

struct JpegRowReader::State {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors;
  ScanLimit scanLimit{{}, &errors};
  bool cmyk = false;
  int bytesPerPixel = 3;
  std::vector<JSAMPLE> cmykRow;

  ~State() { jpeg_destroy_decompress(&cinfo); }  // a no-op on a zeroed object
  std::string FailureMessage() const {
    return errors.damaged ? DamageText(errors) : FailureText("Cannot decode JPEG", errors);
  }
};

// Every member that calls into libjpeg sets its own jump point; after it
// only trivially destructible objects are made, so the jump skips nothing.
JpegRowReader::JpegRowReader(std::span<const std::uint8_t> file, std::uint64_t maxPixels,
                             TPixelFormat rows)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.bytesPerPixel = rows == pf32bit ? 4 : 3;
  s.cinfo.err = &s.errors.pub;
  InstallErrorManager(s.errors);
  s.scanLimit.pub.progress_monitor = OnProgress;
  if (file.empty()) throw PictureError("Not a JPEG file: the file is empty");

  if (setjmp(s.errors.jump)) throw PictureError(s.FailureMessage());
  jpeg_create_decompress(&s.cinfo);
  s.cinfo.progress = &s.scanLimit.pub;
  jpeg_mem_src(&s.cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&s.cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&s.cinfo, TRUE);

  if (std::uint64_t(s.cinfo.image_width) * s.cinfo.image_height > maxPixels) {
    throw PictureError("Picture too large: " + std::to_string(s.cinfo.image_width) + "x" +
                       std::to_string(s.cinfo.image_height) + " pixels");
  }
  s.cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
  // libjpeg fills the fourth byte of BGRX with 255.
  s.cinfo.out_color_space = s.cmyk ? JCS_CMYK : s.bytesPerPixel == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_start_decompress(&s.cinfo);
  if (s.cmyk) s.cmykRow.resize(std::size_t(s.cinfo.output_width) * 4);
}

JpegRowReader::~JpegRowReader() = default;

int JpegRowReader::width() const { return int(state_->cinfo.output_width); }
int JpegRowReader::height() const { return int(state_->cinfo.output_height); }
int JpegRowReader::nextRow() const { return int(state_->cinfo.output_scanline); }

void JpegRowReader::ReadRows(std::uint8_t* rows, std::size_t stride, int count) {
  State& s = *state_;
  if (count <= 0) return;
  if (count > height() - nextRow()) throw std::out_of_range("Rows asked for past the picture's end");
  if (setjmp(s.errors.jump)) throw PictureError(s.FailureMessage());
  const int first = nextRow(), end = first + count;
  // Whole row groups per call spare libjpeg a copy through its own buffer.
  JSAMPROW pointers[16];
  const int group = std::min(s.cinfo.rec_outbuf_height, 16);
  while (int(s.cinfo.output_scanline) < end) {
    const int row = int(s.cinfo.output_scanline);
    std::uint8_t* out = rows + std::size_t(row - first) * stride;
    if (s.cmyk) {
      pointers[0] = s.cmykRow.data();
      jpeg_read_scanlines(&s.cinfo, pointers, 1);
      CmykRowToBgr(s.cmykRow.data(), out, width(), s.cinfo.saw_Adobe_marker, s.bytesPerPixel);
      continue;
    }
    const int n = std::min(group, end - row);
    for (int i = 0; i < n; ++i) pointers[i] = out + std::size_t(i) * stride;
    jpeg_read_scanlines(&s.cinfo, pointers, JDIMENSION(n));
  }
}

PictureMetadata JpegRowReader::HeaderMetadata() {
  State& s = *state_;
  if (setjmp(s.errors.jump)) throw PictureError(s.FailureMessage());
  PictureMetadata metadata;
  metadata.exif = FirstExifSegment(s.cinfo);
  metadata.icc = IccProfileOf(&s.cinfo);
  return metadata;
}

PictureMetadata JpegRowReader::Finish() {
  State& s = *state_;
  if (setjmp(s.errors.jump)) throw PictureError(s.FailureMessage());
  PictureMetadata metadata;
  metadata.exif = FirstExifSegment(s.cinfo);
  metadata.icc = IccProfileOf(&s.cinfo);
  jpeg_finish_decompress(&s.cinfo);
  return metadata;
}

JpegPicture DecodeJpeg(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
  JpegRowReader reader(file, maxPixels);
  JpegPicture picture;
  picture.bitmap = TBitmap::ForOverwrite(reader.width(), reader.height(), pf24bit);
  reader.ReadRows(picture.bitmap.scanLine(0), picture.bitmap.stride(), reader.height());
  picture.metadata = reader.Finish();
  return picture;
}

// The encoder's output, into a vector that owns it on every way out (a
// failure included, however far the file had grown).
struct VectorDestination {
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  jpeg_destination_mgr pub{};
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<JOCTET[]> buffer = std::make_unique<JOCTET[]>(kBufferBytes);

  static VectorDestination& Of(j_compress_ptr cinfo) {
    return *static_cast<VectorDestination*>(cinfo->client_data);
  }
  static void Init(j_compress_ptr cinfo) {
    VectorDestination& d = Of(cinfo);
    d.pub.next_output_byte = d.buffer.get();
    d.pub.free_in_buffer = kBufferBytes;
  }
  // No C++ exception may cross libjpeg: a vector that cannot grow is its
  // own out-of-memory error.
  static void Keep(j_compress_ptr cinfo, std::size_t count) {
    VectorDestination& d = Of(cinfo);
    try {
      d.bytes.insert(d.bytes.end(), d.buffer.get(), d.buffer.get() + count);
    } catch (const std::bad_alloc&) {
      ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    }
  }
  static boolean Empty(j_compress_ptr cinfo) {
    Keep(cinfo, kBufferBytes);
    Init(cinfo);
    return TRUE;
  }
  static void Term(j_compress_ptr cinfo) {
    Keep(cinfo, kBufferBytes - Of(cinfo).pub.free_in_buffer);
  }
};

struct JpegRowWriter::State {
  jpeg_compress_struct cinfo{};
  ErrorManager errors;
  VectorDestination destination;

  ~State() { jpeg_destroy_compress(&cinfo); }
};

JpegRowWriter::JpegRowWriter(int width, int height, TPixelFormat format, int quality,
                             const PictureMetadata& metadata)
    : state_(std::make_unique<State>()) {
  const std::vector<std::uint8_t>& exif = metadata.exif;
  if (width < 1 || height < 1) throw PictureError("Cannot encode an empty picture as JPEG");
  if (quality < kMinJpegQuality || quality > kMaxJpegQuality)
    throw PictureError("JPEG quality must be between 10 and 100, not " + std::to_string(quality));
  if (exif.size() > 0xFFFF - 2) throw PictureError("EXIF segment too large for a JPEG marker");

  State& s = *state_;
  s.cinfo.err = &s.errors.pub;
  InstallErrorManager(s.errors);
  if (setjmp(s.errors.jump)) throw PictureError(FailureText("Cannot encode JPEG", s.errors));
  jpeg_create_compress(&s.cinfo);
  s.destination.pub.init_destination = VectorDestination::Init;
  s.destination.pub.empty_output_buffer = VectorDestination::Empty;
  s.destination.pub.term_destination = VectorDestination::Term;
  s.cinfo.dest = &s.destination.pub;
  s.cinfo.client_data = &s.destination;
  s.cinfo.image_width = JDIMENSION(width);
  s.cinfo.image_height = JDIMENSION(height);
  s.cinfo.input_components = format == pf32bit ? 4 : 3;
  s.cinfo.in_color_space = format == pf32bit ? JCS_EXT_BGRX : JCS_EXT_BGR;
  jpeg_set_defaults(&s.cinfo);
  jpeg_set_quality(&s.cinfo, quality, TRUE);
  // With EXIF, its APP1 segment must directly follow SOI; JFIF would come first.
  if (!exif.empty()) s.cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&s.cinfo, TRUE);
  if (!exif.empty()) jpeg_write_marker(&s.cinfo, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
  if (!metadata.icc.empty())
    jpeg_write_icc_profile(&s.cinfo, metadata.icc.data(), unsigned(metadata.icc.size()));
}

JpegRowWriter::~JpegRowWriter() = default;

int JpegRowWriter::nextRow() const { return int(state_->cinfo.next_scanline); }

void JpegRowWriter::WriteRows(const std::uint8_t* rows, std::size_t stride, int count) {
  State& s = *state_;
  if (count <= 0) return;
  if (count > int(s.cinfo.image_height) - nextRow())
    throw std::out_of_range("Rows given past the picture's end");
  if (setjmp(s.errors.jump)) throw PictureError(FailureText("Cannot encode JPEG", s.errors));
  JSAMPROW pointers[16];
  for (int done = 0; done < count;) {
    const int n = std::min(count - done, 16);
    for (int i = 0; i < n; ++i)
      pointers[i] = const_cast<JSAMPROW>(rows + std::size_t(done + i) * stride);
    done += int(jpeg_write_scanlines(&s.cinfo, pointers, JDIMENSION(n)));
  }
}

std::vector<std::uint8_t> JpegRowWriter::Finish() {
  State& s = *state_;
  if (setjmp(s.errors.jump)) throw PictureError(FailureText("Cannot encode JPEG", s.errors));
  jpeg_finish_compress(&s.cinfo);
  return std::move(s.destination.bytes);
}

std::vector<std::uint8_t> EncodeJpeg(const TBitmap& bitmap, int quality,
                                     const PictureMetadata& metadata) {
  if (bitmap.empty()) throw PictureError("Cannot encode an empty picture as JPEG");
  JpegRowWriter writer(bitmap.width(), bitmap.height(), bitmap.pixelFormat(), quality, metadata);
  writer.WriteRows(bitmap.scanLine(0), bitmap.stride(), bitmap.height());
  return writer.Finish();
}

}  // namespace brisklume
