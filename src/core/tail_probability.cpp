// Chi-square and normal upper tails: the report's, with the constants held to
// the digits the published approximation uses (0.39894228 stands for
// 1/sqrt(2 pi)), and the accurate ones by the incomplete gamma function.
#include "core/tail_probability.h"

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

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

namespace {

constexpr double epsilon = std::numeric_limits<double>::epsilon();
constexpr long double log_sqrt_two_pi = 0.918938533204672741780329736405617639861L;

// The factor x^a e^-x / Gamma(a + 1) is taken in extended precision: its
// logarithm reaches -700 where the tail reaches 1e-300, and an error of one
// unit in the last place of a double there (1e-13) is the relative error of
// the tail.

// Stirling's error ln Gamma(a + 1) - (a + 1/2) ln a + a - ln sqrt(2 pi): its
// asymptotic series above 15, where the first omitted term, 691 / (360360
// a^11), is below 2e-16; below, the formula itself. (tgamma, not lgamma:
// lgamma writes the global signgam, a race between threads.)
long double stirling_error(long double a) {
  if (a > 15) {
    const long double a2 = a * a;
    // 1/(12a) - 1/(360a^3) + 1/(1260a^5) - 1/(1680a^7) + 1/(1188a^9)
    return (1.0L / 12 - (1.0L / 360 - (1.0L / 1260 - (1.0L / 1680 - 1.0L / 1188 / a2) / a2) / a2) / a2) / a;
  }
  return std::log(std::tgamma(a + 1)) - (a + 0.5L) * std::log(a) + a - log_sqrt_two_pi;
}

// The deviance a ln(a/x) + x - a >= 0. Near a = x the two sides cancel, and it
// is (a - x) v + 2a (v^3/3 + v^5/5 + ...) with v = (a - x)/(a + x), from
// ln(a/x) = ln((1 + v)/(1 - v)) = 2 (v + v^3/3 + ...).
long double deviance(long double a, long double x) {
  const long double difference = a - x;
  if (std::fabs(difference) < 0.1L * (a + x)) {
    long double v = difference / (a + x);
    long double sum = difference * v;
    long double term = 2 * a * v;
    v = v * v;
    for (int j = 1;; ++j) {  // |v| < 0.1: each term is under a hundredth of the one before
      term = term * v;
      const long double next = sum + term / (2 * j + 1);
      if (next == sum) return sum;
      sum = next;
    }
  }
  return a * std::log(a / x) + x - a;
}

// ln sqrt(2 pi a).
long double log_sqrt_two_pi_a(long double a) { return 0.5L * std::log(2 * std::numbers::pi_v<long double> * a); }

// The terms of the factor's logarithm that depend on a alone.
struct ShapeTerms {
  long double stirling;     // stirling_error(a)
  long double log_sqrt_2pa;  // log_sqrt_two_pi_a(a)
};

// They are formed once for the a = df / 2 of chi-square tests of up to
// TABLED_DF degrees of freedom, the p-values of nearly every pair: the same
// numbers, without a gamma function and two logarithms for each.
constexpr int TABLED_DF = 64;

ShapeTerms shape_terms(double a) {
  static const std::array<ShapeTerms, TABLED_DF> table = [] {
    std::array<ShapeTerms, TABLED_DF> terms{};
    for (int df = 1; df <= TABLED_DF; ++df) {
      const long double half = static_cast<long double>(0.5 * df);
      terms[static_cast<std::size_t>(df - 1)] = {stirling_error(half), log_sqrt_two_pi_a(half)};
    }
    return terms;
  }();
  const double df = 2 * a;
  if (df >= 1 && df <= TABLED_DF && df == std::floor(df)) return table[static_cast<std::size_t>(df) - 1];
  const long double la = a;
  return {stirling_error(la), log_sqrt_two_pi_a(la)};
}

// x^a e^-x / Gamma(a + 1) times s = exp(-(Stirling's error + deviance)) s / sqrt(2 pi a),
// rounded once to a double.
double times_gamma_density_factor(double a, double x, double s) {
  const long double la = a;
  const ShapeTerms terms = shape_terms(a);
  const long double log_factor = -(terms.stirling + deviance(la, x)) - terms.log_sqrt_2pa;
  return static_cast<double>(std::exp(log_factor) * s);
}

// Enough terms of the series or of the continued fraction: both need a number
// of the order of sqrt(a) where x is near a, and a few dozen elsewhere.
int iteration_limit(double a) { return 1000 + static_cast<int>(20 * std::sqrt(a)); }

// P(a, x) = x^a e^-x / Gamma(a + 1) (1 + x/(a+1) + x^2/((a+1)(a+2)) + ...), for x < a + 1.
double gamma_lower_series(double a, double x) {
  double term = 1;
  double sum = 1;
  const int limit = iteration_limit(a);
  for (int n = 1; n <= limit; ++n) {
    term = term * x / (a + n);
    sum = sum + term;
    if (term < sum * epsilon) return times_gamma_density_factor(a, x, sum);
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// Q(a, x) = x^a e^-x / Gamma(a) times the continued fraction
// 1/(x+1-a - 1(1-a)/(x+3-a - 2(2-a)/(x+5-a - ...))), for x >= a + 1,
// by the modified Lentz method.
double gamma_upper_fraction(double a, double x) {
  constexpr double tiny = std::numeric_limits<double>::min() / epsilon;
  double b = x + 1 - a;
  double c = 1 / tiny;
  double d = 1 / b;
  double h = d;
  const int limit = iteration_limit(a);
  for (int i = 1; i <= limit; ++i) {
    const double an = -i * (i - a);
    b = b + 2;
    d = an * d + b;
    if (std::fabs(d) < tiny) d = tiny;
    c = b + an / c;
    if (std::fabs(c) < tiny) c = tiny;
    d = 1 / d;
    const double factor = d * c;
    h = h * factor;
    if (std::fabs(factor - 1) <= epsilon) {
      return times_gamma_density_factor(a, x, a * h);
    }
  }
  return std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

double gamma_upper_regularized(double a, double x) {
  if (!(a > 0) || std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
  if (x <= 0) return 1.0;
  if (std::isinf(x)) return 0.0;
  if (x < a + 1) return 1 - gamma_lower_series(a, x);
  return gamma_upper_fraction(a, x);
}

namespace {

// erfc(sqrt(h)) in double precision. erfc(z) moves by about 2 z^2 times a
// relative change of z, so the rounding of z = sqrt(h) alone would cost up to
// h ulps (1.5e-13 where the tail is 1e-300). The residual r = h - z^2, exact
// by a fused multiply-add and below an ulp of h, restores it: for large h
// erfc(sqrt(h)) = erfc(z) (1 - r (1 + O(1/h))), and for h below 1 the whole
// correction is under an ulp, so the factor 1 - r leaves no more than one.
double erfc_of_root(double h) {
  const double z = std::sqrt(h);
  const double p = std::erfc(z);
  if (!(p > 0)) return p;  // h = inf, whose residual is NaN
  const double r = std::fma(-z, z, h);
  return p - p * r;
}

// Shapes up to this many degrees of freedom and half-statistics up to this
// value take the finite sums below: e^-h stays a normal double (it becomes
// subnormal above 708) and their terms h^j / j! stay below 1e100.
constexpr std::int32_t FINITE_SUM_DF = 64;
constexpr double FINITE_SUM_HALF_X = 700;

// Q(df / 2, h) for 2 <= df <= FINITE_SUM_DF by finite sums of positive terms,
// each rounded a few dozen times at most (Abramowitz and Stegun 26.4.4 and 26.4.5):
//   even df = 2k: e^-h (1 + h + h^2/2! + ... + h^(k-1)/(k-1)!),
//   odd df = 2k + 1: erfc(sqrt h) + e^-h sqrt(h) / Gamma(3/2)
//                    (1 + h/(3/2) + h^2/((3/2)(5/2)) + ..., k terms).
double chisq_tail_by_finite_sum(double h, std::int32_t df) {
  const double decay = std::exp(-h);
  double term = 1;
  double sum = 1;
  if (df % 2 == 0) {
    for (std::int32_t j = 1; j < df / 2; ++j) {
      term = term * h / j;
      sum = sum + term;
    }
    return at_most_one(decay * sum);
  }
  for (std::int32_t j = 1; j < df / 2; ++j) {
    term = term * h / (j + 0.5);
    sum = sum + term;
  }
  constexpr double inverse_gamma_three_halves = 2 * std::numbers::inv_sqrtpi;
  return at_most_one(erfc_of_root(h) + inverse_gamma_three_halves * std::sqrt(h) * decay * sum);
}

}  // namespace

double chisq_upper_tail_accurate(double x, std::int32_t df) {
  if (df <= 0 || std::isnan(x)) return std::numeric_limits<double>::quiet_NaN();
  if (x <= 0) return 1.0;
  const double h = 0.5 * x;
  if (df == 1) {
    // Below the smallest normal double the erfc of double precision rounds
    // twice, up to 1.5 units of the smallest subnormal off; the rare tails
    // there are taken in extended precision and rounded once.
    const double p = erfc_of_root(h);
    if (p >= std::numeric_limits<double>::min()) return p;
    return static_cast<double>(std::erfc(std::sqrt(static_cast<long double>(h))));
  }
  if (df <= FINITE_SUM_DF && h <= FINITE_SUM_HALF_X) return chisq_tail_by_finite_sum(h, df);
  return gamma_upper_regularized(0.5 * df, h);
}

double chisq_p_value(double x, std::int32_t df, PValueTail tail) {
  return tail == PValueTail::LEGACY ? chisq_upper_tail(x, df) : chisq_upper_tail_accurate(x, df);
}

}  // namespace hapdis
