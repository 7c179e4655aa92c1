#include <gtest/gtest.h>

#include "core/FilterMatrixText.h"

namespace brisklume {
namespace {

TEST(FilterMatrixText, CellToIntegerTable) {
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {" 12", 12},
      {"+7", 7},
      {"$1F", 31},
      {"0x10", 16},
      {"-$10", -16},
      {"x1f", 31},
      {"X1F", 31},
      {"0X1f", 31},
      {"$FFFFFFFF", -1},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {"007", 7},
      {"-0", 0},
      {"1 2", std::nullopt},
      {"12 ", std::nullopt},
      {"-", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"$", std::nullopt},
      {"$123456789", std::nullopt},
      {"0x", std::nullopt},
      {"1.5", std::nullopt},
      {"+-1", std::nullopt},
      {"$G", std::nullopt},
  };
  for (const auto& [cell, expected] : cases)
    EXPECT_EQ(CellToInteger(cell), expected) << '"' << cell << '"';
}

TEST(FilterMatrixText, MatrixTextsFillTheGrid) {
  const TFilterGrid oneToNine = {"1", "2", "3", "4", "5", "6", "7", "8", "9"};
  for (const char* text : {"1;2;3;4;5;6;7;8;9;", "1;2;3;4;5;6;7;8;9", "1;;2;3;4;5;6;7;8;9;",
                           "1\r\n2\n3;4;,5;6;7;8;9;10;11", ",1;2;3;4;5;6;7;8;9"}) {
    TFilterGrid grid;
    MatrixTextToGrid(text, grid);
    EXPECT_EQ(grid, oneToNine) << text;
  }
}

TEST(FilterMatrixText, QuotedPartsAreNotSplit) {
  TFilterGrid grid;
  MatrixTextToGrid("'a;b';2;3;4;5;6;7;8;9;", grid);
  EXPECT_EQ(grid[0], "'a;b'");
  EXPECT_EQ(grid[1], "2");
}

TEST(FilterMatrixText, ShortTextFillsWhatItHasAndRaises) {
  TFilterGrid grid = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
  EXPECT_THROW(MatrixTextToGrid("1;2;3", grid), MatrixTextError);
  EXPECT_EQ(grid, (TFilterGrid{"1", "2", "3", "d", "e", "f", "g", "h", "i"}));
}

TEST(FilterMatrixText, GridRoundTripAndValidity) {
  const TFilterGrid sharpen = {"0", "-1", "0", "-1", "5", "-1", "0", "-1", "0"};
  EXPECT_EQ(GridToMatrixText(sharpen), "0;-1;0;-1;5;-1;0;-1;0;");
  EXPECT_TRUE(IsFilterMatrixValid(sharpen));
  EXPECT_EQ(GridToFilterMatrix(sharpen), (TFilterMatrix{0, -1, 0, -1, 5, -1, 0, -1, 0}));

  TFilterGrid broken = sharpen;
  broken[4] = "five";
  EXPECT_FALSE(IsFilterMatrixValid(broken));
  EXPECT_EQ(GridToFilterMatrix(broken)[4], 0);
  EXPECT_FALSE(IsFilterMatrixValid(TFilterGrid{}));  // all empty, as the checkbox leaves it
  EXPECT_EQ(GridToMatrixText(TFilterGrid{}), ";;;;;;;;;");
}

}  // namespace
}  // namespace brisklume
