// The EM as first written, without any shortcut.
#include "baseline/baseline_em.h"

#include <array>
#include <cmath>

#include "genotype/estimate_haplotypes.h"

// The EM as first written: every cell of the table in every pass, the
// log-likelihood formed each time and kept from passes 1 and 16.
void estimate_haplotypes_baseline(AnalysisState& state, double* initial_loglik, double* final_loglik) {
  const int k1 = state.alleles1, k2 = state.alleles2;
  auto& h = state.hap_freq;
  for (int a = 1; a <= k1; ++a) {
    for (int c = 1; c <= k2; ++c) {
      h[static_cast<std::size_t>(haplotype_slot(k2, a, c))] =
          allele_freq1_of(state, a) * allele_freq2_of(state, c);
    }
  }
  std::array<double, MAX_ALLELES * MAX_ALLELES> e{};
  for (int pass = 1; pass <= EM_PASSES; ++pass) {
    double loglik = 0;
    for (int a = 1; a <= k1; ++a) {
      for (int b = 1; b <= a; ++b) {
        for (int c = 1; c <= k2; ++c) {
          for (int d = 1; d <= c; ++d) {
            const double count =
                state.genotype_counts[static_cast<std::size_t>(genotype_index(a, b))]
                                     [static_cast<std::size_t>(genotype_index(c, d))];
            const std::size_t ac = static_cast<std::size_t>(haplotype_slot(k2, a, c));
            const std::size_t bd = static_cast<std::size_t>(haplotype_slot(k2, b, d));
            double p;
            if (a == b && c == d) {
              p = h[ac] * h[ac];
              e[ac] = e[ac] + 2 * count;
            } else if (a == b || c == d) {
              p = 2 * h[ac] * h[bd];
              e[ac] = e[ac] + count;
              e[bd] = e[bd] + count;
            } else {
              const std::size_t ad = static_cast<std::size_t>(haplotype_slot(k2, a, d));
              const std::size_t bc = static_cast<std::size_t>(haplotype_slot(k2, b, c));
              const double p1 = 2 * h[ac] * h[bd];
              const double p2 = 2 * h[ad] * h[bc];
              p = p1 + p2;
              if (count > 0) {
                const double w1 = p1 / p, w2 = p2 / p;
                e[ac] = e[ac] + w1 * count;
                e[bd] = e[bd] + w1 * count;
                e[ad] = e[ad] + w2 * count;
                e[bc] = e[bc] + w2 * count;
              }
            }
            if (count > 0) loglik = loglik + std::log(p) * count;
          }
        }
      }
    }
    for (int slot = 0; slot < k1 * k2; ++slot) {
      h[static_cast<std::size_t>(slot)] = e[static_cast<std::size_t>(slot)] / state.sample_size * 0.5;
      e[static_cast<std::size_t>(slot)] = 0;
    }
    if (pass == 1) *initial_loglik = loglik;
    if (pass == EM_PASSES) *final_loglik = loglik;
  }
}

