/*
 * Sorts path strings in the collation order of the user's locale using ICU, taking the locale from
 * LC_ALL, LC_COLLATE or LANG, first set wins. LocaleOrder builds a permutation of indices, and
 * SortPathsByLocale applies it by moving the strings. If no collator can be created, plain
 * byte-wise comparison is used instead. Either way the sort is stable, so paths that compare equal
 * keep their input order.
 */
#include "platform/Collation.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

namespace brisklume {

namespace {

// The locale name the C library would use for collation, e.g. "de_DE.UTF-8".
std::string CollationLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return "en_US";
}

std::unique_ptr<icu::Collator> MakeCollator() {
  std::string name = CollationLocaleName();
  // "de_DE.UTF-8" becomes "de_DE" and "sr_RS@latin" becomes "sr_RS"; C and POSIX then map to
  // en_US.
  name = name.substr(0, name.find_first_of(".@"));  // drop the code set and modifier
  if (name == "C" || name == "POSIX") name = "en_US";
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale::createCanonical(name.c_str()), status));
  if (U_FAILURE(status)) return nullptr;
  collator->setStrength(icu::Collator::TERTIARY);  // case matters
  return collator;
}

}  // namespace

std::vector<std::size_t> LocaleOrder(const std::vector<std::string>& paths) {
  std::vector<std::size_t> order(paths.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::unique_ptr<icu::Collator> collator = MakeCollator();
  if (!collator) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return paths[a] < paths[b]; });
    return order;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    UErrorCode status = U_ZERO_ERROR;
    return collator->compareUTF8(icu::StringPiece(paths[a]), icu::StringPiece(paths[b]), status) ==
           UCOL_LESS;
  });
  return order;
}

void SortPathsByLocale(std::vector<std::string>& paths) {
  const std::vector<std::size_t> order = LocaleOrder(paths);
  std::vector<std::string> sorted;
  sorted.reserve(paths.size());
  // Each string is moved once, from its old index to its sorted place.
  for (const std::size_t i : order) sorted.push_back(std::move(paths[i]));
  paths = std::move(sorted);
}

}  // namespace brisklume
