// The Hardy-Weinberg tests against a brute force that lists every ordering
// of the 2n alleles (each pairing of consecutive alleles one equally likely
// assignment of genotypes), hand calculations and peers' printed values.
#include "core/hwe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace hapdis {
namespace {

HweInput table(std::size_t k, std::vector<std::uint64_t> counts) {
  HweInput input;
  input.alleles = k;
  input.counts = std::move(counts);
  return input;
}

// The null distribution by listing every distinct ordering of the allele
// copies: individual i gets copies 2i and 2i + 1.
struct BruteForce {
  double p = 0, deficit = 0, excess = 0;
  std::vector<double> far;  // per observed genotype, in HweResult order
};

BruteForce brute_force(const HweInput& input) {
  const std::size_t k = input.alleles;
  std::vector<std::size_t> copies;
  std::uint64_t n = 0, het_obs = 0;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      for (std::uint64_t c = 0; c < input.at(i, j); ++c) {
        copies.push_back(i);
        copies.push_back(j);
      }
      n += input.at(i, j);
      if (i != j) het_obs += input.at(i, j);
    }
  }
  std::sort(copies.begin(), copies.end());
  std::map<std::vector<std::uint64_t>, double> orderings;  // table -> orderings giving it
  double total = 0;
  do {
    std::vector<std::uint64_t> cells(k * (k + 1) / 2, 0);
    for (std::size_t i = 0; i < copies.size(); i += 2) {
      const std::size_t a = std::max(copies[i], copies[i + 1]), b = std::min(copies[i], copies[i + 1]);
      ++cells[a * (a + 1) / 2 + b];
    }
    orderings[cells] += 1;
    total += 1;
  } while (std::next_permutation(copies.begin(), copies.end()));
  const double p_obs = orderings[input.counts] / total;
  BruteForce out;
  std::vector<std::size_t> observed_cells;
  for (std::size_t c = 0; c < input.counts.size(); ++c) {
    if (input.counts[c] > 0) observed_cells.push_back(c);
  }
  out.far.assign(observed_cells.size(), 0);
  std::vector<double> allele(k, 0);
  for (const std::size_t a : copies) allele[a] += 1;
  for (const auto& [cells, count] : orderings) {
    const double prob = count / total;
    std::uint64_t het = 0;
    for (std::size_t i = 0; i < k; ++i) {
      for (std::size_t j = 0; j < i; ++j) het += cells[i * (i + 1) / 2 + j];
    }
    if (prob <= p_obs * (1 + 1e-9)) out.p += prob;
    if (het <= het_obs) out.deficit += prob;
    if (het >= het_obs) out.excess += prob;
    for (std::size_t g = 0; g < observed_cells.size(); ++g) {
      const std::size_t c = observed_cells[g];
      std::size_t i = 0;
      while ((i + 1) * (i + 2) / 2 <= c) ++i;
      const std::size_t j = c - i * (i + 1) / 2;
      const double pi = allele[i] / (2.0 * static_cast<double>(n)), pj = allele[j] / (2.0 * static_cast<double>(n));
      const double e = i == j ? static_cast<double>(n) * pi * pi : 2.0 * static_cast<double>(n) * pi * pj;
      if (std::fabs(static_cast<double>(cells[c]) - e) >= std::fabs(static_cast<double>(input.counts[c]) - e) - 1e-9) {
        out.far[g] += prob;
      }
    }
  }
  return out;
}

// Small tables of two to four alleles (lower triangle, row after row), with
// deficits, excesses, an absent allele and ties.
const std::vector<HweInput>& small_tables() {
  static const std::vector<HweInput> tables = {
      table(2, {3, 0, 3}),                    // all homozygous
      table(2, {0, 6, 0}),                    // all heterozygous
      table(2, {2, 3, 1}),
      table(3, {1, 1, 1, 1, 1, 1}),
      table(3, {2, 0, 2, 0, 0, 2}),
      table(3, {0, 2, 0, 2, 2, 0}),
      table(3, {1, 2, 0, 0, 1, 2}),
      table(4, {1, 0, 1, 1, 0, 0, 0, 1, 1, 1}),
      table(4, {0, 1, 0, 1, 1, 0, 1, 1, 1, 0}),
      table(4, {1, 0, 0, 0, 0, 1, 2, 0, 0, 2}),  // allele 1 absent
      // Tables tied with the observed one whose sums of log-factorials differ
      // by rounding: without the tie tolerance p would be 0.441, 0.584, 0.872.
      table(3, {2, 0, 0, 4, 1, 0}),
      table(4, {0, 2, 0, 1, 1, 0, 0, 2, 0, 0}),
      table(4, {0, 1, 0, 1, 2, 0, 0, 2, 1, 0}),
  };
  return tables;
}

TEST(HardyWeinberg, EnumerationEqualsBruteForce) {
  for (const HweInput& input : small_tables()) {
    const HweResult result = hardy_weinberg(input, HweSettings{});
    const BruteForce expected = brute_force(input);
    SCOPED_TRACE(::testing::PrintToString(input.counts));
    EXPECT_EQ(result.method, HweMethod::ENUMERATION);
    EXPECT_NEAR(result.p, expected.p, 1e-12);
    EXPECT_NEAR(result.p_deficit, expected.deficit, 1e-12);
    EXPECT_NEAR(result.p_excess, expected.excess, 1e-12);
    ASSERT_EQ(result.genotypes.size(), expected.far.size());
    for (std::size_t g = 0; g < expected.far.size(); ++g) EXPECT_NEAR(result.genotypes[g].p, expected.far[g], 1e-12);
  }
}

// Tables listed by neither path: drawn pairings, within three standard errors.
TEST(HardyWeinberg, MonteCarloWithinThreeStandardErrorsOfBruteForce) {
  HweSettings settings;
  settings.max_tables = 1;  // too many to list: draw
  settings.steps = 200000;
  settings.target_se = 0;
  settings.seed = 20250101;
  for (const HweInput& input : small_tables()) {
    const HweResult result = hardy_weinberg(input, settings);
    const BruteForce expected = brute_force(input);
    SCOPED_TRACE(::testing::PrintToString(input.counts));
    if (result.k <= 2) continue;  // two alleles are always listed
    EXPECT_EQ(result.method, HweMethod::MONTE_CARLO);
    EXPECT_EQ(result.steps, 200000u);
    const auto se_of = [](double p) { return std::sqrt(std::max(0.0, p * (1 - p)) / 200000.0); };
    EXPECT_NEAR(result.p, expected.p, 3 * se_of(expected.p) + 1e-12);
    EXPECT_NEAR(result.p, expected.p, 3 * result.se + 1e-12);
    // The control variates never cost precision: at most the binomial error.
    EXPECT_LE(result.se, 1.05 * se_of(expected.p) + 1e-6);
    EXPECT_NEAR(result.p_deficit, expected.deficit, 3 * se_of(expected.deficit) + 1e-12);
    EXPECT_NEAR(result.p_excess, expected.excess, 3 * se_of(expected.excess) + 1e-12);
    // Each genotype's p is summed over its cell's exact distribution.
    for (std::size_t g = 0; g < expected.far.size(); ++g) EXPECT_NEAR(result.genotypes[g].p, expected.far[g], 1e-12);
  }
}

// Five alleles, 6 individuals (12!/(3!3!2!2!2!) orderings)
// drawn with a target standard error: it stops early, and the same seed
// gives the same numbers.
TEST(HardyWeinberg, MonteCarloStopsAtTargetAndRepeatsForASeed) {
  const HweInput input = table(5, {1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0});
  const BruteForce expected = brute_force(input);
  HweSettings settings;
  settings.max_tables = 1;
  settings.steps = 1000000;
  settings.target_se = 0.005;
  settings.seed = 7;
  const HweResult first = hardy_weinberg(input, settings);
  const HweResult again = hardy_weinberg(input, settings);
  EXPECT_LT(first.steps, settings.steps);
  EXPECT_LE(first.se, 0.0051);
  EXPECT_NEAR(first.p, expected.p, 3 * first.se);
  EXPECT_EQ(first.p, again.p);
  EXPECT_EQ(first.steps, again.steps);
  settings.seed = 8;
  EXPECT_NE(hardy_weinberg(input, settings).p, first.p);
}

// Where the heterozygotes are as many as expected, f is 0, not a rounding
// residue (1 - 0.2 / 0.19999999999999993 was -4.4e-16 on 5 phased samples):
// exp_het = (N^2 - sum c^2) / (N (N - 1)) by hand.
TEST(HardyWeinberg, InbreedingIsExactlyZeroWhereHeterozygotesAreAsExpected) {
  struct Case {
    std::size_t k;
    std::vector<std::uint64_t> cells;  // 1/1, 1/2, 2/2, 1/3, ...
    double exp_het;
  };
  const std::vector<Case> cases = {
      {2, {0, 1, 4}, 18.0 / 90},           // n 5, counts 1 and 9, 1 heterozygote
      {2, {1, 4, 3}, 120.0 / 240},         // n 8, counts 6 and 10, 4 heterozygotes
      {3, {0, 0, 1, 2, 1, 0}, 36.0 / 48},  // n 4, counts 2, 3, 3, 3 heterozygotes
      {3, {0, 0, 1, 3, 2, 2}, 150.0 / 240},  // n 8, counts 3, 4, 9, 5 heterozygotes
  };
  for (const Case& c : cases) {
    const HweResult result = hardy_weinberg(table(c.k, c.cells), HweSettings{});
    EXPECT_EQ(result.exp_het, c.exp_het);
    EXPECT_EQ(result.obs_het, c.exp_het);
    EXPECT_EQ(result.f, 0.0);
  }
}

// The reported standard error against the spread of p over 40 seeds (the
// sample sd of 40 estimates is within about 11% of the truth; the bounds are
// three times that), and below the binomial error of as many plain draws:
// the controls and the average over the last block carry much of the
// variance of the hit.
TEST(HardyWeinberg, MonteCarloStandardErrorMatchesSpreadOverSeeds) {
  // 8 alleles, 300 individuals near proportions, three homozygotes 6 in excess.
  HweInput moderate;
  moderate.alleles = 8;
  moderate.counts.assign(36, 0);
  const double freq[8] = {0.3, 0.2, 0.15, 0.1, 0.1, 0.08, 0.05, 0.02};
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      const double e = (i == j ? 300 : 600) * freq[i] * freq[j];
      moderate.at(i, j) = static_cast<std::uint64_t>(std::lround(e)) + (i == j && i % 3 == 0 ? 6 : 0);
    }
  }
  struct Case {
    HweInput input;
    std::uint64_t steps;
    double most_of_binomial;  // largest se / binomial se accepted
  };
  const std::vector<Case> cases = {
      {table(5, {1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0}), 4000, 0.85},  // p 0.43: se 0.63 of binomial
      {moderate, 4000, 0.85},                                                // p 0.62: 0.67
      // Three alleles: averaging over the last two alleles' block takes out
      // much of the rest (with the controls alone 0.72 and 0.89).
      {table(3, {12, 14, 6, 10, 9, 9}), 4000, 0.62},  // p 0.19: 0.54
      {table(3, {30, 40, 15, 2, 3, 0}), 4000, 0.62},  // p 0.71: 0.49
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::PrintToString(test.input.counts));
    HweSettings settings;
    settings.max_tables = 1;
    settings.steps = test.steps;
    settings.target_se = 0;
    constexpr int SEEDS = 40;
    double sum = 0, sum_sq = 0, sum_se = 0;
    for (int seed = 1; seed <= SEEDS; ++seed) {
      settings.seed = static_cast<std::uint64_t>(seed);
      const HweResult result = hardy_weinberg(test.input, settings);
      ASSERT_EQ(result.method, HweMethod::MONTE_CARLO);
      sum += result.p;
      sum_sq += result.p * result.p;
      sum_se += result.se;
    }
    const double mean = sum / SEEDS, spread = std::sqrt((sum_sq - sum * mean) / (SEEDS - 1)), se = sum_se / SEEDS;
    EXPECT_GT(se, 0.7 * spread);
    EXPECT_LT(se, 1.4 * spread);
    // Unbiased: the mean of the 40 within three of its standard errors of
    // the listed p, where the tables are few enough to list.
    const HweResult listed = hardy_weinberg(test.input, HweSettings{});
    if (listed.method == HweMethod::ENUMERATION) {
      EXPECT_NEAR(mean, listed.p, 3 * spread / std::sqrt(SEEDS));
    }
    EXPECT_LT(se, test.most_of_binomial * std::sqrt(mean * (1 - mean) / static_cast<double>(test.steps)));
  }
}

// Two alleles, 6 individuals 1/1 x3, 1/2 x2, 2/2 x1 by hand: n = 6,
// p1 = 8/12, p2 = 4/12. obs_het = 2/6; exp_het = 12/11 (1 - 64/144 - 16/144)
// = 12/11 * 64/144 = 16/33; f = 1 - (1/3) / (16/33) = 5/16.
// Chi-square: expected 8/3, 8/3, 2/3 (all below 5): one class, NA.
TEST(HardyWeinberg, HeterozygosityAndInbreedingByHand) {
  const HweResult result = hardy_weinberg(table(2, {3, 2, 1}), HweSettings{});
  EXPECT_EQ(result.n_typed, 6u);
  EXPECT_EQ(result.k, 2u);
  EXPECT_EQ(result.obs_het, 1.0 / 3);
  EXPECT_EQ(result.exp_het, 16.0 / 33);
  EXPECT_EQ(result.f, 5.0 / 16);
  EXPECT_TRUE(std::isnan(result.chisq_p));
  EXPECT_FALSE(result.chisq_note.empty());
  // Hets take 0, 2, 4 with weights 2^h / (h! hom1! hom2!): 1/(4! 2!) = 1/48,
  // 4/(2! 3! 1!) = 1/3, 16/(4! 2! 0!) = 1/3: P = 1/15, 16/15 * ... normalized
  // 1/48 : 1/3 : 1/3 -> 1/33, 16/33, 16/33. Observed h = 2: p = 1 (ties),
  // deficit 17/33, excess 32/33, mid-p 1 - (32/33) / 2.
  EXPECT_NEAR(result.p, 1.0, 1e-15);
  EXPECT_NEAR(result.p_deficit, 17.0 / 33, 1e-15);
  EXPECT_NEAR(result.p_excess, 32.0 / 33, 1e-15);
  EXPECT_NEAR(result.p_midp, 1 - 16.0 / 33, 1e-15);
}

// Chi-square by hand: 100 individuals, 1/1 30, 2/1 40, 2/2 30: p = 1/2,
// expected 25, 50, 25: X2 = 1 + 2 + 1 = 4 with 3 - 2 = 1 df; homozygotes 60
// against 50: 100/50 = 2; heterozygotes 40 against 50: 2.
TEST(HardyWeinberg, ChiSquareByHand) {
  const HweResult result = hardy_weinberg(table(2, {30, 40, 30}), HweSettings{});
  EXPECT_DOUBLE_EQ(result.chisq, 4.0);
  EXPECT_EQ(result.chisq_df, 1);
  EXPECT_NEAR(result.chisq_p, 0.04550026389635842, 1e-14);
  EXPECT_DOUBLE_EQ(result.homo_chisq, 2.0);
  EXPECT_DOUBLE_EQ(result.het_chisq, 2.0);
  EXPECT_NEAR(result.homo_chisq_p, 0.15729920705028513, 1e-14);
  EXPECT_TRUE(result.chisq_note.empty());
}

// Three alleles, 100 individuals, p = .5, .3, .2: expected 25, 30, 9, 20, 12,
// 4; the last (3/3, expected 4) is pooled alone: 6 classes, 6 - 3 = 3 df.
TEST(HardyWeinberg, ChiSquarePoolsGenotypesExpectedBelowFive) {
  // 1/1 25, 2/1 30, 2/2 9, 3/1 20, 3/2 12, 3/3 4: exactly as expected.
  const HweResult result = hardy_weinberg(table(3, {25, 30, 9, 20, 12, 4}), HweSettings{});
  EXPECT_EQ(result.chisq_df, 3);
  EXPECT_NEAR(result.chisq, 0.0, 1e-12);
  EXPECT_EQ(result.chisq_note, "pooled 1 genotype of expected count below 5");
}

// 100 alleles, each carried once, in 50 heterozygotes: too many alleles to
// list (deep recursion), so drawn; every table is all heterozygous and
// equally probable: p = 1, deficit = excess = 1.
TEST(HardyWeinberg, ManyAllelesAreDrawnNotListed) {
  HweInput input;
  input.alleles = 100;
  input.counts.assign(100 * 101 / 2, 0);
  for (std::size_t i = 0; i < 100; i += 2) input.at(i + 1, i) = 1;
  HweSettings settings;
  settings.steps = 2000;
  const HweResult result = hardy_weinberg(input, settings);
  EXPECT_EQ(result.method, HweMethod::MONTE_CARLO);
  EXPECT_EQ(result.k, 100u);
  EXPECT_EQ(result.p, 1.0);
  EXPECT_EQ(result.p_deficit, 1.0);
  EXPECT_EQ(result.p_excess, 1.0);
}

TEST(HardyWeinberg, NoIndividualOrOneAllele) {
  const HweResult none = hardy_weinberg(table(2, {0, 0, 0}), HweSettings{});
  EXPECT_EQ(none.n_typed, 0u);
  EXPECT_TRUE(std::isnan(none.p));
  EXPECT_TRUE(std::isnan(none.exp_het));
  EXPECT_EQ(none.method, HweMethod::NONE);
  const HweResult one = hardy_weinberg(table(2, {5, 0, 0}), HweSettings{});
  EXPECT_EQ(one.k, 1u);
  EXPECT_EQ(one.p, 1.0);
  EXPECT_TRUE(std::isnan(one.f));
  EXPECT_EQ(one.chisq_note, "one allele");
}

// PLINK 1.9's --hardy (plain and midp) on tests/data/hwe/two-allele-60.vcf
// and ties-8.vcf (commands in the README there): its GENO column (A1 homozygotes / hets /
// A2 homozygotes) and its P to four significant digits.
void expect_plink_digits(const std::string& file, bool midp, std::size_t sites) {
  std::ifstream in(std::string(HAPDIS_TEST_DATA) + "/hwe/" + file);
  ASSERT_TRUE(in) << file;
  std::string line;
  std::getline(in, line);  // header
  std::size_t rows = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string chrom, snp, test, a1, a2, geno, o_het, e_het, p;
    fields >> chrom >> snp >> test >> a1 >> a2 >> geno >> o_het >> e_het >> p;
    unsigned long long hom1 = 0, het = 0, hom2 = 0;
    ASSERT_EQ(std::sscanf(geno.c_str(), "%llu/%llu/%llu", &hom1, &het, &hom2), 3) << line;
    const TwoAlleleHwe result = two_allele_hwe(het, hom1, hom2);
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.4g", midp ? result.p_midp : result.p);
    EXPECT_EQ(digits, p) << snp << " " << geno;
    ++rows;
  }
  EXPECT_EQ(rows, sites);
}

TEST(HardyWeinberg, TwoAllelePEqualsPlinkHardyDigits) {
  expect_plink_digits("plink-hardy.hwe", false, 91);
  expect_plink_digits("plink-hardy-midp.hwe", true, 91);
  // Samples of 3 to 8 with heterozygote counts of exactly equal probability.
  expect_plink_digits("plink-hardy-ties.hwe", false, 8);
  expect_plink_digits("plink-hardy-ties-midp.hwe", true, 8);
}

// R's genetics::HWE.exact (tests/data/hwe/genetics-hwe-exact.txt). Its
// first case is an exact tie that it breaks by rounding: there PLINK's 1.
TEST(HardyWeinberg, TwoAllelePEqualsGeneticsHweExact) {
  std::ifstream in(std::string(HAPDIS_TEST_DATA) + "/hwe/genetics-hwe-exact.txt");
  ASSERT_TRUE(in);
  std::uint64_t hom1 = 0, het = 0, hom2 = 0;
  double p = 0;
  bool first = true;
  while (in >> hom1 >> het >> hom2 >> p) {
    const double ours = two_allele_hwe(het, hom1, hom2).p;
    if (first) {
      EXPECT_NEAR(p, 17.0 / 33, 1e-14);
      EXPECT_EQ(ours, 1.0);
    } else {
      EXPECT_NEAR(ours, p, 1e-11 * p) << hom1 << "/" << het << "/" << hom2;
    }
    first = false;
  }
  EXPECT_FALSE(first);
}

}  // namespace
}  // namespace hapdis
