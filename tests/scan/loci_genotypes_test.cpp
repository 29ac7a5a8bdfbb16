// The genotype counts the loci table tests: each individual of the group
// typed at both alleles counted once in its unordered genotype, on the
// square of few alleles and on the triangle of many alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/dataset.h"
#include "model/pair_job.h"
#include "run/loci_run.h"

namespace {

using namespace hapdis;

constexpr std::uint32_t M = MISSING_ALLELE;

// A locus of k alleles with the given allele indices, two per individual.
LocusData locus(std::size_t k, std::vector<std::uint32_t> alleles) {
  LocusData site;
  site.name = "L" + std::to_string(k);
  for (std::size_t a = 0; a < k; ++a) site.allele_names.push_back(std::to_string(a));
  site.alleles = std::move(alleles);
  return site;
}

TEST(LocusGenotypes, CountsEachTypedIndividualOnceInItsGroup) {
  // Six individuals, groups 0 1 0 0 1 0; the same genotypes at a locus of 3
  // alleles (counted on a square) and at one of 300 (on the triangle).
  Dataset data;
  data.individual_ids = {"i1", "i2", "i3", "i4", "i5", "i6"};
  data.group_names = {"north", "south"};
  data.group_of = {0, 1, 0, 0, 1, 0};
  const std::vector<std::uint32_t> few = {2, 0, 0, 2, 1, 1, M, 1, 2, 2, 0, M};
  std::vector<std::uint32_t> many = few;
  for (std::uint32_t& a : many) a = a == M ? M : a * 149;  // alleles 0, 149, 298 of 300
  data.loci = {locus(3, few), locus(300, many)};
  struct Case {
    std::uint32_t group;
    std::vector<std::uint64_t> counts;  // (0,0) (1,0) (1,1) (2,0) (2,1) (2,2), by hand
  };
  const Case cases[] = {
      {ALL_GROUPS, {0, 0, 1, 2, 0, 1}},  // 2/0, 0/2, 1/1, 2/2; 4th and 6th untyped
      {0, {0, 0, 1, 1, 0, 0}},           // i1 2/0, i3 1/1
      {1, {0, 0, 0, 1, 0, 1}},           // i2 0/2, i5 2/2
  };
  for (const Case& c : cases) {
    const HweInput small = locus_genotypes(data, 0, c.group);
    EXPECT_EQ(small.alleles, 3u);
    EXPECT_EQ(small.counts, c.counts) << "group " << c.group;
    const HweInput large = locus_genotypes(data, 1, c.group);
    ASSERT_EQ(large.alleles, 300u);
    std::uint64_t total = 0;
    for (const std::uint64_t n : large.counts) total += n;
    const std::size_t index[3] = {0, 149, 298};
    std::uint64_t listed = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j <= i; ++j) {
        EXPECT_EQ(large.at(index[i], index[j]), c.counts[i * (i + 1) / 2 + j]) << "group " << c.group;
        listed += large.at(index[i], index[j]);
      }
    }
    EXPECT_EQ(total, listed) << "counts outside the genotypes present, group " << c.group;
  }
}

TEST(LocusGenotypes, TwoAllelesFromBitPlanesAsFromTheAlleles) {
  // 70 individuals (two words of planes), groups alternating; individual i
  // has genotype i % 4: 0/0, 0/1, 1/1, untyped (once 1/M, once M/0), so that
  // by hand the whole set counts 18 0/0, 18 0/1, 17 1/1, and group 0 (the
  // even ones: genotypes 0/0 and 1/1) 18 and 17 of them, no heterozygote.
  Dataset data;
  std::vector<std::uint32_t> alleles;
  for (std::uint32_t i = 0; i < 70; ++i) {
    data.individual_ids.push_back("i" + std::to_string(i));
    data.group_of.push_back(i % 2);
    const std::uint32_t g = i % 4;
    alleles.push_back(g == 0 ? 0 : g == 3 ? (i % 8 == 3 ? 1 : M) : g == 1 ? 0 : 1);
    alleles.push_back(g == 0 ? 0 : g == 3 ? (i % 8 == 3 ? M : 0) : 1);
  }
  data.group_names = {"even", "odd"};
  LocusData plain = locus(2, alleles);
  LocusData planes = plain;
  compact_alleles(planes);
  ASSERT_TRUE(planes.alleles.empty());
  ASSERT_FALSE(planes.bit_planes.empty());
  data.loci = {plain, planes};
  prepare_group_masks(data);
  struct Case {
    std::uint32_t group;
    std::vector<std::uint64_t> counts;  // 0/0, 0/1, 1/1
  };
  const Case cases[] = {{ALL_GROUPS, {18, 18, 17}}, {0, {18, 0, 17}}, {1, {0, 18, 0}}};
  for (const Case& c : cases) {
    EXPECT_EQ(locus_genotypes(data, 0, c.group).counts, c.counts) << "alleles, group " << c.group;
    EXPECT_EQ(locus_genotypes(data, 1, c.group).counts, c.counts) << "bit planes, group " << c.group;
  }
}

}  // namespace
