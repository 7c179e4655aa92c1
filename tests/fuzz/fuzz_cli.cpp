// The command line (see FuzzCli.h).
#include "FuzzCli.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brisklume::fuzz::Fixture();  // made before the clock runs
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brisklume::fuzz::CheckCli(data, size);
  return 0;
}
