// Phi coefficient and Cramer's V of the haplotype table, with the large-sample
// standard deviation of phi-square under multinomial sampling of N haplotypes.
#pragma once

#include "driver/analysis_state.h"

// phi_square_sd: the SD of phi-square; index_value: Cramer's V from the squared
// haplotype frequencies; index_sd: the SD printed for Cramer's V. Returns 0.
int association_index(const AnalysisState& state, double* phi_square_sd, double* index_value,
                      double* index_sd);

struct AssociationLines {
  double haplotype_chisq;
  double n_haplotypes;
  double phi_coefficient;  // W = sqrt(phi_square)
  double phi_square_sd;
  double present1, present2;
  double cramers_v;        // W / sqrt(min(present1, present2) - 1)
  double index_sd;
};

AssociationLines compute_association(const AnalysisState& state, double phi_square,
                                     double haplotype_chisq);

// The global-statistics header and the Phi and Cramer's V lines.
void print_association(const AssociationLines& lines);
