// The converged, multi-start EM: known maxima worked by hand, the trivial and
// unambiguous pairs, reproducibility, the pass limit, and the accelerated EM
// against the plain one.
#include "core/em_converge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "core/counted_cells.h"
#include "core/random.h"

namespace hapdis {
namespace {

using testing::Genotype;
using testing::PairData;
using testing::pair_from_genotypes;

// Genotypes with alleles numbered from 1, as written in the worked examples.
PairData pair_from_1_based(int k1, int k2, std::vector<Genotype> individuals) {
  for (Genotype& g : individuals) g = {g.a1 - 1, g.a2 - 1, g.b1 - 1, g.b2 - 1};
  return pair_from_genotypes(k1, k2, individuals);
}

EmFit fit(const PairData& pair, const EmSettings& settings, EmWorkspace& workspace) {
  return fit_haplotypes(pair.cells, pair.k1, pair.k2, pair.allele_freq1, pair.allele_freq2, pair.sample_size,
                        settings, workspace);
}

EmFit fit(const PairData& pair, const EmSettings& settings) {
  EmWorkspace workspace;
  return fit(pair, settings, workspace);
}

double freq(const EmFit& result, const PairData& pair, int i, int j) {  // alleles from 1
  return result.haplotype_freq[static_cast<std::size_t>((i - 1) * pair.k2 + (j - 1))];
}

double loglik_at(const PairData& pair, const std::vector<double>& h) {
  std::vector<double> expected(h.size(), 0.0);
  return expectation_step<true>(pair.cells, h.data(), expected.data());
}

// What every fit must satisfy: a distribution over the haplotypes, whose
// loglik is the one reported (the same sum over the same cells in the same
// order, so equal to the last bit), and the linkage-equilibrium loglik at p_i q_j.
void expect_consistent(const EmFit& result, const PairData& pair) {
  ASSERT_EQ(result.haplotype_freq.size(), static_cast<std::size_t>(pair.k1 * pair.k2));
  double total = 0;
  for (const double h : result.haplotype_freq) {
    EXPECT_GE(h, 0.0);
    total += h;
  }
  EXPECT_NEAR(total, 1.0, 1e-12);
  EXPECT_EQ(result.loglik, loglik_at(pair, result.haplotype_freq));
  std::vector<double> le(result.haplotype_freq.size());
  for (int i = 0; i < pair.k1; ++i) {
    for (int j = 0; j < pair.k2; ++j) {
      le[static_cast<std::size_t>(i * pair.k2 + j)] =
          pair.allele_freq1[static_cast<std::size_t>(i)] * pair.allele_freq2[static_cast<std::size_t>(j)];
    }
  }
  EXPECT_EQ(result.loglik_le, loglik_at(pair, le));
  EXPECT_GE(result.loglik, result.loglik_le - 1e-9 * std::fabs(result.loglik_le));
  EXPECT_GE(result.best_hits, 1);
  EXPECT_LE(result.best_hits, result.starts);
  EXPECT_LE(result.starts_converged, result.starts);
}

// Five individuals at two 7-allele loci. The loglik is sum ln P(genotype) with
// P = 2 h(a,c) h(b,d) + 2 h(a,d) h(b,c) for a double heterozygote,
// 2 h(a,c) h(b,d) for one homozygous at one locus, h(a,c)^2 for a double
// homozygote: at the maximum below individual 1 has P = 2 * 0.1 * 0.1 = 0.02.
PairData issue_case() {
  return pair_from_1_based(7, 7, {{3, 6, 7, 6}, {2, 4, 1, 3}, {1, 7, 2, 7}, {4, 4, 1, 3}, {5, 6, 4, 5}});
}

// From equal frequencies of the 16 phase-compatible haplotypes the EM splits
// every ambiguous individual evenly, by symmetry: 4-1 and 4-3 at 0.15 (one
// half from individual 2, one from individual 4), the other 12 at 0.05.
// P = 2 (0.05^2 + 0.05^2) = 0.01 for individuals 1, 3 and 5,
// 2 (0.05 * 0.15 + 0.05 * 0.15) = 0.03 for 2 and 2 * 0.15^2 = 0.045 for 4.
TEST(IssueCase, EqualFrequenciesStayAtTheStationaryPoint) {
  const PairData pair = issue_case();
  const std::vector<HaplotypeSlot> slots = compatible_slots(pair.cells);
  ASSERT_EQ(slots.size(), 16u);
  const double stationary = 3 * std::log(0.01) + std::log(0.03) + std::log(0.045);
  EXPECT_NEAR(stationary, -20.42316124449607, 1e-13);
  for (const bool accelerate : {false, true}) {
    std::vector<double> h(49, 0.0);
    for (const HaplotypeSlot s : slots) h[s] = 1.0 / 16;
    EmSettings settings;
    settings.accelerate = accelerate;
    EmWorkspace workspace;
    const EmRun run = run_em(pair.cells, h, pair.sample_size, settings, workspace);
    EXPECT_TRUE(run.converged);
    EXPECT_NEAR(run.loglik, stationary, 1e-12) << "accelerate " << accelerate;
    for (const HaplotypeSlot s : slots) {
      const bool locus1_allele4 = s / 7 == 3 && (s % 7 == 0 || s % 7 == 2);
      EXPECT_NEAR(h[s], locus1_allele4 ? 0.15 : 0.05, 1e-12) << "slot " << s;
    }
  }
}

// The maximum 3 ln 0.02 + 2 ln 0.04: every individual phased, for example
// 3-7, 6-6, 2-1, 1-7, 7-2, 4-1, 5-4, 6-5 at 0.1 and 4-3 at 0.2. Individuals 1,
// 3 and 5 share no haplotype with anyone, and both phases of individual 2
// (2-1 + 4-3 or 2-3 + 4-1) share one with individual 4 (4-1 + 4-3): either
// phase of each gives the same loglik, so the maximum is reached at 16
// estimates. Individual 4 and the phase of individual 2 make
// 4-3 = 0.1 + h(2-1) and 4-1 = 0.1 + h(2-3).
TEST(IssueCase, FitReachesTheMaximum) {
  const PairData pair = issue_case();
  const double maximum = 3 * std::log(0.02) + 2 * std::log(0.04);
  EXPECT_NEAR(maximum, -18.17382066602084, 1e-13);
  struct Case {
    bool accelerate;
    double tolerance;
  };
  // The plain EM creeps up to the maximum; the default tolerance leaves it 1e-9 short.
  for (const Case c : {Case{true, 1e-10}, Case{false, 1e-13}}) {
    EmSettings settings;
    settings.accelerate = c.accelerate;
    settings.tolerance = c.tolerance;
    settings.seed = stream_seed(0, "locus1", "locus2", "", 0);
    const EmFit result = fit(pair, settings);
    expect_consistent(result, pair);
    EXPECT_NEAR(result.loglik, maximum, 1e-9) << "accelerate " << c.accelerate;
    EXPECT_TRUE(result.converged);
    EXPECT_FALSE(result.trivial);
    EXPECT_GE(result.starts, 10);  // the first batch at least
    EXPECT_LE(result.starts, settings.starts);
    EXPECT_GE(result.best_hits, 1);
    ::testing::Test::RecordProperty(c.accelerate ? "best_hits_accelerated" : "best_hits_plain", result.best_hits);
    EXPECT_NEAR(freq(result, pair, 4, 3), 0.1 + freq(result, pair, 2, 1), 1e-6);
    EXPECT_NEAR(freq(result, pair, 4, 1), 0.1 + freq(result, pair, 2, 3), 1e-6);
    // Individuals 1, 3, 5 and 2: phase 1's haplotypes at 0.1 and phase 2's at 0, or the reverse.
    const int phases[4][4][2] = {{{3, 7}, {6, 6}, {3, 6}, {6, 7}},
                                 {{1, 2}, {7, 7}, {1, 7}, {7, 2}},
                                 {{5, 4}, {6, 5}, {5, 5}, {6, 4}},
                                 {{2, 1}, {2, 1}, {2, 3}, {2, 3}}};
    for (const auto& p : phases) {
      const double first = freq(result, pair, p[0][0], p[0][1]);
      EXPECT_NEAR(first, freq(result, pair, p[1][0], p[1][1]), 1e-6);
      EXPECT_NEAR(freq(result, pair, p[2][0], p[2][1]), freq(result, pair, p[3][0], p[3][1]), 1e-6);
      EXPECT_NEAR(first + freq(result, pair, p[2][0], p[2][1]), 0.1, 1e-6);
      EXPECT_TRUE(std::fabs(first - 0.1) < 1e-6 || std::fabs(first) < 1e-6) << first;
    }
    // Where several starts reach the maximum, they may do so at different
    // estimates: best_spread then shows the 0.1 moved between phases.
    if (result.best_spread > 1e-6) {
      EXPECT_NEAR(result.best_spread, 0.1, 1e-6);
    }
  }
}

// No double heterozygote: every haplotype is counted, so one EM step from any
// start gives the maximum: 1-1 and 1-2 twice each, 2-2 once, 3-1 three
// times, 2-1 twice, out of 10 haplotypes.
TEST(Fit, UnambiguousPairIsCountedInOneStep) {
  const PairData pair = pair_from_1_based(3, 2, {{1, 1, 1, 2}, {1, 2, 2, 2}, {3, 3, 1, 1}, {2, 3, 1, 1}, {1, 2, 1, 1}});
  const EmFit result = fit(pair, EmSettings{});
  expect_consistent(result, pair);
  const std::vector<double> counted = {0.2, 0.2, 0.2, 0.1, 0.3, 0.0};  // 1-1 1-2 2-1 2-2 3-1 3-2
  for (std::size_t s = 0; s < counted.size(); ++s) EXPECT_DOUBLE_EQ(result.haplotype_freq[s], counted[s]) << s;
  // P: 2 * 0.2 * 0.2, 2 * 0.2 * 0.1, 0.3^2, 2 * 0.2 * 0.3, 2 * 0.2 * 0.2.
  EXPECT_NEAR(result.loglik, std::log(0.08 * 0.04 * 0.09 * 0.12 * 0.08), 1e-12);
  EXPECT_EQ(result.passes, 2);  // the step, and the loglik at its result
  EXPECT_TRUE(result.converged);
  EXPECT_EQ(result.starts, 1);
  EXPECT_FALSE(result.trivial);
}

// At most two individuals, or a locus with one allele: one start, from
// linkage equilibrium, flagged trivial.
TEST(Fit, TrivialPairs) {
  struct Case {
    std::string name;
    PairData pair;
    std::vector<double> expected;  // haplotype frequencies, slot order
    double loglik;
  };
  const std::vector<Case> table = {
      // One double heterozygote: linkage equilibrium (0.25 each) is a fixed
      // point by symmetry; P = 2 (0.25^2 + 0.25^2).
      {"one individual", pair_from_1_based(2, 2, {{1, 2, 1, 2}}), {0.25, 0.25, 0.25, 0.25}, std::log(0.25)},
      // 1-1 twice from the double homozygote pulls the other to phase 1-1 + 2-2:
      // h = 3/4, 1/4; P = 2 * 0.75 * 0.25 and 0.75^2.
      {"two individuals", pair_from_1_based(2, 2, {{1, 2, 1, 2}, {1, 1, 1, 1}}), {0.75, 0.0, 0.0, 0.25},
       std::log(0.375) + std::log(0.5625)},
      // One allele at locus 1: the haplotypes are the locus-2 alleles, 1, 2, 3 of 6.
      {"one allele", pair_from_1_based(1, 3, {{1, 1, 1, 2}, {1, 1, 2, 3}, {1, 1, 3, 3}}), {1.0 / 6, 2.0 / 6, 3.0 / 6},
       std::log(2.0 / 6 * 2 / 6 * 2 * 2 / 6 * 3 / 6 * 3 / 6 * 3 / 6)},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    EmSettings settings;
    settings.tolerance = 1e-14;  // the two-individual EM creeps to the boundary
    settings.max_passes = 100000;
    const EmFit result = fit(c.pair, settings);
    expect_consistent(result, c.pair);
    EXPECT_TRUE(result.trivial);
    EXPECT_TRUE(result.converged);
    EXPECT_EQ(result.starts, 1);
    EXPECT_EQ(result.best_hits, 1);
    EXPECT_NEAR(result.loglik, c.loglik, 1e-9);
    for (std::size_t s = 0; s < c.expected.size(); ++s) EXPECT_NEAR(result.haplotype_freq[s], c.expected[s], 1e-6) << s;
  }
}

// The rounding of a loglik summed over the pair's cells: a grid point at the
// estimate itself may come out higher by that much.
double rounding(const PairData& pair, double loglik) {
  return 2e-16 * static_cast<double>(pair.cells.size()) * std::fabs(loglik);
}

// Two two-allele loci: individuals by their copies of allele 2 at each locus,
// table[g1][g2].
PairData two_allele_pair(const int (&table)[3][3]) {
  const Genotype of[3][3] = {{{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}},
                             {{0, 1, 0, 0}, {0, 1, 0, 1}, {0, 1, 1, 1}},
                             {{1, 1, 0, 0}, {1, 1, 0, 1}, {1, 1, 1, 1}}};
  std::vector<Genotype> individuals;
  for (int g1 = 0; g1 < 3; ++g1) {
    for (int g2 = 0; g2 < 3; ++g2) individuals.insert(individuals.end(), table[g1][g2], of[g1][g2]);
  }
  return pair_from_genotypes(2, 2, individuals);
}

// The loglik of a 2 x 2 pair as a function of t = h11 with the allele
// frequencies p (allele 1 at locus 1) and q fixed, and its derivative, from
// the nine genotype probabilities: h11^2, 2 h11 h12, h12^2, 2 h11 h21,
// 2 (h11 h22 + h12 h21), 2 h12 h22, h21^2, 2 h21 h22, h22^2, where
// h12 = p - t, h21 = q - t, h22 = 1 - p - q + t move by -1, -1, +1 with t.
struct TwoAlleleLoglik {
  double loglik = 0;
  double score = 0;      // d loglik / dt
  double magnitude = 0;  // sum of |terms| of the score, its rounding scale
};
TwoAlleleLoglik two_allele_loglik(const int (&table)[3][3], double h11, double h12, double h21, double h22) {
  const double probability[3][3] = {{h11 * h11, 2 * h11 * h12, h12 * h12},
                                    {2 * h11 * h21, 2 * (h11 * h22 + h12 * h21), 2 * h12 * h22},
                                    {h21 * h21, 2 * h21 * h22, h22 * h22}};
  const double slope[3][3] = {{2 * h11, 2 * (h12 - h11), -2 * h12},
                              {2 * (h21 - h11), 2 * (h22 + h11 - h21 - h12), 2 * (h12 - h22)},
                              {-2 * h21, 2 * (h21 - h22), 2 * h22}};
  TwoAlleleLoglik result;
  for (int g1 = 0; g1 < 3; ++g1) {
    for (int g2 = 0; g2 < 3; ++g2) {
      const int n = table[g1][g2];
      if (n == 0) continue;
      result.loglik += n * std::log(probability[g1][g2]);
      const double term = n * slope[g1][g2] / probability[g1][g2];
      result.score += term;
      result.magnitude += std::fabs(term);
    }
  }
  return result;
}

// The converged EM ends a 2 x 2 pair at the maximum of the loglik along t:
// the score vanishes there to the rounding of its terms (or, at an end of
// the feasible range, points out of it), and no point of a dense grid over
// that range does better. The first two tables are pairs of the PLINK
// fixture (tests/data/vcf/plink: snp154-snp156, snp006-snp016, counted from
// the VCF) where the likelihood is flat; PLINK 1.9's --r2 dprime prints
// r2 and |D'| that the estimate must round to. The third has no individual
// with haplotype 2-2 outside the double heterozygotes, whose maximum is at
// h22 = 0 (|D'| = 1).
TEST(Fit, TwoAllelePairEndsAtTheExactMaximum) {
  struct Case {
    std::string name;
    int table[3][3];
    double plink_r2, plink_dprime;  // printed by PLINK, or 0 when not run
  };
  const std::vector<Case> cases = {
      {"snp154-snp156", {{36, 0, 0}, {142, 6, 0}, {112, 4, 0}}, 0.00903177, 0.959385},
      {"snp006-snp016", {{0, 0, 7}, {0, 3, 53}, {0, 9, 228}}, 7.69768e-05, 0.0223197},
      {"boundary", {{20, 15, 3}, {12, 9, 0}, {6, 0, 0}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PairData pair = two_allele_pair(c.table);
    EmSettings settings;
    settings.seed = stream_seed(0, "locus1", "locus2", "", 0);
    const EmFit result = fit(pair, settings);
    expect_consistent(result, pair);
    const std::vector<double>& h = result.haplotype_freq;
    const double p = h[0] + h[1], q = h[0] + h[2];
    EXPECT_NEAR(p, pair.allele_freq1[0], 1e-15);
    EXPECT_NEAR(q, pair.allele_freq2[0], 1e-15);
    const TwoAlleleLoglik at_fit = two_allele_loglik(c.table, h[0], h[1], h[2], h[3]);
    const double lowest = std::max(0.0, p + q - 1), highest = std::min(p, q);
    if (h[0] <= lowest + 1e-15 || h[1] <= 1e-15 || h[2] <= 1e-15) {
      EXPECT_LE(at_fit.score, 0.0);  // at the lower end of t
    } else if (h[3] <= 1e-15 || h[0] >= highest - 1e-15) {
      EXPECT_GE(at_fit.score, 0.0);  // at the upper end
    } else {
      EXPECT_LE(std::fabs(at_fit.score), 4e-16 * at_fit.magnitude) << at_fit.score << " of " << at_fit.magnitude;
    }
    // The same genotype probabilities as the EM's loglik, summed in another order.
    EXPECT_NEAR(result.loglik - at_fit.loglik, 0.0, 1e-12 * std::fabs(result.loglik));
    const int points = 200000;
    double grid_best = -INFINITY;
    for (int g = 0; g <= points; ++g) {
      const double t = lowest + (highest - lowest) * g / points;
      grid_best = std::max(grid_best, two_allele_loglik(c.table, t, p - t, q - t, 1 - p - q + t).loglik);
    }
    EXPECT_GE(result.loglik, grid_best - rounding(pair, result.loglik)) << result.loglik - grid_best;
    if (c.plink_r2 > 0) {
      const double d = h[0] * h[3] - h[1] * h[2];
      const double dmax = d > 0 ? std::min(p * (1 - q), (1 - p) * q) : std::min(p * q, (1 - p) * (1 - q));
      const double r2 = d * d / (p * (1 - p) * q * (1 - q));
      // half a unit of the sixth significant digit
      EXPECT_NEAR(r2, c.plink_r2, 0.5e-5 * std::pow(10, std::floor(std::log10(c.plink_r2))));
      EXPECT_NEAR(std::fabs(d) / dmax, c.plink_dprime, 0.5e-5 * std::pow(10, std::floor(std::log10(c.plink_dprime))));
    }
  }
}

// Larger tables with a single double-heterozygous genotype have one free
// parameter too: the share w of those individuals given phase 1-1 + 2-2. The
// test counts each individual's haplotypes (determined but for the double
// heterozygotes, split w : 1 - w) for each w of a grid, and no grid point
// has a higher loglik than the fit. Here, as in the 2 x 2 "boundary" table
// it extends, haplotype 2-2 is only ever in the double heterozygotes and the
// maximum is at w = 0, which the EM alone approaches too slowly (7.7e-12
// short in loglik).
TEST(Fit, OneDoubleHeterozygousGenotypeEndsAtTheMaximumAlongItsShare) {
  std::vector<Genotype> individuals;  // alleles from 1
  const std::pair<Genotype, int> groups[] = {{{1, 1, 1, 1}, 20}, {{1, 1, 1, 2}, 15}, {{1, 1, 2, 2}, 3},
                                             {{1, 2, 1, 1}, 12}, {{1, 2, 1, 2}, 9},  {{2, 2, 1, 1}, 6},
                                             {{3, 3, 2, 2}, 5},  {{2, 3, 1, 1}, 3},  {{1, 3, 1, 1}, 2}};
  for (const auto& [g, n] : groups) individuals.insert(individuals.end(), n, g);
  const PairData pair = pair_from_1_based(3, 3, individuals);
  EmSettings settings;
  settings.seed = stream_seed(0, "locus1", "locus2", "", 0);
  const EmFit result = fit(pair, settings);
  expect_consistent(result, pair);
  auto frequencies = [&](double w) {
    std::vector<double> h(9, 0.0);
    auto add = [&](int i, int j, double x) { h[static_cast<std::size_t>((i - 1) * 3 + (j - 1))] += x; };
    for (const Genotype& g : individuals) {
      if (g.a1 != g.a2 && g.b1 != g.b2) {  // 1/2, 1/2
        add(1, 1, w), add(2, 2, w), add(1, 2, 1 - w), add(2, 1, 1 - w);
      } else {
        add(g.a1, g.b1, 1), add(g.a2, g.b2, 1);
      }
    }
    for (double& x : h) x /= 2.0 * static_cast<double>(individuals.size());
    return h;
  };
  const int points = 200000;
  double grid_best = -INFINITY;
  for (int g = 0; g <= points; ++g) grid_best = std::max(grid_best, loglik_at(pair, frequencies(double(g) / points)));
  EXPECT_GE(result.loglik, grid_best - rounding(pair, result.loglik)) << result.loglik - grid_best;
  // The fit is on the line: its frequencies are those of some share w.
  const double none = frequencies(0)[0], all = frequencies(1)[0];
  const std::vector<double> on_line = frequencies((freq(result, pair, 1, 1) - none) / (all - none));
  for (std::size_t s = 0; s < 9; ++s) EXPECT_NEAR(result.haplotype_freq[s], on_line[s], 1e-15) << s;
}

// A sparse pair with many local maxima, and a well-determined one.
PairData sparse_pair() { return testing::ld_pair(12, 10, 150, 0.4, 11); }
PairData dense_pair() { return testing::ld_pair(4, 4, 3000, 0.5, 12); }

bool same_bytes(const EmFit& a, const EmFit& b) {
  return a.haplotype_freq.size() == b.haplotype_freq.size() &&
         std::memcmp(a.haplotype_freq.data(), b.haplotype_freq.data(), a.haplotype_freq.size() * sizeof(double)) == 0 &&
         std::memcmp(&a.loglik, &b.loglik, sizeof(double)) == 0 && a.passes == b.passes && a.best_hits == b.best_hits &&
         a.best_start == b.best_start && a.starts_converged == b.starts_converged;
}

TEST(Fit, SameSeedSameBytes) {
  const PairData pair = sparse_pair();
  EmSettings settings;
  settings.seed = stream_seed(5, "A", "B", "", 0);
  EmWorkspace reused;
  const EmFit first = fit(pair, settings, reused);
  const EmFit other_pair = fit(dense_pair(), settings, reused);  // the workspace keeps nothing between pairs
  const EmFit again = fit(pair, settings, reused);
  const EmFit fresh = fit(pair, settings);
  expect_consistent(first, pair);
  EXPECT_TRUE(same_bytes(first, again));
  EXPECT_TRUE(same_bytes(first, fresh));
}

TEST(Fit, OtherSeedOtherStartsSameUniqueMaximum) {
  const PairData sparse = sparse_pair();
  EmSettings settings;
  EmWorkspace one, two;
  settings.seed = stream_seed(1, "A", "B", "", 0);
  fit(sparse, settings, one);
  settings.seed = stream_seed(2, "A", "B", "", 0);
  fit(sparse, settings, two);
  // Start 1 (linkage equilibrium) is the same; start 2 is drawn from the seed.
  EXPECT_EQ(one.start_runs[0].loglik, two.start_runs[0].loglik);
  EXPECT_NE(one.start_runs[1].start_loglik, two.start_runs[1].start_loglik);

  // 3000 individuals at 4 x 4 alleles: one maximum, found by each of the
  // first five starts, after which the search ends.
  const PairData pair = dense_pair();
  settings.tolerance = 1e-14;
  std::vector<EmFit> fits;
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    settings.seed = stream_seed(seed, "A", "B", "", 0);
    fits.push_back(fit(pair, settings));
    expect_consistent(fits.back(), pair);
    EXPECT_EQ(fits.back().starts, 5);
    EXPECT_EQ(fits.back().best_hits, 5);
    EXPECT_LT(fits.back().best_spread, 1e-6);
  }
  for (const EmFit& other : fits) {
    EXPECT_NEAR(other.loglik, fits[0].loglik, 1e-9);
    for (std::size_t s = 0; s < other.haplotype_freq.size(); ++s) {
      EXPECT_NEAR(other.haplotype_freq[s], fits[0].haplotype_freq[s], 1e-7);
    }
  }
}

// The starts run in batches of ten until one whose starts all converge to
// the best loglik so far. A search that ended before its cap is the same
// search under any cap at or above the starts it ran (the later batches were
// never drawn), and a cap inside a batch cuts the batch. The sparse pair has
// several maxima, so some seed draws beyond the first batch.
TEST(Fit, StartsEndAfterABatchThatAllReachedTheBest) {
  const PairData pair = sparse_pair();
  bool beyond_first_batch = false;
  for (const std::uint64_t seed : {0u, 1u, 2u, 3u, 4u}) {
    EmSettings settings;
    settings.seed = stream_seed(seed, "A", "B", "", 0);
    EmWorkspace workspace;
    const EmFit result = fit(pair, settings, workspace);
    ASSERT_EQ(workspace.start_runs.size(), static_cast<std::size_t>(result.starts));
    EXPECT_EQ(result.starts % 10, 0) << "seed " << seed;
    beyond_first_batch = beyond_first_batch || result.starts > 10;
    if (result.starts == settings.starts) continue;
    const double same = std::max(1e-6, 1e-9 * std::fabs(result.loglik));
    for (std::size_t s = workspace.start_runs.size() - 10; s < workspace.start_runs.size(); ++s) {
      EXPECT_TRUE(workspace.start_runs[s].converged);
      EXPECT_GE(workspace.start_runs[s].loglik, result.loglik - same) << "seed " << seed << " start " << s + 1;
    }
    EmSettings capped = settings;
    for (const int cap : {result.starts, result.starts + 5}) {
      capped.starts = cap;
      EmWorkspace other;
      const EmFit again = fit(pair, capped, other);
      EXPECT_EQ(again.starts, result.starts);
      EXPECT_EQ(again.loglik, result.loglik);
      EXPECT_EQ(again.haplotype_freq, result.haplotype_freq);
    }
    capped.starts = result.starts - 5;
    EXPECT_EQ(fit(pair, capped).starts, result.starts - 5);
  }
  EXPECT_TRUE(beyond_first_batch);
}

// The starts of a batch may run in any order on any thread: a runner that
// takes them backwards, on three scratches of which one is the caller's,
// gives the same fit to the bit.
TEST(Fit, StartsOfABatchRunInAnyOrder) {
  const PairData pair = sparse_pair();
  EmScratch others[2];
  StartThreads backwards;
  backwards.run = [&](int n, const StartThreads::Task& task, EmScratch& own) {
    for (int index = n - 1; index >= 0; --index) task(index, index % 3 == 0 ? own : others[index % 3 - 1]);
  };
  for (const std::uint64_t seed : {0u, 1u}) {
    EmSettings settings;
    settings.seed = stream_seed(seed, "A", "B", "", 0);
    const EmFit alone = fit(pair, settings);
    settings.threads = &backwards;
    const EmFit spread = fit(pair, settings);
    EXPECT_GT(alone.starts, 10);  // more than one batch
    EXPECT_EQ(spread.starts, alone.starts);
    EXPECT_EQ(spread.best_start, alone.best_start);
    EXPECT_EQ(spread.passes, alone.passes);
    EXPECT_EQ(spread.loglik, alone.loglik);
    EXPECT_EQ(spread.haplotype_freq, alone.haplotype_freq);
  }
}

// 200,000 individuals at 8 x 8 alleles: a loglik beyond -1e6, where a
// tolerance relative to it lets starts of the one maximum (their frequencies
// agree) stop further apart than 1e-6. best_hits counts them all: its window
// grows with the loglik's magnitude, where an absolute 1e-6 would split them.
TEST(Fit, BestHitsWindowFollowsTheLoglikMagnitude) {
  const PairData pair = testing::ld_pair(8, 8, 200000, 0.5, 13);
  EmSettings settings;
  settings.starts = 5;
  settings.tolerance = 1e-9;  // a cycle may end a start once it gains at most 1e-3
  settings.seed = stream_seed(0, "A", "B", "", 0);
  EmWorkspace workspace;
  const EmFit result = fit(pair, settings, workspace);
  expect_consistent(result, pair);
  ASSERT_GT(std::fabs(result.loglik), 1e6);
  double lowest = result.loglik;
  for (const EmRun& run : workspace.start_runs) lowest = std::min(lowest, run.loglik);
  EXPECT_GT(result.loglik - lowest, 1e-6);                         // an absolute 1e-6 would split them
  EXPECT_LT(result.loglik - lowest, 1e-9 * std::fabs(result.loglik));
  EXPECT_LT(result.best_spread, 1e-6);
  EXPECT_EQ(result.best_hits, settings.starts);
}

TEST(Fit, StartsCutAtThePassLimitAreNotConverged) {
  const PairData pair = sparse_pair();
  for (const bool accelerate : {false, true}) {
    EmSettings settings;
    settings.accelerate = accelerate;
    settings.max_passes = 5;
    EmWorkspace workspace;
    const EmFit result = fit(pair, settings, workspace);
    expect_consistent(result, pair);
    EXPECT_FALSE(result.converged);
    EXPECT_EQ(result.starts_converged, 0);
    EXPECT_EQ(result.starts, settings.starts);
    for (const EmRun& run : workspace.start_runs) {
      EXPECT_FALSE(run.converged);
      EXPECT_EQ(run.passes, 5);
    }
    // With room to finish, the same starts converge.
    settings.max_passes = 10000;
    EXPECT_TRUE(fit(pair, settings).converged);
  }
}

// Pairs of growing size drawn from haplotypes in linkage disequilibrium, with
// enough individuals for one maximum.
std::vector<PairData> generated_pairs() {
  return {testing::ld_pair(3, 3, 400, 0.3, 21), testing::ld_pair(5, 5, 1000, 0.35, 22),
          testing::ld_pair(8, 6, 2000, 0.4, 23), testing::ld_pair(12, 12, 10000, 0.35, 24),
          testing::ld_pair(20, 20, 20000, 0.35, 25)};
}

// Two starts run side by side (paired_starts) give each start the numbers of
// its run alone, to the last bit: its path of logliks, passes, convergence
// and estimate, and so the same fit. The pairs include the sparse one, whose
// starts reach different maxima after different numbers of passes (a lane
// that ends takes the next start; the last goes on alone) and take jumps that
// one lane keeps and the other rejects, and every tight pass limit, where
// runs end within a cycle.
TEST(Fit, PairedStartsGiveEachStartItsOwnNumbers) {
  std::vector<PairData> pairs = generated_pairs();
  pairs.push_back(sparse_pair());
  pairs.push_back(issue_case());
  for (const PairData& pair : pairs) {
    std::vector<int> limits = {10000};
    for (int limit = 3; limit < 40; ++limit) limits.push_back(limit);
    for (const int max_passes : limits) {
      SCOPED_TRACE(std::to_string(pair.k1) + "x" + std::to_string(pair.k2) + " max_passes " + std::to_string(max_passes));
      EmSettings settings;
      settings.max_passes = max_passes;
      settings.seed = stream_seed(3, "A", "B", "", 0);
      EmWorkspace alone_workspace, paired_workspace;
      alone_workspace.keep_trace = paired_workspace.keep_trace = true;
      settings.paired_starts = false;
      const EmFit alone = fit(pair, settings, alone_workspace);
      settings.paired_starts = true;
      const EmFit paired = fit(pair, settings, paired_workspace);
      EXPECT_TRUE(same_bytes(alone, paired));
      ASSERT_EQ(paired_workspace.start_runs.size(), alone_workspace.start_runs.size());
      for (std::size_t s = 0; s < alone_workspace.start_runs.size(); ++s) {
        const EmRun& a = alone_workspace.start_runs[s];
        const EmRun& b = paired_workspace.start_runs[s];
        EXPECT_EQ(std::memcmp(&a.start_loglik, &b.start_loglik, sizeof(double)), 0) << "start " << s + 1;
        EXPECT_EQ(std::memcmp(&a.loglik, &b.loglik, sizeof(double)), 0) << "start " << s + 1;
        EXPECT_EQ(a.passes, b.passes) << "start " << s + 1;
        EXPECT_EQ(a.converged, b.converged) << "start " << s + 1;
        EXPECT_EQ(alone_workspace.trace[s], paired_workspace.trace[s]) << "start " << s + 1;
      }
      EXPECT_EQ(alone_workspace.start_freq, paired_workspace.start_freq);
    }
  }
}

TEST(Fit, AcceleratedAndPlainReachTheSameMaximum) {
  for (const PairData& pair : generated_pairs()) {
    SCOPED_TRACE(std::to_string(pair.k1) + "x" + std::to_string(pair.k2));
    EmSettings settings;
    settings.tolerance = 1e-14;
    settings.max_passes = 1000000;
    settings.starts = 3;
    EmWorkspace plain_workspace, accelerated_workspace;
    settings.accelerate = false;
    const EmFit plain = fit(pair, settings, plain_workspace);
    settings.accelerate = true;
    const EmFit accelerated = fit(pair, settings, accelerated_workspace);
    expect_consistent(plain, pair);
    expect_consistent(accelerated, pair);
    EXPECT_TRUE(plain.converged);
    EXPECT_TRUE(accelerated.converged);
    // Each stops once a cycle gains at most 1e-14 |loglik|, 1.7e-9 on the
    // largest pair (-1.7e5), where the plain EM's remaining gain is of that size.
    EXPECT_NEAR(accelerated.loglik, plain.loglik, std::max(1e-9, settings.tolerance * std::fabs(plain.loglik)));
    for (std::size_t s = 0; s < plain.haplotype_freq.size(); ++s) {
      EXPECT_NEAR(accelerated.haplotype_freq[s], plain.haplotype_freq[s], 1e-6);
    }
    auto total = [](const EmWorkspace& w) {
      return std::accumulate(w.start_runs.begin(), w.start_runs.end(), 0,
                             [](int sum, const EmRun& run) { return sum + run.passes; });
    };
    EXPECT_LT(total(accelerated_workspace), total(plain_workspace));
  }
}

// The logliks along a start's path never decrease: the plain EM's by the EM
// property, the accelerated one's by its safeguard. Near convergence the sums
// of logs may differ by their rounding (about 1e-16 times the number of cells
// times |loglik|), which the allowance covers.
TEST(Fit, LoglikNeverDecreasesAlongAStart) {
  std::vector<PairData> pairs = generated_pairs();
  pairs.push_back(sparse_pair());
  pairs.push_back(issue_case());
  for (const PairData& pair : pairs) {
    for (const bool accelerate : {false, true}) {
      EmSettings settings;
      settings.accelerate = accelerate;
      settings.tolerance = 1e-14;
      EmWorkspace workspace;
      workspace.keep_trace = true;
      const EmFit result = fit(pair, settings, workspace);
      ASSERT_EQ(workspace.trace.size(), static_cast<std::size_t>(result.starts));
      for (std::size_t s = 0; s < workspace.trace.size(); ++s) {
        const std::vector<double>& path = workspace.trace[s];
        ASSERT_GE(path.size(), 2u);
        EXPECT_EQ(path.front(), workspace.start_runs[s].start_loglik);
        EXPECT_EQ(path.back(), workspace.start_runs[s].loglik);
        const double allowance = 1e-15 * static_cast<double>(pair.cells.size()) * std::fabs(path.back());
        for (std::size_t k = 1; k < path.size(); ++k) {
          ASSERT_GE(path[k], path[k - 1] - allowance) << "start " << s + 1 << " step " << k << " accelerate " << accelerate;
        }
      }
    }
  }
}

}  // namespace
}  // namespace hapdis
