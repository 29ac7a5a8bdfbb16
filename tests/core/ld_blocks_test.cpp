// Blocks of Gabriel et al.: the haplotypes a genotype table fixes, the D'
// interval at hand-checked extremes and under relabelling, and the block
// rules on interval tables worked out by hand.
#include "core/ld_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace hapdis {
namespace {

TEST(TwoSiteHaplotypes, GenotypesGiveTheirKnownHaplotypes) {
  // g[3x + y]: 5 of (0,0), 3 of (0,1), 2 of (1,2), 4 double heterozygotes, 1 of (2,2).
  const TwoSiteHaplotypes h = haplotypes_of_genotypes({5, 3, 0, 0, 4, 2, 0, 0, 1});
  EXPECT_EQ(h.known[0], 2 * 5 + 3);  // 00: both copies of (0,0), one of (0,1)
  EXPECT_EQ(h.known[1], 3 + 2);      // 01: the other copy of (0,1), one of (1,2)
  EXPECT_EQ(h.known[2], 0);
  EXPECT_EQ(h.known[3], 2 + 2 * 1);  // 11
  EXPECT_EQ(h.double_het, 4);
}

TEST(DprimeInterval, CompleteLdAndIndependence) {
  // Two haplotypes only, 100 of them: D' = 1 with a tight interval.
  const DprimeInterval complete = dprime_interval(haplotypes_of_phased({60, 0, 0, 40}));
  EXPECT_EQ(complete.hi, 100);
  EXPECT_GE(complete.lo, 90);
  // Exact independence in 4,000 haplotypes: D' = 0, interval near 0.
  const DprimeInterval none = dprime_interval(haplotypes_of_phased({1000, 1000, 1000, 1000}));
  EXPECT_EQ(none.lo, 0);
  EXPECT_LE(none.hi, 10);
}

TEST(DprimeInterval, SameUnderRelabellingOfAlleles) {
  // Swapping the alleles of a site (or the sites) leaves |D'| and its interval.
  const TwoSiteHaplotypes pair{{30, 5, 8, 20}, 6};
  const DprimeInterval base = dprime_interval(pair);
  const DprimeInterval swapped_site2 = dprime_interval({{5, 30, 20, 8}, 6});
  const DprimeInterval swapped_sites = dprime_interval({{30, 8, 5, 20}, 6});
  EXPECT_EQ(base.lo, swapped_site2.lo);
  EXPECT_EQ(base.hi, swapped_site2.hi);
  EXPECT_EQ(base.lo, swapped_sites.lo);
  EXPECT_EQ(base.hi, swapped_sites.hi);
  EXPECT_LT(base.lo, base.hi);
}

// Every table of a few individuals or haplotypes, and random ones of 20 to
// 4,000 individuals with common and rare alleles, from independence to
// complete LD, for the comparisons of the fast paths with the whole grid.
void for_each_test_pair(const std::function<void(const TwoSiteHaplotypes&)>& visit) {
  // Every 3 x 3 table with at most 5 individuals.
  std::array<std::uint64_t, 9> g{};
  const auto tables = [&](auto&& self, std::size_t cell, std::uint64_t left) -> void {
    if (cell == 8) {
      g[8] = left;
      visit(haplotypes_of_genotypes(g));
      return;
    }
    for (std::uint64_t k = 0; k <= left; ++k) {
      g[cell] = k;
      self(self, cell + 1, left - k);
    }
  };
  for (std::uint64_t n = 1; n <= 5; ++n) tables(tables, 0, n);
  for (std::uint64_t a = 0; a <= 24; ++a)
    for (std::uint64_t b = 0; a + b <= 24; ++b)
      for (std::uint64_t c = 0; a + b + c <= 24; ++c) visit(haplotypes_of_phased({a, b, c, 24 - a - b - c}));
  // Random tables: haplotypes drawn with allele frequencies p, q and D = D' Dmax,
  // paired into individuals.
  std::mt19937_64 random(20020621);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int draw = 0; draw < 8000; ++draw) {
    const auto frequency = [&] { return unit(random) < 0.3 ? 0.002 + 0.05 * unit(random) : 0.05 + 0.9 * unit(random); };
    const double p = frequency(), q = frequency();
    const double dprime = draw % 3 == 0 ? 0 : (draw % 3 == 1 ? 1 : -1) * unit(random);
    const double dmax = dprime > 0 ? std::min(p * (1 - q), (1 - p) * q) : std::min(p * q, (1 - p) * (1 - q));
    const double d = dprime * dmax;
    const std::array<double, 4> h{(1 - p) * (1 - q) + d, (1 - p) * q - d, p * (1 - q) - d, p * q + d};
    const auto haplotype = [&] {
      const double u = unit(random) * (h[0] + h[1] + h[2] + h[3]);
      return u < h[0] ? 0 : u < h[0] + h[1] ? 1 : u < h[0] + h[1] + h[2] ? 2 : 3;
    };
    const auto individuals = static_cast<int>(20 + unit(random) * (draw % 10 == 0 ? 3980 : 480));
    std::array<std::uint64_t, 9> counts{};
    for (int i = 0; i < individuals; ++i) {
      const int first = haplotype(), second = haplotype();
      counts[static_cast<std::size_t>(3 * (first / 2 + second / 2) + first % 2 + second % 2)]++;
    }
    visit(haplotypes_of_genotypes(counts));
  }
}

std::string describe(const TwoSiteHaplotypes& pair) {
  std::ostringstream text;
  text << "known " << pair.known[0] << " " << pair.known[1] << " " << pair.known[2] << " " << pair.known[3]
       << ", double heterozygotes " << pair.double_het;
  return text.str();
}

// The interval from the points that can count equals the one from every
// point of the grid.
TEST(DprimeInterval, PointsThatCountGiveTheWholeGridsEnds) {
  std::size_t compared = 0, mismatched = 0;
  for_each_test_pair([&](const TwoSiteHaplotypes& pair) {
    const DprimeInterval fast = dprime_interval(pair), every = dprime_interval_every_point(pair);
    ++compared;
    if ((fast.lo != every.lo || fast.hi != every.hi) && ++mismatched <= 5)
      ADD_FAILURE() << describe(pair) << ": " << fast.lo << "-" << fast.hi << " against " << every.lo << "-"
                    << every.hi;
  });
  EXPECT_EQ(mismatched, 0u) << "of " << compared;
}

// The calls settled by bounds are those of the whole grid's interval, under
// the default rules and under rules whose thresholds fall elsewhere.
TEST(DprimeCall, SameAsTheCallOfTheWholeGridsInterval) {
  BlockRules strict, lenient;
  strict.strong_lowci = 0.9, strict.strong_highci = 0.995, strict.recomb_highci = 0.6;
  lenient.strong_lowci = 0.3, lenient.strong_highci = 0.5, lenient.recomb_highci = 0.99;
  std::size_t compared = 0, mismatched = 0;
  for_each_test_pair([&](const TwoSiteHaplotypes& pair) {
    const DprimeInterval every = dprime_interval_every_point(pair);
    for (const BlockRules& rules : {BlockRules{}, strict, lenient}) {
      const PairCall fast = dprime_call(pair, rules), whole = call_of(every, rules);
      ++compared;
      if ((fast.lo_strong != whole.lo_strong || fast.hi_strong != whole.hi_strong ||
           fast.recombination != whole.recombination || fast.lo_two_sites != whole.lo_two_sites ||
           fast.lo_small != whole.lo_small) &&
          ++mismatched <= 5)
        ADD_FAILURE() << describe(pair) << " (interval " << every.lo << "-" << every.hi << ", strong_lowci "
                      << rules.strong_lowci << "): calls lo " << fast.lo_strong << fast.lo_two_sites << fast.lo_small
                      << " hi " << fast.hi_strong << fast.recombination << " against lo " << whole.lo_strong
                      << whole.lo_two_sites << whole.lo_small << " hi " << whole.hi_strong << whole.recombination;
    }
  });
  EXPECT_EQ(mismatched, 0u) << "of " << compared;
}

// The calls of an interval, at each side of every threshold.
TEST(DprimeCall, CallsOfAnIntervalAtTheThresholds) {
  const BlockRules rules;  // strong: lo >= 0.70 and hi >= 0.98; recombination: hi < 0.90
  struct Case {
    DprimeInterval c;
    bool lo_strong, hi_strong, recombination, lo_two_sites, lo_small;
  } cases[] = {
      {{70, 98}, true, true, false, false, true},  {{69, 98}, false, true, false, false, true},
      {{81, 97}, true, false, false, true, true},  {{80, 90}, true, false, false, false, true},
      {{50, 89}, false, false, true, false, true}, {{49, 100}, false, true, false, false, false},
  };
  for (const Case& k : cases) {
    const PairCall call = call_of(k.c, rules);
    EXPECT_EQ(call.lo_strong, k.lo_strong) << k.c.lo << "-" << k.c.hi;
    EXPECT_EQ(call.hi_strong, k.hi_strong) << k.c.lo << "-" << k.c.hi;
    EXPECT_EQ(call.recombination, k.recombination) << k.c.lo << "-" << k.c.hi;
    EXPECT_EQ(call.lo_two_sites, k.lo_two_sites) << k.c.lo << "-" << k.c.hi;
    EXPECT_EQ(call.lo_small, k.lo_small) << k.c.lo << "-" << k.c.hi;
  }
}

// An interval table for sites 1 kb apart: every pair the given `fill`, with
// the listed pairs replaced.
struct Set {
  std::size_t i, j;
  DprimeInterval c;
};
std::vector<std::vector<DprimeInterval>> table(std::size_t n, DprimeInterval fill, const std::vector<Set>& sets) {
  std::vector<std::vector<DprimeInterval>> t(n);
  for (std::size_t i = 0; i < n; ++i) t[i].assign(n - i - 1, fill);
  for (const Set& s : sets) t[s.i][s.j - s.i - 1] = s.c;
  return t;
}
std::vector<std::int64_t> positions(std::size_t n) {
  std::vector<std::int64_t> p;
  for (std::size_t i = 0; i < n; ++i) p.push_back(1000 * static_cast<std::int64_t>(i + 1));
  return p;
}

constexpr DprimeInterval STRONG{90, 100}, RECOMB{10, 60}, UNSURE{40, 100};

TEST(FindBlocks, RulesOnHandMadeTables) {
  const BlockRules rules;
  // Sites 0-5 all in strong LD but pair (1, 4), which shows recombination:
  // 0-5 has 14 strong of 15 informative (0.93 < 0.95), 0-4 and 1-5 9 of 10;
  // of the four-site blocks 0-3 and 2-5 (all strong), 0-3 comes first (the
  // same span, the earlier site) and 2-5 overlaps it; every three-site block
  // overlaps 0-3 too, and 4-5 is what is left.
  {
    const auto t = table(6, STRONG, {{1, 4, RECOMB}});
    const std::vector<LdBlock> blocks = find_blocks(positions(6), t, rules);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].first, 0u);
    EXPECT_EQ(blocks[0].last, 3u);
    EXPECT_EQ(blocks[1].first, 4u);
    EXPECT_EQ(blocks[1].last, 5u);
  }
  // Uninformative pairs do not count against a long block: six sites, the
  // ends strong, 3 strong and 12 unsure pairs: one block of all six.
  {
    const auto t = table(6, UNSURE, {{0, 5, STRONG}, {1, 3, STRONG}, {2, 4, STRONG}});
    const std::vector<LdBlock> blocks = find_blocks(positions(6), t, rules);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].first, 0u);
    EXPECT_EQ(blocks[0].last, 5u);
  }
  // A two-site block needs a lower bound above 0.80: 80 is not enough, 81 is.
  for (const int lo : {80, 81}) {
    const auto t = table(2, {lo, 100}, {});
    EXPECT_EQ(find_blocks(positions(2), t, rules).size(), lo == 81 ? 1u : 0u) << lo;
  }
  // ... and its sites at most 20 kb apart.
  EXPECT_TRUE(find_blocks({1000, 22000}, table(2, STRONG, {}), rules).empty());
  EXPECT_EQ(find_blocks({1000, 21000}, table(2, STRONG, {}), rules).size(), 1u);
  // A three-site block: every pair's upper bound at least 0.98; an unsure pair
  // with 0.97 leaves only its strong two-site part.
  {
    const auto t = table(3, STRONG, {{1, 2, {75, 97}}});
    const std::vector<LdBlock> blocks = find_blocks(positions(3), t, rules);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].last - blocks[0].first, 1u);
  }
  // Pairs beyond max_kb are not compared: with a reach of 2.5 kb sites 0 and
  // 3 are never a pair, and no block spans them.
  {
    BlockRules near = rules;
    near.max_kb = 2.5;
    std::vector<std::vector<DprimeInterval>> t(4);
    for (std::size_t i = 0; i < 4; ++i) t[i].assign(last_partner(positions(4), i, near.max_kb) - i, STRONG);
    EXPECT_EQ(t[0].size(), 2u);
    const std::vector<LdBlock> blocks = find_blocks(positions(4), t, near);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].last - blocks[0].first, 2u);  // three sites, 2 kb
  }
}

}  // namespace
}  // namespace hapdis
