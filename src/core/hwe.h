// Hardy-Weinberg tests of one locus from its genotype counts: heterozygosity,
// the exact test conditional on the allele counts (Levene 1949; tables
// ordered by probability as Guo & Thompson 1992, two alleles as Wigginton,
// Cutler & Abecasis 2005), one-sided heterozygote deficit and excess, and
// chi-square tests. Pure functions: no I/O, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hapdis {

// Tables whose probability is within this relative distance of the observed
// table's count as equally probable: ties survive the rounding of the sums.
inline constexpr double HWE_TIE_TOLERANCE = 1e-7;

// The genotype counts of one locus: count(i, j) for alleles i >= j, stored
// row after row of the lower triangle (index i (i + 1) / 2 + j).
struct HweInput {
  std::size_t alleles = 0;             // k: allele indices 0..k-1
  std::vector<std::uint64_t> counts;   // k (k + 1) / 2 genotype counts
  std::uint64_t& at(std::size_t i, std::size_t j) { return counts[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i]; }
  std::uint64_t at(std::size_t i, std::size_t j) const {
    return counts[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i];
  }
};

// How the exact p is found when its tables are too many to list.
struct HweSettings {
  std::uint64_t max_tables = 100000;  // list every table when there are at most this many
  std::uint64_t steps = 1000000;      // most Monte Carlo tables drawn
  double target_se = 0.001;           // stop drawing once the p's standard error is at most this (0: never)
  std::uint64_t seed = 0;             // of the Monte Carlo draws
  bool genotype_p = true;             // the p of each genotype (always, and exact, where tables are drawn)
};

enum class HweMethod { NONE, ENUMERATION, MONTE_CARLO };

// One observed genotype and how far its count lies from expectation.
struct HweGenotype {
  std::size_t allele1 = 0;  // the larger allele index (i >= j)
  std::size_t allele2 = 0;
  std::uint64_t observed = 0;
  double expected = 0;      // n p_i^2 or 2 n p_i p_j
  double p = 0;             // P(|count - expected| >= |observed - expected|) under the conditional null
};

struct HweResult {
  std::uint64_t n_typed = 0;   // individuals with both alleles typed
  std::size_t k = 0;           // alleles present among them
  double obs_het = 0;          // share of heterozygotes; NaN when n_typed is 0
  double exp_het = 0;          // Nei's unbiased 2n/(2n-1) (1 - sum p_i^2); NaN for n_typed < 1
  double f = 0;                // 1 - obs_het / exp_het; NaN where exp_het is 0 or NaN
  HweMethod method = HweMethod::NONE;
  double p = 0;                // exact p: tables no more probable than the observed; NaN for k < 2
  double p_midp = 0;           // p less half the probability of the tables tied with the observed
  double se = 0;               // standard error of p (0 for enumeration)
  std::uint64_t steps = 0;     // Monte Carlo tables drawn (0 for enumeration)
  double p_deficit = 0;        // P(heterozygotes <= observed)
  double p_excess = 0;         // P(heterozygotes >= observed)
  double chisq = 0;            // overall chi-square, genotypes of expected count below 5 pooled
  std::int32_t chisq_df = 0;
  double chisq_p = 0;
  double homo_chisq = 0;       // all homozygotes as one class, 1 df
  double homo_chisq_p = 0;
  double het_chisq = 0;        // all heterozygotes as one class, 1 df
  double het_chisq_p = 0;
  std::string chisq_note;      // why a chi-square is NA, or which classes were pooled; empty otherwise
  std::vector<HweGenotype> genotypes;  // the observed genotypes (count > 0), i slow, j fast
};

// Every test of one locus. Deterministic for a given settings.seed.
HweResult hardy_weinberg(const HweInput& input, const HweSettings& settings);

// The exact two-allele test from the heterozygote count and the two
// homozygote counts (Wigginton et al. 2005): p, mid-p, deficit and excess.
struct TwoAlleleHwe {
  double p = 0;
  double p_midp = 0;
  double p_deficit = 0;
  double p_excess = 0;
};
TwoAlleleHwe two_allele_hwe(std::uint64_t het, std::uint64_t hom1, std::uint64_t hom2);

}  // namespace hapdis
