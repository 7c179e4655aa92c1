/*
 * Reads and edits EXIF blocks held in APP1 form by walking their TIFF structure directly. Readers
 * strip the "Exif\0\0" prefix, then go through TiffView, which checks the header's byte order and
 * bounds-checks each directory lookup. CorrectExif edits in place through TiffEditor, which zeroes
 * what it removes and records each zeroed range. It runs GPS removal, thumbnail removal and size
 * updates in that order, and only then trims the block's zeroed tail. All offsets count from the
 * start of the TIFF structure, after any prefix, as the structure's own pointers do.
 */
#include "platform/Exif.h"

#include <algorithm>
#include <cstring>

namespace brisklume {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;
constexpr std::uint16_t kAsciiType = 2;
constexpr std::uint16_t kLongType = 4;
constexpr std::uint16_t kDateTimeTag = 0x0132;
constexpr std::uint16_t kExifDirectoryTag = 0x8769;
constexpr std::uint16_t kDateTimeOriginalTag = 0x9003;

// A block shorter than the prefix has no prefix.
bool HasPrefix(std::span<const std::uint8_t> block) {
  return block.size() >= sizeof kExifPrefix &&
         std::equal(std::begin(kExifPrefix), std::end(kExifPrefix), block.begin());
}

// Reads the TIFF structure's numbers in its own byte order.
class TiffView {
 public:
  // Eight bytes are needed: the two byte-order letters, the number 42 in that order, and the first
  // directory's 4-byte offset. Any other header leaves valid_ false, so every lookup gives
  // nothing.
  explicit TiffView(std::span<const std::uint8_t> tiff) : tiff_(tiff) {
    if (tiff.size() < 8) return;
    if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0)
      littleEndian_ = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42))
      return;
    valid_ = true;
  }
  // Written so that at + bytes is never formed and cannot overflow: with size 100, at 96 and bytes
  // 12, 12 > 4 fails.
  bool Has(std::size_t at, std::size_t bytes) const {
    return at <= tiff_.size() && bytes <= tiff_.size() - at;
  }
  // Unchecked; callers must have checked the two bytes with Has, directly or through the 12 bytes
  // of an entry.
  std::uint16_t U16(std::size_t at) const {
    return littleEndian_ ? std::uint16_t(tiff_[at] | tiff_[at + 1] << 8)
                         : std::uint16_t(tiff_[at] << 8 | tiff_[at + 1]);
  }
  // Built from two 16-bit halves. Little-endian bytes 08 00 00 00 give a = 8 and b = 0, so the
  // result is 8.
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
  // On an invalid header it returns the structure's size, an offset that Has rejects.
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
  // A copy is returned as is; a block without the prefix is not checked to be TIFF before the
  // prefix is added.
  if (block.empty() || HasPrefix(block)) return {block.begin(), block.end()};
  std::vector<std::uint8_t> exif(std::begin(kExifPrefix), std::end(kExifPrefix));
  exif.insert(exif.end(), block.begin(), block.end());
  return exif;
}

std::span<const std::uint8_t> TiffStructureOf(std::span<const std::uint8_t> exif) {
  // A block without the prefix is taken as the TIFF structure itself.
  return HasPrefix(exif) ? exif.subspan(sizeof kExifPrefix) : exif;
}

std::optional<int> ExifOrientation(std::span<const std::uint8_t> exif) {
  const TiffView view(TiffStructureOf(exif));
  const std::optional<std::size_t> at = view.OrientationValue();
  if (!at) return std::nullopt;
  const int orientation = view.U16(*at);
  // Values outside 1..8 count as no orientation.
  if (orientation < 1 || orientation > 8) return std::nullopt;
  return orientation;
}

std::optional<std::string> ExifDateTaken(std::span<const std::uint8_t> exif) {
  const TiffView view(TiffStructureOf(exif));
  const std::size_t first = view.FirstDirectory();
  // The Exif pointer must be a LONG; its offset is read from the entry's value field. A
  // DateTimeOriginal that is empty, or no more than a terminator, falls through to DateTime.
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
  // The view starts after any prefix, so its offsets are shifted back by the prefix length before
  // writing.
  const std::size_t offset = HasPrefix(exif) ? sizeof kExifPrefix : 0;
  const TiffView view(std::span<const std::uint8_t>(exif).subspan(offset));
  const std::optional<std::size_t> at = view.OrientationValue();
  if (!at) return;
  std::uint8_t* value = exif.data() + offset + *at;
  // Written in the block's byte order; only the low 16 bits of orientation are kept.
  value[view.littleEndian() ? 0 : 1] = std::uint8_t(orientation);
  value[view.littleEndian() ? 1 : 0] = std::uint8_t(orientation >> 8);
}

}  // namespace brisklume

namespace brisklume {

namespace {

constexpr std::uint16_t kGpsDirectoryTag = 0x8825;
constexpr std::uint16_t kImageWidthTag = 0x0100;
constexpr std::uint16_t kImageLengthTag = 0x0101;
constexpr std::uint16_t kPixelXDimensionTag = 0xA002;
constexpr std::uint16_t kPixelYDimensionTag = 0xA003;
constexpr std::uint16_t kStripOffsetsTag = 0x0111;
constexpr std::uint16_t kStripByteCountsTag = 0x0117;
constexpr std::uint16_t kThumbnailOffsetTag = 0x0201;
constexpr std::uint16_t kThumbnailLengthTag = 0x0202;

// Bytes a value of each TIFF type takes; 0 for a type TIFF does not define.
std::uint64_t TypeBytes(std::uint16_t type) {
  // Indexed by TIFF type code 1..13; index 0 and codes above 13 give 0. The result is 64-bit, so
  // multiplying it by a 32-bit count cannot overflow.
  static constexpr std::uint8_t kBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < std::size(kBytes) ? kBytes[type] : 0;
}

// An entry of an unknown type has valueBytes 0 and so counts as inline. A RATIONAL with count 3
// has 24 bytes and lies at its offset.
struct Entry {
  std::size_t at = 0;  // of the entry in the structure
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint64_t valueBytes = 0;
  bool inlineValue = true;  // the value lies in the entry itself
  std::size_t valueAt = 0;  // where the value lies
};

// Edits the TIFF structure of an EXIF block in place.
class TiffEditor {
 public:
  // base_ skips the prefix. The editor holds the caller's vector by reference, and each access
  // reads data() and size() afresh.
  explicit TiffEditor(std::vector<std::uint8_t>& exif)
      : exif_(exif), base_(HasPrefix(exif) ? sizeof kExifPrefix : 0) {
    const std::span<const std::uint8_t> tiff = Tiff();
    if (tiff.size() < 8) return;
    if (tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0)
      little_ = true;
    else if (!(tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42))
      return;
    valid_ = true;
  }

  bool valid() const { return valid_; }
  std::size_t size() const { return exif_.size() - base_; }

  // Unchecked like TiffView::U16. The result is 32-bit so it can go straight into offset
  // arithmetic.
  std::uint32_t U16(std::size_t at) const {
    const std::uint8_t* p = exif_.data() + base_ + at;
    return little_ ? std::uint32_t(p[0] | p[1] << 8) : std::uint32_t(p[0] << 8 | p[1]);
  }
  std::uint32_t U32(std::size_t at) const {
    const std::uint32_t a = U16(at), b = U16(at + 2);
    return little_ ? (b << 16 | a) : (a << 16 | b);
  }
  void Put16(std::size_t at, std::uint32_t value) {
    std::uint8_t* p = exif_.data() + base_ + at;
    p[little_ ? 0 : 1] = std::uint8_t(value);
    p[little_ ? 1 : 0] = std::uint8_t(value >> 8);
  }
  // Big-endian 0x00010002 becomes Put16(at + 2, 2) and Put16(at, 1), giving 00 01 00 02.
  void Put32(std::size_t at, std::uint32_t value) {
    Put16(at + (little_ ? 0 : 2), value & 0xFFFF);
    Put16(at + (little_ ? 2 : 0), value >> 16);
  }

  // The constructor's 8-byte check keeps this read in range; callers use it only on a valid
  // editor.
  std::size_t FirstDirectory() const { return U32(4); }

  // The entries of the directory at `at`; empty when its table, or the
  // pointer to the next directory after it, lies outside the structure.
  std::optional<std::vector<Entry>> Directory(std::size_t at) const {
    if (at < 8 || !Has(at, 2)) return std::nullopt;
    const std::size_t count = U16(at);
    if (!Has(at + 2, 12 * count + 4)) return std::nullopt;
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < count; ++i) {
      Entry entry;
      entry.at = at + 2 + 12 * i;
      entry.tag = std::uint16_t(U16(entry.at));
      entry.type = std::uint16_t(U16(entry.at + 2));
      entry.count = U32(entry.at + 4);
      entry.valueBytes = TypeBytes(entry.type) * entry.count;
      entry.inlineValue = entry.valueBytes <= 4;
      entry.valueAt = entry.inlineValue ? entry.at + 8 : U32(entry.at + 8);
      entries.push_back(entry);
    }
    return entries;
  }
  // In range only for a directory Directory accepted.
  std::size_t NextPointer(std::size_t directory) const {
    return directory + 2 + 12 * U16(directory);
  }

  bool Has(std::uint64_t at, std::uint64_t bytes) const {
    return at <= size() && bytes <= size() - at;
  }

  // Overwrites bytes with zeros, as far as they lie in the structure.
  void Zero(std::uint64_t begin, std::uint64_t bytes) {
    if (begin < 8 || begin >= size()) return;
    const std::size_t end = std::size_t(std::min<std::uint64_t>(size(), begin + bytes));
    std::fill(exif_.begin() + std::ptrdiff_t(base_ + begin),
              exif_.begin() + std::ptrdiff_t(base_ + end), 0);
    zeroed_.emplace_back(std::size_t(begin), end);
  }

  // A directory with the values it points to.
  void ZeroDirectory(std::size_t at, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries)
      if (!entry.inlineValue) Zero(entry.valueAt, entry.valueBytes);
    Zero(at, 2 + 12 * entries.size() + 4);
  }

  // Takes entry `index` out of the directory at `at`: the entries after it
  // and the next pointer move up, and the count drops.
  void RemoveEntry(std::size_t at, std::size_t index) {
    const std::size_t count = U16(at);
    if (index >= count) return;  // the directory was overwritten meanwhile
    std::uint8_t* table = exif_.data() + base_ + at + 2;
    std::memmove(table + 12 * index, table + 12 * (index + 1), 12 * (count - index - 1) + 4);
    std::fill(table + 12 * (count - 1) + 4, table + 12 * count + 4, 0);
    Put16(at, std::uint32_t(count - 1));
  }

  // Cuts the block where what was zeroed runs to its end.
  void TrimZeroedTail() {
    std::sort(zeroed_.begin(), zeroed_.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    std::size_t tail = size();
    for (const auto& [begin, end] : zeroed_)
      if (end >= tail) tail = std::min(tail, begin);
    if (tail < size()) exif_.resize(base_ + tail);
  }

 private:
  std::span<const std::uint8_t> Tiff() const {
    return std::span<const std::uint8_t>(exif_).subspan(base_);
  }

  std::vector<std::uint8_t>& exif_;
  std::size_t base_;
  bool little_ = false;
  bool valid_ = false;
  std::vector<std::pair<std::size_t, std::size_t>> zeroed_;
};

const Entry* Find(const std::vector<Entry>& entries, std::uint16_t tag) {
  for (const Entry& entry : entries)
    if (entry.tag == tag) return &entry;
  return nullptr;
}

// The pointer entry is removed even when the GPS directory cannot be read; only the first such
// entry is handled.
void RemoveGps(TiffEditor& tiff) {
  const std::size_t first = tiff.FirstDirectory();
  const std::optional<std::vector<Entry>> entries = tiff.Directory(first);
  if (!entries) return;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const Entry& pointer = (*entries)[i];
    if (pointer.tag != kGpsDirectoryTag) continue;
    const std::size_t gps = tiff.U32(pointer.at + 8);
    if (const std::optional<std::vector<Entry>> values = tiff.Directory(gps))
      tiff.ZeroDirectory(gps, *values);
    tiff.RemoveEntry(first, i);
    return;
  }
}

// The bytes a thumbnail's offsets and lengths point to: a JPEG thumbnail,
// or the strips of an uncompressed one.
void ZeroThumbnailData(TiffEditor& tiff, const std::vector<Entry>& entries) {
  // A list whose type is not SHORT or LONG, or whose values do not all lie in the structure, gives
  // no values.
  auto values = [&](const Entry* entry) {
    std::vector<std::uint32_t> out;
    if (!entry || (entry->type != kShortType && entry->type != kLongType) ||
        !tiff.Has(entry->valueAt, entry->valueBytes))
      return out;
    for (std::uint32_t i = 0; i < entry->count; ++i)
      out.push_back(entry->type == kShortType ? tiff.U16(entry->valueAt + 2 * i)
                                              : tiff.U32(entry->valueAt + 4 * i));
    return out;
  };
  for (const auto& [offsetTag, lengthTag] : {std::pair{kThumbnailOffsetTag, kThumbnailLengthTag},
                                             std::pair{kStripOffsetsTag, kStripByteCountsTag}}) {
    const std::vector<std::uint32_t> offsets = values(Find(entries, offsetTag));
    const std::vector<std::uint32_t> lengths = values(Find(entries, lengthTag));
    // Offsets and lengths pair by position; unmatched extras are ignored.
    for (std::size_t i = 0; i < std::min(offsets.size(), lengths.size()); ++i)
      tiff.Zero(offsets[i], lengths[i]);
  }
}

void RemoveThumbnail(TiffEditor& tiff) {
  const std::size_t first = tiff.FirstDirectory();
  if (!tiff.Directory(first)) return;
  // The first directory must be readable, so that its next pointer lies in the structure.
  const std::size_t pointer = tiff.NextPointer(first);
  const std::size_t second = tiff.U32(pointer);
  if (second == 0) return;
  if (const std::optional<std::vector<Entry>> entries = tiff.Directory(second)) {
    // The data goes first, since its offset and length lists may lie in values that ZeroDirectory
    // then clears. Running after RemoveGps, NextPointer uses the reduced count and finds the moved
    // pointer.
    ZeroThumbnailData(tiff, *entries);
    tiff.ZeroDirectory(second, *entries);
  }
  // Clearing the pointer unlinks the second directory even when it could not be read.
  tiff.Put32(pointer, 0);
}

// A size entry of one SHORT or LONG takes the new value; a SHORT too small
// for it becomes a LONG, which fits in the entry as well.
void SetSize(TiffEditor& tiff, const Entry& entry, std::uint32_t value) {
  if (entry.count != 1 || (entry.type != kShortType && entry.type != kLongType)) return;
  if (entry.type == kShortType && value <= 0xFFFF) {
    tiff.Put16(entry.at + 8, value);
    return;
  }
  // A one-value LONG is 4 bytes and still fits in the entry; a width of 70000 in a SHORT entry
  // becomes a LONG holding 70000.
  tiff.Put16(entry.at + 2, kLongType);
  tiff.Put32(entry.at + 8, value);
}

void SetPixelSize(TiffEditor& tiff, std::uint32_t width, std::uint32_t height) {
  const std::optional<std::vector<Entry>> first = tiff.Directory(tiff.FirstDirectory());
  if (!first) return;
  // Every matching entry is set, duplicates included.
  for (const Entry& entry : *first) {
    if (entry.tag == kImageWidthTag) SetSize(tiff, entry, width);
    if (entry.tag == kImageLengthTag) SetSize(tiff, entry, height);
  }
  const Entry* pointer = Find(*first, kExifDirectoryTag);
  if (!pointer) return;
  const std::optional<std::vector<Entry>> exif = tiff.Directory(tiff.U32(pointer->at + 8));
  if (!exif) return;
  for (const Entry& entry : *exif) {
    if (entry.tag == kPixelXDimensionTag) SetSize(tiff, entry, width);
    if (entry.tag == kPixelYDimensionTag) SetSize(tiff, entry, height);
  }
}

}  // namespace

void CorrectExif(std::vector<std::uint8_t>& exif, const ExifCorrections& corrections) {
  TiffEditor tiff(exif);
  // A block without a valid header is left untouched, including no trimming.
  if (!tiff.valid()) return;
  if (corrections.removeGps) RemoveGps(tiff);
  if (corrections.removeThumbnail) RemoveThumbnail(tiff);
  if (corrections.pixelSize)
    SetPixelSize(tiff, corrections.pixelSize->first, corrections.pixelSize->second);
  // Trimming comes last, so that every earlier step's offsets still lie in the block and all
  // zeroed ranges have been recorded.
  tiff.TrimZeroedTail();
}

}  // namespace brisklume
