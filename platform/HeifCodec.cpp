#include "platform/HeifCodec.h"

#include "platform/HeifBoxes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <libheif/heif.h>

#include "platform/ColourProfile.h"
#include "platform/Exif.h"
#include "platform/PictureError.h"
#include "platform/Xmp.h"

namespace brisklume {

namespace {

struct ContextDeleter {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
  void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
  void operator()(const heif_image* image) const { heif_image_release(image); }
};
struct EncoderDeleter {
  void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<const heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<const heif_image, ImageDeleter>;

void Check(const heif_error& error, const char* doing) {
  if (error.code == heif_error_Ok) return;
  const std::string detail =
      error.code == heif_error_Memory_allocation_error ? "not enough memory" : error.message;
  throw PictureError(std::string(doing) + ": " + detail);
}

Context NewContext() {
  Context context(heif_context_alloc());
  if (!context) throw PictureError("Cannot use HEIF: not enough memory");
  // The run already keeps every core busy with a picture each.
  heif_context_set_max_decoding_threads(context.get(), 0);
  return context;
}

std::vector<std::uint8_t> IccProfileOf(const heif_image_handle* handle) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return {};
  const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
  if (size == 0) return {};
  std::vector<std::uint8_t> icc(size);
  Check(heif_image_handle_get_raw_color_profile(handle, icc.data()),
        "Cannot read the HEIF colour profile");
  return icc;
}

struct NclxDeleter {
  void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};
using Nclx = std::unique_ptr<heif_color_profile_nclx, NclxDeleter>;

// The colour a HEIF states only by numbers (an nclx box, or the AV1 or HEVC
// stream's own): told as an ICC profile, so that a result in any format
// keeps it (Display P3 stays Display P3). sRGB, stated or unspecified,
// needs none, as the pixels are taken as sRGB without a profile.
std::vector<std::uint8_t> NclxProfileOf(const heif_image_handle* handle, const heif_image* image) {
  heif_color_profile_nclx* raw = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &raw).code != heif_error_Ok || !raw)
    if (heif_image_get_nclx_color_profile(image, &raw).code != heif_error_Ok || !raw) return {};
  const Nclx nclx(raw);
  const int primaries = nclx->color_primaries, transfer = nclx->transfer_characteristics;
  const bool srgbPrimaries = primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                             primaries == heif_color_primaries_unspecified;
  const bool srgbTransfer = transfer == heif_transfer_characteristic_IEC_61966_2_1 ||
                            transfer == heif_transfer_characteristic_unspecified;
  if (srgbPrimaries && srgbTransfer) return {};
  // libheif gives the chromaticities of the primaries it knows; the others read 0.
  const ColourPrimaries xy{nclx->color_primary_red_x,   nclx->color_primary_red_y,
                           nclx->color_primary_green_x, nclx->color_primary_green_y,
                           nclx->color_primary_blue_x,  nclx->color_primary_blue_y,
                           nclx->color_primary_white_x, nclx->color_primary_white_y};
  if (xy.redY <= 0 || xy.greenY <= 0 || xy.blueY <= 0 || xy.whiteY <= 0) return {};
  const std::string description = primaries == heif_color_primaries_SMPTE_EG_432_1 &&
                                          transfer == heif_transfer_characteristic_IEC_61966_2_1
                                      ? "Display P3"
                                      : "nclx primaries " + std::to_string(primaries) +
                                            ", transfer " + std::to_string(transfer);
  return RgbProfileOf(xy, transfer, description);
}

// The Exif item holds a four-byte offset to the TIFF structure, then the data.
std::vector<std::uint8_t> ExifOf(const heif_image_handle* handle) {
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) < 1) return {};
  std::vector<std::uint8_t> item(heif_image_handle_get_metadata_size(handle, id));
  if (item.size() < 4 ||
      heif_image_handle_get_metadata(handle, id, item.data()).code != heif_error_Ok)
    return {};
  const std::size_t offset = (std::size_t(item[0]) << 24 | std::size_t(item[1]) << 16 |
                              std::size_t(item[2]) << 8 | item[3]);
  if (offset > item.size() - 4) return {};
  std::vector<std::uint8_t> exif =
      ExifBlockOf(std::span<const std::uint8_t>(item).subspan(4 + offset));
  // The pixels come already turned.
  SetExifOrientation(exif, 1);
  return exif;
}

// The XMP item: a "mime" item of type application/rdf+xml. Its size is
// checked before it is read.
std::string XmpOf(const heif_image_handle* handle) {
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, "mime");
  if (count <= 0) return {};
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", ids.data(), count);
  for (const heif_item_id id : ids) {
    const char* type = heif_image_handle_get_metadata_content_type(handle, id);
    if (!type || std::string_view(type) != "application/rdf+xml") continue;
    const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
    if (size == 0 || size > kMaxXmpBytes) return {};
    std::string packet(size, '\0');
    if (heif_image_handle_get_metadata(handle, id, packet.data()).code != heif_error_Ok) return {};
    while (!packet.empty() && packet.back() == '\0') packet.pop_back();
    if (!IsWalkableXmp(packet)) return {};
    // The pixels come already turned.
    SetXmpSimpleValue(packet, kXmpTiffNamespace, "Orientation", "1");
    return packet;
  }
  return {};
}

void CopyPlaneToBitmap(const heif_image* image, TBitmap& bitmap) {
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  if (!plane) throw PictureError("Cannot decode HEIF: no picture data");
  const int channels = bitmap.bytesPerPixel();
  for (int y = 0; y < bitmap.height(); ++y) {
    const std::uint8_t* rgb = plane + std::size_t(y) * std::size_t(stride);
    std::uint8_t* bgr = bitmap.scanLine(y);
    for (int x = 0; x < bitmap.width(); ++x, rgb += channels, bgr += channels) {
      bgr[0] = rgb[2];
      bgr[1] = rgb[1];
      bgr[2] = rgb[0];
      if (channels == 4) bgr[3] = rgb[3];
    }
  }
}

void CopyBitmapToPlane(const TBitmap& bitmap, heif_image* image, bool alpha) {
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  const int from = bitmap.bytesPerPixel();
  const int to = alpha ? 4 : 3;
  for (int y = 0; y < bitmap.height(); ++y) {
    const std::uint8_t* bgr = bitmap.scanLine(y);
    std::uint8_t* rgb = plane + std::size_t(y) * std::size_t(stride);
    for (int x = 0; x < bitmap.width(); ++x, bgr += from, rgb += to) {
      rgb[0] = bgr[2];
      rgb[1] = bgr[1];
      rgb[2] = bgr[0];
      if (alpha) rgb[3] = bgr[3];
    }
  }
}

heif_error AppendBytes(heif_context*, const void* data, std::size_t size, void* userdata) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
  try {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
  } catch (...) {
    return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "not enough memory"};
  }
  return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

// Each encoder's speed, the one the quality table of PictureFormats.cpp was
// measured at (bench/format_quality.sh): x265's "faster" halves HEIC's time
// against "medium"; the faster settings measured (x265 "ultrafast", aom
// speed 8 and 9) needed about 0.7 of JPEG's bytes for JPEG's look.
void SetSpeed(heif_encoder* encoder, HeifCodec codec) {
  if (codec == HeifCodec::Av1)
    heif_encoder_set_parameter_integer(encoder, "speed", 6);
  else
    heif_encoder_set_parameter_string(encoder, "preset", "faster");
}

}  // namespace

namespace {

// Gives libheif the file piece by piece, where it asks. Called from inside
// libheif, so nothing may throw: a failed read is reported as one.
class FileReader {
 public:
  explicit FileReader(const ReadOnlyFile& file) : file_(file) {}

  // libheif's procedures, the reader passed as their user data.
  static const heif_reader* Procedures() {
    static constexpr heif_reader kProcedures{1, Position, Read, Seek, WaitForFileSize};
    return &kProcedures;
  }

 private:
  static FileReader& Of(void* self) { return *static_cast<FileReader*>(self); }
  static std::int64_t Position(void* self) { return Of(self).position_; }
  static int Read(void* data, std::size_t size, void* self) {
    FileReader& reader = Of(self);
    try {
      const std::size_t got = reader.file_.ReadInto(std::uint64_t(reader.position_),
                                                    {static_cast<std::uint8_t*>(data), size});
      reader.position_ += std::int64_t(got);
      return got == size ? 0 : 1;
    } catch (...) {
      return 1;
    }
  }
  static int Seek(std::int64_t position, void* self) {
    if (position < 0) return 1;
    Of(self).position_ = position;
    return 0;
  }
  static heif_reader_grow_status WaitForFileSize(std::int64_t size, void* self) {
    return std::uint64_t(size) <= Of(self).file_.size() ? heif_reader_grow_status_size_reached
                                                        : heif_reader_grow_status_size_beyond_eof;
  }

  const ReadOnlyFile& file_;
  std::int64_t position_ = 0;
};

HeifPicture DecodePrimaryPicture(const Context& context, std::uint64_t maxPixels);

// A primary picture made on a canvas of other pictures (a grid or an
// overlay) is refused by the canvas its file declares, before libheif
// makes it.
void RefuseOversizedCanvas(std::uint64_t fileSize, const ReadFileAt& read,
                           std::uint64_t maxPixels) {
  if (const std::optional<HeifCanvas> canvas = DerivedCanvasOf(fileSize, read))
    if (std::uint64_t(canvas->width) * std::uint64_t(canvas->height) > maxPixels)
      throw PictureError("Picture too large: " + std::to_string(canvas->width) + "x" +
                         std::to_string(canvas->height) + " pixels");
}

// A context that reads `file` through `reader` (which must outlive it), its
// derived canvas refused first when past the limit.
Context ReadThrough(FileReader& reader, const ReadOnlyFile& file, std::uint64_t maxPixels) {
  RefuseOversizedCanvas(
      file.size(),
      [&file](std::uint64_t offset, std::span<std::uint8_t> into) {
        return file.ReadInto(offset, into);
      },
      maxPixels);
  Context context = NewContext();
  Check(heif_context_read_from_reader(context.get(), FileReader::Procedures(), &reader, nullptr),
        "Cannot decode HEIF");
  return context;
}

}  // namespace

HeifPicture DecodeHeif(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
  RefuseOversizedCanvas(
      file.size(),
      [file](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset >= file.size()) return std::size_t(0);
        const std::size_t n = std::min<std::size_t>(into.size(), file.size() - std::size_t(offset));
        std::memcpy(into.data(), file.data() + offset, n);
        return n;
      },
      maxPixels);
  Context context = NewContext();
  Check(
      heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr),
      "Cannot decode HEIF");
  return DecodePrimaryPicture(context, maxPixels);
}

HeifPicture DecodeHeif(const ReadOnlyFile& file, std::uint64_t maxPixels) {
  FileReader reader(file);  // outlives the context, which reads through it to the end
  const Context context = ReadThrough(reader, file, maxPixels);
  return DecodePrimaryPicture(context, maxPixels);
}

namespace {

// The picture of one item, turned and mirrored as its boxes say, and its
// colour as a profile (empty for sRGB).
struct DecodedItem {
  TBitmap bitmap;
  std::vector<std::uint8_t> icc;
};

void RefuseOversized(int width, int height, std::uint64_t maxPixels) {
  if (width <= 0 || height <= 0) throw PictureError("Cannot decode HEIF: the picture is empty");
  if (std::uint64_t(width) * std::uint64_t(height) > maxPixels)
    throw PictureError("Picture too large: " + std::to_string(width) + "x" +
                       std::to_string(height) + " pixels");
}

DecodedItem DecodeItem(const heif_image_handle* handle, std::uint64_t maxPixels) {
  const int width = heif_image_handle_get_width(handle);
  const int height = heif_image_handle_get_height(handle);
  RefuseOversized(width, height, maxPixels);

  const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  heif_image* rawImage = nullptr;
  Check(heif_decode_image(handle, &rawImage, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          nullptr),
        "Cannot decode HEIF");
  const Image image(rawImage);
  // The coded picture may be larger than its box declared: the limit holds
  // for what was decoded too.
  const int decodedWidth = heif_image_get_primary_width(image.get());
  const int decodedHeight = heif_image_get_primary_height(image.get());
  if (decodedWidth <= 0 || decodedHeight <= 0 ||
      std::uint64_t(decodedWidth) * std::uint64_t(decodedHeight) > maxPixels)
    throw PictureError("Picture too large: " + std::to_string(decodedWidth) + "x" +
                       std::to_string(decodedHeight) + " pixels (declared " +
                       std::to_string(width) + "x" + std::to_string(height) + ")");
  DecodedItem item;
  item.bitmap = TBitmap::ForOverwrite(decodedWidth, decodedHeight, alpha ? pf32bit : pf24bit);
  CopyPlaneToBitmap(image.get(), item.bitmap);
  item.icc = IccProfileOf(handle);
  if (item.icc.empty()) item.icc = NclxProfileOf(handle, image.get());
  return item;
}

Handle PrimaryHandleOf(const Context& context) {
  heif_image_handle* rawHandle = nullptr;
  Check(heif_context_get_primary_image_handle(context.get(), &rawHandle), "Cannot decode HEIF");
  return Handle(rawHandle);
}

// The decoded item's pixels and colour with the Exif and XMP of `primary`.
HeifPicture PictureOf(DecodedItem item, const heif_image_handle* primary) {
  HeifPicture picture;
  picture.bitmap = std::move(item.bitmap);
  picture.metadata.icc = std::move(item.icc);
  picture.metadata.exif = ExifOf(primary);
  picture.metadata.xmp = XmpOf(primary);
  return picture;
}

HeifPicture DecodePrimaryPicture(const Context& context, std::uint64_t maxPixels) {
  const Handle handle = PrimaryHandleOf(context);
  return PictureOf(DecodeItem(handle.get(), maxPixels), handle.get());
}

// The colour space an item's own boxes state (as a profile, empty for
// sRGB); none when only its coded stream tells it.
std::optional<std::vector<std::uint8_t>> StatedColourOf(const heif_image_handle* handle) {
  std::vector<std::uint8_t> icc = IccProfileOf(handle);
  if (!icc.empty()) return icc;
  heif_color_profile_nclx* raw = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &raw).code != heif_error_Ok || !raw)
    return std::nullopt;
  const Nclx stated(raw);
  return NclxProfileOf(handle, nullptr);  // read from the handle, never the image
}

// The smallest thumbnail of `primary` at least `least` in size, of the
// primary's shape (to a pixel) and with its alpha; none when no thumbnail
// will do.
Handle ThumbnailAtLeast(const heif_image_handle* primary, std::pair<int, int> least) {
  const int width = heif_image_handle_get_width(primary);
  const int height = heif_image_handle_get_height(primary);
  const bool alpha = heif_image_handle_has_alpha_channel(primary) != 0;
  const int count = heif_image_handle_get_number_of_thumbnails(primary);
  if (count <= 0) return nullptr;
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
  Handle best;
  for (int i = 0; i < listed; ++i) {
    heif_image_handle* raw = nullptr;
    if (heif_image_handle_get_thumbnail(primary, ids[std::size_t(i)], &raw).code != heif_error_Ok)
      continue;
    Handle thumbnail(raw);
    const int w = heif_image_handle_get_width(raw), h = heif_image_handle_get_height(raw);
    const bool largeEnough = w >= least.first && h >= least.second;
    const bool smaller = w < width && h < height;
    const bool sameShape = std::abs(std::int64_t(w) * height - std::int64_t(h) * width) <=
                           std::max(width, height);
    const bool keepsAlpha = !alpha || heif_image_handle_has_alpha_channel(raw) != 0;
    if (!largeEnough || !smaller || !sameShape || !keepsAlpha) continue;
    if (!best || std::int64_t(w) * h < std::int64_t(heif_image_handle_get_width(best.get())) *
                                           heif_image_handle_get_height(best.get()))
      best = std::move(thumbnail);
  }
  return best;
}

}  // namespace

std::vector<std::uint8_t> EncodeHeif(const TBitmap& bitmap, HeifCodec codec, int quality,
                                     const PictureMetadata& metadata, bool keepAlpha) {
  const char* const name = codec == HeifCodec::Av1 ? "AVIF" : "HEIC";
  const std::string failure = std::string("Cannot encode ") + name;
  if (bitmap.empty()) throw PictureError(failure + ": the picture is empty");
  Context context = NewContext();
  heif_encoder* rawEncoder = nullptr;
  Check(heif_context_get_encoder_for_format(
            context.get(), codec == HeifCodec::Av1 ? heif_compression_AV1 : heif_compression_HEVC,
            &rawEncoder),
        failure.c_str());
  const std::unique_ptr<heif_encoder, EncoderDeleter> encoder(rawEncoder);
  Check(heif_encoder_set_lossy_quality(encoder.get(), quality), failure.c_str());
  SetSpeed(encoder.get(), codec);

  const bool alpha = keepAlpha && bitmap.pixelFormat() == pf32bit;
  heif_image* rawImage = nullptr;
  Check(heif_image_create(bitmap.width(), bitmap.height(), heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          &rawImage),
        failure.c_str());
  const Image image(rawImage);
  Check(
      heif_image_add_plane(rawImage, heif_channel_interleaved, bitmap.width(), bitmap.height(), 8),
      failure.c_str());
  CopyBitmapToPlane(bitmap, rawImage, alpha);
  if (!metadata.icc.empty())
    Check(heif_image_set_raw_color_profile(rawImage, "prof", metadata.icc.data(),
                                           metadata.icc.size()),
          failure.c_str());

  heif_image_handle* rawHandle = nullptr;
  Check(heif_context_encode_image(context.get(), rawImage, encoder.get(), nullptr, &rawHandle),
        failure.c_str());
  const Handle handle(rawHandle);
  if (!metadata.exif.empty()) {
    const std::span<const std::uint8_t> tiff = TiffStructureOf(metadata.exif);
    Check(
        heif_context_add_exif_metadata(context.get(), handle.get(), tiff.data(), int(tiff.size())),
        failure.c_str());
  }
  if (!metadata.xmp.empty()) {
    const std::string packet = metadata.xmpExtension.empty()
                                   ? metadata.xmp
                                   : JoinedXmp(metadata.xmp, metadata.xmpExtension);
    Check(heif_context_add_XMP_metadata(context.get(), handle.get(), packet.data(),
                                        int(packet.size())),
          failure.c_str());
  }
  std::vector<std::uint8_t> out;
  heif_writer writer{1, AppendBytes};
  Check(heif_context_write(context.get(), &writer, &out), failure.c_str());
  return out;
}

std::optional<HeifPicture> DecodeHeifReduced(const ReadOnlyFile& file, std::uint64_t maxPixels,
                                             const LeastSizeRule& least, int& storedWidth,
                                             int& storedHeight) {
  FileReader reader(file);
  const Context context = ReadThrough(reader, file, maxPixels);
  const Handle primary = PrimaryHandleOf(context);
  storedWidth = heif_image_handle_get_width(primary.get());
  storedHeight = heif_image_handle_get_height(primary.get());
  // A picture the whole decode refuses is refused here too.
  RefuseOversized(storedWidth, storedHeight, maxPixels);
  const std::optional<std::pair<int, int>> wanted = least(storedWidth, storedHeight);
  if (!wanted) return std::nullopt;
  const Handle thumbnail = ThumbnailAtLeast(primary.get(), *wanted);
  if (!thumbnail) return std::nullopt;
  // The thumbnail's colours are the primary's only where both state the
  // same colour space (or both leave it to their coded streams).
  if (StatedColourOf(primary.get()) != StatedColourOf(thumbnail.get())) return std::nullopt;
  return PictureOf(DecodeItem(thumbnail.get(), maxPixels), primary.get());
}

}  // namespace brisklume
