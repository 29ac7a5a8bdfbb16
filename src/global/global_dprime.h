// Variance of the global D' = sum |D'_ij| p_i q_j by the delta method under
// multinomial sampling of N haplotypes, each cell's Dmax case held fixed.
#pragma once

#include "driver/analysis_state.h"
#include "report/pairwise.h"

struct GlobalDprime {
  double global_dprime;
  double global_dprime_var;
};

// Needs the pass of compute_pairwise (cells and dmax_case) to be complete.
GlobalDprime compute_global_dprime(const AnalysisState& state, const PairwiseCells& cells);

// "\n" and the global D' line.
void print_global_dprime(const GlobalDprime& result);
