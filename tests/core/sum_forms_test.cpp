// The two forms of the global D' variance and the Kullback-Leibler
// information (SumForm): the fast one equals the report's order of additions
// to 1e-12 relative over many random pairs of varied K1 x K2, degenerate ones
// among them, and leaves every other number of the analysis as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/analysis_steps.h"
#include "core/pair_analysis.h"
#include "core_inputs.h"

using namespace hapdis;
using namespace hapdis::test;

namespace {

// A random pair: counts of 2n haplotypes over K1 x K2 (as hapdis-scan counts
// phased data), of one of several shapes.
struct RandomPair {
  std::string what;
  HaplotypeCounts counts() const { return {k1, k2, n}; }
  std::int32_t k1, k2;
  std::vector<double> n;
};

RandomPair random_pair(std::mt19937_64& random, int index) {
  std::uniform_int_distribution<int> alleles(1, 14);
  RandomPair pair;
  pair.k1 = alleles(random);
  pair.k2 = alleles(random);
  const std::size_t k1 = at(pair.k1), k2 = at(pair.k2);
  pair.n.assign(k1 * k2, 0.0);
  const int shape = index % 5;
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<double> p(k1), q(k2);
  for (double& x : p) x = unit(random) * unit(random) + 0.01;
  for (double& x : q) x = unit(random) * unit(random) + 0.01;
  if (shape == 1 && k1 > 1) p[0] = 0;        // an allele of frequency 0
  if (shape == 1 && k2 > 2) q[k2 - 1] = 0;
  if (shape == 2) {                          // one allele at a locus: Dmax 0 everywhere
    for (std::size_t j = 1; j < k2; ++j) q[j] = 0;
  }
  const int haplotypes = shape == 3 ? 40 : 4000;  // sparse tables with many cells 0
  std::vector<double> weight(k1 * k2);
  for (std::size_t i = 0; i < k1; ++i) {
    for (std::size_t j = 0; j < k2; ++j) {
      // Shape 4 concentrates haplotypes on a diagonal: |D'| near or at 1.
      const double ld = shape == 4 && i % k2 == j ? 20.0 : 1.0;
      weight[i * k2 + j] = p[i] * q[j] * ld * (0.5 + unit(random));
    }
  }
  std::discrete_distribution<std::size_t> draw(weight.begin(), weight.end());
  for (int t = 0; t < haplotypes; ++t) pair.n[draw(random)] += 1;
  pair.what = std::to_string(pair.k1) + "x" + std::to_string(pair.k2) + " shape " + std::to_string(shape) +
              " pair " + std::to_string(index);
  return pair;
}

// The same double, or both undefined.
void expect_same(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return;
  EXPECT_EQ(a, b);
}

// Every number of the two analyses but the two statistics is the same double.
void expect_same_but_sums(const PairAnalysis& fast, const PairAnalysis& in_order) {
  ASSERT_EQ(fast.pairs.size(), in_order.pairs.size());
  for (std::size_t a = 0; a < fast.pairs.size(); ++a) {
    expect_same(fast.pairs[a].dprime, in_order.pairs[a].dprime);
    expect_same(fast.pairs[a].dprime_var, in_order.pairs[a].dprime_var);
  }
  expect_same(fast.global.global_dprime, in_order.global.global_dprime);
  expect_same(fast.table_test.haplotype_chisq, in_order.table_test.haplotype_chisq);
  expect_same(fast.association.phi_square_sd, in_order.association.phi_square_sd);
  expect_same(fast.asymmetric_ld.locus1_given2.se, in_order.asymmetric_ld.locus1_given2.se);
}

// 1e-12 of the value; a value that is 0 in exact arithmetic (linkage
// equilibrium, a variance of 0) is rounding residue in either form, which
// 1e-12 of the magnitude of the terms bounds instead.
void expect_within(double fast, double in_order, double scale) {
  EXPECT_NEAR(fast, in_order, 1e-12 * std::max(std::fabs(in_order), scale));
}

}  // namespace

TEST(SumForms, FastEqualsReportOrderOverRandomPairs) {
  std::mt19937_64 random(20270104);
  for (int index = 0; index < 400; ++index) {
    const RandomPair pair = random_pair(random, index);
    SCOPED_TRACE(pair.what);
    Workspace workspace;
    const PairAnalysis fast = analyse_haplotype_counts(pair.counts(), workspace, AnalysisScope::FULL,
                                                       PValueTail::ACCURATE, SumForm::FAST);
    const PairAnalysis in_order = analyse_haplotype_counts(pair.counts(), workspace, AnalysisScope::FULL,
                                                           PValueTail::ACCURATE, SumForm::REPORT_ORDER);
    expect_same_but_sums(fast, in_order);
    // The variance's terms are products of gradients of order 1 weighted by
    // frequencies, over N; the information's P ln(P / E), which weigh 1 in all.
    expect_within(fast.global.global_dprime_var, in_order.global.global_dprime_var,
                  1 / in_order.n_haplotypes);
    expect_within(fast.kl_information, in_order.kl_information, 1);
    EXPECT_GE(fast.global.global_dprime_var, 0);
  }
}

// Haplotype frequencies estimated by the EM from random genotype tables (many
// cells 0, an allele absent now and then), as hapdis-scan analyses unphased pairs.
TEST(SumForms, FastEqualsReportOrderOnEstimatedFrequencies) {
  std::mt19937_64 random(11);
  std::uniform_int_distribution<int> alleles(1, 6);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int index = 0; index < 60; ++index) {
    const std::int32_t k1 = alleles(random), k2 = alleles(random);
    const std::size_t g1 = at(k1) * at(k1 + 1) / 2, g2 = at(k2) * at(k2 + 1) / 2;
    std::vector<double> counts(g1 * g2);
    for (double& n : counts) n = unit(random) < 0.4 ? 0 : std::floor(10 * unit(random));
    counts[0] += 1;  // a positive sum
    const GenotypeInput table = GenotypeInput::full(k1, k2, counts);
    SCOPED_TRACE(testing::Message() << k1 << "x" << k2 << " table " << index);
    Workspace workspace;
    const PairAnalysis fast = analyse_genotypes(table.view(), workspace, AnalysisScope::FULL,
                                                PValueTail::ACCURATE, SumForm::FAST);
    const PairAnalysis in_order = analyse_genotypes(table.view(), workspace, AnalysisScope::FULL,
                                                    PValueTail::ACCURATE, SumForm::REPORT_ORDER);
    expect_same_but_sums(fast, in_order);
    expect_within(fast.global.global_dprime_var, in_order.global.global_dprime_var,
                  1 / in_order.n_haplotypes);
    expect_within(fast.kl_information, in_order.kl_information, 1);
  }
}

// The degenerate tables: exact linkage equilibrium in binary fractions (every
// D exactly 0, the cells that count -1 with every other), a D of exactly 0
// beside others, an allele of frequency 1, absent alleles, and |D'| = 1.
TEST(SumForms, FastEqualsReportOrderOnDegenerateTables) {
  std::vector<double> in_64ths = {8, 14, 10, 3, 6, 11, 5, 4, 3};
  for (double& x : in_64ths) x /= 64;
  std::vector<double> equilibrium;
  for (const double p : {0.5, 0.25, 0.125, 0.125}) {
    for (const double q : {0.5, 0.25, 0.25}) equilibrium.push_back(p * q);
  }
  const HaplotypeInput tables[] = {
      {4, 3, equilibrium, 500},
      {3, 3, in_64ths, 250},
      {1, 3, {0.2, 0.3, 0.5}, 50},
      {3, 3, {0, 0, 0, 0.2, 0.3, 0.5, 0, 0, 0}, 50},
      {3, 4, {0.10, 0, 0.15, 0.05, 0.12, 0, 0, 0.20, 0.02, 0, 0.18, 0.18}, 50},
      {3, 3, {0.3, 0, 0, 0, 0.3, 0, 0, 0, 0.4}, 80},
      {2, 2, {0.44, 0.29, 0.25, 0.02}, 481},
  };
  for (const HaplotypeInput& table : tables) {
    SCOPED_TRACE(testing::Message() << table.alleles1 << "x" << table.alleles2 << " h11=" << table.freq[0]);
    Workspace workspace;
    const PairAnalysis fast =
        analyse_haplotypes(table.view(), workspace, PValueTail::LEGACY, SumForm::FAST);
    const PairAnalysis in_order =
        analyse_haplotypes(table.view(), workspace, PValueTail::LEGACY, SumForm::REPORT_ORDER);
    expect_same_but_sums(fast, in_order);
    expect_within(fast.global.global_dprime_var, in_order.global.global_dprime_var,
                  1 / in_order.n_haplotypes);
    expect_within(fast.kl_information, in_order.kl_information, 1);
    EXPECT_TRUE(std::isfinite(fast.global.global_dprime_var));
    EXPECT_TRUE(std::isfinite(fast.kl_information));
  }
}

// The default is the report's order, to the bit: hapdis FILE's digits.
TEST(SumForms, DefaultIsReportOrder) {
  std::mt19937_64 random(7);
  const RandomPair pair = random_pair(random, 0);
  Workspace workspace;
  const PairAnalysis by_default = analyse_haplotype_counts(pair.counts(), workspace);
  const PairAnalysis in_order = analyse_haplotype_counts(pair.counts(), workspace, AnalysisScope::FULL,
                                                         PValueTail::LEGACY, SumForm::REPORT_ORDER);
  EXPECT_EQ(by_default.global.global_dprime_var, in_order.global.global_dprime_var);
  EXPECT_EQ(by_default.kl_information, in_order.kl_information);
}

// Tables whose D' stays 1 under every change of the frequencies present, so
// that the delta method's variance is exactly 0: the fast form leaves no
// rounding residue there (the first, one A1B1 and nine A2B2 haplotypes of
// five phased samples, left 1.8e-16). A table off the boundary keeps its
// variance.
TEST(SumForms, FastVarianceIsZeroWhereEveryChangeKeepsDPrimeAtOne) {
  const HaplotypeInput at_one[] = {
      {2, 2, {0.1, 0, 0, 0.9}, 10},
      {2, 2, {0.37, 0, 0, 0.63}, 300},
      {3, 3, {0.3, 0, 0, 0, 0.3, 0, 0, 0, 0.4}, 80},
      {3, 3, {0, 0.2, 0, 0, 0, 0.45, 0.35, 0, 0}, 40},
  };
  for (const HaplotypeInput& table : at_one) {
    SCOPED_TRACE(testing::Message() << table.alleles1 << "x" << table.alleles2 << " h11=" << table.freq[0]);
    Workspace workspace;
    const PairAnalysis fast = analyse_haplotypes(table.view(), workspace, PValueTail::LEGACY, SumForm::FAST);
    EXPECT_EQ(fast.global.global_dprime, 1.0);
    EXPECT_EQ(fast.global.global_dprime_var, 0.0);
  }
  const HaplotypeInput inside = {2, 2, {0.44, 0.29, 0.25, 0.02}, 481};
  Workspace workspace;
  const PairAnalysis fast = analyse_haplotypes(inside.view(), workspace, PValueTail::LEGACY, SumForm::FAST);
  const PairAnalysis in_order =
      analyse_haplotypes(inside.view(), workspace, PValueTail::LEGACY, SumForm::REPORT_ORDER);
  EXPECT_GT(fast.global.global_dprime_var, 0.0);
  EXPECT_NEAR(fast.global.global_dprime_var, in_order.global.global_dprime_var,
              1e-12 * in_order.global.global_dprime_var);
}
