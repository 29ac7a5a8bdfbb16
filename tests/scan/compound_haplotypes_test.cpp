// The haplotypes a compound locus lists: a small case worked by hand, and
// on random data with untyped alleles, every haplotype that the multi-locus
// EM gives a frequency, over any group and either choice of individuals,
// among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/haplotype_em.h"
#include "model/dataset.h"
#include "model/pair_job.h"
#include "run/haplotypes_run.h"
#include "small_datasets.h"

namespace {

using namespace hapdis;
using namespace hapdis::test;

constexpr std::uint32_t U = MISSING_ALLELE;

// A 1/2, B 1/1, C 1/2: 1~1~1, 1~1~2, 2~1~1, 2~1~2. A 3/3, B 2/2, C untyped:
// 3~2. A untyped, B 1/1, C 1/1: every A allele goes on with 1 at B (this
// individual agrees with each), and each x~1 with 1 at C. No individual typed
// at C agrees with 3~2: it goes on with every allele typed at C.
TEST(CompoundHaplotypes, WorkedByHand) {
  const std::vector<std::vector<std::uint32_t>> loci = {{0, 1, 2, 2, U, U}, {0, 0, 1, 1, 0, 0}, {0, 1, U, U, 0, 0}};
  Dataset data = data_of(loci, 3);
  const CompoundLocus compound = compound_locus(data, "A~B~C", 100);
  ASSERT_TRUE(compound.index.has_value());
  EXPECT_EQ(data.loci[*compound.index].allele_names,
            (std::vector<std::string>{"1~1~1", "1~1~2", "2~1~1", "2~1~2", "3~1~1", "3~2~1", "3~2~2"}));
  EXPECT_EQ(compound.haplotypes, 7u);
  // A limit below them refuses the compound, counting as far as it went: A's
  // 3 alleles fit in 3, A~B's 4 haplotypes do not.
  Dataset again = data_of(loci, 3);
  const CompoundLocus refused = compound_locus(again, "A~B~C", 3);
  EXPECT_FALSE(refused.index.has_value());
  EXPECT_TRUE(refused.too_many);
  EXPECT_EQ(refused.haplotypes, 4u);
  EXPECT_EQ(refused.loci_counted, 2u);
  EXPECT_EQ(again.loci.size(), 3u);
}

TEST(CompoundHaplotypes, HoldEveryHaplotypeTheEstimateGivesAFrequency) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 30; ++trial) {
    const std::size_t n = 10 + random() % 10;
    const auto alleles = static_cast<std::uint32_t>(2 + random() % 3);
    std::vector<std::vector<std::uint32_t>> loci(4, std::vector<std::uint32_t>(2 * n));
    for (auto& locus : loci) {
      for (std::size_t i = 0; i < n; ++i) {
        const bool untyped = random() % 5 == 0;
        locus[2 * i] = untyped ? U : static_cast<std::uint32_t>(random() % alleles);
        locus[2 * i + 1] = untyped ? U : static_cast<std::uint32_t>(random() % alleles);
      }
    }
    Dataset data = data_of(loci, alleles);
    data.group_names = {"x", "y"};
    for (std::size_t i = 0; i < n; ++i) data.group_of.push_back(static_cast<std::uint32_t>(random() % 2));
    const CompoundLocus compound = compound_locus(data, "C~A~B", 1000);
    ASSERT_TRUE(compound.index.has_value());
    const LocusData& listed = data.loci[*compound.index];
    const std::vector<std::size_t> members{2, 0, 1};
    for (const std::uint32_t group : {ALL_GROUPS, 0u, 1u}) {
      for (const bool complete_only : {false, true}) {
        HaplotypeData pair = haplotype_data(data, {2, 0, 1, 3}, group, complete_only);
        if (pair.individuals() == 0) continue;
        HaplotypeEmSettings em;
        em.starts = 10;
        em.seed = static_cast<std::uint64_t>(trial);
        HaplotypeFit fit;
        try {
          fit = fit_multilocus_haplotypes(pair, em);
        } catch (const std::invalid_argument&) {
          continue;  // a locus typed in none of this group's individuals
        }
        for (std::size_t h = 0; h < fit.freq.size(); ++h) {
          if (fit.freq[h] <= 0) continue;
          bool found = false;
          for (std::size_t k = 0; !found && k < listed.allele_names.size(); ++k) {
            found = true;
            for (std::size_t l = 0; l < 3; ++l) found = found && listed.haplotypes[3 * k + l] == fit.haplotypes_at(h, l);
          }
          EXPECT_TRUE(found) << "trial " << trial << ", group " << group << ", haplotype " << h;
        }
      }
    }
  }
}

}  // namespace
