// TIFF files through the TIFF codec (see FuzzTiff.h).
#include "FuzzTiff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brisklume::fuzz::CheckTiff(data, size);
  return 0;
}
