// How much memory the process may still take, as the system and its limits
// see it now.
#pragma once

#include <cstdint>
#include <optional>

namespace brisklume {

// The least of: the memory the kernel reports available (MemAvailable), the
// room left under the process's cgroup limit, and the address space left
// under RLIMIT_AS. Empty when none of them can be read.
std::optional<std::uint64_t> AvailableMemoryBytes();

// Memory the allocator holds for reuse: freed by the program, not yet
// given back to the system. The allocator keeps what each thread's heap
// freed, so it can grow with the threads that ever freed a large block.
std::uint64_t FreedMemoryKept();

// Gives what the allocator holds for reuse back to the system; reusing it
// later costs the page faults of fresh memory.
void ReturnFreedMemory();

}  // namespace brisklume
