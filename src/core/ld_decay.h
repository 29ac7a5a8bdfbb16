// The decay of LD with distance: pairs summarised in distance bins, and the
// expected r^2 under drift and recombination (Hill & Weir 1988) fitted to the
// pairs by least squares, as Remington et al. (2001) fit it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hapdis {

// Expected r^2 between two sites at population-scaled recombination
// C = 4 Ne c in a sample of n haplotypes (Hill & Weir 1988, eq. 3):
//   E[r^2] = (10 + C) / ((2 + C)(11 + C))
//            * (1 + (3 + C)(12 + 12 C + C^2) / (n (2 + C)(11 + C))).
// It falls from about 10/22 at C = 0 to the sampling floor 1/n as C grows.
double expected_r2(double c, double n_haplotypes);

// One pair of sites as the fit sees it.
struct DecayPair {
  double distance = 0;      // bases between the two sites
  double r2 = 0;            // observed r^2 (Cramer's V squared for many alleles)
  double n_haplotypes = 0;  // haplotypes behind r2: twice the individuals typed at both sites
};

// The fit of E[r^2] with C = rho * distance, rho (per base) minimising the sum
// of squared differences between observed and expected r^2 over the pairs.
struct DecayFit {
  bool fitted = false;          // false with fewer than 3 pairs, or no pair at a distance above 0
  std::size_t n_pairs = 0;      // pairs in the fit
  double n_haplotypes = 0;      // median haplotypes per pair: the n of the curve drawn and of the distances below
  double rho = 0;               // 4 Ne c per base at the least-squares minimum
  double rho_se = 0;            // its asymptotic standard error (Gauss-Newton: s^2 / sum of squared derivatives)
  double rho_lo = 0;            // 95% interval: rho * exp(-/+ 1.96 se / rho), kept above 0
  double rho_hi = 0;
  double residual_sd = 0;       // s: sqrt(residual sum of squares / (n_pairs - 1))
  double r2_at_zero = 0;        // E[r^2] at distance 0 for n_haplotypes
  double half_decay_distance = 0;  // distance where E[r^2] is r2_at_zero / 2; NaN if the floor 1/n lies above it
  double distance_r2_02 = 0;       // distance where E[r^2] falls to 0.2; NaN if it never lies above 0.2
};

// Least-squares fit over `pairs` (pairs with a distance below 0 or a NaN r2
// are left out by the caller). The minimum is bracketed on a grid of log rho
// and refined by golden-section search; deterministic for the same pairs in
// the same order.
DecayFit fit_decay(const std::vector<DecayPair>& pairs);

// Distance at which E[r^2](rho * d, n) equals `target`, by bisection on d
// (E falls monotonically with d); NaN where no distance gives it.
double distance_at_r2(double rho, double n_haplotypes, double target);

// A mean with its normal 95% interval: mean -/+ 1.96 sd / sqrt(n), NaN bounds
// for fewer than two values.
struct MeanInterval {
  std::size_t n = 0;  // values that were numbers (NaN values are left out)
  double mean = 0;    // NaN for n = 0
  double lo = 0;      // lower end of the interval
  double hi = 0;      // upper end of the interval
};

MeanInterval mean_interval(const std::vector<double>& values);

// Bin edges for distances: `count` bins of equal width from 0 to the largest
// distance (or of width `width` when that is above 0), or at the quantiles of
// the distances (edges at the distances ranked k/count, duplicates merged).
// Bin b holds lo[b] <= d < hi[b], the last bin also d == its upper edge.
struct DistanceBins {
  std::vector<double> lo;  // lower edge of each bin
  std::vector<double> hi;  // upper edge of each bin
  std::size_t bin_of(double distance) const;  // index, or lo.size() outside every bin
};

DistanceBins fixed_bins(const std::vector<double>& distances, std::size_t count, double width);
DistanceBins quantile_bins(std::vector<double> distances, std::size_t count);

}  // namespace hapdis
