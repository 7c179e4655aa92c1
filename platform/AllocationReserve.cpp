/*
 * Serves a C library's allocations from the heap and, when malloc fails, from bump-allocated
 * anonymous mappings kept in one process-wide list. Construction maps and registers a reserve,
 * Allocate and Free consult the list under its mutex, and destruction unregisters before
 * unmapping; a block taken from a reserve is never given back on its own.
 */
#include "platform/AllocationReserve.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace brisklume {

namespace {

// The reserves in force. The hooks carry no context, so this list is the
// one place they can find them.
struct Registry {
  std::mutex mutex;
  std::vector<AllocationReserve*> reserves;
};

// A function-local static, so the registry exists on first use by a hook or a constructor.
Registry& Reserves() {
  static Registry registry;
  return registry;
}

constexpr std::size_t kAlignment = alignof(std::max_align_t);

}  // namespace

AllocationReserve::AllocationReserve(std::size_t bytes) : size_(bytes) {
  void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  base_ = static_cast<unsigned char*>(block);
  Registry& registry = Reserves();
  std::lock_guard lock(registry.mutex);
  registry.reserves.push_back(this);
}

AllocationReserve::~AllocationReserve() {
  {
    // Unregistered before munmap, so no later Allocate hands out, and no Free tests, memory that
    // is already gone.
    Registry& registry = Reserves();
    std::lock_guard lock(registry.mutex);
    std::erase(registry.reserves, this);
  }
  ::munmap(base_, size_);
}

std::size_t AllocationReserve::used() const {
  std::lock_guard lock(Reserves().mutex);
  return used_;
}

void* AllocationReserve::TakeLocked(std::size_t bytes) {
  // Rounds up to kAlignment: with an alignment of 16, a request of 20 takes 32. A wrap to a
  // smaller value is caught below, and size_ - used_ cannot underflow since used_ never passes
  // size_.
  const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  if (rounded < bytes || rounded > size_ - used_) return nullptr;
  void* block = base_ + used_;
  used_ += rounded;
  return block;
}

bool AllocationReserve::OwnsLocked(const void* pointer) const {
  const auto* p = static_cast<const unsigned char*>(pointer);
  return p >= base_ && p < base_ + size_;
}

void* AllocationReserve::Allocate(std::size_t bytes) {
  if (void* block = std::malloc(bytes)) return block;
  Registry& registry = Reserves();
  std::lock_guard lock(registry.mutex);
  // Reserves are tried in the order they were registered; a request of zero takes one aligned
  // unit, so it still gets a distinct non-null block.
  for (AllocationReserve* reserve : registry.reserves)
    if (void* block = reserve->TakeLocked(std::max<std::size_t>(bytes, 1))) return block;
  return nullptr;
}

void AllocationReserve::Free(void* pointer) {
  if (!pointer) return;
  {
    // A block from a reserve goes back with the reserve as a whole.
    Registry& registry = Reserves();
    std::lock_guard lock(registry.mutex);
    for (const AllocationReserve* reserve : registry.reserves)
      if (reserve->OwnsLocked(pointer)) return;
  }
  std::free(pointer);
}

}  // namespace brisklume
