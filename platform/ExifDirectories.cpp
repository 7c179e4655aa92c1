#include "platform/ExifDirectories.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Exif.h"
#include "platform/TiffHandles.h"

namespace brisklume {

namespace {

// The page's tags that describe the picture rather than its layout.
constexpr std::uint32_t kDescriptiveTags[] = {
    TIFFTAG_IMAGEDESCRIPTION, TIFFTAG_MAKE,         TIFFTAG_MODEL,
    TIFFTAG_ORIENTATION,      TIFFTAG_SOFTWARE,     TIFFTAG_DATETIME,
    TIFFTAG_ARTIST,           TIFFTAG_HOSTCOMPUTER, TIFFTAG_COPYRIGHT};

// Tags holding file offsets, which mean nothing once copied.
bool IsPointer(std::uint32_t tag, TIFFDataType type) {
  constexpr std::uint32_t kInteroperabilityIfd = 40965;
  return type == TIFF_IFD || type == TIFF_IFD8 || tag == TIFFTAG_EXIFIFD || tag == TIFFTAG_GPSIFD ||
         tag == TIFFTAG_SUBIFD || tag == kInteroperabilityIfd;
}

// The field's type, if a valid one: libtiff also makes fields for entries of
// a file whose type it does not know, and passes that number on as the type.
std::optional<TIFFDataType> KnownTypeOf(const TIFFField* field) {
  const int type = int(TIFFFieldDataType(field));
  if (type < TIFF_BYTE || type > TIFF_IFD8) return std::nullopt;
  return TIFFDataType(type);
}

bool IsVariableCount(int count) {
  return count == TIFF_VARIABLE || count == TIFF_VARIABLE2 || count == TIFF_SPP;
}

TagValue MakeTagValue(const TIFFField* field, TIFFDataType type, std::uint32_t count,
                      const void* values) {
  TagValue value;
  value.tag = TIFFFieldTag(field);
  value.type = type;
  value.valueSize = TIFFFieldSetGetSize(field);
  value.count = count;
  const auto* bytes = static_cast<const std::uint8_t*>(values);
  value.values.assign(bytes, bytes + std::size_t(count) * std::size_t(value.valueSize));
  return value;
}

// The tag's values in the current directory, if set and of a form libtiff
// hands over plainly.
std::optional<TagValue> ReadTag(TIFF* tiff, std::uint32_t tag) {
  const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ANY);
  const auto type = field ? KnownTypeOf(field) : std::nullopt;
  if (!type || IsPointer(tag, *type) || TIFFFieldSetGetSize(field) <= 0) return std::nullopt;
  if (TIFFFieldPassCount(field)) {
    void* values = nullptr;
    std::uint32_t count = 0;
    if (TIFFFieldSetGetCountSize(field) == 2) {
      std::uint16_t count16 = 0;
      if (!TIFFGetField(tiff, tag, &count16, &values)) return std::nullopt;
      count = count16;
    } else if (TIFFFieldSetGetCountSize(field) == 4) {
      if (!TIFFGetField(tiff, tag, &count, &values)) return std::nullopt;
    } else {
      return std::nullopt;
    }
    if (!values || count == 0) return std::nullopt;
    return MakeTagValue(field, *type, count, values);
  }
  if (*type == TIFF_ASCII) {
    const char* text = nullptr;
    if (!TIFFGetField(tiff, tag, &text) || !text) return std::nullopt;
    return MakeTagValue(field, *type, std::uint32_t(std::strlen(text) + 1), text);
  }
  const int count = TIFFFieldReadCount(field);
  if (count == 1) {
    alignas(8) std::uint8_t scalar[8] = {};
    if (TIFFFieldSetGetSize(field) > int(sizeof scalar) || !TIFFGetField(tiff, tag, scalar))
      return std::nullopt;
    return MakeTagValue(field, *type, 1, scalar);
  }
  if (count > 1) {
    void* values = nullptr;
    if (!TIFFGetField(tiff, tag, &values) || !values) return std::nullopt;
    return MakeTagValue(field, *type, std::uint32_t(count), values);
  }
  return std::nullopt;  // a count libtiff does not tell
}

TagList ReadTags(TIFF* tiff, std::span<const std::uint32_t> tags) {
  TagList list;
  for (std::uint32_t tag : tags)
    if (auto value = ReadTag(tiff, tag)) list.push_back(std::move(*value));
  return list;
}

// Every tag of a directory read with libtiff's EXIF or GPS definitions.
TagList ReadDirectoryTags(TIFF* tiff) {
  TagList list;
  const int count = TIFFGetTagListCount(tiff);
  for (int i = 0; i < count; ++i)
    if (auto value = ReadTag(tiff, TIFFGetTagListEntry(tiff, i))) list.push_back(std::move(*value));
  return list;
}

// A directory pointer as an offset, whatever integer type the file gave it.
std::optional<std::uint64_t> ReadOffset(TIFF* tiff, std::uint32_t tag) {
  const TIFFField* field = TIFFFindField(tiff, tag, TIFF_ANY);
  if (!field) return std::nullopt;
  const int size = TIFFFieldSetGetSize(field);
  void* values = nullptr;
  std::uint32_t count = 1;
  alignas(8) std::uint8_t scalar[8] = {};
  if (TIFFFieldPassCount(field) && TIFFFieldSetGetCountSize(field) == 4) {
    if (!TIFFGetField(tiff, tag, &count, &values) || !values || count != 1) return std::nullopt;
  } else if (!TIFFFieldPassCount(field) && TIFFFieldReadCount(field) == 1 && size <= 8) {
    if (!TIFFGetField(tiff, tag, scalar)) return std::nullopt;
    values = scalar;
  } else {
    return std::nullopt;
  }
  std::uint64_t offset = 0;
  if (size == 8) {
    std::memcpy(&offset, values, 8);
  } else if (size == 4) {
    std::uint32_t offset32 = 0;
    std::memcpy(&offset32, values, 4);
    offset = offset32;
  } else {
    return std::nullopt;
  }
  return offset == 0 ? std::nullopt : std::optional(offset);
}

// The EXIF and GPS directories the current directory points to. Reading them
// leaves the handle on another directory.
void ReadSubDirectories(TIFF* tiff, ExifTags& tags) {
  const auto exifOffset = ReadOffset(tiff, TIFFTAG_EXIFIFD);
  const auto gpsOffset = ReadOffset(tiff, TIFFTAG_GPSIFD);
  if (exifOffset && TIFFReadEXIFDirectory(tiff, *exifOffset)) tags.exif = ReadDirectoryTags(tiff);
  if (gpsOffset && TIFFReadGPSDirectory(tiff, *gpsOffset)) tags.gps = ReadDirectoryTags(tiff);
}

template <typename T>
T ScalarOf(const TagValue& value) {
  T scalar;
  std::memcpy(&scalar, value.values.data(), sizeof scalar);
  return scalar;
}

// Sets one value the way libtiff takes a single value of the field's type.
bool SetScalar(TIFF* tiff, const TagValue& value) {
  const std::uint32_t tag = value.tag;
  switch (value.type) {
    case TIFF_BYTE:
    case TIFF_UNDEFINED:
      return TIFFSetField(tiff, tag, int(ScalarOf<std::uint8_t>(value)));
    case TIFF_SBYTE:
      return TIFFSetField(tiff, tag, int(ScalarOf<std::int8_t>(value)));
    case TIFF_SHORT:
      return TIFFSetField(tiff, tag, int(ScalarOf<std::uint16_t>(value)));
    case TIFF_SSHORT:
      return TIFFSetField(tiff, tag, int(ScalarOf<std::int16_t>(value)));
    case TIFF_LONG:
      return TIFFSetField(tiff, tag, ScalarOf<std::uint32_t>(value));
    case TIFF_SLONG:
      return TIFFSetField(tiff, tag, ScalarOf<std::int32_t>(value));
    case TIFF_LONG8:
      return TIFFSetField(tiff, tag, ScalarOf<std::uint64_t>(value));
    case TIFF_SLONG8:
      return TIFFSetField(tiff, tag, ScalarOf<std::int64_t>(value));
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_FLOAT:
    case TIFF_DOUBLE:
      return TIFFSetField(
          tiff, tag,
          value.valueSize == 8 ? ScalarOf<double>(value) : double(ScalarOf<float>(value)));
    default:
      return false;
  }
}

// Sets the tag in the current directory by the definition libtiff has for it
// there; false when it has none or the values do not fit it.
bool WriteTag(TIFF* tiff, const TagValue& value) {
  const TIFFField* field = TIFFFindField(tiff, value.tag, TIFF_ANY);
  if (!field || TIFFFieldIsAnonymous(field) || KnownTypeOf(field) != value.type ||
      TIFFFieldSetGetSize(field) != value.valueSize || value.count == 0)
    return false;
  if (value.type == TIFF_ASCII && !TIFFFieldPassCount(field)) {
    const std::string text(
        reinterpret_cast<const char*>(value.values.data()),
        strnlen(reinterpret_cast<const char*>(value.values.data()), value.count));
    // libtiff writes a text up to its terminator, and reads a text of fixed
    // length back only at that length: an empty or a shorter text would be
    // written only to be lost by the next reader.
    const int length = TIFFFieldWriteCount(field);
    if (text.empty() || (length > 0 && std::size_t(length) != text.size() + 1)) return false;
    return TIFFSetField(tiff, value.tag, text.c_str());
  }
  if (TIFFFieldPassCount(field)) {
    const int countSize = TIFFFieldSetGetCountSize(field);
    if (countSize == 2 && value.count > 0xFFFF) return false;
    if (countSize == 0) return false;
    return TIFFSetField(tiff, value.tag, value.count, value.values.data());
  }
  const int count = TIFFFieldWriteCount(field);
  if (IsVariableCount(count) || std::uint32_t(count) != value.count) return false;
  if (count == 1) return SetScalar(tiff, value);
  return TIFFSetField(tiff, value.tag, value.values.data());
}

int WriteTags(TIFF* tiff, const TagList& tags) {
  int written = 0;
  for (const TagValue& value : tags) written += WriteTag(tiff, value) ? 1 : 0;
  return written;
}

std::optional<std::uint64_t> WriteCustomDirectory(TIFF* tiff, int (*create)(TIFF*),
                                                  const TagList& tags) {
  if (tags.empty()) return std::nullopt;
  TIFFFreeDirectory(tiff);  // creating a directory does not free the one before
  if (create(tiff) != 0 || WriteTags(tiff, tags) == 0) return std::nullopt;
  std::uint64_t offset = 0;
  if (!TIFFWriteCustomDirectory(tiff, &offset)) return std::nullopt;
  return offset;
}

// Orientation 1 alone is what any page says without the tag: no block for it,
// so that a plain TIFF does not give its results an EXIF block of nothing.
bool OnlyUprightOrientation(const ExifTags& tags) {
  if (!tags.exif.empty() || !tags.gps.empty() || tags.page.size() != 1) return false;
  const TagValue& only = tags.page.front();
  std::uint16_t value = 0;
  if (only.tag != TIFFTAG_ORIENTATION || only.count != 1 || only.values.size() != sizeof value)
    return false;
  std::memcpy(&value, only.values.data(), sizeof value);
  return value == 1;
}

std::vector<std::uint8_t> BuildExifBlock(const ExifTags& tags) {
  if (tags.empty() || OnlyUprightOrientation(tags)) return {};
  TiffOutput output("wl");  // little-endian, as cameras mostly write it
  TIFF* tiff = output.handle();
  if (!tiff) return {};
  const SubDirectoryOffsets offsets = WriteSubDirectories(tiff, tags);
  if (WritePageTags(tiff, tags, offsets) == 0 || !TIFFWriteDirectory(tiff)) return {};
  std::vector<std::uint8_t> block(std::begin(kExifPrefix), std::end(kExifPrefix));
  const std::vector<std::uint8_t> structure = output.Finish();
  block.insert(block.end(), structure.begin(), structure.end());
  return block;
}

// Where the first directory of a TIFF structure lies, from its header (which
// libtiff has checked already).
std::uint32_t FirstDirectoryOffset(std::span<const std::uint8_t> structure) {
  const std::uint8_t* p = structure.data() + 4;
  if (structure[0] == 'I')
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
  return std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 |
         std::uint32_t(p[0]) << 24;
}

}  // namespace

SubDirectoryOffsets WriteSubDirectories(TIFF* tiff, const ExifTags& tags) {
  SubDirectoryOffsets offsets;
  offsets.exif = WriteCustomDirectory(tiff, TIFFCreateEXIFDirectory, tags.exif);
  offsets.gps = WriteCustomDirectory(tiff, TIFFCreateGPSDirectory, tags.gps);
  TIFFFreeDirectory(tiff);
  TIFFCreateDirectory(tiff);
  return offsets;
}

int WritePageTags(TIFF* tiff, const ExifTags& tags, const SubDirectoryOffsets& offsets) {
  int written = WriteTags(tiff, tags.page);
  if (offsets.exif && TIFFSetField(tiff, TIFFTAG_EXIFIFD, *offsets.exif)) ++written;
  if (offsets.gps && TIFFSetField(tiff, TIFFTAG_GPSIFD, *offsets.gps)) ++written;
  return written;
}

ExifTags ParseExifBlock(std::span<const std::uint8_t> block) {
  ExifTags tags;
  if (block.size() < sizeof kExifPrefix ||
      !std::equal(std::begin(kExifPrefix), std::end(kExifPrefix), block.begin()))
    return tags;
  const std::span<const std::uint8_t> structure = block.subspan(sizeof kExifPrefix);
  TiffInput input(structure, "rh", kMetadataAllocationLimit);  // the header alone
  TIFF* tiff = input.handle();
  if (!tiff || TIFFIsBigTIFF(tiff)) return tags;
  // Opened without a directory, the handle has no tag methods yet; reading a
  // custom directory needs them.
  TIFFCreateDirectory(tiff);
  if (!TIFFReadEXIFDirectory(tiff, FirstDirectoryOffset(structure))) return tags;
  tags.page = ReadTags(tiff, kDescriptiveTags);
  ReadSubDirectories(tiff, tags);
  return tags;
}

std::vector<std::uint8_t> ReadExifBlock(TIFF* tiff) {
  ExifTags tags;
  tags.page = ReadTags(tiff, kDescriptiveTags);
  ReadSubDirectories(tiff, tags);
  return BuildExifBlock(tags);
}

}  // namespace brisklume
