/*
 * Finds the output size of a HEIF file's primary item by reading its boxes through the `read`
 * callback, without decoding any picture. ReadMetaBox walks the top-level boxes and loads the meta
 * box's payload into memory. FindCanvas then looks inside it: pitm names the primary item, iinf
 * gives that item's type, and iloc and idat locate its data. A grid or iovl item takes its size
 * from its own data header. Any other item takes it from its ispe property, turned by irot. A box
 * that cannot be parsed raises Malformed internally, and each public entry point turns that into
 * an empty result.
 */
#include "platform/HeifBoxes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/PictureError.h"

namespace brisklume {

namespace {

// The meta payload is read whole into a vector, so a larger one raises PictureError. That error
// passes through the public functions instead of becoming an empty result.
constexpr std::uint64_t kMostMetaBytes = std::uint64_t(32) << 20;

struct Malformed {};  // a box that cannot be read: libheif says why

// Big-endian fields read front to back from bytes held in memory; reading
// past their end raises Malformed.
class FieldReader {
 public:
  explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // Reads `size` bytes as a big-endian number, so bytes 01 02 with size 2 give 258. A size of 0
  // reads nothing and returns 0, which is what iloc needs when a field is declared zero bytes
  // wide.
  std::uint64_t Uint(std::size_t size) {
    Need(size);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | bytes_[at_ + i];
    at_ += size;
    return value;
  }
  void Skip(std::uint64_t size) {
    Need(size);
    at_ += std::size_t(size);
  }
  std::array<char, 4> Type() {
    Need(4);
    std::array<char, 4> type{};
    std::memcpy(type.data(), &bytes_[at_], 4);
    at_ += 4;
    return type;
  }
  std::size_t at() const { return at_; }
  bool AtEnd() const { return at_ >= bytes_.size(); }

 private:
  // Compared as `size > remaining` so that `at_ + size` can never overflow; `at_` never passes the
  // end, so the subtraction cannot wrap.
  void Need(std::uint64_t size) const {
    if (size > bytes_.size() - at_) throw Malformed{};
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

bool Is(const std::array<char, 4>& type, const char* name) {
  return std::memcmp(type.data(), name, 4) == 0;
}

struct Box {
  std::array<char, 4> type{};
  std::span<const std::uint8_t> payload;
};

// The boxes one after another in `bytes`.
std::vector<Box> BoxesIn(std::span<const std::uint8_t> bytes) {
  std::vector<Box> boxes;
  FieldReader reader(bytes);
  while (!reader.AtEnd()) {
    const std::size_t start = reader.at();
    std::uint64_t size = reader.Uint(4);
    Box box;
    box.type = reader.Type();
    if (size == 1) size = reader.Uint(8);
    if (size == 0) size = bytes.size() - start;
    const std::size_t header = reader.at() - start;
    if (size < header) throw Malformed{};
    const std::size_t payloadAt = reader.at();
    reader.Skip(size - header);
    box.payload = bytes.subspan(payloadAt, std::size_t(size - header));
    boxes.push_back(box);
  }
  return boxes;
}

// The top-level meta box's payload, read from the file, and where it lies.
struct MetaBox {
  std::vector<std::uint8_t> payload;
  std::uint64_t offset = 0;
};

// Reads only the first 16 bytes of each box and steps over the rest. Each step covers at least the
// header, so the loop always advances. A short read, or a box claiming more than the file holds,
// gives an empty result. A 64-bit size cut off by a short read raises Malformed.
std::optional<MetaBox> ReadMetaBox(std::uint64_t fileSize, const ReadFileAt& read) {
  for (std::uint64_t at = 0; at + 8 <= fileSize;) {
    std::array<std::uint8_t, 16> head{};
    const std::size_t got = read(at, head);
    if (got < 8) return std::nullopt;
    FieldReader reader{std::span<const std::uint8_t>(head.data(), got)};
    std::uint64_t size = reader.Uint(4);
    const std::array<char, 4> type = reader.Type();
    if (size == 1) size = reader.Uint(8);
    if (size == 0) size = fileSize - at;
    const std::uint64_t header = reader.at();
    if (size < header || size > fileSize - at) return std::nullopt;
    if (Is(type, "meta")) {
      if (size - header > kMostMetaBytes)
        throw PictureError("Cannot decode HEIF: its meta box holds more than 32 MiB");
      MetaBox meta;
      meta.offset = at + header;
      meta.payload.resize(std::size_t(size - header));
      if (read(meta.offset, meta.payload) < meta.payload.size()) return std::nullopt;
      return meta;
    }
    at += size;
  }
  return std::nullopt;
}

// A full box's version, its flags skipped.
int VersionOf(FieldReader& reader) {
  // A full box begins with a 1-byte version and 3 bytes of flags.
  const int version = int(reader.Uint(1));
  reader.Skip(3);
  return version;
}

std::uint32_t PrimaryItem(const Box& pitm) {
  FieldReader reader(pitm.payload);
  // Version 0 stores a 16-bit item ID, and later versions a 32-bit one.
  return std::uint32_t(reader.Uint(VersionOf(reader) == 0 ? 2 : 4));
}

std::optional<std::array<char, 4>> ItemType(const Box& iinf, std::uint32_t item) {
  FieldReader reader(iinf.payload);
  reader.Skip(VersionOf(reader) == 0 ? 2 : 4);  // the entry count
  for (const Box& infe : BoxesIn(iinf.payload.subspan(reader.at()))) {
    if (!Is(infe.type, "infe")) continue;
    FieldReader entry(infe.payload);
    const int version = VersionOf(entry);
    // Only infe versions 2 and 3 carry an item type: version 2 has a 16-bit ID and version 3 a
    // 32-bit one.
    if (version < 2) continue;  // no item type
    const std::uint32_t id = std::uint32_t(entry.Uint(version == 2 ? 2 : 4));
    entry.Skip(2);  // protection index
    const std::array<char, 4> type = entry.Type();
    if (id == item) return type;
  }
  return std::nullopt;
}

// Where the item's data begins: its first extent, as the file offset it
// comes to, and how long that extent is (0: to the end of the file).
struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  bool inIdat = false;  // offset counts from the idat box's payload
};

// The 16-bit field packs four 4-bit widths: offset, length, base offset and, in versions 1 and 2,
// index. For example, 0x4400 in version 0 means a 4-byte offset, a 4-byte length and no base.
// Every entry is parsed in full even when its ID does not match, because entries vary in length.
std::optional<Extent> FirstExtent(const Box& iloc, std::uint32_t item) {
  FieldReader reader(iloc.payload);
  const int version = VersionOf(reader);
  const std::uint64_t sizes = reader.Uint(2);
  const std::size_t offsetSize = std::size_t(sizes >> 12 & 15),
                    lengthSize = std::size_t(sizes >> 8 & 15),
                    baseOffsetSize = std::size_t(sizes >> 4 & 15),
                    indexSize = version == 1 || version == 2 ? std::size_t(sizes & 15) : 0;
  const std::uint64_t count = reader.Uint(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint32_t id = std::uint32_t(reader.Uint(version < 2 ? 2 : 4));
    int method = 0;
    if (version == 1 || version == 2) method = int(reader.Uint(2) & 15);
    reader.Skip(2);  // data reference index
    const std::uint64_t base = reader.Uint(baseOffsetSize);
    const std::uint64_t extents = reader.Uint(2);
    std::optional<Extent> first;
    for (std::uint64_t e = 0; e < extents; ++e) {
      reader.Skip(indexSize);
      const std::uint64_t offset = reader.Uint(offsetSize);
      const std::uint64_t length = reader.Uint(lengthSize);
      if (e == 0) first = Extent{base + offset, length, method == 1};
    }
    if (id != item) continue;
    // A construction method of 0 reads from the file and 1 from idat; any higher method gives no
    // answer.
    if (!first || method > 1) return std::nullopt;
    return first;
  }
  return std::nullopt;
}

// The output size in a grid's or an overlay's item data.
std::optional<HeifCanvas> CanvasInItemData(const std::array<char, 4>& type,
                                           std::span<const std::uint8_t> data) {
  FieldReader reader(data);
  reader.Skip(1);  // version
  const bool wide = (reader.Uint(1) & 1) != 0;
  reader.Skip(Is(type, "grid") ? 2 : 8);  // rows and columns; or the fill colour
  HeifCanvas canvas;
  canvas.width = std::uint32_t(reader.Uint(wide ? 4 : 2));
  canvas.height = std::uint32_t(reader.Uint(wide ? 4 : 2));
  return canvas;
}

const Box* Find(const std::vector<Box>& boxes, const char* name) {
  for (const Box& box : boxes)
    if (Is(box.type, name)) return &box;
  return nullptr;
}

// The item's properties (iprp: the ipco list, and the ipma entries that
// associate its items with them by their 1-based index in that list).
std::vector<Box> PropertiesOf(const Box& iprp, std::uint32_t item) {
  const std::vector<Box> boxes = BoxesIn(iprp.payload);
  const Box *ipco = Find(boxes, "ipco"), *ipma = Find(boxes, "ipma");
  if (!ipco || !ipma) return {};
  const std::vector<Box> properties = BoxesIn(ipco->payload);
  FieldReader reader(ipma->payload);
  const int version = int(reader.Uint(1));
  const bool wideIndex = (reader.Uint(3) & 1) != 0;
  const std::uint64_t entries = reader.Uint(4);
  for (std::uint64_t e = 0; e < entries; ++e) {
    const std::uint32_t id = std::uint32_t(reader.Uint(version < 1 ? 2 : 4));
    const std::uint64_t count = reader.Uint(1);
    std::vector<Box> associated;
    for (std::uint64_t a = 0; a < count; ++a) {
      // The top bit marks an essential property; the rest is the index.
      const std::uint64_t index = reader.Uint(wideIndex ? 2 : 1) & (wideIndex ? 0x7FFF : 0x7F);
      if (index >= 1 && index <= properties.size()) associated.push_back(properties[index - 1]);
    }
    if (id == item) return associated;
  }
  return {};
}

// A coded item's size (ispe), turned as its irot turns it.
std::optional<HeifCanvas> CodedCanvas(const std::vector<Box>& properties) {
  std::optional<HeifCanvas> canvas;
  bool quarterTurn = false;
  for (const Box& property : properties) {
    FieldReader reader(property.payload);
    if (Is(property.type, "ispe")) {
      reader.Skip(4);  // version and flags
      HeifCanvas size;
      size.width = std::uint32_t(reader.Uint(4));
      size.height = std::uint32_t(reader.Uint(4));
      canvas = size;
    } else if (Is(property.type, "irot")) {
      quarterTurn = (reader.Uint(1) & 1) != 0;
    }
  }
  if (canvas && quarterTurn) std::swap(canvas->width, canvas->height);
  return canvas;
}

std::optional<HeifCanvas> FindCanvas(std::uint64_t fileSize, const ReadFileAt& read,
                                     bool derivedOnly) {
  const std::optional<MetaBox> meta = ReadMetaBox(fileSize, read);
  if (!meta) return std::nullopt;
  FieldReader reader(meta->payload);
  reader.Skip(4);  // version and flags
  const std::vector<Box> boxes = BoxesIn(std::span(meta->payload).subspan(reader.at()));
  const Box *pitm = Find(boxes, "pitm"), *iinf = Find(boxes, "iinf"), *iloc = Find(boxes, "iloc"),
            *idat = Find(boxes, "idat"), *iprp = Find(boxes, "iprp");
  // `meta` holds the payload that every Box span points into, so it has to stay alive until this
  // function returns.
  if (!pitm || !iinf || !iloc) return std::nullopt;
  const std::uint32_t primary = PrimaryItem(*pitm);
  const std::optional<std::array<char, 4>> type = ItemType(*iinf, primary);
  if (!type || !(Is(*type, "grid") || Is(*type, "iovl"))) {
    if (derivedOnly || !iprp) return std::nullopt;
    return CodedCanvas(PropertiesOf(*iprp, primary));
  }
  const std::optional<Extent> extent = FirstExtent(*iloc, primary);
  if (!extent) return std::nullopt;
  // Twenty bytes hold the longest header needed here: an overlay with 32-bit sizes takes 1+1+8+4+4
  // = 18 bytes. An extent length of 0 runs to the end of the file, so the full 20 bytes are
  // requested.
  std::array<std::uint8_t, 20> data{};
  std::size_t wanted = data.size();
  if (extent->length != 0) wanted = std::size_t(std::min<std::uint64_t>(wanted, extent->length));
  std::size_t got = 0;
  if (extent->inIdat) {
    // For idat data, the offset counts from the start of idat's payload and is checked against it
    // before the copy.
    if (!idat || extent->offset >= idat->payload.size()) return std::nullopt;
    got = std::min<std::size_t>(wanted, idat->payload.size() - std::size_t(extent->offset));
    std::memcpy(data.data(), idat->payload.data() + extent->offset, got);
  } else {
    got = read(extent->offset, std::span(data).first(wanted));
  }
  return CanvasInItemData(*type, std::span(data).first(got));
}

}  // namespace

// Answers only when the primary item is a grid or an overlay; for any other item the result is
// empty.
std::optional<HeifCanvas> DerivedCanvasOf(std::uint64_t fileSize, const ReadFileAt& read) {
  try {
    return FindCanvas(fileSize, read, true);
  } catch (const Malformed&) {
    return std::nullopt;
  }
}

std::optional<HeifCanvas> PrimaryCanvasOf(std::uint64_t fileSize, const ReadFileAt& read) {
  try {
    return FindCanvas(fileSize, read, false);
  } catch (const Malformed&) {
    return std::nullopt;
  }
}

}  // namespace brisklume
