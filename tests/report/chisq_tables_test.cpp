// Per-pair chi-squares of D and the Pearson chi-square of the haplotype table,
// with its degrees of freedom counted over the alleles present.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "report/chisq_tables.h"
#include "report/frequency_tables.h"
#include "report/pairwise.h"
#include "test_support.h"

namespace {

struct Table {
  int k1, k2;
  std::vector<double> p, q, h;  // h row-major over K1 x K2
  double n;
};

std::unique_ptr<AnalysisState> state_of(const Table& t) {
  auto state = make_state();
  state->alleles1 = t.k1;
  state->alleles2 = t.k2;
  for (std::size_t i = 0; i < t.p.size(); ++i) state->allele_freq1[i] = t.p[i];
  for (std::size_t j = 0; j < t.q.size(); ++j) state->allele_freq2[j] = t.q[j];
  for (std::size_t k = 0; k < t.h.size(); ++k) state->hap_freq[k] = t.h[k];
  state->n_haplotypes = t.n;
  // The recount of the allele-frequency table, as in the report.
  stdout_of([&] { print_allele_frequencies(*state); });
  return state;
}

// The 3 x 2 reference run with locus-1 allele 2 absent.
const Table absent_locus1_allele{3, 2, {0.55, 0, 0.45}, {0.45, 0.55},
                                 {0.30, 0.25, 0, 0, 0.15, 0.30}, 400};

}  // namespace

TEST(ChisqTables, HaplotypeTableTest) {
  struct Case {
    const char* what;
    Table table;
    double phi_square;
    int df;
    double p, p_tolerance;
  };
  const double absent_phi_square = 0.0525 * 0.0525 / (0.55 * 0.45 * 0.45 * 0.55);
  const Case cases[] = {
      // p = (0.75, 0.25), q = (0.625, 0.375): |D| = 0.5 - 0.46875 = 0.03125 in
      // every cell, phi^2 = D^2 / (p1 p2 q1 q2) = 0.0009765625 / 0.0439453125
      // = 1/45; N = 90 gives 2, p = erfc(1).
      {"2 x 2", {2, 2, {0.75, 0.25}, {0.625, 0.375}, {0.5, 0.25, 0.125, 0.125}, 90},
       1.0 / 45, 1, std::erfc(1.0), 2e-5},
      // |D| = 0.0525 in the four present cells; over the present alleles the
      // margins sum to 1, so phi^2 = 0.0525^2 / (0.55 0.45 0.45 0.55)
      // = 0.0449954, X2 = 17.998 with (2-1)(2-1) = 1 df, not 2.
      {"absent locus-1 allele", absent_locus1_allele, absent_phi_square, 1,
       std::erfc(std::sqrt(400 * absent_phi_square / 2)), 2e-5},
      // h11 = 0 with both alleles present: the cell still adds
      // D^2 / (p q) = p q = 0.125. |D| = 0.125 everywhere:
      // 0.015625 (8 + 8/3 + 8 + 8/3) = 1/3.
      {"absent haplotype", {2, 2, {0.5, 0.5}, {0.25, 0.75}, {0, 0.5, 0.25, 0.25}, 30},
       1.0 / 3, 1, std::erfc(std::sqrt(5.0)), 2e-5},
      // One locus-1 allele present (unnormalised cells): D = +-0.25, phi^2 =
      // 0.0625 / 0.25 + 0.0625 / 0.75 = 1/3, X2 = 10 with df 0, so p = 1.
      {"one locus-1 allele", {2, 2, {1, 0}, {0.25, 0.75}, {0.5, 0.5, 0, 0}, 30}, 1.0 / 3, 0, 1.0,
       0},
  };
  for (const Case& c : cases) {
    const auto state = state_of(c.table);
    const auto cells = std::make_unique<PairwiseCells>();
    compute_pairwise(*state, *cells);
    const HaplotypeTableTest test = compute_haplotype_table_test(*state, *cells);
    EXPECT_NEAR(test.phi_square, c.phi_square, 1e-12) << c.what;
    EXPECT_NEAR(test.haplotype_chisq, c.table.n * c.phi_square, 1e-9) << c.what;
    EXPECT_EQ(test.haplotype_df, c.df) << c.what;
    EXPECT_NEAR(test.p, c.p, c.p_tolerance) << c.what;
  }
}

TEST(ChisqTables, TwoByTwoCellsEqualTheTableStatistic) {
  // With two alleles at each locus every cell has the same D^2 over the same
  // p1 p2 q1 q2, so each cell chi-square is the table's Pearson chi-square.
  const Table tables[] = {
      {2, 2, {0.75, 0.25}, {0.625, 0.375}, {0.5, 0.25, 0.125, 0.125}, 90},
      {2, 2, {0.6, 0.4}, {0.3, 0.7}, {0.1, 0.5, 0.2, 0.2}, 1000},
  };
  for (const Table& t : tables) {
    const auto state = state_of(t);
    const auto cells = std::make_unique<PairwiseCells>();
    compute_pairwise(*state, *cells);
    const double chisq = compute_haplotype_table_test(*state, *cells).haplotype_chisq;
    for (int i = 1; i <= 2; ++i) {
      for (int j = 1; j <= 2; ++j) EXPECT_NEAR(cell_chisq(*cells, i, j), chisq, 1e-9 * chisq) << i << j;
    }
  }
}

TEST(ChisqTables, SingleAlleleLocusCellIsUndefined) {
  // p1 = 1: the null variance of D is 0, so the cell statistic has no value.
  const auto state = state_of({2, 2, {1, 0}, {0.25, 0.75}, {0.5, 0.5, 0, 0}, 30});
  const auto cells = std::make_unique<PairwiseCells>();
  compute_pairwise(*state, *cells);
  EXPECT_TRUE(std::isnan(cell_chisq(*cells, 1, 1)));
}

TEST(ChisqTables, PrintsAbsentAlleleAsTheReferenceRun) {
  const auto state = state_of(absent_locus1_allele);
  const auto cells = std::make_unique<PairwiseCells>();
  compute_pairwise(*state, *cells);
  const HaplotypeTableTest test = compute_haplotype_table_test(*state, *cells);
  EXPECT_EQ(stdout_of([&] { print_chisq_tables(*state, *cells, test); }),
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
