// The pass over allele pairs: D, the Dmax case, D' with its overrides and
// variance, the mean gradient, the factors of dprime_derivatives, and the
// chi-squares of D with the Pearson chi-square of the haplotype table, whose
// degrees of freedom count the alleles present.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/analysis_steps.h"
#include "core/pair_analysis.h"
#include "core_inputs.h"

using namespace hapdis;
using namespace hapdis::test;

namespace {

// What the pass over the allele pairs returns: the pairs, the global D' and
// the mean gradients of the global D' variance.
using Pass = PairwiseResult;

Pass pass_over(const AlleleFrequencies& alleles, const std::vector<double>& h, double n_haplotypes) {
  return pairwise_statistics(alleles, h, n_haplotypes, PValueTail::LEGACY);
}

// The built-in 2 x 2 example with its margins as allele frequencies.
const std::vector<double> example_h = {0.442356, 0.291532, 0.245794, 0.020319};
AlleleFrequencies example_alleles() {
  const std::vector<double>& h = example_h;
  return alleles_of({h[0] + h[1], h[2] + h[3]}, {h[0] + h[2], h[1] + h[3]});
}

}  // namespace

TEST(Pairwise, BuiltInExample) {
  const Pass pass = pass_over(example_alleles(), example_h, 962);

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
      const AllelePairStats& cell = pass.pairs[i * 2 + j];
      EXPECT_EQ(cell.dmax_case, e.code) << i << j;
      EXPECT_NEAR(cell.d, e.d, 1e-15) << i << j;
      EXPECT_NEAR(cell.dprime, e.dprime, 1e-12) << i << j;
      EXPECT_NEAR(cell.dprime_var, e.var, 1e-12) << i << j;
    }
  }
  // Sum of |D'| p_i q_j = 0.7551625876190512. The four |D'| agree to 1e-5 and
  // the weights sum to (1.000001)^2, so it is also |D'| times that sum.
  EXPECT_NEAR(pass.global_dprime, 0.7551625876190512, 1e-12);
  EXPECT_NEAR(pass.global_dprime, 0.7551665521041824 * 1.000002000001, 1e-5);
}

// One pair with the given frequencies, which need not be consistent with each
// other (the pass treats every pair on its own).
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
    // Each case is one allele pair of two loci that hold other alleles too:
    // the pass learns of those only from the counts of alleles present (with
    // a single allele present at a locus, every D' of that locus is 0).
    AlleleFrequencies alleles = alleles_of({c.p}, {c.q});
    alleles.present1 = 2;
    alleles.present2 = 2;
    const Pass pass = pass_over(alleles, {c.h}, c.n);
    const AllelePairStats& cell = pass.pairs[0];
    EXPECT_EQ(cell.dmax_case, c.code) << c.what;
    EXPECT_NEAR(cell.d, c.d, 1e-15) << c.what;
    EXPECT_NEAR(cell.null_var, (1 - c.p) * c.p * c.q * (1 - c.q) / c.n, 1e-15) << c.what;
    if (std::fabs(c.dprime) == 1 || c.var == 0) {
      // Overrides and degenerate pairs are exact.
      EXPECT_EQ(cell.dprime, c.dprime) << c.what;
      EXPECT_EQ(cell.dprime_var, c.var) << c.what;
    } else {
      EXPECT_NEAR(cell.dprime, c.dprime, 1e-12) << c.what;
      EXPECT_NEAR(cell.dprime_var, c.var, 1e-12) << c.what;
    }
    EXPECT_NEAR(pass.mean_gradient[0], c.gradient, 1e-12) << c.what;
    EXPECT_NEAR(pass.global_dprime, std::fabs(c.dprime) * c.p * c.q, 1e-15) << c.what;
  }
}

TEST(Pairwise, DmaxCaseTies) {
  // The complements as the pairs of a table pass them.
  const auto choose = [](double d, double p, double q) { return choose_dmax_case(d, p, 1 - p, q, 1 - q); };
  // At p = q = 0.5 the two bounds of each sign tie: code 1 for D < 0, 3 for D >= 0.
  EXPECT_EQ(choose(-0.05, 0.5, 0.5), 1);
  EXPECT_EQ(choose(0.0, 0.5, 0.5), 3);
  EXPECT_EQ(choose(0.05, 0.5, 0.5), 3);
  // Off the tie the smaller bound: p q = 0.02 < 0.72, p(1-q) = 0.08 < 0.18.
  EXPECT_EQ(choose(-0.01, 0.1, 0.2), 0);
  EXPECT_EQ(choose(0.01, 0.1, 0.2), 2);
  EXPECT_EQ(choose(-0.01, 0.9, 0.8), 1);
  EXPECT_EQ(choose(0.01, 0.9, 0.2), 3);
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
    const DprimeFactors f = dprime_derivatives(c.code, c.p, 1 - c.p, c.q, 1 - c.q);
    EXPECT_DOUBLE_EQ(f.factor1, c.factor1) << c.p << " " << c.q << " code " << c.code;
    EXPECT_DOUBLE_EQ(f.factor2, c.factor2) << c.p << " " << c.q << " code " << c.code;
    EXPECT_DOUBLE_EQ(f.slope1, c.factor1_slope) << c.p << " " << c.q << " code " << c.code;
    EXPECT_DOUBLE_EQ(f.slope2, c.factor2_slope) << c.p << " " << c.q << " code " << c.code;
    // factor1 factor2 = p q / Dmax wherever Dmax is not 0.
    const double dmax = dmax_bound(c.code, c.p, 1 - c.p, c.q, 1 - c.q);
    if (dmax != 0) {
      EXPECT_DOUBLE_EQ(f.factor1 * f.factor2, c.p * c.q / dmax);
    }
  }
}

TEST(Pairwise, ThePermutationPassGivesTheDprimeOfTheFullPass) {
  // pairwise_dprime serves the permuted data sets; on the same table it must
  // give the D, Dmax case, Dmax and D' of pairwise_statistics to the bit, and
  // the same global D'. Tables of counts (frequencies n_ij / total, margins as
  // the analysis forms them) and of given frequencies.
  struct Case {
    const char* what;
    std::int32_t k1, k2;
    std::vector<double> cells;  // counts, or frequencies when `given`
    bool given = false;
  };
  const Case cases[] = {
      // One allele at locus 1, ten equal ones at locus 2: p is ten tenths
      // summed, 0.9999999999999999, and 1 - p is 1.1e-16, not 0.
      {"1 x 10, equal counts", 1, 10, std::vector<double>(10, 1.0)},
      {"10 x 1, equal counts", 10, 1, std::vector<double>(10, 1.0)},
      {"1 x 3, uneven counts", 1, 3, {5, 1, 7}},
      {"1 x 1", 1, 1, {12}},
      {"2 x 2", 2, 2, {7, 3, 2, 8}},
      {"2 x 2, an absent haplotype", 2, 2, {0, 5, 4, 1}},
      {"3 x 4, zeros and an absent allele", 3, 4, {3, 0, 2, 0, 0, 0, 0, 0, 1, 4, 0, 0}},
      {"4 x 3", 4, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      // Six-decimal frequencies of a single-allele locus: p = 0.999999.
      {"1 x 3, six decimals", 1, 3, {0.333333, 0.333333, 0.333333}, true},
      {"3 x 2, six decimals", 3, 2, {0.1, 0.233333, 0.3, 0.033333, 0.2, 0.133334}, true},
  };
  for (const Case& c : cases) {
    std::vector<double> h = c.cells;
    if (!c.given) {
      double total = 0;
      for (const double n : c.cells) total += n;
      for (double& x : h) x /= total;
    }
    const AlleleFrequencies alleles = margins_of({c.k1, c.k2, h, 50});
    const Pass full = pass_over(alleles, h, 100);
    const PairwiseResult permuted = pairwise_dprime(alleles, h);
    const std::vector<AllelePairStats>& light = permuted.pairs;
    const double global = permuted.global_dprime;
    ASSERT_EQ(light.size(), full.pairs.size()) << c.what;
    for (std::size_t cell = 0; cell < light.size(); ++cell) {
      EXPECT_EQ(light[cell].d, full.pairs[cell].d) << c.what << ", cell " << cell;
      EXPECT_EQ(light[cell].dmax_case, full.pairs[cell].dmax_case) << c.what << ", cell " << cell;
      EXPECT_EQ(light[cell].dmax, full.pairs[cell].dmax) << c.what << ", cell " << cell;
      EXPECT_EQ(light[cell].dprime, full.pairs[cell].dprime) << c.what << ", cell " << cell;
    }
    EXPECT_EQ(global, full.global_dprime) << c.what;
    // A locus with one allele present has no LD: every D' of the table is 0.
    if (alleles.present1 == 1 || alleles.present2 == 1) {
      EXPECT_EQ(full.global_dprime, 0) << c.what;
    }
  }
}

namespace {

// Allele frequencies given directly with haplotype frequencies h (row-major
// over K1 x K2) and N haplotypes.
struct Table {
  std::vector<double> p, q, h;
  double n;
};

// The 3 x 2 reference run with locus-1 allele 2 absent.
const Table absent_locus1_allele{{0.55, 0, 0.45}, {0.45, 0.55}, {0.30, 0.25, 0, 0, 0.15, 0.30}, 400};

HaplotypeTableTest table_test_of(const Table& t, std::vector<AllelePairStats>* pairs = nullptr) {
  const AlleleFrequencies alleles = alleles_of(t.p, t.q);
  const Pass pass = pass_over(alleles, t.h, t.n);
  if (pairs != nullptr) *pairs = pass.pairs;
  return haplotype_table_test(alleles, pass.pairs, t.n, PValueTail::LEGACY);
}

}  // namespace

TEST(HaplotypeTableTest, PhiSquareChiSquareAndDegreesOfFreedom) {
  struct Case {
    const char* what;
    Table table;
    double phi_square;
    int df;
    double p, p_tolerance;
  };
  const double absent_phi_square = 0.0525 * 0.0525 / (0.55 * 0.45 * 0.45 * 0.55);
  const Case cases[] = {
      // p = (0.75, 0.25), q = (0.625, 0.375): |D| = 0.5 - 0.46875 = 0.03125 in
      // every cell, phi^2 = D^2 / (p1 p2 q1 q2) = 0.0009765625 / 0.0439453125
      // = 1/45; N = 90 gives 2, p = erfc(1).
      {"2 x 2", {{0.75, 0.25}, {0.625, 0.375}, {0.5, 0.25, 0.125, 0.125}, 90},
       1.0 / 45, 1, std::erfc(1.0), 2e-5},
      // |D| = 0.0525 in the four present cells; over the present alleles the
      // margins sum to 1, so phi^2 = 0.0525^2 / (0.55 0.45 0.45 0.55)
      // = 0.0449954, X2 = 17.998 with (2-1)(2-1) = 1 df, not 2.
      {"absent locus-1 allele", absent_locus1_allele, absent_phi_square, 1,
       std::erfc(std::sqrt(400 * absent_phi_square / 2)), 2e-5},
      // h11 = 0 with both alleles present: the cell still adds
      // D^2 / (p q) = p q = 0.125. |D| = 0.125 everywhere:
      // 0.015625 (8 + 8/3 + 8 + 8/3) = 1/3.
      {"absent haplotype", {{0.5, 0.5}, {0.25, 0.75}, {0, 0.5, 0.25, 0.25}, 30},
       1.0 / 3, 1, std::erfc(std::sqrt(5.0)), 2e-5},
      // One locus-1 allele present (unnormalised cells): D = +-0.25, phi^2 =
      // 0.0625 / 0.25 + 0.0625 / 0.75 = 1/3, X2 = 10 with df 0, so p = 1.
      {"one locus-1 allele", {{1, 0}, {0.25, 0.75}, {0.5, 0.5, 0, 0}, 30}, 1.0 / 3, 0, 1.0, 0},
  };
  for (const Case& c : cases) {
    const HaplotypeTableTest test = table_test_of(c.table);
    EXPECT_NEAR(test.phi_square, c.phi_square, 1e-12) << c.what;
    EXPECT_NEAR(test.haplotype_chisq, c.table.n * c.phi_square, 1e-9) << c.what;
    EXPECT_EQ(test.haplotype_df, c.df) << c.what;
    EXPECT_NEAR(test.p, c.p, c.p_tolerance) << c.what;
  }
}

TEST(HaplotypeTableTest, TwoByTwoCellsEqualTheTableStatistic) {
  // With two alleles at each locus every cell has the same D^2 over the same
  // p1 p2 q1 q2, so each cell chi-square is the table's Pearson chi-square,
  // and each cell's r2 = D^2 / (p1 p2 q1 q2) is that chi-square over N.
  // By hand: D = 0.5 - 0.75 0.625 = 1/32, p1 p2 q1 q2 = 45/1024, r2 = 1/45;
  // D = 0.1 - 0.6 0.3 = -0.08, p1 p2 q1 q2 = 0.0504, r2 = 8/63.
  struct Case {
    Table table;
    double r2;
  };
  const Case cases[] = {
      {{{0.75, 0.25}, {0.625, 0.375}, {0.5, 0.25, 0.125, 0.125}, 90}, 1.0 / 45},
      {{{0.6, 0.4}, {0.3, 0.7}, {0.1, 0.5, 0.2, 0.2}, 1000}, 8.0 / 63},
  };
  for (const Case& c : cases) {
    std::vector<AllelePairStats> pairs;
    const double chisq = table_test_of(c.table, &pairs).haplotype_chisq;
    for (std::size_t cell = 0; cell < 4; ++cell) {
      EXPECT_NEAR(pairs[cell].chisq, chisq, 1e-9 * chisq) << "cell " << cell;
      EXPECT_NEAR(pairs[cell].r2, c.r2, 1e-15) << "cell " << cell;
      EXPECT_NEAR(pairs[cell].r2 * c.table.n, chisq, 1e-9 * chisq) << "cell " << cell;
    }
  }
}

TEST(HaplotypeTableTest, SingleAlleleLocusCellIsUndefined) {
  // p1 = 1: the null variance of D is 0, so the cell statistic has no value.
  std::vector<AllelePairStats> pairs;
  table_test_of({{1, 0}, {0.25, 0.75}, {0.5, 0.5, 0, 0}, 30}, &pairs);
  EXPECT_TRUE(std::isnan(pairs[0].chisq));
  EXPECT_TRUE(std::isnan(pairs[0].r2));
}
