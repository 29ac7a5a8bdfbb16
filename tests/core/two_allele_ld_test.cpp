// The closed-form LD of two two-allele sites from unphased genotypes: hand
// cases, the likelihood along the phase share checked on a grid, and the
// full analysis's converged EM on many random genotype tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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
    const PairAnalysis full =
        analyse_genotypes(input, em, workspace, AnalysisScope::FULL, PValueTail::LEGACY, SumForm::REPORT_ORDER,
                          TwoAlleleMaximum::EM);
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

namespace {

// The genotype table of the full analysis from counts by dosage, the rows and
// columns of the genotypes present.
struct GenotypeInput {
  std::vector<Genotype> rows, columns;
  std::vector<double> counts;
  GenotypeTable table() const { return {2, 2, rows, columns, counts.data(), columns.size()}; }
};

GenotypeInput genotype_input(const Table& table) {
  const Genotype genotypes[3] = {{0, 0}, {1, 0}, {1, 1}};
  GenotypeInput input;
  for (std::size_t d = 0; d < 3; ++d) {
    if (table[3 * d] + table[3 * d + 1] + table[3 * d + 2] > 0) input.rows.push_back(genotypes[d]);
    if (table[d] + table[3 + d] + table[6 + d] > 0) input.columns.push_back(genotypes[d]);
  }
  for (const Genotype r : input.rows) {
    for (const Genotype c : input.columns) {
      input.counts.push_back(static_cast<double>(
          table[3 * static_cast<std::size_t>(r.high + r.low) + static_cast<std::size_t>(c.high + c.low)]));
    }
  }
  return input;
}

// Each field of the two analyses that differs by more than 1e-12 relative
// (or 1e-12 absolute, for values that cancel to near 0), by name. Values
// that are not finite are written NA whichever they are.
struct Agreement {
  std::vector<std::string> off;
  void number(const std::string& name, double a, double b) {
    if (!std::isfinite(a) && !std::isfinite(b)) return;
    if (!(std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b)) + 1e-12) && off.size() < 10) {
      std::ostringstream text;
      text.precision(17);
      text << name << ": " << a << " against " << b;
      off.push_back(text.str());
    }
  }
};

}  // namespace

// Every statistic of a 2 x 2 pair from the closed form's maximum against the
// same from the multi-start EM's, with the scan's p-values and sums: the EM
// only finds the same maximum again, to its tolerance.
TEST(TwoAlleleLd, TheFullAnalysisOfTheClosedFormAgreesWithTheEmOnEveryField) {
  std::mt19937_64 random(2027);
  Workspace workspace;
  int compared = 0, tied = 0, boundary = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const std::size_t n = 2 + static_cast<std::size_t>(random() % (trial < 500 ? 40 : trial < 1000 ? 400 : 4000));
    const Table table = random_table(random, n);
    const GenotypeInput input = genotype_input(table);
    EmSettings em;
    em.seed = static_cast<std::uint64_t>(trial);
    const auto analyse = [&](TwoAlleleMaximum maximum) {
      return analyse_genotypes(input.table(), em, workspace, AnalysisScope::FULL, PValueTail::ACCURATE, SumForm::FAST,
                               maximum);
    };
    const PairAnalysis exact = analyse(TwoAlleleMaximum::CLOSED_FORM), fit = analyse(TwoAlleleMaximum::EM);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", n " << n << ", double heterozygotes " << table[4]);
    ASSERT_TRUE(exact.em && fit.em);
    EXPECT_TRUE(exact.em->exact);
    EXPECT_FALSE(fit.em->exact);
    // Maxima of equal likelihood: the EM keeps one of them, by its starts.
    if (exact.em->maxima > 1 || fit.em->maxima > 1) {
      ++tied;
      continue;
    }
    // A maximum on the boundary (a haplotype of frequency 0, D' = +-1) the
    // EM approaches only to some 1e-10, where the closed form is exact: there
    // the closed form's likelihood is at least the EM's, the frequencies
    // within 1e-6.
    if (*std::min_element(exact.haplotype_freq.begin(), exact.haplotype_freq.end()) < 1e-6) {
      EXPECT_GE(exact.em->final_loglik, fit.em->final_loglik - 1e-12 * std::fabs(fit.em->final_loglik));
      for (std::size_t t = 0; t < 4; ++t) EXPECT_NEAR(exact.haplotype_freq[t], fit.haplotype_freq[t], 1e-6);
      ++boundary;
      continue;
    }
    Agreement a;
    for (std::size_t t = 0; t < 4; ++t) {
      EXPECT_NEAR(exact.haplotype_freq[t], fit.haplotype_freq[t], 1e-12 * exact.haplotype_freq[t]) << "h" << t;
    }
    a.number("initial_loglik", exact.em->initial_loglik, fit.em->initial_loglik);
    a.number("final_loglik", exact.em->final_loglik, fit.em->final_loglik);
    const GenotypeTests &g = *exact.genotype_tests, &h = *fit.genotype_tests;
    a.number("pearson", g.pearson, h.pearson);
    a.number("pearson_p", g.pearson_p, h.pearson_p);
    a.number("likelihood_ratio", g.likelihood_ratio, h.likelihood_ratio);
    // The association test is twice the difference of two logliks: they
    // agree to 1e-12 of the loglik, not of the difference.
    EXPECT_NEAR(g.association, h.association, 1e-12 * std::fabs(exact.em->final_loglik));
    a.number("association_p", g.association_p, h.association_p);
    EXPECT_EQ(g.association_df, h.association_df);
    for (std::size_t k = 0; k < 4; ++k) {
      const AllelePairStats &x = exact.pairs[k], &y = fit.pairs[k];
      const std::string at = "pair " + std::to_string(k) + " ";
      a.number(at + "d", x.d, y.d);
      a.number(at + "null_var", x.null_var, y.null_var);
      // A D of rounding alone may take either sign, and so either bound.
      if (std::fabs(x.d) > 1e-14) {
        EXPECT_EQ(x.dmax_case, y.dmax_case) << at;
        a.number(at + "dmax", x.dmax, y.dmax);
      }
      a.number(at + "dprime", x.dprime, y.dprime);
      a.number(at + "dprime_var", x.dprime_var, y.dprime_var);
      // At D' = +-1 the closed form's maximum lies on the boundary, a
      // haplotype of frequency 0 and a variance of 0, where the EM stops at
      // some 1e-13: the SE, its square root, agrees only as that square.
      a.number(at + "dprime_se squared", x.dprime_se * x.dprime_se, y.dprime_se * y.dprime_se);
      a.number(at + "r2", x.r2, y.r2);
      a.number(at + "chisq", x.chisq, y.chisq);
      a.number(at + "chisq_p", x.chisq_p, y.chisq_p);
    }
    if (exact.two_allele && fit.two_allele) {
      const TwoAlleleResult &x = *exact.two_allele, &y = *fit.two_allele;
      a.number("two_allele d", x.d, y.d);
      a.number("two_allele var_d", x.var_d, y.var_d);
      a.number("two_allele dprime", x.dprime, y.dprime);
      a.number("two_allele var_dprime", x.var_dprime, y.var_dprime);
      a.number("two_allele chisq", x.chisq, y.chisq);
      a.number("two_allele p", x.p, y.p);
    }
    a.number("phi_square", exact.table_test.phi_square, fit.table_test.phi_square);
    a.number("haplotype_chisq", exact.table_test.haplotype_chisq, fit.table_test.haplotype_chisq);
    a.number("haplotype p", exact.table_test.p, fit.table_test.p);
    a.number("phi", exact.association.phi_coefficient, fit.association.phi_coefficient);
    a.number("phi_square_sd squared", exact.association.phi_square_sd * exact.association.phi_square_sd,
             fit.association.phi_square_sd * fit.association.phi_square_sd);
    a.number("cramers_v", exact.association.cramers_v, fit.association.cramers_v);
    a.number("cramers_v_sd squared", exact.association.cramers_v_sd * exact.association.cramers_v_sd,
             fit.association.cramers_v_sd * fit.association.cramers_v_sd);
    a.number("global_dprime", exact.global.global_dprime, fit.global.global_dprime);
    a.number("global_dprime_var", exact.global.global_dprime_var, fit.global.global_dprime_var);
    a.number("ald 1|2", exact.asymmetric_ld.locus1_given2.ald, fit.asymmetric_ld.locus1_given2.ald);
    // The ALDs' delta-method SEs cancel: frequencies equal to 1e-12 leave
    // them equal to some 1e-10, at most 2e-8 on these tables.
    const auto se_close = [](double x, double y) {
      return (!std::isfinite(x) && !std::isfinite(y)) || std::fabs(x - y) <= 1e-7 * std::fabs(y);
    };
    EXPECT_PRED2(se_close, exact.asymmetric_ld.locus1_given2.se, fit.asymmetric_ld.locus1_given2.se);
    EXPECT_PRED2(se_close, exact.asymmetric_ld.locus2_given1.se, fit.asymmetric_ld.locus2_given1.se);
    a.number("ald 2|1", exact.asymmetric_ld.locus2_given1.ald, fit.asymmetric_ld.locus2_given1.ald);
    a.number("kl_information", exact.kl_information, fit.kl_information);
    EXPECT_TRUE(a.off.empty()) << testing::PrintToString(a.off);
    ++compared;
  }
  std::printf("%d pairs compared field by field, %d with the maximum on the boundary, %d tied\n", compared, boundary,
              tied);
  EXPECT_GT(compared, 700) << tied << " tied, " << boundary << " on the boundary";
  EXPECT_GT(boundary, 100);
}
