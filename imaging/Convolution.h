// 3x3 integer convolution with repeated edges, in the form of
// imaging/Operation.h.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>

#include "imaging/Operation.h"

namespace brisklume {

// Raised for a divisor of 0 before any pixel is written.
class ConvolutionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Brings a divided channel sum into a byte. 1 ... 254 pass through. A kernel
// whose weights sum to 0 or more (WeightSum >= 0) clamps to 0 ... 255; one
// with a negative sum wraps around in steps of 255, so that 0 becomes 255,
// 255 becomes 0, -256 becomes 254 and 511 becomes 1.
std::uint8_t RangeByte(std::int32_t n, std::int32_t WeightSum);

struct ConvolutionOptions {
  // Top row left to right, then the middle and the bottom row; weights[0]
  // multiplies the upper-left neighbour (the kernel is not mirrored).
  std::array<std::int32_t, 9> weights{};
  std::uint16_t divisor = 1;
};

// Filters every channel of every pixel with the nine weights. Pixels outside
// the picture repeat the nearest edge pixel. Each channel sum, formed in
// 32-bit two's-complement arithmetic, is divided by the divisor truncating
// toward zero and brought into a byte by RangeByte with the weights' sum (0
// taken as 1). The raster is switched to pf24bit first (alpha is dropped).
// Raises ConvolutionError for a divisor of 0 unless the picture is empty.
TBitmap Convolve3x3(TBitmap picture, const ConvolutionOptions& options);

}  // namespace brisklume
