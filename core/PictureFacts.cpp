#include "core/PictureFacts.h"

#include <algorithm>
#include <vector>

#include "platform/Exif.h"
#include "platform/FileReading.h"
#include "platform/PictureHeader.h"

namespace brisklume {

namespace {

// Where EXIF is looked for: JPEG keeps it in a segment before its picture
// data, TIFF in its first directories, near the start of the file.
constexpr std::size_t kHeadBytes = 256 << 10;

bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The payload of a JPEG's APP1 "Exif" segment among the segments before its
// first scan; empty when there is none.
std::span<const std::uint8_t> JpegExif(std::span<const std::uint8_t> head) {
  std::size_t at = 2;  // after SOI
  while (at + 4 <= head.size() && head[at] == 0xFF) {
    const std::uint8_t marker = head[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // the picture data, or its end
    const std::size_t length = std::size_t(head[at + 2]) << 8 | head[at + 3];
    if (length < 2 || at + 2 + length > head.size()) break;
    const auto payload = head.subspan(at + 4, length - 2);
    if (marker == 0xE1 && payload.size() > sizeof kExifPrefix &&
        std::equal(std::begin(kExifPrefix), std::end(kExifPrefix), payload.begin()))
      return payload;
    at += 2 + length;
  }
  return {};
}

}  // namespace

std::string FormatName(PictureFormat format) {
  switch (format) {
    case PictureFormat::Bmp:
      return "BMP";
    case PictureFormat::Jpeg:
      return "JPEG";
    case PictureFormat::Png:
      return "PNG";
    case PictureFormat::Gif:
      return "GIF";
    case PictureFormat::Webp:
      return "WebP";
    case PictureFormat::Heic:
      return "HEIC";
    case PictureFormat::Avif:
      return "AVIF";
    case PictureFormat::Tiff:
      return "TIFF";
    case PictureFormat::Jxl:
      return "JPEG XL";
  }
  return {};
}

PictureFacts ReadPictureFacts(const std::string& path) {
  PictureFacts facts;
  try {
    ReadOnlyFile file(path);
    facts.bytes = file.size();
    std::vector<std::uint8_t> head(std::min<std::uint64_t>(kHeadBytes, file.size()));
    head.resize(file.ReadInto(0, head));
    facts.format = FormatOfContent(head);
    if (!facts.format) return facts;
    if (const std::optional<PictureHeader> header = ReadPictureHeader(file, *facts.format)) {
      facts.width = header->width;
      facts.height = header->height;
    }
    std::span<const std::uint8_t> exif;
    if (facts.format == PictureFormat::Jpeg) exif = JpegExif(head);
    if (facts.format == PictureFormat::Tiff) exif = head;
    if (exif.empty()) return facts;
    if (const std::optional<int> orientation = ExifOrientation(exif);
        orientation && SwapsSides(*orientation))
      std::swap(facts.width, facts.height);
    facts.dateTaken = ExifDateTaken(exif).value_or("");
  } catch (const std::exception&) {
    // What is known so far stands.
  }
  return facts;
}

}  // namespace brisklume
