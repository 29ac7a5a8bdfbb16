// Frequency tables of the report. An allele counts as present when its frequency
// is not exactly 0, however small, even where four decimals show 0.0000.
#include "report/frequency_tables.h"

#include <cstdio>

#include "report/grid.h"

namespace {

// One locus's row of the allele-frequency table; returns the alleles present.
double print_allele_row(int locus, const std::array<double, MAX_ALLELES>& freq, int alleles) {
  print_row_label(locus);
  double present = 0;
  for (int a = 1; a <= alleles; ++a) {
    const double f = freq[static_cast<std::size_t>(a - 1)];
    if (f == 0) {
      print_blank_cell();
    } else {
      print_value_cell(" %6.4f", f);
      present += 1;
    }
  }
  return present;
}

}  // namespace

void print_allele_frequencies(AnalysisState& state) {
  const int k1 = state.alleles1;
  const int k2 = state.alleles2;
  std::printf("\nAllele frequencies\n\n");
  print_grid_header(k1 > k2 ? k1 : k2);
  state.present1 = print_allele_row(1, state.allele_freq1, k1);
  std::printf("\n");
  state.present2 = print_allele_row(2, state.allele_freq2, k2);
  // The leading line end closes the locus-2 row.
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
