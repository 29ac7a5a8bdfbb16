// The pass over all allele pairs: D, its null variance, Dmax and its case, D'
// and its variance, the mean gradient of the weighted D'; and the four tables
// of D, Dmax, Dij' and SE(Dij').
#pragma once

#include <cstdint>

#include "driver/analysis_state.h"

// The per-cell work arrays of one report, pair (i, j) at [i-1][j-1].
struct PairwiseCells {
  AlleleGrid cell_d;              // D = h_ij - p_i q_j
  AlleleGrid cell_null_var;       // variance of D without association, p(1-p)q(1-q)/N
  AlleleGrid cell_dprime;         // D' = D / Dmax
  AlleleGrid cell_dprime_var;     // variance of D'
  AlleleGrid cell_mean_gradient;  // sum of h_kl times dW/dh_kl, W = D factor1 factor2
  double global_dprime;           // sum of |D'| p_i q_j
};

// Dmax case codes: which bound limits D.
enum DmaxCase : std::int32_t {
  DMAX_PQ = 0,          // D < 0, Dmax = p q
  DMAX_NEITHER = 1,     // D < 0, Dmax = (1-p)(1-q)
  DMAX_P_NOT_Q = 2,     // D >= 0, Dmax = p (1-q)
  DMAX_Q_NOT_P = 3,     // D >= 0, Dmax = (1-p) q
};

// The bound of a case, from the allele frequencies.
double dmax_bound(std::int32_t code, double p, double q);

// The case whose bound is Dmax for D, with ties going to codes 1 and 3.
std::int32_t choose_dmax_case(double d, double p, double q);

// Factors of D' = D factor1 factor2 / (p q) for the pair's case, and their
// derivatives in p and q. i0 and j0 count the alleles from 0. A factor that
// would divide by 1 - p = 0 or 1 - q = 0 is 0, and so is its slope.
void dprime_derivatives(const AnalysisState& state, std::int32_t i0, std::int32_t j0,
                        double* factor1, double* factor2, double* factor1_slope,
                        double* factor2_slope);

// Fills cells and dmax_case for every pair (i, j), present or not.
void compute_pairwise(AnalysisState& state, PairwiseCells& cells);

// Prints the tables of D, Dmax, Dij' and SE(Dij').
void print_pairwise_tables(const AnalysisState& state, const PairwiseCells& cells);
