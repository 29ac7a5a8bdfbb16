// The dedicated analysis of two alleles at each locus: D, Dmax and D' with
// their expectations and large-sample variances, and the chi-square of D.
#pragma once

#include "driver/analysis_state.h"

struct TwoAlleleResult {
  double d, expected_d, var_d;
  double dmax, expected_dmax, var_dmax;
  double dprime, var_dprime;
  double chisq, p;
};

// From the first four haplotype frequencies and n_haplotypes alone.
TwoAlleleResult compute_two_allele(const AnalysisState& state);

void print_two_allele(const TwoAlleleResult& result);

void two_allele_analysis(const AnalysisState& state);
