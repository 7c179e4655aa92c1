#include "platform/Exif.h"

#include <algorithm>

namespace brisklume {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::uint16_t kAsciiType = 2;
constexpr std::uint16_t kLongType = 4;
constexpr std::uint16_t kDateTimeTag = 0x0132;
constexpr std::uint16_t kExifDirectoryTag = 0x8769;
constexpr std::uint16_t kDateTimeOriginalTag = 0x9003;

bool HasPrefix(std::span<const std::uint8_t> block) {
  return block.size() >= sizeof kExifPrefix &&
         std::equal(std::begin(kExifPrefix), std::end(kExifPrefix), block.begin());
}

// Reads the TIFF structure's numbers in its own byte order.
class TiffView {
 public:
  explicit TiffView(std::span<const std::uint8_t> tiff) : tiff_(tiff) {
    if (tiff.size() < 8) return;
    if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0)
      littleEndian_ = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42))
      return;
    valid_ = true;
  }
  bool Has(std::size_t at, std::size_t bytes) const {
    return at <= tiff_.size() && bytes <= tiff_.size() - at;
  }
  std::uint16_t U16(std::size_t at) const {
    return littleEndian_ ? std::uint16_t(tiff_[at] | tiff_[at + 1] << 8)
                         : std::uint16_t(tiff_[at] << 8 | tiff_[at + 1]);
  }
  std::uint32_t U32(std::size_t at) const {
    const std::uint32_t a = U16(at), b = U16(at + 2);
    return littleEndian_ ? (b << 16 | a) : (a << 16 | b);
  }
  bool littleEndian() const { return littleEndian_; }

  // The entry of `tag` in the directory at `directory`, if it is there.
  std::optional<std::size_t> EntryOf(std::size_t directory, std::uint16_t tag) const {
    if (!valid_ || !Has(directory, 2)) return std::nullopt;
    const std::size_t count = U16(directory);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t entry = directory + 2 + 12 * i;
      if (!Has(entry, 12)) return std::nullopt;
      if (U16(entry) == tag) return entry;
    }
    return std::nullopt;
  }
  std::size_t FirstDirectory() const { return valid_ ? U32(4) : tiff_.size(); }

  // An ASCII entry's text, up to its terminating zero.
  std::optional<std::string> Text(std::size_t entry) const {
    if (U16(entry + 2) != kAsciiType) return std::nullopt;
    const std::size_t count = U32(entry + 4);
    const std::size_t at = count <= 4 ? entry + 8 : U32(entry + 8);
    if (count == 0 || !Has(at, count)) return std::nullopt;
    const auto begin = tiff_.begin() + std::ptrdiff_t(at);
    return std::string(begin, std::find(begin, begin + std::ptrdiff_t(count), 0));
  }

  // Where the value of the first directory's Orientation entry lies.
  std::optional<std::size_t> OrientationValue() const {
    if (!valid_) return std::nullopt;
    const std::size_t directory = U32(4);
    if (!Has(directory, 2)) return std::nullopt;
    const std::size_t count = U16(directory);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t entry = directory + 2 + 12 * i;
      if (!Has(entry, 12)) return std::nullopt;
      if (U16(entry) == kOrientationTag && U16(entry + 2) == kShortType && U32(entry + 4) == 1)
        return entry + 8;
    }
    return std::nullopt;
  }

 private:
  std::span<const std::uint8_t> tiff_;
  bool littleEndian_ = false;
  bool valid_ = false;
};

}  // namespace

std::vector<std::uint8_t> ExifBlockOf(std::span<const std::uint8_t> block) {
  if (block.empty() || HasPrefix(block)) return {block.begin(), block.end()};
  std::vector<std::uint8_t> exif(std::begin(kExifPrefix), std::end(kExifPrefix));
  exif.insert(exif.end(), block.begin(), block.end());
  return exif;
}

std::span<const std::uint8_t> TiffStructureOf(std::span<const std::uint8_t> exif) {
  return HasPrefix(exif) ? exif.subspan(sizeof kExifPrefix) : exif;
}

std::optional<int> ExifOrientation(std::span<const std::uint8_t> exif) {
  const TiffView view(TiffStructureOf(exif));
  const std::optional<std::size_t> at = view.OrientationValue();
  if (!at) return std::nullopt;
  const int orientation = view.U16(*at);
  if (orientation < 1 || orientation > 8) return std::nullopt;
  return orientation;
}

std::optional<std::string> ExifDateTaken(std::span<const std::uint8_t> exif) {
  const TiffView view(TiffStructureOf(exif));
  const std::size_t first = view.FirstDirectory();
  if (const std::optional<std::size_t> pointer = view.EntryOf(first, kExifDirectoryTag);
      pointer && view.U16(*pointer + 2) == kLongType)
    if (const std::optional<std::size_t> original =
            view.EntryOf(view.U32(*pointer + 8), kDateTimeOriginalTag))
      if (std::optional<std::string> text = view.Text(*original); text && !text->empty())
        return text;
  if (const std::optional<std::size_t> written = view.EntryOf(first, kDateTimeTag))
    if (std::optional<std::string> text = view.Text(*written); text && !text->empty()) return text;
  return std::nullopt;
}

void SetExifOrientation(std::vector<std::uint8_t>& exif, int orientation) {
  const std::size_t offset = HasPrefix(exif) ? sizeof kExifPrefix : 0;
  const TiffView view(std::span<const std::uint8_t>(exif).subspan(offset));
  const std::optional<std::size_t> at = view.OrientationValue();
  if (!at) return;
  std::uint8_t* value = exif.data() + offset + *at;
  value[view.littleEndian() ? 0 : 1] = std::uint8_t(orientation);
  value[view.littleEndian() ? 1 : 0] = std::uint8_t(orientation >> 8);
}

}  // namespace brisklume
