/*
 * Decodes and encodes WebP through libwebp. A decode first opens the file with the demuxer
 * (OpenCanvas), which checks that the file is complete, not empty and within the pixel limit. It
 * then makes a bitmap of the canvas size: 32-bit when alpha can be present, else 24-bit. The
 * bitmap is filled from the animation decoder's first composited frame, or by decoding the still
 * picture straight into its rows. The EXIF, ICCP and "XMP " chunks are then copied out of the same
 * demuxer. Encoding imports the bitmap into a WebPPicture and encodes it into a memory writer,
 * then rebuilds the file through the mux only when there is metadata to add.
 */
#include "platform/WebpCodec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "platform/Exif.h"
#include "platform/PictureError.h"
#include "platform/Xmp.h"

namespace brisklume {

namespace {

// Deleters let unique_ptr free each libwebp handle on every way out, including a thrown
// PictureError.
struct DemuxDeleter {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};
struct AnimDecoderDeleter {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};
struct MuxDeleter {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

// The largest side the format can hold.
constexpr int kMaxWebpSide = WEBP_MAX_DIMENSION;

// Copies the first chunk with this fourcc (libwebp numbers chunks from 1) into an owned vector, so
// the bytes outlive the iterator that is released here; empty when the file has no such chunk.
std::vector<std::uint8_t> ChunkOf(WebPDemuxer* demuxer, const char fourcc[4]) {
  WebPChunkIterator chunk;
  if (!WebPDemuxGetChunk(demuxer, fourcc, 1, &chunk)) return {};
  std::vector<std::uint8_t> bytes(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
  WebPDemuxReleaseChunkIterator(&chunk);
  return bytes;
}

// The first frame as an animation shows it, on a canvas the size of the file's.
void DecodeFirstFrame(std::span<const std::uint8_t> file, TBitmap& bitmap) {
  // The BGRA canvas matches a pf32bit bitmap; DecodeWebp treats every animation as having alpha,
  // so the bitmap it passes here is always 32-bit.
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options))
    throw PictureError("Cannot decode WebP: wrong library");
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData data{file.data(), file.size()};
  const std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(
      WebPAnimDecoderNew(&data, &options));
  if (!decoder) throw PictureError("Cannot decode WebP: a damaged animation");
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  // Only one GetNext call is made: the first frame composited onto a canvas that starts
  // transparent, not the frame's own rectangle.
  if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp))
    throw PictureError("Cannot decode WebP: the first frame is damaged");
  std::memcpy(bitmap.scanLine(0), canvas, bitmap.stride() * std::size_t(bitmap.height()));
}

// Decodes straight into the bitmap's rows, choosing BGRA or BGR by the format DecodeWebp picked
// from alpha; the full buffer size and stride are passed so libwebp can refuse output that would
// not fit.
void DecodeStill(std::span<const std::uint8_t> file, TBitmap& bitmap) {
  const std::size_t size = bitmap.stride() * std::size_t(bitmap.height());
  const int stride = int(bitmap.stride());
  const bool decoded =
      bitmap.pixelFormat() == pf32bit
          ? WebPDecodeBGRAInto(file.data(), file.size(), bitmap.scanLine(0), size, stride)
          : WebPDecodeBGRInto(file.data(), file.size(), bitmap.scanLine(0), size, stride);
  if (!decoded) throw PictureError("Cannot decode WebP: damaged picture data");
}

// Turns the encoder's error code into the text of the message; codes without a wording of their
// own are shown by number.
std::string EncodingError(const WebPPicture& picture) {
  switch (picture.error_code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "not enough memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "the picture is too large for WebP";
    default:
      return "error " + std::to_string(int(picture.error_code));
  }
}

// The packet of the "XMP " chunk; empty when there is none, or it is too
// large or cannot be walked.
std::string XmpOf(WebPDemuxer* demuxer) {
  WebPChunkIterator chunk;
  if (!WebPDemuxGetChunk(demuxer, "XMP ", 1, &chunk)) return {};
  // A packet larger than kMaxXmpBytes is never copied, so it ends up empty here and is handled
  // like one that cannot be walked.
  std::string packet;
  if (chunk.chunk.size <= kMaxXmpBytes)
    packet.assign(reinterpret_cast<const char*>(chunk.chunk.bytes), chunk.chunk.size);
  WebPDemuxReleaseChunkIterator(&chunk);
  return IsWalkableXmp(packet) ? packet : std::string();
}

// Adds the metadata chunks to an encoded picture.
std::vector<std::uint8_t> WithMetadata(std::vector<std::uint8_t> encoded,
                                       const PictureMetadata& metadata) {
  // Without metadata the encoder's bytes are returned as they are, and the mux is never built.
  if (metadata.exif.empty() && metadata.icc.empty() && metadata.xmp.empty()) return encoded;
  const WebPData image{encoded.data(), encoded.size()};
  // copy_data 0: the mux reads `encoded` in place; the vector lives until this function returns,
  // which is after assembly.
  const std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&image, 0));
  if (!mux) throw PictureError("Cannot encode WebP: not enough memory");
  // Each chunk is added with copy_data 1, so the mux keeps its own copy; this matters for the XMP
  // packet, a local string that is gone before WebPMuxAssemble runs.
  if (!metadata.icc.empty()) {
    const WebPData icc{metadata.icc.data(), metadata.icc.size()};
    if (WebPMuxSetChunk(mux.get(), "ICCP", &icc, 1) != WEBP_MUX_OK)
      throw PictureError("Cannot encode WebP: cannot add the colour profile");
  }
  if (!metadata.exif.empty()) {
    // The chunk holds the TIFF structure itself.
    const std::span<const std::uint8_t> tiff = TiffStructureOf(metadata.exif);
    const WebPData exif{tiff.data(), tiff.size()};
    if (WebPMuxSetChunk(mux.get(), "EXIF", &exif, 1) != WEBP_MUX_OK)
      throw PictureError("Cannot encode WebP: cannot add the EXIF block");
  }
  if (!metadata.xmp.empty()) {
    // WebP carries one "XMP " chunk, so an extended part is merged into the standard packet before
    // it is stored.
    const std::string packet = metadata.xmpExtension.empty()
                                   ? metadata.xmp
                                   : JoinedXmp(metadata.xmp, metadata.xmpExtension);
    const WebPData xmp{reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size()};
    if (WebPMuxSetChunk(mux.get(), "XMP ", &xmp, 1) != WEBP_MUX_OK)
      throw PictureError("Cannot encode WebP: cannot add the XMP packet");
  }
  // The assembled file is allocated by libwebp; it is copied into a vector and then released with
  // WebPDataClear.
  WebPData assembled;
  WebPDataInit(&assembled);
  if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK)
    throw PictureError("Cannot encode WebP: not enough memory");
  std::vector<std::uint8_t> bytes(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return bytes;
}

// RAII guards free the WebPPicture and the writer's buffer on every path, including the throws
// after import and after a failed WebPEncode.
struct PictureGuard {
  WebPPicture& picture;
  ~PictureGuard() { WebPPictureFree(&picture); }
};
struct WriterGuard {
  WebPMemoryWriter& writer;
  ~WriterGuard() { WebPMemoryWriterClear(&writer); }
};

}  // namespace

// Estimates libwebp's working memory from the header alone. A header without WebP coding details
// counts as a default WebpCoding. Example: a 1000x1000 lossless still gives 4,000,000 + 500,000 +
// 68,000 = 4,568,000 bytes. The same size animated gives max(4,568,000, 5,000,000) + 8,000,000 =
// 13,000,000. A lossy still without alpha gives 0.
std::uint64_t WebpDecoderMemory(const PictureHeader& header) {
  const WebpCoding coding = header.webp.value_or(WebpCoding{});
  const std::uint64_t pixels = std::uint64_t(header.width) * std::uint64_t(header.height);
  // A lossless bitstream is unpacked whole into ARGB words, with a cache of
  // 17 rows and its entropy codes' tables (measured at under half a byte a
  // pixel); a lossy one's alpha plane is decoded whole, by a lossless
  // decoder of its own (one byte a pixel, or four for some transforms).
  const std::uint64_t lossless = 4 * pixels + pixels / 2 + 4 * 17 * std::uint64_t(header.width);
  // Five bytes a pixel covers both cases in the comment above: the one-byte plane plus four bytes
  // for the transforms that need them.
  const std::uint64_t lossyAlpha = coding.alpha ? 5 * pixels : 0;
  // An animation's frame, coded either way, is made on a canvas kept beside
  // the previous one: four bytes a pixel each.
  if (coding.animated) return std::max(lossless, 5 * pixels) + 8 * pixels;
  return coding.lossless ? lossless : lossyAlpha;
}

namespace {

// The file's demuxer and canvas, checked: complete, not empty, within the
// pixel limit.
struct WebpCanvas {
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demuxer;
  std::uint32_t width = 0, height = 0, flags = 0;
};
// WebPDemux returns null for truncated or invalid data. The area is multiplied in 64 bits, so two
// large 32-bit sides cannot wrap around before the comparison with maxPixels.
WebpCanvas OpenCanvas(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
  const WebPData data{file.data(), file.size()};
  WebpCanvas canvas{std::unique_ptr<WebPDemuxer, DemuxDeleter>(WebPDemux(&data))};
  if (!canvas.demuxer) throw PictureError("Cannot decode WebP: not a complete WebP file");
  canvas.width = WebPDemuxGetI(canvas.demuxer.get(), WEBP_FF_CANVAS_WIDTH);
  canvas.height = WebPDemuxGetI(canvas.demuxer.get(), WEBP_FF_CANVAS_HEIGHT);
  if (canvas.width == 0 || canvas.height == 0)
    throw PictureError("Cannot decode WebP: the picture is empty");
  if (std::uint64_t(canvas.width) * canvas.height > maxPixels)
    throw PictureError("Picture too large: " + std::to_string(canvas.width) + "x" +
                       std::to_string(canvas.height) + " pixels");
  // The VP8X flags are read last; a simple-format file reports none, which is why DecodeWebp also
  // asks the bitstream about alpha.
  canvas.flags = WebPDemuxGetI(canvas.demuxer.get(), WEBP_FF_FORMAT_FLAGS);
  return canvas;
}

}  // namespace

WebpPicture DecodeWebp(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
  const WebpCanvas canvas = OpenCanvas(file, maxPixels);
  const std::unique_ptr<WebPDemuxer, DemuxDeleter>& demuxer = canvas.demuxer;
  const std::uint32_t width = canvas.width, height = canvas.height, flags = canvas.flags;
  const bool animated = (flags & ANIMATION_FLAG) != 0;

  // A still picture without a VP8X header says whether it has alpha only in
  // its bitstream.
  WebPBitstreamFeatures features;
  // An animation always gets alpha because its canvas starts transparent. If WebPGetFeatures
  // fails, alpha is simply taken as absent, and the damage is reported by the decode that follows.
  const bool hasAlpha =
      animated || (flags & ALPHA_FLAG) != 0 ||
      (WebPGetFeatures(file.data(), file.size(), &features) == VP8_STATUS_OK && features.has_alpha);

  WebpPicture picture;
  picture.bitmap = TBitmap::ForOverwrite(int(width), int(height), hasAlpha ? pf32bit : pf24bit);
  if (animated)
    DecodeFirstFrame(file, picture.bitmap);
  else
    DecodeStill(file, picture.bitmap);
  // Metadata is read only after the pixels decode without an exception, so a damaged picture never
  // yields metadata alone.
  picture.metadata.exif = ExifBlockOf(ChunkOf(demuxer.get(), "EXIF"));
  picture.metadata.icc = ChunkOf(demuxer.get(), "ICCP");
  picture.metadata.xmp = XmpOf(demuxer.get());
  return picture;
}

// Returns empty, so the caller uses the full decode, for an animation and when `least` gives no
// size. It does the same for a size outside 1..stored on either side, or one equal to the stored
// size. Example: a 4000x3000 still with `least` giving (1000, 750) is decoded scaled to 1000x750,
// and storedWidth, storedHeight become 4000, 3000.
std::optional<WebpPicture> DecodeWebpReduced(
    std::span<const std::uint8_t> file, std::uint64_t maxPixels,
    const std::function<std::optional<std::pair<int, int>>(int width, int height)>& least,
    int& storedWidth, int& storedHeight) {
  const WebpCanvas canvas = OpenCanvas(file, maxPixels);
  const std::unique_ptr<WebPDemuxer, DemuxDeleter>& demuxer = canvas.demuxer;
  const std::uint32_t width = canvas.width, height = canvas.height, flags = canvas.flags;
  if ((flags & ANIMATION_FLAG) != 0) return std::nullopt;
  const std::optional<std::pair<int, int>> size = least(int(width), int(height));
  if (!size || size->first < 1 || size->second < 1 || size->first > int(width) ||
      size->second > int(height) || (size->first == int(width) && size->second == int(height)))
    return std::nullopt;

  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw PictureError("Cannot decode WebP: wrong library");
  // WebPGetFeatures fills config.input, whose has_alpha covers files without a VP8X header.
  if (WebPGetFeatures(file.data(), file.size(), &config.input) != VP8_STATUS_OK)
    throw PictureError("Cannot decode WebP: damaged picture data");
  const bool hasAlpha = (flags & ALPHA_FLAG) != 0 || config.input.has_alpha;
  WebpPicture picture;
  picture.bitmap = TBitmap::ForOverwrite(size->first, size->second, hasAlpha ? pf32bit : pf24bit);
  config.options.use_scaling = 1;
  config.options.scaled_width = size->first;
  config.options.scaled_height = size->second;
  config.output.colorspace = hasAlpha ? MODE_BGRA : MODE_BGR;
  // With external memory, libwebp writes the scaled rows straight into the bitmap through the
  // given stride and size instead of allocating its own output.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = picture.bitmap.scanLine(0);
  config.output.u.RGBA.stride = int(picture.bitmap.stride());
  config.output.u.RGBA.size = picture.bitmap.stride() * std::size_t(size->second);
  const VP8StatusCode status = WebPDecode(file.data(), file.size(), &config);
  // Frees only what the decoder allocated for itself; the external buffer stays owned by
  // picture.bitmap.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) throw PictureError("Cannot decode WebP: damaged picture data");
  picture.metadata.exif = ExifBlockOf(ChunkOf(demuxer.get(), "EXIF"));
  picture.metadata.icc = ChunkOf(demuxer.get(), "ICCP");
  picture.metadata.xmp = XmpOf(demuxer.get());
  // The stored size is written only after every step that can throw, so the caller's variables are
  // untouched on failure.
  storedWidth = int(width);
  storedHeight = int(height);
  return picture;
}

std::vector<std::uint8_t> EncodeWebp(const TBitmap& bitmap, int quality,
                                     const PictureMetadata& metadata, bool keepAlpha) {
  if (bitmap.empty()) throw PictureError("Cannot encode an empty picture as WebP");
  // The sides are checked here so the error names the size and the limit, rather than the
  // encoder's general BAD_DIMENSION message.
  if (bitmap.width() > kMaxWebpSide || bitmap.height() > kMaxWebpSide)
    throw PictureError("Cannot encode WebP: " + std::to_string(bitmap.width()) + "x" +
                       std::to_string(bitmap.height()) + " is larger than WebP's " +
                       std::to_string(kMaxWebpSide) + " pixels a side");
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw PictureError("Cannot encode WebP: wrong library");
  // The default config is lossy; `quality` is passed on as libwebp's float quality.
  config.quality = float(quality);
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) throw PictureError("Cannot encode WebP: wrong library");
  PictureGuard pictureGuard{picture};
  picture.width = bitmap.width();
  picture.height = bitmap.height();
  // use_argb 0 asks for a YUV picture, which the import functions fill by converting from BGR(A).
  picture.use_argb = 0;
  const int stride = int(bitmap.stride());
  const std::uint8_t* pixels = bitmap.scanLine(0);
  // pf24bit imports as BGR. A 32-bit raster imports as BGRA with keepAlpha; otherwise it imports
  // as BGRX, which ignores the fourth byte so the result is opaque.
  const bool imported = bitmap.pixelFormat() == pf24bit
                            ? WebPPictureImportBGR(&picture, pixels, stride)
                        : keepAlpha ? WebPPictureImportBGRA(&picture, pixels, stride)
                                    : WebPPictureImportBGRX(&picture, pixels, stride);
  if (!imported) throw PictureError("Cannot encode WebP: not enough memory");

  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  WriterGuard writerGuard{writer};
  // The encoder's output goes through WebPMemoryWrite into `writer`, growing its buffer as needed.
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture))
    throw PictureError("Cannot encode WebP: " + EncodingError(picture));
  // The vector is built from writer.mem before the return leaves scope, so the copy is made before
  // writerGuard clears the buffer.
  return WithMetadata({writer.mem, writer.mem + writer.size}, metadata);
}

}  // namespace brisklume
