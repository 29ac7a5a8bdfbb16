// The multi-locus EM: its maximum checked against the likelihood enumerated by
// brute force (every haplotype of the full space, every phase), two loci
// against the pairs' EM, phased data against counting, the standard errors
// against the binomial, the memory check, and the same numbers on threads.
#include "core/haplotype_em.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/counted_cells.h"
#include "core/em_converge.h"

namespace hapdis {
namespace {

// n individuals, each two haplotypes drawn from a few founders of L loci
// with k alleles each, untyped at a locus with probability `untyped`.
HaplotypeData founders_data(std::size_t loci, std::uint32_t k, int founders, int n, double untyped, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::vector<std::uint32_t>> pool(static_cast<std::size_t>(founders), std::vector<std::uint32_t>(loci));
  for (auto& f : pool) {
    for (auto& a : f) a = static_cast<std::uint32_t>(random() % k);
  }
  HaplotypeData data;
  for (std::size_t l = 0; l < loci; ++l) data.locus_names.push_back("L" + std::to_string(l + 1));
  data.allele_count.assign(loci, k);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < n; ++i) {
    const auto& h1 = pool[random() % pool.size()];
    auto h2 = pool[random() % pool.size()];
    if (u(random) < 0.2) h2[random() % loci] = static_cast<std::uint32_t>(random() % k);  // a recombinant or mutant
    for (std::size_t l = 0; l < loci; ++l) {
      const bool missing = u(random) < untyped;
      data.alleles.push_back(missing ? UNTYPED_ALLELE : h1[l]);
      data.alleles.push_back(missing ? UNTYPED_ALLELE : h2[l]);
    }
    data.phased.push_back(0);
  }
  return data;
}

// Every haplotype of the product space, lexicographic.
std::vector<std::uint32_t> full_space(const HaplotypeData& data, std::size_t& m) {
  m = 1;
  for (const std::uint32_t k : data.allele_count) m *= k;
  std::vector<std::uint32_t> codes;
  for (std::size_t h = 0; h < m; ++h) {
    std::size_t rest = h;
    std::vector<std::uint32_t> code(data.loci());
    for (std::size_t l = data.loci(); l-- > 0;) {
      code[l] = static_cast<std::uint32_t>(rest % data.allele_count[l]);
      rest /= data.allele_count[l];
    }
    codes.insert(codes.end(), code.begin(), code.end());
  }
  return codes;
}

// The estimate spread over the full space (0 on haplotypes it does not hold).
std::vector<double> on_full_space(const HaplotypeFit& fit, const std::vector<std::uint32_t>& space, std::size_t m) {
  std::vector<double> h(m, 0.0);
  const std::size_t loci = fit.loci;
  for (std::size_t k = 0; k < fit.freq.size(); ++k) {
    for (std::size_t j = 0; j < m; ++j) {
      if (std::equal(fit.haplotypes.data() + k * loci, fit.haplotypes.data() + (k + 1) * loci, space.data() + j * loci)) h[j] = fit.freq[k];
    }
  }
  return h;
}

// The conditions of a maximum on the simplex (Karush-Kuhn-Tucker), with the
// gradient of the brute-force loglik by central differences: P is homogeneous
// of degree 2 in h, so the multiplier is 2n, and dL/dh_k = 2n where h_k > 0,
// at most 2n where h_k = 0; and no random move inside the simplex gains.
void expect_maximum(const HaplotypeData& data, const HaplotypeFit& fit, double n) {
  std::size_t m = 0;
  const std::vector<std::uint32_t> space = full_space(data, m);
  std::vector<double> h = on_full_space(fit, space, m);
  const double at = multilocus_loglik(data, space, h);
  EXPECT_NEAR(at, fit.loglik, 1e-8 * std::fabs(at));
  for (std::size_t k = 0; k < m; ++k) {
    const double step = 1e-7;
    std::vector<double> up = h, down = h;
    up[k] += step;
    down[k] = std::max(0.0, down[k] - step);
    const double gradient = (multilocus_loglik(data, space, up) - multilocus_loglik(data, space, down)) / (up[k] - down[k]);
    if (h[k] > 1e-4) {
      EXPECT_NEAR(gradient, 2 * n, 1e-3 * n) << "haplotype " << k << " h " << h[k];
    } else if (std::isfinite(gradient)) {
      EXPECT_LE(gradient, 2 * n * (1 + 1e-3)) << "haplotype " << k << " h " << h[k];
    }
  }
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> u(0, 1);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<double> moved(m);
    double total = 0;
    const double size = trial < 100 ? 1e-3 : 1e-1;
    for (std::size_t k = 0; k < m; ++k) total += moved[k] = h[k] + size * -std::log(u(random)) / static_cast<double>(m);
    for (double& x : moved) x /= total;
    EXPECT_LE(multilocus_loglik(data, space, moved), at + 1e-9 * std::fabs(at));
  }
}

TEST(HaplotypeEm, ThreeAndFourLociReachTheMaximumOfTheEnumeratedLikelihood) {
  struct Case {
    std::size_t loci;
    std::uint32_t k;
    int founders, n;
    double untyped;
    std::uint64_t seed;
  };
  for (const Case& c : {Case{3, 2, 4, 40, 0.0, 1}, Case{3, 3, 5, 60, 0.0, 2}, Case{3, 3, 5, 60, 0.15, 3},
                        Case{4, 2, 5, 50, 0.1, 4}, Case{3, 2, 3, 12, 0.3, 5}}) {
    SCOPED_TRACE("loci " + std::to_string(c.loci) + " seed " + std::to_string(c.seed));
    const HaplotypeData data = founders_data(c.loci, c.k, c.founders, c.n, c.untyped, c.seed);
    HaplotypeEmSettings settings;
    settings.seed = c.seed;
    settings.tolerance = 1e-13;
    const HaplotypeFit fit = fit_multilocus_haplotypes(data, settings);
    EXPECT_TRUE(fit.converged);
    double total = 0;
    for (const double h : fit.freq) total += h;
    EXPECT_NEAR(total, 1, 1e-12);
    expect_maximum(data, fit, fit.n_used);
  }
}

TEST(HaplotypeEm, CountsIndividualsTypedAtSomeLoci) {
  HaplotypeData data = founders_data(3, 3, 4, 30, 0.0, 9);
  const std::size_t per = 2 * 3;
  data.alleles[0 * per + 0] = data.alleles[0 * per + 1] = UNTYPED_ALLELE;    // one locus untyped
  data.alleles[1 * per + 3] = UNTYPED_ALLELE;                                 // one allele untyped: the locus too
  for (std::size_t a = 0; a < per; ++a) data.alleles[2 * per + a] = UNTYPED_ALLELE;  // typed nowhere: left out
  const HaplotypeFit fit = fit_multilocus_haplotypes(data, HaplotypeEmSettings{});
  EXPECT_EQ(fit.n_used, 29);
  EXPECT_EQ(fit.n_partial, 2);
  expect_maximum(data, fit, 29);
}

TEST(HaplotypeEm, TwoLociGiveThePairsEstimate) {
  for (const std::uint64_t seed : {11u, 12u, 13u}) {
    const testing::PairData pair = testing::ld_pair(4, 5, 150, 0.5, seed);
    // The same individuals as multi-locus data: the cells expanded.
    HaplotypeData data;
    data.locus_names = {"A", "B"};
    data.allele_count = {4, 5};
    for (const CountedCell& cell : pair.cells) {
      const std::uint32_t a = cell.ac / 5, c = cell.ac % 5, b = cell.bd / 5, d = cell.bd % 5;
      for (int i = 0; i < static_cast<int>(cell.count); ++i) {
        data.alleles.insert(data.alleles.end(), {a, b, c, d});
        data.phased.push_back(0);
      }
    }
    EmSettings pair_settings;
    pair_settings.tolerance = 1e-13;
    const EmFit expected = fit_haplotypes(pair.cells, 4, 5, pair.allele_freq1, pair.allele_freq2, pair.sample_size,
                                          pair_settings);
    HaplotypeEmSettings settings;
    settings.tolerance = 1e-13;
    const HaplotypeFit fit = fit_multilocus_haplotypes(data, settings);
    EXPECT_NEAR(fit.loglik, expected.loglik, 1e-8);
    std::vector<double> full(20, 0.0);
    for (std::size_t k = 0; k < fit.freq.size(); ++k) full[fit.haplotypes_at(k, 0) * 5 + fit.haplotypes_at(k, 1)] = fit.freq[k];
    for (std::size_t s = 0; s < 20; ++s) EXPECT_NEAR(full[s], expected.haplotype_freq[s], 1e-6) << "slot " << s;
  }
}

TEST(HaplotypeEm, PhasedHaplotypesAreCountedWithBinomialErrors) {
  // Haplotypes (0,0,0) x3, (1,1,0) x2, (0,1,1) x1 over three phased individuals.
  HaplotypeData data;
  data.locus_names = {"A", "B", "C"};
  data.allele_count = {2, 2, 2};
  data.alleles = {0, 0, 0, 0, 0, 0,   // (0,0,0) and (0,0,0)
                  0, 1, 0, 1, 0, 0,   // (0,0,0) and (1,1,0)
                  1, 0, 1, 1, 0, 1};  // (1,1,0) and (0,1,1)
  data.phased = {1, 1, 1};
  const HaplotypeFit fit = fit_multilocus_haplotypes(data, HaplotypeEmSettings{});
  ASSERT_EQ(fit.freq.size(), 3u);
  const std::vector<std::uint32_t> order = {0, 0, 0, 0, 1, 1, 1, 1, 0};
  EXPECT_EQ(fit.haplotypes, order);
  const double counts[] = {3, 1, 2};
  for (std::size_t k = 0; k < 3; ++k) {
    const double h = counts[k] / 6;
    EXPECT_NEAR(fit.freq[k], h, 1e-12);
    EXPECT_NEAR(fit.se[k], std::sqrt(h * (1 - h) / 6), 1e-9);
  }
  // ln of h h' (2 h h' for two different haplotypes) per individual.
  const double expected = std::log(0.25) + std::log(2 * 0.5 / 3) + std::log(2 * 1.0 / 18);
  EXPECT_NEAR(fit.loglik, expected, 1e-12);
}

TEST(HaplotypeEm, StandardErrorsMatchTheCurvatureOfTheEnumeratedLikelihood) {
  // The variance of h_k along a direction: the observed information in the
  // free parameters, checked by a second difference of the brute-force
  // loglik along e_k - e_r (r the most frequent haplotype) for one free
  // parameter at a time; a lower bound on 1 / var by Cauchy-Schwarz
  // (var_k >= 1 / J_kk), equal when the other parameters are fixed.
  const HaplotypeData data = founders_data(3, 2, 4, 80, 0.0, 21);
  HaplotypeEmSettings settings;
  settings.tolerance = 1e-13;
  const HaplotypeFit fit = fit_multilocus_haplotypes(data, settings);
  std::size_t r = 0;
  for (std::size_t k = 0; k < fit.freq.size(); ++k) {
    if (fit.freq[k] > fit.freq[r]) r = k;
  }
  for (std::size_t k = 0; k < fit.freq.size(); ++k) {
    if (k == r || fit.freq[k] < 0.02) continue;
    const double step = 1e-4;
    std::vector<double> up = fit.freq, down = fit.freq;
    up[k] += step, up[r] -= step;
    down[k] -= step, down[r] += step;
    const double curvature = -(multilocus_loglik(data, fit.haplotypes, up) - 2 * fit.loglik +
                               multilocus_loglik(data, fit.haplotypes, down)) / (step * step);
    ASSERT_TRUE(std::isfinite(fit.se[k]));
    EXPECT_GE(fit.se[k] * fit.se[k] * curvature, 1 - 1e-3) << "haplotype " << k;
  }
}

// The observed information of the fitted haplotypes by enumeration: for each
// individual every ordered pair (a, b) of haplotypes its genotype allows,
// P = sum h_a h_b, dP/dh_k and d^2 P / dh_j dh_k counted pair by pair; over
// the haplotypes of expected count 0.01 or more, in free parameters without
// the most frequent r, J = D' A D, inverted by Gauss-Jordan elimination:
// var h_k = (J^-1)_kk, var h_r = sum of J^-1. Returns the standard errors
// (NaN off the support) or an empty vector when J is singular.
std::vector<double> enumerated_standard_errors(const HaplotypeData& data, const HaplotypeFit& fit) {
  const std::size_t loci = data.loci(), m = fit.freq.size();
  std::vector<std::size_t> support;
  for (std::size_t k = 0; k < m; ++k) {
    if (2 * fit.n_used * fit.freq[k] >= 1e-2) support.push_back(k);
  }
  const std::size_t s = support.size();
  std::vector<double> a(s * s, 0.0), gradient(s), second(s * s);
  for (std::size_t i = 0; i < data.individuals(); ++i) {
    const std::uint32_t* g = &data.alleles[2 * i * loci];
    const auto carries = [&](std::size_t x, std::size_t y) {
      for (std::size_t l = 0; l < loci; ++l) {
        if (g[2 * l] == UNTYPED_ALLELE || g[2 * l + 1] == UNTYPED_ALLELE) continue;
        const std::size_t u = fit.haplotypes_at(x, l), v = fit.haplotypes_at(y, l);
        if (!((u == g[2 * l] && v == g[2 * l + 1]) || (u == g[2 * l + 1] && v == g[2 * l]))) return false;
      }
      return true;
    };
    double p = 0;
    std::fill(gradient.begin(), gradient.end(), 0.0);
    std::fill(second.begin(), second.end(), 0.0);
    for (std::size_t x = 0; x < m; ++x) {
      for (std::size_t y = 0; y < m; ++y) {
        if (!carries(x, y)) continue;
        p += fit.freq[x] * fit.freq[y];
        for (std::size_t j = 0; j < s; ++j) {
          if (support[j] == x) gradient[j] += fit.freq[y];
          if (support[j] == y) gradient[j] += fit.freq[x];
          for (std::size_t k = 0; k < s; ++k) {
            if (support[j] == x && support[k] == y) second[j * s + k] += 1;
            if (support[j] == y && support[k] == x) second[j * s + k] += 1;
          }
        }
      }
    }
    for (std::size_t j = 0; j < s; ++j) {
      for (std::size_t k = 0; k < s; ++k) a[j * s + k] += gradient[j] * gradient[k] / (p * p) - second[j * s + k] / p;
    }
  }
  std::size_t r = 0;
  for (std::size_t j = 1; j < s; ++j) {
    if (fit.freq[support[j]] > fit.freq[support[r]]) r = j;
  }
  std::vector<std::size_t> free;
  for (std::size_t j = 0; j < s; ++j) {
    if (j != r) free.push_back(j);
  }
  const std::size_t f = free.size();
  // [J | I] reduced to [I | J^-1].
  std::vector<double> w(f * 2 * f, 0.0);
  for (std::size_t i = 0; i < f; ++i) {
    for (std::size_t j = 0; j < f; ++j) {
      const std::size_t x = free[i], y = free[j];
      w[i * 2 * f + j] = a[x * s + y] - a[x * s + r] - a[r * s + y] + a[r * s + r];
    }
    w[i * 2 * f + f + i] = 1;
  }
  for (std::size_t c = 0; c < f; ++c) {
    std::size_t pivot = c;
    for (std::size_t i = c + 1; i < f; ++i) {
      if (std::fabs(w[i * 2 * f + c]) > std::fabs(w[pivot * 2 * f + c])) pivot = i;
    }
    if (std::fabs(w[pivot * 2 * f + c]) < 1e-9) return {};
    for (std::size_t j = 0; j < 2 * f; ++j) std::swap(w[c * 2 * f + j], w[pivot * 2 * f + j]);
    const double d = w[c * 2 * f + c];
    for (std::size_t j = 0; j < 2 * f; ++j) w[c * 2 * f + j] /= d;
    for (std::size_t i = 0; i < f; ++i) {
      if (i == c) continue;
      const double factor = w[i * 2 * f + c];
      for (std::size_t j = 0; j < 2 * f; ++j) w[i * 2 * f + j] -= factor * w[c * 2 * f + j];
    }
  }
  std::vector<double> se(m, NAN);
  double sum = 0;
  for (std::size_t i = 0; i < f; ++i) {
    se[support[free[i]]] = std::sqrt(w[i * 2 * f + f + i]);
    for (std::size_t j = 0; j < f; ++j) sum += w[i * 2 * f + f + j];
  }
  se[support[r]] = std::sqrt(sum);
  return se;
}

TEST(HaplotypeEm, StandardErrorsAreTheInverseOfTheEnumeratedInformation) {
  // Small and larger sets, with untyped loci, where the information couples
  // many haplotypes (its Cholesky factor fills in).
  struct Case {
    std::size_t loci;
    std::uint32_t k;
    int founders, n;
    double untyped;
    std::uint64_t seed;
  };
  for (const Case& c : {Case{3, 2, 4, 80, 0.0, 21}, Case{3, 3, 6, 120, 0.1, 22}, Case{4, 3, 10, 200, 0.05, 23},
                        Case{5, 4, 25, 300, 0.0, 24}}) {
    SCOPED_TRACE("loci " + std::to_string(c.loci) + " seed " + std::to_string(c.seed));
    const HaplotypeData data = founders_data(c.loci, c.k, c.founders, c.n, c.untyped, c.seed);
    HaplotypeEmSettings settings;
    settings.tolerance = 1e-13;
    settings.seed = c.seed;
    const HaplotypeFit fit = fit_multilocus_haplotypes(data, settings);
    const std::vector<double> expected = enumerated_standard_errors(data, fit);
    ASSERT_EQ(expected.size(), fit.freq.size()) << "singular information";
    std::size_t finite = 0;
    for (std::size_t k = 0; k < fit.freq.size(); ++k) {
      if (std::isnan(expected[k])) {
        EXPECT_TRUE(std::isnan(fit.se[k])) << "haplotype " << k;
        continue;
      }
      ++finite;
      EXPECT_NEAR(fit.se[k], expected[k], 1e-8 * expected[k]) << "haplotype " << k << " h " << fit.freq[k];
    }
    EXPECT_GE(finite, 4u);
  }
}

TEST(HaplotypeEm, NoStandardErrorAlongARidgeOfEqualLikelihood) {
  // Four individuals of counted haplotypes (1~1~1 x4, 1~1~2, 2~1~1, 2~2~2 x2)
  // and one typed 1/1, 2/2 at A and B only: no one else carries the prefix
  // 1~2, so its C is summed over both alleles and only h(1~2~1) + h(1~2~2)
  // is determined. Those two have no standard error; the others are
  // multinomial frequencies among 10 haplotypes, se = sqrt(h (1 - h) / 10).
  HaplotypeData data;
  data.locus_names = {"A", "B", "C"};
  data.allele_count = {2, 2, 2};
  data.alleles = {0, 0, 0, 0, 0, 1,  1, 0, 0, 0, 0, 0,  1, 1, 1, 1, 1, 1,  0, 0, 0, 0, 0, 0,
                  0, 0, 1, 1, UNTYPED_ALLELE, UNTYPED_ALLELE};
  data.phased = {0, 0, 0, 0, 0};
  HaplotypeEmSettings settings;
  settings.starts = 1;
  const HaplotypeFit fit = fit_multilocus_haplotypes(data, settings);
  ASSERT_EQ(fit.freq.size(), 6u);  // 111 112 121 122 211 222
  const double counted[] = {0.4, 0.1, NAN, NAN, 0.1, 0.2};
  for (std::size_t k = 0; k < 6; ++k) {
    if (std::isnan(counted[k])) {
      EXPECT_TRUE(std::isnan(fit.se[k])) << "haplotype " << k << " se " << fit.se[k];
      continue;
    }
    EXPECT_NEAR(fit.freq[k], counted[k], 1e-9);
    EXPECT_NEAR(fit.se[k], std::sqrt(counted[k] * (1 - counted[k]) / 10), 1e-6) << "haplotype " << k;
  }
  EXPECT_NEAR(fit.freq[2] + fit.freq[3], 0.2, 1e-9);
}

TEST(HaplotypeEm, TheSameNumbersOnThreads) {
  const HaplotypeData data = founders_data(5, 6, 12, 300, 0.05, 31);
  HaplotypeEmSettings settings;
  settings.seed = 5;
  const HaplotypeFit one = fit_multilocus_haplotypes(data, settings);
  std::vector<std::size_t> order;
  settings.parallel_for = [&](std::size_t n, const std::function<void(std::size_t)>& task) {
    for (std::size_t i = n; i-- > 0;) task(i);  // another order than the serial loop's
  };
  const HaplotypeFit other = fit_multilocus_haplotypes(data, settings);
  EXPECT_EQ(one.haplotypes, other.haplotypes);
  EXPECT_EQ(one.freq, other.freq);
  EXPECT_EQ(one.loglik, other.loglik);
  EXPECT_EQ(one.starts, other.starts);
}

TEST(HaplotypeEm, ReportsEachInsertionThenTheStarts) {
  const HaplotypeData data = founders_data(4, 3, 5, 60, 0.0, 51);
  HaplotypeEmSettings settings;
  std::vector<std::pair<std::size_t, int>> calls;
  settings.progress = [&](std::size_t loci, int starts) { calls.emplace_back(loci, starts); };
  const HaplotypeFit fit = fit_multilocus_haplotypes(data, settings);
  ASSERT_GE(calls.size(), 5u);
  for (std::size_t l = 0; l < 4; ++l) EXPECT_EQ(calls[l], std::make_pair(l + 1, 0));
  for (std::size_t i = 4; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].first, 4u);
    EXPECT_GT(calls[i].second, i == 4 ? 0 : calls[i - 1].second);
  }
  EXPECT_EQ(calls.back().second, fit.starts);
}

TEST(HaplotypeEm, RefusesAStageThatWouldNotFitBeforeRunningIt) {
  const HaplotypeData data = founders_data(4, 30, 40, 200, 0.5, 41);
  HaplotypeEmSettings settings;
  settings.memory_limit = 1 << 16;
  std::size_t stages = 0;
  settings.progress = [&](std::size_t loci, int starts) {
    if (starts == 0) stages = loci;
  };
  try {
    fit_multilocus_haplotypes(data, settings);
    FAIL() << "no error";
  } catch (const HaplotypeSpaceError& error) {
    EXPECT_EQ(error.loci, stages);
    EXPECT_GT(error.estimate, static_cast<double>(settings.memory_limit));
    std::string loci = "L1";
    for (std::size_t l = 2; l <= stages; ++l) loci += ",L" + std::to_string(l);
    EXPECT_NE(std::string(error.what()).find("haplotypes of " + loci + " would take"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace hapdis
