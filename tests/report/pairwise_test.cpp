// The pass over allele pairs: D, the Dmax case, D' with its overrides and
// variance, the mean gradient, and the factors of dprime_derivatives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "report/pairwise.h"
#include "test_support.h"

namespace {

// A one-pair table: K1 = K2 = 1 with the given frequencies, which need not be
// consistent with each other (the pass treats every pair on its own).
std::unique_ptr<AnalysisState> one_pair(double p, double q, double h, double n) {
  auto state = make_state();
  state->alleles1 = 1;
  state->alleles2 = 1;
  state->allele_freq1[0] = p;
  state->allele_freq2[0] = q;
  state->hap_freq[0] = h;
  state->n_haplotypes = n;
  return state;
}

// The built-in 2 x 2 example with its margins as allele frequencies.
std::unique_ptr<AnalysisState> built_in_example() {
  auto state = make_state();
  state->alleles1 = 2;
  state->alleles2 = 2;
  const double h[4] = {0.442356, 0.291532, 0.245794, 0.020319};
  for (std::size_t k = 0; k < 4; ++k) state->hap_freq[k] = h[k];
  state->allele_freq1[0] = h[0] + h[1];
  state->allele_freq1[1] = h[2] + h[3];
  state->allele_freq2[0] = h[0] + h[2];
  state->allele_freq2[1] = h[1] + h[3];
  state->n_haplotypes = 962;
  return state;
}

}  // namespace

TEST(Pairwise, BuiltInExample) {
  const auto state = built_in_example();
  const auto cells = std::make_unique<PairwiseCells>();
  compute_pairwise(*state, *cells);

  // p = (0.733888, 0.266113), q = (0.68815, 0.311851). Per pair, by hand in
  // exact rational arithmetic: code, D, D', Var(D').
  struct Expected {
    int code;
    double d, dprime, var;
  };
  const Expected expected[2][2] = {
      {{1, -0.0626690272, -0.7551665521041824, 0.003153834955812395},
       {3, 0.062668293312, 0.7551552871641632, 0.003153936959013614}},
      {{2, 0.06266833905, 0.7551554221089344, 0.0031539343332801935},
       {0, -0.062668605163, -0.7551562072421483, 0.0031539136733986987}}};
  for (std::size_t i = 0; i < 2; ++i) {
    for (std::size_t j = 0; j < 2; ++j) {
      const Expected& e = expected[i][j];
      EXPECT_EQ(state->dmax_case[i][j], e.code) << i << j;
      EXPECT_NEAR(cells->cell_d[i][j], e.d, 1e-15) << i << j;
      EXPECT_NEAR(cells->cell_dprime[i][j], e.dprime, 1e-12) << i << j;
      EXPECT_NEAR(cells->cell_dprime_var[i][j], e.var, 1e-12) << i << j;
    }
  }
  // Sum of |D'| p_i q_j = 0.7551625876190512. The four |D'| agree to 1e-5 and
  // the weights sum to (1.000001)^2, so it is also |D'| times that sum.
  EXPECT_NEAR(cells->global_dprime, 0.7551625876190512, 1e-12);
  EXPECT_NEAR(cells->global_dprime, 0.7551665521041824 * 1.000002000001, 1e-5);
}

TEST(Pairwise, BuiltInExampleTablesAsTheReferenceRun) {
  const auto state = built_in_example();
  const auto cells = std::make_unique<PairwiseCells>();
  compute_pairwise(*state, *cells);
  EXPECT_EQ(stdout_of([&] { print_pairwise_tables(*state, *cells); }),
            "\nTable of D\n\n"
            "locus/allele      1      2\n"
            "     1       -0.063  0.063\n"
            "     2        0.063 -0.063\n"
            "\n"
            "\nTable of Dmax\n\n"
            "locus/allele      1      2\n"
            "     1        0.083  0.083\n"
            "     2        0.083  0.083\n"
            "\n"
            "\nTable of Dij'\n\n"
            "locus/allele      1      2\n"
            "     1       -0.755  0.755\n"
            "     2        0.755 -0.755\n"
            "\n"
            "\nTable of SE(Dij')\n\n"
            "locus/allele      1      2\n"
            "     1        0.056  0.056\n"
            "     2        0.056  0.056\n"
            "\n");
}

TEST(Pairwise, SinglePairCases) {
  struct Case {
    const char* what;
    double p, q, h, n;
    int code;
    double d, dprime, var, gradient;
  };
  // Variance: T = p(1-p)q(1-q) - |D'| Dmax (S - 2|D|), Var = ((1-|D'|) T +
  // |D'| f (1-f)) / N / Dmax^2; G = (p f1' f2 + q f1 f2') D + (D - pq) f1 f2.
  const Case cases[] = {
      // p = q = 0.5: both bounds 0.25 tie. D = 0.05: code 3, D' = 0.2, f = 0.2,
      // S = 0.5, T = 0.0625 - 0.02, Var = (0.8 x 0.0425 + 0.032) / 200 / 0.0625
      // = 0.00528; f1 = 1, f1' = 4: G = 2 x 0.05 - 0.2 = -0.1.
      {"tie, D > 0", 0.5, 0.5, 0.3, 200, 3, 0.05, 0.2, 0.00528, -0.1},
      // D = -0.05: code 1, f = 0.2, S = 0.5, same variance; G = 2(-0.05) - 0.3.
      {"tie, D < 0", 0.5, 0.5, 0.2, 200, 1, -0.05, -0.2, 0.00528, -0.5},
      // D = 0 goes to the D >= 0 side; Var = p(1-p)q(1-q) / (N Dmax^2)
      // = 0.046875 / (64 x 0.015625) = 0.046875. G = -pq f1 f2.
      {"D = 0, code 2", 0.25, 0.5, 0.125, 64, 2, 0.0, 0.0, 0.046875, -0.125},
      {"D = 0, code 3", 0.75, 0.5, 0.375, 64, 3, 0.0, 0.0, 0.046875, -1.125},
      // Absent haplotype of present alleles (the table 0, 0.8, 0.2, 0): D/Dmax
      // rounds to -1.0000000000000004 and ((1 - p) - q) + h to -5.6e-17, so
      // h = 0 alone makes it -1 exactly.
      // G = (0.8 x 25 x 0.25 + 0.2 x 4 x 1.5625)(-0.16) - 0.32 x 4 x 0.25.
      {"h = 0", 0.8, 0.2, 0, 100, 1, -0.16, -1.0, 0.0, -1.32},
      // No haplotype carries neither allele (the table 0.4, 0.2, 0.4, 0):
      // ((1 - p) - q) + h is 0 while D/Dmax rounds to -0.9999999999999997.
      // f1 = 1.5, f1' = 6.25, f2 = 4, f2' = 25: G = 45 (-0.08) - 0.56 x 6.
      {"1 - p - q + h = 0", 0.6, 0.8, 0.4, 100, 1, -0.08, -1.0, 0.0, -6.96},
      // Allele i only with allele j (the table 0.1, 0, 0.1, 0.8): D/Dmax
      // rounds to 0.9999999999999998. G = 0.2 x 1.5625 x 0.08 + 0.06 x 0.25.
      {"h = p", 0.1, 0.2, 0.1, 100, 2, 0.08, 1.0, 0.0, 0.04},
      // Allele j only with allele i: G = 0.1 / 0.81 x 0.063 + 0.056 / 9.
      {"h = q", 0.1, 0.07, 0.07, 100, 3, 0.063, 1.0, 0.0, 0.014},
      // Both overrides hold only off the simplex (a margin of 1.5, from
      // unnormalised input): p = 1 makes ((1-p) - q) + h = 0 and q - h = 0.
      // D = 0, code 2, Dmax = 1 - q = -0.5; +1 is applied last and wins.
      // f2 = 1.5 / (1 - 1.5) = -3: G = (0 - 1.5)(-3) = 4.5.
      {"both overrides", 1, 1.5, 1.5, 100, 2, 0.0, 1.0, 0.0, 4.5},
      // Dmax = 0 (an allele of frequency 1, or absent): D' = 0 and variance 0;
      // the factors that would divide by 1 - p = 0 or 1 - q = 0 are 0, so G = 0.
      {"p = 1", 1, 0.25, 0.25, 100, 3, 0.0, 0.0, 0.0, 0.0},
      {"q = 1", 0.5, 1, 0.5, 100, 2, 0.0, 0.0, 0.0, 0.0},
      {"p = 0", 0, 0.5, 0, 100, 2, 0.0, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const auto state = one_pair(c.p, c.q, c.h, c.n);
    const auto cells = std::make_unique<PairwiseCells>();
    compute_pairwise(*state, *cells);
    EXPECT_EQ(state->dmax_case[0][0], c.code) << c.what;
    EXPECT_NEAR(cells->cell_d[0][0], c.d, 1e-15) << c.what;
    EXPECT_NEAR(cells->cell_null_var[0][0], (1 - c.p) * c.p * c.q * (1 - c.q) / c.n, 1e-15) << c.what;
    if (std::fabs(c.dprime) == 1 || c.var == 0) {
      // Overrides and degenerate pairs are exact.
      EXPECT_EQ(cells->cell_dprime[0][0], c.dprime) << c.what;
      EXPECT_EQ(cells->cell_dprime_var[0][0], c.var) << c.what;
    } else {
      EXPECT_NEAR(cells->cell_dprime[0][0], c.dprime, 1e-12) << c.what;
      EXPECT_NEAR(cells->cell_dprime_var[0][0], c.var, 1e-12) << c.what;
    }
    EXPECT_NEAR(cells->cell_mean_gradient[0][0], c.gradient, 1e-12) << c.what;
    EXPECT_NEAR(cells->global_dprime, std::fabs(c.dprime) * c.p * c.q, 1e-15) << c.what;
  }
}

TEST(Pairwise, DmaxCaseTies) {
  // At p = q = 0.5 the two bounds of each sign tie: code 1 for D < 0, 3 for D >= 0.
  EXPECT_EQ(choose_dmax_case(-0.05, 0.5, 0.5), 1);
  EXPECT_EQ(choose_dmax_case(0.0, 0.5, 0.5), 3);
  EXPECT_EQ(choose_dmax_case(0.05, 0.5, 0.5), 3);
  // Off the tie the smaller bound: p q = 0.02 < 0.72, p(1-q) = 0.08 < 0.18.
  EXPECT_EQ(choose_dmax_case(-0.01, 0.1, 0.2), 0);
  EXPECT_EQ(choose_dmax_case(0.01, 0.1, 0.2), 2);
  EXPECT_EQ(choose_dmax_case(-0.01, 0.9, 0.8), 1);
  EXPECT_EQ(choose_dmax_case(0.01, 0.9, 0.2), 3);
}

TEST(Pairwise, DprimeDerivativesByCase) {
  struct Case {
    double p, q;
    int code;
    double factor1, factor2, factor1_slope, factor2_slope;
  };
  // p/(1-p) and 1/(1-p)^2 at p = 0.25: 1/3 and 16/9; at q = 0.5: 1 and 4.
  const Case cases[] = {
      {0.25, 0.5, 0, 1, 1, 0, 0},
      {0.25, 0.5, 1, 1.0 / 3, 1, 16.0 / 9, 4},
      {0.25, 0.5, 2, 1, 1, 0, 4},
      {0.25, 0.5, 3, 1.0 / 3, 1, 16.0 / 9, 0},
      // Frequency 1: the odds factor and its slope are 0, not infinite.
      {1, 0.5, 1, 0, 1, 0, 4},
      {1, 0.5, 3, 0, 1, 0, 0},
      {0.25, 1, 1, 1.0 / 3, 0, 16.0 / 9, 0},
      {0.25, 1, 2, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Allele 2 of each locus, to see that the indices count from 0.
    auto state = make_state();
    state->alleles1 = 2;
    state->alleles2 = 2;
    state->allele_freq1[1] = c.p;
    state->allele_freq2[1] = c.q;
    state->dmax_case[1][1] = c.code;
    double f1 = -7, f2 = -7, s1 = -7, s2 = -7;
    dprime_derivatives(*state, 1, 1, &f1, &f2, &s1, &s2);
    EXPECT_DOUBLE_EQ(f1, c.factor1) << c.p << " " << c.q << " code " << c.code;
    EXPECT_DOUBLE_EQ(f2, c.factor2) << c.p << " " << c.q << " code " << c.code;
    EXPECT_DOUBLE_EQ(s1, c.factor1_slope) << c.p << " " << c.q << " code " << c.code;
    EXPECT_DOUBLE_EQ(s2, c.factor2_slope) << c.p << " " << c.q << " code " << c.code;
    // factor1 factor2 = p q / Dmax wherever Dmax is not 0.
    const double dmax = dmax_bound(c.code, c.p, c.q);
    if (dmax != 0) {
      EXPECT_DOUBLE_EQ(f1 * f2, c.p * c.q / dmax);
    }
  }
}

TEST(Pairwise, DprimeDerivativesRejectsAnUnknownCode) {
  for (int code : {4, -1}) {
    auto state = make_state();
    state->alleles1 = 1;
    state->alleles2 = 1;
    state->allele_freq1[0] = 0.25;
    state->allele_freq2[0] = 0.5;
    state->dmax_case[0][0] = code;
    double f1 = 1.5, f2 = 2.5, s1 = 3.5, s2 = 4.5;
    EXPECT_EQ(stdout_of([&] { dprime_derivatives(*state, 0, 0, &f1, &f2, &s1, &s2); }),
              "definitely something went wrong\n");
    EXPECT_EQ(f1, 1.5);
    EXPECT_EQ(f2, 2.5);
    EXPECT_EQ(s1, 3.5);
    EXPECT_EQ(s2, 4.5);
  }
}
