// The frequency tables that open the report: allele frequencies with the
// alleles-present line, and the tables of p_i q_j and of h_ij.
#include <gtest/gtest.h>

#include <string>

#include "core/pair_analysis.h"
#include "core_inputs.h"
#include "output/report.h"
#include "test_support.h"

using namespace hapdis;
using namespace hapdis::test;

TEST(FrequencyTables, AlleleFrequenciesAndTheAllelesPresent) {
  struct Case {
    const char* what;
    std::vector<double> p, q;
    const char* table;
  };
  const Case cases[] = {
      // The 3 x 2 reference run with locus-1 allele 2 absent: the header runs
      // to 3, row 1 has a blank cell, row 2 two cells; 2 and 2 alleles present.
      {"absent locus-1 allele", {0.55, 0, 0.45}, {0.45, 0.55},
       "\nAllele frequencies\n\n"
       "locus/allele      1      2      3\n"
       "     1       0.5500        0.4500\n"
       "     2       0.4500 0.5500\n"
       "\n * alleles present in the data are 2, 2\n"},
      // A frequency of 1e-9 prints as 0.0000 and still counts as present.
      {"tiny frequency", {0.5, 1e-9, 0.5}, {0.25, 0.75},
       "\nAllele frequencies\n\n"
       "locus/allele      1      2      3\n"
       "     1       0.5000 0.0000 0.5000\n"
       "     2       0.2500 0.7500\n"
       "\n * alleles present in the data are 3, 2\n"},
  };
  for (const Case& c : cases) {
    const AlleleFrequencies alleles = alleles_of(c.p, c.q);
    EXPECT_EQ(written_by([&](std::FILE* out) { print_allele_frequencies(out, alleles); }), c.table)
        << c.what;
  }
}

TEST(FrequencyTables, HaplotypeTablesAsTheReferenceRun) {
  // The 3 x 2 reference run: haplotypes packed with row length K2 = 2, so the
  // third row is slots 4 and 5; the products are 0.55 x 0.45 = 0.2475,
  // 0.55 x 0.55 = 0.3025, 0.45 x 0.45 = 0.2025.
  const HaplotypeInput input{3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 200};
  Workspace workspace;
  const PairAnalysis analysis = analyse_haplotypes(input.view(), workspace);
  EXPECT_EQ(written_by([&](std::FILE* out) { print_haplotype_frequencies(out, analysis); }),
            "\nHaplotype frequencies at linkage equilibrium\n\n"
            "locus/allele      1      2\n"
            "     1       0.2475 0.3025\n"
            "     2      \n"
            "     3       0.2025 0.2475\n"
            "\n"
            "\nEstimated haplotype frequencies\n\n"
            "locus/allele      1      2\n"
            "     1       0.3000 0.2500\n"
            "     2      \n"
            "     3       0.1500 0.3000\n"
            "\n");
}

TEST(FrequencyTables, AbsentLocus2AlleleIsABlankColumn) {
  // q2 = 0: blank cell in its column of all three tables, not counted.
  const HaplotypeInput input{2, 2, {0.25, 0, 0.75, 0}, 50};
  Workspace workspace;
  const PairAnalysis analysis = analyse_haplotypes(input.view(), workspace);
  const std::string out = written_by([&](std::FILE* stream) {
    print_allele_frequencies(stream, analysis.alleles);
    print_haplotype_frequencies(stream, analysis);
  });
  EXPECT_EQ(out,
            "\nAllele frequencies\n\n"
            "locus/allele      1      2\n"
            "     1       0.2500 0.7500\n"
            "     2       1.0000       \n"
            "\n * alleles present in the data are 2, 1\n"
            "\nHaplotype frequencies at linkage equilibrium\n\n"
            "locus/allele      1      2\n"
            "     1       0.2500       \n"
            "     2       0.7500       \n"
            "\n"
            "\nEstimated haplotype frequencies\n\n"
            "locus/allele      1      2\n"
            "     1       0.2500       \n"
            "     2       0.7500       \n"
            "\n");
}
