// Kullback-Leibler information of the two-locus genotype distribution against
// linkage equilibrium, checked against a sum formed here by another route.
#include "global/kullback_leibler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "global/haplotype_state.h"
#include "test_support.h"

namespace {

double information_of(const HaplotypeTable& table) {
  const auto state = state_of(table);
  double information = NAN;
  EXPECT_EQ(kullback_leibler(*state, &information), 0);
  return information;
}

// The same information built from ordered pairs of haplotypes: every ordered
// pair (a, b) drawn independently adds h_a h_b to the probability of its
// unordered genotype, and p q products likewise give the equilibrium one.
// Genotypes of probability 0 under either model are left out.
double information_by_haplotype_pairs(const HaplotypeTable& t) {
  const Margins m = margins_of(t.k1, t.k2, t.h);
  using Genotype = std::tuple<int, int, int, int>;  // locus-1 pair, locus-2 pair, sorted
  std::map<Genotype, std::pair<double, double>> probability;  // observed, equilibrium
  for (int i = 0; i < t.k1; ++i) {
    for (int j = 0; j < t.k2; ++j) {
      for (int k = 0; k < t.k1; ++k) {
        for (int l = 0; l < t.k2; ++l) {
          const Genotype g{std::min(i, k), std::max(i, k), std::min(j, l), std::max(j, l)};
          auto& [observed, equilibrium] = probability[g];
          observed += t.h[static_cast<std::size_t>(i * t.k2 + j)] *
                      t.h[static_cast<std::size_t>(k * t.k2 + l)];
          equilibrium += m.p[static_cast<std::size_t>(i)] * m.q[static_cast<std::size_t>(j)] *
                         m.p[static_cast<std::size_t>(k)] * m.q[static_cast<std::size_t>(l)];
        }
      }
    }
  }
  double total = 0;
  for (const auto& [genotype, pe] : probability) {
    if (pe.first > 0 && pe.second > 0) total += pe.first * std::log(pe.first / pe.second);
  }
  return total;
}

}  // namespace

// Haplotype frequencies that are the products of their allele frequencies
// leave every genotype probability at its equilibrium value.
TEST(KullbackLeibler, ZeroAtLinkageEquilibrium) {
  const double p[] = {0.5, 0.3, 0.2};
  const double q[] = {0.1, 0.4, 0.25, 0.25};
  HaplotypeTable table{3, 4, {}, 200};
  for (double pi : p) {
    for (double qj : q) table.h.push_back(pi * qj);
  }
  EXPECT_NEAR(information_of(table), 0.0, 1e-12);
}

// 0.055978925108240124 is sum P ln(P / E) over the nine unordered genotypes of
// the 2 x 2 table, by hand (double precision, the genotype table of P and E
// written out); the reference run prints 0.055979.
TEST(KullbackLeibler, MatchesHandValueAndReferenceLine) {
  const HaplotypeTable table{2, 2, {0.442356, 0.291532, 0.245794, 0.020319}, 962};
  const double information = information_of(table);
  EXPECT_NEAR(information, 0.055978925108240124, 1e-15);
  EXPECT_EQ(stdout_of([&] { print_kullback_leibler(information); }),
            "\nKullback-Leibler information = 0.055979\n");
}

// A present haplotype of frequency 0 has a homozygote with P = 0 and E > 0,
// which is left out rather than entering as 0 ln 0; absent alleles drop out
// the same way. The reference lines come from runs computed outside this code.
TEST(KullbackLeibler, SkipsGenotypesOfProbabilityZero) {
  struct Case {
    HaplotypeTable table;
    const char* line;  // empty when there is no reference run
  };
  const Case cases[] = {
      {{3, 3, {0.20, 0.05, 0.08, 0.03, 0, 0.02, 0.07, 0.29, 0.26}, 100}, ""},
      {{3, 4, {0.10, 0, 0.15, 0.05, 0.12, 0, 0, 0.20, 0.02, 0, 0.18, 0.18}, 100}, ""},
      {{3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 400}, "\nKullback-Leibler information = 0.023231\n"},
      {{4, 3, {0.10, 0, 0.15, 0.05, 0, 0.20, 0.12, 0, 0.08, 0.00, 0, 0.30}, 300},
       "\nKullback-Leibler information = 0.172624\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.table.k1 << "x" << c.table.k2);
    const double information = information_of(c.table);
    EXPECT_TRUE(std::isfinite(information));
    EXPECT_GT(information, 0);
    EXPECT_NEAR(information, information_by_haplotype_pairs(c.table), 1e-12);
    if (*c.line != '\0') {
      EXPECT_EQ(stdout_of([&] { print_kullback_leibler(information); }), c.line);
    }
  }
}
