// The three tables that open the report: allele frequencies (with the recount
// of the alleles present), haplotype frequencies at linkage equilibrium, and the
// estimated or given haplotype frequencies.
#pragma once

#include "driver/analysis_state.h"

// Prints the allele-frequency table and the alleles-present line; sets present1
// and present2 to the numbers of alleles of non-zero frequency.
void print_allele_frequencies(AnalysisState& state);

// Prints the table of p_i q_j and the table of h_ij.
void print_haplotype_frequencies(const AnalysisState& state);
