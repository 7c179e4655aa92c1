// The filter grid's text rules: splitting a matrix text into cells, writing
// the cells back, and reading a cell as a number.
#pragma once

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzFail.h"
#include "core/FilterMatrixText.h"

namespace brisklume::fuzz {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The cell rule written the plain way, for texts short enough that a 64-bit
// decimal cannot overflow.
inline std::optional<std::int32_t> ReferenceCellToInteger(std::string_view cell) {
  while (!cell.empty() && cell.front() == ' ') cell.remove_prefix(1);
  bool negative = false;
  if (!cell.empty() && (cell.front() == '+' || cell.front() == '-')) {
    negative = cell.front() == '-';
    cell.remove_prefix(1);
  }
  std::string_view digits = cell;
  int base = 10;
  if (cell.starts_with("0x") || cell.starts_with("0X")) {
    digits.remove_prefix(2);
    base = 16;
  } else if (cell.starts_with("$") || cell.starts_with("x") || cell.starts_with("X")) {
    digits.remove_prefix(1);
    base = 16;
  }
  // from_chars would take a sign or spaces we must refuse.
  if (digits.empty() || !std::isxdigit(static_cast<unsigned char>(digits.front())))
    return std::nullopt;
  const char* end = digits.data() + digits.size();
  if (base == 16) {
    if (digits.size() > 8) return std::nullopt;
    std::uint32_t bits = 0;
    if (std::from_chars(digits.data(), end, bits, 16).ptr != end) return std::nullopt;
    return std::int32_t(negative ? 0u - bits : bits);
  }
  if (!IsDigit(digits.front())) return std::nullopt;
  std::uint64_t magnitude = 0;
  if (std::from_chars(digits.data(), end, magnitude).ptr != end) return std::nullopt;
  const std::int64_t value = negative ? -std::int64_t(magnitude) : std::int64_t(magnitude);
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return std::int32_t(value);
}

inline void CheckCell(const std::string& cell) {
  const std::optional<std::int32_t> value = CellToInteger(cell);
  if (cell.size() <= 16 && value != ReferenceCellToInteger(cell))
    Fail("CellToInteger disagrees with the reference");
  if (value && CellToInteger(std::to_string(*value)) != value)
    Fail("a number's decimal text reads back differently");
}

inline bool HasUnclosedQuote(const std::string& cell) {
  char quote = 0;
  for (char c : cell) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    }
  }
  return quote != 0;
}

inline void CheckGrid(const TFilterGrid& grid) {
  const TFilterMatrix matrix = GridToFilterMatrix(grid);
  bool allNumbers = true;
  for (std::size_t i = 0; i < grid.size(); ++i) {
    const std::optional<std::int32_t> value = CellToInteger(grid[i]);
    allNumbers = allNumbers && value.has_value();
    if (matrix[i] != value.value_or(0)) Fail("GridToFilterMatrix disagrees with CellToInteger");
  }
  if (IsFilterMatrixValid(grid) != allNumbers) Fail("IsFilterMatrixValid disagrees with the cells");
}

// Written back and read again, a grid stays as it is, unless its last cell
// opens a quote that swallows the final ';' (the format has no escape).
inline void CheckTextRoundTrip(const TFilterGrid& grid) {
  const std::string text = GridToMatrixText(grid);
  TFilterGrid again;
  MatrixTextToGrid(text, again);  // nine non-empty cells always give nine items
  if (HasUnclosedQuote(grid[8])) {
    if (GridToMatrixText(again).size() <= text.size()) Fail("an open quote lost text");
    return;
  }
  if (again != grid) Fail("GridToMatrixText then MatrixTextToGrid changed the grid");
}

inline void CheckMatrixText(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckCell(text);

  TFilterGrid grid;
  try {
    MatrixTextToGrid(text, grid);
  } catch (const MatrixTextError&) {
    CheckGrid(grid);
    return;
  }
  for (const std::string& cell : grid) {
    if (cell.empty()) Fail("an empty item became a cell");
    CheckCell(cell);
  }
  CheckGrid(grid);
  CheckTextRoundTrip(grid);
}

}  // namespace brisklume::fuzz
