/*
 * Estimates how much more memory the process may take by reading three sources: the kernel's
 * MemAvailable (else sysconf's available physical pages), the room under the process's cgroup v2
 * memory.max, and the address space left under RLIMIT_AS. The answer is the smallest of those that
 * could be read. It also reports and releases what glibc malloc keeps after frees.
 */
#include "platform/MemoryInfo.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace brisklume {

namespace {

std::optional<std::uint64_t> MemAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  while (meminfo >> key >> kib >> unit)
    if (key == "MemAvailable:") return kib * 1024;
  // Fallback for kernels whose meminfo lacks MemAvailable; it reports free pages only.
  const long pages = ::sysconf(_SC_AVPHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) return std::uint64_t(pages) * std::uint64_t(pageSize);
  return std::nullopt;
}

std::optional<std::uint64_t> ReadNumber(const char* path) {
  std::ifstream file(path);
  std::uint64_t value = 0;
  if (file >> value) return value;
  return std::nullopt;  // also "max": no limit
}

// Room under a cgroup v2 memory limit (containers, systemd slices).
std::optional<std::uint64_t> CgroupRoom() {
  std::ifstream self("/proc/self/cgroup");
  std::string line;
  while (std::getline(self, line)) {
    // Only the cgroup v2 line starts "0::"; for example, "0::/user.slice" maps to
    // "/sys/fs/cgroup/user.slice".
    if (line.rfind("0::", 0) != 0) continue;
    const std::string folder = "/sys/fs/cgroup" + line.substr(3);
    const auto limit = ReadNumber((folder + "/memory.max").c_str());
    const auto used = ReadNumber((folder + "/memory.current").c_str());
    // memory.max holding "max" fails to parse as a number, which means no limit.
    if (!limit) return std::nullopt;
    // Clamped so usage above the limit gives 0 rather than wrapping.
    return *limit > used.value_or(0) ? *limit - used.value_or(0) : 0;
  }
  return std::nullopt;
}

// Address space left under `ulimit -v`: every mapping counts there, touched
// or not.
std::optional<std::uint64_t> AddressSpaceRoom() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  // The first statm field is the whole mapped size in pages, touched or not.
  if (!(statm >> pages)) return std::nullopt;
  const std::uint64_t used = pages * std::uint64_t(::sysconf(_SC_PAGESIZE));
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

}  // namespace

std::optional<std::uint64_t> AvailableMemoryBytes() {
  std::optional<std::uint64_t> least;
  for (const std::optional<std::uint64_t> room : {MemAvailable(), CgroupRoom(), AddressSpaceRoom()})
    if (room) least = least ? std::min(*least, *room) : *room;
  return least;
}

// fordblks is the byte total of free chunks malloc still holds.
std::uint64_t FreedMemoryKept() { return ::mallinfo2().fordblks; }

// A pad of 0 keeps nothing spare at the heap top.
void ReturnFreedMemory() { ::malloc_trim(0); }

}  // namespace brisklume
