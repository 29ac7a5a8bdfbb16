// Values that floating-point rounding alone would make plainly wrong: a locus
// with one allele present, whose frequency is 1 only up to the rounding of the
// sum that formed it; a phi-square near equilibrium that is small but real; and
// statistics that cannot be negative, pushed below 0 by rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/analysis_steps.h"
#include "core/pair_analysis.h"
#include "core/undefined.h"
#include "core_inputs.h"

using namespace hapdis;
using namespace hapdis::test;

namespace {

PairAnalysis analysis_of(const HaplotypeInput& input) {
  Workspace workspace;
  return analyse_haplotypes(input.view(), workspace);
}

PairAnalysis analysis_of(const GenotypeInput& input) {
  Workspace workspace;
  return analyse_genotypes(input.view(), workspace);
}

TEST(OtherAlleles, IsZeroForTheOnlyAllelePresent) {
  struct Case {
    double p, present, expected;
  };
  const Case cases[] = {
      {0.9999999999999999, 1, 0},  // 0.2 + 0.7 + 0.1 in double arithmetic
      {0.999999, 1, 0},            // three frequencies of 0.333333
      {1.0, 1, 0},
      {0.7, 1, 0},                 // frequencies that do not sum to 1: still the only allele
      {0.0, 1, 1},                 // an absent allele beside the one present
      {0.25, 2, 0.75},
      {0.9999999999999999, 2, 1 - 0.9999999999999999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(other_alleles(c.p, c.present), c.expected) << c.p << " with " << c.present;
  }
}

TEST(DprimeDerivatives, FactorsOfAZeroComplementAreZero) {
  // F = p / (1 - p), slope 1 / (1 - p)^2 where the case's bound has 1 - p.
  const DprimeFactors neither = dprime_derivatives(DMAX_NEITHER, 0.25, 0.75, 0.5, 0.0);
  EXPECT_DOUBLE_EQ(neither.factor1, 1.0 / 3);
  EXPECT_DOUBLE_EQ(neither.slope1, 16.0 / 9);
  EXPECT_EQ(neither.factor2, 0);
  EXPECT_EQ(neither.slope2, 0);
  const DprimeFactors p_not_q = dprime_derivatives(DMAX_P_NOT_Q, 0.25, 0.75, 0.9999999999999999, 0.0);
  EXPECT_EQ(p_not_q.factor1, 1);
  EXPECT_EQ(p_not_q.factor2, 0);
  EXPECT_EQ(p_not_q.slope2, 0);
}

// One allele present at locus 2 (or at locus 1), its frequency 1 only up to the
// rounding of the column sum. With a single allele at a locus there is no
// disequilibrium to measure: every Dmax is 0, so D' = 0 with variance 0, and the
// cell chi-squares, N D^2 / (p(1-p)q(1-q)), divide by 0 and are undefined.
TEST(SingleAlleleLocus, GetsDprimeZeroWhateverTheRoundingOfItsFrequency) {
  struct Case {
    std::string what;
    HaplotypeInput input;
  };
  const Case cases[] = {
      {"0.2 0.7 0.1", {3, 1, {0.2, 0.7, 0.1}, 100}},
      {"0.7 0.2 0.1", {3, 1, {0.7, 0.2, 0.1}, 100}},
      {"0.1 0.2 0.7", {3, 1, {0.1, 0.2, 0.7}, 100}},
      {"six decimals, 0.333333 x 3", {3, 1, {0.333333, 0.333333, 0.333333}, 100}},
      {"the loci swapped", {1, 3, {0.2, 0.7, 0.1}, 100}},
      {"with an absent allele", {3, 2, {0.2, 0, 0.7, 0, 0.1, 0}, 100}},
      {"exactly 1", {2, 1, {0.25, 0.75}, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PairAnalysis a = analysis_of(c.input);
    EXPECT_EQ(a.global.global_dprime, 0);
    EXPECT_EQ(a.global.global_dprime_var, 0);
    for (std::int32_t i = 0; i < a.alleles1; ++i) {
      for (std::int32_t j = 0; j < a.alleles2; ++j) {
        const AllelePairStats& cell = a.pair(i, j);
        if (a.alleles.freq1[at(i)] == 0 || a.alleles.freq2[at(j)] == 0) continue;
        EXPECT_EQ(cell.dmax, 0) << i << "," << j;
        EXPECT_EQ(cell.dprime, 0) << i << "," << j;
        EXPECT_EQ(cell.dprime_var, 0) << i << "," << j;
        EXPECT_TRUE(std::isnan(cell.chisq)) << i << "," << j << ": " << cell.chisq;
      }
    }
  }
}

// The 3 x 2 frequencies 0.052786 0.062898 0.146239 0.174255 0.257268 0.306554
// with n = 4634 lie near equilibrium but not at it: their phi-square, in exact
// rational arithmetic (Python's fractions), is F = 1.7673e-12, the variance
// (4A - 3B - 3G + 2E) / N = 7.6275e-16, and so the SD of Cramer's V
// sqrt(var) 0.5 / sqrt(M) / sqrt(F / M) = 0.0103874 (M = 1). The decimal table
// of p = 0.02, q = 0.27 is at equilibrium: its F is rounding residue only,
// and the SD of V is undefined there.
TEST(PhiSquare, RealValuesNearEquilibriumAreKeptAndResidueIsNot) {
  const PairAnalysis near = analysis_of(HaplotypeInput{
      3, 2, {0.052786, 0.062898, 0.146239, 0.174255, 0.257268, 0.306554}, 4634});
  EXPECT_NEAR(near.association.cramers_v_sd, 0.0103874, 1e-6);
  EXPECT_NEAR(near.association.phi_square_sd, std::sqrt(7.6275e-16), 1e-11);

  const PairAnalysis at = analysis_of(HaplotypeInput{2, 2, {0.0054, 0.0146, 0.2646, 0.7154}, 200});
  EXPECT_TRUE(std::isnan(nan_if_undefined(at.association.cramers_v_sd)))
      << at.association.cramers_v_sd;
}

// Tables whose every count equals its expectation under independence (equal
// counts in every cell): the likelihood-ratio chi-square is 0 exactly, while
// the logarithms of ratios such as 5/15/15*45 come out a few ulps below 0.
TEST(GenotypeTableChisq, LikelihoodRatioNegativeOnlyByRoundingIsZero) {
  for (const double count : {5.0, 1e15}) {
    SCOPED_TRACE(count);
    const PairAnalysis a =
        analysis_of(GenotypeInput::full(2, 2, std::vector<double>(9, count)));
    ASSERT_TRUE(a.genotype_tests.has_value());
    EXPECT_EQ(a.genotype_tests->likelihood_ratio, 0);
    EXPECT_FALSE(std::signbit(a.genotype_tests->likelihood_ratio));
    EXPECT_EQ(a.genotype_tests->likelihood_ratio_p, 1);
  }
}

// Genotype tables whose EM puts haplotype (2,2) at frequency 0: every |D'| is
// 1, where the variance of D' is 0, and the global D' is 1 for every table
// without haplotype (2,2), so its delta-method variance is 0 too. Rounding
// leaves D' a few ulps beyond 1 in some cells and the variance sums a few
// times 1e-13 from 0; neither is below 0.
TEST(DprimeVariance, ZeroAtTheBoundaryUpToRounding) {
  struct Case {
    std::string what;
    std::vector<double> counts;
  };
  const Case cases[] = {
      {"0 1 1 / 7 0 0 / 0 0 0", {0, 1, 1, 7, 0, 0, 0, 0, 0}},
      {"10 5 1 / 6 0 0 / 0 0 0", {10, 5, 1, 6, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PairAnalysis a = analysis_of(GenotypeInput::full(2, 2, c.counts));
    EXPECT_EQ(a.haplotype(1, 1), 0);
    for (const AllelePairStats& cell : a.pairs) {
      EXPECT_NEAR(std::fabs(cell.dprime), 1, 1e-14);
      EXPECT_EQ(cell.dprime_var, 0);
    }
    EXPECT_NEAR(a.global.global_dprime, 1, 1e-14);
    // Residue above 0 stays (and prints as 0); below 0 it would print SD nan.
    EXPECT_GE(a.global.global_dprime_var, 0);
    EXPECT_LT(a.global.global_dprime_var, 1e-15);
  }
}

TEST(ClearRounding, TiesTheThresholdToTheErrorBoundOfTheSum) {
  const double eps = std::numeric_limits<double>::epsilon();
  struct Case {
    double value, magnitude, terms, expected;
  };
  const Case cases[] = {
      {-3 * eps, 1, 3, 0},
      {-3.5 * eps, 1, 3, -3.5 * eps},
      {-1e-13, 1000, 1, 0},
      {-1e-13, 1, 100, -1e-13},  // beyond 100 terms' rounding of a sum of 1
      {2e-20, 1, 1, 2e-20},      // a positive value is never touched
      {-0.5, 1, 1e6, -0.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clear_rounding(c.value, c.magnitude, c.terms), c.expected)
        << c.value << " of " << c.magnitude << " in " << c.terms << " terms";
  }
}

}  // namespace
