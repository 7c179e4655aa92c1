/*
 * Works out the run's memory limits and admits pictures against them. Acquire hands out tickets
 * under one mutex, so workers are served strictly in the order they ask. A Grant returns its bytes
 * through Give when it is released, or through Keep when KeepOnly shrinks it to its result's size.
 * Each place in hand carries a resampling scratch chosen by slot index. A scratch is made only
 * when no free slot exists and is kept for the budget's life.
 */
#include "core/MemoryBudget.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "core/JobOptions.h"
#include "imaging/Resample.h"
#include "platform/MemoryInfo.h"

namespace brisklume {

std::uint64_t MostPicturesInHand() {
  // hardware_concurrency may return 0; max with 1 counts that as one core. Eight cores give 16
  // pictures.
  return std::uint64_t(std::max(1u, std::thread::hardware_concurrency())) * kPicturesInHandPerCore;
}

MemoryLimits RunMemoryLimits(std::optional<std::uint64_t> requested) {
  const std::uint64_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t pictures = MostPicturesInHand();
  // A user-set limit serves as both shared and alone and is marked requested, so a picture too
  // large for it is not transient.
  if (requested) return {*requested, *requested, pictures, true};
  const std::uint64_t available = AvailableMemoryBytes().value_or(kMemoryWhenUnknown);
  // With 6 GiB available and 4 cores, alone is 3 GiB and shared is min(3 GiB, 4 × 256 MiB) = 1
  // GiB. The floor keeps alone at 1 MiB or more.
  const std::uint64_t alone = std::max(kMemoryLimitRange.min, available / kMemoryShareOfAvailable);
  return {std::min(alone, cores * kMemoryPerCore), alone, pictures};
}

MemoryBudget::Grant& MemoryBudget::Grant::operator=(Grant&& other) noexcept {
  if (this != &other) {
    // What this grant held is given back before it takes over the other's; the moved-from grant
    // then releases nothing.
    Release();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    slot_ = other.slot_;
    scratch_ = other.scratch_;
    making_ = other.making_;
    other.budget_ = nullptr;
  }
  return *this;
}

void MemoryBudget::Grant::Release() {
  if (budget_) budget_->Give(bytes_, slot_, making_);
  budget_ = nullptr;
}

void MemoryBudget::Grant::KeepOnly(std::uint64_t bytes) {
  // After the first KeepOnly, later calls do nothing, so the place in hand is never given back
  // twice.
  if (!budget_ || !making_) return;
  budget_->Keep(bytes_, bytes, slot_);
  bytes_ = bytes;
  making_ = false;
}

MemoryBudget::Grant MemoryBudget::Acquire(std::uint64_t bytes) {
  // Checked before a ticket is taken, so a picture that can never fit does not hold up the queue.
  if (bytes > limits_.alone)
    throw NotEnoughMemory("the picture needs about " + MemoryText(bytes) + ", more than the " +
                              MemoryText(limits_.alone) + " the run may use",
                          !limits_.requested);
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = nextTicket_++;
  changed_.wait(lock, [&] {
    return serving_ == ticket && inHand_ < limits_.pictures &&
           (inUse_ + bytes <= limits_.shared || inHand_ == 0);
  });
  if (freeSlots_.empty()) {
    try {
      // Both vectors are reserved first, so only make_unique can throw inside the try, and the
      // push_back onto freeSlots_ after it cannot fail.
      scratches_.reserve(scratches_.size() + 1);
      freeSlots_.reserve(scratches_.size() + 1);
      scratches_.push_back(std::make_unique<ResampleScratch>());
    } catch (...) {
      ++serving_;  // the next in line must not wait for this one
      changed_.notify_all();
      throw;
    }
    freeSlots_.push_back(scratches_.size() - 1);
  }
  const std::size_t slot = freeSlots_.back();
  freeSlots_.pop_back();
  inUse_ += bytes;
  ++inHand_;
  peak_ = std::max(peak_, inUse_);
  // The turn passes only after the bytes are counted, so the next ticket's check sees them.
  ++serving_;
  changed_.notify_all();  // the next in line may fit too
  // Read under the lock for the check after unlocking.
  const std::uint64_t held = inUse_;
  ResampleScratch* const scratch = scratches_[slot].get();
  lock.unlock();
  // Each thread's heap keeps what was freed in it; the picture may be made
  // in another one.
  if (held + FreedMemoryKept() > limits_.shared) ReturnFreedMemory();
  return Grant(this, bytes, slot, scratch);
}

MemoryBudget::MemoryBudget(MemoryLimits limits) : limits_(limits) {}
MemoryBudget::~MemoryBudget() = default;

void MemoryBudget::Give(std::uint64_t bytes, std::size_t slot, bool making) {
  std::lock_guard lock(mutex_);
  inUse_ -= bytes;
  // A grant that went through KeepOnly already gave back its slot and place in Keep, so here only
  // its bytes return.
  if (making) {
    --inHand_;
    freeSlots_.push_back(slot);
  }
  changed_.notify_all();
}

void MemoryBudget::Keep(std::uint64_t granted, std::uint64_t kept, std::size_t slot) {
  std::lock_guard lock(mutex_);
  // The estimate is swapped for the result's size; peak is updated because kept may exceed
  // granted.
  inUse_ = inUse_ - granted + kept;
  peak_ = std::max(peak_, inUse_);
  --inHand_;
  freeSlots_.push_back(slot);
  changed_.notify_all();
}

std::uint64_t MemoryBudget::inUse() const {
  std::lock_guard lock(mutex_);
  return inUse_;
}

std::uint64_t MemoryBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

std::string MemoryText(std::uint64_t bytes) {
  char text[32];
  const double mib = double(bytes) / (1 << 20);
  // 1536 MiB gives "1.5 GiB", and 300 MiB gives "300 MiB".
  if (mib >= 1024)
    std::snprintf(text, sizeof text, "%.1f GiB", mib / 1024);
  else
    std::snprintf(text, sizeof text, "%.0f MiB", mib);
  return text;
}

}  // namespace brisklume
