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

}  // namespace brisklume
