// 3x3 integer convolution with repeated edges, in the form of
// imaging/Operation.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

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

// The same filter for a picture that comes a row at a time, top to bottom:
// `height` pf24bit rows of `width` pixels, each filtered row the bytes
// Convolve3x3 gives it. Reading a row takes the source row below it first
// (the bottom row takes none). Raises ConvolutionError for a divisor of 0.
class Convolution3x3Rows {
 public:
  // Puts the next `count` source rows at `rows`, `stride` bytes apart.
  using SourceRows = std::function<void(std::uint8_t* rows, std::size_t stride, int count)>;

  Convolution3x3Rows(int width, int height, const ConvolutionOptions& options);

  // The next `count` filtered rows, `stride` bytes apart.
  void Read(const SourceRows& source, std::uint8_t* rows, std::size_t stride, int count);

 private:
  using RowFilter = std::function<void(const std::uint8_t* above, const std::uint8_t* at,
                                       const std::uint8_t* below, std::uint8_t* out)>;
  static RowFilter ChooseFilter(const ConvolutionOptions& options, std::size_t rowBytes);
  void LoadNext(const SourceRows& source, std::uint8_t* padded);

  int height_;
  std::size_t rowBytes_;
  std::size_t paddedBytes_;
  std::vector<std::uint8_t> padded_;  // the source rows above, at and below the next
  std::uint8_t* above_;
  std::uint8_t* at_;
  std::uint8_t* below_;
  RowFilter filter_;
  int next_ = 0;  // the next row to give
};

}  // namespace brisklume
