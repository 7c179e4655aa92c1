// The 3x3 filter grid: nine 32-bit signed weights stored row by row, top row
// first, each row left to right; element 0 weights the upper-left neighbour.
#pragma once

#include <array>
#include <cstdint>

namespace brisklume {

using TFilterMatrix = std::array<std::int32_t, 9>;

}  // namespace brisklume
