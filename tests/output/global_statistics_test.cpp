// The lines of the global statistics: Phi and Cramer's V, the global D' and
// the Kullback-Leibler information, against reference runs computed outside
// this code, with nan where a value is undefined and only there.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "core/pair_analysis.h"
#include "core_inputs.h"
#include "output/report.h"
#include "test_support.h"

using namespace hapdis;
using namespace hapdis::test;

namespace {

PairAnalysis analysed(const HaplotypeInput& input) {
  Workspace workspace;
  return analyse_haplotypes(input.view(), workspace);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The header and the Phi and Cramer's V lines as the report prints them.
std::vector<std::string> association_lines(const HaplotypeInput& input) {
  const PairAnalysis a = analysed(input);
  return lines_of(written_by([&](std::FILE* out) { print_association(out, a); }));
}

std::string dprime_line(const GlobalDprime& global) {
  return written_by([&](std::FILE* out) { print_global_dprime(out, global); });
}

std::string information_line(double information) {
  return written_by([&](std::FILE* out) { print_kullback_leibler(out, information); });
}

}  // namespace

// The header and both lines of reference runs. The 4 x 3 table has an absent
// locus-2 allele, which does not count in min(.,.). Sample sizes are
// individuals: the lines show N = 2n.
TEST(AssociationLines, MatchReferenceRuns) {
  struct Case {
    HaplotypeInput table;
    const char* phi_line;
    const char* cramer_line;
  };
  const Case cases[] = {
      {{2, 2, {0.442356, 0.291532, 0.245794, 0.020319}, 481},
       "Phi coefficient W = (90.15 / 962)^0.5 = 0.3061, SD = 0.0140",
       "Cramer's V (W/[min(2,2)-1]^0.5) = 0.3061, SD = 0.0229"},
      {{3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 200},
       "Phi coefficient W = (18.00 / 400)^0.5 = 0.2121, SD = 0.0206",
       "Cramer's V (W/[min(2,2)-1]^0.5) = 0.2121, SD = 0.0486"},
      {{4, 3, {0.10, 0, 0.15, 0.05, 0, 0.20, 0.12, 0, 0.08, 0.00, 0, 0.30}, 150},
       "Phi coefficient W = (74.73 / 300)^0.5 = 0.4991, SD = 0.0414",
       "Cramer's V (W/[min(4,2)-1]^0.5) = 0.4991, SD = 0.0415"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> expected = {
        "", "", "Global disequilibrium statistics and their standard errors:", "", c.phi_line,
        c.cramer_line};
    EXPECT_EQ(association_lines(c.table), expected);
  }
}

// One present allele at a locus leaves V without a value (W / sqrt(0)); it
// prints as nan, never inf or -nan, and the Phi line stays finite.
TEST(AssociationLines, SinglePresentAlleleGivesNanForV) {
  struct Case {
    HaplotypeInput table;
    const char* phi_line;
    const char* cramer_line;
  };
  const Case cases[] = {
      {{1, 3, {0.2, 0.3, 0.5}, 50}, "Phi coefficient W = (0.00 / 100)^0.5 = 0.0000, SD = 0.0000",
       "Cramer's V (W/[min(1,3)-1]^0.5) = nan, SD = nan"},
      {{3, 3, {0, 0, 0, 0.2, 0.3, 0.5, 0, 0, 0}, 50},
       "Phi coefficient W = (0.00 / 100)^0.5 = 0.0000, SD = 0.0000",
       "Cramer's V (W/[min(1,3)-1]^0.5) = nan, SD = nan"},
      {{3, 1, {0.6, 0, 0.4}, 25}, "Phi coefficient W = (0.00 / 50)^0.5 = 0.0000, SD = 0.0000",
       "Cramer's V (W/[min(2,1)-1]^0.5) = nan, SD = nan"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = association_lines(c.table);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], c.phi_line);
    EXPECT_EQ(lines[5], c.cramer_line);
  }
}

// At linkage equilibrium phi-square and its variance are 0, and the SD of V,
// SD(F) / (2 sqrt(F)), is 0/0: it prints as nan while the Phi line stays 0.
TEST(AssociationLines, LinkageEquilibriumLeavesSdOfVUndefined) {
  HaplotypeInput products{3, 4, {}, 100};
  for (double p : {0.5, 0.3, 0.2}) {
    for (double q : {0.1, 0.4, 0.25, 0.25}) products.freq.push_back(p * q);
  }
  struct Case {
    HaplotypeInput table;
    const char* cramer_line;
  };
  const Case cases[] = {
      {products, "Cramer's V (W/[min(3,4)-1]^0.5) = 0.0000, SD = nan"},
      {{2, 2, {0.06, 0.24, 0.14, 0.56}, 100}, "Cramer's V (W/[min(2,2)-1]^0.5) = 0.0000, SD = nan"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = association_lines(c.table);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "Phi coefficient W = (0.00 / 200)^0.5 = 0.0000, SD = 0.0000");
    EXPECT_EQ(lines[5], c.cramer_line);
  }
}

// The decimal table of p = 0.02, q = 0.27 is exactly at equilibrium, but F
// and 4A - 3B - 3G + 2E come out as rounding residues of about 2e-16 and 2e-18;
// their quotient would print as an SD of 0.0500 where the value is undefined.
TEST(AssociationLines, RoundingResidueAtEquilibriumIsNoSd) {
  const std::vector<std::string> lines =
      association_lines({2, 2, {0.0054, 0.0146, 0.2646, 0.7154}, 100});
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], "Cramer's V (W/[min(2,2)-1]^0.5) = 0.0000, SD = nan");
}

// Undefined values print as nan in their place, and only there.
TEST(GlobalDprimeLine, PrintsNanOnlyWhereUndefined) {
  struct Case {
    GlobalDprime result;
    const char* line;
  };
  const Case cases[] = {
      {{0.25, 0.0004}, "\nD' coefficient = 0.250000, SD = 0.0200 (Var = 0.000400)\n"},
      {{0.25, -0.0004}, "\nD' coefficient = 0.250000, SD = nan (Var = -0.000400)\n"},
      {{0.25, NAN}, "\nD' coefficient = 0.250000, SD = nan (Var = nan)\n"},
      {{-NAN, INFINITY}, "\nD' coefficient = nan, SD = nan (Var = nan)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(dprime_line(c.result), c.line);
}

// The D' line of reference runs; then tables whose variance is 0: a locus with
// one allele of frequency 1 (every Dmax is 0), and global D' = 1 for every
// sample, whose computed variance is a rounding residue below 0 that must
// print as plain zeros, not as the root of a negative.
TEST(GlobalDprimeLine, MatchesReferenceRunsAndZeroVariance) {
  struct Case {
    HaplotypeInput table;
    const char* line;
  };
  const Case cases[] = {
      {{2, 2, {0.442356, 0.291532, 0.245794, 0.020319}, 481},
       "\nD' coefficient = 0.755163, SD = 0.0510 (Var = 0.002601)\n"},
      {{3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 200},
       "\nD' coefficient = 0.259259, SD = 0.0609 (Var = 0.003709)\n"},
      {{4, 3, {0.10, 0, 0.15, 0.05, 0, 0.20, 0.12, 0, 0.08, 0.00, 0, 0.30}, 150},
       "\nD' coefficient = 0.499746, SD = 0.0534 (Var = 0.002848)\n"},
      {{1, 3, {0.2, 0.3, 0.5}, 50}, "\nD' coefficient = 0.000000, SD = 0.0000 (Var = 0.000000)\n"},
      {{3, 1, {0.6, 0, 0.4}, 50}, "\nD' coefficient = 0.000000, SD = 0.0000 (Var = 0.000000)\n"},
      {{3, 3, {0, 0, 0, 0.2, 0.3, 0.5, 0, 0, 0}, 50},
       "\nD' coefficient = 0.000000, SD = 0.0000 (Var = 0.000000)\n"},
      {{2, 2, {0, 0.4, 0.3, 0.3}, 50}, "\nD' coefficient = 1.000000, SD = 0.0000 (Var = 0.000000)\n"},
      {{2, 2, {0.1, 0.2, 0.7, 0}, 150}, "\nD' coefficient = 1.000000, SD = 0.0000 (Var = 0.000000)\n"},
      {{3, 3, {0.3, 0, 0, 0, 0.3, 0, 0, 0, 0.4}, 50},
       "\nD' coefficient = 1.000000, SD = 0.0000 (Var = 0.000000)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.table.alleles1 << "x" << c.table.alleles2
                                    << " h11=" << c.table.freq[0]);
    EXPECT_EQ(dprime_line(analysed(c.table).global), c.line);
  }
}

// The information line of the 2 x 2 example (0.055978925108240124 by hand) and
// of reference runs on tables with absent alleles and haplotypes.
TEST(KullbackLeiblerLine, MatchesReferenceRuns) {
  struct Case {
    HaplotypeInput table;
    const char* line;
  };
  const Case cases[] = {
      {{2, 2, {0.442356, 0.291532, 0.245794, 0.020319}, 481},
       "\nKullback-Leibler information = 0.055979\n"},
      {{3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 200}, "\nKullback-Leibler information = 0.023231\n"},
      {{4, 3, {0.10, 0, 0.15, 0.05, 0, 0.20, 0.12, 0, 0.08, 0.00, 0, 0.30}, 150},
       "\nKullback-Leibler information = 0.172624\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.table.alleles1 << "x" << c.table.alleles2);
    EXPECT_EQ(information_line(analysed(c.table).kl_information), c.line);
  }
}
