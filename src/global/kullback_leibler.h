// Kullback-Leibler information of the two-locus genotype distribution implied
// by the haplotype frequencies against the one implied by linkage equilibrium.
#pragma once

#include "driver/analysis_state.h"

// Sum over unordered two-locus genotypes of P ln(P / E). Returns 0.
int kullback_leibler(const AnalysisState& state, double* information);

void print_kullback_leibler(double information);
