// The message-string table: translations of the program's message strings
// by numeric identifier. Worker threads look texts up while the main thread
// may load a new table, so the table is immutable once published and a new
// one replaces it as a whole.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/lang/LanguageFile.h"

namespace brisklume::ui {

class TResStringer {
 public:
  using TTable = std::vector<TResString>;

  // Publishes the entries of a message-string section. They are sorted by
  // identifier, keeping the file's order among equal identifiers, so that
  // every entry is found whatever its place in the file, and of equal
  // identifiers the first in the file.
  void Replace(TTable entries);

  // The translation of message string `id`, if the table has one and
  // translating is on. Safe from any thread.
  std::optional<std::u16string> Find(std::int32_t id) const;

  // Whether requests are answered from the table (on from creation).
  bool Translate() const { return translate_.load(std::memory_order_relaxed); }
  void SetTranslate(bool on) { translate_.store(on, std::memory_order_relaxed); }

  // The table in force, sorted by identifier.
  std::shared_ptr<const TTable> ResStrings() const;

 private:
  mutable std::shared_mutex mutex_;
  std::shared_ptr<const TTable> table_ = std::make_shared<const TTable>();
  std::atomic<bool> translate_{true};
};

}  // namespace brisklume::ui
