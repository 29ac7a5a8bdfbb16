// The report grid: header, row labels, 7-character cells, and which rows and
// cells stay empty in the row-guarded and cell-guarded layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "report/grid.h"
#include "test_support.h"

namespace {

// Three alleles at each locus; allele 2 of each locus is absent.
std::unique_ptr<AnalysisState> three_by_three_with_absent_alleles() {
  auto state = make_state();
  state->alleles1 = 3;
  state->alleles2 = 3;
  state->allele_freq1[0] = 0.5;
  state->allele_freq1[1] = 0;
  state->allele_freq1[2] = 0.5;
  state->allele_freq2[0] = 0.25;
  state->allele_freq2[1] = 0;
  state->allele_freq2[2] = 0.75;
  return state;
}

AlleleGrid numbered_values() {
  AlleleGrid values{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) values[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = 0.1 * (i + 1) + 0.01 * (j + 1);
  }
  return values;
}

}  // namespace

TEST(Grid, HeaderIsTwelveCharactersThenSevenPerColumn) {
  const std::string header = stdout_of([] { print_grid_header(2); });
  EXPECT_EQ(header, "locus/allele      1      2\n");
  EXPECT_EQ(header.size(), 26u + 1u);
  EXPECT_EQ(stdout_of([] { print_grid_header(10); }),
            "locus/allele      1      2      3      4      5      6      7      8      9     10\n");
  EXPECT_EQ(stdout_of([] { print_row_label(3); }), "     3      ");
  EXPECT_EQ(stdout_of([] { print_blank_cell(); }), "       ");
}

TEST(Grid, AbsentAllelesInTheTwoLayouts) {
  const auto state = three_by_three_with_absent_alleles();
  const AlleleGrid values = numbered_values();

  // Row-guarded: the absent locus-1 allele is its label alone; the absent
  // locus-2 allele is a blank column in the rows that have cells.
  EXPECT_EQ(stdout_of([&] {
              print_grid_table(*state, "\nTitle\n\n", " %6.3lf", GridLayout::ROW_GUARDED, values);
            }),
            "\nTitle\n\n"
            "locus/allele      1      2      3\n"
            "     1        0.110         0.130\n"
            "     2      \n"
            "     3        0.310         0.330\n"
            "\n");

  // Cell-guarded: the absent locus-1 allele gets K2 blank cells.
  EXPECT_EQ(stdout_of([&] {
              print_grid_table(*state, "\nTitle\n\n", " %6.2lf", GridLayout::CELL_GUARDED, values);
            }),
            "\nTitle\n\n"
            "locus/allele      1      2      3\n"
            "     1         0.11          0.13\n"
            "     2                           \n"
            "     3         0.31          0.33\n"
            "\n");
}

TEST(Grid, CellWidths) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* format;
    double value;
    const char* cell;
  };
  const Case cases[] = {
      {" %6.3lf", -0.053, " -0.053"},    // a negative D fills its field exactly
      {" %6.3lf", 0.052, "  0.052"},     // a positive one below 1 has two spaces
      {" %6.4lf", 0.0000001, " 0.0000"},
      {" %6.2lf", 999.99, " 999.99"},    // still 7 characters
      {" %6.2lf", 1000, " 1000.00"},     // widens to 8
      {" %6.2lf", 123456.7, " 123456.70"},
      {" %6.3lf", inf, "    nan"},
      {" %6.3lf", -inf, "    nan"},
      {" %6.2lf", -nan, "    nan"},
      {" %6.4lf", std::sqrt(-1.0), "    nan"},
      {" %6.4f", nan, "    nan"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stdout_of([&] { print_value_cell(c.format, c.value); }), c.cell)
        << c.format << " " << c.value;
  }
}

TEST(Grid, WideCellShiftsTheRestOfItsRow) {
  auto state = make_state();
  state->alleles1 = 1;
  state->alleles2 = 3;
  state->allele_freq1[0] = 1;
  for (std::size_t j = 0; j < 3; ++j) state->allele_freq2[j] = 0.25;
  AlleleGrid values{};
  values[0][0] = 4.5;
  values[0][1] = 1234.5;
  values[0][2] = 4.5;
  EXPECT_EQ(stdout_of([&] {
              print_grid_table(*state, "\nT\n\n", " %6.2lf", GridLayout::CELL_GUARDED, values);
            }),
            "\nT\n\n"
            "locus/allele      1      2      3\n"
            "     1         4.50 1234.50   4.50\n"
            "\n");
}
