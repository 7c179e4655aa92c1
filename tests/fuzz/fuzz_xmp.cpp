// XMP packets and the JPEG segments that carry them (see FuzzMetadata.h).
#include "FuzzMetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brisklume::fuzz::CheckXmp(data, size);
  return 0;
}
