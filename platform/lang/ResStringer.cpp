/*
 * Keeps the message-string table behind a shared_ptr guarded by a shared mutex. Replace sorts a
 * new table, then swaps it in under the exclusive lock. Find copies the pointer under a shared
 * lock and searches its copy unlocked, so a concurrent Replace cannot free the table it is
 * reading.
 */
#include "platform/lang/ResStringer.h"

#include <algorithm>
#include <mutex>

namespace brisklume::ui {

namespace {

bool IdLess(const TResString& entry, std::int32_t id) { return entry.Id < id; }

}  // namespace

void TResStringer::Replace(TTable entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TResString& a, const TResString& b) { return a.Id < b.Id; });
  auto table = std::make_shared<const TTable>(std::move(entries));
  const std::unique_lock lock(mutex_);
  table_.swap(table);
}  // the old table goes after the lock is released, outside readers' way

std::optional<std::u16string> TResStringer::Find(std::int32_t id) const {
  if (!Translate()) return std::nullopt;
  const std::shared_ptr<const TTable> table = ResStrings();
  // lower_bound finds the first of equal identifiers, which the stable sort keeps as the first one
  // in the file.
  const auto found = std::lower_bound(table->begin(), table->end(), id, IdLess);
  if (found == table->end() || found->Id != id) return std::nullopt;
  return found->Text;
}

std::shared_ptr<const TResStringer::TTable> TResStringer::ResStrings() const {
  const std::shared_lock lock(mutex_);
  return table_;
}

}  // namespace brisklume::ui
