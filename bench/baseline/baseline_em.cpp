// The EM as first written, without any shortcut.
#include "baseline/baseline_em.h"

#include <cmath>

namespace hapdis {

// Starts h at the product of the allele frequencies, then in each pass uses the current h to split
// every cell's count into expected haplotype counts in e, and turns e into the next h. Haplotype
// (a, c) lives at a * k2 + c, so h must arrive with k1 * k2 entries.
EmSummary estimate_haplotypes_baseline(const GenotypeTable& table, const AlleleFrequencies& alleles,
                                       double sample_size, std::vector<double>& h) {
  const std::size_t k1 = alleles.freq1.size(), k2 = alleles.freq2.size();
  for (std::size_t a = 0; a < k1; ++a) {
    for (std::size_t c = 0; c < k2; ++c) h[a * k2 + c] = alleles.freq1[a] * alleles.freq2[c];
  }
  std::vector<double> e(k1 * k2, 0.0);
  EmSummary em;
  for (int pass = 1; pass <= LEGACY_EM_PASSES; ++pass) {
    double loglik = 0;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
      const std::size_t a = static_cast<std::size_t>(table.rows[r].high);
      const std::size_t b = static_cast<std::size_t>(table.rows[r].low);
      for (std::size_t s = 0; s < table.columns.size(); ++s) {
        const std::size_t c = static_cast<std::size_t>(table.columns[s].high);
        const std::size_t d = static_cast<std::size_t>(table.columns[s].low);
        const double count = table.counts[r * table.row_stride + s];
        const std::size_t ac = a * k2 + c;
        const std::size_t bd = b * k2 + d;
        double p;
        if (a == b && c == d) {
          // Homozygous at both loci: each individual carries two copies of the one haplotype.
          p = h[ac] * h[ac];
          e[ac] = e[ac] + 2 * count;
        } else if (a == b || c == d) {
          // With one locus heterozygous both phases name the same two haplotypes, so nothing has
          // to be split.
          p = 2 * h[ac] * h[bd];
          e[ac] = e[ac] + count;
          e[bd] = e[bd] + count;
        } else {
          const std::size_t ad = a * k2 + d;
          const std::size_t bc = b * k2 + c;
          // Both loci are heterozygous, so the phase is unknown and the count is shared by
          // probability: p1 = 0.3, p2 = 0.1 and a count of 8 add 6 to ac and bd, and 2 to ad and
          // bc.
          const double p1 = 2 * h[ac] * h[bd];
          const double p2 = 2 * h[ad] * h[bc];
          p = p1 + p2;
          // An empty cell may have p = 0, and 0 / 0 would put NaN into e.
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
    for (std::size_t slot = 0; slot < h.size(); ++slot) {
      // e sums to two haplotypes per individual: 30 expected copies among 50 individuals give 30 /
      // 50 * 0.5 = 0.3.
      h[slot] = e[slot] / sample_size * 0.5;
      e[slot] = 0;
    }
    // A pass forms its loglik before h is updated, so this one belongs to the starting h, and
    // final_loglik to the h that entered the last pass.
    if (pass == 1) em.initial_loglik = loglik;
    if (pass == LEGACY_EM_PASSES - 1) em.previous_loglik = loglik;
    if (pass == LEGACY_EM_PASSES) em.final_loglik = loglik;
  }
  em.passes = LEGACY_EM_PASSES;
  return em;
}

}  // namespace hapdis
