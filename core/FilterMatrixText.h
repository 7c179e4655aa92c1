// Text rules of the 3x3 filter grid: the grid's nine cell texts, the one-line
// matrix text that stores them ("0;-1;0;-1;5;-1;0;-1;0;"), and how a cell
// becomes a number.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/Bitmap.h"
#include "platform/FilterMatrix.h"

namespace brisklume {

// Cell texts row by row, top row first, each row left to right: the cell in
// column c, row r is element r * 3 + c.
using TFilterGrid = std::array<std::string, 9>;

// Raised when a matrix text holds fewer than nine items.
class MatrixTextError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// Splits the text into items at ";" (a CR or LF also ends an item; a part in
// single or double quotes is not split), skips "," and line breaks at the
// start of an item, drops empty items, and puts item k into column k mod 3,
// row k div 3. Items after the ninth are ignored. With fewer than nine items
// the cells that have one are filled, the rest keep their text, and
// MatrixTextError is raised.
void MatrixTextToGrid(const std::string& text, TFilterGrid& grid);

// Each cell text followed by ";", the last one included.
std::string GridToMatrixText(const TFilterGrid& grid);

// A whole cell text that is, after optional leading spaces, an optional sign
// and either decimal digits fitting a 32-bit signed integer or one of the
// prefixes "$", "x", "X", "0x", "0X" with 1 to 8 hex digits (a 32-bit two's
// complement value, so $FFFFFFFF is -1). Anything else is no number.
std::optional<std::int32_t> CellToInteger(const std::string& cell);

// Each cell's number, 0 where a cell is no number.
TFilterMatrix GridToFilterMatrix(const TFilterGrid& grid);

// Filters the picture with the grid's matrix as a run would (the window's
// preview of a grid).
void ApplyFilterGrid(TBitmap& picture, const TFilterGrid& grid);

// True when all nine cells are numbers.
bool IsFilterMatrixValid(const TFilterGrid& grid);

}  // namespace brisklume
