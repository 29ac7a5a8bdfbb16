// The popcount kernels of two-allele bit planes against counting the
// individuals one by one, on small hand-checked sites and on random ones
// whose sizes straddle the 64-bit words.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "core/two_allele_bits.h"

namespace {

using namespace hapdis;

// An individual's call at a site: both alleles (0 or 1), or untyped.
struct Call {
  int first;   // -1: untyped
  int second;
};

std::vector<std::uint64_t> planes_of(const std::vector<Call>& calls) {
  std::vector<std::uint64_t> planes(bit_plane_words(calls.size()), 0);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].first < 0) continue;
    set_typed_individual(planes, i, static_cast<unsigned>(calls[i].first), static_cast<unsigned>(calls[i].second));
  }
  return planes;
}

TEST(TwoAlleleBits, HandCountedTable) {
  // Individuals: (0/0, 0/0), (0/1, 1/1), (1/0, 0/1), (1/1, untyped), (untyped, 0/0), (1/1, 1/0).
  const std::vector<Call> site1 = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {-1, -1}, {1, 1}};
  const std::vector<Call> site2 = {{0, 0}, {1, 1}, {0, 1}, {-1, -1}, {0, 0}, {1, 0}};
  const std::array<std::uint64_t, 9> genotypes = two_allele_genotype_counts(planes_of(site1), planes_of(site2));
  // Jointly typed: 0/0-0/0, het-hom1, het-het, hom1-het.
  const std::array<std::uint64_t, 9> expected_genotypes = {1, 0, 0, 0, 1, 1, 0, 1, 0};
  EXPECT_EQ(genotypes, expected_genotypes);
  // Haplotypes, first copy with first copy: (0,0) (0,0) | (0,1) (1,1) | (1,0) (0,1) | (1,1) (1,0).
  const std::array<std::uint64_t, 4> haplotypes = two_allele_haplotype_counts(planes_of(site1), planes_of(site2));
  const std::array<std::uint64_t, 4> expected_haplotypes = {2, 2, 2, 2};
  EXPECT_EQ(haplotypes, expected_haplotypes);
}

TEST(TwoAlleleBits, RandomSitesAgreeWithCountingOneByOne) {
  std::mt19937_64 random(7);
  for (const std::size_t n : {1u, 63u, 64u, 65u, 127u, 128u, 300u, 2000u}) {
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(testing::Message() << n << " individuals, trial " << trial);
      const double missing = trial % 4 == 0 ? 0.0 : 0.1 * (trial % 4);
      const double p1 = std::uniform_real_distribution<double>(0, 1)(random);
      const double p2 = trial % 5 == 0 ? 0.0 : std::uniform_real_distribution<double>(0, 1)(random);
      std::vector<Call> site1(n), site2(n);
      std::bernoulli_distribution untyped(missing), one1(p1), one2(p2);
      for (std::size_t i = 0; i < n; ++i) {
        site1[i] = untyped(random) ? Call{-1, -1} : Call{one1(random) ? 1 : 0, one1(random) ? 1 : 0};
        site2[i] = untyped(random) ? Call{-1, -1} : Call{one2(random) ? 1 : 0, one2(random) ? 1 : 0};
      }
      // Every individual, and a random subset of them (a group) given as a mask.
      std::vector<bool> in_group(n);
      std::vector<std::uint64_t> mask((n + 63) / 64, 0);
      for (std::size_t i = 0; i < n; ++i) {
        in_group[i] = (random() % 3) != 0;
        if (in_group[i]) mask[i / 64] |= std::uint64_t{1} << (i % 64);
      }
      for (const bool grouped : {false, true}) {
        std::array<std::uint64_t, 9> genotypes{};
        std::array<std::uint64_t, 4> haplotypes{};
        for (std::size_t i = 0; i < n; ++i) {
          if (site1[i].first < 0 || site2[i].first < 0 || (grouped && !in_group[i])) continue;
          ++genotypes[static_cast<std::size_t>(3 * (site1[i].first + site1[i].second) + site2[i].first + site2[i].second)];
          ++haplotypes[static_cast<std::size_t>(2 * site1[i].first + site2[i].first)];
          ++haplotypes[static_cast<std::size_t>(2 * site1[i].second + site2[i].second)];
        }
        const std::span<const std::uint64_t> among = grouped ? std::span<const std::uint64_t>(mask) : std::span<const std::uint64_t>();
        EXPECT_EQ(two_allele_genotype_counts(planes_of(site1), planes_of(site2), among), genotypes) << grouped;
        EXPECT_EQ(two_allele_haplotype_counts(planes_of(site1), planes_of(site2), among), haplotypes) << grouped;
      }
    }
  }
}

}  // namespace

namespace {

// The planes of a whole site, a word at a time, against setting each
// individual's bits: sizes around the words, calls with one copy untyped.
TEST(TwoAlleleBits, WholeSitePlanesAreThoseOfEachIndividual) {
  constexpr std::uint32_t missing = 0xffffffffu;
  std::mt19937_64 random(64);
  for (const std::size_t n : {1u, 2u, 63u, 64u, 65u, 127u, 128u, 200u}) {
    std::vector<std::uint32_t> alleles;
    std::vector<std::uint64_t> expected(bit_plane_words(n), 0);
    for (std::size_t i = 0; i < n; ++i) {
      const auto pick = [&] { return random() % 5 == 0 ? missing : static_cast<std::uint32_t>(random() % 2); };
      const std::uint32_t a = pick(), b = pick();
      alleles.push_back(a);
      alleles.push_back(b);
      if (a != missing && b != missing) set_typed_individual(expected, i, a, b);
    }
    EXPECT_EQ(two_allele_bit_planes(alleles, missing), expected) << n << " individuals";
  }
}

}  // namespace
