/*
 * Finds picture files beneath a folder, tests whether a path is a folder, and opens or makes
 * chains of folders without following links. FindPictures hands one result list to the recursive
 * SearchFolder, which lists a folder, keeps the picture-named entries, and only then descends into
 * its non-hidden subfolders, passing over the one whose identity is `leaveOut`. OpenFolder owns
 * one descriptor. Beneath takes a duplicate of it and walks the parts of a relative path with
 * openat, each part opened relative to the folder already held, and hands the last descriptor to a
 * new OpenFolder. MakeFoldersBeneath is Beneath with making turned on.
 */
#include "platform/Folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileDescriptor.h"
#include "platform/Picture.h"

namespace brisklume {

namespace fs = std::filesystem;

namespace {

// Searches a folder and its subfolders. A folder that cannot be read goes
// into `unreadable` with its reason when that is given; otherwise it raises.
void SearchFolder(const fs::path& folder, std::vector<std::string>& found,
                  std::vector<std::string>* unreadable, const std::optional<FileIdentity>& leaveOut,
                  std::vector<std::string>* leftOut) {
  // The reason names the folder, as "pics/old: Permission denied". Without a list, the whole
  // search stops with a throw; with one, the reason is recorded and the caller goes on with the
  // next sibling.
  auto cannotRead = [&](const std::error_code& ec) {
    const std::string problem = folder.string() + ": " + ec.message();
    if (!unreadable) throw FileError("Cannot read folder " + problem);
    unreadable->push_back(problem);
  };
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return cannotRead(ec);
  std::vector<fs::path> subfolders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const fs::path& path = entry.path();
    // is_directory and is_regular_file follow links, so this test must come first; otherwise a
    // link to a folder would be searched.
    if (entry.is_symlink(ec)) {
      // A link to a picture counts; a link to a folder could loop.
      if (entry.is_regular_file(ec) && HasPictureExtension(path)) found.push_back(path.string());
    } else if (entry.is_directory(ec)) {
      // rfind with position 0 tests only the first character, so any folder whose name starts with
      // a dot, such as ".cache", is left out.
      if (path.filename().string().rfind('.', 0) != 0) subfolders.push_back(path);
    } else if (entry.is_regular_file(ec) && HasPictureExtension(path)) {
      found.push_back(path.string());
    } else if (HasPictureExtension(path) && (entry.is_fifo(ec) || entry.is_character_file(ec) ||
                                             entry.is_block_file(ec) || entry.is_socket(ec))) {
      // Named like a picture but none: listed, so that its skip says why.
      found.push_back(path.string());
    }
  }
  if (ec) cannotRead(ec);  // what was found before the failure still counts
  // Subfolders are searched only after the whole listing, so a folder's own pictures come before
  // its subfolders' pictures in `found`.
  for (const fs::path& sub : subfolders) {
    // An unreachable subfolder gives an empty identity, which never equals a set `leaveOut`. Such
    // a folder is searched, and its failure is reported there.
    if (leaveOut && IdentityOf(sub) == leaveOut) {
      if (leftOut) leftOut->push_back(sub.string());
      continue;
    }
    SearchFolder(sub, found, unreadable, leaveOut, leftOut);
  }
}

}  // namespace

bool IsExistingFolder(const fs::path& path) {
  std::error_code ec;
  // An empty path gives false without a check; an error from is_directory also gives false.
  return !path.empty() && fs::is_directory(path, ec);
}

void MakeFoldersBeneath(const fs::path& root, const std::string& relative) {
  OpenFolder(root).Beneath(relative, true);
}

// An empty path opens the working folder ".", while path_ stays empty, so messages and paths built
// from it are relative.
OpenFolder::OpenFolder(const fs::path& path)
    : fd_(::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      path_(path) {
  if (fd_ < 0) throw FileError("Cannot open " + path.string() + ": " + SystemReason(errno), errno);
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  // With -1, the moved-from object's destructor closes nothing.
  other.fd_ = -1;
}

OpenFolder OpenFolder::Beneath(const std::string& relative, bool make) const {
  // The walk works on a duplicate, so this folder's own descriptor stays open and unchanged.
  FileDescriptor folder(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
  if (folder.fd < 0)
    throw FileError("Cannot open " + path_.string() + ": " + SystemReason(errno), errno);
  fs::path reached = path_;
  // "a/b/" gives the parts "a", "b" and "", and the empty part is skipped.
  for (const fs::path& part : fs::path(relative)) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    // Parts before the ".." may already have been made: with "a/../b", "a" exists before this
    // throws.
    if (name == "..") throw FileError("The folder " + relative + " leads out of " + path_.string());
    reached /= name;
    // EEXIST is accepted whatever the entry is; the openat below decides whether it can be used as
    // a folder.
    if (make && ::mkdirat(folder.fd, name.c_str(), 0755) != 0 && errno != EEXIST)
      throw FileError("Cannot create the folder " + reached.string() + ": " + SystemReason(errno),
                      errno);
    const int next =
        ::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int error = errno;
      // The stat only chooses the message. The reported error is the openat's errno saved above,
      // because fstatat may change errno.
      struct stat info {};
      if (::fstatat(folder.fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(info.st_mode))
        throw FileError(reached.string() +
                        " is a symbolic link; results are not written through it");
      throw FileError("Cannot use the folder " + reached.string() + ": " +
                          (error == ENOTDIR ? std::string("not a folder") : SystemReason(error)),
                      error);
    }
    ::close(folder.fd);
    // folder.fd now holds the child's descriptor; the parent's was closed just above.
    folder.fd = next;
  }
  const int fd = folder.fd;
  // Set to -1 so that `folder` no longer holds the descriptor the new OpenFolder now owns.
  folder.fd = -1;
  // With an empty `relative`, no part is opened, and the result is a second descriptor of this
  // folder under the same path.
  return OpenFolder(fd, reached);
}

bool HasPictureExtension(const fs::path& path) {
  // Only the last extension is tested: "a.png.txt" gives ".txt".
  return IsPictureExtension(path.extension().string());
}

std::vector<std::string> FindPictures(const fs::path& folder, std::vector<std::string>* unreadable,
                                      const std::optional<FileIdentity>& leaveOut,
                                      std::vector<std::string>* leftOut) {
  std::vector<std::string> found;
  SearchFolder(folder, found, unreadable, leaveOut, leftOut);
  return found;
}

}  // namespace brisklume
