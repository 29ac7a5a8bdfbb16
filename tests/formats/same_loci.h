// The loci of two data sets compared field by field, for the readers' tests
// that read the same data two ways (compressed and plain, one block and many).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "model/dataset.h"

inline void expect_same_loci(const hapdis::Dataset& got, const hapdis::Dataset& expected) {
  ASSERT_EQ(got.loci.size(), expected.loci.size());
  for (std::size_t k = 0; k < got.loci.size(); ++k) {
    EXPECT_EQ(got.loci[k].name, expected.loci[k].name);
    EXPECT_EQ(got.loci[k].allele_names, expected.loci[k].allele_names);
    EXPECT_EQ(got.loci[k].alleles, expected.loci[k].alleles);
    EXPECT_EQ(got.loci[k].phased, expected.loci[k].phased);
    EXPECT_EQ(got.loci[k].position.chrom, expected.loci[k].position.chrom);
    EXPECT_EQ(got.loci[k].position.pos, expected.loci[k].position.pos);
  }
}
