// The closed-form LD of two two-allele sites from unphased genotypes: hand
// cases, the likelihood along the phase share checked on a grid, and the
// full analysis's converged EM on many random genotype tables.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

#include "core/pair_analysis.h"
#include "core/two_allele_ld.h"

namespace {

using namespace hapdis;
using Table = std::array<std::uint64_t, 9>;  // [3 * dosage1 + dosage2]

TEST(TwoAlleleLd, CountedWithoutDoubleHeterozygotes) {
  // 3 x (0/0, 0/0), 2 x (0/0, 0/1), 1 x (1/1, 1/1): haplotypes 00 x 8, 01 x 2, 11 x 2 of 12.
  const TwoAlleleLd ld = two_allele_ld({3, 2, 0, 0, 0, 0, 0, 0, 1});
  EXPECT_DOUBLE_EQ(ld.haplotype_freq[0], 8.0 / 12);
  EXPECT_DOUBLE_EQ(ld.haplotype_freq[1], 2.0 / 12);
  EXPECT_EQ(ld.haplotype_freq[2], 0.0);
  EXPECT_DOUBLE_EQ(ld.haplotype_freq[3], 2.0 / 12);
  // D = 16/144, Dmax = min(p0 q1, p1 q0) = 16/144; r2 = 256 / (10 * 2 * 8 * 4).
  EXPECT_DOUBLE_EQ(ld.d, 16.0 / 144);
  EXPECT_DOUBLE_EQ(ld.dprime, 1.0);
  EXPECT_DOUBLE_EQ(ld.r2, 0.4);
}

TEST(TwoAlleleLd, MaximumOnTheBoundary) {
  // 53 x (0/0, 0/0), 35 x (0/0, 0/1), 3 x (0/1, 0/0), one double heterozygote:
  // known haplotypes 00 x 144, 01 x 35, 10 x 3, none 11. The likelihood is
  // largest with the double heterozygote as 01 + 10 (w = 0): h = (144, 36, 4,
  // 0) / 184, D' = -1 and r2 = 144^2 / (180 x 4 x 148 x 36) = 1/185.
  const TwoAlleleLd ld = two_allele_ld({53, 35, 0, 3, 1, 0, 0, 0, 0});
  EXPECT_EQ(ld.share, 0.0);
  EXPECT_DOUBLE_EQ(ld.haplotype_freq[1], 36.0 / 184);
  EXPECT_DOUBLE_EQ(ld.dprime, -1.0);
  EXPECT_NEAR(ld.r2, 1.0 / 185, 1e-17);
}

// A random table: genotypes of n individuals drawn from haplotype frequencies h.
Table random_table(std::mt19937_64& random, std::size_t n) {
  std::uniform_real_distribution<double> uniform(0, 1);
  std::array<double, 4> h{};
  double sum = 0;
  for (double& x : h) sum += x = std::pow(uniform(random), 3);
  std::discrete_distribution<int> haplotype(h.begin(), h.end());
  Table table{};
  for (std::size_t i = 0; i < n; ++i) {
    const int a = haplotype(random), b = haplotype(random);
    ++table[static_cast<std::size_t>(3 * (a / 2 + b / 2) + a % 2 + b % 2)];
  }
  return table;
}

bool close(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b)) + 1e-15; }

TEST(TwoAlleleLd, AgreesWithTheConvergedEmOnRandomTables) {
  std::mt19937_64 random(42);
  const Genotype genotypes[3] = {{0, 0}, {1, 0}, {1, 1}};
  Workspace workspace;
  int compared = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    const std::size_t n = 5 + static_cast<std::size_t>(random() % (trial < 1000 ? 200 : 3000));
    const Table table = random_table(random, n);
    // The full analysis renumbers alleles that are absent: compare tables of both alleles at each site.
    const double p1 = static_cast<double>(2 * (table[0] + table[1] + table[2]) + table[3] + table[4] + table[5]);
    const double q1 = static_cast<double>(2 * (table[0] + table[3] + table[6]) + table[1] + table[4] + table[7]);
    if (p1 == 0 || p1 == 2.0 * static_cast<double>(n) || q1 == 0 || q1 == 2.0 * static_cast<double>(n)) continue;
    std::vector<Genotype> rows, columns;
    std::vector<double> counts;
    for (std::size_t d = 0; d < 3; ++d) {
      if (table[3 * d] + table[3 * d + 1] + table[3 * d + 2] > 0) rows.push_back(genotypes[d]);
      if (table[d] + table[3 + d] + table[6 + d] > 0) columns.push_back(genotypes[d]);
    }
    for (const Genotype r : rows) {
      for (const Genotype c : columns) {
        counts.push_back(static_cast<double>(table[3 * static_cast<std::size_t>(r.high + r.low) +
                                                   static_cast<std::size_t>(c.high + c.low)]));
      }
    }
    const GenotypeTable input{2, 2, rows, columns, counts.data(), columns.size()};
    EmSettings em;
    em.seed = static_cast<std::uint64_t>(trial);
    const PairAnalysis full = analyse_genotypes(input, em, workspace);
    const TwoAlleleLd ld = two_allele_ld(table);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", n " << n << ", double heterozygotes " << table[4]);
    for (std::size_t t = 0; t < 4; ++t) {
      EXPECT_PRED2(close, ld.haplotype_freq[t], full.haplotype_freq[t]) << "haplotype " << t;
    }
    // D = h00 - p0 q0 cancels: both ways of forming it agree to its rounding,
    // about 1e-16 of the terms' size (at most 1), far more than 1e-12 of a small D.
    const AllelePairStats& stats = full.pair(0, 0);
    constexpr double D_ROUNDING = 1e-14;
    const double p0 = full.alleles.freq1[0], q0 = full.alleles.freq2[0];
    const double variance = p0 * (1 - p0) * q0 * (1 - q0);
    EXPECT_NEAR(ld.d, stats.d, D_ROUNDING);
    EXPECT_NEAR(ld.dprime, stats.dprime, 1e-12 * std::fabs(stats.dprime) + D_ROUNDING / stats.dmax);
    EXPECT_NEAR(ld.r2, stats.r2, 1e-12 * stats.r2 + (2 * std::fabs(stats.d) + D_ROUNDING) * D_ROUNDING / variance);
    ++compared;
  }
  EXPECT_GT(compared, 1500);
}

TEST(TwoAlleleLd, NoShareOnAGridHasAHigherLikelihood) {
  std::mt19937_64 random(8);
  for (int trial = 0; trial < 300; ++trial) {
    const Table table = random_table(random, 10 + static_cast<std::size_t>(random() % 500));
    if (table[4] == 0) continue;
    const TwoAlleleLd ld = two_allele_ld(table);
    // The likelihood of the genotypes at haplotype frequencies h, computed cell by cell.
    const auto loglik = [&](const std::array<double, 4>& h) {
      double sum = 0;
      for (std::size_t d1 = 0; d1 < 3; ++d1) {
        for (std::size_t d2 = 0; d2 < 3; ++d2) {
          const double n = static_cast<double>(table[3 * d1 + d2]);
          if (n == 0) continue;
          double p = 0;  // over the ordered pairs of haplotypes that make the genotype
          for (std::size_t a = 0; a < 4; ++a) {
            for (std::size_t b = 0; b < 4; ++b) {
              if (a / 2 + b / 2 == d1 && a % 2 + b % 2 == d2) p += h[a] * h[b];
            }
          }
          sum += n * std::log(p);
        }
      }
      return sum;
    };
    const double best = loglik(ld.haplotype_freq);
    const std::array<std::uint64_t, 9>& c = table;
    // Known haplotypes and the line of the double heterozygotes' share.
    const double m = static_cast<double>(c[4]);
    for (int g = 0; g <= 1000; ++g) {
      const double w = g / 1000.0;
      std::array<double, 4> h = ld.haplotype_freq;
      // Moving the double heterozygotes' share from ld.share to w.
      const double shift = m * (w - ld.share) / (2 * static_cast<double>(
                                                        c[0] + c[1] + c[2] + c[3] + c[4] + c[5] + c[6] + c[7] + c[8]));
      h[0] += shift;
      h[3] += shift;
      h[1] -= shift;
      h[2] -= shift;
      if (h[0] < 0 || h[1] < 0 || h[2] < 0 || h[3] < 0) continue;
      EXPECT_LE(loglik(h), best + 1e-9 * std::fabs(best)) << "trial " << trial << ", w " << w;
    }
  }
}

}  // namespace
