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
#include <vector>

#include <jpeglib.h>
// After jpeglib.h: which warnings it lists depends on its configuration.
#include <jerror.h>

#include "platform/Iptc.h"
#include "platform/PictureError.h"
#include "platform/Xmp.h"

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

// Every scan costs a pass over the blocks of the components it carries, so
// the work of decoding grows with the picture's size times its scans. Within
// the scan limit a large picture could still take a worker for many seconds:
// the scans together may pass over the whole picture this many times.
// Everyday progressive files take six or so, searched scripts a few dozen.
constexpr int kMaxJpegPasses = 64;

// Counts a file's scans and the blocks they pass against the two limits.
class ScanTally {
 public:
  // False once a limit is passed.
  bool Add(std::uint64_t scanBlocks, std::uint64_t pictureBlocks) {
    ++scans_;
    blocksPassed_ += scanBlocks;
    return scans_ <= kMaxJpegScans && blocksPassed_ <= kMaxJpegPasses * pictureBlocks;
  }
  // Which limit was passed, into a buffer: libjpeg's error path jumps past
  // destructors, so no string may be alive there.
  void Why(char* out, std::size_t size) const {
    if (scans_ > kMaxJpegScans)
      std::snprintf(out, size, "more than %d scans", kMaxJpegScans);
    else
      std::snprintf(out, size, "its scans pass over the picture more than %d times",
                    kMaxJpegPasses);
  }

 private:
  int scans_ = 0;
  std::uint64_t blocksPassed_ = 0;
};

// A component's blocks, as libjpeg sizes them: its sampled share of the
// picture, in 8x8 blocks rounded up.
std::uint64_t BlocksOf(std::uint64_t width, std::uint64_t height, int h, int v, int hMax,
                       int vMax) {
  auto blocks = [](std::uint64_t side, int factor, int most) {
    return (side * std::uint64_t(factor) + std::uint64_t(most) * 8 - 1) / (std::uint64_t(most) * 8);
  };
  return blocks(width, h, hMax) * blocks(height, v, vMax);
}

std::uint16_t BigEndian16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

bool IsFrameHeader(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The scans counted from the file's markers before anything is decoded:
// libjpeg sets up the coefficients of the whole picture before it reads
// the first scan, hundreds of megabytes for a large progressive one, so a
// file over the limits is refused before that. The progress monitor below
// counts again what libjpeg actually reads.
void RefuseExcessiveScans(std::span<const std::uint8_t> file) {
  struct Component {
    int id, h, v;
  };
  std::vector<Component> components;
  std::uint64_t width = 0, height = 0;
  int hMax = 1, vMax = 1;
  ScanTally tally;
  auto onHeader = [&](std::uint8_t marker, std::span<const std::uint8_t> data) {
    const std::size_t length = data.size() + 2;
    if (IsFrameHeader(marker)) {
      if (length < 8 || !components.empty()) return;
      height = BigEndian16(&data[1]);
      width = BigEndian16(&data[3]);
      for (std::size_t c = 0; c < data[5] && 8 + 3 * c + 3 <= length; ++c) {
        const std::uint8_t* info = &data[6 + 3 * c];
        components.push_back({info[0], std::max(1, info[1] >> 4), std::max(1, info[1] & 15)});
        hMax = std::max(hMax, components.back().h);
        vMax = std::max(vMax, components.back().v);
      }
      return;
    }
    if (data.empty()) return;  // a scan header without its component count
    std::uint64_t pictureBlocks = 0, scanBlocks = 0;
    for (const Component& c : components)
      pictureBlocks += BlocksOf(width, height, c.h, c.v, hMax, vMax);
    for (std::size_t i = 0; i < data[0] && 3 + 2 * i + 2 <= length; ++i)
      for (const Component& c : components)
        if (c.id == data[1 + 2 * i]) scanBlocks += BlocksOf(width, height, c.h, c.v, hMax, vMax);
    if (!tally.Add(scanBlocks, pictureBlocks)) {
      char why[100];
      tally.Why(why, sizeof why);
      throw PictureError(std::string("Cannot decode JPEG: ") + why);
    }
  };
  JpegMarkerWalker(onHeader).Feed(file);
}

struct DecodeLimits {
  jpeg_progress_mgr pub;
  ErrorManager* errors;
  int scansCounted = 0;
  ScanTally tally;
};

std::uint64_t BlocksOf(const jpeg_component_info& component) {
  return std::uint64_t(component.width_in_blocks) * component.height_in_blocks;
}

// Called as libjpeg reads on: counts each scan as it begins.
void OnProgress(j_common_ptr cinfo) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto& limits = *reinterpret_cast<DecodeLimits*>(cinfo->progress);
  if (decompress->input_scan_number <= limits.scansCounted) return;
  limits.scansCounted = decompress->input_scan_number;
  std::uint64_t pictureBlocks = 0, scanBlocks = 0;
  for (int c = 0; c < decompress->num_components; ++c)
    pictureBlocks += BlocksOf(decompress->comp_info[c]);
  for (int c = 0; c < decompress->comps_in_scan; ++c)
    scanBlocks += BlocksOf(*decompress->cur_comp_info[c]);
  if (limits.tally.Add(scanBlocks, pictureBlocks)) return;
  limits.tally.Why(limits.errors->message, sizeof limits.errors->message);
  std::longjmp(limits.errors->jump, 1);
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
//   JWRN_EXTRANEOUS_DATA   once a scan has begun: bytes between the coded
//                          data and the next marker mean the decoder ran out
//                          of step with the data (a damaged scan decodes to
//                          garbage and stops short of its end)
// The others lose no pixel: JWRN_EXTRANEOUS_DATA among the headers (bytes
// between two segments, before any coded data), JWRN_JFIF_MAJOR (a newer JFIF version
// number), JWRN_ADOBE_XFORM (an unknown Adobe colour transform code; the
// usual transform is taken, every coefficient is there), JWRN_NOT_SEQUENTIAL
// (scan parameters that sequential decoding does not use), JWRN_BOGUS_ICC
// (the colour profile's segments do not fit together: the profile is left
// out, the pixels are whole) and
// JWRN_TOO_MUCH_DATA (rows asked for past the end, which the decode loop
// never does). Trace and informational messages are not printed.
bool MeansDamage(const jpeg_decompress_struct& cinfo) {
  switch (cinfo.err->msg_code) {
    case JWRN_EXTRANEOUS_DATA:
      return cinfo.input_scan_number > 0;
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
  if (level >= 0 || !cinfo->is_decompressor ||
      !MeansDamage(*reinterpret_cast<j_decompress_ptr>(cinfo)))
    return;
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

// The XMP of the APP1 segments: the standard packet and the extended one.
JpegXmp XmpOf(const jpeg_decompress_struct& cinfo) {
  std::vector<std::span<const std::uint8_t>> app1;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1) app1.emplace_back(m->data, m->data_length);
  return XmpOfJpegSegments(app1);
}

// The IPTC resources of the APP13 "Photoshop 3.0" segments, which readers
// join when the resources take more than one.
std::vector<std::uint8_t> IptcOf(const jpeg_decompress_struct& cinfo) {
  std::vector<std::uint8_t> resources;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    const std::span<const std::uint8_t> payload(m->data, m->data_length);
    if (m->marker != JPEG_APP0 + 13 || payload.size() < kJpegPhotoshopSignature.size() ||
        std::memcmp(payload.data(), kJpegPhotoshopSignature.data(),
                    kJpegPhotoshopSignature.size()) != 0)
      continue;
    if (resources.size() + payload.size() > kMaxIptcBytes) return {};
    resources.insert(resources.end(), payload.begin() + kJpegPhotoshopSignature.size(),
                     payload.end());
  }
  return IptcResourcesOf(resources);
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
  if (!detail.empty()) detail[0] = char(std::tolower(static_cast<unsigned char>(detail[0])));
  return "Cannot decode JPEG: damaged JPEG data (" + detail + ")";
}

}  // namespace

std::optional<std::uint64_t> JpegMarkerWalker::Feed(std::span<const std::uint8_t> piece) {
  constexpr std::uint8_t kStartOfScan = 0xDA, kEndOfImage = 0xD9;
  auto isRestart = [](std::uint8_t c) { return c >= 0xD0 && c <= 0xD7; };
  std::size_t i = 0;
  const std::size_t n = piece.size();
  while (i < n) {
    const std::uint8_t byte = piece[i];
    switch (state_) {
      case State::Marker:  // bytes before a marker are skipped, as a decoder does
        if (byte == 0xFF) state_ = State::Code;
        ++i;
        break;
      case State::Code:
      case State::EntropyFF:
        ++i;
        if (byte == 0xFF) break;  // fill bytes
        if (byte == 0x00 || (state_ == State::EntropyFF && isRestart(byte))) {
          // Stuffed data or a restart inside a scan; before a marker, 0xFF 0x00 is skipped.
          state_ = state_ == State::EntropyFF ? State::Entropy : State::Marker;
        } else if (byte == kEndOfImage) {
          const std::uint64_t end = fed_ + i;
          fed_ += n;
          state_ = State::Lost;  // nothing more to find
          return end;
        } else if (byte == 0xD8 || byte == 0x01 || isRestart(byte)) {
          state_ = State::Marker;  // markers without a segment
        } else {
          code_ = byte;
          state_ = State::Length1;
        }
        break;
      case State::Length1:
        lengthHigh_ = byte;
        state_ = State::Length2;
        ++i;
        break;
      case State::Length2: {
        const unsigned length = unsigned(lengthHigh_) << 8 | byte;
        ++i;
        if (length < 2) {
          state_ = State::Lost;
          break;
        }
        skip_ = length - 2;
        keep_ = onHeader_ && (code_ == kStartOfScan || IsFrameHeader(code_));
        header_.clear();
        state_ = State::Segment;
        if (skip_ == 0) EndSegment();
        break;
      }
      case State::Segment: {
        const std::size_t step = std::size_t(std::min<std::uint64_t>(skip_, n - i));
        if (keep_)
          header_.insert(header_.end(), piece.begin() + std::ptrdiff_t(i),
                         piece.begin() + std::ptrdiff_t(i + step));
        i += step;
        skip_ -= step;
        if (skip_ == 0) EndSegment();
        break;
      }
      case State::Entropy: {
        const void* ff = std::memchr(piece.data() + i, 0xFF, n - i);
        if (!ff) {
          i = n;
          break;
        }
        i = std::size_t(static_cast<const std::uint8_t*>(ff) - piece.data()) + 1;
        state_ = State::EntropyFF;
        break;
      }
      case State::Lost:
        i = n;
        break;
    }
  }
  fed_ += n;
  return std::nullopt;
}

void JpegMarkerWalker::EndSegment() {
  if (keep_) onHeader_(code_, header_);
  state_ = code_ == 0xDA ? State::Entropy : State::Marker;
}

struct JpegRowReader::State {
  jpeg_decompress_struct cinfo{};
  ErrorManager errors;
  DecodeLimits limits{{}, &errors, 0, {}};
  bool cmyk = false;
  int bytesPerPixel = 3;
  std::vector<JSAMPLE> cmykRow;
  // Kept here rather than in a member function's frame: a jump back to
  // that function's jump point would skip the destructor of a local made
  // after it.
  PictureMetadata metadata;

  ~State() { jpeg_destroy_decompress(&cinfo); }  // a no-op on a zeroed object
  std::string FailureMessage() const {
    return errors.damaged ? DamageText(errors) : FailureText("Cannot decode JPEG", errors);
  }
};

// Every member that calls into libjpeg sets its own jump point; after it
// only trivially destructible objects are made, so the jump skips nothing.
JpegRowReader::JpegRowReader(std::span<const std::uint8_t> file, std::uint64_t maxPixels,
                             TPixelFormat rows, const ScaleChoice& scale)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.bytesPerPixel = rows == pf32bit ? 4 : 3;
  s.cinfo.err = &s.errors.pub;
  InstallErrorManager(s.errors);
  s.limits.pub.progress_monitor = OnProgress;
  if (file.empty()) throw PictureError("Not a JPEG file: the file is empty");
  RefuseExcessiveScans(file);

  if (setjmp(s.errors.jump)) throw PictureError(s.FailureMessage());
  jpeg_create_decompress(&s.cinfo);
  s.cinfo.progress = &s.limits.pub;
  jpeg_mem_src(&s.cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&s.cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_save_markers(&s.cinfo, JPEG_APP0 + 13, 0xFFFF);
  jpeg_read_header(&s.cinfo, TRUE);

  if (std::uint64_t(s.cinfo.image_width) * s.cinfo.image_height > maxPixels) {
    throw PictureError("Picture too large: " + std::to_string(s.cinfo.image_width) + "x" +
                       std::to_string(s.cinfo.image_height) + " pixels");
  }
  s.cmyk = s.cinfo.jpeg_color_space == JCS_CMYK || s.cinfo.jpeg_color_space == JCS_YCCK;
  // libjpeg fills the fourth byte of BGRX with 255.
  s.cinfo.out_color_space = s.cmyk ? JCS_CMYK : s.bytesPerPixel == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR;
  if (scale) {
    const int divisor = scale(int(s.cinfo.image_width), int(s.cinfo.image_height));
    if (divisor != 1 && divisor != 2 && divisor != 4 && divisor != 8)
      throw std::invalid_argument("A JPEG decodes at 1/1, 1/2, 1/4 or 1/8 of its size");
    s.cinfo.scale_num = 1;
    s.cinfo.scale_denom = unsigned(divisor);
  }
  jpeg_start_decompress(&s.cinfo);
  if (s.cmyk) s.cmykRow.resize(std::size_t(s.cinfo.output_width) * 4);
}

JpegRowReader::~JpegRowReader() = default;

int JpegRowReader::width() const { return int(state_->cinfo.output_width); }
int JpegRowReader::height() const { return int(state_->cinfo.output_height); }
int JpegRowReader::nextRow() const { return int(state_->cinfo.output_scanline); }
int JpegRowReader::storedWidth() const { return int(state_->cinfo.image_width); }
int JpegRowReader::storedHeight() const { return int(state_->cinfo.image_height); }

void JpegRowReader::ReadRows(std::uint8_t* rows, std::size_t stride, int count) {
  State& s = *state_;
  if (count <= 0) return;
  if (count > height() - nextRow())
    throw std::out_of_range("Rows asked for past the picture's end");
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
  s.metadata.exif = FirstExifSegment(s.cinfo);
  s.metadata.icc = IccProfileOf(&s.cinfo);
  // No call into libjpeg follows, so no jump can skip what is made here.
  JpegXmp xmp = XmpOf(s.cinfo);
  s.metadata.xmp = std::move(xmp.standard);
  s.metadata.xmpExtension = std::move(xmp.extension);
  s.metadata.iptc = IptcOf(s.cinfo);
  return s.metadata;
}

PictureMetadata JpegRowReader::Finish() {
  HeaderMetadata();
  State& s = *state_;
  if (setjmp(s.errors.jump)) throw PictureError(s.FailureMessage());
  jpeg_finish_decompress(&s.cinfo);
  return std::move(s.metadata);
}

JpegPicture DecodeJpeg(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
  JpegRowReader reader(file, maxPixels);
  JpegPicture picture;
  picture.bitmap = TBitmap::ForOverwrite(reader.width(), reader.height(), pf24bit);
  reader.ReadRows(picture.bitmap.scanLine(0), picture.bitmap.stride(), reader.height());
  picture.metadata = reader.Finish();
  return picture;
}

int JpegScaleDivisor(int width, int height, int leastWidth, int leastHeight) {
  auto keeps = [&](int divisor) {
    return (width + divisor - 1) / divisor >= leastWidth &&
           (height + divisor - 1) / divisor >= leastHeight;
  };
  int divisor = 1;
  while (divisor < 8 && keeps(divisor * 2)) divisor *= 2;
  return divisor;
}

JpegPicture DecodeJpegReduced(
    std::span<const std::uint8_t> file, std::uint64_t maxPixels,
    const std::function<std::optional<std::pair<int, int>>(int width, int height)>& least,
    int& storedWidth, int& storedHeight) {
  JpegRowReader reader(file, maxPixels, pf24bit, [&least](int width, int height) {
    const std::optional<std::pair<int, int>> size = least(width, height);
    return size ? JpegScaleDivisor(width, height, size->first, size->second) : 1;
  });
  storedWidth = reader.storedWidth();
  storedHeight = reader.storedHeight();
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

namespace {

// A progressive file is optimized too: libjpeg-turbo makes a progressive
// scan's tables for the picture whatever the flag says.
void ApplyCoding(jpeg_compress_struct& cinfo, JpegCoding coding) {
  if (coding.optimizeHuffman) cinfo.optimize_coding = TRUE;
  if (coding.progressive) jpeg_simple_progression(&cinfo);
}

}  // namespace

JpegRowWriter::JpegRowWriter(int width, int height, TPixelFormat format, int quality,
                             const PictureMetadata& metadata, JpegCoding coding)
    : state_(std::make_unique<State>()) {
  const std::vector<std::uint8_t>& exif = metadata.exif;
  if (width < 1 || height < 1) throw PictureError("Cannot encode an empty picture as JPEG");
  if (quality < kMinJpegQuality || quality > kMaxJpegQuality)
    throw PictureError("JPEG quality must be between 10 and 100, not " + std::to_string(quality));
  if (exif.size() > 0xFFFF - 2) throw PictureError("EXIF segment too large for a JPEG marker");

  // Made before the jump point, which a jump back to must not skip.
  const std::vector<std::vector<std::uint8_t>> xmpSegments =
      JpegXmpSegments(metadata.xmp, metadata.xmpExtension);
  const std::vector<std::vector<std::uint8_t>> iptcSegments = JpegIptcSegments(metadata.iptc);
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
  ApplyCoding(s.cinfo, coding);
  // With EXIF, its APP1 segment must directly follow SOI; JFIF would come first.
  if (!exif.empty()) s.cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&s.cinfo, TRUE);
  if (!exif.empty()) jpeg_write_marker(&s.cinfo, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
  if (!metadata.icc.empty())
    jpeg_write_icc_profile(&s.cinfo, metadata.icc.data(), unsigned(metadata.icc.size()));
  for (const std::vector<std::uint8_t>& segment : xmpSegments)
    jpeg_write_marker(&s.cinfo, JPEG_APP0 + 1, segment.data(), unsigned(segment.size()));
  for (const std::vector<std::uint8_t>& segment : iptcSegments)
    jpeg_write_marker(&s.cinfo, JPEG_APP0 + 13, segment.data(), unsigned(segment.size()));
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
                                     const PictureMetadata& metadata, JpegCoding coding) {
  if (bitmap.empty()) throw PictureError("Cannot encode an empty picture as JPEG");
  JpegRowWriter writer(bitmap.width(), bitmap.height(), bitmap.pixelFormat(), quality, metadata,
                       coding);
  writer.WriteRows(bitmap.scanLine(0), bitmap.stride(), bitmap.height());
  return writer.Finish();
}

}  // namespace brisklume
