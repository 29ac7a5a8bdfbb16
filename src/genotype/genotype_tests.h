// Association tests of the two-locus genotype table (Pearson and likelihood
// ratio) and the allelic-association test from the EM log-likelihoods.
#pragma once

#include <array>

#include "driver/analysis_state.h"

// Pearson and likelihood-ratio chi-squares of the genotype table with their
// degrees of freedom, from the table's row and column totals.
void genotype_table_statistics(AnalysisState& state,
                               const std::array<double, MAX_GENOTYPES>& row_totals,
                               const std::array<double, MAX_GENOTYPES>& column_totals);

struct GenotypeTests {
  double pearson;
  double pearson_p;
  double likelihood_ratio;
  double likelihood_ratio_p;
  std::int32_t genotype_df;
  double association;  // 2 (final - initial log-likelihood)
  std::int32_t association_df;
  double association_p;
};

GenotypeTests compute_genotype_tests(const AnalysisState& state, double initial_loglik,
                                     double final_loglik);

// Prints the three test lines.
void report_genotype_tests(const AnalysisState& state, double initial_loglik, double final_loglik);
