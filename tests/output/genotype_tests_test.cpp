// The three lines of the genotype-table tests: the reference run on the
// example table, zero degrees of freedom, and a negative association statistic.
#include <gtest/gtest.h>

#include <string>

#include "core/analysis_steps.h"
#include "core/pair_analysis.h"
#include "core_inputs.h"
#include "formats/pair_file.h"
#include "output/report.h"
#include "test_support.h"

using namespace hapdis;
using namespace hapdis::test;

namespace {

// The tests of a table with the association statistic from the given
// log-likelihoods in place of the EM's.
GenotypeTests tests_with(const GenotypeInput& table, double initial_loglik, double final_loglik) {
  Workspace workspace;
  const GenotypeTally tally = tally_genotypes(table.view(), true, workspace.buffers());
  GenotypeTests tests = genotype_table_chisq(table.view(), tally, workspace.buffers(),
      PValueTail::LEGACY);
  association_test(tests, tally.alleles, EmSummary{initial_loglik, final_loglik, LEGACY_EM_PASSES},
      PValueTail::LEGACY);
  return tests;
}

std::string printed(const GenotypeTests& tests) {
  return written_by([&](std::FILE* out) { print_genotype_tests(out, tests); });
}

}  // namespace

TEST(GenotypeTestLines, ASingleAlleleLocusGivesZeroDegreesOfFreedom) {
  // Locus 2 has one allele: the table is one column, 3, 4, 5 individuals.
  EXPECT_EQ(printed(tests_with(GenotypeInput::full(2, 1, {3, 4, 5}), -12.5, -12.5)),
            "\nPearson Chi-squared statistic of genotype table = 0.00 df=0 p=1.0000\n"
            "Likelihood ratio Chi-squared statistic of genotype table = 0.00 df=0 p=1.0000\n"
            "Chi-squared statistic due to allelelic association = 0.00 df=0 p=1.0000\n");
}

// A loss of likelihood over the EM is rounding: 0.00, never -1.00.
TEST(GenotypeTestLines, ANegativeAssociationStatisticPrintsAsZero) {
  const GenotypeInput table = GenotypeInput::full(2, 2, {10, 5, 1, 6, 8, 2, 1, 2, 5});
  const std::string out = printed(tests_with(table, -10.0, -10.5));
  EXPECT_NE(out.find("Chi-squared statistic due to allelelic association = 0.00 df=1 p=1.0000\n"),
            std::string::npos)
      << out;
}

// The three lines of the reference run on the example table, after the reader
// and the EM have run as the program runs them.
TEST(GenotypeTestLines, PrintsTheReferenceLinesForTheExampleTable) {
  std::FILE* discard = std::fopen("/dev/null", "w");
  ASSERT_NE(discard, nullptr);
  const PairFile file = read_pair_file(data_path("table-2x2-example.txt").c_str(), discard);
  std::fclose(discard);
  Workspace workspace;
  const PairAnalysis analysis = analyse_genotypes(file.genotypes(), workspace);
  ASSERT_TRUE(analysis.genotype_tests.has_value());
  EXPECT_EQ(printed(*analysis.genotype_tests),
            "\nPearson Chi-squared statistic of genotype table = 13.65 df=4 p=0.0085\n"
            "Likelihood ratio Chi-squared statistic of genotype table = 12.11 df=4 p=0.0166\n"
            "Chi-squared statistic due to allelelic association = 11.45 df=1 p=0.0007\n");
}
