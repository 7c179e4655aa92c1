// A broken invariant ends the run the way a sanitizer finding does.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace brisklume::fuzz {

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

}  // namespace brisklume::fuzz
