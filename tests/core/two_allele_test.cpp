// The two-allele analysis: D, Dmax and D' with expectations and variances,
// against hand calculation. The printed lines are in the printer tests.
#include <gtest/gtest.h>

#include <cmath>

#include "core/pair_analysis.h"

using namespace hapdis;

namespace {

struct TwoAlleleCase {
  const char* what;
  double p11, p12, p21, p22, n;
  TwoAlleleResult expected;  // d, E(d), Var(d), dmax, E(dmax), Var(dmax), d', Var(d'), chisq, p
  double p_tolerance;
};

TwoAlleleResult two_allele_of(double p11, double p12, double p21, double p22, double n) {
  const double hap_freq[4] = {p11, p12, p21, p22};
  return two_allele_analysis(hap_freq, n);
}

}  // namespace

TEST(TwoAlleleAnalysis, WorkedExamples) {
  const TwoAlleleCase cases[] = {
      // pA = 0.733888, pa = 0.266113, qB = 0.68815, qb = 0.311851 (margins sum
      // to 1.000001). D = 0.442356 - pA qB = -0.0626690272 < 0; pa qb =
      // 0.082987605163 does not exceed pA qB, so Dmax = pa qb and h = p22.
      // S = pA qb + pa qB; the rest by the formulas in exact rational arithmetic.
      {"built-in example", 0.442356, 0.291532, 0.245794, 0.020319, 962,
       {-0.0626690272, -0.0626690272 * 961 / 962, 2.8016843887347995e-05, 0.082987605163,
        0.082987605163 * 961 / 962, 2.4728176717724094e-05, -0.7551612927847322,
        0.002601108717207712, 90.14774050626066, 0.0},
       1e-15},
      // pA = 0.4, pa = 0.6, qB = 0.3, qb = 0.7. D = 0 - 0.12 = -0.12.
      // Var(D) = (0.2 (-0.12) 0.4 + 0.0504 - 0.0144) / 100 = 0.000264.
      // pa qb = 0.42 > pA qB = 0.12: Dmax = 0.12, h = p11 = 0; D' = -1, Var(D') = 0.
      // S = pA qb + pa qB = 0.46, Var(Dmax) = 0.12 (0.46 - 0.24) / 100 = 0.000264.
      // X2 = 100 (0.0144) / 0.0504 = 200/7; p = erfc(sqrt(100/7)) = 9.03e-8.
      {"h11 = 0", 0, 0.4, 0.3, 0.3, 100,
       {-0.12, -0.1188, 0.000264, 0.12, 0.1188, 0.000264, -1.0, 0.0, 200.0 / 7, 9.0304886803647e-8},
       2e-5},
      // All margins 0.5. D = 0.3 - 0.25 = 0.05, Var(D) = (0.0625 - 0.0025) / 200 = 0.0003.
      // Tie pa qB = pA qb = 0.25: Dmax = pa qB = 0.25, h = p21 = 0.2; D' = 0.2.
      // S = 0.5, Var(Dmax) = 0.25 (0.5 - 0.1) / 200 = 0.0005.
      // Var(D') = (0.8 (0.06 - 0.2 x 0.25 x 0.4) + 0.2 x 0.2 x 0.8) / 200 / 0.0625
      //         = 0.064 / 12.5 = 0.00512. X2 = 200 x 0.0025 / 0.0625 = 8, p = erfc(2).
      {"tie on the D >= 0 side", 0.3, 0.2, 0.2, 0.3, 200,
       {0.05, 0.05 * 199 / 200, 0.0003, 0.25, 0.25 * 199 / 200, 0.0005, 0.2, 0.00512, 8.0,
        std::erfc(2.0)},
       2e-5},
      // pA = 0.25, pa = 0.75, qB = 0.375, qb = 0.625: D = 0.09375 - 0.09375 = 0.
      // Var(D) = pA pa qB qb / 64 = 0.0439453125 / 64. pa qB = 0.28125 > pA qb
      // = 0.15625: Dmax = pA qb, h = p12. D' = 0 >= 0 takes S = pA qB + pa qb
      // = 0.5625 (not 0.4375), Var(Dmax) = 0.15625 x 0.5625 / 64.
      // Var(D') = Var(D) / Dmax^2 = 0.0439453125 / 64 / 0.0244140625 = 0.028125.
      {"D = 0", 0.09375, 0.15625, 0.28125, 0.46875, 64,
       {0.0, 0.0, 0.0439453125 / 64, 0.15625, 0.15625 * 63 / 64, 0.15625 * 0.5625 / 64, 0.0,
        0.028125, 0.0, 1.0},
       0},
      // The other branches, with D' strictly inside (-1, 1) so that h counts.
      // pA = 0.3125, pa = 0.6875, qB = 0.25, qb = 0.75, D = 0.0625 - 0.078125
      // = -0.015625. pa qb = 0.515625 > pA qB = 0.078125: Dmax = pA qB, h = p11.
      // Var(D) = (0.375 (-0.015625) 0.5 + 0.040283203125 - 0.000244140625) / 100;
      // S = pA qb + pa qB = 0.40625, Var(Dmax) = 0.078125 x 0.375 / 100;
      // Var(D') = (0.8 (0.037109375 - 0.2 x 0.029296875) + 0.2 x 0.0625 x 0.9375)
      //           / 100 / 0.078125^2 = 0.06016. X2 = 20/33.
      {"D < 0, Dmax = pA qB", 0.0625, 0.25, 0.1875, 0.5, 100,
       {-0.015625, -0.015625 * 99 / 100, 0.037109375 / 100, 0.078125, 0.078125 * 99 / 100,
        0.029296875 / 100, -0.2, 0.06016, 20.0 / 33, 0.436274928840529},
       2e-5},
      // D >= 0 without a tie: pA = 0.75, pa = 0.25,
      // qB = 0.5625, qb = 0.4375, D = 0.5 - 0.421875 = 0.078125. pa qB = 0.140625
      // does not exceed pA qb = 0.328125: Dmax = pa qB, h = p21 = 0.0625, D' = 5/9.
      // Var(D) = (0.0048828125 + 0.046142578125 - 0.006103515625) / 100;
      // S = 0.53125, Var(Dmax) = 0.140625 x 0.375 / 100;
      // Var(D') = (4/9 (0.044921875 - 5/9 x 0.052734375) + 5/9 x 0.0625 x 0.9375)
      //           / 100 / 0.140625^2 = 364/18225. X2 = 2500/189.
      {"D > 0, Dmax = pa qB", 0.5, 0.25, 0.0625, 0.1875, 100,
       {0.078125, 0.078125 * 99 / 100, 0.044921875 / 100, 0.140625, 0.140625 * 99 / 100,
        0.052734375 / 100, 5.0 / 9, 364.0 / 18225, 2500.0 / 189, 0.000275869573481247},
       2e-5},
      // The same table transposed (p12 and p21 swapped): pA = 0.5625, qB = 0.75,
      // pa qB = 0.328125 > pA qb = 0.140625, so Dmax = pA qb and h = p12 = 0.0625;
      // every value is that of the table before.
      {"D > 0, Dmax = pA qb", 0.5, 0.0625, 0.25, 0.1875, 100,
       {0.078125, 0.078125 * 99 / 100, 0.044921875 / 100, 0.140625, 0.140625 * 99 / 100,
        0.052734375 / 100, 5.0 / 9, 364.0 / 18225, 2500.0 / 189, 0.000275869573481247},
       2e-5},
  };
  for (const TwoAlleleCase& c : cases) {
    const TwoAlleleResult r = two_allele_of(c.p11, c.p12, c.p21, c.p22, c.n);
    const TwoAlleleResult& e = c.expected;
    constexpr double tolerance = 1e-12;
    EXPECT_NEAR(r.d, e.d, tolerance) << c.what;
    EXPECT_NEAR(r.expected_d, e.expected_d, tolerance) << c.what;
    EXPECT_NEAR(r.var_d, e.var_d, tolerance) << c.what;
    EXPECT_NEAR(r.dmax, e.dmax, tolerance) << c.what;
    EXPECT_NEAR(r.expected_dmax, e.expected_dmax, tolerance) << c.what;
    EXPECT_NEAR(r.var_dmax, e.var_dmax, tolerance) << c.what;
    EXPECT_NEAR(r.dprime, e.dprime, tolerance) << c.what;
    EXPECT_NEAR(r.var_dprime, e.var_dprime, tolerance) << c.what;
    EXPECT_NEAR(r.chisq, e.chisq, 1e-9) << c.what;
    EXPECT_NEAR(r.p, e.p, c.p_tolerance) << c.what;
  }
}

TEST(TwoAlleleAnalysis, ExactValuesAtFullLinkage) {
  // With h11 = 0 the ratio is exactly -1 and the variance exactly 0, not
  // merely close to them.
  const TwoAlleleResult r = two_allele_of(0, 0.4, 0.3, 0.3, 100);
  EXPECT_EQ(r.dprime, -1.0);
  EXPECT_EQ(r.var_dprime, 0.0);
}
