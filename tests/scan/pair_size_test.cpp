// Pairs too large to analyse: genotype counts past 32 bits, loci with more
// alleles than the scan analyses, and genotype tables too large to lay out,
// each refused in words that name the locus or the table, never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/pair_data.h"
#include "model/input_error.h"
#include "scan/pair_input.h"
#include "scan/scan.h"

namespace {

using namespace hapdis;

// Individuals i = 0..n-1 with alleles a(i) and b(i) at each locus given.
struct LocusSpec {
  std::string name;
  std::size_t alleles;                    // names x0, x1, ...
  std::uint32_t (*first)(std::size_t i);  // allele index of the individual's first allele
  std::uint32_t (*second)(std::size_t i);
};

Dataset data_set(std::size_t individuals, const std::vector<LocusSpec>& loci) {
  Dataset data;
  data.source = "many.tsv";
  for (std::size_t i = 0; i < individuals; ++i) data.individual_ids.push_back("i" + std::to_string(i));
  for (const LocusSpec& spec : loci) {
    LocusData locus;
    locus.name = spec.name;
    for (std::size_t a = 0; a < spec.alleles; ++a) locus.allele_names.push_back("x" + std::to_string(a));
    for (std::size_t i = 0; i < individuals; ++i) {
      locus.alleles.push_back(spec.first(i));
      locus.alleles.push_back(spec.second(i));
    }
    data.loci.push_back(std::move(locus));
  }
  return data;
}

std::uint32_t even(std::size_t i) { return static_cast<std::uint32_t>(2 * i); }
std::uint32_t odd(std::size_t i) { return static_cast<std::uint32_t>(2 * i + 1); }
std::uint32_t zero(std::size_t) { return 0; }
std::uint32_t one(std::size_t) { return 1; }

// 50,000 individuals with two alleles of their own at locus a (100,000
// alleles in all) and the genotype 0/1 at locus b.
Dataset hundred_thousand_alleles() {
  return data_set(50000, {{"a", 100000, even, odd}, {"b", 2, zero, one}, {"c", 2, one, one}});
}

TEST(GenotypeCount, IsExactPastThirtyTwoBits) {
  // k(k + 1)/2 by hand; 65,536 alleles pass 2^31 - 1, 92,682 pass 2^32.
  const struct {
    std::int64_t k, count;
  } cases[] = {{0, 0},          {1, 1},          {50, 1275},           {65535, 2147450880},
               {65536, 2147516416}, {92682, 4295022903}, {100000, 5000050000}, {1000000, 500000500000}};
  for (const auto& c : cases) EXPECT_EQ(genotype_count(c.k), c.count) << c.k;
}

TEST(PairSize, ALocusWithTooManyAllelesIsRefusedWhenThePairsAreListed) {
  const Dataset data = hundred_thousand_alleles();
  try {
    list_pairs(data, {0, 1, 2}, {});
    FAIL() << "100,000 alleles listed";
  } catch (const InputError& error) {
    EXPECT_STREQ(error.what(), "hapdis-scan: many.tsv: locus a has 100000 alleles; at most 1024 are analysed");
  }
  // Without locus a, the others are listed.
  EXPECT_EQ(list_pairs(data, {1, 2}, {}).size(), 1u);
  // So are loci of exactly the most alleles analysed.
  const Dataset most = data_set(MAX_ANALYSED_ALLELES / 2, {{"a", MAX_ANALYSED_ALLELES, even, odd}, {"b", 2, zero, one}});
  EXPECT_EQ(list_pairs(most, {0, 1}, {}).size(), 1u);
}

TEST(PairSize, ABuiltPairWithTooManyAllelesIsAProblemNotACrash) {
  // A caller that skips the listing's check (the genotype map of 100,000
  // alleles once took a negative size and wrote out of bounds).
  const Dataset data = hundred_thousand_alleles();
  PairInput input;
  EXPECT_THROW(build_pair_input(data, {0, 1, ALL_GROUPS}, false, input), PairTooLarge);
  Workspace workspace;
  const PairResult result = analyse_pair(data, {0, 1, ALL_GROUPS}, {}, input, workspace);
  EXPECT_FALSE(result.analysed);
  EXPECT_EQ(result.problem, "locus a has 100000 alleles; at most 1024 are analysed");
  // The input serves the next pair.
  const PairResult next = analyse_pair(data, {1, 2, ALL_GROUPS}, {}, input, workspace);
  EXPECT_TRUE(next.analysed);
  EXPECT_EQ(next.n_complete, 50000u);
}

TEST(PairSize, AGenotypeTableTooLargeToLayOutNamesItsSize) {
  // 8,200 individuals, each with a genotype of its own at both loci (128
  // alleles form 8,256 genotypes): 8,200 x 8,200 cells, more than 2^26.
  struct Genotypes {
    std::vector<std::uint32_t> high, low;
  };
  static Genotypes g;
  for (std::uint32_t h = 0; h < 128 && g.high.size() < 8200; ++h) {
    for (std::uint32_t l = 0; l <= h && g.high.size() < 8200; ++l) {
      g.high.push_back(h);
      g.low.push_back(l);
    }
  }
  auto high = [](std::size_t i) { return g.high[i]; };
  auto low = [](std::size_t i) { return g.low[i]; };
  const Dataset data = data_set(8200, {{"a", 128, high, low}, {"b", 128, high, low}});
  PairInput input;
  Workspace workspace;
  const PairResult result = analyse_pair(data, {0, 1, ALL_GROUPS}, {}, input, workspace);
  EXPECT_FALSE(result.analysed);
  EXPECT_EQ(result.problem, "its genotype table would have 8200 x 8200 cells, more than the 67108864 that fit in memory");
}

}  // namespace
