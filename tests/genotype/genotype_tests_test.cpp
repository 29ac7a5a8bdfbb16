// The genotype-table tests: Pearson and likelihood-ratio chi-squares of the
// two-locus genotype table against independence, their degrees of freedom, and
// the allelic-association statistic from the EM log-likelihoods.
#include "genotype/genotype_tests.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "genotype/estimate_haplotypes.h"
#include "input/read_input.h"
#include "test_support.h"

namespace {

using Totals = std::array<double, MAX_GENOTYPES>;

// Loads a table of rows x columns counts and returns its row and column totals.
struct Loaded {
  Totals rows{};
  Totals columns{};
};

Loaded load_table(AnalysisState& state, int k1, int k2, const std::vector<double>& counts,
                  double present1, double present2) {
  const int rows = k1 * (k1 + 1) / 2;
  const int columns = k2 * (k2 + 1) / 2;
  Loaded totals;
  state.alleles1 = k1;
  state.alleles2 = k2;
  state.sample_size = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const double count = counts[static_cast<std::size_t>(r * columns + c)];
      state.genotype_counts[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = count;
      totals.rows[static_cast<std::size_t>(r)] += count;
      totals.columns[static_cast<std::size_t>(c)] += count;
      state.sample_size += count;
    }
  }
  state.present1 = present1;
  state.present2 = present2;
  return totals;
}

const std::vector<double> example = {10, 5, 1, 6, 8, 2, 1, 2, 5};

TEST(GenotypeTableStatistics, TheTwoByTwoExample) {
  const auto state = make_state();
  const Loaded totals = load_table(*state, 2, 2, example, 2, 2);
  // The totals the reader hands over.
  EXPECT_EQ(state->sample_size, 40);
  EXPECT_EQ(totals.rows[0], 16);
  EXPECT_EQ(totals.rows[1], 16);
  EXPECT_EQ(totals.rows[2], 8);
  EXPECT_EQ(totals.columns[0], 17);
  EXPECT_EQ(totals.columns[1], 15);
  EXPECT_EQ(totals.columns[2], 8);
  genotype_table_statistics(*state, totals.rows, totals.columns);
  // By hand with exact fractions: X2 = sum O^2/E - n = 11137/816, and
  // G = 2 sum O ln(O n / (R C)) = 12.10960489169302511...
  EXPECT_NEAR(state->genotype_pearson, 11137.0 / 816.0, 1e-12);
  EXPECT_NEAR(state->genotype_lr, 12.109604891693025, 1e-12);
  EXPECT_EQ(state->genotype_df, 4);

  // The same table through the reader: the totals it forms give the same sums.
  const auto read = make_state();
  const std::string out =
      stdout_of([&] { read_input(*read, data_path("table-2x2-example.txt").c_str()); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(read->sample_size, 40);
  EXPECT_NEAR(read->genotype_pearson, 11137.0 / 816.0, 1e-12);
  EXPECT_NEAR(read->genotype_lr, 12.109604891693025, 1e-12);
  EXPECT_EQ(read->genotype_df, 4);

  const GenotypeTests tests = compute_genotype_tests(*state, -80.0, -75.0);
  EXPECT_EQ(tests.association, 10.0);
  EXPECT_EQ(tests.association_df, 1);
}

TEST(GenotypeTableStatistics, EmptyRowsAndColumnsAreLeftOut) {
  // Row 2/2 and column 2/1 are empty; cell (1/1, 2/2) is an empty cell in a
  // row and a column that are not.
  const std::vector<double> counts = {10, 0, 0, 6, 0, 2, 0, 0, 0};
  const auto state = make_state();
  const Loaded totals = load_table(*state, 2, 2, counts, 2, 2);
  genotype_table_statistics(*state, totals.rows, totals.columns);
  // Rows 10, 8, columns 16, 2 of n = 18. Pearson over the four cells left,
  // the empty cell adding its expected count 10*2/18:
  // 45/16; G = 2 (10 ln(10*18/160) + 6 ln(6*18/128) + 2 ln(2*18/16)).
  EXPECT_NEAR(state->genotype_pearson, 45.0 / 16.0, 1e-13);
  const double g =
      2 * (10 * std::log(180.0 / 160.0) + 6 * std::log(108.0 / 128.0) + 2 * std::log(36.0 / 16.0));
  EXPECT_NEAR(state->genotype_lr, g, 1e-13);
  EXPECT_NEAR(state->genotype_lr, 3.5605931364482145, 1e-13);
  // Empty rows and columns do not lower the degrees of freedom.
  EXPECT_EQ(state->genotype_df, 4);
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
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.present1 << " and " << c.present2 << " present");
    const auto state = make_state();
    state->alleles1 = 4;
    state->alleles2 = 4;
    state->sample_size = 1;
    state->genotype_counts[0][0] = 1;
    state->present1 = c.present1;
    state->present2 = c.present2;
    Totals rows{}, columns{};
    rows[0] = 1;
    columns[0] = 1;
    genotype_table_statistics(*state, rows, columns);
    EXPECT_EQ(state->genotype_df, c.genotype_df);
    EXPECT_EQ(compute_genotype_tests(*state, -3, -2).association_df, c.association_df);
  }
}

TEST(ReportGenotypeTests, ASingleAlleleLocusGivesZeroDegreesOfFreedom) {
  // Locus 2 has one allele: the table is one column, 3, 4, 5 individuals.
  const auto state = make_state();
  const Loaded totals = load_table(*state, 2, 1, {3, 4, 5}, 2, 1);
  genotype_table_statistics(*state, totals.rows, totals.columns);
  EXPECT_EQ(state->genotype_pearson, 0);
  EXPECT_EQ(state->genotype_lr, 0);
  EXPECT_EQ(state->genotype_df, 0);
  const std::string out = stdout_of([&] { report_genotype_tests(*state, -12.5, -12.5); });
  EXPECT_EQ(out,
            "\nPearson Chi-squared statistic of genotype table = 0.00 df=0 p=1.0000\n"
            "Likelihood ratio Chi-squared statistic of genotype table = 0.00 df=0 p=1.0000\n"
            "Chi-squared statistic due to allelelic association = 0.00 df=0 p=1.0000\n");
}

TEST(ReportGenotypeTests, ANegativeAssociationStatisticIsNotClamped) {
  const auto state = make_state();
  const Loaded totals = load_table(*state, 2, 2, example, 2, 2);
  genotype_table_statistics(*state, totals.rows, totals.columns);
  const GenotypeTests tests = compute_genotype_tests(*state, -10.0, -10.5);
  EXPECT_EQ(tests.association, -1.0);
  EXPECT_EQ(tests.association_df, 1);
  EXPECT_EQ(tests.association_p, 1.0);
  const std::string out = stdout_of([&] { report_genotype_tests(*state, -10.0, -10.5); });
  EXPECT_NE(out.find("Chi-squared statistic due to allelelic association = -1.00 df=1 p=1.0000\n"),
            std::string::npos)
      << out;
}

// The three lines of the reference run on the example table, after the reader
// and the EM have run as the program runs them.
TEST(ReportGenotypeTests, PrintsTheReferenceLinesForTheExampleTable) {
  const auto state = make_state();
  read_input(*state, data_path("table-2x2-example.txt").c_str());
  double initial = 0, final = 0;
  estimate_haplotypes(*state, &initial, &final);
  const std::string out = stdout_of([&] { report_genotype_tests(*state, initial, final); });
  EXPECT_EQ(out,
            "\nPearson Chi-squared statistic of genotype table = 13.65 df=4 p=0.0085\n"
            "Likelihood ratio Chi-squared statistic of genotype table = 12.11 df=4 p=0.0166\n"
            "Chi-squared statistic due to allelelic association = 11.45 df=1 p=0.0007\n");
}

}  // namespace
