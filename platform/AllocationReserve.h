// Memory set aside for a C library that does not survive a failed
// allocation (libimagequant dereferences some of its own null results).
// The library is given Allocate and Free as its allocator: they use the
// heap, and when the heap fails they serve from the reserves in force, so
// that the library's work completes. A reserve that cannot be set aside
// fails before the library is called, where the failure can be handled.
#pragma once

#include <cstddef>

namespace brisklume {

class AllocationReserve {
 public:
  // Address space for `bytes`, untouched until used. Raises std::bad_alloc.
  explicit AllocationReserve(std::size_t bytes);
  ~AllocationReserve();
  AllocationReserve(const AllocationReserve&) = delete;
  AllocationReserve& operator=(const AllocationReserve&) = delete;

  // The library's hooks. They take no context, so every reserve in force
  // in the process serves every caller; each reserve must outlive the
  // library objects made while it was in force.
  static void* Allocate(std::size_t bytes);
  static void Free(void* pointer);

  // Bytes served from this reserve so far.
  std::size_t used() const;

 private:
  void* TakeLocked(std::size_t bytes);
  bool OwnsLocked(const void* pointer) const;

  unsigned char* base_;
  std::size_t size_;
  std::size_t used_ = 0;
};

}  // namespace brisklume
