// LD decay: binning of pairs by distance and the least-squares fit of the
// Hill & Weir expectation of r^2.
#include "core/ld_decay.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace hapdis {

namespace {

// Fits a one-parameter curve of expected r^2 against distance and supplies the bins and interval
// means that summarise such data. fit_decay scores trial values of rho through residual_sum,
// refines the best, and passes it to distance_at_r2 to read distances off the curve. fixed_bins
// and quantile_bins build the edges that DistanceBins::bin_of searches, independently of the fit.
// No state is kept between calls.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Each pair is compared at its own n_haplotypes, not the median. One NaN r2 makes the whole sum
// NaN.
double residual_sum(const std::vector<DecayPair>& pairs, double rho) {
  double sum = 0;
  for (const DecayPair& p : pairs) {
    const double r = p.r2 - expected_r2(rho * p.distance, p.n_haplotypes);
    sum += r * r;
  }
  return sum;
}

// d E[r^2] / d C by a central difference; C >= 0 throughout.
double expected_r2_slope(double c, double n_haplotypes) {
  // The step scales with c but is at least 1e-7. At c = 0 the lower point is clamped to 0, and
  // dividing by the actual width makes this a forward difference.
  const double h = 1e-5 * std::max(c, 1e-2);
  const double below = std::max(c - h, 0.0);
  return (expected_r2(c + h, n_haplotypes) - expected_r2(below, n_haplotypes)) / (c + h - below);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t m = values.size() / 2;
  return values.size() % 2 == 1 ? values[m] : 0.5 * (values[m - 1] + values[m]);
}

}  // namespace

// At c = 0 and n = 100 this is 10/22 * (1 + 36/2200) = 0.462. For large c the first factor shrinks
// like 1/c while the second grows like c/n, which leaves the floor 1/n.
double expected_r2(double c, double n_haplotypes) {
  const double a = (10 + c) / ((2 + c) * (11 + c));
  const double b = 1 + (3 + c) * (12 + 12 * c + c * c) / (n_haplotypes * (2 + c) * (11 + c));
  return a * b;
}

double distance_at_r2(double rho, double n_haplotypes, double target) {
  if (!(rho > 0) || !(n_haplotypes > 0)) return NaN;
  if (target >= expected_r2(0, n_haplotypes)) return NaN;
  // E falls towards 1/n; a target at or below the floor is never reached.
  double hi = 1;
  // Doubles hi until the curve is no longer above the target, so that lo and hi enclose the
  // crossing for the bisection.
  while (expected_r2(rho * hi, n_haplotypes) > target) {
    hi *= 2;
    if (hi > 1e18) return NaN;
  }
  double lo = 0;
  for (int i = 0; i < 200 && hi - lo > 1e-9 * hi; ++i) {
    const double mid = 0.5 * (lo + hi);
    (expected_r2(rho * mid, n_haplotypes) > target ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

DecayFit fit_decay(const std::vector<DecayPair>& pairs) {
  DecayFit fit;
  fit.n_pairs = pairs.size();
  fit.rho = fit.rho_se = fit.rho_lo = fit.rho_hi = fit.residual_sd = NaN;
  fit.r2_at_zero = fit.half_decay_distance = fit.distance_r2_02 = fit.n_haplotypes = NaN;
  // With every distance 0, C is 0 for any rho and the sum of squares cannot tell one rho from
  // another.
  const bool spread = std::any_of(pairs.begin(), pairs.end(), [](const DecayPair& p) { return p.distance > 0; });
  if (pairs.size() < 3 || !spread) return fit;

  std::vector<double> ns;
  ns.reserve(pairs.size());
  for (const DecayPair& p : pairs) ns.push_back(p.n_haplotypes);
  fit.n_haplotypes = median(std::move(ns));

  // rho per base from 1e-12 (LD that never decays within a genome) to 1e3
  // (none past the next base), on a grid of 0.05 decades, then golden section
  // between the neighbours of the best grid point.
  constexpr double LOG_LO = -12, LOG_HI = 3, LOG_STEP = 0.05;
  const int points = static_cast<int>(std::lround((LOG_HI - LOG_LO) / LOG_STEP));
  int best = 0;
  double best_sum = std::numeric_limits<double>::infinity();
  for (int i = 0; i <= points; ++i) {
    const double s = residual_sum(pairs, std::pow(10.0, LOG_LO + i * LOG_STEP));
    if (s < best_sum) {
      best_sum = s;
      best = i;
    }
  }
  double a = LOG_LO + std::max(best - 1, 0) * LOG_STEP;
  double b = LOG_LO + std::min(best + 1, points) * LOG_STEP;
  // ratio squared equals 1 - ratio, so the inner point that survives a cut is already in place for
  // the next, and each pass needs one new sum. On [0, 1] the points are 0.382 and 0.618; cutting
  // to [0, 0.618] puts the new x2 at 0.382, the old x1.
  const double ratio = (std::sqrt(5.0) - 1) / 2;
  double x1 = b - ratio * (b - a), x2 = a + ratio * (b - a);
  double f1 = residual_sum(pairs, std::pow(10.0, x1)), f2 = residual_sum(pairs, std::pow(10.0, x2));
  for (int i = 0; i < 200 && b - a > 1e-12; ++i) {
    if (f1 <= f2) {
      b = x2;
      x2 = x1;
      f2 = f1;
      x1 = b - ratio * (b - a);
      f1 = residual_sum(pairs, std::pow(10.0, x1));
    } else {
      a = x1;
      x1 = x2;
      f1 = f2;
      x2 = a + ratio * (b - a);
      f2 = residual_sum(pairs, std::pow(10.0, x2));
    }
  }
  fit.rho = std::pow(10.0, 0.5 * (a + b));
  fit.fitted = true;

  const double rss = residual_sum(pairs, fit.rho);
  fit.residual_sd = std::sqrt(rss / static_cast<double>(pairs.size() - 1));
  double information = 0;
  for (const DecayPair& p : pairs) {
    // Chain rule: the derivative by rho is distance times the derivative by C, so pairs at
    // distance 0 add nothing.
    const double g = p.distance * expected_r2_slope(fit.rho * p.distance, p.n_haplotypes);
    information += g * g;
  }
  fit.rho_se = information > 0 ? fit.residual_sd / std::sqrt(information) : NaN;
  // The interval on the log scale keeps it above 0: rho's error is relative.
  const double spread_log = 1.96 * fit.rho_se / fit.rho;
  fit.rho_lo = fit.rho * std::exp(-spread_log);
  fit.rho_hi = fit.rho * std::exp(spread_log);

  fit.r2_at_zero = expected_r2(0, fit.n_haplotypes);
  fit.half_decay_distance = distance_at_r2(fit.rho, fit.n_haplotypes, fit.r2_at_zero / 2);
  fit.distance_r2_02 = distance_at_r2(fit.rho, fit.n_haplotypes, 0.2);
  return fit;
}

// The values 1, NaN, 3 give n = 2, mean 2, a standard error of 1 and the interval 0.04 to 3.96.
MeanInterval mean_interval(const std::vector<double>& values) {
  MeanInterval m;
  double sum = 0;
  for (double v : values) {
    if (std::isnan(v)) continue;
    sum += v;
    ++m.n;
  }
  if (m.n == 0) {
    m.mean = m.lo = m.hi = NaN;
    return m;
  }
  m.mean = sum / static_cast<double>(m.n);
  if (m.n < 2) {
    m.lo = m.hi = NaN;
    return m;
  }
  double squares = 0;
  for (double v : values) {
    if (!std::isnan(v)) squares += (v - m.mean) * (v - m.mean);
  }
  const double se = std::sqrt(squares / static_cast<double>(m.n - 1) / static_cast<double>(m.n));
  m.lo = m.mean - 1.96 * se;
  m.hi = m.mean + 1.96 * se;
  return m;
}

std::size_t DistanceBins::bin_of(double distance) const {
  if (lo.empty() || !(distance >= lo.front()) || distance > hi.back()) return lo.size();
  // The first bin whose upper edge lies above the distance; the last bin's
  // upper edge belongs to it.
  const auto it = std::upper_bound(hi.begin(), hi.end(), distance);
  // With upper edges 10 and 20, distance 10 goes to bin 1; 20 finds no edge above it and is put
  // into bin 1 too.
  return it == hi.end() ? lo.size() - 1 : static_cast<std::size_t>(it - hi.begin());
}

DistanceBins fixed_bins(const std::vector<double>& distances, std::size_t count, double width) {
  DistanceBins bins;
  double top = 0;
  for (double d : distances) top = std::max(top, d);
  // A positive width overrides count: top 250 at width 100 gives 3 bins, and top 0 still gives
  // one.
  if (width > 0) count = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(top / width)));
  if (count == 0) return bins;
  if (!(width > 0)) width = top > 0 ? top / static_cast<double>(count) : 1;
  for (std::size_t b = 0; b < count; ++b) {
    bins.lo.push_back(static_cast<double>(b) * width);
    bins.hi.push_back(static_cast<double>(b + 1) * width);
  }
  return bins;
}

DistanceBins quantile_bins(std::vector<double> distances, std::size_t count) {
  DistanceBins bins;
  if (distances.empty() || count == 0) return bins;
  std::sort(distances.begin(), distances.end());
  std::vector<double> edges{distances.front()};
  for (std::size_t k = 1; k <= count; ++k) {
    // For distances 1, 2, 3, 4 and count 2, k = 1 has rank 2 and edge 3, giving the bins [1, 3)
    // and [3, 4].
    const std::size_t rank = std::min(distances.size() - 1, (k * distances.size()) / count);
    const double edge = k == count ? distances.back() : distances[rank];
    if (edge > edges.back()) edges.push_back(edge);
  }
  if (edges.size() == 1) edges.push_back(edges.front());  // every distance the same: one bin
  for (std::size_t b = 0; b + 1 < edges.size(); ++b) {
    bins.lo.push_back(edges[b]);
    bins.hi.push_back(edges[b + 1]);
  }
  return bins;
}

}  // namespace hapdis
