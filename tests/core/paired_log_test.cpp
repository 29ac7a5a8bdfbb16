// paired_log against the long-double logarithm: within one unit in the last
// place on a table of boundary values and on random doubles over the whole
// normal range, and the C library's values where a lane is not a positive
// normal double.
#include "core/paired_log.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace hapdis {
namespace {

// |computed - ln x| in units of the last place of the double nearest ln x.
double ulp_error(double x, double computed) {
  const long double exact = std::log(static_cast<long double>(x));
  const double nearest = static_cast<double>(exact);
  const double ulp = nearest == 0 ? std::numeric_limits<double>::denorm_min()
                                  : std::nextafter(std::fabs(nearest), INFINITY) - std::fabs(nearest);
  return static_cast<double>(std::fabs(static_cast<long double>(computed) - exact) / ulp);
}

// Both lanes, each value once in the first and once in the second.
void expect_within_one_ulp(double x) {
  const DoubleLanes first = paired_log(DoubleLanes{x, 0.75});
  const DoubleLanes second = paired_log(DoubleLanes{3.5, x});
  EXPECT_LE(ulp_error(x, first[0]), 1.0) << "x = " << x;
  EXPECT_LE(ulp_error(x, second[1]), 1.0) << "x = " << x;
}

TEST(PairedLog, BoundaryValuesWithinOneUlp) {
  const double sqrt_half = std::bit_cast<double>(std::uint64_t{0x3fe6a09e667f3bcd});
  const double sqrt_two = std::bit_cast<double>(std::uint64_t{0x3ff6a09e667f3bcd});
  // The mantissa threshold of the range reduction: 0x3ff6_a09e_4..., just below sqrt(2).
  const double threshold = std::bit_cast<double>(std::uint64_t{0x3ff6a09c00000000});
  const std::vector<double> values = {
      2, 0.5, 3, 10, std::exp(1.0), 1.5, 0.7, 1e-300, 1e300, 1e-10, 1e10,
      std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), 1 + 1e-8, 1 - 1e-8,
      sqrt_half, std::nextafter(sqrt_half, 0.0), std::nextafter(sqrt_half, 1.0),
      sqrt_two, std::nextafter(sqrt_two, 0.0), std::nextafter(sqrt_two, 2.0),
      threshold, std::nextafter(threshold, 0.0), std::nextafter(threshold, 2.0),
      std::numeric_limits<double>::min(), std::numeric_limits<double>::max(),
      std::nextafter(2.0, 0.0), std::nextafter(0.5, 1.0)};
  for (const double x : values) expect_within_one_ulp(x);
  EXPECT_EQ(paired_log(DoubleLanes{1, 1})[0], 0.0);
  EXPECT_EQ(paired_log(DoubleLanes{1, 1})[1], 0.0);
}

TEST(PairedLog, RandomDoublesWithinOneUlp) {
  std::mt19937_64 random(20270104);
  std::uniform_real_distribution<double> mantissa(1.0, 2.0);
  std::uniform_int_distribution<int> exponent(-1020, 1020);
  std::uniform_real_distribution<double> near_one(-1e-3, 1e-3);
  double worst = 0;
  for (int n = 0; n < 200000; ++n) {
    const double wide = std::ldexp(mantissa(random), exponent(random));
    const double close = 1 + near_one(random);
    const DoubleLanes logs = paired_log(DoubleLanes{wide, close});
    worst = std::max({worst, ulp_error(wide, logs[0]), ulp_error(close, logs[1])});
  }
  EXPECT_LE(worst, 1.0);
}

// 0, subnormals, infinity, NaN and negative values in either lane take the
// C library's logarithm for both lanes: -inf, finite, inf, NaN, NaN.
TEST(PairedLog, OtherValuesAsTheLibraryGivesThem) {
  const double subnormal = std::numeric_limits<double>::denorm_min() * 12345;
  const std::vector<double> values = {0.0, -0.0, subnormal, INFINITY, NAN, -1.0, -INFINITY};
  for (const double x : values) {
    for (const bool first : {true, false}) {
      const DoubleLanes logs = paired_log(first ? DoubleLanes{x, 2.0} : DoubleLanes{2.0, x});
      const double got = first ? logs[0] : logs[1];
      const double other = first ? logs[1] : logs[0];
      const double expected = std::log(x);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << "x = " << x;
      } else {
        EXPECT_EQ(got, expected) << "x = " << x;
      }
      EXPECT_EQ(other, std::log(2.0)) << "x = " << x;
    }
  }
}

}  // namespace
}  // namespace hapdis
