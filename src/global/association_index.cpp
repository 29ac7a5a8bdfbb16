// Phi-square F = sum h_ij^2 / (p_i q_j) - 1. Its delta-method variance under
// multinomial sampling is (4A - 3B - 3G + 2E) / N, with A = sum h^3/(pq)^2,
// B and G the sums of the squared row and column sums of h^2/(pq) over the
// allele frequency, and E the cross term sum (h/pq) R_i S_j.
#include "global/association_index.h"

#include <cmath>
#include <cstdio>

#include "report/undefined.h"

int association_index(const AnalysisState& state, double* phi_square_sd, double* index_value,
                      double* index_sd) {
  const int k1 = state.alleles1;
  const int k2 = state.alleles2;
  std::array<double, MAX_ALLELES> row_sum{};
  std::array<double, MAX_ALLELES> column_sum{};
  double a = 0, b = 0, g = 0, e = 0, f = 0;
  double f_magnitude = 1;  // of the terms of F, for telling rounding residue from association

  for (int i = 1; i <= k1; ++i) {
    const double p = allele_freq1_of(state, i);
    for (int j = 1; j <= k2; ++j) {
      const double q = allele_freq2_of(state, j);
      double t = 0;
      double u = 0;
      if (p != 0 && q != 0) {
        const double h = haplotype_freq(state, i, j);
        t = std::pow(h, 2.0) / p / q;
        u = std::pow(h, 3.0) / std::pow(p * q, 2.0);
      }
      row_sum[static_cast<std::size_t>(i - 1)] += t;
      column_sum[static_cast<std::size_t>(j - 1)] += t;
      f += t;
      f_magnitude += std::fabs(t);
      a += u;
    }
  }
  // At linkage equilibrium the sum is 1 in exact arithmetic; what rounding
  // leaves of F there is no association, and V and its SD are then 0 and undefined.
  f -= 1;
  if (std::fabs(f) < 1e-12 * f_magnitude) f = 0;
  for (int i = 1; i <= k1; ++i) {
    const double p = allele_freq1_of(state, i);
    if (p != 0) b += std::pow(row_sum[static_cast<std::size_t>(i - 1)], 2.0) / p;
  }
  for (int j = 1; j <= k2; ++j) {
    const double q = allele_freq2_of(state, j);
    if (q != 0) g += std::pow(column_sum[static_cast<std::size_t>(j - 1)], 2.0) / q;
  }
  for (int i = 1; i <= k1; ++i) {
    const double p = allele_freq1_of(state, i);
    for (int j = 1; j <= k2; ++j) {
      const double q = allele_freq2_of(state, j);
      if (p == 0 || q == 0) continue;
      e += haplotype_freq(state, i, j) / p / q * row_sum[static_cast<std::size_t>(i - 1)] *
           column_sum[static_cast<std::size_t>(j - 1)];
    }
  }

  const double variance = clear_rounding(
      (4 * a - 3 * b - 3 * g + 2 * e) / state.n_haplotypes,
      (std::fabs(4 * a) + std::fabs(3 * b) + std::fabs(3 * g) + std::fabs(2 * e)) / state.n_haplotypes);
  *phi_square_sd = std::sqrt(variance);
  const double m = state.present1 < state.present2 ? state.present1 - 1 : state.present2 - 1;
  *index_value = std::sqrt(f / m);
  *index_sd = *phi_square_sd * 0.5 / std::sqrt(m) / *index_value;
  return 0;
}

AssociationLines compute_association(const AnalysisState& state, double phi_square,
                                     double haplotype_chisq) {
  AssociationLines lines{};
  lines.haplotype_chisq = haplotype_chisq;
  lines.n_haplotypes = state.n_haplotypes;
  lines.phi_coefficient = std::sqrt(phi_square);
  lines.present1 = state.present1;
  lines.present2 = state.present2;
  const double m = state.present1 < state.present2 ? state.present1 : state.present2;
  lines.cramers_v = lines.phi_coefficient / std::sqrt(m - 1);
  double index_value = 0;
  association_index(state, &lines.phi_square_sd, &index_value, &lines.index_sd);
  return lines;
}

void print_association(const AssociationLines& lines) {
  std::printf("\n\nGlobal disequilibrium statistics and their standard errors:\n");
  std::printf("\nPhi coefficient W = (%.2f / %.0f)^0.5 = %.4f, SD = %.4f\n",
              nan_if_undefined(lines.haplotype_chisq), nan_if_undefined(lines.n_haplotypes),
              nan_if_undefined(lines.phi_coefficient), nan_if_undefined(lines.phi_square_sd));
  std::printf("Cramer's V (W/[min(%.lf,%.lf)-1]^0.5) = %.4f, SD = %.4f\n", lines.present1,
              lines.present2, nan_if_undefined(lines.cramers_v), nan_if_undefined(lines.index_sd));
}
