// Genotype probabilities under random union of haplotypes: P from the haplotype
// frequencies h, E from the products p q. A double heterozygote adds its two
// phases; genotypes with P or E exactly 0 are left out.
#include "global/kullback_leibler.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "report/undefined.h"

int kullback_leibler(const AnalysisState& state, double* information) {
  const int k1 = state.alleles1;
  const int k2 = state.alleles2;
  const std::size_t columns = static_cast<std::size_t>(k2);
  const double* const q = state.allele_freq2.data();
  // The genotypes i/k, j/l are summed in the order i, k <= i, j, l <= j. For
  // each i, k, j the probabilities of all l are formed first, independently of
  // each other, and then their terms are added in order.
  double sum = 0;
  std::array<double, MAX_ALLELES> observed;
  std::array<double, MAX_ALLELES> expected;
  std::array<double, MAX_ALLELES> ratio;
  for (std::size_t i = 0; i < static_cast<std::size_t>(k1); ++i) {
    const double p_i = state.allele_freq1[i];
    const double* const h_i = state.hap_freq.data() + i * columns;
    for (std::size_t k = 0; k <= i; ++k) {
      const double p_k = state.allele_freq1[k];
      const double* const h_k = state.hap_freq.data() + k * columns;
      for (std::size_t j = 0; j < columns; ++j) {
        const double q_j = q[j];
        const double h_ij = h_i[j];
        const double e_ij = p_i * q_j;
        if (k != i) {
          // Heterozygous at locus 1: two phases when also heterozygous at locus 2.
          for (std::size_t l = 0; l < j; ++l) {
            observed[l] = 2 * (h_ij * h_k[l] + h_i[l] * h_k[j]);
            expected[l] = 2 * (e_ij * (p_k * q[l]) + (p_i * q[l]) * (p_k * q_j));
          }
          observed[j] = 2 * h_ij * h_k[j];
          expected[j] = 2 * e_ij * (p_k * q_j);
        } else {
          // Homozygous at locus 1: one phase.
          for (std::size_t l = 0; l < j; ++l) {
            observed[l] = 2 * h_ij * h_k[l];
            expected[l] = 2 * e_ij * (p_k * q[l]);
          }
          observed[j] = h_ij * h_ij;
          expected[j] = e_ij * e_ij;
        }
        // The ratios first, several divisions at a time; a ratio whose
        // genotype is left out is not used.
        for (std::size_t l = 0; l <= j; ++l) ratio[l] = observed[l] / expected[l];
        for (std::size_t l = 0; l <= j; ++l) {
          if (observed[l] == 0 || expected[l] == 0) continue;
          sum += observed[l] * std::log(ratio[l]);
        }
      }
    }
  }
  *information = sum;
  return 0;
}

void print_kullback_leibler(double information) {
  std::printf("\nKullback-Leibler information = %lf\n", nan_if_undefined(information));
}
