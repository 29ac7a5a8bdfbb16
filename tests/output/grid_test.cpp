// The report grid: header, row labels, 7-character cells, and which rows and
// cells stay empty in the row-guarded and cell-guarded layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core_inputs.h"
#include "output/report.h"
#include "test_support.h"

using namespace hapdis;
using namespace hapdis::test;

namespace {

// Three alleles at each locus; allele 2 of each locus is absent.
AlleleFrequencies three_by_three_with_absent_alleles() {
  return alleles_of({0.5, 0, 0.5}, {0.25, 0, 0.75});
}

// 0.1 (i + 1) + 0.01 (j + 1): each cell shows its row and column.
double numbered_value(int i, int j) { return 0.1 * (i + 1) + 0.01 * (j + 1); }

}  // namespace

TEST(Grid, HeaderIsTwelveCharactersThenSevenPerColumn) {
  const std::string header = written_by([](std::FILE* out) { print_grid_header(out, 2); });
  EXPECT_EQ(header, "locus/allele      1      2\n");
  EXPECT_EQ(header.size(), 26u + 1u);
  EXPECT_EQ(written_by([](std::FILE* out) { print_grid_header(out, 10); }),
            "locus/allele      1      2      3      4      5      6      7      8      9     10\n");
  EXPECT_EQ(written_by([](std::FILE* out) { print_row_label(out, 3); }), "     3      ");
  EXPECT_EQ(written_by([](std::FILE* out) { print_blank_cell(out); }), "       ");
}

TEST(Grid, AbsentAllelesInTheTwoLayouts) {
  const AlleleFrequencies alleles = three_by_three_with_absent_alleles();

  // Row-guarded: the absent locus-1 allele is its label alone; the absent
  // locus-2 allele is a blank column in the rows that have cells.
  EXPECT_EQ(written_by([&](std::FILE* out) {
              print_grid_table(out, alleles, "\nTitle\n\n", " %6.3lf", GridLayout::ROW_GUARDED,
                               numbered_value);
            }),
            "\nTitle\n\n"
            "locus/allele      1      2      3\n"
            "     1        0.110         0.130\n"
            "     2      \n"
            "     3        0.310         0.330\n"
            "\n");

  // Cell-guarded: the absent locus-1 allele gets K2 blank cells.
  EXPECT_EQ(written_by([&](std::FILE* out) {
              print_grid_table(out, alleles, "\nTitle\n\n", " %6.2lf", GridLayout::CELL_GUARDED,
                               numbered_value);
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
    EXPECT_EQ(written_by([&](std::FILE* out) { print_value_cell(out, c.format, c.value); }), c.cell)
        << c.format << " " << c.value;
  }
}

TEST(Grid, WideCellShiftsTheRestOfItsRow) {
  const AlleleFrequencies alleles = alleles_of({1}, {0.25, 0.25, 0.25});
  const double values[3] = {4.5, 1234.5, 4.5};
  EXPECT_EQ(written_by([&](std::FILE* out) {
              print_grid_table(out, alleles, "\nT\n\n", " %6.2lf", GridLayout::CELL_GUARDED,
                               [&](int, int j) { return values[j]; });
            }),
            "\nT\n\n"
            "locus/allele      1      2      3\n"
            "     1         4.50 1234.50   4.50\n"
            "\n");
}
