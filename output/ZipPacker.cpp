#include "output/ZipPacker.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <exception>
#include <fstream>
#include <memory>
#include <new>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/PictureFormats.h"
#include "platform/WriteThrough.h"

namespace brisklume {
namespace {

namespace fs = std::filesystem;

// Files that gain nothing from Deflate besides the pictures the format
// table marks so: archives and compressed media.
constexpr std::array<std::string_view, 21> kStoredExtensions = {
    "z",   "zip", "zoo",  "arc", "lzh", "arj", "taz", "tgz",    "lha", "rar", "ace",
    "cab", "gz",  "gzip", "jar", "7zp", "mp3", "wmv", "dvr-ms", "wma", "avi"};

constexpr int kDeflateLevel = 9;

struct ArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveDiscard>;

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourceHandle = std::unique_ptr<zip_source_t, SourceFree>;

std::string ErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string ErrorText(zip_error_t* error) { return zip_error_strerror(error); }

// The errno behind a libzip error, when a failing system call or allocation
// caused it; 0 otherwise.
int SystemErrorOf(zip_error_t* error) {
  if (zip_error_code_zip(error) == ZIP_ER_MEMORY) return ENOMEM;
  return zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// One staged file as it goes into the archive.
struct PlannedEntry {
  std::string path;
  std::string name;  // entry name: the plain file name
  std::uint64_t size = 0;
  zip_uint64_t index = 0;  // position in the archive, which is the writing order
};

ArchiveHandle OpenArchive(const std::string& target) {
  std::error_code ec;
  if (fs::is_directory(target, ec))
    throw PackError("Cannot write ZIP archive " + Quoted(target) + ": a folder has that name");
  int code = ZIP_ER_OK;
  ArchiveHandle archive(zip_open(target.c_str(), ZIP_CREATE, &code));
  if (!archive)
    throw PackError("Cannot open ZIP archive " + Quoted(target) + ": " + ErrorText(code),
                    code == ZIP_ER_MEMORY ? ENOMEM : 0);
  return archive;
}

void SetCompression(zip_t* archive, const PlannedEntry& entry) {
  const bool stored = IsStoredInZip(entry.name);
  if (zip_set_file_compression(archive, entry.index, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                               stored ? 0 : kDeflateLevel) != 0)
    throw PackError("Cannot set the compression of " + Quoted(entry.name) + ": " +
                    ErrorText(zip_get_error(archive)));
}

// Length of the well-formed UTF-8 sequence at `at` (overlong forms,
// surrogates and code points past U+10FFFF are not), or 0.
std::size_t Utf8SequenceAt(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                       : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                      : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  const unsigned char second = byte(at + 1);
  if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) ||
      (lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F))
    return 0;
  return length;
}

// The entry name of a file: its name as it is when that is UTF-8, as ZIP
// names are marked to be. A name from a system that wrote it in a legacy
// code page has its stray bytes read as Latin-1 (so "caf\xE9.jpg" enters as
// "café.jpg"), or, when that name is already taken in the archive, written
// as %XX, rather than failing the whole archive.
std::string EntryName(const std::string& fileName, bool latin1) {
  std::string name;
  for (std::size_t at = 0; at < fileName.size();) {
    if (const std::size_t length = Utf8SequenceAt(fileName, at)) {
      name.append(fileName, at, length);
      at += length;
      continue;
    }
    const auto stray = static_cast<unsigned char>(fileName[at++]);
    if (latin1) {
      name += static_cast<char>(0xC0 | (stray >> 6));
      name += static_cast<char>(0x80 | (stray & 0x3F));
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      name += '%';
      name += kHex[stray >> 4];
      name += kHex[stray & 0x0F];
    }
  }
  return name;
}

PlannedEntry AddStagedFile(zip_t* archive, const std::string& path, const std::string& name) {
  PlannedEntry entry{path, name};
  std::error_code ec;
  entry.size = fs::file_size(path, ec);
  if (ec) throw PackError("Cannot read staged file " + Quoted(path) + ": " + ec.message());

  zip_error_t error;
  zip_error_init(&error);
  SourceHandle source(zip_source_file_create(path.c_str(), 0, -1, &error));
  if (!source) {
    std::string text = ErrorText(&error);
    zip_error_fini(&error);
    throw PackError("Cannot read staged file " + Quoted(path) + ": " + text);
  }
  zip_error_fini(&error);

  const zip_int64_t index =
      zip_file_add(archive, entry.name.c_str(), source.get(), ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0)
    throw PackError("Cannot add " + Quoted(path) +
                    " to the ZIP archive: " + ErrorText(zip_get_error(archive)));
  source.release();  // the archive owns it now
  entry.index = static_cast<zip_uint64_t>(index);
  SetCompression(archive, entry);
  return entry;
}

// Entries in the order libzip writes them, which is by archive index: a
// replaced entry keeps the place of the one it replaces.
std::vector<PlannedEntry> AddStagedFiles(zip_t* archive, const std::vector<std::string>& files) {
  std::set<std::string> names;  // of this packing: the file names, then the entries' too
  for (const std::string& file : files) names.insert(fs::path(file).filename().string());
  std::vector<PlannedEntry> entries;
  entries.reserve(files.size());
  for (const std::string& file : files) {
    const std::string fileName = fs::path(file).filename().string();
    std::string name = EntryName(fileName, true);
    // The Latin-1 reading may meet the name of another staged file, and so,
    // rarely, may the %XX one: never let one entry replace another.
    if (name != fileName && !names.insert(name).second) {
      name = EntryName(fileName, false);
      if (!names.insert(name).second)
        throw PackError("Cannot pack " + Quoted(file) +
                        ": its name would enter the ZIP archive as " + Quoted(name) +
                        ", the name of another result");
    }
    entries.push_back(AddStagedFile(archive, file, name));
  }
  std::sort(entries.begin(), entries.end(),
            [](const PlannedEntry& a, const PlannedEntry& b) { return a.index < b.index; });
  return entries;
}

// Turns libzip's overall progress into per-file reports. libzip gives every
// entry of the archive (kept old ones included) an equal slice of 0..1 in
// index order and moves through a slice as the entry's data goes out; within
// a slice the position is the fraction of the entry's bytes written.
class ProgressTracker {
 public:
  ProgressTracker(const std::vector<PlannedEntry>& entries, zip_uint64_t archiveEntries,
                  const PackProgressHandler& handler)
      : entries_(entries), archiveEntries_(archiveEntries), handler_(handler) {
    for (const PlannedEntry& entry : entries_) totalBytes_ += entry.size;
  }

  // Called by libzip while it writes; reports what has changed since.
  void Update(double overall) {
    const double position = overall * static_cast<double>(archiveEntries_);
    while (next_ < entries_.size() && position + kSlack >= entries_[next_].index + 1.0) Complete();
    if (next_ < entries_.size() && position + kSlack >= entries_[next_].index)
      Report(std::clamp(position - entries_[next_].index, 0.0, 1.0));
  }

  // The files libzip wrote without telling get their 100 % now.
  void Finish() {
    while (next_ < entries_.size()) Complete();
  }

 private:
  static constexpr double kSlack = 1e-9;  // libzip's slice bounds are rounded

  void Complete() {
    Report(1.0);
    bytesBefore_ += entries_[next_].size;
    ++next_;
  }

  void Report(double itemFraction) {
    const PlannedEntry& entry = entries_[next_];
    const auto itemBytes =
        static_cast<std::uint64_t>(itemFraction * static_cast<double>(entry.size));
    PackProgress progress;
    progress.itemPercent = itemFraction >= 1.0 ? 100 : Percent(itemBytes, entry.size);
    progress.totalPercent =
        totalBytes_ > 0 ? Percent(bytesBefore_ + itemBytes, totalBytes_)
                        : static_cast<int>(std::floor(100.0 * (next_ + itemFraction) /
                                                      static_cast<double>(entries_.size())));
    progress.fileNumber = static_cast<int>(next_) + 1;
    progress.fileCount = static_cast<int>(entries_.size());
    progress.fileName = entry.name;
    if (progress.fileNumber == last_.fileNumber && progress.itemPercent == last_.itemPercent &&
        progress.totalPercent == last_.totalPercent)
      return;
    last_ = progress;
    if (handler_) handler_(progress);
  }

  // Rounded down, so that 100 means done.
  static int Percent(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(part, whole) * 100 / whole);
  }

  const std::vector<PlannedEntry>& entries_;
  zip_uint64_t archiveEntries_;
  const PackProgressHandler& handler_;
  std::uint64_t totalBytes_ = 0;
  std::uint64_t bytesBefore_ = 0;  // of the files already complete
  std::size_t next_ = 0;           // first file not yet complete
  PackProgress last_;
};

// Runs the tracker from inside zip_close. An exception of the progress
// handler must not unwind through libzip: it is kept, the writing is
// cancelled, and it is thrown again once zip_close has returned.
struct CloseState {
  ProgressTracker& tracker;
  std::exception_ptr failure;
};

void OnZipProgress(zip_t*, double overall, void* state) {
  auto& close = *static_cast<CloseState*>(state);
  if (close.failure) return;
  try {
    close.tracker.Update(overall);
  } catch (...) {
    close.failure = std::current_exception();
  }
}

int OnZipCancel(zip_t*, void* state) { return static_cast<CloseState*>(state)->failure ? 1 : 0; }

bool IsReadable(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && std::ifstream(path, std::ios::binary).is_open();
}

// libzip only says what went wrong, not with which file.
[[noreturn]] void ThrowCloseError(zip_t* archive, const std::string& target,
                                  const std::vector<PlannedEntry>& entries) {
  const std::string reason = ErrorText(zip_get_error(archive));
  for (const PlannedEntry& entry : entries)
    if (!IsReadable(entry.path))
      throw PackError("Cannot read staged file " + Quoted(entry.path) + " for ZIP archive " +
                      Quoted(target) + ": " + reason);
  throw PackError("Cannot write ZIP archive " + Quoted(target) + ": " + reason,
                  SystemErrorOf(zip_get_error(archive)));
}

// Writes the archive; on failure it is discarded, which leaves the target
// as it was, since libzip writes to a temporary file and renames it at the end.
void WriteArchive(ArchiveHandle archive, const std::string& target,
                  const std::vector<PlannedEntry>& entries, const PackProgressHandler& handler) {
  const auto archiveEntries = static_cast<zip_uint64_t>(zip_get_num_entries(archive.get(), 0));
  ProgressTracker tracker(entries, archiveEntries, handler);
  CloseState state{tracker, nullptr};
  // A step of 1 % of one entry's slice, however many entries the archive has.
  const double precision = 0.01 / static_cast<double>(archiveEntries);
  if (zip_register_progress_callback_with_state(archive.get(), precision, OnZipProgress, nullptr,
                                                &state) != 0 ||
      zip_register_cancel_callback_with_state(archive.get(), OnZipCancel, nullptr, &state) != 0)
    throw std::bad_alloc();  // libzip fails these only when it cannot allocate
  if (zip_close(archive.get()) != 0) {
    if (state.failure) std::rethrow_exception(state.failure);
    ThrowCloseError(archive.get(), target, entries);
  }
  archive.release();  // zip_close freed it
  if (state.failure) std::rethrow_exception(state.failure);
  tracker.Finish();
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Copies the complete archive into the device or FIFO, then removes it.
void CopyToStream(const std::string& archivePath, const WriteTarget& target,
                  const std::string& shown) {
  try {
    FileDescriptor archive(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (archive.fd < 0)
      throw FileError("Cannot read " + archivePath + ": " + SystemReason(errno), errno);
    FileDescriptor out(OpenStreamTarget(target));
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
      const ssize_t n = ::read(archive.fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw FileError("Cannot read " + archivePath + ": " + SystemReason(errno), errno);
      if (n == 0) break;
      WriteAllTo(out.fd, {buffer.data(), std::size_t(n)}, shown);
    }
  } catch (const FileError& error) {
    ::unlink(archivePath.c_str());
    throw PackError("Cannot write ZIP archive " + Quoted(shown) + ": " + error.what(),
                    error.systemError());
  }
  ::unlink(archivePath.c_str());
}

}  // namespace

bool IsStoredInZip(const fs::path& file) {
  const std::string extension = file.extension().string();
  if (extension.size() < 2) return false;
  const std::string key = LowerAscii(extension.substr(1));
  if (const std::optional<PictureFormat> picture = FormatOfExtension(extension))
    return InfoOf(*picture).storedInZip;
  return std::find(kStoredExtensions.begin(), kStoredExtensions.end(), key) !=
         kStoredExtensions.end();
}

PackResult PackToZip(const fs::path& StagingFolder, const std::string& TargetFile,
                     const PackProgressHandler& progress) {
  const std::vector<std::string> files = ListStagedFiles(StagingFolder);
  if (files.empty())
    throw PackError("Nothing to pack into ZIP archive " + Quoted(TargetFile) + ": no file in " +
                    Quoted(StagingFolder.string()));
  // A link is written through to its file, which it keeps leading to; a
  // device or a FIFO takes the archive as it is copied in, once complete.
  WriteTarget target;
  try {
    target = ResolveWriteTarget(TargetFile);
  } catch (const FileError& error) {
    throw PackError(error.what(), error.systemError());
  }
  const std::string archivePath =
      target.stream() ? (StagingFolder / ".brisklume-package.zip").string() : target.path.string();
  ArchiveHandle archive = OpenArchive(archivePath);
  const std::vector<PlannedEntry> entries = AddStagedFiles(archive.get(), files);
  WriteArchive(std::move(archive), TargetFile, entries, progress);
  if (target.stream()) CopyToStream(archivePath, target, TargetFile);
  PackResult result;
  result.packed = static_cast<int>(entries.size());
  return result;
}

}  // namespace brisklume
