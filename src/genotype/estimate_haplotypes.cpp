// The EM for phase: only double heterozygotes are ambiguous, and each pass
// splits them between their two phases in proportion to the current haplotype
// frequencies. Cells with a count of 0 add nothing to the expected counts or to
// the log-likelihood, so they are not visited, and the log-likelihood is only
// formed in the two passes whose value is reported; the sums keep the order of
// the full walk, so the results are the same to the last bit.
#include "genotype/estimate_haplotypes.h"

#include <cmath>

namespace {

using HaplotypeTable = std::array<double, MAX_ALLELES * MAX_ALLELES>;

// One expectation step over the genotype table: adds the expected haplotype
// counts to expected, and returns the log-likelihood of the current frequencies
// when with_loglik is set (else 0).
double expectation_step(const AnalysisState& state, const HaplotypeTable& h,
                        HaplotypeTable& expected, bool with_loglik) {
  const int k1 = state.alleles1;
  const int k2 = state.alleles2;
  double loglik = 0;
  int r = 0;
  for (int a = 1; a <= k1; ++a) {
    for (int b = 1; b <= a; ++b, ++r) {
      const auto& counts = state.genotype_counts[static_cast<std::size_t>(r)];
      const std::size_t row_a = static_cast<std::size_t>((a - 1) * k2);
      const std::size_t row_b = static_cast<std::size_t>((b - 1) * k2);
      int s = 0;
      for (int c = 1; c <= k2; ++c) {
        for (int d = 1; d <= c; ++d, ++s) {
          const double count = counts[static_cast<std::size_t>(s)];
          if (count == 0) continue;
          const std::size_t ac = row_a + static_cast<std::size_t>(c - 1);
          const std::size_t bd = row_b + static_cast<std::size_t>(d - 1);
          double p;
          if (a == b && c == d) {
            p = h[ac] * h[ac];
            expected[ac] = expected[ac] + 2 * count;
          } else if (a == b || c == d) {
            p = 2 * h[ac] * h[bd];
            expected[ac] = expected[ac] + count;
            expected[bd] = expected[bd] + count;
          } else {
            const std::size_t ad = row_a + static_cast<std::size_t>(d - 1);
            const std::size_t bc = row_b + static_cast<std::size_t>(c - 1);
            const double p1 = 2 * h[ac] * h[bd];
            const double p2 = 2 * h[ad] * h[bc];
            p = p1 + p2;
            const double w1 = p1 / p;
            const double w2 = p2 / p;
            expected[ac] = expected[ac] + w1 * count;
            expected[bd] = expected[bd] + w1 * count;
            expected[ad] = expected[ad] + w2 * count;
            expected[bc] = expected[bc] + w2 * count;
          }
          if (with_loglik) loglik = loglik + std::log(p) * count;
        }
      }
    }
  }
  return loglik;
}

}  // namespace

void estimate_haplotypes(AnalysisState& state, double* initial_loglik, double* final_loglik) {
  const int k1 = state.alleles1;
  const int k2 = state.alleles2;
  const std::size_t slots = static_cast<std::size_t>(k1 * k2);
  HaplotypeTable& h = state.hap_freq;
  for (int a = 1; a <= k1; ++a) {
    for (int c = 1; c <= k2; ++c) {
      h[static_cast<std::size_t>(haplotype_slot(k2, a, c))] =
          allele_freq1_of(state, a) * allele_freq2_of(state, c);
    }
  }
  HaplotypeTable expected{};
  for (int pass = 1; pass <= EM_PASSES; ++pass) {
    const bool reported = pass == 1 || pass == EM_PASSES;
    const double loglik = expectation_step(state, h, expected, reported);
    // Maximisation: expected count over 2n.
    for (std::size_t slot = 0; slot < slots; ++slot) {
      h[slot] = expected[slot] / state.sample_size * 0.5;
      expected[slot] = 0;
    }
    if (pass == 1) *initial_loglik = loglik;
    if (pass == EM_PASSES) *final_loglik = loglik;
  }
}
