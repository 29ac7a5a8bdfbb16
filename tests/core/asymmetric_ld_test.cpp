// Asymmetric LD and its standard error. Expected values by hand (the
// two-allele case is |r|, a table with structural zeros is worked out below),
// the gradient checked against central differences of ALD itself, and the
// delta-method SE against the spread of ALD over simulated multinomial samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/pair_analysis.h"
#include "core_inputs.h"

namespace {

using namespace hapdis;
using hapdis::test::HaplotypeInput;

AsymmetricLd ald_of(const HaplotypeInput& input) {
  Workspace workspace;
  return analyse_haplotypes(input.view(), workspace).asymmetric_ld;
}

// Frequencies from counts, for tables easier to write as whole numbers.
HaplotypeInput from_weights(std::int32_t k1, std::int32_t k2, const std::vector<double>& weights,
                            double sample_size) {
  double total = 0;
  for (const double w : weights) total += w;
  HaplotypeInput input{k1, k2, {}, sample_size};
  for (const double w : weights) input.freq.push_back(w / total);
  return input;
}

// Five alleles by four in clear LD, every haplotype present; alleles 4 and 5
// of locus 1 both go mostly with allele 4 of locus 2, so locus 1 predicts
// locus 2 better than the other way round.
HaplotypeInput table_5x4(double sample_size) {
  return from_weights(5, 4,
                      {20, 2, 1, 1,  //
                       2, 15, 2, 1,  //
                       1, 2, 12, 2,  //
                       3, 1, 2, 10,  //
                       2, 2, 1, 10},
                      sample_size);
}

struct HandCase {
  const char* name;
  HaplotypeInput input;
  double ald_1_2, ald_2_1;  // by hand
};

// 2 x 2: |r| = |D| / (p1 p2 q1 q2)^0.5.
//   0.4 0.1 / 0.2 0.3: p1 = 0.5, q1 = 0.6, D = 0.1, |r| = 0.1 / 0.06^0.5 = 0.408248290.
//   0.05 0.25 / 0.35 0.35: p1 = 0.3, q1 = 0.4, D = -0.07, |r| = 0.07 / 0.0504^0.5 = 0.311804782.
// 2 x 3 with structural zeros, h(A1B1) = 0.3, h(A2B2) = 0.5, h(A2B3) = 0.2:
//   every B allele carries one A allele, so ALD(1|2) = 1;
//   ALD(2|1)^2 = (0.09/0.3 + (0.25 + 0.04)/0.7 - 0.38) / (1 - 0.38) = 0.334286 / 0.62.
const std::vector<HandCase>& hand_cases() {
  static const std::vector<HandCase> cases = {
      {"2x2 positive D", {2, 2, {0.4, 0.1, 0.2, 0.3}, 100}, 0.408248290, 0.408248290},
      {"2x2 negative D", {2, 2, {0.05, 0.25, 0.35, 0.35}, 100}, 0.311804782, 0.311804782},
      {"2x2 complete LD", {2, 2, {0.6, 0, 0, 0.4}, 100}, 1, 1},
      {"2x3 structural zeros", {2, 3, {0.3, 0, 0, 0, 0.5, 0.2}, 100}, 1, 0.734282},
      {"3x2 its transpose", {3, 2, {0.3, 0, 0, 0.5, 0, 0.2}, 100}, 0.734282, 1},
  };
  return cases;
}

TEST(AsymmetricLd, MatchesHandCalculation) {
  for (const HandCase& c : hand_cases()) {
    SCOPED_TRACE(c.name);
    const AsymmetricLd ald = ald_of(c.input);
    EXPECT_NEAR(ald.locus1_given2.ald, c.ald_1_2, 5e-7);
    EXPECT_NEAR(ald.locus2_given1.ald, c.ald_2_1, 5e-7);
  }
}

// With two alleles at each locus both directions are |r|, over a grid of
// tables of either sign of D.
TEST(AsymmetricLd, TwoAllelesGiveAbsoluteR) {
  for (double h11 = 0.05; h11 < 0.5; h11 += 0.1) {
    for (double h12 = 0.05; h12 < 0.5; h12 += 0.15) {
      for (double h21 = 0.05; h21 < 0.45; h21 += 0.15) {
        const double h22 = 1 - h11 - h12 - h21;
        if (h22 <= 0) continue;
        const double p = h11 + h12, q = h11 + h21;
        const double r = (h11 - p * q) / std::sqrt(p * (1 - p) * q * (1 - q));
        const AsymmetricLd ald = ald_of({2, 2, {h11, h12, h21, h22}, 50});
        SCOPED_TRACE(testing::Message() << h11 << " " << h12 << " " << h21 << " " << h22);
        EXPECT_NEAR(ald.locus1_given2.ald, std::fabs(r), 1e-12);
        EXPECT_NEAR(ald.locus2_given1.ald, std::fabs(r), 1e-12);
      }
    }
  }
}

// When the explained locus has two alleles, 1 - sum p^2 = 2 p1 p2 and
// ALD(1|2)^2 = sum_j D_1j^2 / (p1 p2 q_j), which is phi-square: ALD is then
// the Phi coefficient of the haplotype table (and Cramer's V).
TEST(AsymmetricLd, TwoAllelesAtTheExplainedLocusGivePhi) {
  const std::vector<std::pair<const char*, HaplotypeInput>> cases = {
      {"2x3", from_weights(2, 3, {10, 3, 5, 2, 8, 4}, 100)},
      {"2x5", from_weights(2, 5, {9, 1, 4, 2, 6, 3, 7, 2, 5, 1}, 100)},
      {"3x2", from_weights(3, 2, {10, 2, 3, 8, 5, 4}, 100)},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    Workspace workspace;
    const PairAnalysis analysis = analyse_haplotypes(input.view(), workspace);
    const double phi = analysis.association.phi_coefficient;
    const ConditionalLd& two_allele_locus = input.alleles1 == 2
                                                ? analysis.asymmetric_ld.locus1_given2
                                                : analysis.asymmetric_ld.locus2_given1;
    const ConditionalLd& other = input.alleles1 == 2 ? analysis.asymmetric_ld.locus2_given1
                                                     : analysis.asymmetric_ld.locus1_given2;
    EXPECT_NEAR(two_allele_locus.ald, phi, 1e-12);
    EXPECT_NEAR(two_allele_locus.ald, analysis.association.cramers_v, 1e-12);
    EXPECT_GT(std::fabs(other.ald - phi), 0.01);  // the other direction is another number
  }
}

// The delta-method variance (sum g^2 h - (sum g h)^2) / N with g taken by
// central differences of ALD in each haplotype frequency (the margins follow).
double numeric_se(const HaplotypeInput& input, bool locus1_given2) {
  auto value = [&](const HaplotypeInput& table) {
    const AsymmetricLd ald = ald_of(table);
    return locus1_given2 ? ald.locus1_given2.ald : ald.locus2_given1.ald;
  };
  const double step = 1e-6;
  double second = 0, first = 0;
  for (std::size_t k = 0; k < input.freq.size(); ++k) {
    if (input.freq[k] == 0) continue;  // a haplotype never sampled moves nothing
    HaplotypeInput up = input, down = input;
    up.freq[k] += step;
    down.freq[k] -= step;
    const double g = (value(up) - value(down)) / (2 * step);
    second += g * g * input.freq[k];
    first += g * input.freq[k];
  }
  return std::sqrt(std::fmax(second - first * first, 0) / input.n_haplotypes());
}

TEST(AsymmetricLd, StandardErrorFollowsTheGradientOfAld) {
  const std::vector<std::pair<const char*, HaplotypeInput>> cases = {
      {"2x2", {2, 2, {0.4, 0.1, 0.2, 0.3}, 100}},
      {"3x3 with a zero cell", from_weights(3, 3, {10, 3, 0, 2, 8, 4, 1, 2, 6}, 200)},
      {"5x4", table_5x4(1000)},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    const AsymmetricLd ald = ald_of(input);
    ASSERT_GT(ald.locus1_given2.se, 0);
    ASSERT_GT(ald.locus2_given1.se, 0);
    EXPECT_NEAR(ald.locus1_given2.se, numeric_se(input, true), 1e-6 * ald.locus1_given2.se);
    EXPECT_NEAR(ald.locus2_given1.se, numeric_se(input, false), 1e-6 * ald.locus2_given1.se);
  }
}

// Where every allele at locus 2 carries one allele at locus 1, no sample of
// the haplotypes present can move ALD(1|2) from 1: its SE is 0, not a residue.
TEST(AsymmetricLd, StandardErrorIsZeroWhereLocus2DeterminesLocus1) {
  const AsymmetricLd ald = ald_of({2, 3, {0.3, 0, 0, 0, 0.5, 0.2}, 100});
  EXPECT_EQ(ald.locus1_given2.se, 0);
  EXPECT_GT(ald.locus2_given1.se, 0);
}

// The delta-method SE against the standard deviation of ALD over multinomial
// samples of 2N = 2,000 haplotypes from the 5 x 4 table. With 4,000 samples
// the simulated SD is within about 1 % of the true spread.
TEST(AsymmetricLd, StandardErrorMatchesTheSpreadOfSimulatedSamples) {
  const HaplotypeInput truth = table_5x4(1000);
  const AsymmetricLd expected = ald_of(truth);
  std::vector<double> cumulative;
  double running = 0;
  for (const double h : truth.freq) cumulative.push_back(running += h);

  std::mt19937_64 random(20140901);
  auto uniform = [&random] { return static_cast<double>(random() >> 11) * 0x1p-53; };
  const int samples = 4000;
  const int haplotypes = 2000;
  double sum12 = 0, sum_sq12 = 0, sum21 = 0, sum_sq21 = 0;
  Workspace workspace;
  std::vector<double> counts(truth.freq.size());
  for (int s = 0; s < samples; ++s) {
    std::fill(counts.begin(), counts.end(), 0.0);
    for (int k = 0; k < haplotypes; ++k) {
      const double u = uniform() * running;
      std::size_t cell = 0;
      while (cell + 1 < cumulative.size() && cumulative[cell] <= u) ++cell;
      counts[cell] += 1;
    }
    const AsymmetricLd ald = analyse_haplotype_counts({5, 4, counts}, workspace).asymmetric_ld;
    sum12 += ald.locus1_given2.ald;
    sum_sq12 += ald.locus1_given2.ald * ald.locus1_given2.ald;
    sum21 += ald.locus2_given1.ald;
    sum_sq21 += ald.locus2_given1.ald * ald.locus2_given1.ald;
  }
  auto sd = [&](double sum, double sum_sq) {
    return std::sqrt((sum_sq - sum * sum / samples) / (samples - 1));
  };
  const double sd12 = sd(sum12, sum_sq12), sd21 = sd(sum21, sum_sq21);
  EXPECT_NEAR(expected.locus1_given2.se, sd12, 0.1 * sd12)
      << "ALD(1|2) = " << expected.locus1_given2.ald;
  EXPECT_NEAR(expected.locus2_given1.se, sd21, 0.1 * sd21)
      << "ALD(2|1) = " << expected.locus2_given1.ald;
  // The two directions are different numbers on this table: two checks, not one twice.
  EXPECT_GT(expected.locus2_given1.ald - expected.locus1_given2.ald, 0.05);
}

// Pairs that have no variation to explain give NaN in every value, never a
// number formed from rounding residue.
TEST(AsymmetricLd, UndefinedWithOneAlleleAtALocus) {
  const std::vector<std::pair<const char*, HaplotypeInput>> cases = {
      {"one allele at locus 1", {1, 3, {0.2, 0.5, 0.3}, 40}},
      {"one allele at locus 2", {3, 1, {0.2, 0.5, 0.3}, 40}},
      {"an allele of locus 2 absent", {2, 2, {0.4, 0, 0.6, 0}, 40}},
      // The row sums to 0.9999999999999999: 1 - p^2 is 2.2e-16, only rounding.
      {"a margin of 1 up to rounding", {2, 3, {0.7, 0.2, 0.1, 0, 0, 0}, 40}},
      {"one haplotype", {2, 2, {0, 0, 0, 1}, 40}},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    const AsymmetricLd ald = ald_of(input);
    EXPECT_TRUE(std::isnan(ald.locus1_given2.ald)) << ald.locus1_given2.ald;
    EXPECT_TRUE(std::isnan(ald.locus2_given1.ald)) << ald.locus2_given1.ald;
    EXPECT_TRUE(std::isnan(ald.locus1_given2.se)) << ald.locus1_given2.se;
    EXPECT_TRUE(std::isnan(ald.locus2_given1.se)) << ald.locus2_given1.se;
  }
}

// At linkage equilibrium ALD is 0, also where h = p q holds only up to the
// rounding of the products and sums; its SE is then undefined (the root has
// no slope at 0).
TEST(AsymmetricLd, ZeroAtLinkageEquilibrium) {
  const std::vector<double> p = {0.3, 0.7}, q = {0.1, 0.2, 0.7};
  HaplotypeInput rounded{2, 3, {}, 100};
  for (const double a : p) {
    for (const double b : q) rounded.freq.push_back(a * b);
  }
  const std::vector<std::pair<const char*, HaplotypeInput>> cases = {
      {"exact", {2, 2, {0.125, 0.375, 0.125, 0.375}, 100}},
      {"products of frequencies", rounded},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    const AsymmetricLd ald = ald_of(input);
    EXPECT_EQ(ald.locus1_given2.ald, 0);
    EXPECT_EQ(ald.locus2_given1.ald, 0);
    EXPECT_TRUE(std::isnan(ald.locus1_given2.se));
    EXPECT_TRUE(std::isnan(ald.locus2_given1.se));
  }
}

}  // namespace
