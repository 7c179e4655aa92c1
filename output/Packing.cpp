#include "output/Packing.h"

#include "platform/Collation.h"

namespace brisklume {

std::vector<std::string> ListStagedFiles(const std::filesystem::path& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) files.push_back(it->path().string());
  SortPathsByLocale(files);  // the image list's order, for the default names
  return files;
}

}  // namespace brisklume
