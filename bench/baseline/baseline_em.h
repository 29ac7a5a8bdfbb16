// The straightforward EM that the speed of estimate_haplotypes is measured against.
#pragma once

#include "driver/analysis_state.h"

// Every cell of the genotype table in each of the 16 passes, the log-likelihood
// formed in every pass; the results are those of estimate_haplotypes.
void estimate_haplotypes_baseline(AnalysisState& state, double* initial_loglik, double* final_loglik);
