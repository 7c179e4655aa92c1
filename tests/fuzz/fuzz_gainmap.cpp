// Ultra HDR files: the MPF index and the gain map's XMP (see FuzzMetadata.h).
#include "FuzzMetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brisklume::fuzz::CheckGainMap(data, size);
  return 0;
}
