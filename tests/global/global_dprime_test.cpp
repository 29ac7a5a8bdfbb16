// The global D' and its delta-method variance, checked against a variance
// formed here from finite-difference gradients and the multinomial covariance.
#include "global/global_dprime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "global/haplotype_state.h"
#include "report/pairwise.h"
#include "report/two_allele_analysis.h"
#include "test_support.h"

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
    const Margins m = margins_of(k1, k2, h);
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
    const Margins m = margins_of(k1, k2, h);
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

struct Computed {
  std::unique_ptr<AnalysisState> state;
  std::unique_ptr<PairwiseCells> cells;
  GlobalDprime global;
};

Computed compute(const HaplotypeTable& table) {
  Computed c{state_of(table), std::make_unique<PairwiseCells>(), {}};
  compute_pairwise(*c.state, *c.cells);
  c.global = compute_global_dprime(*c.state, *c.cells);
  return c;
}

std::string printed(const GlobalDprime& result) {
  return stdout_of([&] { print_global_dprime(result); });
}

}  // namespace

// The key property: with no D exactly 0, the variance is the delta-method
// variance of sum sign(D_ij) p_i q_j D_ij / Dmax_ij under multinomial sampling.
// The tables cover all four Dmax bounds.
TEST(GlobalDprimeVariance, EqualsDeltaMethodVarianceOfSignedWeightedSum) {
  const std::vector<HaplotypeTable> tables = {
      {3, 3, {0.20, 0.05, 0.08, 0.03, 0.25, 0.02, 0.07, 0.04, 0.26}, 1000},
      {3, 3, {0.02, 0.15, 0.03, 0.30, 0.05, 0.10, 0.05, 0.06, 0.24}, 250},
      {4, 2, {0.28, 0.27, 0.12, 0.02, 0.10, 0.06, 0.10, 0.05}, 400},
      {2, 2, {0.44, 0.29, 0.25, 0.02}, 962},
  };
  for (const HaplotypeTable& table : tables) {
    SCOPED_TRACE(testing::Message() << table.k1 << "x" << table.k2 << " h11=" << table.h[0]);
    const Computed c = compute(table);
    const WeightedDisequilibria f(table.k1, table.k2, table.h);
    const double reference = delta_method_variance(
        [&](const std::vector<double>& h) { return f.signed_sum(h); }, table.h, table.n_haplotypes);
    EXPECT_NEAR(c.global.global_dprime_var, reference, 1e-6 * reference);
    EXPECT_NEAR(c.global.global_dprime, f.global_dprime(table.h), 1e-12);
  }
}

// One disequilibrium magnitude for a 2 x 2 table: the global D' is |D'| and
// its variance is Var(D') of the two-allele analysis, not the square of the
// SE(Dij') cells, which rest on the null variance of D.
TEST(GlobalDprimeVariance, TwoByTwoEqualsTwoAlleleVarianceOfDprime) {
  const std::vector<HaplotypeTable> tables = {
      {2, 2, {0.44, 0.29, 0.25, 0.02}, 962},
      {2, 2, {0.5, 0.1, 0.15, 0.25}, 200},
      {2, 2, {0.1, 0.2, 0.3, 0.4}, 100},
  };
  for (const HaplotypeTable& table : tables) {
    SCOPED_TRACE(testing::Message() << "h11=" << table.h[0]);
    const Computed c = compute(table);
    const TwoAlleleResult two = compute_two_allele(*c.state);
    EXPECT_NEAR(c.global.global_dprime, std::fabs(two.dprime), 1e-12);
    EXPECT_NEAR(c.global.global_dprime_var, two.var_dprime, 1e-9 * two.var_dprime);
    const double se_squared = c.cells->cell_dprime_var[0][0];
    EXPECT_GT(std::fabs(c.global.global_dprime_var - se_squared), 0.01 * se_squared);
  }
}

// An allele of frequency 0 adds nothing: the table with its row or column
// gives the same D' and variance as the table without it.
TEST(GlobalDprimeVariance, AbsentAllelesAddNothing) {
  const HaplotypeTable without = {2, 2, {0.30, 0.25, 0.15, 0.30}, 400};
  const std::vector<HaplotypeTable> with_absent = {
      {3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 400},
      {2, 3, {0, 0.30, 0.25, 0, 0.15, 0.30}, 400},
      {3, 3, {0.30, 0.25, 0, 0, 0, 0, 0.15, 0.30, 0}, 400},
  };
  const Computed base = compute(without);
  for (const HaplotypeTable& table : with_absent) {
    SCOPED_TRACE(testing::Message() << table.k1 << "x" << table.k2);
    const Computed c = compute(table);
    EXPECT_DOUBLE_EQ(c.global.global_dprime, base.global.global_dprime);
    EXPECT_DOUBLE_EQ(c.global.global_dprime_var, base.global.global_dprime_var);
  }
}

// A D of exactly 0 has no sign: its cell enters every pair with another cell
// with -1, and the pair with itself with +1. The table is in 64ths, so that
// D_11 = 1/8 - 1/2 x 1/4 is exactly 0; the other D are not.
TEST(GlobalDprimeVariance, ExactZeroDisequilibriumEntersCrossPairsNegatively) {
  std::vector<double> h = {8, 14, 10, 3, 6, 11, 5, 4, 3};
  for (double& x : h) x /= 64;
  const HaplotypeTable table = {3, 3, h, 500};
  const Computed c = compute(table);
  ASSERT_EQ(c.cells->cell_d[0][0], 0.0);

  const WeightedDisequilibria f(3, 3, h);
  std::vector<std::vector<double>> gradients;
  for (std::size_t a = 0; a < h.size(); ++a) {
    gradients.push_back(numeric_gradient([&](const std::vector<double>& x) { return f.cell(x, a); }, h));
  }
  double by_rule = 0;     // +1 on the diagonal, else +1 only for D of one strict sign
  double by_product = 0;  // sign(D_a) sign(D_b), as if D = 0 were positive
  for (std::size_t a = 0; a < h.size(); ++a) {
    for (std::size_t b = 0; b < h.size(); ++b) {
      const double da = f.d_at_truth[a];
      const double db = f.d_at_truth[b];
      const double cov = multinomial_covariance(gradients[a], gradients[b], h, table.n_haplotypes);
      const bool same_sign = (da > 0 && db > 0) || (da < 0 && db < 0);
      by_rule += (a == b || same_sign ? 1.0 : -1.0) * cov;
      by_product += sign_of(da) * sign_of(db) * cov;
    }
  }
  EXPECT_NEAR(c.global.global_dprime_var, by_rule, 1e-6 * std::fabs(by_rule));
  EXPECT_GT(std::fabs(by_rule - by_product), 0.01 * std::fabs(by_rule));
}

// A locus with one allele of frequency 1: every pair has Dmax 0, the factors
// stay finite, nothing enters the variance, and the line shows plain zeros.
TEST(GlobalDprimeVariance, SingleAlleleLocusGivesFiniteFactorsAndNoVariance) {
  const std::vector<HaplotypeTable> tables = {
      {1, 3, {0.2, 0.3, 0.5}, 100},
      {3, 1, {0.6, 0, 0.4}, 100},
      {3, 3, {0, 0, 0, 0.2, 0.3, 0.5, 0, 0, 0}, 100},
  };
  for (const HaplotypeTable& table : tables) {
    SCOPED_TRACE(testing::Message() << table.k1 << "x" << table.k2);
    const Computed c = compute(table);
    for (int i = 0; i < table.k1; ++i) {
      for (int j = 0; j < table.k2; ++j) {
        double f1 = NAN, f2 = NAN, s1 = NAN, s2 = NAN;
        dprime_derivatives(*c.state, i, j, &f1, &f2, &s1, &s2);
        EXPECT_TRUE(std::isfinite(f1) && std::isfinite(f2) && std::isfinite(s1) && std::isfinite(s2))
            << "pair " << i + 1 << "," << j + 1;
      }
    }
    EXPECT_EQ(c.global.global_dprime, 0.0);
    EXPECT_EQ(c.global.global_dprime_var, 0.0);
    EXPECT_EQ(printed(c.global), "\nD' coefficient = 0.000000, SD = 0.0000 (Var = 0.000000)\n");
  }
}

// Tables whose global D' is 1 for every sample (a haplotype class that is
// absent stays absent), so the variance is 0 exactly; the computed sum comes
// out a few 1e-17 below 0 and must print as 0, not as the root of a negative.
TEST(GlobalDprimeVariance, VarianceNegativeOnlyByRoundingIsZero) {
  const std::vector<HaplotypeTable> tables = {
      {2, 2, {0, 0.4, 0.3, 0.3}, 100},
      {2, 2, {0.1, 0.2, 0.7, 0}, 300},
      {3, 3, {0.3, 0, 0, 0, 0.3, 0, 0, 0, 0.4}, 100},
  };
  for (const HaplotypeTable& table : tables) {
    SCOPED_TRACE(testing::Message() << table.k1 << "x" << table.k2 << " h11=" << table.h[0]);
    const Computed c = compute(table);
    const WeightedDisequilibria f(table.k1, table.k2, table.h);
    const double reference = delta_method_variance(
        [&](const std::vector<double>& h) { return f.signed_sum(h); }, table.h, table.n_haplotypes);
    EXPECT_NEAR(reference, 0.0, 1e-12);
    EXPECT_NEAR(c.global.global_dprime, 1.0, 1e-12);
    EXPECT_GE(c.global.global_dprime_var, 0.0);
    EXPECT_LT(c.global.global_dprime_var, 1e-15);
    EXPECT_EQ(printed(c.global), "\nD' coefficient = 1.000000, SD = 0.0000 (Var = 0.000000)\n");
  }
}

// Undefined values print as nan in their place, and only there.
TEST(GlobalDprimeLine, PrintsNanOnlyWhereUndefined) {
  struct Case {
    GlobalDprime result;
    const char* line;
  };
  const Case cases[] = {
      {{0.25, 0.0004}, "\nD' coefficient = 0.250000, SD = 0.0200 (Var = 0.000400)\n"},
      {{0.25, -0.0004}, "\nD' coefficient = 0.250000, SD = nan (Var = -0.000400)\n"},
      {{0.25, NAN}, "\nD' coefficient = 0.250000, SD = nan (Var = nan)\n"},
      {{-NAN, INFINITY}, "\nD' coefficient = nan, SD = nan (Var = nan)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(c.result), c.line);
}

// The D' line of reference runs computed outside this code.
TEST(GlobalDprimeLine, MatchesReferenceRuns) {
  struct Case {
    HaplotypeTable table;
    const char* line;
  };
  const Case cases[] = {
      {{2, 2, {0.442356, 0.291532, 0.245794, 0.020319}, 962},
       "\nD' coefficient = 0.755163, SD = 0.0510 (Var = 0.002601)\n"},
      {{3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 400},
       "\nD' coefficient = 0.259259, SD = 0.0609 (Var = 0.003709)\n"},
      {{4, 3, {0.10, 0, 0.15, 0.05, 0, 0.20, 0.12, 0, 0.08, 0.00, 0, 0.30}, 300},
       "\nD' coefficient = 0.499746, SD = 0.0534 (Var = 0.002848)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(compute(c.table).global), c.line);
}
