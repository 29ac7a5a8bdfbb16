// Genotype numbering and the packed haplotype slots.
#include <gtest/gtest.h>

#include "driver/analysis_state.h"
#include "test_support.h"

TEST(GenotypeIndex, OrdersByLargerThenSmallerAllele) {
  struct Case { int a, b, index; };
  const Case cases[] = {{1, 1, 0}, {2, 1, 1}, {1, 2, 1}, {2, 2, 2}, {3, 1, 3},
                        {3, 2, 4}, {3, 3, 5}, {4, 1, 6}, {50, 50, 1274}, {50, 1, 1225}};
  for (const Case& c : cases) {
    EXPECT_EQ(genotype_index(c.a, c.b), c.index) << c.a << "/" << c.b;
  }
}

TEST(GenotypeIndex, IsTheRunningCountOfTheGenotypeLoop) {
  int running = 0;
  for (int high = 1; high <= MAX_ALLELES; ++high) {
    for (int low = 1; low <= high; ++low, ++running) {
      ASSERT_EQ(genotype_index(high, low), running);
      ASSERT_EQ(genotype_index(low, high), running);
    }
  }
  EXPECT_EQ(running, MAX_GENOTYPES);
  EXPECT_EQ(genotype_count(MAX_ALLELES), MAX_GENOTYPES);
}

TEST(HaplotypeSlot, PacksRowsWithTheRunsRowLength) {
  // With three locus-2 alleles haplotype (2, 1) is slot 3, not 50.
  EXPECT_EQ(haplotype_slot(3, 2, 1), 3);
  EXPECT_EQ(haplotype_slot(3, 1, 1), 0);
  EXPECT_EQ(haplotype_slot(50, 50, 50), 2499);
}

TEST(AnalysisState, StartsAtZero) {
  const auto state = make_state();
  EXPECT_EQ(state->alleles1, 0);
  EXPECT_EQ(state->alleles2, 0);
  for (double f : state->allele_freq1) EXPECT_EQ(f, 0);
  EXPECT_EQ(state->genotype_counts[MAX_GENOTYPES - 1][MAX_GENOTYPES - 1], 0);
}
