// Chi-square and normal upper tails: every branch and boundary against the
// exact chi-square distribution or against the rational approximation worked
// out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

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
