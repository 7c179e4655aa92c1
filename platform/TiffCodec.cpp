#include "platform/TiffCodec.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <tiffio.h>

#include "platform/Iptc.h"
#include "platform/PictureError.h"
#include "platform/Xmp.h"

namespace brisklume {

namespace {

// ---------------------------------------------------------------------------
// Memory files: libtiff reads and writes through these procedures.

std::optional<std::uint64_t> SeekTarget(std::uint64_t position, std::uint64_t size, toff_t offset,
                                        int whence) {
  const std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position : size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return std::nullopt;
  // libtiff passes negative relative offsets as their two's complement.
  const std::uint64_t target = base + offset;
  if (target > std::uint64_t(INT64_MAX)) return std::nullopt;
  return target;
}

int NoMapping(thandle_t, void**, toff_t*) { return 0; }
void NoUnmapping(thandle_t, void*, toff_t) {}
int NothingToClose(thandle_t) { return 0; }

// A file the caller owns, read in place: bytes in memory, or a file on disk
// read piece by piece where libtiff asks.
class ReadStream {
 public:
  explicit ReadStream(std::span<const std::uint8_t> bytes) : bytes_(bytes), size_(bytes.size()) {}
  explicit ReadStream(const ReadOnlyFile& file) : file_(&file), size_(file.size()) {}

  static tmsize_t Read(thandle_t self, void* to, tmsize_t size) {
    auto& s = *static_cast<ReadStream*>(self);
    if (size < 0 || s.position_ >= s.size_) return 0;
    const std::size_t count = std::min<std::uint64_t>(std::uint64_t(size), s.size_ - s.position_);
    const std::size_t got = s.ReadAt(s.position_, {static_cast<std::uint8_t*>(to), count});
    s.position_ += got;
    return tmsize_t(got);
  }
  static tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
  static toff_t Seek(thandle_t self, toff_t offset, int whence) {
    auto& s = *static_cast<ReadStream*>(self);
    const auto target = SeekTarget(s.position_, s.size_, offset, whence);
    if (!target) return toff_t(-1);
    s.position_ = *target;
    return s.position_;
  }
  static toff_t Size(thandle_t self) { return static_cast<ReadStream*>(self)->size_; }

 private:
  // Called from inside libtiff, so it must not throw: a failed read is a
  // short one, which libtiff reports.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) const noexcept {
    if (!file_) {
      std::memcpy(into.data(), bytes_.data() + offset, into.size());
      return into.size();
    }
    try {
      return file_->ReadInto(offset, into);
    } catch (...) {
      return 0;
    }
  }

  std::span<const std::uint8_t> bytes_;
  const ReadOnlyFile* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

// A file that grows as libtiff writes it.
class WriteStream {
 public:
  static tmsize_t Read(thandle_t self, void* to, tmsize_t size) {
    auto& s = *static_cast<WriteStream*>(self);
    if (size < 0 || s.position_ >= s.bytes_.size()) return 0;
    const std::size_t count =
        std::min<std::uint64_t>(std::uint64_t(size), s.bytes_.size() - s.position_);
    std::memcpy(to, s.bytes_.data() + s.position_, count);
    s.position_ += count;
    return tmsize_t(count);
  }
  // Called from inside libtiff, so it must not throw: running out of memory
  // becomes a short write, which libtiff reports.
  static tmsize_t Write(thandle_t self, void* from, tmsize_t size) {
    auto& s = *static_cast<WriteStream*>(self);
    if (size < 0) return -1;
    try {
      const std::uint64_t end = s.position_ + std::uint64_t(size);
      if (end > s.bytes_.size()) s.bytes_.resize(end);
      std::memcpy(s.bytes_.data() + s.position_, from, std::size_t(size));
      s.position_ = end;
      return size;
    } catch (...) {
      return -1;
    }
  }
  static toff_t Seek(thandle_t self, toff_t offset, int whence) {
    auto& s = *static_cast<WriteStream*>(self);
    const auto target = SeekTarget(s.position_, s.bytes_.size(), offset, whence);
    if (!target) return toff_t(-1);
    s.position_ = *target;
    return s.position_;
  }
  static toff_t Size(thandle_t self) { return static_cast<WriteStream*>(self)->bytes_.size(); }

  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

// ---------------------------------------------------------------------------
// Handles: each with its own diagnostics, since workers decode at once.

// The first error libtiff reports on a handle, which names the cause better
// than the ones that follow from it. Warnings are about files libtiff still
// reads, so they are dropped.
class Diagnostics {
 public:
  static int OnError(TIFF*, void* self, const char*, const char* format, va_list args) {
    auto& d = *static_cast<Diagnostics*>(self);
    if (d.message_[0] == '\0') std::vsnprintf(d.message_, sizeof d.message_, format, args);
    return 1;  // handled: libtiff's process-wide handler stays silent
  }
  static int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

  std::string Message() const { return message_[0] ? message_ : "libtiff gave no reason"; }

 private:
  char message_[512] = "";
};

struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OpenOptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

template <typename Stream>
TiffHandle OpenHandle(const char* mode, Stream& stream, Diagnostics& diagnostics,
                      std::uint64_t maxSingleAllocation) {
  std::unique_ptr<TIFFOpenOptions, OpenOptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Diagnostics::OnError, &diagnostics);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Diagnostics::OnWarning, &diagnostics);
  TIFFOpenOptionsSetMaxSingleMemAlloc(
      options.get(), tmsize_t(std::min<std::uint64_t>(maxSingleAllocation, INT64_MAX)));
  return TiffHandle(TIFFClientOpenExt("memory", mode, &stream, Stream::Read, Stream::Write,
                                      Stream::Seek, NothingToClose, Stream::Size, NoMapping,
                                      NoUnmapping, options.get()));
}

// Bytes in memory opened for reading; handle() is null when libtiff refused them.
class TiffInput {
 public:
  template <typename Source>  // bytes in memory or a file
  TiffInput(const Source& source, const char* mode, std::uint64_t maxSingleAllocation)
      : stream_(source), tiff_(OpenHandle(mode, stream_, diagnostics_, maxSingleAllocation)) {}
  TiffInput(const TiffInput&) = delete;
  TiffInput& operator=(const TiffInput&) = delete;

  TIFF* handle() const { return tiff_.get(); }
  std::string error() const { return diagnostics_.Message(); }

 private:
  ReadStream stream_;  // the stream and the diagnostics outlive the handle
  Diagnostics diagnostics_;
  TiffHandle tiff_;
};

// A file written into memory.
class TiffOutput {
 public:
  explicit TiffOutput(const char* mode)
      : tiff_(OpenHandle(mode, stream_, diagnostics_, std::uint64_t(INT64_MAX))) {}
  TiffOutput(const TiffOutput&) = delete;
  TiffOutput& operator=(const TiffOutput&) = delete;

  TIFF* handle() const { return tiff_.get(); }
  std::string error() const { return diagnostics_.Message(); }

  // The file's bytes, once every directory has been written.
  std::vector<std::uint8_t> Finish() {
    tiff_.reset();
    return stream_.Take();
  }

 private:
  WriteStream stream_;
  Diagnostics diagnostics_;
  TiffHandle tiff_;
};

// ---------------------------------------------------------------------------
// Tags: copied between handles through libtiff's own field definitions, so
// that libtiff parses and writes every directory; a tag it does not know, or
// whose values do not fit its definition, is left out.

// One tag's values as libtiff stores them: `count` values of the tag's type,
// `valueSize` bytes each (rationals as float or double, as the field says).
struct TagValue {
  std::uint32_t tag = 0;
  TIFFDataType type = TIFF_NOTYPE;
  int valueSize = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> values;
};
using TagList = std::vector<TagValue>;

// The tags an EXIF block carries.
struct ExifTags {
  TagList page;  // the descriptive tags of the page (IFD0)
  TagList exif;  // the EXIF directory
  TagList gps;   // the GPS directory
  bool empty() const { return page.empty() && exif.empty() && gps.empty(); }
};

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

struct SubDirectoryOffsets {
  std::optional<std::uint64_t> exif;
  std::optional<std::uint64_t> gps;
};

std::optional<std::uint64_t> WriteCustomDirectory(TIFF* tiff, int (*create)(TIFF*),
                                                  const TagList& tags) {
  if (tags.empty()) return std::nullopt;
  TIFFFreeDirectory(tiff);  // creating a directory does not free the one before
  if (create(tiff) != 0 || WriteTags(tiff, tags) == 0) return std::nullopt;
  std::uint64_t offset = 0;
  if (!TIFFWriteCustomDirectory(tiff, &offset)) return std::nullopt;
  return offset;
}

// Writes the EXIF and GPS directories ahead of the page that will point to
// them, then opens that page's directory.
SubDirectoryOffsets WriteSubDirectories(TIFF* tiff, const ExifTags& tags) {
  SubDirectoryOffsets offsets;
  offsets.exif = WriteCustomDirectory(tiff, TIFFCreateEXIFDirectory, tags.exif);
  offsets.gps = WriteCustomDirectory(tiff, TIFFCreateGPSDirectory, tags.gps);
  TIFFFreeDirectory(tiff);
  TIFFCreateDirectory(tiff);
  return offsets;
}

// The page's own tags and its pointers to the directories written before.
int WritePageTags(TIFF* tiff, const ExifTags& tags, const SubDirectoryOffsets& offsets) {
  int written = WriteTags(tiff, tags.page);
  if (offsets.exif && TIFFSetField(tiff, TIFFTAG_EXIFIFD, *offsets.exif)) ++written;
  if (offsets.gps && TIFFSetField(tiff, TIFFTAG_GPSIFD, *offsets.gps)) ++written;
  return written;
}

// ---------------------------------------------------------------------------
// EXIF blocks: "Exif\0\0" and a TIFF structure, written and read by libtiff.

constexpr std::uint8_t kExifSignature[] = {'E', 'x', 'i', 'f', 0, 0};
// Metadata never needs a large allocation; a block that asks for one is broken.
constexpr std::uint64_t kMetadataAllocationLimit = 64u << 20;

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
  std::vector<std::uint8_t> block(std::begin(kExifSignature), std::end(kExifSignature));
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

// The tags of an EXIF block from any source. Its first directory describes no
// image, so libtiff reads it as a custom directory, to which the page's tags
// are unknown: they arrive with the types the block gives them.
ExifTags ParseExifBlock(std::span<const std::uint8_t> block) {
  ExifTags tags;
  if (block.size() < sizeof kExifSignature ||
      !std::equal(std::begin(kExifSignature), std::end(kExifSignature), block.begin()))
    return tags;
  const std::span<const std::uint8_t> structure = block.subspan(sizeof kExifSignature);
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
std::uint32_t RowsPerBand(TIFF* tiff, std::uint32_t height) {
  constexpr std::uint32_t kBandRows = 256;
  std::uint32_t unit = 0;
  if (TIFFIsTiled(tiff))
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &unit);
  else
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &unit);
  unit = std::clamp<std::uint32_t>(unit, 1, height);
  return std::min(height, unit * std::max<std::uint32_t>(1, kBandRows / unit));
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

// The page's descriptive tags and EXIF and GPS directories as an EXIF block.
// A broken EXIF directory loses the block, not the picture.
std::vector<std::uint8_t> ReadExifBlock(TIFF* tiff) {
  ExifTags tags;
  tags.page = ReadTags(tiff, kDescriptiveTags);
  ReadSubDirectories(tiff, tags);
  return BuildExifBlock(tags);
}

// ---------------------------------------------------------------------------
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

}  // namespace

TiffPicture DecodeTiff(std::span<const std::uint8_t> file, std::uint64_t maxPixels) {
  return DecodeFirstPage(TiffInput(file, "r", MaxSingleAllocation(maxPixels)), maxPixels);
}

TiffPicture DecodeTiff(const ReadOnlyFile& file, std::uint64_t maxPixels) {
  return DecodeFirstPage(TiffInput(file, "r", MaxSingleAllocation(maxPixels)), maxPixels);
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
