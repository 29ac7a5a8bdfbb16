// Phased haplotype counts of multi-allelic pairs built from the loci's
// compact codes, against counts made here from the individuals' alleles.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/dataset.h"
#include "scan/pair_input.h"

namespace {

using namespace hapdis;

// Loci of 3, 20, 300 (two-byte codes) and 70,000 names (kept as read), and a
// two-allele one (bit planes), each with untyped alleles and only some of its
// names in use, several of them the largest codes.
Dataset phased_loci(std::size_t n, std::mt19937_64& random) {
  Dataset data;
  data.source = "phased.tsv";
  for (std::size_t i = 0; i < n; ++i) data.individual_ids.push_back("i" + std::to_string(i));
  for (const std::size_t names : {3u, 20u, 300u, 70000u, 2u, 20u}) {
    LocusData locus;
    locus.name = "l" + std::to_string(data.loci.size());
    locus.phased = true;
    for (std::size_t a = 0; a < names; ++a) locus.allele_names.push_back(std::to_string(a));
    std::uniform_int_distribution<std::uint32_t> allele(0, static_cast<std::uint32_t>(std::min<std::size_t>(names, 8) - 1));
    std::uniform_int_distribution<int> untyped(0, 12);
    for (std::size_t k = 0; k < 2 * n; ++k) {
      const std::uint32_t a = allele(random);
      locus.alleles.push_back(untyped(random) == 0 ? MISSING_ALLELE : a < 3 ? a : static_cast<std::uint32_t>(names - 1 - a));
    }
    data.loci.push_back(std::move(locus));
  }
  data.group_names = {"a", "b"};
  for (std::size_t i = 0; i < n; ++i) data.group_of.push_back(i % 4 == 0 ? 1u : 0u);
  return data;
}

struct Expected {
  std::size_t in_group = 0, complete = 0;
  std::vector<std::uint32_t> alleles1, alleles2;
  std::vector<double> counts;  // K1 x K2
};

// The two haplotypes of each individual of the group typed at all four alleles.
Expected count_by_hand(const Dataset& read, std::size_t l1, std::size_t l2, std::uint32_t group) {
  Expected e;
  std::map<std::pair<std::uint32_t, std::uint32_t>, double> haplotypes;
  std::set<std::uint32_t> present1, present2;
  const std::vector<std::uint32_t>& x = read.loci[l1].alleles;
  const std::vector<std::uint32_t>& y = read.loci[l2].alleles;
  for (std::size_t i = 0; i < read.individual_ids.size(); ++i) {
    if (group != ALL_GROUPS && read.group_of[i] != group) continue;
    ++e.in_group;
    if (x[2 * i] == MISSING_ALLELE || x[2 * i + 1] == MISSING_ALLELE || y[2 * i] == MISSING_ALLELE ||
        y[2 * i + 1] == MISSING_ALLELE) {
      continue;
    }
    ++e.complete;
    for (std::size_t h = 0; h < 2; ++h) {
      haplotypes[{x[2 * i + h], y[2 * i + h]}] += 1;
      present1.insert(x[2 * i + h]);
      present2.insert(y[2 * i + h]);
    }
  }
  e.alleles1.assign(present1.begin(), present1.end());
  e.alleles2.assign(present2.begin(), present2.end());
  for (const std::uint32_t a : e.alleles1) {
    for (const std::uint32_t b : e.alleles2) e.counts.push_back(haplotypes.count({a, b}) ? haplotypes[{a, b}] : 0.0);
  }
  return e;
}

}  // namespace

// Every pair of widths (and a locus with itself), every group, with and
// without the per-individual lists, one PairInput reused throughout as the
// scan reuses it: the counts, alleles and sizes are those counted by hand.
TEST(PairInput, PhasedCountsFromCodesMatchCountsByHand) {
  std::mt19937_64 random(20270105);
  const Dataset read = phased_loci(150, random);
  Dataset compact = read;
  for (LocusData& locus : compact.loci) compact_alleles(locus);
  ASSERT_FALSE(compact.loci[0].codes8.empty());
  ASSERT_FALSE(compact.loci[2].codes16.empty());
  ASSERT_FALSE(compact.loci[3].alleles.empty());
  PairInput input;
  for (std::size_t a = 0; a < read.loci.size(); ++a) {
    for (std::size_t b = a; b < read.loci.size(); ++b) {
      // Two-allele loci hold a half-typed call as untyped: left out here.
      if (read.loci[a].allele_names.size() == 2 || read.loci[b].allele_names.size() == 2) continue;
      for (const std::uint32_t group : {ALL_GROUPS, 0u, 1u}) {
        const Expected expected = count_by_hand(read, a, b, group);
        for (const bool per_individual : {false, true}) {
          SCOPED_TRACE(testing::Message() << "loci " << a << " and " << b << ", group " << group
                                          << (per_individual ? ", with lists" : ""));
          build_pair_input(compact, {a, b, group}, true, input, per_individual);
          EXPECT_EQ(input.n_individuals, expected.in_group);
          EXPECT_EQ(input.n_complete, expected.complete);
          EXPECT_EQ(input.alleles1, expected.alleles1);
          EXPECT_EQ(input.alleles2, expected.alleles2);
          EXPECT_EQ(input.haplotype_counts, expected.counts);
          // The lists are made when asked for; counted from the codes, not at
          // all. Past 65,536 pairs of names (300 x 300, 70,000) the walk counts.
          const bool from_codes = !per_individual && read.loci[a].allele_names.size() *
                                                             read.loci[b].allele_names.size() <= 65536;
          EXPECT_EQ(input.haplotype_allele1.size(), from_codes ? 0u : 2 * expected.complete);
        }
      }
    }
  }
}

// A two-allele locus (bit planes) beside a multi-allelic one: the pair is
// still counted, with the half-typed two-allele calls left out.
TEST(PairInput, PhasedPairOfPlanesAndCodes) {
  std::mt19937_64 random(7);
  const Dataset read = phased_loci(90, random);
  Dataset compact = read;
  for (LocusData& locus : compact.loci) compact_alleles(locus);
  Dataset whole = read;
  for (LocusData& locus : whole.loci) {
    if (locus.allele_names.size() != 2) continue;
    for (std::size_t i = 0; i < 90; ++i) {
      if (locus.alleles[2 * i] == MISSING_ALLELE || locus.alleles[2 * i + 1] == MISSING_ALLELE) {
        locus.alleles[2 * i] = locus.alleles[2 * i + 1] = MISSING_ALLELE;
      }
    }
  }
  PairInput input;
  for (const std::size_t other : {0u, 1u, 2u}) {
    SCOPED_TRACE(other);
    const Expected expected = count_by_hand(whole, other, 4, ALL_GROUPS);
    build_pair_input(compact, {other, 4, ALL_GROUPS}, true, input, false);
    EXPECT_EQ(input.n_complete, expected.complete);
    EXPECT_EQ(input.alleles1, expected.alleles1);
    EXPECT_EQ(input.alleles2, expected.alleles2);
    EXPECT_EQ(input.haplotype_counts, expected.counts);
  }
}
