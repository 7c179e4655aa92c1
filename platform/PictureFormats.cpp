#include "platform/PictureFormats.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/BmpCodec.h"
#include "platform/GainMap.h"
#include "platform/GifCodec.h"
#include "platform/HeifCodec.h"
#include "platform/JpegCodec.h"
#include "platform/JxlCodec.h"
#include "platform/PictureError.h"
#include "platform/PngCodec.h"
#include "platform/TiffCodec.h"
#include "platform/WebpCodec.h"

namespace brisklume {

namespace {

using Bytes = std::span<const std::uint8_t>;

bool StartsWith(Bytes file, std::size_t at, std::string_view bytes) {
  return file.size() >= at + bytes.size() &&
         std::memcmp(file.data() + at, bytes.data(), bytes.size()) == 0;
}

// A HEIF file opens with its "ftyp" box; the major brand tells AV1 from HEVC.
bool HasHeifBrand(Bytes file, std::span<const std::string_view> brands) {
  if (!StartsWith(file, 4, "ftyp") || file.size() < 12) return false;
  const std::string_view brand(reinterpret_cast<const char*>(file.data()) + 8, 4);
  return std::find(brands.begin(), brands.end(), brand) != brands.end();
}
constexpr std::array<std::string_view, 2> kAv1Brands{"avif", "avis"};
constexpr std::array<std::string_view, 10> kHevcBrands{"heic", "heix", "heim", "heis", "hevc",
                                                       "hevx", "hevm", "hevs", "mif1", "msf1"};

TPicture FromParts(PictureFormat format, TBitmap bitmap, PictureMetadata metadata) {
  TPicture picture;
  picture.format = format;
  picture.alpha = bitmap.pixelFormat() == pf32bit;
  picture.declaresTransparency = picture.alpha;
  picture.bitmap = std::move(bitmap);
  picture.metadata = std::move(metadata);
  return picture;
}

// ---- Row writers ----------------------------------------------------------------

class JpegRows : public PictureRowWriter {
 public:
  JpegRows(int width, int height, TPixelFormat rows, const EncodeRequest& request)
      : writer_(width, height, rows, request.quality, request.metadata, request.jpegCoding) {}
  void WriteRows(const std::uint8_t* rows, std::size_t stride, int count) override {
    writer_.WriteRows(rows, stride, count);
  }
  std::vector<std::uint8_t> Finish(TColor) override { return writer_.Finish(); }

 private:
  JpegRowWriter writer_;
};

// A JPEG's encoder refuses a quality out of its range and an EXIF block
// larger than a segment: such a request goes the whole way, which says so.
std::unique_ptr<PictureRowWriter> MakeJpegRows(int width, int height, TPixelFormat rows,
                                               const EncodeRequest& request) {
  if (request.quality < kMinJpegQuality || request.quality > kMaxJpegQuality ||
      request.metadata.exif.size() > 0xFFFF - 2)
    return nullptr;
  return std::make_unique<JpegRows>(width, height, rows, request);
}

class PngRows : public PictureRowWriter {
 public:
  PngRows(int width, int height, TPixelFormat rows, const EncodeRequest& request)
      : writer_(width, height, rows, request.metadata, request.keepAlpha, request.transparent) {}
  void WriteRows(const std::uint8_t* rows, std::size_t stride, int count) override {
    writer_.WriteRows(rows, stride, count);
  }
  std::vector<std::uint8_t> Finish(TColor transparentColour) override {
    return writer_.Finish(transparentColour);
  }

 private:
  PngRowWriter writer_;
};

std::unique_ptr<PictureRowWriter> MakePngRows(int width, int height, TPixelFormat rows,
                                              const EncodeRequest& request) {
  return std::make_unique<PngRows>(width, height, rows, request);
}

// ---- Encoders' memory besides the raster ----------------------------------------

std::uint64_t PixelsOf(int width, int height) {
  return std::uint64_t(width) * std::uint64_t(height);
}
// The file, as large as the pixels (BMP).
std::uint64_t FourBytesAPixel(int width, int height) { return 4 * PixelsOf(width, height); }
// The file, at worst as large as the pixels, in a buffer that grows by
// doubling: old and new side by side as it grows.
std::uint64_t DoublingBuffer(int width, int height) { return 6 * PixelsOf(width, height); }
std::uint64_t JpegMemory(int width, int height) { return PixelsOf(width, height); }
// libwebp's YUV and alpha planes, its token buffer and its partitions, the
// bitstream in a writer that grows by doubling and the file assembled with
// the metadata: measured at about 9 bytes a pixel.
std::uint64_t WebpEncoderMemory(int width, int height) { return 10 * PixelsOf(width, height); }
// The encoder's own RGB and YUV copies and its reference frames.
std::optional<ReducedPicture> HeifThumbnail(PictureFormat format, const ReadOnlyFile& file,
                                            std::uint64_t most, const ReducedSizeRule& least) {
  ReducedPicture reduced;
  std::optional<HeifPicture> decoded =
      DecodeHeifReduced(file, most, least, reduced.storedWidth, reduced.storedHeight);
  if (!decoded) return std::nullopt;
  reduced.picture = FromParts(format, std::move(decoded->bitmap), std::move(decoded->metadata));
  return reduced;
}

std::uint64_t HeifMemory(int width, int height) { return 12 * PixelsOf(width, height); }

// libjxl's planes of 32-bit floats for the colour and alpha, its frame
// and group state and the interleaved copy handed to it: measured at 50
// bytes a pixel at its effort 7, and near 90 with alpha.
std::uint64_t JxlMemory(int width, int height) { return 96 * PixelsOf(width, height); }

// ---- Decoders' memory besides the file and the raster ---------------------------

// The decoded frame's planes (up to 16 bits a sample), the AV1 or HEVC
// decoder's own frame buffers, and the interleaved copy made from them:
// measured at 20 to 24 bytes a pixel beside the raster.
std::uint64_t HeifDecoderMemory(const PictureHeader& header) {
  return header.fileBytes + 24 * PixelsOf(header.width, header.height);
}

// libjxl's planes of 32-bit floats for the colour and alpha channels, and
// its group buffers; the rows come to the raster through a callback.
std::uint64_t JxlDecoderMemory(const PictureHeader& header) {
  return 32 * PixelsOf(header.width, header.height);
}

// ---- The quality settings of the formats ------------------------------------------

// A setting and the encoder's own quality for it.
struct QualityPoint {
  int setting;
  int encoder;
};

// Straight lines between the points, which run from setting 10 to 100.
int Interpolate(std::span<const QualityPoint> points, int setting) {
  std::size_t i = 1;
  while (i + 1 < points.size() && setting > points[i].setting) ++i;
  const QualityPoint& low = points[i - 1];
  const QualityPoint& high = points[i];
  const long double along = (long double)(setting - low.setting) / (high.setting - low.setting);
  return int(std::nearbyint(low.encoder + along * (high.encoder - low.encoder)));
}

// HEIC and AVIF at a setting look about as a JPEG of that setting does
// (SSIM over luma within 0.003, on the photos halved), at the encoders'
// speeds of HeifCodec.cpp: each point lies between two encodes measured on
// either side of JPEG's SSIM at 50, 80 and 95 (bench/ssim.cpp); at 80 a
// whole run gave 0.59 (HEIC) and 0.65 (AVIF) of JPEG's bytes
// (bench/format_quality.sh). Without this, HEIC at 80 was near-lossless at
// three times JPEG's bytes.
constexpr QualityPoint kHeicQuality[] = {{10, 15}, {50, 38}, {80, 46}, {95, 61}, {100, 80}};
constexpr QualityPoint kAvifQuality[] = {{10, 15}, {50, 53}, {80, 72}, {95, 91}, {100, 100}};
int HeicQuality(int setting) { return Interpolate(kHeicQuality, setting); }
int AvifQuality(int setting) { return Interpolate(kAvifQuality, setting); }

// ---- The table ------------------------------------------------------------------

std::vector<PictureFormatInfo> MakeFormatTable() {
  std::vector<PictureFormatInfo> table;

  PictureFormatInfo jpeg{};
  jpeg.format = PictureFormat::Jpeg;
  jpeg.extensions = {"jpg", "jpeg"};
  jpeg.filterName = "JPEG pictures";
  jpeg.hasSignature = [](Bytes head) { return StartsWith(head, 0, "\xFF\xD8\xFF"); };
  jpeg.readHeader = ReadJpegHeader;
  jpeg.decode = [](Bytes file, std::uint64_t most) {
    JpegPicture decoded = DecodeJpeg(file, most);
    const std::span<const std::uint8_t> gainMap = FindGainMapJpeg(file);
    decoded.metadata.gainMap.assign(gainMap.begin(), gainMap.end());
    return FromParts(PictureFormat::Jpeg, std::move(decoded.bitmap), std::move(decoded.metadata));
  };
  jpeg.decodeReduced = [](Bytes file, std::uint64_t most,
                          const ReducedSizeRule& least) -> std::optional<ReducedPicture> {
    ReducedPicture reduced;
    JpegPicture decoded =
        DecodeJpegReduced(file, most, least, reduced.storedWidth, reduced.storedHeight);
    const std::span<const std::uint8_t> gainMap = FindGainMapJpeg(file);
    decoded.metadata.gainMap.assign(gainMap.begin(), gainMap.end());
    reduced.picture =
        FromParts(PictureFormat::Jpeg, std::move(decoded.bitmap), std::move(decoded.metadata));
    return reduced;
  };
  jpeg.decodedBytesPerPixel = 3;
  jpeg.encode = [](const TBitmap& picture, const EncodeRequest& request) {
    return EncodeJpeg(picture, request.quality, request.metadata, request.jpegCoding);
  };
  jpeg.rowWriter = MakeJpegRows;
  jpeg.encoderMemory = JpegMemory;
  jpeg.holdsIcc = jpeg.holdsExif = jpeg.turnedByViewers = jpeg.storedInZip = true;
  jpeg.holdsXmp = jpeg.holdsIptc = true;
  jpeg.takesQuality = true;
  jpeg.holdsGainMap = true;
  table.push_back(std::move(jpeg));

  PictureFormatInfo bmp{};
  bmp.format = PictureFormat::Bmp;
  bmp.extensions = {"bmp"};
  bmp.filterName = "Bitmaps";
  bmp.hasSignature = [](Bytes head) { return StartsWith(head, 0, "BM"); };
  bmp.readHeader = ReadBmpHeader;
  bmp.decode = [](Bytes file, std::uint64_t most) {
    // A 32-bit BMP's fourth byte is not trusted as alpha.
    TPicture picture = FromParts(PictureFormat::Bmp, DecodeBmp(file, most), {});
    picture.alpha = picture.declaresTransparency = false;
    return picture;
  };
  bmp.decodedBytesPerPixel = 4;
  // Its own default: the bottom-left pixel, white if monochrome.
  bmp.fixTransparentColour = [](const TPicture&, TBitmap& raster) {
    raster.setTransparentColor(raster.transparentColor());
  };
  bmp.encode = [](const TBitmap& picture, const EncodeRequest&) { return EncodeBmp(picture); };
  bmp.encoderMemory = FourBytesAPixel;
  table.push_back(std::move(bmp));

  PictureFormatInfo png{};
  png.format = PictureFormat::Png;
  png.extensions = {"png"};
  png.filterName = "PNG pictures";
  png.hasSignature = [](Bytes head) { return StartsWith(head, 0, "\x89PNG\r\n\x1A\n"); };
  png.readHeader = ReadPngHeader;
  png.decode = [](Bytes file, std::uint64_t most) {
    PngPicture decoded = DecodePng(file, most);
    TPicture picture =
        FromParts(PictureFormat::Png, std::move(decoded.bitmap), std::move(decoded.metadata));
    picture.pngTransparentColor = decoded.transparentColor;
    return picture;
  };
  png.decodedBytesPerPixel = 4;
  png.fixTransparentColour = [](const TPicture& picture, TBitmap& raster) {
    raster.setTransparentColor(picture.pngTransparentColor);
  };
  png.encode = [](const TBitmap& picture, const EncodeRequest& request) {
    return EncodePng(picture, request.metadata, request.keepAlpha);
  };
  png.rowWriter = MakePngRows;
  png.encoderMemory = DoublingBuffer;
  // No eXIf: see EncodePng.
  png.holdsIcc = png.holdsXmp = png.storedInZip = true;
  table.push_back(std::move(png));

  PictureFormatInfo gif{};
  gif.format = PictureFormat::Gif;
  gif.extensions = {"gif"};
  gif.filterName = "GIF pictures";
  gif.hasSignature = [](Bytes head) {
    return StartsWith(head, 0, "GIF87a") || StartsWith(head, 0, "GIF89a");
  };
  gif.readHeader = ReadGifHeader;
  gif.decode = [](Bytes file, std::uint64_t most) {
    GifPicture decoded = DecodeGif(file, most);
    TPicture picture = FromParts(PictureFormat::Gif, std::move(decoded.bitmap), {});
    picture.gifBackgroundColor = decoded.backgroundColor;
    picture.declaresTransparency = decoded.hasTransparentIndex;
    return picture;
  };
  gif.decodedBytesPerPixel = 4;
  gif.fixTransparentColour = [](const TPicture& picture, TBitmap& raster) {
    raster.setTransparentColor(picture.gifBackgroundColor);
  };
  gif.encode = [](const TBitmap& picture, const EncodeRequest&) { return EncodeGif(picture); };
  gif.encoderMemory = GifEncoderMemory;
  gif.storedInZip = true;
  table.push_back(std::move(gif));

  PictureFormatInfo webp{};
  webp.format = PictureFormat::Webp;
  webp.extensions = {"webp"};
  webp.filterName = "WebP pictures";
  webp.hasSignature = [](Bytes head) {
    return StartsWith(head, 0, "RIFF") && StartsWith(head, 8, "WEBP");
  };
  webp.readHeader = ReadWebpHeader;
  webp.decode = [](Bytes file, std::uint64_t most) {
    WebpPicture decoded = DecodeWebp(file, most);
    return FromParts(PictureFormat::Webp, std::move(decoded.bitmap), std::move(decoded.metadata));
  };
  webp.decodeReduced = [](Bytes file, std::uint64_t most,
                          const ReducedSizeRule& least) -> std::optional<ReducedPicture> {
    ReducedPicture reduced;
    std::optional<WebpPicture> decoded =
        DecodeWebpReduced(file, most, least, reduced.storedWidth, reduced.storedHeight);
    if (!decoded) return std::nullopt;
    reduced.picture =
        FromParts(PictureFormat::Webp, std::move(decoded->bitmap), std::move(decoded->metadata));
    return reduced;
  };
  webp.decodedBytesPerPixel = 4;
  webp.decoderMemory = WebpDecoderMemory;
  webp.encode = [](const TBitmap& picture, const EncodeRequest& request) {
    return EncodeWebp(picture, request.quality, request.metadata, request.keepAlpha);
  };
  webp.encoderMemory = WebpEncoderMemory;
  webp.keepsAlpha = webp.holdsIcc = webp.holdsExif = webp.holdsXmp = webp.storedInZip = true;
  webp.takesQuality = true;
  table.push_back(std::move(webp));

  // HEIF: its decoder reads the file itself; the size is in its meta box.
  PictureFormatInfo avif{};
  avif.format = PictureFormat::Avif;
  avif.extensions = {"avif"};
  avif.filterName = "HEIC and AVIF pictures";
  avif.hasSignature = [](Bytes head) { return HasHeifBrand(head, kAv1Brands); };
  avif.decode = [](Bytes file, std::uint64_t most) {
    HeifPicture decoded = DecodeHeif(file, most);
    return FromParts(PictureFormat::Avif, std::move(decoded.bitmap), std::move(decoded.metadata));
  };
  avif.decodeFile = [](const ReadOnlyFile& file, std::uint64_t most) {
    HeifPicture decoded = DecodeHeif(file, most);
    return FromParts(PictureFormat::Avif, std::move(decoded.bitmap), std::move(decoded.metadata));
  };
  avif.decodeFileReduced = [](const ReadOnlyFile& file, std::uint64_t most,
                              const ReducedSizeRule& least) -> std::optional<ReducedPicture> {
    return HeifThumbnail(PictureFormat::Avif, file, most, least);
  };
  avif.readHeader = ReadHeifHeader;
  avif.decodedBytesPerPixel = 4;
  avif.decoderMemory = HeifDecoderMemory;
  avif.encode = [](const TBitmap& picture, const EncodeRequest& request) {
    return EncodeHeif(picture, HeifCodec::Av1, AvifQuality(request.quality), request.metadata,
                      request.keepAlpha);
  };
  avif.encoderMemory = HeifMemory;
  avif.keepsAlpha = avif.holdsIcc = avif.holdsExif = avif.holdsXmp = avif.storedInZip = true;
  avif.takesQuality = true;
  avif.encoderQuality = AvifQuality;
  table.push_back(std::move(avif));

  PictureFormatInfo heic = table.back();
  heic.format = PictureFormat::Heic;
  heic.extensions = {"heic", "heif"};
  heic.hasSignature = [](Bytes head) { return HasHeifBrand(head, kHevcBrands); };
  heic.decode = [](Bytes file, std::uint64_t most) {
    HeifPicture decoded = DecodeHeif(file, most);
    return FromParts(PictureFormat::Heic, std::move(decoded.bitmap), std::move(decoded.metadata));
  };
  heic.decodeFile = [](const ReadOnlyFile& file, std::uint64_t most) {
    HeifPicture decoded = DecodeHeif(file, most);
    return FromParts(PictureFormat::Heic, std::move(decoded.bitmap), std::move(decoded.metadata));
  };
  heic.decodeFileReduced = [](const ReadOnlyFile& file, std::uint64_t most,
                              const ReducedSizeRule& least) -> std::optional<ReducedPicture> {
    return HeifThumbnail(PictureFormat::Heic, file, most, least);
  };
  heic.encode = [](const TBitmap& picture, const EncodeRequest& request) {
    return EncodeHeif(picture, HeifCodec::Hevc, HeicQuality(request.quality), request.metadata,
                      request.keepAlpha);
  };
  heic.encoderQuality = HeicQuality;
  table.push_back(std::move(heic));

  PictureFormatInfo tiff{};
  tiff.format = PictureFormat::Tiff;
  tiff.extensions = {"tiff", "tif"};
  tiff.filterName = "TIFF pictures";
  // Classic TIFF (42) and BigTIFF (43), in either byte order.
  tiff.hasSignature = [](Bytes head) {
    return StartsWith(head, 0, std::string_view("II*\0", 4)) ||
           StartsWith(head, 0, std::string_view("MM\0*", 4)) ||
           StartsWith(head, 0, std::string_view("II+\0", 4)) ||
           StartsWith(head, 0, std::string_view("MM\0+", 4));
  };
  // Its size stands in its first directory; its decoder reads the file
  // itself, the size first and then only what it needs.
  tiff.readHeader = ReadTiffHeader;
  tiff.decode = [](Bytes file, std::uint64_t most) {
    TiffPicture decoded = DecodeTiff(file, most);
    return FromParts(PictureFormat::Tiff, std::move(decoded.bitmap), std::move(decoded.metadata));
  };
  tiff.decodeFile = [](const ReadOnlyFile& file, std::uint64_t most) {
    TiffPicture decoded = DecodeTiff(file, most);
    return FromParts(PictureFormat::Tiff, std::move(decoded.bitmap), std::move(decoded.metadata));
  };
  tiff.decodedBytesPerPixel = 4;
  tiff.decoderMemory = TiffDecoderMemory;
  tiff.encode = [](const TBitmap& picture, const EncodeRequest& request) {
    return EncodeTiff(picture, request.metadata, request.keepAlpha);
  };
  tiff.encoderMemory = DoublingBuffer;  // as PNG: the file in a doubling buffer
  tiff.keepsAlpha = tiff.holdsIcc = tiff.holdsExif = tiff.turnedByViewers = true;
  tiff.holdsXmp = tiff.holdsIptc = true;
  tiff.storedInZip = true;  // Deflate-compressed already
  table.push_back(std::move(tiff));

  // JPEG XL: a bare codestream or the box container. Its decoder reads the
  // file itself, as far as the picture and its metadata boxes go.
  PictureFormatInfo jxl{};
  jxl.format = PictureFormat::Jxl;
  jxl.extensions = {"jxl"};
  jxl.filterName = "JPEG XL pictures";
  jxl.hasSignature = [](Bytes head) {
    return StartsWith(head, 0, "\xFF\x0A") ||
           StartsWith(head, 0, std::string_view("\0\0\0\x0CJXL \r\n\x87\n", 12));
  };
  jxl.readHeader = ReadJxlHeader;
  jxl.decode = [](Bytes file, std::uint64_t most) {
    JxlPicture decoded = DecodeJxl(file, most);
    return FromParts(PictureFormat::Jxl, std::move(decoded.bitmap), std::move(decoded.metadata));
  };
  jxl.decodeFile = [](const ReadOnlyFile& file, std::uint64_t most) {
    JxlPicture decoded = DecodeJxl(file, most);
    return FromParts(PictureFormat::Jxl, std::move(decoded.bitmap), std::move(decoded.metadata));
  };
  jxl.decodedBytesPerPixel = 4;
  jxl.decoderMemory = JxlDecoderMemory;
  jxl.encode = [](const TBitmap& picture, const EncodeRequest& request) {
    return EncodeJxl(picture, request.quality, request.metadata, request.keepAlpha);
  };
  jxl.encoderMemory = JxlMemory;
  jxl.keepsAlpha = jxl.holdsIcc = jxl.holdsExif = jxl.holdsXmp = jxl.storedInZip = true;
  // Viewers turn it by its codestream's orientation, which the encoder
  // takes from the EXIF block.
  jxl.turnedByViewers = true;
  // A target file size is met through its quality, as JPEG's is.
  jxl.takesQuality = true;
  table.push_back(std::move(jxl));

  return table;
}

}  // namespace

std::span<const PictureFormatInfo> PictureFormats() {
  static const std::vector<PictureFormatInfo> table = MakeFormatTable();
  return table;
}

const PictureFormatInfo& InfoOf(PictureFormat format) {
  for (const PictureFormatInfo& info : PictureFormats())
    if (info.format == format) return info;
  throw PictureError("Unknown picture format");
}

}  // namespace brisklume
