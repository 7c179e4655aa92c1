// JPEG XL files through the picture loader (see FuzzPicture.h).
#include "FuzzPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brisklume::fuzz::CheckJxl(data, size);
  return 0;
}
