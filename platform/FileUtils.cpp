#include "FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

namespace brisklume {

namespace fs = std::filesystem;

namespace {

std::string Reason(int error) { return std::strerror(error); }

// Closes a file descriptor on every way out.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f) : fd(f) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
};

std::string RandomSuffix() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix(10, 'x');
  for (char& c : suffix) c = kAlphabet[random() % (sizeof kAlphabet - 1)];
  return suffix;
}

void WriteAll(int fd, std::span<const std::uint8_t> bytes, const fs::path& shownPath) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("Cannot write " + shownPath.string() + ": " + Reason(errno));
    }
    done += std::size_t(n);
  }
}

bool HasPictureExtension(const fs::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return extension == ".jpg" || extension == ".jpeg" || extension == ".bmp" ||
         extension == ".gif" || extension == ".png";
}

void SearchFolder(const fs::path& folder, std::vector<std::string>& found) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw FileError("Cannot read folder " + folder.string() + ": " + ec.message());
  std::vector<fs::path> subfolders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const fs::path& path = entry.path();
    if (entry.is_symlink(ec)) {
      // A link to a picture counts; a link to a folder could loop.
      if (entry.is_regular_file(ec) && HasPictureExtension(path)) found.push_back(path.string());
    } else if (entry.is_directory(ec)) {
      if (path.filename().string().rfind('.', 0) != 0) subfolders.push_back(path);
    } else if (entry.is_regular_file(ec) && HasPictureExtension(path)) {
      found.push_back(path.string());
    }
  }
  if (ec) throw FileError("Cannot read folder " + folder.string() + ": " + ec.message());
  for (const fs::path& sub : subfolders) SearchFolder(sub, found);
}

}  // namespace

std::vector<std::uint8_t> ReadFileBytes(const fs::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) throw FileError("Cannot open " + path.string() + ": " + Reason(errno));
  struct stat info {};
  if (::fstat(file.fd, &info) != 0)
    throw FileError("Cannot read " + path.string() + ": " + Reason(errno));
  if (!S_ISREG(info.st_mode)) throw FileError("Not a regular file: " + path.string());
  std::vector<std::uint8_t> bytes(std::size_t(info.st_size));
  std::size_t done = 0;
  while (true) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);  // the file may have grown
    const ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("Cannot read " + path.string() + ": " + Reason(errno));
    }
    if (n == 0) break;
    done += std::size_t(n);
  }
  bytes.resize(done);
  return bytes;
}

void WriteFileAtomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = folder / (kTemporaryFilePrefix + RandomSuffix() + ".tmp");
    // 0666 less the umask, as for any new file.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST)
      throw FileError("Cannot create a file in " + folder.string() + ": " + Reason(errno));
  }
  if (fd < 0) throw FileError("Cannot create a temporary file in " + folder.string());
  FileDescriptor file(fd);
  try {
    WriteAll(file.fd, bytes, target);
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
      ::fchmod(file.fd, existing.st_mode & 07777);
    if (::close(file.fd) != 0) {
      file.fd = -1;
      throw FileError("Cannot write " + target.string() + ": " + Reason(errno));
    }
    file.fd = -1;
    if (::rename(temporary.c_str(), target.c_str()) != 0)
      throw FileError("Cannot replace " + target.string() + ": " + Reason(errno));
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

bool IsExistingFolder(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

std::vector<std::string> FindPictures(const fs::path& folder) {
  std::vector<std::string> found;
  SearchFolder(folder, found);
  return found;
}

StagingFolder::StagingFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / "brisklume-staging-XXXXXX").string();
  // mkdtemp creates the folder with mode 0700 under a name nobody could
  // have prepared in advance.
  if (!::mkdtemp(templ.data()))
    throw FileError("Cannot create a staging folder in " + base.string() + ": " + Reason(errno));
  path_ = templ;
}

StagingFolder::~StagingFolder() {
  try {
    remove();
  } catch (...) {
  }
}

void StagingFolder::clear() {
  std::error_code ec;
  for (fs::directory_iterator it(path_, ec), end; !ec && it != end; it.increment(ec))
    fs::remove_all(it->path(), ec);  // removes links themselves, never their targets
}

void StagingFolder::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) throw FileError("Cannot remove staging folder " + path_.string() + ": " + ec.message());
  path_.clear();
}

}  // namespace brisklume
