// Matrix text and cell rules (see FuzzMatrixText.h).
#include "FuzzMatrixText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brisklume::fuzz::CheckMatrixText(data, size);
  return 0;
}
