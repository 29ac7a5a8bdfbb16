// LD decay: the Hill & Weir expectation at hand-worked points, the fit
// recovering the rho of pairs simulated from the expectation, and the bins.
#include "core/ld_decay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace hapdis {
namespace {

TEST(ExpectedR2, HandWorkedPoints) {
  // C = 0, n = 100: (10/22) (1 + 3 * 12 / (100 * 2 * 11)) = (5/11)(1 + 36/2200).
  EXPECT_NEAR(expected_r2(0, 100), (5.0 / 11.0) * (1 + 36.0 / 2200.0), 1e-15);
  // C = 1, n = 50: (11 / 36) (1 + 4 * 25 / (50 * 3 * 12)) = (11/36)(1 + 1/18).
  EXPECT_NEAR(expected_r2(1, 50), (11.0 / 36.0) * (19.0 / 18.0), 1e-15);
  // Far apart only the sampling floor 1/n is left.
  EXPECT_NEAR(expected_r2(1e9, 200), 1.0 / 200, 1e-6);
}

TEST(DistanceAtR2, InvertsTheExpectation) {
  const double rho = 2e-4, n = 300;
  const double half = expected_r2(0, n) / 2;
  const double d = distance_at_r2(rho, n, half);
  EXPECT_NEAR(expected_r2(rho * d, n), half, 1e-9);
  // The floor 1/n is never reached, nor anything above E at distance 0.
  EXPECT_TRUE(std::isnan(distance_at_r2(rho, n, 1.0 / n)));
  EXPECT_TRUE(std::isnan(distance_at_r2(rho, n, 0.9)));
  EXPECT_TRUE(std::isnan(distance_at_r2(0, n, 0.2)));
}

// Pairs at distances up to 200 kb whose r^2 scatters around E[r^2](rho d)
// with a multiplicative gamma error of mean 1, as squared correlations do.
std::vector<DecayPair> simulated_pairs(double rho, double n, unsigned seed, std::size_t count) {
  std::mt19937_64 generator(seed);
  std::uniform_real_distribution<double> distance(0, 200000);
  std::gamma_distribution<double> error(4.0, 0.25);
  std::vector<DecayPair> pairs;
  for (std::size_t i = 0; i < count; ++i) {
    const double d = distance(generator);
    pairs.push_back({d, expected_r2(rho * d, n) * error(generator), n});
  }
  return pairs;
}

TEST(FitDecay, RecoversTheSimulatedRhoWithinItsInterval) {
  const double rho = 1e-4, n = 200;
  int covered = 0;
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const DecayFit fit = fit_decay(simulated_pairs(rho, n, seed, 1500));
    ASSERT_TRUE(fit.fitted);
    EXPECT_NEAR(fit.rho, rho, 0.1 * rho) << "seed " << seed;
    EXPECT_LT(fit.rho_lo, fit.rho);
    EXPECT_GT(fit.rho_hi, fit.rho);
    if (fit.rho_lo <= rho && rho <= fit.rho_hi) ++covered;
  }
  // A 95% interval covers the truth in about 19 of 20 fits; a standard error
  // several times too small would cover it in few.
  EXPECT_GE(covered, 16);
}

TEST(FitDecay, DistancesFollowTheFittedCurve) {
  const DecayFit fit = fit_decay(simulated_pairs(5e-5, 100, 7, 800));
  ASSERT_TRUE(fit.fitted);
  EXPECT_DOUBLE_EQ(fit.n_haplotypes, 100);
  EXPECT_DOUBLE_EQ(fit.r2_at_zero, expected_r2(0, 100));
  EXPECT_NEAR(expected_r2(fit.rho * fit.half_decay_distance, 100), fit.r2_at_zero / 2, 1e-9);
  EXPECT_NEAR(expected_r2(fit.rho * fit.distance_r2_02, 100), 0.2, 1e-9);
  EXPECT_GT(fit.distance_r2_02, fit.half_decay_distance);  // half of about 0.47 lies above 0.2
}

TEST(FitDecay, TooFewPairsOrNoDistanceIsNotFitted) {
  EXPECT_FALSE(fit_decay({{10, 0.5, 100}, {20, 0.4, 100}}).fitted);
  EXPECT_FALSE(fit_decay({{0, 0.5, 100}, {0, 0.4, 100}, {0, 0.3, 100}}).fitted);
  EXPECT_TRUE(std::isnan(fit_decay({}).rho));
}

TEST(MeanInterval, HandWorked) {
  const MeanInterval m = mean_interval({1, 2, 3, std::nan("")});
  EXPECT_EQ(m.n, 3u);
  EXPECT_DOUBLE_EQ(m.mean, 2);
  EXPECT_NEAR(m.hi - m.mean, 1.96 / std::sqrt(3.0), 1e-15);  // sd 1
  const MeanInterval one = mean_interval({0.5});
  EXPECT_DOUBLE_EQ(one.mean, 0.5);
  EXPECT_TRUE(std::isnan(one.lo));
  EXPECT_TRUE(std::isnan(mean_interval({}).mean));
}

TEST(DistanceBins, FixedAndQuantileEdges) {
  const std::vector<double> d{0, 10, 20, 30, 40, 50, 60, 70, 80, 100};
  const DistanceBins four = fixed_bins(d, 4, 0);
  ASSERT_EQ(four.lo.size(), 4u);
  EXPECT_DOUBLE_EQ(four.hi[0], 25);
  EXPECT_EQ(four.bin_of(24.9), 0u);
  EXPECT_EQ(four.bin_of(25), 1u);
  EXPECT_EQ(four.bin_of(100), 3u);  // the top edge belongs to the last bin
  EXPECT_EQ(four.bin_of(100.5), 4u);
  const DistanceBins wide = fixed_bins(d, 0, 30);  // a width gives ceil(100 / 30) = 4 bins
  EXPECT_EQ(wide.lo.size(), 4u);
  EXPECT_DOUBLE_EQ(wide.hi[3], 120);

  // Quantiles: edges at the distances ranked 5 and 10 of 10 (0-based 5: 50).
  const DistanceBins halves = quantile_bins(d, 2);
  ASSERT_EQ(halves.lo.size(), 2u);
  EXPECT_DOUBLE_EQ(halves.lo[0], 0);
  EXPECT_DOUBLE_EQ(halves.hi[0], 50);
  EXPECT_DOUBLE_EQ(halves.hi[1], 100);
  // Ties merge edges: all distances equal give one bin holding them.
  const DistanceBins same = quantile_bins({5, 5, 5}, 3);
  ASSERT_EQ(same.lo.size(), 1u);
  EXPECT_EQ(same.bin_of(5), 0u);
}

}  // namespace
}  // namespace hapdis
