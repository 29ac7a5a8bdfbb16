// Blocks of Gabriel et al.: the haplotypes a genotype table fixes, the D'
// interval at hand-checked extremes and under relabelling, and the block
// rules on interval tables worked out by hand.
#include "core/ld_blocks.h"

#include <gtest/gtest.h>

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
