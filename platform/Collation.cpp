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

void SortPathsByLocale(std::vector<std::string>& paths) {
  std::unique_ptr<icu::Collator> collator = MakeCollator();
  if (!collator) {
    std::stable_sort(paths.begin(), paths.end());
    return;
  }
  std::stable_sort(paths.begin(), paths.end(), [&](const std::string& a, const std::string& b) {
    UErrorCode status = U_ZERO_ERROR;
    return collator->compareUTF8(icu::StringPiece(a), icu::StringPiece(b), status) == UCOL_LESS;
  });
}

}  // namespace brisklume
