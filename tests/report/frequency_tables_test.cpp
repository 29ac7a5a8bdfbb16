// The frequency tables that open the report, and the recount of the alleles
// present that the later global statistics use.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "report/frequency_tables.h"
#include "test_support.h"

namespace {

// K1 = 3, K2 = 2; haplotype frequencies row-major over K1 x K2, allele
// frequencies their margins.
std::unique_ptr<AnalysisState> three_by_two(const std::array<double, 3>& p,
                                            const std::array<double, 2>& q,
                                            const std::array<double, 6>& h) {
  auto state = make_state();
  state->alleles1 = 3;
  state->alleles2 = 2;
  for (std::size_t i = 0; i < 3; ++i) state->allele_freq1[i] = p[i];
  for (std::size_t j = 0; j < 2; ++j) state->allele_freq2[j] = q[j];
  for (std::size_t k = 0; k < 6; ++k) state->hap_freq[k] = h[k];
  return state;
}

}  // namespace

TEST(FrequencyTables, AlleleFrequenciesRecountPresentAlleles) {
  struct Case {
    const char* what;
    std::array<double, 3> p;
    std::array<double, 2> q;
    double stale_present1, stale_present2;
    double present1, present2;
    const char* table;
  };
  const Case cases[] = {
      // The 3 x 2 reference run with locus-1 allele 2 absent: the header runs
      // to 3, row 1 has a blank cell, row 2 two cells; the reader's counts are
      // replaced by 2, 2.
      {"absent locus-1 allele", {0.55, 0, 0.45}, {0.45, 0.55}, 3, 5, 2, 2,
       "\nAllele frequencies\n\n"
       "locus/allele      1      2      3\n"
       "     1       0.5500        0.4500\n"
       "     2       0.4500 0.5500\n"
       "\n * alleles present in the data are 2, 2\n"},
      // A frequency of 1e-9 prints as 0.0000 and still counts as present.
      {"tiny frequency", {0.5, 1e-9, 0.5}, {0.25, 0.75}, 0, 7, 3, 2,
       "\nAllele frequencies\n\n"
       "locus/allele      1      2      3\n"
       "     1       0.5000 0.0000 0.5000\n"
       "     2       0.2500 0.7500\n"
       "\n * alleles present in the data are 3, 2\n"},
  };
  for (const Case& c : cases) {
    const auto state = three_by_two(c.p, c.q, {});
    state->present1 = c.stale_present1;
    state->present2 = c.stale_present2;
    EXPECT_EQ(stdout_of([&] { print_allele_frequencies(*state); }), c.table) << c.what;
    EXPECT_EQ(state->present1, c.present1) << c.what;
    EXPECT_EQ(state->present2, c.present2) << c.what;
  }
}

TEST(FrequencyTables, HaplotypeTablesAsTheReferenceRun) {
  // The 3 x 2 reference run: hap_freq packed with row length K2 = 2, so the
  // third row is slots 4 and 5; the products are 0.55 x 0.45 = 0.2475,
  // 0.55 x 0.55 = 0.3025, 0.45 x 0.45 = 0.2025.
  const auto state = three_by_two({0.55, 0, 0.45}, {0.45, 0.55}, {0.30, 0.25, 0, 0, 0.15, 0.30});
  EXPECT_EQ(stdout_of([&] { print_haplotype_frequencies(*state); }),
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
  auto state = make_state();
  state->alleles1 = 2;
  state->alleles2 = 2;
  state->allele_freq1[0] = 0.25;
  state->allele_freq1[1] = 0.75;
  state->allele_freq2[0] = 1;
  state->allele_freq2[1] = 0;
  state->hap_freq[0] = 0.25;
  state->hap_freq[2] = 0.75;
  const std::string out = stdout_of([&] {
    print_allele_frequencies(*state);
    print_haplotype_frequencies(*state);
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
