// Frequency tables of the report. An allele counts as present when its frequency
// is not exactly 0, however small, even where four decimals show 0.0000.
#include "report/frequency_tables.h"

#include <cstdio>

#include "report/grid.h"

void print_allele_frequencies(AnalysisState& state) {
  const int k1 = state.alleles1;
  const int k2 = state.alleles2;
  std::printf("\nAllele frequencies\n\n");
  print_grid_header(k1 > k2 ? k1 : k2);

  print_row_label(1);
  state.present1 = 0;
  for (int i = 1; i <= k1; ++i) {
    const double p = allele_freq1_of(state, i);
    if (p == 0) {
      print_blank_cell();
    } else {
      print_value_cell(" %6.4f", p);
      state.present1 += 1;
    }
  }
  std::printf("\n");

  state.present2 = 0;
  print_row_label(2);
  for (int j = 1; j <= k2; ++j) {
    const double q = allele_freq2_of(state, j);
    if (q == 0) {
      print_blank_cell();
    } else {
      print_value_cell(" %6.4f", q);
      state.present2 += 1;
    }
  }
  std::printf("\n\n * alleles present in the data are %.f, %.f\n", state.present1, state.present2);
}

void print_haplotype_frequencies(const AnalysisState& state) {
  AlleleGrid equilibrium{};
  AlleleGrid estimated{};
  for (int i = 1; i <= state.alleles1; ++i) {
    for (int j = 1; j <= state.alleles2; ++j) {
      const std::size_t row = static_cast<std::size_t>(i - 1);
      const std::size_t column = static_cast<std::size_t>(j - 1);
      equilibrium[row][column] = allele_freq1_of(state, i) * allele_freq2_of(state, j);
      estimated[row][column] = haplotype_freq(state, i, j);
    }
  }
  print_grid_table(state, "\nHaplotype frequencies at linkage equilibrium\n\n", " %6.4lf",
                   GridLayout::ROW_GUARDED, equilibrium);
  print_grid_table(state, "\nEstimated haplotype frequencies\n\n", " %6.4lf",
                   GridLayout::ROW_GUARDED, estimated);
}
