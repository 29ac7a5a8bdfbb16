// Chi-square tables. With two alleles at each locus the four cell statistics
// and the table's statistic coincide, since every cell carries the same D^2
// over the same product of allele frequencies.
#include "report/chisq_tables.h"

#include <cstdio>

#include "prob/tail_probability.h"
#include "report/grid.h"
#include "report/undefined.h"

// Tests D for each allele pair and for the haplotype table as a whole, then prints both. The cell
// statistics are worked out during printing, while the table test is computed beforehand and
// passed in, because its phi_square and haplotype_chisq also feed the association measures. Allele
// numbers i and j count from 1, the grids from 0.
double cell_chisq(const PairwiseCells& cells, int i, int j) {
  const std::size_t row = static_cast<std::size_t>(i - 1);
  const std::size_t column = static_cast<std::size_t>(j - 1);
  const double d = cells.cell_d[row][column];
  return nan_if_undefined(d * d / cells.cell_null_var[row][column]);
}

HaplotypeTableTest compute_haplotype_table_test(const AnalysisState& state, const PairwiseCells& cells) {
  HaplotypeTableTest test{};
  test.phi_square = 0;
  for (int i = 1; i <= state.alleles1; ++i) {
    const double p = allele_freq1_of(state, i);
    for (int j = 1; j <= state.alleles2; ++j) {
      const double q = allele_freq2_of(state, j);
      // An absent allele would mean dividing by 0, and one NaN or infinity would carry through the
      // whole sum.
      if (p == 0 || q == 0) continue;
      const double d = cells.cell_d[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
      test.phi_square += d * d / p / q;
    }
  }
  // With p = q = 0.5 at two alleles each and D = 0.1 in size, each cell adds 0.04; phi_square is
  // 0.16, and 100 haplotypes give 16.
  test.haplotype_chisq = nan_if_undefined(state.n_haplotypes * test.phi_square);
  // Relies on print_allele_frequencies having set present1 and present2; 3 and 2 alleles present
  // give 2.
  test.haplotype_df = static_cast<std::int32_t>((state.present1 - 1) * (state.present2 - 1));
  test.p = nan_if_undefined(chisq_upper_tail(test.haplotype_chisq, test.haplotype_df));
  return test;
}

void print_chisq_tables(const AnalysisState& state, const PairwiseCells& cells,
                        const HaplotypeTableTest& test) {
  AlleleGrid chisq{};
  AlleleGrid p_value{};
  for (int i = 1; i <= state.alleles1; ++i) {
    for (int j = 1; j <= state.alleles2; ++j) {
      const double x = cell_chisq(cells, i, j);
      chisq[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] = x;
      p_value[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] = chisq_upper_tail(x, 1);
    }
  }
  print_grid_table(state, "\nTable of chi-square [based on D]\n\n", " %6.2lf",
                   GridLayout::CELL_GUARDED, chisq);
  print_grid_table(state, "\nTable of p value [based on D]\n\n", " %6.4lf",
                   GridLayout::CELL_GUARDED, p_value);
  std::printf("\nChi-squared statistic = %.2f, df = %d, p = %.4lf\n", test.haplotype_chisq,
              test.haplotype_df, test.p);
  std::printf("(Pearson Chi-squared statistic of haplotype table)\n");
}
