// The global D' and its delta-method variance, checked against a variance
// formed here from finite-difference gradients and the multinomial covariance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/analysis_steps.h"
#include "core/pair_analysis.h"
#include "core_inputs.h"
#include "delta_method.h"

using namespace hapdis;
using namespace hapdis::test;

namespace {

// Which bound of D a cell is normalised by, chosen once at the true table.
enum class Bound { pq, neither, p_not_q, q_not_p };

double bound_value(Bound bound, double p, double q) {
  switch (bound) {
    case Bound::pq: return p * q;
    case Bound::neither: return (1 - p) * (1 - q);
    case Bound::p_not_q: return p * (1 - q);
    case Bound::q_not_p: return (1 - p) * q;
  }
  return 0;
}

// Dmax: the smaller of the two bounds that belong to the sign of D.
Bound limiting_bound(double d, double p, double q) {
  if (d < 0) return p * q < (1 - p) * (1 - q) ? Bound::pq : Bound::neither;
  return p * (1 - q) < (1 - p) * q ? Bound::p_not_q : Bound::q_not_p;
}

double sign_of(double x) { return x > 0 ? 1.0 : -1.0; }

// The weighted disequilibria f_ij = p_i q_j D_ij / Dmax_ij of a table, each
// Dmax by the bound fixed at the true table; p and q are the margins of h.
struct WeightedDisequilibria {
  int k1, k2;
  std::vector<Bound> bounds;
  std::vector<double> d_at_truth;

  WeightedDisequilibria(int rows, int columns, const std::vector<double>& h) : k1(rows), k2(columns) {
    const Margins m = margins_by_hand(k1, k2, h);
    for (int i = 0; i < k1; ++i) {
      for (int j = 0; j < k2; ++j) {
        const double p = m.p[static_cast<std::size_t>(i)];
        const double q = m.q[static_cast<std::size_t>(j)];
        const double d = h[static_cast<std::size_t>(i * k2 + j)] - p * q;
        d_at_truth.push_back(d);
        bounds.push_back(limiting_bound(d, p, q));
      }
    }
  }

  double cell(const std::vector<double>& h, std::size_t a) const {
    const Margins m = margins_by_hand(k1, k2, h);
    const int i = static_cast<int>(a) / k2;
    const int j = static_cast<int>(a) % k2;
    const double p = m.p[static_cast<std::size_t>(i)];
    const double q = m.q[static_cast<std::size_t>(j)];
    return p * q * (h[a] - p * q) / bound_value(bounds[a], p, q);
  }

  // sum of sign(D_ij) f_ij, the signs held at the true table.
  double signed_sum(const std::vector<double>& h) const {
    double total = 0;
    for (std::size_t a = 0; a < bounds.size(); ++a) total += sign_of(d_at_truth[a]) * cell(h, a);
    return total;
  }

  // sum of |D_ij| / Dmax_ij p_i q_j at h.
  double global_dprime(const std::vector<double>& h) const {
    double total = 0;
    for (std::size_t a = 0; a < bounds.size(); ++a) total += std::fabs(cell(h, a));
    return total;
  }
};

PairAnalysis analysed(const HaplotypeInput& table) {
  Workspace workspace;
  return analyse_haplotypes(table.view(), workspace);
}

// The delta-method variance of the signed weighted sum at the table.
double reference_variance(const HaplotypeInput& table) {
  const WeightedDisequilibria f(table.alleles1, table.alleles2, table.freq);
  return delta_method_variance([&](const std::vector<double>& h) { return f.signed_sum(h); },
                               table.freq, table.n_haplotypes());
}

}  // namespace

// The key property: with no D exactly 0, the variance is the delta-method
// variance of sum sign(D_ij) p_i q_j D_ij / Dmax_ij under multinomial sampling.
// The tables cover all four Dmax bounds. Sample sizes are individuals, N = 2n.
TEST(GlobalDprimeVariance, EqualsDeltaMethodVarianceOfSignedWeightedSum) {
  const std::vector<HaplotypeInput> tables = {
      {3, 3, {0.20, 0.05, 0.08, 0.03, 0.25, 0.02, 0.07, 0.04, 0.26}, 500},
      {3, 3, {0.02, 0.15, 0.03, 0.30, 0.05, 0.10, 0.05, 0.06, 0.24}, 125},
      {4, 2, {0.28, 0.27, 0.12, 0.02, 0.10, 0.06, 0.10, 0.05}, 200},
      {2, 2, {0.44, 0.29, 0.25, 0.02}, 481},
  };
  for (const HaplotypeInput& table : tables) {
    SCOPED_TRACE(testing::Message() << table.alleles1 << "x" << table.alleles2 << " h11=" << table.freq[0]);
    const PairAnalysis a = analysed(table);
    const WeightedDisequilibria f(table.alleles1, table.alleles2, table.freq);
    const double reference = reference_variance(table);
    EXPECT_NEAR(a.global.global_dprime_var, reference, 1e-6 * reference);
    EXPECT_NEAR(a.global.global_dprime, f.global_dprime(table.freq), 1e-12);
  }
}

// One disequilibrium magnitude for a 2 x 2 table: the global D' is |D'| and
// its variance is Var(D') of the two-allele analysis, not the square of the
// SE(Dij') cells, which rest on the null variance of D.
TEST(GlobalDprimeVariance, TwoByTwoEqualsTwoAlleleVarianceOfDprime) {
  const std::vector<HaplotypeInput> tables = {
      {2, 2, {0.44, 0.29, 0.25, 0.02}, 481},
      {2, 2, {0.5, 0.1, 0.15, 0.25}, 100},
      {2, 2, {0.1, 0.2, 0.3, 0.4}, 50},
  };
  for (const HaplotypeInput& table : tables) {
    SCOPED_TRACE(testing::Message() << "h11=" << table.freq[0]);
    const PairAnalysis a = analysed(table);
    const TwoAlleleResult two = two_allele_analysis(table.freq.data(), table.n_haplotypes());
    EXPECT_NEAR(a.global.global_dprime, std::fabs(two.dprime), 1e-12);
    EXPECT_NEAR(a.global.global_dprime_var, two.var_dprime, 1e-9 * two.var_dprime);
    const double se_squared = a.pair(0, 0).dprime_var;
    EXPECT_GT(std::fabs(a.global.global_dprime_var - se_squared), 0.01 * se_squared);
  }
}

// An allele of frequency 0 adds nothing: the table with its row or column
// gives the same D' and variance as the table without it.
TEST(GlobalDprimeVariance, AbsentAllelesAddNothing) {
  const HaplotypeInput without = {2, 2, {0.30, 0.25, 0.15, 0.30}, 200};
  const std::vector<HaplotypeInput> with_absent = {
      {3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 200},
      {2, 3, {0, 0.30, 0.25, 0, 0.15, 0.30}, 200},
      {3, 3, {0.30, 0.25, 0, 0, 0, 0, 0.15, 0.30, 0}, 200},
  };
  const PairAnalysis base = analysed(without);
  for (const HaplotypeInput& table : with_absent) {
    SCOPED_TRACE(testing::Message() << table.alleles1 << "x" << table.alleles2);
    const PairAnalysis a = analysed(table);
    EXPECT_DOUBLE_EQ(a.global.global_dprime, base.global.global_dprime);
    EXPECT_DOUBLE_EQ(a.global.global_dprime_var, base.global.global_dprime_var);
  }
}

// A D of exactly 0 has no sign: its cell enters every pair with another cell
// with -1, and the pair with itself with +1. The table is in 64ths, so that
// D_11 = 1/8 - 1/2 x 1/4 is exactly 0; the other D are not.
TEST(GlobalDprimeVariance, ExactZeroDisequilibriumEntersCrossPairsNegatively) {
  std::vector<double> h = {8, 14, 10, 3, 6, 11, 5, 4, 3};
  for (double& x : h) x /= 64;
  const HaplotypeInput table = {3, 3, h, 250};
  const PairAnalysis a = analysed(table);
  ASSERT_EQ(a.pair(0, 0).d, 0.0);

  const WeightedDisequilibria f(3, 3, h);
  std::vector<std::vector<double>> gradients;
  for (std::size_t c = 0; c < h.size(); ++c) {
    gradients.push_back(numeric_gradient([&](const std::vector<double>& x) { return f.cell(x, c); }, h));
  }
  double by_rule = 0;     // +1 on the diagonal, else +1 only for D of one strict sign
  double by_product = 0;  // sign(D_a) sign(D_b), as if D = 0 were positive
  for (std::size_t x = 0; x < h.size(); ++x) {
    for (std::size_t y = 0; y < h.size(); ++y) {
      const double dx = f.d_at_truth[x];
      const double dy = f.d_at_truth[y];
      const double cov = multinomial_covariance(gradients[x], gradients[y], h, table.n_haplotypes());
      const bool same_sign = (dx > 0 && dy > 0) || (dx < 0 && dy < 0);
      by_rule += (x == y || same_sign ? 1.0 : -1.0) * cov;
      by_product += sign_of(dx) * sign_of(dy) * cov;
    }
  }
  EXPECT_NEAR(a.global.global_dprime_var, by_rule, 1e-6 * std::fabs(by_rule));
  EXPECT_GT(std::fabs(by_rule - by_product), 0.01 * std::fabs(by_rule));
  // The same rule in the fast form's correction for the cells with D = 0.
  Workspace workspace;
  const PairAnalysis fast = analyse_haplotypes(table.view(), workspace, PValueTail::LEGACY, SumForm::FAST);
  EXPECT_NEAR(fast.global.global_dprime_var, by_rule, 1e-6 * std::fabs(by_rule));
}

// A locus with one allele of frequency 1: every pair has Dmax 0, the factors
// stay finite and nothing enters the variance (the line it prints is in the
// printer tests).
TEST(GlobalDprimeVariance, SingleAlleleLocusGivesFiniteFactorsAndNoVariance) {
  const std::vector<HaplotypeInput> tables = {
      {1, 3, {0.2, 0.3, 0.5}, 50},
      {3, 1, {0.6, 0, 0.4}, 50},
      {3, 3, {0, 0, 0, 0.2, 0.3, 0.5, 0, 0, 0}, 50},
  };
  for (const HaplotypeInput& table : tables) {
    SCOPED_TRACE(testing::Message() << table.alleles1 << "x" << table.alleles2);
    const PairAnalysis a = analysed(table);
    for (int i = 0; i < table.alleles1; ++i) {
      for (int j = 0; j < table.alleles2; ++j) {
        const DprimeFactors f =
            dprime_derivatives(a.pair(i, j).dmax_case, a.alleles.freq1[at(i)], 1 - a.alleles.freq1[at(i)],
                               a.alleles.freq2[at(j)], 1 - a.alleles.freq2[at(j)]);
        EXPECT_TRUE(std::isfinite(f.factor1) && std::isfinite(f.factor2) &&
                    std::isfinite(f.slope1) && std::isfinite(f.slope2))
            << "pair " << i + 1 << "," << j + 1;
      }
    }
    EXPECT_EQ(a.global.global_dprime, 0.0);
    EXPECT_EQ(a.global.global_dprime_var, 0.0);
  }
}

// Tables whose global D' is 1 for every sample (a haplotype class that is
// absent stays absent), so the variance is 0 exactly; the computed sum comes
// out a few 1e-17 below 0 and must be 0, not a negative whose root is undefined.
TEST(GlobalDprimeVariance, VarianceNegativeOnlyByRoundingIsZero) {
  const std::vector<HaplotypeInput> tables = {
      {2, 2, {0, 0.4, 0.3, 0.3}, 50},
      {2, 2, {0.1, 0.2, 0.7, 0}, 150},
      {3, 3, {0.3, 0, 0, 0, 0.3, 0, 0, 0, 0.4}, 50},
  };
  for (const HaplotypeInput& table : tables) {
    SCOPED_TRACE(testing::Message() << table.alleles1 << "x" << table.alleles2 << " h11=" << table.freq[0]);
    const PairAnalysis a = analysed(table);
    EXPECT_NEAR(reference_variance(table), 0.0, 1e-12);
    EXPECT_NEAR(a.global.global_dprime, 1.0, 1e-12);
    EXPECT_GE(a.global.global_dprime_var, 0.0);
    EXPECT_LT(a.global.global_dprime_var, 1e-15);
  }
}
