#include "platform/Exif.h"

#include <algorithm>

namespace brisklume {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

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
