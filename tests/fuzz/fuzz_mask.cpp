// Output name masks (see FuzzMask.h).
#include "FuzzMask.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brisklume::fuzz::CheckMask(data, size);
  return 0;
}
