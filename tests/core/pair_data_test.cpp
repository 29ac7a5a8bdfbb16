// The core's inputs and the layout of its results: genotype numbering, the
// haplotype slots, the alleles present, and genotype tables that hold the same
// counts in other layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/analysis_steps.h"
#include "core/pair_analysis.h"
#include "core/pair_data.h"
#include "core/same_analysis.h"
#include "core_inputs.h"
#include "formats/pair_file.h"

using namespace hapdis;
using namespace hapdis::test;

TEST(GenotypeOrder, OrdersByLargerThenSmallerAllele) {
  // Alleles numbered from 1 as the files number them: a/b is Genotype{a-1, b-1}.
  struct Case { int a, b; std::size_t index; };
  const Case cases[] = {{1, 1, 0}, {2, 1, 1}, {2, 2, 2}, {3, 1, 3}, {3, 2, 4},
                        {3, 3, 5}, {4, 1, 6}, {50, 50, 1274}, {50, 1, 1225}};
  for (const Case& c : cases) {
    EXPECT_EQ(genotype_order({c.a - 1, c.b - 1}), c.index) << c.a << "/" << c.b;
  }
}

TEST(GenotypeOrder, IsTheRunningCountOfTheGenotypeLoop) {
  std::size_t running = 0;
  for (int high = 0; high < MAX_ALLELES; ++high) {
    for (int low = 0; low <= high; ++low, ++running) {
      ASSERT_EQ(genotype_order({high, low}), running);
    }
  }
  EXPECT_EQ(running, static_cast<std::size_t>(MAX_GENOTYPES));
  EXPECT_EQ(genotype_count(MAX_ALLELES), MAX_GENOTYPES);
  EXPECT_EQ(genotype_count(1), 1);
  EXPECT_EQ(genotype_count(0), 0);
}

TEST(HaplotypeSlot, PacksRowsWithThePairsRowLength) {
  // With three locus-2 alleles haplotype (2, 1), alleles from 1, is slot 3,
  // not 50; every result of the pair is laid out the same way.
  const HaplotypeInput input{2, 3, {0.10, 0.15, 0.05, 0.20, 0.30, 0.20}, 100};
  Workspace workspace;
  const PairAnalysis a = analyse_haplotypes(input.view(), workspace);
  ASSERT_EQ(a.haplotype_freq.size(), 6u);
  ASSERT_EQ(a.pairs.size(), 6u);
  EXPECT_EQ(a.haplotype(1, 0), 0.20);
  EXPECT_EQ(a.haplotype(0, 2), 0.05);
  // p_2 = 0.7, q_1 = 0.3: D_21 = 0.20 - 0.21.
  EXPECT_NEAR(a.pair(1, 0).d, 0.20 - 0.7 * 0.3, 1e-15);
  EXPECT_EQ(a.pair(1, 0).d, a.pairs[3].d);

  // The last haplotype of 50 x 50 is slot 2499.
  HaplotypeInput largest{50, 50, std::vector<double>(2500, 0.0), 1000};
  largest.freq[2499] = 0.5;
  largest.freq[0] = 0.5;
  const PairAnalysis b = analyse_haplotypes(largest.view(), workspace);
  ASSERT_EQ(b.haplotype_freq.size(), 2500u);
  EXPECT_EQ(b.haplotype(49, 49), 0.5);
  EXPECT_EQ(b.haplotype(49, 48), 0);
}

// An allele counts as present when its frequency is not exactly 0, however
// small, even where four decimals show 0.0000.
TEST(AllelesPresent, CountEveryFrequencyThatIsNotZero) {
  struct Case {
    const char* what;
    HaplotypeInput table;
    double present1, present2;
  };
  const Case cases[] = {
      // Locus-1 allele 2 absent: margins (0.55, 0, 0.45) and (0.45, 0.55).
      {"absent locus-1 allele", {3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 200}, 2, 2},
      // Margins (0.5, 1e-9, 0.5) and (0.25 + 1e-9, 0.75).
      {"tiny frequency", {3, 2, {0.125, 0.375, 1e-9, 0, 0.125, 0.375}, 100}, 3, 2},
      // A locus-2 allele of frequency 0.
      {"absent locus-2 allele", {2, 2, {0.25, 0, 0.75, 0}, 100}, 2, 1},
  };
  for (const Case& c : cases) {
    const AlleleFrequencies alleles = margins_of(c.table.view());
    EXPECT_EQ(alleles.present1, c.present1) << c.what;
    EXPECT_EQ(alleles.present2, c.present2) << c.what;
  }
  // By counting genotypes: allele 3 of 4 at locus 1 never occurs, nor allele 1
  // at locus 2.
  const GenotypeInput records =
      GenotypeInput::of_individuals(4, 3, {{4, 1, 2, 2}, {2, 4, 3, 2}, {1, 1, 3, 3}});
  Workspace workspace;
  const GenotypeTally tally = tally_genotypes(records.view(), true, workspace.buffers());
  EXPECT_EQ(tally.sample_size, 3);
  EXPECT_EQ(tally.alleles.freq1, (std::vector<double>{3.0 / 6, 1.0 / 6, 0, 2.0 / 6}));
  EXPECT_EQ(tally.alleles.freq2, (std::vector<double>{0, 3.0 / 6, 3.0 / 6}));
  EXPECT_EQ(tally.alleles.present1, 3);
  EXPECT_EQ(tally.alleles.present2, 2);
}

// A genotype table may list every genotype of its alleles or only those it
// has counts for, and its rows may lie further apart than their length (the
// reader of genotype records keeps room for 1275 genotypes in a row): the
// analysis is the same to the last bit. The padding holds NaN, so a read past
// a row's end would show.
TEST(GenotypeTable, LayoutDoesNotChangeTheAnalysis) {
  const std::vector<GenotypeInput> tables = {
      // Row 2/2 and column 2/1 empty.
      GenotypeInput::full(2, 2, {10, 0, 0, 6, 0, 2, 0, 0, 0}),
      GenotypeInput::of_individuals(4, 3,
                                    {{1, 2, 1, 2}, {2, 2, 1, 3}, {4, 1, 3, 3}, {4, 2, 2, 1},
                                     {1, 2, 1, 2}, {4, 4, 1, 1}, {2, 1, 3, 1}, {1, 1, 2, 2}}),
      // Fractional counts, fewer rows than columns with a count.
      GenotypeInput::full(2, 3, {0.5, 0, 1.25, 0, 0, 2, 0, 0, 0, 0, 0, 0, 3.5, 0, 0, 0.25, 4, 0}),
  };
  for (const GenotypeInput& table : tables) {
    SCOPED_TRACE(testing::Message() << table.alleles1 << " x " << table.alleles2);
    Workspace workspace;
    const PairAnalysis full = analyse_genotypes(table.view(), workspace);
    const GenotypeInput observed = table.observed_only();
    ASSERT_LT(observed.counts.size(), table.counts.size());
    EXPECT_TRUE(same_analysis(analyse_genotypes(observed.view(), workspace), full));
    EXPECT_TRUE(same_analysis(analyse_genotypes(table.with_row_stride(MAX_GENOTYPES).view(), workspace),
                              full));
    EXPECT_TRUE(same_analysis(
        analyse_genotypes(observed.with_row_stride(observed.columns.size() + 3).view(), workspace),
        full));
  }
}

// The cells of a table with a count, r * row_stride + c ascending, and with
// them the first empty cell (a listed cell may hold 0).
std::vector<std::size_t> cells_with_a_count(const GenotypeInput& table) {
  std::vector<std::size_t> cells;
  bool empty_listed = false;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
      const bool empty = table.count(r, c) == 0;
      if (!empty || !empty_listed) cells.push_back(r * table.row_stride + c);
      empty_listed |= empty;
    }
  }
  return cells;
}

template <typename Cell>
void expect_same_cells(const CellList<Cell>& a, const CellList<Cell>& b) {
  ASSERT_EQ(a.size, b.size);
  for (std::size_t k = 0; k < a.size; ++k) {
    EXPECT_EQ(bits_of(a.cell[k].count), bits_of(b.cell[k].count)) << k;
    EXPECT_EQ(a.cell[k].ac, b.cell[k].ac) << k;
    EXPECT_EQ(a.cell[k].bd, b.cell[k].bd) << k;
    EXPECT_EQ(a.cell[k].ad, b.cell[k].ad) << k;
    EXPECT_EQ(a.cell[k].bc, b.cell[k].bc) << k;
  }
}

// A table read only at its listed counted cells (as a permutation test forms
// its tables), or given as those cells' counts alone without the table (as the
// scan forms its observed tables), gives the EM the same cells in the same
// order as the walk of the whole table, and so the same analysis to the last
// bit, the genotype-table tests' sums over every cell included.
TEST(GenotypeTable, ListedCountedCellsGiveTheWalkOfTheWholeTable) {
  std::vector<Individual> many;  // 12 x 10 alleles, most of the 78 x 55 cells empty
  for (std::int32_t i = 0; i < 90; ++i) {
    many.push_back({1 + i % 12, 1 + (i * 7) % 12, 1 + (i * 3) % 10, 1 + (i * i) % 10});
  }
  std::vector<double> tenths(21 * 15, 0.0);  // 6 x 5 alleles, two cells in five holding 0.1 to 3.7
  for (std::size_t k = 0; k < tenths.size(); ++k) {
    if (k % 5 < 2) tenths[k] = static_cast<double>(1 + (k * 13) % 37) / 10;
  }
  const std::vector<GenotypeInput> tables = {
      GenotypeInput::full(2, 2, {10, 0, 0, 6, 0, 2, 0, 0, 0}),
      GenotypeInput::of_individuals(4, 3,
                                    {{1, 2, 1, 2}, {2, 2, 1, 3}, {4, 1, 3, 3}, {4, 2, 2, 1},
                                     {1, 2, 1, 2}, {4, 4, 1, 1}, {2, 1, 3, 1}, {1, 1, 2, 2}}),
      GenotypeInput::full(2, 3, {0.5, 0, 1.25, 0, 0, 2, 0, 0, 0, 0, 0, 0, 3.5, 0, 0, 0.25, 4, 0}),
      // Counts that no binary fraction holds, so that sums formed in another
      // order would round differently.
      GenotypeInput::full(3, 2, {0.1, 0, 0.7, 1.3, 0, 0, 0, 2.9, 0, 0, 3.3, 0.3, 0.9, 0, 0, 0, 2.3, 0}),
      GenotypeInput::full(6, 5, tenths),
      GenotypeInput::of_individuals(12, 10, many),
      GenotypeInput::of_individuals(12, 10, many).observed_only().with_row_stride(70),
  };
  for (const GenotypeInput& table : tables) {
    SCOPED_TRACE(testing::Message() << table.alleles1 << " x " << table.alleles2 << ", stride "
                                    << table.row_stride);
    const std::vector<std::size_t> counted = cells_with_a_count(table);
    GenotypeTable listed = table.view();
    listed.counted_cells = counted;
    std::vector<double> counts_of_listed;
    for (const std::size_t cell : counted) counts_of_listed.push_back(table.counts[cell]);
    GenotypeTable counts_alone = listed;
    counts_alone.counts = nullptr;
    counts_alone.cell_counts = counts_of_listed;
    for (const GenotypeTable& sparse_table : {listed, counts_alone}) {
      SCOPED_TRACE(sparse_table.counts == nullptr ? "counts of the listed cells alone" : "listed cells of the table");
      for (const bool compact : {true, false}) {
        Workspace whole, sparse;
        const GenotypeTally a = tally_genotypes(table.view(), compact, whole.buffers());
        const GenotypeTally b = tally_genotypes(sparse_table, compact, sparse.buffers());
        EXPECT_EQ(bits_of(a.sample_size), bits_of(b.sample_size));
        EXPECT_EQ(a.alleles.freq1, b.alleles.freq1);
        EXPECT_EQ(a.alleles.freq2, b.alleles.freq2);
        EXPECT_EQ(a.row_totals, b.row_totals);
        EXPECT_EQ(a.column_totals, b.column_totals);
        ASSERT_EQ(whole.buffers().cells.is_compact, sparse.buffers().cells.is_compact);
        expect_same_cells(whole.buffers().cells.compact, sparse.buffers().cells.compact);
        expect_same_cells(whole.buffers().cells.wide, sparse.buffers().cells.wide);
      }
      for (const AnalysisScope scope : {AnalysisScope::FULL, AnalysisScope::TEST_STATISTICS}) {
        Workspace workspace;
        EXPECT_TRUE(same_analysis(analyse_genotypes(sparse_table, workspace, scope),
                                  analyse_genotypes(table.view(), workspace, scope)));
        EmSettings em;
        em.starts = 8;
        em.seed = 3;
        EXPECT_TRUE(same_analysis(analyse_genotypes(sparse_table, em, workspace, scope),
                                  analyse_genotypes(table.view(), em, workspace, scope)));
      }
    }
  }
}

// One workspace serves pairs of any size one after the other: what a larger
// pair left in its buffers changes nothing in the next, smaller one.
TEST(Workspace, ReuseAfterALargerPairChangesNothing) {
  std::vector<double> counts(static_cast<std::size_t>(genotype_count(7) * genotype_count(6)));
  for (std::size_t k = 0; k < counts.size(); ++k) counts[k] = static_cast<double>((k * 37) % 11);
  const GenotypeInput large = GenotypeInput::full(7, 6, counts);
  const GenotypeInput small = GenotypeInput::full(2, 2, {10, 5, 1, 6, 8, 2, 1, 2, 5});
  const HaplotypeInput haplotypes{3, 4, {0.10, 0, 0.15, 0.05, 0.12, 0, 0.08, 0.20, 0.02, 0, 0.18, 0.10},
                                  150};

  Workspace fresh_small, fresh_haplotypes;
  const PairAnalysis small_alone = analyse_genotypes(small.view(), fresh_small);
  const PairAnalysis haplotypes_alone = analyse_haplotypes(haplotypes.view(), fresh_haplotypes);

  Workspace reused;
  analyse_genotypes(large.view(), reused);
  EXPECT_TRUE(same_analysis(analyse_genotypes(small.view(), reused), small_alone));
  analyse_genotypes(large.view(), reused);
  EXPECT_TRUE(same_analysis(analyse_haplotypes(haplotypes.view(), reused), haplotypes_alone));
  EXPECT_TRUE(same_analysis(analyse_genotypes(small.view(), reused), small_alone));
}

// The comparison behind the tests above finds a difference in the last bit of
// any kind of field, and tells 0 from -0 and one NaN from another.
TEST(SameAnalysis, FindsADifferenceInAnyKindOfField) {
  const GenotypeInput table = GenotypeInput::full(2, 2, {10, 5, 1, 6, 8, 2, 1, 2, 5});
  Workspace workspace;
  const PairAnalysis base = analyse_genotypes(table.view(), workspace);
  ASSERT_TRUE(same_analysis(base, base));
  using Change = void (*)(PairAnalysis&);
  struct Case {
    const char* what;
    Change change;
  };
  // The next double away from 0.
  static const auto up = [](double& x) { x = std::nextafter(x, x < 0 ? -INFINITY : INFINITY); };
  const Case cases[] = {
      {"allele frequency", [](PairAnalysis& a) { up(a.alleles.freq2[1]); }},
      {"alleles present", [](PairAnalysis& a) { up(a.alleles.present1); }},
      {"haplotype frequency", [](PairAnalysis& a) { up(a.haplotype_freq[3]); }},
      {"EM", [](PairAnalysis& a) { up(a.em->final_loglik); }},
      {"no EM", [](PairAnalysis& a) { a.em.reset(); }},
      {"genotype test", [](PairAnalysis& a) { up(a.genotype_tests->likelihood_ratio_p); }},
      {"degrees of freedom", [](PairAnalysis& a) { a.genotype_tests->genotype_df += 1; }},
      {"two-allele", [](PairAnalysis& a) { up(a.two_allele->var_dmax); }},
      {"pair", [](PairAnalysis& a) { up(a.pairs[2].dprime_se); }},
      {"Dmax case", [](PairAnalysis& a) { a.pairs[1].dmax_case ^= 1; }},
      {"one pair fewer", [](PairAnalysis& a) { a.pairs.pop_back(); }},
      {"table test", [](PairAnalysis& a) { up(a.table_test.p); }},
      {"association", [](PairAnalysis& a) { up(a.association.cramers_v_sd); }},
      {"global D'", [](PairAnalysis& a) { up(a.global.global_dprime_var); }},
      {"information", [](PairAnalysis& a) { up(a.kl_information); }},
  };
  for (const Case& c : cases) {
    PairAnalysis changed = base;
    c.change(changed);
    EXPECT_FALSE(same_analysis(changed, base)) << c.what;
  }
  // The test of counted haplotypes, which only phased input has.
  const std::vector<double> counts = {12, 3, 5, 20};
  const PairAnalysis phased = analyse_haplotype_counts({2, 2, counts}, workspace);
  ASSERT_TRUE(phased.count_test.has_value());
  PairAnalysis changed = phased;
  up(changed.count_test->statistic);
  EXPECT_FALSE(same_analysis(changed, phased)) << "count test";
  changed = phased;
  changed.count_test.reset();
  EXPECT_FALSE(same_analysis(changed, phased)) << "no count test";
  PairAnalysis zero = base, negative_zero = base, nan = base, other_nan = base;
  zero.kl_information = 0.0;
  negative_zero.kl_information = -0.0;
  nan.kl_information = std::nan("1");
  other_nan.kl_information = std::nan("7");
  EXPECT_FALSE(same_analysis(zero, negative_zero));
  EXPECT_FALSE(same_analysis(nan, other_nan));
  EXPECT_TRUE(same_analysis(nan, nan));
}
