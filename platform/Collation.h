// Locale-aware ordering of paths, as the image list shows them.
#pragma once

#include <string>
#include <vector>

namespace brisklume {

// Sorts ascending by the whole path text with the collation of the user's
// locale (LC_ALL, LC_COLLATE, LANG), upper and lower case told apart. The
// sort is stable, so equal paths (duplicates) keep their relative order.
// Falls back to byte order when no collator can be made.
void SortPathsByLocale(std::vector<std::string>& paths);

// The positions of the paths in the order SortPathsByLocale gives them, for
// sorting what goes with each path along with it.
std::vector<std::size_t> LocaleOrder(const std::vector<std::string>& paths);

}  // namespace brisklume
