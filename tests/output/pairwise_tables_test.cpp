// The allele-pair tables of the report (D, Dmax, Dij', SE(Dij')) and the
// chi-square tables with the haplotype-table lines, against reference runs.
#include <gtest/gtest.h>

#include <string>

#include "core/pair_analysis.h"
#include "core_inputs.h"
#include "output/report.h"
#include "test_support.h"

using namespace hapdis;
using namespace hapdis::test;

namespace {

// The workspace ends with this call, so the returned analysis must not refer to its buffers: the
// tests print it afterwards.
PairAnalysis analysed(const HaplotypeInput& input) {
  Workspace workspace;
  return analyse_haplotypes(input.view(), workspace);
}

}  // namespace

// By hand, p1 = 0.733888 and q1 = 0.688150, so D11 = 0.442356 - 0.505025 = -0.063. Being negative,
// it is divided by min(p1 q1, p2 q2) = 0.266112 * 0.311850 = 0.083, which gives -0.755: Dij' keeps
// the sign of D.
TEST(PairwiseTables, BuiltInExampleAsTheReferenceRun) {
  const PairAnalysis a = analysed({2, 2, {0.442356, 0.291532, 0.245794, 0.020319}, 481});
  EXPECT_EQ(written_by([&](std::FILE* out) { print_pairwise_tables(out, a); }),
            "\nTable of D\n\n"
            "locus/allele      1      2\n"
            "     1       -0.063  0.063\n"
            "     2        0.063 -0.063\n"
            "\n"
            "\nTable of Dmax\n\n"
            "locus/allele      1      2\n"
            "     1        0.083  0.083\n"
            "     2        0.083  0.083\n"
            "\n"
            "\nTable of Dij'\n\n"
            "locus/allele      1      2\n"
            "     1       -0.755  0.755\n"
            "     2        0.755 -0.755\n"
            "\n"
            "\nTable of SE(Dij')\n\n"
            "locus/allele      1      2\n"
            "     1        0.056  0.056\n"
            "     2        0.056  0.056\n"
            "\n");
}

// With p1 = 0.55 and q1 = 0.45, D11 = 0.0525 and chi-square is 400 * 0.0525^2 / 0.2475^2 = 18.00,
// over 2n = 400 haplotypes.
TEST(ChisqTables, PrintsAbsentAlleleAsTheReferenceRun) {
  // The 3 x 2 reference run with locus-1 allele 2 absent, 200 individuals.
  const PairAnalysis a = analysed({3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 200});
  // The absent allele's row keeps its label and two blank 7-character cells, so the trailing
  // spaces count in the comparison. Only present alleles enter df: (2-1)(2-1) = 1, not 2.
  EXPECT_EQ(written_by([&](std::FILE* out) { print_chisq_tables(out, a); }),
            "\nTable of chi-square [based on D]\n\n"
            "locus/allele      1      2\n"
            "     1        18.00  18.00\n"
            "     2                    \n"
            "     3        18.00  18.00\n"
            "\n"
            "\nTable of p value [based on D]\n\n"
            "locus/allele      1      2\n"
            "     1       0.0000 0.0000\n"
            "     2                    \n"
            "     3       0.0000 0.0000\n"
            "\n"
            "\nChi-squared statistic = 18.00, df = 1, p = 0.0000\n"
            "(Pearson Chi-squared statistic of haplotype table)\n");
}
