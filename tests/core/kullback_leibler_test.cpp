// Kullback-Leibler information of the two-locus genotype distribution against
// linkage equilibrium, checked against a sum formed here by another route.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "core/analysis_steps.h"
#include "core/pair_analysis.h"
#include "core_inputs.h"
#include "delta_method.h"

using namespace hapdis;
using namespace hapdis::test;

namespace {

double information_of(const HaplotypeInput& table, SumForm form = SumForm::REPORT_ORDER) {
  Workspace workspace;
  return kullback_leibler(margins_of(table.view()), table.freq, workspace.buffers(), form);
}

// The same information built from ordered pairs of haplotypes: every ordered
// pair (a, b) drawn independently adds h_a h_b to the probability of its
// unordered genotype, and p q products likewise give the equilibrium one.
// Genotypes of probability 0 under either model are left out.
double information_by_haplotype_pairs(const HaplotypeInput& t) {
  const int k1 = t.alleles1, k2 = t.alleles2;
  const Margins m = margins_by_hand(k1, k2, t.freq);
  using TwoLocusGenotype = std::tuple<int, int, int, int>;  // locus-1 pair, locus-2 pair, sorted
  std::map<TwoLocusGenotype, std::pair<double, double>> probability;  // observed, equilibrium
  for (int i = 0; i < k1; ++i) {
    for (int j = 0; j < k2; ++j) {
      for (int k = 0; k < k1; ++k) {
        for (int l = 0; l < k2; ++l) {
          const TwoLocusGenotype g{std::min(i, k), std::max(i, k), std::min(j, l), std::max(j, l)};
          auto& [observed, equilibrium] = probability[g];
          observed += t.freq[static_cast<std::size_t>(i * k2 + j)] *
                      t.freq[static_cast<std::size_t>(k * k2 + l)];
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
  HaplotypeInput table{3, 4, {}, 100};
  for (double pi : p) {
    for (double qj : q) table.freq.push_back(pi * qj);
  }
  EXPECT_NEAR(information_of(table), 0.0, 1e-12);
}

// 0.055978925108240124 is sum P ln(P / E) over the nine unordered genotypes of
// the 2 x 2 table, by hand (double precision, the genotype table of P and E
// written out); the reference run prints 0.055979 (see the printer tests).
TEST(KullbackLeibler, MatchesHandValue) {
  const HaplotypeInput table{2, 2, {0.442356, 0.291532, 0.245794, 0.020319}, 481};
  EXPECT_NEAR(information_of(table), 0.055978925108240124, 1e-15);
  Workspace workspace;
  EXPECT_EQ(analyse_haplotypes(table.view(), workspace).kl_information, information_of(table));
}

// A present haplotype of frequency 0 has a homozygote with P = 0 and E > 0,
// which is left out rather than entering as 0 ln 0; absent alleles drop out
// the same way.
TEST(KullbackLeibler, SkipsGenotypesOfProbabilityZero) {
  const HaplotypeInput tables[] = {
      {3, 3, {0.20, 0.05, 0.08, 0.03, 0, 0.02, 0.07, 0.29, 0.26}, 50},
      {3, 4, {0.10, 0, 0.15, 0.05, 0.12, 0, 0, 0.20, 0.02, 0, 0.18, 0.18}, 50},
      {3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 200},
      {4, 3, {0.10, 0, 0.15, 0.05, 0, 0.20, 0.12, 0, 0.08, 0.00, 0, 0.30}, 150},
  };
  for (const HaplotypeInput& table : tables) {
    SCOPED_TRACE(testing::Message() << table.alleles1 << "x" << table.alleles2);
    const double information = information_of(table);
    EXPECT_TRUE(std::isfinite(information));
    EXPECT_GT(information, 0);
    EXPECT_NEAR(information, information_by_haplotype_pairs(table), 1e-12);
    EXPECT_NEAR(information_of(table, SumForm::FAST), information_by_haplotype_pairs(table), 1e-12);
  }
}
