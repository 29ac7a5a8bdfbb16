// Grid printing, one formatted print per piece. A number wider than its field
// is not cut: the cell grows and the rest of the row moves right.
#include "report/grid.h"

#include <cstdio>

#include "report/undefined.h"

void print_grid_header(int columns) {
  std::printf("locus/allele");
  for (int c = 1; c <= columns; ++c) std::printf(" %6d", c);
  std::printf("\n");
}

void print_row_label(int label) { std::printf("%6d      ", label); }

void print_value_cell(const char* cell_format, double value) {
  std::printf(cell_format, nan_if_undefined(value));
}

void print_blank_cell() { std::printf("       "); }

void print_grid_table(const AnalysisState& state, const char* title, const char* cell_format,
                      GridLayout layout, const AlleleGrid& values) {
  std::printf("%s", title);
  print_grid_header(state.alleles2);
  for (int i = 1; i <= state.alleles1; ++i) {
    print_row_label(i);
    const double p = allele_freq1_of(state, i);
    const bool row_has_cells = layout == GridLayout::CELL_GUARDED || p > 0;
    if (row_has_cells) {
      for (int j = 1; j <= state.alleles2; ++j) {
        const double q = allele_freq2_of(state, j);
        if (q == 0 || (layout == GridLayout::CELL_GUARDED && p == 0)) {
          print_blank_cell();
        } else {
          print_value_cell(cell_format, values[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)]);
        }
      }
    }
    std::printf("\n");
  }
  std::printf("\n");
}
