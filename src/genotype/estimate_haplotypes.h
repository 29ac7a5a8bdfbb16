// EM estimation of haplotype frequencies from the two-locus genotype table,
// under random union of haplotypes: a fixed 16 passes from linkage equilibrium.
#pragma once

#include "driver/analysis_state.h"

inline constexpr int EM_PASSES = 16;

// Replaces hap_freq by the estimate after the sixteenth update. initial_loglik
// receives the log-likelihood at the starting frequencies (pass 1), final_loglik
// that at the frequencies left by the fifteenth update (pass 16).
void estimate_haplotypes(AnalysisState& state, double* initial_loglik, double* final_loglik);
