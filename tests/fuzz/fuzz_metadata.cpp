// IPTC resources and EXIF blocks (see FuzzMetadata.h).
#include "FuzzMetadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brisklume::fuzz::CheckMetadataBlocks(data, size);
  return 0;
}
