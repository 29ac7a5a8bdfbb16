// Chi-square and normal upper tails, with the constants held to the digits the
// published approximation uses (0.39894228 stands for 1/sqrt(2 pi)).
#include "core/tail_probability.h"

#include <cmath>

namespace hapdis {

namespace {
constexpr double normal_density_factor = 0.39894228;
constexpr double rational_p = 0.33267;
constexpr double coefficient_a1 = 0.4361836;
constexpr double coefficient_a2 = -0.1201676;
constexpr double coefficient_a3 = 0.937298;
constexpr double normal_cutoff = 12;
constexpr double large_statistic = 169;
}  // namespace

double normal_upper_tail(double z) {
  const double a = std::fabs(z);
  double r = 0;
  if (!(a > normal_cutoff)) {
    const double d = normal_density_factor * std::exp(-0.5 * a * a);
    const double t = 1 / (rational_p * a + 1);
    // d (a1 t + a2 t^2 + a3 t^3) in Horner form
    r = ((coefficient_a3 * t + coefficient_a2) * t + coefficient_a1) * (d * t);
  }
  return z < 0 ? 1 - r : r;
}

namespace {

// With many degrees of freedom and a small x the rounded series can pass 1.
// NaN stays NaN.
double at_most_one(double p) { return p > 1 ? 1.0 : p; }

}  // namespace

double chisq_upper_tail(double x, std::int32_t df) {
  if (x <= 0 || df <= 0) return 1.0;
  if (df == 1) return 2 * normal_upper_tail(std::sqrt(x));
  if (x > large_statistic) {
    // Wilson-Hilferty: (X/df)^(1/3) is nearly normal with mean 1 - e and variance e.
    const double e = 2 / (9.0 * df);
    const double z = (std::exp(std::log(x / df) / 3) - 1 + e) / std::sqrt(e);
    return normal_upper_tail(z);
  }
  if (df == 2) return std::exp(-0.5 * x);

  const std::int32_t m = (df - 1) / 2;
  const std::int32_t k = (df - 2) / 2;
  if (m == k) {
    // Even df: exp(-x/2) times the sum over j < df/2 of (x/2)^j / j!.
    const double re = 0.5 * x;
    double term = 1;
    double sum = 1;
    for (std::int32_t i = 1; i <= k; ++i) {
      term = term * re / i;
      sum = sum + term;
    }
    return at_most_one(std::exp(-re) * sum);
  }

  // Odd df: twice the normal tail of sqrt(x) plus the density times the series
  // sqrt(x) + x^(3/2)/3 + x^(5/2)/(3*5) + ..., (df-1)/2 terms in all.
  const double s = std::sqrt(x);
  const double zd = normal_density_factor * std::exp(-0.5 * x);
  const double p = normal_upper_tail(s);
  if (df == 3) return 2 * (p + zd * s);
  double c = s;
  double total = s;
  double den = 1;
  for (std::int32_t i = 2; i <= m; ++i) {
    den = den + 2;
    c = c * x / den;
    total = total + c;
  }
  return at_most_one(2 * (p + zd * total));
}

}  // namespace hapdis
