// Chi-square and normal upper tails: every branch and boundary against the
// exact chi-square distribution or against the rational approximation worked
// out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "core/tail_probability.h"

using namespace hapdis;

namespace {

// Abramowitz and Stegun 26.2.16 is good to 1e-5 in the normal tail; every
// result built from it (df = 1 and odd df) carries up to twice that.
constexpr double normal_approximation_error = 2e-5;
// Exact closed forms in double precision.
constexpr double rounding = 1e-14;

struct TailCase {
  const char* what;
  double (*tail)();
  double expected;
  double tolerance;
};

}  // namespace

TEST(TailProbability, BranchesAndBoundaries) {
  // Exact chi-square tails below are the regularized upper incomplete gamma
  // function Q(df/2, x/2); the 5 % and 1 % points are those of the usual tables.
  const TailCase cases[] = {
      // Degenerate input: no statistic or no degrees of freedom.
      {"x = 0, df = 5", [] { return chisq_upper_tail(0, 5); }, 1.0, 0},
      {"x just below 0, df = 3", [] { return chisq_upper_tail(-1e-12, 3); }, 1.0, 0},
      {"df = 0, huge x", [] { return chisq_upper_tail(1e6, 0); }, 1.0, 0},
      {"df < 0", [] { return chisq_upper_tail(5, -3); }, 1.0, 0},

      // One degree of freedom: 2 Q(sqrt(x)) for every x > 0.
      {"df = 1, the 5 % point 3.84", [] { return chisq_upper_tail(3.84, 1); },
       0.0500435212487051, normal_approximation_error},
      {"df = 1, x = 2 is erfc(1)", [] { return chisq_upper_tail(2, 1); }, std::erfc(1.0),
       normal_approximation_error},
      // sqrt(400) = 20 is beyond the normal cut-off, and df = 1 never takes
      // the Wilson-Hilferty branch.
      {"df = 1, x = 400", [] { return chisq_upper_tail(400, 1); }, 0.0, 0},

      // Two degrees of freedom: exp(-x/2) up to 169 inclusive.
      {"df = 2, x = 3", [] { return chisq_upper_tail(3, 2); }, std::exp(-1.5), rounding},
      {"df = 2, x = 169", [] { return chisq_upper_tail(169, 2); }, std::exp(-84.5),
       1e-14 * std::exp(-84.5)},
      // Above 169, Wilson-Hilferty even for df = 2: e = 1/9,
      // z = 3 (85^(1/3) - 8/9) = 10.52382234980787, and the rational tail of z
      // is 3.6065736623513759e-26, nowhere near exp(-85) = 1.2e-37.
      {"df = 2, x = 170", [] { return chisq_upper_tail(170, 2); }, 3.6065736623513759e-26,
       1e-9 * 3.6065736623513759e-26},

      // Even df: the exact Poisson sum exp(-x/2) sum_{j < df/2} (x/2)^j / j!.
      {"df = 4, x = 2", [] { return chisq_upper_tail(2, 4); }, std::exp(-1.0) * (1 + 1), rounding},
      {"df = 6, x = 10", [] { return chisq_upper_tail(10, 6); },
       std::exp(-5.0) * (1 + 5 + 12.5), rounding},
      // Large df at the threshold: x = 169 still sums the series (exact tail
      // 0.13743674472117914); x = 170 is Wilson-Hilferty, z = 1.145364052627985
      // with rational tail 0.12601927378108726, below the exact 0.12607809569.
      {"df = 150, x = 169", [] { return chisq_upper_tail(169, 150); }, 0.13743674472117914,
       1e-12},
      {"df = 150, x = 170", [] { return chisq_upper_tail(170, 150); }, 0.12601927378108726,
       1e-12},

      // Odd df: exact series plus the normal tail, so the approximation error.
      {"df = 3, 5 % point", [] { return chisq_upper_tail(7.814727903251178, 3); }, 0.05,
       normal_approximation_error},
      {"df = 5, 5 % point", [] { return chisq_upper_tail(11.070497693516351, 5); }, 0.05,
       normal_approximation_error},
      {"df = 7, 5 % point", [] { return chisq_upper_tail(14.067140449340169, 7); }, 0.05,
       normal_approximation_error},
      {"df = 9, 1 % point", [] { return chisq_upper_tail(21.665994333461924, 9); }, 0.01,
       normal_approximation_error},

      // Degrees of freedom in the hundreds of thousands: a small statistic
      // leaves the whole mass above it. The term counts k = 65536 and
      // m = 131073 would wrap to 0 and 1 in 16 bits and drop the series.
      {"df = 131074, x = 10", [] { return chisq_upper_tail(10, 131074); }, 1.0, 1e-12},
      {"df = 262147, x = 10", [] { return chisq_upper_tail(10, 262147); }, 1.0,
       normal_approximation_error},
      {"df = 400000, x = 169", [] { return chisq_upper_tail(169, 400000); }, 1.0, 1e-12},

      // The normal tail at 0: 0.39894228 (0.4361836 - 0.1201676 + 0.937298)
      // = 0.39894228 x 1.253314 = 0.49999994471592, slightly below one half.
      {"normal(0)", [] { return normal_upper_tail(0); }, 0.49999994471592, 1e-15},
      // |z| = 12 is still computed: 0.39894228 exp(-72) (a1 t + a2 t^2 + a3 t^3)
      // with t = 1/4.99204 is 1.9336360612935245e-33 (the exact tail is 1.78e-33).
      {"normal(12)", [] { return normal_upper_tail(12); }, 1.9336360612935245e-33,
       1e-9 * 1.9336360612935245e-33},
      {"normal(12.0001)", [] { return normal_upper_tail(12.0001); }, 0.0, 0},
      {"normal(-12.0001)", [] { return normal_upper_tail(-12.0001); }, 1.0, 0},
      {"normal(1.96)", [] { return normal_upper_tail(1.96); }, 0.024997895148220435,
       normal_approximation_error / 2},
  };
  for (const TailCase& c : cases) {
    const double got = c.tail();
    if (c.tolerance == 0) {
      EXPECT_EQ(got, c.expected) << c.what;
    } else {
      EXPECT_NEAR(got, c.expected, c.tolerance) << c.what;
    }
  }
  // The tail at 12 is tiny but not zero.
  EXPECT_GT(normal_upper_tail(12), 0.0);
}

TEST(TailProbability, NormalTailIsSymmetric) {
  // Away from 0: at z = 0 both signs return the same value just below 1/2.
  EXPECT_EQ(normal_upper_tail(-0.0), normal_upper_tail(0.0));
  for (double z : {1e-9, 0.3, 1.0, 1.96, 3.5, 8.0, 12.0, 12.0001, 40.0}) {
    EXPECT_EQ(normal_upper_tail(-z), 1 - normal_upper_tail(z)) << z;
  }
}

// A probability never exceeds 1, however the rounding of a long series falls:
// with thousands of degrees of freedom and a statistic far below its mean the
// series sums to 1 plus a few units in the last place (df = 2376 at x = 124.69,
// a pair of 9 x 10 alleles' genotype table, gave 1.0000000000000009).
TEST(ChisqUpperTail, NeverAboveOne) {
  for (std::int32_t df = 2; df <= 6000; df += 7) {
    for (const double share : {0.01, 0.05, 0.2, 0.5}) {
      const double x = share * df < 169 ? share * df : 168.0;
      EXPECT_LE(chisq_upper_tail(x, df), 1.0) << "df " << df << ", x " << x;
    }
  }
  EXPECT_EQ(chisq_upper_tail(124.69270028093305, 2376), 1.0);
  // An undefined statistic keeps an undefined p-value on every branch.
  for (const std::int32_t df : {1, 2, 3, 4, 5, 6, 1000, 1001}) {
    EXPECT_TRUE(std::isnan(chisq_upper_tail(std::nan(""), df))) << "df " << df;
  }
}

// ---- the accurate tail -------------------------------------------------------------

namespace {

struct ReferenceTail {
  double x;
  std::int32_t df;
  double p;  // P(X > x), from R
};

// |got - expected| within a relative 1e-12 of expected.
::testing::AssertionResult within_relative(double got, double expected, double tolerance) {
  if (std::fabs(got - expected) <= tolerance * expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " is off " << expected << " by a relative "
                                       << std::fabs(got - expected) / expected;
}

}  // namespace

// R 4.2.2: for each df, x is the upper p point for p = 1 - 1e-6, 0.5, 1e-3,
// 1e-10, 1e-30, 1e-60, 1e-100, 1e-200, 1e-290, 1e-305, to 8 digits, and p the
// tail there:
//   for (df in c(1, 2, 3, 4, 5, 7, 10, 24, 81, 88, 108, 250, 783, 1000, 5000))
//     for (p in c(1 - 1e-6, 0.5, 1e-3, 1e-10, 1e-30, 1e-60, 1e-100, 1e-200, 1e-290, 1e-305)) {
//       x <- signif(qchisq(p, df, lower.tail = FALSE), 8)
//       cat(sprintf("{%.8g, %d, %.17g},\n", x, df, pchisq(x, df, lower.tail = FALSE))) }
// then the same for df 20001 and 1000000 at p = 0.5, 1e-10, 1e-100, and last
// the likelihood-ratio tests of hla.demo's DPB-DPA and DQB-DQA (whose
// legacy tails are 4.35e-23 and 0):
//   sprintf("%.17g", pchisq(325.15598357655676, 108, lower.tail = FALSE))
//   sprintf("%.17g", pchisq(789.82239554428315, 88, lower.tail = FALSE))
// In the far tail of 5000 df, R's own values are off by up to 2e-13 (mpmath's
// gammainc at 40 digits agrees with the function below to 3e-16 there).
TEST(ChisqUpperTailAccurate, MatchesRsPchisq) {
  const ReferenceTail cases[] = {
      {1.5707963e-12, 1, 0.99999900000000852},
      {0.45493642, 1, 0.50000000146974377},
      {10.827566, 1, 0.0010000000921737457},
      {41.821456, 1, 1.0000001865543668e-10},
      {132.79989, 1, 1.0000013625446766e-30},
      {270.25194, 1, 1.0000002793193938e-60},
      {453.94308, 1, 1.0000011218553101e-100},
      {913.7627, 1, 1.0000003933694063e-200},
      {1327.8549, 1, 1.0000239032101113e-290},
      {1396.8819, 1, 9.9999849842317249e-306},
      {2.000001e-06, 2, 0.99999900000000008},
      {1.3862944, 2, 0.49999999027997283},
      {13.815511, 2, 0.00099999977898216101},
      {46.051702, 2, 9.9999992994045986e-11},
      {138.15511, 2, 9.9999778982380914e-31},
      {276.31021, 2, 1.0000005796429172e-60},
      {460.51702, 2, 9.9999929940481275e-101},
      {921.03404, 2, 9.9999859881011619e-201},
      {1335.4994, 2, 9.9997696853851496e-291},
      {1404.5769, 2, 1.0000033631895774e-305},
      {0.00024181049, 3, 0.99999899999998254},
      {2.3659739, 3, 0.49999999706261378},
      {16.266236, 3, 0.0010000000927189946},
      {49.542156, 3, 9.9999996446541526e-11},
      {142.67799, 3, 9.999981247849891e-31},
      {281.50585, 3, 9.9999942815537614e-61},
      {466.21436, 3, 9.9999878824001914e-101},
      {927.41701, 3, 1.000000427882333e-200},
      {1342.2514, 3, 9.9998161808853361e-291},
      {1411.3791, 3, 9.999810813302224e-306},
      {0.0028297613, 4, 0.99999900000001629},
      {3.356694, 4, 0.49999999687204322},
      {18.466827, 4, 0.00099999997875271679},
      {52.667963, 4, 1.000000101670081e-10},
      {146.77366, 4, 1.0000016998636218e-30},
      {286.25158, 4, 1.0000020395720187e-60},
      {471.45082, 4, 1.0000001612401077e-100},
      {933.32954, 4, 1.0000003346401908e-200},
      {1348.5296, 4, 9.9998187867815767e-291},
      {1417.707, 4, 1.0000119739720729e-305},
      {0.01289616, 5, 0.99999900000003994},
      {4.3514602, 5, 0.49999999877976919},
      {20.515006, 5, 0.00099999984928445407},
      {55.562399, 5, 9.9999977166589364e-11},
      {150.58968, 5, 1.0000020271889826e-30},
      {290.69887, 5, 1.0000009068842676e-60},
      {476.37944, 5, 9.9999854128793613e-101},
      {938.92583, 5, 9.9999812467470894e-201},
      {1354.4885, 5, 1.0000061233141915e-290},
      {1423.7154, 5, 9.9999396221209726e-306},
      {0.078523601, 7, 0.99999899999999964},
      {6.3458112, 7, 0.49999999949395141},
      {24.321886, 7, 0.0010000001411828766},
      {60.895195, 7, 1.0000001678622672e-10},
      {157.65303, 7, 9.9999890114028988e-31},
      {298.97788, 7, 9.9999893206360398e-61},
      {485.59684, 7, 1.00000162600376e-100},
      {949.45634, 7, 9.999998362532667e-201},
      {1365.7362, 7, 1.000020034185663e-290},
      {1435.061, 7, 1.000003779642777e-305},
      {0.338126, 10, 0.99999900000004671},
      {9.3418178, 10, 0.4999999968049752},
      {29.588298, 10, 0.0010000001669298636},
      {68.167618, 10, 1.0000000614271609e-10},
      {167.30934, 10, 1.0000003004025721e-30},
      {310.36274, 10, 1.000001650107715e-60},
      {498.3382, 10, 1.0000002047626167e-100},
      {964.1191, 10, 1.0000003040107263e-200},
      {1381.4568, 10, 1.0000092736975067e-290},
      {1450.9263, 10, 1.0000119591130253e-305},
      {3.879972, 24, 0.99999900000004627},
      {23.336726, 24, 0.50000001791704296},
      {51.178598, 24, 0.00099999993381882143},
      {96.924643, 24, 1.0000000841088852e-10},
      {205.25949, 24, 9.9999914048962934e-31},
      {355.3944, 24, 9.9999966426277384e-61},
      {549.12792, 24, 9.9999915200097838e-101},
      {1023.3009, 24, 1.000009017743705e-200},
      {1445.3505, 24, 9.9999518161468267e-291},
      {1515.4688, 24, 1.000011419174043e-305},
      {34.137152, 81, 0.99999899999981889},
      {80.334318, 81, 0.49999998759762015},
      {126.08256, 81, 0.00099999967015346343},
      {189.85237, 81, 1.0000013301223158e-10},
      {323.58163, 81, 9.9999950627234328e-31},
      {495.13248, 81, 9.9999864507282557e-61},
      {707.41619, 81, 1.0000018542005882e-100},
      {1210.2522, 81, 9.9998035481027124e-201},
      {1649.1246, 81, 1.0000092582836516e-290},
      {1721.5955, 81, 9.999969842649111e-306},
      {38.612501, 88, 0.99999900000025443},
      {87.334239, 88, 0.49999998989319416},
      {134.74548, 88, 0.0010000001967067575},
      {200.2244, 88, 1.000001237864821e-10},
      {336.44995, 88, 1.0000002629887754e-30},
      {510.19248, 88, 9.9999811151323401e-61},
      {724.43593, 88, 1.0000000415984763e-100},
      {1230.4, 88, 1.0000040697351664e-200},
      {1671.1574, 88, 1.0000150806636831e-290},
      {1743.8944, 88, 1.0000233203940557e-305},
      {51.892946, 108, 0.9999990000000536},
      {107.33407, 108, 0.49999999681922996},
      {159.16244, 108, 0.0010000007614909239},
      {229.19677, 108, 9.9999888544368844e-11},
      {372.12121, 108, 9.9999887038230724e-31},
      {551.79574, 108, 1.0000002063186521e-60},
      {771.38354, 108, 9.999996748970046e-101},
      {1285.9508, 108, 1.0000069724980456e-200},
      {1731.9308, 108, 1.0000077353108123e-290},
      {1805.4073, 108, 1.0000073318427722e-305},
      {157.70375, 250, 0.99999900000097652},
      {249.33365, 250, 0.5000000054757735},
      {324.83244, 250, 0.00099999956530673968},
      {419.51646, 250, 1.0000008181844496e-10},
      {599.42692, 250, 1.0000001098808218e-30},
      {812.75061, 250, 1.0000007931182079e-60},
      {1063.4326, 250, 9.9999082230341403e-101},
      {1629.6049, 250, 1.0000016871133612e-200},
      {2107.8032, 250, 9.9998542425038065e-291},
      {2185.893, 250, 1.0000141025535996e-305},
      {609.07177, 783, 0.99999899999951747},
      {782.33343, 783, 0.50000004374630325},
      {911.00871, 783, 0.0010000003027040756},
      {1061.6128, 783, 9.9999973284753922e-11},
      {1327.2998, 783, 9.9999849626174938e-31},
      {1621.2298, 783, 9.9999614301672191e-61},
      {1948.9248, 783, 9.9999006462700242e-101},
      {2648.7307, 783, 1.0000056519373557e-200},
      {3214.1687, 783, 1.0000114485668263e-290},
      {3304.9914, 783, 1.0000022498565943e-305},
      {801.62444, 1000, 0.99999899999969277},
      {999.33341, 1000, 0.50000002144799194},
      {1143.9171, 1000, 0.00099999949174886722},
      {1311.303, 1000, 1.000001008373497e-10},
      {1602.9302, 1000, 1.0000024861395648e-30},
      {1921.5375, 1000, 9.9999683097707828e-61},
      {2273.1361, 1000, 9.9998704132120889e-101},
      {3015.2642, 1000, 1.0000056148213397e-200},
      {3608.9409, 1000, 9.9998982791827322e-291},
      {3703.926, 1000, 9.9999700754438126e-306},
      {4538.9702, 5000, 0.99999900000132791},
      {4999.3333, 5000, 0.50000019604794566},
      {5314.7314, 5000, 0.00099999865183235154},
      {5662.6767, 5000, 9.9999953857927817e-11},
      {6234.8854, 5000, 1.000004918203043e-30},
      {6822.8685, 5000, 9.999980206863239e-61},
      {7438.3256, 5000, 9.9999531839830452e-101},
      {8656.1647, 5000, 9.9999718471793416e-201},
      {9574.1663, 5000, 1.0000029266059522e-290},
      {9717.4626, 5000, 1.0000099999127113e-305},
      {20000.333, 20001, 0.50000067278030436},
      {21299.728, 20001, 1.0000028781705006e-10},
      {24561.952, 20001, 1.0000440409926764e-100},
      {999999.33, 1000000, 0.50000094033864018},
      {1009022.6, 1000000, 1.0001024607233139e-10},
      {1030387, 1000000, 9.9982406440749701e-101},
      {325.15598357655676, 108, 1.3124990477771045e-23},
      {789.82239554428315, 88, 2.5733100807815148e-113},
  };
  for (const ReferenceTail& c : cases) {
    EXPECT_TRUE(within_relative(chisq_upper_tail_accurate(c.x, c.df), c.p, 1e-12))
        << "x " << c.x << ", df " << c.df;
  }
}

// Tails of 1 to 361 degrees of freedom, from just below 1 down to 1e-300, on
// both sides of x / 2 = 700 and of x = df, against mpmath's incomplete gamma
// at 50 digits (tests/data/chisq_tails: the script and its command). Far
// tighter than the 1e-12 asked of the p-values, so that a lost guard digit
// shows: z = sqrt(x / 2) rounded to a double without its residual alone moves
// erfc(z) by up to x / 2 ulps, 7e-14 relative at x = 1300.
TEST(ChisqUpperTailAccurate, MatchesFiftyDigitReference) {
  std::FILE* in = std::fopen(HAPDIS_TEST_DATA "/chisq_tails/reference.tsv", "r");
  ASSERT_NE(in, nullptr);
  char header[16];
  ASSERT_EQ(std::fscanf(in, "%15s %15s %15s", header, header, header), 3);
  double x = 0, p = 0;
  std::int32_t df = 0;
  int rows = 0;
  while (std::fscanf(in, "%lf %d %lf", &x, &df, &p) == 3) {
    ++rows;
    EXPECT_TRUE(within_relative(chisq_upper_tail_accurate(x, df), p, 1e-14)) << "x " << x << ", df " << df;
  }
  EXPECT_NE(std::feof(in), 0) << "a row that does not read as x, df, p after row " << rows;
  std::fclose(in);
  EXPECT_GT(rows, 0);
}

// One degree of freedom below the smallest normal double, where a tail has
// fewer digits than a double: each is the nearest subnormal to the exact tail.
// The exact tail in units of the smallest subnormal 2^-1074, from mpmath at 50
// digits:
//   nstr(erfc(sqrt(mpf(x) / 2)) / mpf(2)**-1074, 25)
// (a unit is at most 0.25 off its nearest double here, so 0.75 allows the
// half unit of rounding and no more).
TEST(ChisqUpperTailAccurate, SubnormalTailsRoundedOnce) {
  const struct {
    double x;
    double units;
  } cases[] = {
      {1409.2404337667442, 4175256833446843.531069718},
      {1409.240433766745, 4175256833445418.506776297},
      {1409.8043593899997, 3148774417220144.23068654},
      {1410.5861365350295, 2129416364476383.958700394},
      {1412.5679158084279, 789983923034686.974706933},
      {1426.539921241032, 726944956038.5096273908651},
      {1442.9081313417755, 201704659.5153272320573285},
      {1465.0881302300284, 3055.500608003199451055698},
      {1480.3419036357996, 1.480885456396544602960393},
      {1482.5321998484285, 0.4949759177027875240334327},
  };
  const double unit = std::numeric_limits<double>::denorm_min();
  for (const auto& c : cases) {
    const double got = chisq_upper_tail_accurate(c.x, 1) / unit;  // exact: an integer
    EXPECT_LE(std::fabs(got - c.units), 0.75) << "x " << c.x << ": " << got << " units";
  }
}

// Q(a, x) for a that are no half-integer, against R 4.2.2:
//   sprintf("%.17g", pgamma(x, a, lower.tail = FALSE))
TEST(GammaUpperRegularized, MatchesRsPgamma) {
  const struct {
    double a, x, q;
  } cases[] = {
      {0.29999999999999999, 0.10000000000000001, 0.45408715040820347},
      {0.29999999999999999, 5, 0.00065131875071845215},
      {3.7000000000000002, 2, 0.81372532911094597},
      {3.7000000000000002, 40, 2.3074505966101668e-14},
      {12.25, 300, 5.3490335980114568e-111},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(within_relative(gamma_upper_regularized(c.a, c.x), c.q, 1e-12))
        << "a " << c.a << ", x " << c.x;
  }
}

// For even df = 2k, Q(k, x/2) is the finite Poisson sum
// exp(-x/2) sum_{j < k} (x/2)^j / j!, summed here in extended precision, on
// both sides of x/2 = k + 1 where the series gives way to the continued fraction.
TEST(ChisqUpperTailAccurate, EvenDfIsThePoissonSum) {
  for (std::int32_t df = 2; df <= 400; df += df < 40 ? 2 : 38) {
    for (const double share : {0.01, 0.5, 0.9, 1.0, 1.1, 1.5, 3.0, 8.0}) {
      const double x = share * df + 2;
      long double term = 1, sum = 1;
      for (std::int32_t j = 1; j < df / 2; ++j) {
        term = term * (0.5L * x) / j;
        sum = sum + term;
      }
      const double poisson = static_cast<double>(std::exp(-0.5L * x) * sum);
      EXPECT_TRUE(within_relative(chisq_upper_tail_accurate(x, df), poisson, 1e-13))
          << "x " << x << ", df " << df;
    }
  }
}

TEST(ChisqUpperTailAccurate, DegenerateArguments) {
  // No degrees of freedom: no test, no p-value, whatever the statistic.
  for (const double x : {0.0, 3.0, 1e6}) {
    EXPECT_TRUE(std::isnan(chisq_upper_tail_accurate(x, 0))) << x;
    EXPECT_TRUE(std::isnan(chisq_upper_tail_accurate(x, -2))) << x;
  }
  for (const std::int32_t df : {1, 2, 3, 1000}) {
    EXPECT_EQ(chisq_upper_tail_accurate(0, df), 1.0) << df;
    EXPECT_EQ(chisq_upper_tail_accurate(-1e-12, df), 1.0) << df;
    EXPECT_EQ(chisq_upper_tail_accurate(HUGE_VAL, df), 0.0) << df;
    EXPECT_TRUE(std::isnan(chisq_upper_tail_accurate(std::nan(""), df))) << df;
    // Beyond the smallest double the tail is 0, never NaN.
    EXPECT_EQ(chisq_upper_tail_accurate(1e5 + 20.0 * df, df), 0.0) << df;
  }
  EXPECT_TRUE(std::isnan(gamma_upper_regularized(std::nan(""), 1.0)));
  EXPECT_TRUE(std::isnan(gamma_upper_regularized(0, 1.0)));
  EXPECT_EQ(gamma_upper_regularized(2.5, 0), 1.0);
}

// A probability never exceeds 1, however the rounding of a long series falls.
TEST(ChisqUpperTailAccurate, NeverAboveOne) {
  for (std::int32_t df = 1; df <= 6000; df += 7) {
    for (const double share : {1e-9, 0.01, 0.5, 0.99}) {
      const double p = chisq_upper_tail_accurate(share * df, df);
      EXPECT_LE(p, 1.0) << "df " << df << ", x " << share * df;
      EXPECT_GT(p, 0.0) << "df " << df << ", x " << share * df;
    }
  }
}

TEST(ChisqPValue, EachTailAsAsked) {
  // The report's tail is 0 beyond about 1e-33 and 1 for no degrees of freedom.
  EXPECT_EQ(chisq_p_value(789.82239554428315, 88, PValueTail::LEGACY), 0.0);
  EXPECT_EQ(chisq_p_value(3, 0, PValueTail::LEGACY), 1.0);
  EXPECT_EQ(chisq_p_value(3.84, 1, PValueTail::LEGACY), chisq_upper_tail(3.84, 1));
  EXPECT_TRUE(within_relative(chisq_p_value(789.82239554428315, 88, PValueTail::ACCURATE),
                              2.5733100807815148e-113, 1e-12));
  EXPECT_TRUE(std::isnan(chisq_p_value(3, 0, PValueTail::ACCURATE)));
}

namespace {

// The shapes a = df / 2 of tests of few degrees of freedom take the terms of
// a alone from a table formed once; the next double above a takes them from
// the formula. Q moves by far less than 1e-12 between the two, so a wrong
// entry (or the entry of another df) shows.
TEST(GammaUpperRegularized, TabledShapesAgreeWithTheirNeighbours) {
  for (int df = 1; df <= 80; ++df) {
    const double a = 0.5 * df;
    const double above = std::nextafter(a, 2 * a);
    for (const double share : {0.2, 0.9, 1.0, 1.3, 4.0}) {
      const double x = share * a;
      const double tabled = hapdis::gamma_upper_regularized(a, x);
      const double formula = hapdis::gamma_upper_regularized(above, x);
      EXPECT_NEAR(tabled, formula, 1e-12 * formula) << "df " << df << ", x " << x;
    }
  }
}

}  // namespace
