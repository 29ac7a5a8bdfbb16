// Genotype probabilities under random union of haplotypes: P from the haplotype
// frequencies h, E from the products p q. A double heterozygote adds its two
// phases; genotypes with P or E exactly 0 are left out.
#include "global/kullback_leibler.h"

#include <cmath>
#include <cstdio>

#include "report/undefined.h"

int kullback_leibler(const AnalysisState& state, double* information) {
  *information = 0;
  const int k1 = state.alleles1;
  const int k2 = state.alleles2;
  for (int i = 1; i <= k1; ++i) {
    const double p_i = allele_freq1_of(state, i);
    for (int k = 1; k <= i; ++k) {
      const double p_k = allele_freq1_of(state, k);
      for (int j = 1; j <= k2; ++j) {
        const double q_j = allele_freq2_of(state, j);
        const double h_ij = haplotype_freq(state, i, j);
        const double e_ij = p_i * q_j;
        for (int l = 1; l <= j; ++l) {
          const double q_l = allele_freq2_of(state, l);
          const double h_kl = haplotype_freq(state, k, l);
          const double e_kl = p_k * q_l;
          double observed;
          double expected;
          if (k != i && l != j) {
            observed = 2 * (h_ij * h_kl + haplotype_freq(state, i, l) * haplotype_freq(state, k, j));
            expected = 2 * (e_ij * e_kl + (p_i * q_l) * (p_k * q_j));
          } else if (k == i && l == j) {
            observed = h_ij * h_ij;
            expected = e_ij * e_ij;
          } else {
            observed = 2 * h_ij * h_kl;
            expected = 2 * e_ij * e_kl;
          }
          if (observed == 0 || expected == 0) continue;
          *information += observed * std::log(observed / expected);
        }
      }
    }
  }
  return 0;
}

void print_kullback_leibler(double information) {
  std::printf("\nKullback-Leibler information = %lf\n", nan_if_undefined(information));
}
