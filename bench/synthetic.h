// Synthetic two-locus data for the benchmarks: a fixed pseudo-random generator
// and haplotype frequencies in linkage disequilibrium to draw individuals from.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/random.h"

namespace synthetic {

// The core's xoshiro256** with the draws the generated inputs were made with.
class Random {
 public:
  explicit Random(std::uint64_t seed) : generator_(seed) {}
  std::uint64_t next() { return generator_.next(); }
  // Uniform in [0, 1) with 53 random bits.
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // Uniform integer in [0, n).
  std::uint32_t below(std::uint32_t n) {
    return static_cast<std::uint32_t>((next() >> 32) * n >> 32);
  }

 private:
  hapdis::Xoshiro256 generator_;
};

// Haplotype frequencies of two loci with k1 and k2 alleles: allele frequencies
// falling off like 1/rank (a few common alleles and a long tail, as at HLA and
// STR loci), mixed with an association that ties each locus-1 allele to one
// locus-2 allele. Slot (i-1)*k2 + (j-1) holds haplotype (i, j).
inline std::vector<double> haplotype_model(int k1, int k2, double association, Random& random) {
  auto allele_freqs = [](int k) {
    std::vector<double> p(static_cast<std::size_t>(k));
    double total = 0;
    for (int a = 0; a < k; ++a) total += p[static_cast<std::size_t>(a)] = 1.0 / (a + 1);
    for (double& x : p) x /= total;
    return p;
  };
  const std::vector<double> p = allele_freqs(k1);
  const std::vector<double> q = allele_freqs(k2);
  std::vector<int> partner(static_cast<std::size_t>(k1));
  for (int i = 0; i < k1; ++i) partner[static_cast<std::size_t>(i)] = static_cast<int>(random.below(static_cast<std::uint32_t>(k2)));
  std::vector<double> h(static_cast<std::size_t>(k1 * k2));
  for (int i = 0; i < k1; ++i) {
    for (int j = 0; j < k2; ++j) {
      const std::size_t ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j);
      double value = (1 - association) * p[ui] * q[uj];
      if (partner[ui] == j) value += association * p[ui];
      h[ui * static_cast<std::size_t>(k2) + uj] = value;
    }
  }
  return h;
}

// Draws slots of a discrete distribution by binary search of its cumulative sums.
class Sampler {
 public:
  explicit Sampler(const std::vector<double>& weights) : cumulative_(weights.size()) {
    double total = 0;
    for (std::size_t k = 0; k < weights.size(); ++k) cumulative_[k] = total += weights[k];
    for (double& c : cumulative_) c /= total;
  }
  std::size_t draw(Random& random) const {
    const double u = random.uniform();
    const auto at = std::upper_bound(cumulative_.begin(), cumulative_.end(), u);
    const auto slot = static_cast<std::size_t>(at - cumulative_.begin());
    return std::min(slot, cumulative_.size() - 1);
  }

 private:
  std::vector<double> cumulative_;
};

}  // namespace synthetic
