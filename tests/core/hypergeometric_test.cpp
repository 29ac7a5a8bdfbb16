// The hypergeometric samplers against the exact pmf, computed here from
// lgamma: the hat of the ratio of uniforms checked point by point over the
// whole support, and many draws of each sampler tested for goodness of fit.
#include "core/hypergeometric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/random.h"
#include "core/tail_probability.h"

namespace hapdis {
namespace {

struct Case {
  std::uint64_t total, good, draws;
};

// Small and large spreads, skewed and symmetric, supports cut at either end.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {60, 30, 20},        {200, 7, 150},        {20000, 170, 166},   {5000, 2500, 40},  {1000, 500, 500},
      {20000, 5000, 2500}, {10001, 9000, 5000},  {300, 290, 295},     {2000, 1000, 300}, {100000, 50000, 50000},
      {19800, 4950, 3300}, {1000, 999, 500},     {40, 20, 20},        {30, 1, 29},       {500, 150, 420},
  };
  return all;
}

double log_choose(std::uint64_t n, std::uint64_t k) {
  int sign = 0;
  return ::lgamma_r(static_cast<double>(n) + 1, &sign) - ::lgamma_r(static_cast<double>(k) + 1, &sign) -
         ::lgamma_r(static_cast<double>(n - k) + 1, &sign);
}

// P(K = k) for k = 0..min(good, draws), 0 outside the support.
std::vector<double> exact_pmf(const Case& c) {
  const std::uint64_t hi = std::min(c.good, c.draws);
  std::vector<double> p(hi + 1, 0.0);
  for (std::uint64_t k = 0; k <= hi; ++k) {
    if (c.draws - k > c.total - c.good) continue;
    p[k] = std::exp(log_choose(c.good, k) + log_choose(c.total - c.good, c.draws - k) - log_choose(c.total, c.draws));
  }
  return p;
}

std::vector<double> log_factorial_table(std::uint64_t top) {
  std::vector<double> lf(top + 1);
  for (std::uint64_t i = 0; i <= top; ++i) {
    int sign = 0;
    lf[i] = ::lgamma_r(static_cast<double>(i) + 1, &sign);
  }
  return lf;
}

TEST(Hypergeometric, ShapeHasTheModeSupportAndMoments) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(::testing::Message() << c.total << " " << c.good << " " << c.draws);
    const std::vector<double> p = exact_pmf(c);
    const HypergeometricShape s = hypergeometric_shape(c.total, c.good, c.draws);
    double mean = 0, square = 0, sum = 0;
    std::uint64_t first = p.size(), last = 0;
    for (std::uint64_t k = 0; k < p.size(); ++k) {
      if (k <= c.good && c.draws - k <= c.total - c.good) first = std::min(first, k), last = k;
      sum += p[k];
      mean += static_cast<double>(k) * p[k];
      square += static_cast<double>(k) * static_cast<double>(k) * p[k];
    }
    EXPECT_NEAR(sum, 1.0, 1e-9);
    EXPECT_EQ(s.lo, first);
    EXPECT_EQ(s.hi, last);
    for (const double q : p) EXPECT_LE(q, p[s.mode] * (1 + 1e-9));
    const HypergeometricMoments moments = hypergeometric_moments(c.total, c.good, c.draws);
    EXPECT_NEAR(moments.mean, mean, 1e-7 * (1 + mean));
    EXPECT_NEAR(moments.variance, square - mean * mean, 1e-6 * (1 + square));
  }
}

// The ratio of uniforms is exact only if its rectangle holds the whole
// region u <= sqrt(f(floor x) / f(mode)): for every k and x in [k, k + 1),
// |x - centre| sqrt(f(k) / f(mode)) <= width / 2.
TEST(Hypergeometric, RatioOfUniformsRectangleHoldsTheRegion) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(::testing::Message() << c.total << " " << c.good << " " << c.draws);
    const std::vector<double> p = exact_pmf(c);
    const HypergeometricShape s = hypergeometric_shape(c.total, c.good, c.draws);
    const RatioOfUniformsHat hat = hypergeometric_hat(hypergeometric_moments(c.total, c.good, c.draws));
    double reach = 0;
    for (std::uint64_t k = 0; k < p.size(); ++k) {
      const double far = std::max(std::fabs(static_cast<double>(k) - hat.centre),
                                  std::fabs(static_cast<double>(k) + 1 - hat.centre));
      reach = std::max(reach, far * std::sqrt(p[k] / p[s.mode]));
    }
    EXPECT_LE(reach, hat.width / 2);
  }
}

// Counts of many draws against the pmf: Pearson's chi-square over classes
// of expected count at least 5 (the tails pooled), at a level that a right
// sampler fails once in 10^6 cases; the seed is fixed, so the outcome is too.
enum class Sampler { WALK, RATIO_OF_UNIFORMS, CHOSEN };

double goodness_of_fit_p(const Case& c, Sampler sampler, std::uint64_t seed, std::uint64_t n_draws) {
  const std::vector<double> lf = log_factorial_table(c.total);
  const std::vector<double> p = exact_pmf(c);
  const HypergeometricShape s = hypergeometric_shape(c.total, c.good, c.draws);
  std::vector<double> observed(p.size(), 0.0);
  Xoshiro256 rng(seed);
  for (std::uint64_t i = 0; i < n_draws; ++i) {
    std::uint64_t k = 0;
    switch (sampler) {
      case Sampler::WALK: k = hypergeometric_by_walk(rng, lf, c.total, c.good, c.draws, s); break;
      case Sampler::RATIO_OF_UNIFORMS: k = hypergeometric_by_ratio_of_uniforms(rng, lf, c.total, c.good, c.draws, s); break;
      case Sampler::CHOSEN: k = draw_hypergeometric(rng, lf, c.total, c.good, c.draws); break;
    }
    if (k >= p.size() || p[k] == 0) return 0;  // outside the support
    observed[k] += 1;
  }
  const double n = static_cast<double>(n_draws);
  double chisq = 0, pooled_obs = 0, pooled_exp = 0;
  std::int32_t classes = 0;
  for (std::uint64_t k = 0; k < p.size(); ++k) {
    pooled_obs += observed[k];
    pooled_exp += n * p[k];
    if (pooled_exp >= 5) {
      chisq += (pooled_obs - pooled_exp) * (pooled_obs - pooled_exp) / pooled_exp;
      ++classes;
      pooled_obs = pooled_exp = 0;
    }
  }
  if (pooled_exp > 0) chisq += (pooled_obs - pooled_exp) * (pooled_obs - pooled_exp) / pooled_exp;  // the upper tail
  else if (pooled_obs > 0) return 0;
  if (classes < 2) return 1;  // one class: every draw agrees
  return chisq_upper_tail_accurate(chisq, classes - 1);
}

TEST(Hypergeometric, DrawsFitTheExactDistribution) {
  std::uint64_t seed = 20270105;
  for (const Case& c : cases()) {
    for (const Sampler sampler : {Sampler::WALK, Sampler::RATIO_OF_UNIFORMS, Sampler::CHOSEN}) {
      SCOPED_TRACE(::testing::Message() << c.total << " " << c.good << " " << c.draws << " sampler "
                                        << static_cast<int>(sampler));
      EXPECT_GT(goodness_of_fit_p(c, sampler, ++seed, 400000), 1e-6);
    }
  }
}

}  // namespace
}  // namespace hapdis
