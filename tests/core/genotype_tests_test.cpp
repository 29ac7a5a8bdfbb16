// The genotype-table tests: Pearson and likelihood-ratio chi-squares of the
// two-locus genotype table against independence, their degrees of freedom, and
// the allelic-association statistic from the EM log-likelihoods.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/analysis_steps.h"
#include "core/pair_analysis.h"
#include "core_inputs.h"
#include "formats/pair_file.h"
#include "test_support.h"

using namespace hapdis;
using namespace hapdis::test;

namespace {

// The tally of a table and its two chi-squares, as the analysis forms them.
struct Tested {
  GenotypeTally tally;
  std::vector<double> row_totals, column_totals;
  GenotypeTests tests;
};

Tested tested(const GenotypeInput& table) {
  Workspace workspace;
  Tested t;
  t.tally = tally_genotypes(table.view(), true, workspace.buffers());
  t.row_totals = t.tally.row_totals;
  t.column_totals = t.tally.column_totals;
  t.tests = genotype_table_chisq(table.view(), t.tally, workspace.buffers(), PValueTail::LEGACY);
  return t;
}

const std::vector<double> example = {10, 5, 1, 6, 8, 2, 1, 2, 5};

}  // namespace

TEST(GenotypeTableStatistics, TheTwoByTwoExample) {
  const GenotypeInput table = GenotypeInput::full(2, 2, example);
  const Tested t = tested(table);
  // The totals the walk over the table forms.
  EXPECT_EQ(t.tally.sample_size, 40);
  EXPECT_EQ(t.row_totals, (std::vector<double>{16, 16, 8}));
  EXPECT_EQ(t.column_totals, (std::vector<double>{17, 15, 8}));
  // By hand with exact fractions: X2 = sum O^2/E - n = 11137/816, and
  // G = 2 sum O ln(O n / (R C)) = 12.10960489169302511...
  EXPECT_NEAR(t.tests.pearson, 11137.0 / 816.0, 1e-12);
  EXPECT_NEAR(t.tests.likelihood_ratio, 12.109604891693025, 1e-12);
  EXPECT_EQ(t.tests.genotype_df, 4);

  // The same table through the reader and the whole analysis gives the same sums.
  PairFile file;
  const std::string out =
      written_by([&](std::FILE* stream) { file = read_pair_file(data_path("table-2x2-example.txt").c_str(), stream); });
  EXPECT_EQ(out, "");
  Workspace workspace;
  const PairAnalysis read = analyse_genotypes(file.genotypes(), workspace);
  EXPECT_EQ(read.sample_size, 40);
  ASSERT_TRUE(read.genotype_tests.has_value());
  EXPECT_NEAR(read.genotype_tests->pearson, 11137.0 / 816.0, 1e-12);
  EXPECT_NEAR(read.genotype_tests->likelihood_ratio, 12.109604891693025, 1e-12);
  EXPECT_EQ(read.genotype_tests->genotype_df, 4);

  GenotypeTests tests = t.tests;
  association_test(tests, t.tally.alleles, EmSummary{-80.0, -75.0, LEGACY_EM_PASSES},
      PValueTail::LEGACY);
  EXPECT_EQ(tests.association, 10.0);
  EXPECT_EQ(tests.association_df, 1);
}

TEST(GenotypeTableStatistics, EmptyRowsAndColumnsAreLeftOut) {
  // Row 2/2 and column 2/1 are empty; cell (1/1, 2/2) is an empty cell in a
  // row and a column that are not.
  const Tested t = tested(GenotypeInput::full(2, 2, {10, 0, 0, 6, 0, 2, 0, 0, 0}));
  // Rows 10, 8, columns 16, 2 of n = 18. Pearson over the four cells left,
  // the empty cell adding its expected count 10*2/18:
  // 45/16; G = 2 (10 ln(10*18/160) + 6 ln(6*18/128) + 2 ln(2*18/16)).
  EXPECT_NEAR(t.tests.pearson, 45.0 / 16.0, 1e-13);
  const double g =
      2 * (10 * std::log(180.0 / 160.0) + 6 * std::log(108.0 / 128.0) + 2 * std::log(36.0 / 16.0));
  EXPECT_NEAR(t.tests.likelihood_ratio, g, 1e-13);
  EXPECT_NEAR(t.tests.likelihood_ratio, 3.5605931364482145, 1e-13);
  // Empty rows and columns do not lower the degrees of freedom.
  EXPECT_EQ(t.tests.genotype_df, 4);
}

TEST(GenotypeTableStatistics, DegreesOfFreedomCountThePresentAlleles) {
  struct Case {
    double present1, present2;
    int genotype_df, association_df;
  };
  const Case cases[] = {
      {2, 2, 4, 1},  {3, 2, 10, 2},  // K1 = 4 with allele 3 absent: locus-1 factor 6 - 1 = 5
      {3, 3, 25, 4}, {50, 50, 1274 * 1274, 49 * 49},
      {2, 1, 0, 0},  {1, 1, 0, 0},
  };
  // One individual 1/1, 1/1 among the genotypes of four alleles at each locus;
  // the alleles present are set by the case.
  std::vector<double> counts(static_cast<std::size_t>(genotype_count(4) * genotype_count(4)), 0.0);
  counts[0] = 1;
  const GenotypeInput table = GenotypeInput::full(4, 4, counts);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.present1 << " and " << c.present2 << " present");
    Workspace workspace;
    GenotypeTally tally = tally_genotypes(table.view(), true, workspace.buffers());
    tally.alleles.present1 = c.present1;
    tally.alleles.present2 = c.present2;
    GenotypeTests tests = genotype_table_chisq(table.view(), tally, workspace.buffers(),
        PValueTail::LEGACY);
    EXPECT_EQ(tests.genotype_df, c.genotype_df);
    association_test(tests, tally.alleles, EmSummary{-3, -2, LEGACY_EM_PASSES}, PValueTail::LEGACY);
    EXPECT_EQ(tests.association_df, c.association_df);
  }
}

// No EM pass lowers the likelihood in exact arithmetic, so a final
// log-likelihood below the initial one is rounding: the statistic is 0 and
// its p-value 1.
TEST(GenotypeTableStatistics, ANegativeAssociationStatisticIsRoundingAndZero) {
  const Tested t = tested(GenotypeInput::full(2, 2, example));
  GenotypeTests tests = t.tests;
  association_test(tests, t.tally.alleles, EmSummary{-10.0, -10.5, LEGACY_EM_PASSES},
      PValueTail::LEGACY);
  EXPECT_EQ(tests.association, 0.0);
  EXPECT_EQ(tests.association_df, 1);
  EXPECT_EQ(tests.association_p, 1.0);
}

// Locus 2 has one allele: the table is one column, 3, 4, 5 individuals.
TEST(GenotypeTableStatistics, ASingleAlleleLocusGivesZeroDegreesOfFreedom) {
  const Tested t = tested(GenotypeInput::full(2, 1, {3, 4, 5}));
  EXPECT_EQ(t.tally.alleles.present1, 2);
  EXPECT_EQ(t.tally.alleles.present2, 1);
  EXPECT_EQ(t.tests.pearson, 0);
  EXPECT_EQ(t.tests.likelihood_ratio, 0);
  EXPECT_EQ(t.tests.genotype_df, 0);
  GenotypeTests tests = t.tests;
  association_test(tests, t.tally.alleles, EmSummary{-12.5, -12.5, LEGACY_EM_PASSES},
      PValueTail::LEGACY);
  EXPECT_EQ(tests.association, 0);
  EXPECT_EQ(tests.association_df, 0);
}
