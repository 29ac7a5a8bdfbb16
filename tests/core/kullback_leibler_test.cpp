// Kullback-Leibler information of the two-locus genotype distribution against
// linkage equilibrium, checked against a sum formed here by another route.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "core/analysis_steps.h"
#include "core/pair_analysis.h"
#include "core_inputs.h"
#include "delta_method.h"

using namespace hapdis;
using namespace hapdis::test;

namespace {

double information_of(const HaplotypeInput& table, SumForm form = SumForm::REPORT_ORDER) {
  Workspace workspace;
  return kullback_leibler(margins_of(table.view()), table.freq, workspace.buffers(), form);
}

// The same information built from ordered pairs of haplotypes: every ordered
// pair (a, b) drawn independently adds h_a h_b to the probability of its
// unordered genotype, and p q products likewise give the equilibrium one.
// Genotypes of probability 0 under either model are left out.
double information_by_haplotype_pairs(const HaplotypeInput& t) {
  const int k1 = t.alleles1, k2 = t.alleles2;
  const Margins m = margins_by_hand(k1, k2, t.freq);
  using TwoLocusGenotype = std::tuple<int, int, int, int>;  // locus-1 pair, locus-2 pair, sorted
  std::map<TwoLocusGenotype, std::pair<double, double>> probability;  // observed, equilibrium
  for (int i = 0; i < k1; ++i) {
    for (int j = 0; j < k2; ++j) {
      for (int k = 0; k < k1; ++k) {
        for (int l = 0; l < k2; ++l) {
          const TwoLocusGenotype g{std::min(i, k), std::max(i, k), std::min(j, l), std::max(j, l)};
          auto& [observed, equilibrium] = probability[g];
          observed += t.freq[static_cast<std::size_t>(i * k2 + j)] *
                      t.freq[static_cast<std::size_t>(k * k2 + l)];
          equilibrium += m.p[static_cast<std::size_t>(i)] * m.q[static_cast<std::size_t>(j)] *
                         m.p[static_cast<std::size_t>(k)] * m.q[static_cast<std::size_t>(l)];
        }
      }
    }
  }
  double total = 0;
  for (const auto& [genotype, pe] : probability) {
    if (pe.first > 0 && pe.second > 0) total += pe.first * std::log(pe.first / pe.second);
  }
  return total;
}

}  // namespace

// Haplotype frequencies that are the products of their allele frequencies
// leave every genotype probability at its equilibrium value.
TEST(KullbackLeibler, ZeroAtLinkageEquilibrium) {
  const double p[] = {0.5, 0.3, 0.2};
  const double q[] = {0.1, 0.4, 0.25, 0.25};
  HaplotypeInput table{3, 4, {}, 100};
  for (double pi : p) {
    for (double qj : q) table.freq.push_back(pi * qj);
  }
  EXPECT_NEAR(information_of(table), 0.0, 1e-12);
}

// 0.055978925108240124 is sum P ln(P / E) over the nine unordered genotypes of
// the 2 x 2 table, by hand (double precision, the genotype table of P and E
// written out); the reference run prints 0.055979 (see the printer tests).
TEST(KullbackLeibler, MatchesHandValue) {
  const HaplotypeInput table{2, 2, {0.442356, 0.291532, 0.245794, 0.020319}, 481};
  EXPECT_NEAR(information_of(table), 0.055978925108240124, 1e-15);
  Workspace workspace;
  EXPECT_EQ(analyse_haplotypes(table.view(), workspace).kl_information, information_of(table));
}

// A present haplotype of frequency 0 has a homozygote with P = 0 and E > 0,
// which is left out rather than entering as 0 ln 0; absent alleles drop out
// the same way.
TEST(KullbackLeibler, SkipsGenotypesOfProbabilityZero) {
  const HaplotypeInput tables[] = {
      {3, 3, {0.20, 0.05, 0.08, 0.03, 0, 0.02, 0.07, 0.29, 0.26}, 50},
      {3, 4, {0.10, 0, 0.15, 0.05, 0.12, 0, 0, 0.20, 0.02, 0, 0.18, 0.18}, 50},
      {3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 200},
      {4, 3, {0.10, 0, 0.15, 0.05, 0, 0.20, 0.12, 0, 0.08, 0.00, 0, 0.30}, 150},
  };
  for (const HaplotypeInput& table : tables) {
    SCOPED_TRACE(testing::Message() << table.alleles1 << "x" << table.alleles2);
    const double information = information_of(table);
    EXPECT_TRUE(std::isfinite(information));
    EXPECT_GT(information, 0);
    EXPECT_NEAR(information, information_by_haplotype_pairs(table), 1e-12);
    EXPECT_NEAR(information_of(table, SumForm::FAST), information_by_haplotype_pairs(table), 1e-12);
  }
}

namespace {

// Frequencies n / N of counted haplotypes.
HaplotypeInput counted(std::int32_t k1, std::int32_t k2, const std::vector<double>& counts) {
  double total = 0;
  for (const double n : counts) total += n;
  HaplotypeInput table{k1, k2, {}, total / 2};
  for (const double n : counts) table.freq.push_back(n / total);
  return table;
}

double information_of_counts(const HaplotypeInput& table, const std::vector<double>& counts) {
  Workspace workspace;
  return kullback_leibler(margins_of(table.view()), table.freq, workspace.buffers(), SumForm::FAST, counts);
}

}  // namespace

// Counted haplotypes take the double heterozygotes' logarithms from integers
// (ln s - ln e per genotype): the same information as the sum over ordered
// pairs of haplotypes. The cases: an absent allele at each locus (a row and a
// column of zeros, whose logarithms must not enter), one column (no double
// heterozygote), counts so large that s leaves the table of logarithms, cells
// of 0 among small counts, and two alleles each.
TEST(KullbackLeibler, CountedHaplotypesMatchTheSumOverHaplotypePairs) {
  struct Case {
    const char* what;
    std::int32_t k1, k2;
    std::vector<double> counts;
  };
  const Case cases[] = {
      {"absent alleles", 3, 4, {5, 0, 3, 2, 0, 0, 0, 0, 1, 0, 7, 4}},
      {"one column", 3, 1, {4, 9, 3}},
      {"large counts", 3, 3, {900, 250, 400, 310, 1200, 95, 505, 88, 1800}},
      {"small with zeros", 4, 3, {1, 0, 2, 0, 3, 1, 1, 1, 0, 2, 0, 5}},
      {"two by two", 2, 2, {212, 140, 118, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HaplotypeInput table = counted(c.k1, c.k2, c.counts);
    const double expected = information_by_haplotype_pairs(table);
    EXPECT_NEAR(information_of_counts(table, c.counts), expected, 1e-12 * std::max(std::fabs(expected), 1e-3));
  }
}

// The integer form agrees with the form on frequencies to 1e-13 relative on
// random tables of up to 12 x 12 alleles and up to 5,000 haplotypes, and
// counts that are not whole numbers take the form on frequencies itself.
TEST(KullbackLeibler, CountedFormAgreesWithTheFormOnFrequencies) {
  std::mt19937_64 random(20270105);
  std::uniform_int_distribution<std::int32_t> alleles(2, 12);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int index = 0; index < 200; ++index) {
    const std::int32_t k1 = alleles(random), k2 = alleles(random);
    const double scale = index % 2 == 0 ? 10 : 100;
    std::vector<double> counts(at(k1) * at(k2));
    for (double& n : counts) n = unit(random) < 0.3 ? 0 : std::floor(scale * unit(random) * unit(random));
    counts[0] += 1;
    SCOPED_TRACE(testing::Message() << k1 << "x" << k2 << " table " << index);
    const HaplotypeInput table = counted(k1, k2, counts);
    const double on_frequencies = information_of(table, SumForm::FAST);
    EXPECT_NEAR(information_of_counts(table, counts), on_frequencies, 1e-13 * std::fabs(on_frequencies));
  }
  const std::vector<double> halves = {2.5, 1, 3, 0.5};
  const HaplotypeInput table = counted(2, 2, halves);
  EXPECT_EQ(information_of_counts(table, halves), information_of(table, SumForm::FAST));
}
