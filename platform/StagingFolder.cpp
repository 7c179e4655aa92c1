#include "platform/StagingFolder.h"

#include <stdlib.h>

#include <cerrno>
#include <string>

namespace brisklume {

namespace fs = std::filesystem;

StagingFolder::StagingFolder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / "brisklume-staging-XXXXXX").string();
  // mkdtemp creates the folder with mode 0700 under a name nobody could
  // have prepared in advance.
  if (!::mkdtemp(templ.data()))
    throw FileError(
        "Cannot create a staging folder in " + base.string() + ": " + SystemReason(errno), errno);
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
