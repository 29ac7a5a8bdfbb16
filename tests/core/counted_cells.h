// Test and benchmark helpers: the list of counted two-locus genotype cells of a
// set of individuals, built from the cell layout of core/em_step.h, and
// individuals drawn from haplotype frequencies in linkage disequilibrium.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "core/em_step.h"

namespace hapdis::testing {

// One individual's unphased genotype, alleles from 0: a1/a2 at locus 1, b1/b2 at locus 2.
struct Genotype {
  int a1, a2, b1, b2;
};

struct PairData {
  int k1 = 0, k2 = 0;                 // alleles at each locus
  std::vector<CountedCell> cells;     // one per distinct genotype, ordered by (a, b, c, d)
  std::vector<double> allele_freq1;   // allele counts / 2n at locus 1
  std::vector<double> allele_freq2;   // the same at locus 2
  double sample_size = 0;             // individuals
};

inline HaplotypeSlot slot(int k2, int i, int j) { return static_cast<HaplotypeSlot>(i * k2 + j); }

// Genotype a/b, c/d (a <= b, c <= d): phase 1 is (a, c) + (b, d), phase 2
// (a, d) + (b, c), present only when a != b and c != d.
inline PairData pair_from_genotypes(int k1, int k2, const std::vector<Genotype>& individuals) {
  PairData pair;
  pair.k1 = k1;
  pair.k2 = k2;
  pair.allele_freq1.assign(static_cast<std::size_t>(k1), 0.0);
  pair.allele_freq2.assign(static_cast<std::size_t>(k2), 0.0);
  std::map<std::array<int, 4>, double> counts;
  for (const Genotype& g : individuals) {
    const int a = std::min(g.a1, g.a2), b = std::max(g.a1, g.a2);
    const int c = std::min(g.b1, g.b2), d = std::max(g.b1, g.b2);
    counts[{a, b, c, d}] += 1;
    pair.allele_freq1[static_cast<std::size_t>(a)] += 1;
    pair.allele_freq1[static_cast<std::size_t>(b)] += 1;
    pair.allele_freq2[static_cast<std::size_t>(c)] += 1;
    pair.allele_freq2[static_cast<std::size_t>(d)] += 1;
  }
  for (const auto& [key, count] : counts) {
    const auto [a, b, c, d] = key;
    CountedCell cell{count, slot(k2, a, c), slot(k2, b, d), NO_SLOT, NO_SLOT};
    if (a != b && c != d) {
      cell.ad = slot(k2, a, d);
      cell.bc = slot(k2, b, c);
    }
    pair.cells.push_back(cell);
  }
  pair.sample_size = static_cast<double>(individuals.size());
  for (double& p : pair.allele_freq1) p /= 2 * pair.sample_size;
  for (double& q : pair.allele_freq2) q /= 2 * pair.sample_size;
  return pair;
}

// Haplotype frequencies with allele frequencies falling off like 1/rank and
// each locus-1 allele tied to one locus-2 allele with weight `association`.
inline std::vector<double> ld_haplotypes(int k1, int k2, double association, std::mt19937_64& random) {
  auto falling = [](int k) {
    std::vector<double> p(static_cast<std::size_t>(k));
    double total = 0;
    for (int a = 0; a < k; ++a) total += p[static_cast<std::size_t>(a)] = 1.0 / (a + 1);
    for (double& x : p) x /= total;
    return p;
  };
  const std::vector<double> p = falling(k1), q = falling(k2);
  std::vector<double> h(static_cast<std::size_t>(k1 * k2));
  for (int i = 0; i < k1; ++i) {
    const int partner = static_cast<int>(random() % static_cast<std::uint64_t>(k2));
    for (int j = 0; j < k2; ++j) {
      const std::size_t ui = static_cast<std::size_t>(i), uj = static_cast<std::size_t>(j);
      h[ui * static_cast<std::size_t>(k2) + uj] =
          (1 - association) * p[ui] * q[uj] + (j == partner ? association * p[ui] : 0.0);
    }
  }
  return h;
}

// n individuals, each two haplotypes drawn independently from h.
inline std::vector<Genotype> draw_individuals(const std::vector<double>& h, int k2, int n,
                                              std::mt19937_64& random) {
  std::vector<double> cumulative(h.size());
  double total = 0;
  for (std::size_t s = 0; s < h.size(); ++s) cumulative[s] = total += h[s];
  auto draw = [&] {
    const double u = static_cast<double>(random() >> 11) * 0x1.0p-53 * total;
    const auto at = std::upper_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin();
    return std::min(static_cast<std::size_t>(at), h.size() - 1);
  };
  std::vector<Genotype> individuals;
  const std::size_t uk2 = static_cast<std::size_t>(k2);
  for (int n_drawn = 0; n_drawn < n; ++n_drawn) {
    const std::size_t first = draw(), second = draw();
    individuals.push_back({static_cast<int>(first / uk2), static_cast<int>(second / uk2),
                           static_cast<int>(first % uk2), static_cast<int>(second % uk2)});
  }
  return individuals;
}

// A pair of k1 x k2 alleles and n individuals in linkage disequilibrium.
inline PairData ld_pair(int k1, int k2, int n, double association, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const std::vector<double> h = ld_haplotypes(k1, k2, association, random);
  return pair_from_genotypes(k1, k2, draw_individuals(h, k2, n, random));
}

}  // namespace hapdis::testing
