// Exact draws from the hypergeometric distribution: the successes among
// `draws` items taken without replacement from `total`, `good` of them
// successes. ln k! comes from a table lf covering 0..total.
//
// Two samplers of the same distribution:
//  - inversion from the mode outwards, about a standard deviation of steps
//    (the cheapest where the spread is small);
//  - ratio of uniforms (Kinderman & Monahan 1977) with the table-mountain
//    hat of Stadlober (1989, 1990): a point (u, v) uniform in a rectangle,
//    x = a + v / u, accepted where u^2 <= f(floor x) / f(mode); about 1.4
//    tries whatever the spread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/random.h"

namespace hapdis {

// A draw from a discrete distribution on [lo, hi] by inversion from its
// mode outwards, given the probability at the mode and the ratios to the
// neighbours (on a lattice of the given step); about a standard deviation of steps.
template <typename Down, typename Up>
std::uint64_t draw_from_mode(Xoshiro256& rng, std::uint64_t lo, std::uint64_t hi, std::uint64_t mode, double p_mode,
                             std::uint64_t step, const Down& ratio_down, const Up& ratio_up) {
  double u = rng.open_uniform() - p_mode;
  if (u <= 0) return mode;
  double pd = p_mode, pu = p_mode;
  std::uint64_t d = mode, up = mode;
  for (;;) {
    const bool can_down = d >= lo + step, can_up = up + step <= hi;
    if (!can_down && !can_up) return mode;  // the mass lost to rounding
    if (can_down) {
      pd *= ratio_down(d);
      d -= step;
      u -= pd;
      if (u <= 0) return d;
    }
    if (can_up) {
      pu *= ratio_up(up);
      up += step;
      u -= pu;
      if (u <= 0) return up;
    }
  }
}

// The support and a mode of a hypergeometric with 0 < good < total and
// 0 < draws < total.
struct HypergeometricShape {
  std::uint64_t lo = 0, hi = 0, mode = 0;
};

inline HypergeometricShape hypergeometric_shape(std::uint64_t total, std::uint64_t good, std::uint64_t draws) {
  HypergeometricShape s;
  const std::uint64_t bad = total - good;
  s.lo = draws > bad ? draws - bad : 0;
  s.hi = std::min(good, draws);
  // floor((draws + 1)(good + 1) / (total + 2)) is a mode (its pmf ratio to
  // both neighbours is at most 1).
  s.mode = std::clamp(static_cast<std::uint64_t>(static_cast<double>(draws + 1) * static_cast<double>(good + 1) /
                                                 static_cast<double>(total + 2)),
                      s.lo, s.hi);
  return s;
}

struct HypergeometricMoments {
  double mean = 0, variance = 0;
};

inline HypergeometricMoments hypergeometric_moments(std::uint64_t total, std::uint64_t good, std::uint64_t draws) {
  const double t = static_cast<double>(total), g = static_cast<double>(good), m = static_cast<double>(draws);
  const double mean = m * g / t;
  return {mean, t > 1 ? mean * (1 - g / t) * (t - m) / (t - 1) : 0};
}

// The rectangle of the ratio-of-uniforms sampler: v in [-width/2, width/2],
// x = centre + v / u. Stadlober's bound: the region u <= sqrt(f(floor x) /
// f(mode)) lies in it for width 2 sqrt(2/e) sqrt(variance + 1/2) + 3 - 2 sqrt(3/e)
// and centre the mean + 1/2.
struct RatioOfUniformsHat {
  double centre = 0, width = 0;
};

inline RatioOfUniformsHat hypergeometric_hat(const HypergeometricMoments& s) {
  constexpr double WIDTH_SLOPE = 1.7155277699214135;   // 2 sqrt(2/e)
  constexpr double WIDTH_OFFSET = 0.8989161620588988;  // 3 - 2 sqrt(3/e)
  return {s.mean + 0.5, WIDTH_SLOPE * std::sqrt(s.variance + 0.5) + WIDTH_OFFSET};
}

// -ln of the pmf's count-dependent part at k: ln k! (good-k)! (draws-k)! (bad-draws+k)!.
inline double hypergeometric_log_denominator(const std::vector<double>& lf, std::uint64_t total, std::uint64_t good,
                                             std::uint64_t draws, std::uint64_t k) {
  return lf[k] + lf[good - k] + lf[draws - k] + lf[total - good - draws + k];
}

inline std::uint64_t hypergeometric_by_walk(Xoshiro256& rng, const std::vector<double>& lf, std::uint64_t total,
                                            std::uint64_t good, std::uint64_t draws, const HypergeometricShape& s) {
  const std::uint64_t bad = total - good;
  const std::uint64_t mode = s.mode;
  const double p_mode = std::exp(lf[good] - lf[mode] - lf[good - mode] + lf[bad] - lf[draws - mode] -
                                 lf[bad - draws + mode] - (lf[total] - lf[draws] - lf[total - draws]));
  const double g = static_cast<double>(good), b = static_cast<double>(bad), m = static_cast<double>(draws);
  return draw_from_mode(
      rng, s.lo, s.hi, mode, p_mode, 1,
      [&](std::uint64_t x) {
        const double xd = static_cast<double>(x);
        return xd * (b - m + xd) / ((g - xd + 1) * (m - xd + 1));
      },
      [&](std::uint64_t x) {
        const double xd = static_cast<double>(x);
        return (g - xd) * (m - xd) / ((xd + 1) * (b - m + xd + 1));
      });
}

inline std::uint64_t hypergeometric_by_ratio_of_uniforms(Xoshiro256& rng, const std::vector<double>& lf,
                                                         std::uint64_t total, std::uint64_t good, std::uint64_t draws,
                                                         const HypergeometricShape& s) {
  const RatioOfUniformsHat hat = hypergeometric_hat(hypergeometric_moments(total, good, draws));
  const double at_mode = hypergeometric_log_denominator(lf, total, good, draws, s.mode);
  const double lo = static_cast<double>(s.lo), end = static_cast<double>(s.hi) + 1;
  for (;;) {
    const double u = rng.open_uniform();
    const double v = rng.open_uniform() - 0.5;
    const double x = hat.centre + hat.width * v / u;
    if (!(x >= lo && x < end)) continue;  // outside the support: f = 0
    const auto k = static_cast<std::uint64_t>(x);
    // ln(f(k) / f(mode)) <= 0; accept where 2 ln u is at most it.
    const double t = at_mode - hypergeometric_log_denominator(lf, total, good, draws, k);
    // ln u <= u - 1 accepts at once, ln u >= 1 - 1/u rejects at once.
    if (2 * (u - 1) <= t) return k;
    if (2 * (1 - 1 / u) > t) continue;
    if (2 * std::log(u) <= t) return k;
  }
}

// Spread beyond which the ratio of uniforms beats the walk from the mode.
constexpr double HYPERGEOMETRIC_WALK_MAX_VARIANCE = 36.0;

inline std::uint64_t draw_hypergeometric(Xoshiro256& rng, const std::vector<double>& lf, std::uint64_t total,
                                         std::uint64_t good, std::uint64_t draws) {
  if (draws == 0 || good == 0) return 0;
  if (good == total) return draws;
  if (draws == total) return good;
  const HypergeometricShape s = hypergeometric_shape(total, good, draws);
  // A cheap first look: the variance is below the mean, which is within 1
  // of the mode.
  if (static_cast<double>(s.mode) > HYPERGEOMETRIC_WALK_MAX_VARIANCE &&
      hypergeometric_moments(total, good, draws).variance > HYPERGEOMETRIC_WALK_MAX_VARIANCE) {
    return hypergeometric_by_ratio_of_uniforms(rng, lf, total, good, draws, s);
  }
  return hypergeometric_by_walk(rng, lf, total, good, draws, s);
}

}  // namespace hapdis
