#include "platform/JxlCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>

#include "platform/Exif.h"
#include "platform/PictureError.h"
#include "platform/Xmp.h"

namespace brisklume {

namespace {

// What the decoder is handed at a time when it reads a file itself.
constexpr std::size_t kFirstPiece = std::size_t(64) << 10;
// The largest EXIF block kept; an XMP packet is bounded by kMaxXmpBytes.
constexpr std::size_t kMaxExifBytes = std::size_t(16) << 20;
// The encoder's effort (1 fastest .. 9). Measured with cjxl at distance 1.9
// on the photo corpus halved: 5 gives 2 % fewer bytes than libjxl's default
// 7 at the same PSNR in 31 % less time; 3 saves another third of the time
// for 7 % more bytes and 0.7 dB less.
constexpr int kEncoderEffort = 5;

// Where the decoder's input comes from: all of it at once from memory, or a
// file read in growing pieces as the decoder asks.
class JxlInput {
 public:
  explicit JxlInput(std::span<const std::uint8_t> memory) : memory_(memory) {}
  explicit JxlInput(const ReadOnlyFile& file) : file_(&file) {}

  // Gives the decoder its first bytes.
  void Start(JxlDecoder* decoder) {
    if (!file_) {
      JxlDecoderSetInput(decoder, memory_.data(), memory_.size());
      JxlDecoderCloseInput(decoder);
      return;
    }
    buffer_.resize(std::size_t(std::min<std::uint64_t>(kFirstPiece, file_->size())));
    buffer_.resize(file_->ReadInto(0, buffer_));
    read_ = buffer_.size();
    JxlDecoderSetInput(decoder, buffer_.data(), buffer_.size());
    if (read_ >= file_->size()) JxlDecoderCloseInput(decoder);
  }

  // The decoder asks for more: the bytes it has not used are kept and more
  // of the file follows them, at most up to `limit` bytes of the file.
  // False when there is no more to give.
  bool More(JxlDecoder* decoder, std::uint64_t limit) {
    if (!file_ || read_ >= std::min(limit, file_->size())) return false;
    const std::size_t unused = JxlDecoderReleaseInput(decoder);
    buffer_.erase(buffer_.begin(), buffer_.end() - std::ptrdiff_t(unused));
    // Pieces as large as what is held already, so a decoder that holds a
    // whole frame back costs no more than twice its bytes in copying.
    const std::uint64_t piece = std::min<std::uint64_t>(std::max(kFirstPiece, buffer_.size()),
                                                        std::min(limit, file_->size()) - read_);
    const std::size_t held = buffer_.size();
    buffer_.resize(held + std::size_t(piece));
    const std::size_t got = file_->ReadInto(read_, std::span(buffer_).subspan(held));
    buffer_.resize(held + got);
    read_ += got;
    JxlDecoderSetInput(decoder, buffer_.data(), buffer_.size());
    if (got < piece || read_ >= file_->size()) JxlDecoderCloseInput(decoder);
    return got > 0;
  }

  std::uint64_t read() const { return file_ ? read_ : memory_.size(); }
  std::uint64_t size() const { return file_ ? file_->size() : memory_.size(); }

 private:
  std::span<const std::uint8_t> memory_;
  const ReadOnlyFile* file_ = nullptr;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t read_ = 0;
};

JxlDecoderPtr NewDecoder() {
  JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
  if (!decoder) throw PictureError("Cannot decode JPEG XL: not enough memory");
  return decoder;
}

bool SwapsSidesWhenShown(JxlOrientation orientation) { return orientation >= JXL_ORIENT_TRANSPOSE; }

// The size as shown: the codestream gives it before its turn.
std::pair<std::uint64_t, std::uint64_t> ShownSize(const JxlBasicInfo& info) {
  return SwapsSidesWhenShown(info.orientation) ? std::pair{info.ysize, info.xsize}
                                               : std::pair{info.xsize, info.ysize};
}

// A metadata box being read: its bytes as they come, no more than its limit.
struct BoxReading {
  std::vector<std::uint8_t>* into = nullptr;  // null: no box is being read
  std::size_t limit = 0;
  std::size_t filled = 0;
};

class JxlReader {
 public:
  JxlReader(JxlInput& input, std::uint64_t maxPixels) : input_(input), maxPixels_(maxPixels) {}

  JxlPicture Read() {
    const JxlDecoderPtr decoder = NewDecoder();
    JxlDecoder* d = decoder.get();
    if (JxlDecoderSubscribeEvents(d, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                         JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(d, JXL_TRUE) != JXL_DEC_SUCCESS)
      throw PictureError("Cannot decode JPEG XL: wrong library");
    // Brotli-compressed metadata boxes come as their contents; without
    // Brotli in the library they are skipped.
    JxlDecoderSetDecompressBoxes(d, JXL_TRUE);
    input_.Start(d);
    bool closedInput = false;
    for (;;) {
      switch (JxlDecoderProcessInput(d)) {
        case JXL_DEC_ERROR:
          // Damage past the whole picture costs only the box it is in.
          if (imageDone_) return Finish(d);
          throw PictureError("Cannot decode JPEG XL: damaged picture data");
        case JXL_DEC_NEED_MORE_INPUT:
          if (input_.More(d, ReadLimit())) break;
          if (imageDone_) return Finish(d);
          if (!closedInput) {
            JxlDecoderCloseInput(d);
            closedInput = true;
            break;
          }
          throw PictureError("Cannot decode JPEG XL: the file ends before the picture does");
        case JXL_DEC_BASIC_INFO:
          TakeBasicInfo(d);
          break;
        case JXL_DEC_COLOR_ENCODING:
          TakeColour(d);
          SetOutput(d);
          break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
          SetOutput(d);
          break;
        case JXL_DEC_FULL_IMAGE:
          imageDone_ = true;
          imageEnd_ = input_.read();
          // An animation's later frames are not needed; its metadata boxes
          // stand before its codestream where they are worth reading.
          if (animated_) return Finish(d);
          break;
        case JXL_DEC_BOX:
          EndBox(d);
          BeginBox(d);
          break;
        case JXL_DEC_BOX_NEED_MORE_OUTPUT:
          GrowBox(d);
          break;
        case JXL_DEC_SUCCESS:
          if (!imageDone_) throw PictureError("Cannot decode JPEG XL: the file holds no picture");
          return Finish(d);
        default:
          break;
      }
    }
  }

 private:
  // Up to the picture's end the whole file may be needed; past it, only
  // metadata boxes, whatever follows them is left unread.
  std::uint64_t ReadLimit() const {
    return imageDone_ ? imageEnd_ + kMetadataAllowance : input_.size();
  }

  void TakeBasicInfo(JxlDecoder* d) {
    JxlBasicInfo info;
    if (JxlDecoderGetBasicInfo(d, &info) != JXL_DEC_SUCCESS)
      throw PictureError("Cannot decode JPEG XL: damaged header");
    const auto [width, height] = ShownSize(info);
    if (width == 0 || height == 0)
      throw PictureError("Cannot decode JPEG XL: the picture is empty");
    if (width * height > maxPixels_)
      throw PictureError("Picture too large: " + std::to_string(width) + "x" +
                         std::to_string(height) + " pixels");
    animated_ = info.have_animation;
    xyb_ = !info.uses_original_profile;
    picture_.bitmap =
        TBitmap::ForOverwrite(int(width), int(height), info.alpha_bits > 0 ? pf32bit : pf24bit);
  }

  // The profile of the decoded pixels: none for sRGB, which every result
  // takes as the default; else the ICC profile libjxl gives for them. A
  // picture coded in XYB may come in any space: sRGB, since 8-bit samples
  // of the linear space it would choose for a profile it cannot make would
  // band in the shadows (the source profile's wider gamut is clipped).
  void TakeColour(JxlDecoder* d) {
    if (xyb_) {
      JxlColorEncoding srgb;
      JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
      JxlDecoderSetPreferredColorProfile(d, &srgb);
    }
    JxlColorEncoding encoding;
    if (JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoding) ==
            JXL_DEC_SUCCESS &&
        IsSrgb(encoding))
      return;
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
            JXL_DEC_SUCCESS ||
        size == 0 || size > kMetadataAllowance)
      return;
    picture_.metadata.icc.resize(size);
    if (JxlDecoderGetColorAsICCProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                       picture_.metadata.icc.data(), size) != JXL_DEC_SUCCESS)
      picture_.metadata.icc.clear();
  }

  static bool IsSrgb(const JxlColorEncoding& e) {
    return e.color_space == JXL_COLOR_SPACE_RGB && e.white_point == JXL_WHITE_POINT_D65 &&
           e.primaries == JXL_PRIMARIES_SRGB && e.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
  }

  // The pixels go straight into the raster, turned from RGB(A) to BGR(A).
  void SetOutput(JxlDecoder* d) {
    if (outputSet_) return;
    const JxlPixelFormat format{std::uint32_t(picture_.bitmap.bytesPerPixel()), JXL_TYPE_UINT8,
                                JXL_NATIVE_ENDIAN, 0};
    if (JxlDecoderSetImageOutCallback(d, &format, &JxlReader::TakePixels, &picture_.bitmap) !=
        JXL_DEC_SUCCESS)
      throw PictureError("Cannot decode JPEG XL: cannot give it its pixel format");
    outputSet_ = true;
  }

  static void TakePixels(void* opaque, std::size_t x, std::size_t y, std::size_t count,
                         const void* pixels) {
    auto& bitmap = *static_cast<TBitmap*>(opaque);
    const int channels = bitmap.bytesPerPixel();
    const auto* rgb = static_cast<const std::uint8_t*>(pixels);
    std::uint8_t* bgr = bitmap.scanLine(int(y)) + x * std::size_t(channels);
    for (std::size_t i = 0; i < count; ++i, rgb += channels, bgr += channels) {
      bgr[0] = rgb[2];
      bgr[1] = rgb[1];
      bgr[2] = rgb[0];
      if (channels == 4) bgr[3] = rgb[3];
    }
  }

  void BeginBox(JxlDecoder* d) {
    JxlBoxType type;
    if (JxlDecoderGetBoxType(d, type, JXL_TRUE) != JXL_DEC_SUCCESS) return;
    const std::string_view name(type, sizeof type);
    if (name == "Exif" && exifBox_.empty())
      box_ = {&exifBox_, kMaxExifBytes + 4, 0};
    else if (name == "xml " && xmpBox_.empty())
      box_ = {&xmpBox_, kMaxXmpBytes, 0};
    else
      return;
    box_.into->resize(std::min<std::size_t>(kFirstPiece, box_.limit));
    JxlDecoderSetBoxBuffer(d, box_.into->data(), box_.into->size());
  }

  void GrowBox(JxlDecoder* d) {
    if (!box_.into) return;
    box_.filled = box_.into->size() - JxlDecoderReleaseBoxBuffer(d);
    if (box_.into->size() >= box_.limit) {  // too large to keep: skipped
      box_.into->clear();
      box_ = {};
      return;
    }
    box_.into->resize(std::min(box_.limit, 2 * box_.into->size()));
    JxlDecoderSetBoxBuffer(d, box_.into->data() + box_.filled, box_.into->size() - box_.filled);
  }

  void EndBox(JxlDecoder* d) {
    if (!box_.into) return;
    box_.into->resize(box_.into->size() - JxlDecoderReleaseBoxBuffer(d));
    box_ = {};
  }

  JxlPicture Finish(JxlDecoder* d) {
    // A box cut short by the file's end or the limit on what is read is
    // not kept.
    if (box_.into) {
      box_.into->clear();
      JxlDecoderReleaseBoxBuffer(d);
      box_ = {};
    }
    picture_.metadata.exif = ExifOf(exifBox_);
    picture_.metadata.xmp = XmpOf(xmpBox_);
    return std::move(picture_);
  }

  // The "Exif" box holds a four-byte offset to the TIFF structure, then the
  // data. The pixels come turned already.
  static std::vector<std::uint8_t> ExifOf(const std::vector<std::uint8_t>& box) {
    if (box.size() < 4) return {};
    const std::uint64_t offset = std::uint64_t(box[0]) << 24 | std::uint64_t(box[1]) << 16 |
                                 std::uint64_t(box[2]) << 8 | box[3];
    if (offset > box.size() - 4) return {};
    std::vector<std::uint8_t> exif =
        ExifBlockOf(std::span<const std::uint8_t>(box).subspan(4 + std::size_t(offset)));
    SetExifOrientation(exif, 1);
    return exif;
  }

  static std::string XmpOf(const std::vector<std::uint8_t>& box) {
    std::string packet(box.begin(), box.end());
    while (!packet.empty() && packet.back() == '\0') packet.pop_back();
    if (!IsWalkableXmp(packet)) return {};
    SetXmpSimpleValue(packet, kXmpTiffNamespace, "Orientation", "1");
    return packet;
  }

  JxlInput& input_;
  std::uint64_t maxPixels_;
  JxlPicture picture_;
  bool animated_ = false;
  bool xyb_ = false;
  bool outputSet_ = false;
  bool imageDone_ = false;
  std::uint64_t imageEnd_ = 0;
  std::vector<std::uint8_t> exifBox_, xmpBox_;
  BoxReading box_;
};

// ---- Encoding -------------------------------------------------------------------

void Check(JxlEncoderStatus status, JxlEncoder* encoder, const char* doing) {
  if (status == JXL_ENC_SUCCESS) return;
  const JxlEncoderError error = JxlEncoderGetError(encoder);
  const std::string detail = error == JXL_ENC_ERR_OOM ? "not enough memory"
                             : error == JXL_ENC_ERR_NOT_SUPPORTED
                                 ? "not supported by this libjxl"
                                 : "error " + std::to_string(int(error));
  throw PictureError(std::string("Cannot encode JPEG XL: ") + doing + ": " + detail);
}

// The raster's rows as libjxl takes them: RGB or RGBA, packed.
std::vector<std::uint8_t> RgbRows(const TBitmap& bitmap, bool alpha) {
  const int from = bitmap.bytesPerPixel();
  const int to = alpha ? 4 : 3;
  std::vector<std::uint8_t> rows(std::size_t(bitmap.width()) * std::size_t(bitmap.height()) *
                                 std::size_t(to));
  std::uint8_t* rgb = rows.data();
  for (int y = 0; y < bitmap.height(); ++y) {
    const std::uint8_t* bgr = bitmap.scanLine(y);
    for (int x = 0; x < bitmap.width(); ++x, bgr += from, rgb += to) {
      rgb[0] = bgr[2];
      rgb[1] = bgr[1];
      rgb[2] = bgr[0];
      if (alpha) rgb[3] = bgr[3];
    }
  }
  return rows;
}

void AddMetadataBoxes(JxlEncoder* encoder, const PictureMetadata& metadata) {
  if (!metadata.exif.empty()) {
    // A zero offset: the TIFF structure follows at once.
    const std::span<const std::uint8_t> tiff = TiffStructureOf(metadata.exif);
    std::vector<std::uint8_t> box(4, 0);
    box.insert(box.end(), tiff.begin(), tiff.end());
    Check(JxlEncoderAddBox(encoder, "Exif", box.data(), box.size(), JXL_FALSE), encoder,
          "cannot add the EXIF block");
  }
  if (!metadata.xmp.empty()) {
    const std::string packet = metadata.xmpExtension.empty()
                                   ? metadata.xmp
                                   : JoinedXmp(metadata.xmp, metadata.xmpExtension);
    Check(JxlEncoderAddBox(encoder, "xml ", reinterpret_cast<const std::uint8_t*>(packet.data()),
                           packet.size(), JXL_FALSE),
          encoder, "cannot add the XMP packet");
  }
}

std::vector<std::uint8_t> CollectOutput(JxlEncoder* encoder) {
  std::vector<std::uint8_t> out(std::size_t(64) << 10);
  std::size_t used = 0;
  for (;;) {
    std::uint8_t* next = out.data() + used;
    std::size_t available = out.size() - used;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &available);
    used = out.size() - available;
    if (status == JXL_ENC_SUCCESS) break;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) Check(status, encoder, "cannot compress");
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

}  // namespace

JxlPicture DecodeJxl(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
  JxlInput input(file);
  return JxlReader(input, maxPixels).Read();
}

JxlPicture DecodeJxl(const ReadOnlyFile& file, std::uint64_t maxPixels) {
  JxlInput input(file);
  return JxlReader(input, maxPixels).Read();
}

std::optional<PictureHeader> ReadJxlHeader(const ReadOnlyFile& file) {
  const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
  if (!decoder || JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS)
    return std::nullopt;
  JxlInput input(file);
  input.Start(decoder.get());
  // Metadata boxes may stand before the codestream; no more than they may
  // take is read to find it.
  const std::uint64_t limit = kMetadataAllowance;
  for (;;) {
    switch (JxlDecoderProcessInput(decoder.get())) {
      case JXL_DEC_NEED_MORE_INPUT:
        if (!input.More(decoder.get(), limit)) return std::nullopt;
        break;
      case JXL_DEC_BASIC_INFO: {
        JxlBasicInfo info;
        if (JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) return std::nullopt;
        const auto [width, height] = ShownSize(info);
        if (width == 0 || height == 0) return std::nullopt;
        PictureHeader header;
        header.width = int(width);
        header.height = int(height);
        header.fileBytes = file.size();
        return header;
      }
      default:
        return std::nullopt;
    }
  }
}

float JxlDistanceOfQuality(int quality) {
  if (quality >= 100) return 0.0f;
  const double q = quality;
  const double distance =
      q >= 30 ? 0.1 + (100 - q) * 0.09 : 53.0 / 3000.0 * q * q - 23.0 / 20.0 * q + 25.0;
  return float(std::min(distance, 15.0));
}

namespace {

// A colour profile libjxl cannot read for its XYB transform.
struct ProfileNotUnderstood {};

// `xyb`: lossy coding in libjxl's perceptual colour space, which needs the
// source's profile understood; else the samples are coded in their own
// space and the profile is only stored.
std::vector<std::uint8_t> Encode(const TBitmap& bitmap, int quality,
                                 const PictureMetadata& metadata, bool alpha, bool xyb) {
  const bool lossless = quality >= 100;
  const JxlEncoderPtr made = JxlEncoderMake(nullptr);
  if (!made) throw PictureError("Cannot encode JPEG XL: not enough memory");
  JxlEncoder* encoder = made.get();

  const bool boxes = !metadata.exif.empty() || !metadata.xmp.empty();
  if (boxes) Check(JxlEncoderUseBoxes(encoder), encoder, "cannot hold metadata");

  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = std::uint32_t(bitmap.width());
  info.ysize = std::uint32_t(bitmap.height());
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.alpha_bits = alpha ? 8 : 0;
  info.num_extra_channels = alpha ? 1 : 0;
  info.uses_original_profile = xyb ? JXL_FALSE : JXL_TRUE;
  info.orientation = JxlOrientation(ExifOrientation(metadata.exif).value_or(1));
  if (info.orientation < JXL_ORIENT_IDENTITY || info.orientation > JXL_ORIENT_ANTI_TRANSPOSE)
    info.orientation = JXL_ORIENT_IDENTITY;
  Check(JxlEncoderSetBasicInfo(encoder, &info), encoder, "cannot set its size");
  if (alpha) {
    JxlExtraChannelInfo channel;
    JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &channel);
    channel.bits_per_sample = 8;
    Check(JxlEncoderSetExtraChannelInfo(encoder, 0, &channel), encoder, "cannot add alpha");
  }

  if (!metadata.icc.empty()) {
    if (JxlEncoderSetICCProfile(encoder, metadata.icc.data(), metadata.icc.size()) !=
        JXL_ENC_SUCCESS) {
      if (xyb) throw ProfileNotUnderstood{};
      throw PictureError("Cannot encode JPEG XL: libjxl cannot read its colour profile");
    }
  } else {
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    Check(JxlEncoderSetColorEncoding(encoder, &srgb), encoder, "cannot set sRGB");
  }

  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  if (!settings) throw PictureError("Cannot encode JPEG XL: not enough memory");
  Check(JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, kEncoderEffort),
        encoder, "cannot set its effort");
  if (lossless)
    Check(JxlEncoderSetFrameLossless(settings, JXL_TRUE), encoder, "cannot set lossless");
  else
    Check(JxlEncoderSetFrameDistance(settings, JxlDistanceOfQuality(quality)), encoder,
          "cannot set its quality");

  if (boxes) {
    AddMetadataBoxes(encoder, metadata);
    JxlEncoderCloseBoxes(encoder);
  }
  const std::vector<std::uint8_t> rows = RgbRows(bitmap, alpha);
  const JxlPixelFormat format{alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  Check(JxlEncoderAddImageFrame(settings, &format, rows.data(), rows.size()), encoder,
        "cannot take its pixels");
  JxlEncoderCloseInput(encoder);
  return CollectOutput(encoder);
}

}  // namespace

std::vector<std::uint8_t> EncodeJxl(const TBitmap& bitmap, int quality,
                                    const PictureMetadata& metadata, bool keepAlpha) {
  if (bitmap.empty()) throw PictureError("Cannot encode an empty picture as JPEG XL");
  const bool alpha = keepAlpha && bitmap.pixelFormat() == pf32bit;
  // Lossless keeps the samples as they are; lossy works in XYB where the
  // profile allows, so that no colour changes for want of understanding it.
  if (quality >= 100) return Encode(bitmap, quality, metadata, alpha, false);
  try {
    return Encode(bitmap, quality, metadata, alpha, true);
  } catch (const ProfileNotUnderstood&) {
    return Encode(bitmap, quality, metadata, alpha, false);
  }
}

std::vector<std::uint8_t> RecompressJpegAsJxl(std::span<const std::uint8_t> jpeg) {
  const JxlEncoderPtr made = JxlEncoderMake(nullptr);
  if (!made) throw PictureError("Cannot recompress the JPEG: not enough memory");
  JxlEncoder* encoder = made.get();
  if (JxlEncoderUseContainer(encoder, JXL_TRUE) != JXL_ENC_SUCCESS ||
      JxlEncoderStoreJPEGMetadata(encoder, JXL_TRUE) != JXL_ENC_SUCCESS)
    throw PictureError("Cannot recompress the JPEG: wrong library");
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  if (!settings) throw PictureError("Cannot recompress the JPEG: not enough memory");
  Check(JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, kEncoderEffort),
        encoder, "cannot set its effort");
  if (JxlEncoderAddJPEGFrame(settings, jpeg.data(), jpeg.size()) != JXL_ENC_SUCCESS)
    throw PictureError("libjxl cannot recompress this JPEG without loss");
  JxlEncoderCloseInput(encoder);
  return CollectOutput(encoder);
}

}  // namespace brisklume
