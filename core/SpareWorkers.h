// Workers of a run that have nothing left to take lend their cores to the
// pictures still in hand: a lone large picture, or the last ones of a run,
// then run on every core instead of one.
#pragma once

#include <mutex>

namespace brisklume {

// Shared by the workers of a run. A worker that lends itself does no work
// of its own while lent: the borrower runs that much more in its place, so
// the run keeps to its thread count.
class SpareWorkers {
 public:
  explicit SpareWorkers(int workers) : workers_(workers) {}
  SpareWorkers(const SpareWorkers&) = delete;
  SpareWorkers& operator=(const SpareWorkers&) = delete;

  // Spare workers borrowed for one piece of work, given back when it goes.
  class Loan {
   public:
    Loan() = default;
    Loan(Loan&& other) noexcept : lender_(other.lender_), count_(other.count_) {
      other.lender_ = nullptr;
    }
    Loan& operator=(Loan&&) = delete;
    ~Loan();
    int count() const { return count_; }

   private:
    friend class SpareWorkers;
    Loan(SpareWorkers* lender, int count) : lender_(lender), count_(count) {}
    SpareWorkers* lender_ = nullptr;
    int count_ = 0;
  };

  // The calling worker has nothing to take (for now, or for the rest of
  // the run); Reclaim: it has work again.
  void Lend();
  void Reclaim();
  // Up to `most` of the workers lent and not yet borrowed.
  Loan Borrow(int most);

  int workers() const { return workers_; }

 private:
  const int workers_;
  std::mutex mutex_;
  int lent_ = 0;
  int borrowed_ = 0;
};

}  // namespace brisklume
