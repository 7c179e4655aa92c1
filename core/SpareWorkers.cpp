#include "core/SpareWorkers.h"

#include <algorithm>

namespace brisklume {

SpareWorkers::Loan::~Loan() {
  if (!lender_) return;
  std::lock_guard lock(lender_->mutex_);
  lender_->borrowed_ -= count_;
}

void SpareWorkers::Lend() {
  std::lock_guard lock(mutex_);
  ++lent_;
}

// A worker reclaimed while borrowed runs beside its borrower until the loan
// ends; nothing more is lent meanwhile.
void SpareWorkers::Reclaim() {
  std::lock_guard lock(mutex_);
  --lent_;
}

SpareWorkers::Loan SpareWorkers::Borrow(int most) {
  std::lock_guard lock(mutex_);
  const int count = std::clamp(lent_ - borrowed_, 0, std::max(most, 0));
  borrowed_ += count;
  return Loan(this, count);
}

}  // namespace brisklume
