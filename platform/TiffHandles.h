// libtiff handles over a file in memory or on disk, each with its own
// diagnostics. The TIFF codec reads and writes pictures through them, the
// EXIF directories their blocks.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tiffio.h>

#include "platform/FileReading.h"

namespace brisklume {

// Metadata never needs a large allocation; a block that asks for one is broken.
inline constexpr std::uint64_t kMetadataAllocationLimit = 64u << 20;

// ---------------------------------------------------------------------------
// Memory files: libtiff reads and writes through these procedures.

inline std::optional<std::uint64_t> SeekTarget(std::uint64_t position, std::uint64_t size,
                                               toff_t offset, int whence) {
  const std::uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position : size;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return std::nullopt;
  // libtiff passes negative relative offsets as their two's complement.
  const std::uint64_t target = base + offset;
  if (target > std::uint64_t(INT64_MAX)) return std::nullopt;
  return target;
}

inline void NoUnmapping(thandle_t, void*, toff_t) {}
inline int NothingToClose(thandle_t) { return 0; }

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
  // Bytes in memory are libtiff's mapping of the file: it reads them in
  // place. A file on disk is never mapped (one cut short under its mapping
  // would end the process).
  static int Map(thandle_t self, void** base, toff_t* size) {
    auto& s = *static_cast<ReadStream*>(self);
    if (s.file_) return 0;
    *base = const_cast<std::uint8_t*>(s.bytes_.data());
    *size = s.size_;
    return 1;
  }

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
  static int Map(thandle_t, void**, toff_t*) { return 0; }  // it grows as it is written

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
                                      Stream::Seek, NothingToClose, Stream::Size, Stream::Map,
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

}  // namespace brisklume
