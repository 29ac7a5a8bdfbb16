// The fixed order of a run: banner, then either the built-in example or the
// analysis of one input file.
#pragma once

#include "driver/analysis_state.h"

// Banner, the run's local time (left out when the clock fails), the allele limit.
void print_banner();

// Without a file: usage text, the built-in example, a key press, and the
// two-allele analysis of the example.
void run_builtin_example(AnalysisState& state);

// With a file: read it, estimate haplotypes from genotypes, test the genotype
// table, the two-allele analysis where it applies, and the report.
// Throws InputError on a fatal input error.
void analyse_file(AnalysisState& state, const char* path);
