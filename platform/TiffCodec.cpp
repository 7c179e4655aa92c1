#include "platform/TiffCodec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <tiffio.h>

#include "platform/ExifDirectories.h"
#include "platform/Iptc.h"
#include "platform/PictureError.h"
#include "platform/TiffHandles.h"
#include "platform/Xmp.h"

namespace brisklume {

namespace {

// ---------------------------------------------------------------------------
// Decoding.

constexpr char kDecodeError[] = "Cannot decode TIFF: ";

[[noreturn]] void FailDecode(const std::string& reason) {
  throw PictureError(kDecodeError + reason);
}

struct PageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Refuses a page larger than the limit from its header, before any pixel
// memory exists.
PageSize CheckPageSize(TIFF* tiff, std::uint64_t maxPixels) {
  PageSize size;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &size.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &size.height);
  const std::uint64_t pixels = std::uint64_t(size.width) * size.height;
  if (pixels > maxPixels || pixels > kMaxRasterPixels || size.width > INT_MAX ||
      size.height > INT_MAX)
    throw PictureError("Picture too large: " + std::to_string(size.width) + "x" +
                       std::to_string(size.height) + " pixels");
  if (pixels == 0) FailDecode("the page has no pixels");
  return size;
}

// The largest single allocation libtiff needs for a page within the limit:
// one uncompressed strip as large as the page at 16 bits in four samples.
std::uint64_t MaxSingleAllocation(std::uint64_t maxPixels) {
  constexpr std::uint64_t kLargestPixel = 8;
  return std::max(kMetadataAllocationLimit,
                  std::min(maxPixels, std::uint64_t(INT64_MAX) / kLargestPixel) * kLargestPixel);
}

// libtiff's RGBA reader premultiplies unassociated alpha. Declared associated
// instead, it hands the samples over unchanged, which keeps them exact.
// Returns the alpha the page declares (EXTRASAMPLE_UNSPECIFIED for none).
std::uint16_t PassAlphaThrough(TIFF* tiff) {
  std::uint16_t count = 0;
  std::uint16_t* kinds = nullptr;
  if (!TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0 || !kinds)
    return EXTRASAMPLE_UNSPECIFIED;
  const std::uint16_t declared = kinds[0];
  if (declared == EXTRASAMPLE_UNASSALPHA) {
    std::vector<std::uint16_t> passed(kinds, kinds + count);
    passed[0] = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, count, passed.data());
  }
  return declared;
}

class RgbaReader {
 public:
  explicit RgbaReader(TIFF* tiff) {
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tiff, message) || !TIFFRGBAImageBegin(&image_, tiff, 1, message))
      FailDecode(message[0] ? message : "unsupported layout");
    begun_ = true;
    // Rows as stored, whatever the Orientation tag says.
    image_.req_orientation = image_.orientation;
  }
  ~RgbaReader() {
    if (begun_) TIFFRGBAImageEnd(&image_);
  }
  RgbaReader(const RgbaReader&) = delete;
  RgbaReader& operator=(const RgbaReader&) = delete;

  bool hasAlpha() const { return image_.alpha != 0; }

  // Rows [firstRow, firstRow + rows) as packed ABGR words, red lowest.
  bool Read(std::uint32_t firstRow, std::uint32_t rows, std::uint32_t* raster) {
    image_.row_offset = int(firstRow);
    image_.col_offset = 0;
    return TIFFRGBAImageGet(&image_, raster, image_.width, rows) != 0;
  }

 private:
  TIFFRGBAImage image_{};
  bool begun_ = false;
};

// Whole strips or rows of tiles, so none is decoded twice, and enough rows to
// make each call worth it without holding the page twice.
std::uint32_t BandRows(std::uint32_t unitRows, std::uint32_t height) {
  constexpr std::uint32_t kBandRows = 256;
  const std::uint32_t unit = std::clamp<std::uint32_t>(unitRows, 1, height);
  return std::min(height, unit * std::max<std::uint32_t>(1, kBandRows / unit));
}

std::uint32_t RowsPerBand(TIFF* tiff, std::uint32_t height) {
  std::uint32_t unit = 0;
  if (TIFFIsTiled(tiff))
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unit);
  else
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
  return BandRows(unit, height);
}

std::uint8_t Unpremultiply(std::uint8_t colour, std::uint8_t alpha) {
  if (alpha == 0) return 0;
  return std::uint8_t(std::min(255, (colour * 255 + alpha / 2) / alpha));
}

void StoreRows(const std::uint32_t* raster, std::uint32_t rows, int firstRow, bool premultiplied,
               TBitmap& bitmap) {
  const int width = bitmap.width();
  const bool withAlpha = bitmap.pixelFormat() == pf32bit;
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint32_t* from = raster + std::size_t(r) * width;
    std::uint8_t* to = bitmap.scanLine(firstRow + int(r));
    for (int x = 0; x < width; ++x) {
      const std::uint32_t packed = from[x];
      std::uint8_t red = TIFFGetR(packed), green = TIFFGetG(packed), blue = TIFFGetB(packed);
      if (withAlpha) {
        const std::uint8_t alpha = TIFFGetA(packed);
        if (premultiplied) {
          red = Unpremultiply(red, alpha);
          green = Unpremultiply(green, alpha);
          blue = Unpremultiply(blue, alpha);
        }
        *to++ = blue;
        *to++ = green;
        *to++ = red;
        *to++ = alpha;
      } else {
        *to++ = blue;
        *to++ = green;
        *to++ = red;
      }
    }
  }
}

TBitmap DecodePixels(const TiffInput& input, const PageSize& size) {
  TIFF* tiff = input.handle();
  const std::uint16_t declaredAlpha = PassAlphaThrough(tiff);
  RgbaReader reader(tiff);
  const bool withAlpha = reader.hasAlpha() && (declaredAlpha == EXTRASAMPLE_ASSOCALPHA ||
                                               declaredAlpha == EXTRASAMPLE_UNASSALPHA);
  TBitmap bitmap =
      TBitmap::ForOverwrite(int(size.width), int(size.height), withAlpha ? pf32bit : pf24bit);
  const std::uint32_t band = RowsPerBand(tiff, size.height);
  std::vector<std::uint32_t> raster(std::size_t(size.width) * band);
  for (std::uint32_t row = 0; row < size.height; row += band) {
    const std::uint32_t rows = std::min(band, size.height - row);
    if (!reader.Read(row, rows, raster.data())) FailDecode(input.error());
    StoreRows(raster.data(), rows, int(row), declaredAlpha == EXTRASAMPLE_ASSOCALPHA, bitmap);
  }
  return bitmap;
}

// The bytes of a tag libtiff reads as a count and an array of bytes.
std::span<const std::uint8_t> BytesOfTag(TIFF* tiff, std::uint32_t tag) {
  std::uint32_t size = 0;
  void* data = nullptr;
  if (!TIFFGetField(tiff, tag, &size, &data) || !data) return {};
  return {static_cast<const std::uint8_t*>(data), size};
}

std::vector<std::uint8_t> ReadIccProfile(TIFF* tiff) {
  const std::span<const std::uint8_t> bytes = BytesOfTag(tiff, TIFFTAG_ICCPROFILE);
  return {bytes.begin(), bytes.end()};
}

// The page's XMP packet (tag 700); empty when it is too large or cannot be
// walked.
std::string ReadXmp(TIFF* tiff) {
  const std::span<const std::uint8_t> bytes = BytesOfTag(tiff, TIFFTAG_XMLPACKET);
  if (bytes.size() > kMaxXmpBytes) return {};
  std::string packet(bytes.begin(), bytes.end());
  while (!packet.empty() && packet.back() == '\0') packet.pop_back();
  return IsWalkableXmp(packet) ? packet : std::string();
}

// The page's IPTC record (tag 33723), with its digest when its Photoshop
// resources (34377) hold the same record, as Photoshop writes both; else
// the record among those resources.
std::vector<std::uint8_t> ReadIptc(TIFF* tiff) {
  const std::span<const std::uint8_t> bytes = BytesOfTag(tiff, TIFFTAG_PHOTOSHOP);
  const std::vector<std::uint8_t> resources =
      bytes.size() <= kMaxIptcBytes ? IptcResourcesOf(bytes) : std::vector<std::uint8_t>();
  const std::span<const std::uint8_t> record = BytesOfTag(tiff, TIFFTAG_RICHTIFFIPTC);
  if (record.empty() || record.size() > kMaxIptcBytes) return resources;
  std::vector<std::uint8_t> own = IptcResourcesOfRecord(record);
  const std::span<const std::uint8_t> theirs = IptcRecordOf(resources);
  const std::span<const std::uint8_t> ours = IptcRecordOf(own);
  return std::equal(ours.begin(), ours.end(), theirs.begin(), theirs.end()) ? resources : own;
}

// Encoding.

constexpr std::size_t kStripBytes = 64 * 1024;

[[noreturn]] void FailEncode(const TiffOutput& output) {
  throw PictureError("Cannot encode TIFF: " + output.error());
}

std::uint32_t RowsPerStrip(const TBitmap& bitmap, int samples) {
  const std::size_t rowBytes = std::size_t(bitmap.width()) * samples;
  return std::uint32_t(std::clamp<std::size_t>(kStripBytes / rowBytes, 1, bitmap.height()));
}

void SetLayout(TIFF* tiff, const TBitmap& bitmap, bool withAlpha) {
  const int samples = withAlpha ? 4 : 3;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(bitmap.width()));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(bitmap.height()));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, RowsPerStrip(bitmap, samples));
  if (withAlpha) {
    const std::uint16_t kinds[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, kinds);
  }
}

// One strip's rows as R,G,B(,A) samples.
void PackRows(const TBitmap& bitmap, int firstRow, int rows, bool withAlpha,
              std::vector<std::uint8_t>& samples) {
  const int from = bitmap.bytesPerPixel();
  samples.clear();
  for (int y = firstRow; y < firstRow + rows; ++y) {
    const std::uint8_t* p = bitmap.scanLine(y);
    for (int x = 0; x < bitmap.width(); ++x, p += from) {
      samples.push_back(p[2]);
      samples.push_back(p[1]);
      samples.push_back(p[0]);
      if (withAlpha) samples.push_back(p[3]);
    }
  }
}

void WriteStrips(TIFF* tiff, const TBitmap& bitmap, bool withAlpha, const TiffOutput& output) {
  std::uint32_t rowsPerStrip = 0;
  TIFFGetField(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  std::vector<std::uint8_t> samples;
  samples.reserve(kStripBytes + bitmap.stride());
  for (int row = 0, strip = 0; row < bitmap.height(); row += int(rowsPerStrip), ++strip) {
    const int rows = std::min(int(rowsPerStrip), bitmap.height() - row);
    PackRows(bitmap, row, rows, withAlpha, samples);
    // libtiff applies the predictor in place, which is why the buffer is ours.
    if (TIFFWriteEncodedStrip(tiff, std::uint32_t(strip), samples.data(),
                              tmsize_t(samples.size())) < 0)
      FailEncode(output);
  }
}

TiffPicture DecodeFirstPage(const TiffInput& input, std::uint64_t maxPixels) {
  TIFF* tiff = input.handle();
  if (!tiff) FailDecode(input.error());
  const PageSize size = CheckPageSize(tiff, maxPixels);
  TiffPicture picture;
  picture.bitmap = DecodePixels(input, size);
  picture.metadata.icc = ReadIccProfile(tiff);
  picture.metadata.xmp = ReadXmp(tiff);
  picture.metadata.iptc = ReadIptc(tiff);
  picture.metadata.exif = ReadExifBlock(tiff);  // last: it moves the handle off the page
  return picture;
}

// libtiff's RGBA reader refuses an uncompressed tile of fewer than 1 KiB
// read from a file it has not mapped ("Invalid tile byte count"), where its
// other readers take it; from bytes in memory, which it maps, it reads such
// tiles. Tiles that small take a page's file whole into memory.
constexpr std::uint64_t kSmallestTileReadInPlace = 1024;

bool HasSmallRawTiles(TIFF* tiff) {
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  return TIFFIsTiled(tiff) && compression == COMPRESSION_NONE &&
         TIFFTileSize64(tiff) < kSmallestTileReadInPlace;
}

// A page of small tiles read from memory: the file is no larger than its
// tiles and the metadata beside them can need, and its tiles hold at least
// 64 pixels each, so their count stays a fraction of the pixels and the
// reader's work follows the page.
FileBytes ReadWholeForSmallTiles(const ReadOnlyFile& file, TIFF* tiff) {
  std::uint32_t tileWidth = 0, tileLength = 0;
  TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
  TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
  if (std::uint64_t(tileWidth) * tileLength < 64)
    FailDecode("tiles of " + std::to_string(tileWidth) + "x" + std::to_string(tileLength) +
               " pixels are too small");
  const std::uint64_t most =
      std::uint64_t(TIFFNumberOfTiles(tiff)) * TIFFTileSize64(tiff) + kMetadataAllocationLimit;
  if (file.size() > most)
    FailDecode("its file of " + std::to_string(file.size()) +
               " bytes is larger than its small uncompressed tiles can need");
  return file.Read(0, file.size());
}

}  // namespace

std::uint64_t TiffDecoderMemory(const PictureHeader& header) {
  const auto height = std::uint32_t(header.height);
  const TiffStorage storage =
      header.tiff.value_or(TiffStorage{std::uint32_t(header.width), height, 64, true});
  const std::uint64_t unitBytes =
      (std::uint64_t(storage.unitWidth) * storage.bitsPerPixel + 7) / 8 * storage.unitRows;
  const std::uint64_t band = 4 * std::uint64_t(header.width) * BandRows(storage.unitRows, height);
  // A compressed unit is read whole as stored first: in no more than its
  // unpacked bytes, or the file.
  const std::uint64_t stored = storage.compressed ? std::min(unitBytes, header.fileBytes) : 0;
  // Small uncompressed tiles are read from the whole file in memory.
  const bool wholeFile =
      storage.tiled && !storage.compressed && unitBytes < kSmallestTileReadInPlace;
  return unitBytes + stored + band + (wholeFile ? header.fileBytes : 0);
}

TiffPicture DecodeTiff(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
  return DecodeFirstPage(TiffInput(file, "r", MaxSingleAllocation(maxPixels)), maxPixels);
}

TiffPicture DecodeTiff(const ReadOnlyFile& file, std::uint64_t maxPixels) {
  FileBytes whole;
  {
    const TiffInput input(file, "r", MaxSingleAllocation(maxPixels));
    if (!input.handle() || !HasSmallRawTiles(input.handle()))
      return DecodeFirstPage(input, maxPixels);
    CheckPageSize(input.handle(), maxPixels);
    whole = ReadWholeForSmallTiles(file, input.handle());
  }
  return DecodeTiff(std::span<const std::uint8_t>(whole), maxPixels);
}

std::vector<std::uint8_t> EncodeTiff(const TBitmap& bitmap, const PictureMetadata& metadata,
                                     bool keepAlpha) {
  if (bitmap.empty()) throw PictureError("Cannot encode an empty picture as TIFF");
  const bool withAlpha = keepAlpha && bitmap.pixelFormat() == pf32bit;
  TiffOutput output("w");
  TIFF* tiff = output.handle();
  if (!tiff) FailEncode(output);
  const ExifTags tags = ParseExifBlock(metadata.exif);
  const SubDirectoryOffsets offsets = WriteSubDirectories(tiff, tags);
  SetLayout(tiff, bitmap, withAlpha);
  if (!metadata.icc.empty())
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(metadata.icc.size()), metadata.icc.data());
  const std::string xmp =
      metadata.xmpExtension.empty() ? metadata.xmp : JoinedXmp(metadata.xmp, metadata.xmpExtension);
  if (!xmp.empty()) TIFFSetField(tiff, TIFFTAG_XMLPACKET, std::uint32_t(xmp.size()), xmp.data());
  // The record in its own tag, and with its digest among Photoshop
  // resources as well, as Photoshop writes them.
  if (const std::span<const std::uint8_t> record = IptcRecordOf(metadata.iptc); !record.empty()) {
    TIFFSetField(tiff, TIFFTAG_RICHTIFFIPTC, std::uint32_t(record.size()), record.data());
    if (metadata.iptc.size() > record.size() + 12)
      TIFFSetField(tiff, TIFFTAG_PHOTOSHOP, std::uint32_t(metadata.iptc.size()),
                   metadata.iptc.data());
  }
  WritePageTags(tiff, tags, offsets);
  WriteStrips(tiff, bitmap, withAlpha, output);
  if (!TIFFWriteDirectory(tiff)) FailEncode(output);
  return output.Finish();
}

}  // namespace brisklume
