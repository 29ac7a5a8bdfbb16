// Per-pair chi-square tests of D (one degree of freedom each) and the Pearson
// chi-square of the whole haplotype table against linkage equilibrium.
#pragma once

#include <cstdint>

#include "driver/analysis_state.h"
#include "report/pairwise.h"

struct HaplotypeTableTest {
  double phi_square;       // sum over present cells of D^2 / p_i / q_j
  double haplotype_chisq;  // N phi_square
  std::int32_t haplotype_df;
  double p;
};

// The cell statistic D^2 / null variance; undefined where the null variance is 0.
double cell_chisq(const PairwiseCells& cells, int i, int j);

HaplotypeTableTest compute_haplotype_table_test(const AnalysisState& state, const PairwiseCells& cells);

// Prints the chi-square and p-value tables and the haplotype-table lines.
void print_chisq_tables(const AnalysisState& state, const PairwiseCells& cells,
                        const HaplotypeTableTest& test);
