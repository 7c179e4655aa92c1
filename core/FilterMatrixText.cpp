/*
 * Converts between the stored one-line matrix text and the nine cell texts of the filter grid, and
 * turns each cell text into a 32-bit integer. MatrixTextToGrid cuts the text with SplitMatrixText,
 * and GridToMatrixText joins the cells with a ";" after each one. CellToInteger is the single
 * number rule: GridToFilterMatrix and IsFilterMatrixValid both use it. ApplyFilterGrid hands the
 * resulting numbers to FilterWithMatrix.
 */
#include "core/FilterMatrixText.h"

#include <cctype>
#include <utility>
#include <vector>

#include "imaging/Effects.h"

namespace brisklume {

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// Quote characters stay in the item text. A quote only stops splitting until the same character
// appears again, so 'a;b' stays one item and a line break inside quotes does not end it.
std::vector<std::string> SplitMatrixText(const std::string& text) {
  std::vector<std::string> items;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == ',' || IsLineBreak(text[at]))) ++at;
    std::string item;
    char quote = 0;
    for (; at < text.size(); ++at) {
      const char c = text[at];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ';' || IsLineBreak(c)) {
        break;
      }
      item += c;
    }
    // Steps past the ";" or line break that ended the item. When the loop reached the end of the
    // text, at already equals its size.
    if (at < text.size()) ++at;  // the delimiter
    // Empty items are dropped, so "1;;2;" gives two items, not three.
    if (!item.empty()) items.push_back(std::move(item));
  }
  return items;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 1 to 8 hex digits, the whole rest of the text, as 32 bits.
std::optional<std::uint32_t> ParseHex(const std::string& digits) {
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    // Each digit adds four bits, and eight digits at most fit 32 bits: "FF" gives 0xF, then 0xFF =
    // 255.
    value = value << 4 | std::uint32_t(d);
  }
  return value;
}

std::optional<std::int64_t> ParseDecimal(const std::string& digits) {
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // 2147483648 is allowed so that "-2147483648" survives until the range check in CellToInteger.
    // Stopping here also keeps the int64 from overflowing on long digit runs.
    if (value > 2147483648LL) return std::nullopt;  // past every 32-bit magnitude
  }
  return value;
}

}  // namespace

void MatrixTextToGrid(const std::string& text, TFilterGrid& grid) {
  const std::vector<std::string> items = SplitMatrixText(text);
  for (std::size_t k = 0; k < grid.size(); ++k) {
    // Items past the ninth are never read. When the error is raised, the cells before k have
    // already been overwritten.
    if (k >= items.size())
      throw MatrixTextError("The matrix text holds " + std::to_string(items.size()) +
                            " values instead of 9");
    grid[k] = items[k];
  }
}

std::string GridToMatrixText(const TFilterGrid& grid) {
  std::string text;
  for (const std::string& cell : grid) text += cell + ";";
  return text;
}

std::optional<std::int32_t> CellToInteger(const std::string& cell) {
  std::size_t at = 0;
  while (at < cell.size() && cell[at] == ' ') ++at;
  bool negative = false;
  // Only one sign is taken: for "--1" the rest is "-1", which ParseDecimal rejects.
  if (at < cell.size() && (cell[at] == '+' || cell[at] == '-')) negative = cell[at++] == '-';
  const std::string rest = cell.substr(at);

  std::size_t prefix = 0;
  // rfind with position 0 only tests whether rest starts with the prefix.
  if (rest.rfind("0x", 0) == 0 || rest.rfind("0X", 0) == 0)
    prefix = 2;
  else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X'))
    prefix = 1;
  if (prefix) {
    const std::optional<std::uint32_t> bits = ParseHex(rest.substr(prefix));
    if (!bits) return std::nullopt;
    // Two's complement in 32 bits; negating wraps the same way.
    const std::uint32_t value = negative ? 0u - *bits : *bits;
    return std::int32_t(value);
  }
  const std::optional<std::int64_t> magnitude = ParseDecimal(rest);
  if (!magnitude) return std::nullopt;
  const std::int64_t value = negative ? -*magnitude : *magnitude;
  // "+2147483648" passes ParseDecimal but is above INT32_MAX, so it is no number; "-2147483648"
  // fits.
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return std::int32_t(value);
}

TFilterMatrix GridToFilterMatrix(const TFilterGrid& grid) {
  TFilterMatrix matrix{};
  // A bad cell quietly becomes 0 here. Callers that must reject bad cells check
  // IsFilterMatrixValid first.
  for (std::size_t i = 0; i < grid.size(); ++i) matrix[i] = CellToInteger(grid[i]).value_or(0);
  return matrix;
}

bool IsFilterMatrixValid(const TFilterGrid& grid) {
  for (const std::string& cell : grid)
    if (!CellToInteger(cell)) return false;
  return true;
}

void ApplyFilterGrid(TBitmap& picture, const TFilterGrid& grid) {
  picture = FilterWithMatrix(std::move(picture), {GridToFilterMatrix(grid)});
}

}  // namespace brisklume
