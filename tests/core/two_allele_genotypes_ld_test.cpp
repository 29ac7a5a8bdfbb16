// The LD-scope analysis of two two-allele sites straight from their 3 x 3
// genotype counts against analyse_genotypes on the same table with the
// converged EM: the same bits in every field, on chosen tables (no double
// heterozygote, only double heterozygotes, tied maxima, maxima on the
// boundary, one individual) and on many random ones.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/pair_analysis.h"
#include "core/same_analysis.h"

namespace {

using namespace hapdis;
using Table = std::array<std::uint64_t, 9>;  // [3 * dosage1 + dosage2]

// The general path's input: the genotypes that occur as rows and columns,
// every cell of their table with its count.
struct GenotypeInput {
  std::vector<Genotype> rows, columns;
  std::vector<double> counts;
  GenotypeTable table() const { return {2, 2, rows, columns, counts.data(), columns.size()}; }
};

GenotypeInput genotype_input(const Table& table) {
  const Genotype genotypes[3] = {{0, 0}, {1, 0}, {1, 1}};
  GenotypeInput input;
  std::vector<std::size_t> row_dosage, column_dosage;
  for (std::size_t d = 0; d < 3; ++d) {
    if (table[3 * d] + table[3 * d + 1] + table[3 * d + 2] > 0) {
      input.rows.push_back(genotypes[d]);
      row_dosage.push_back(d);
    }
    if (table[d] + table[3 + d] + table[6 + d] > 0) {
      input.columns.push_back(genotypes[d]);
      column_dosage.push_back(d);
    }
  }
  for (const std::size_t r : row_dosage) {
    for (const std::size_t c : column_dosage) input.counts.push_back(static_cast<double>(table[3 * r + c]));
  }
  return input;
}

// Whether each allele of each site occurs: the tables the lane takes.
bool both_alleles_at_both(const Table& t) {
  const std::uint64_t copies1_0 = 2 * (t[0] + t[1] + t[2]) + t[3] + t[4] + t[5];
  const std::uint64_t copies1_1 = 2 * (t[6] + t[7] + t[8]) + t[3] + t[4] + t[5];
  const std::uint64_t copies2_0 = 2 * (t[0] + t[3] + t[6]) + t[1] + t[4] + t[7];
  const std::uint64_t copies2_1 = 2 * (t[2] + t[5] + t[8]) + t[1] + t[4] + t[7];
  return copies1_0 > 0 && copies1_1 > 0 && copies2_0 > 0 && copies2_1 > 0;
}

// The full analysis of a 3 x 4 pair with its every field set: the buffers
// (and stale numbers) an analysis that reuses them must not show.
PairAnalysis full_analysis_of_another_pair(Workspace& workspace) {
  const std::vector<double> counts = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8};
  return analyse_haplotype_counts({3, 4, counts}, workspace, AnalysisScope::FULL, PValueTail::ACCURATE, SumForm::FAST);
}

void expect_same_em(const PairAnalysis& general, const PairAnalysis& lane) {
  ASSERT_TRUE(general.em && lane.em);
  const EmSummary &g = *general.em, &l = *lane.em;
  EXPECT_EQ(g.exact, l.exact);
  EXPECT_EQ(g.converge, l.converge);
  EXPECT_EQ(g.converged, l.converged);
  EXPECT_EQ(g.starts, l.starts);
  EXPECT_EQ(g.best_hits, l.best_hits);
  EXPECT_EQ(g.maxima, l.maxima);
  EXPECT_EQ(test::bits_of(g.global_dprime_range), test::bits_of(l.global_dprime_range));
  EXPECT_EQ(test::bits_of(g.cramers_v_range), test::bits_of(l.cramers_v_range));
}

// The lane fresh, and in the buffers of the last table's lane and of a full
// analysis of another pair, against the general path.
void expect_same_as_general(const Table& table, Workspace& workspace, PairAnalysis& last) {
  const GenotypeInput input = genotype_input(table);
  const PairAnalysis general =
      analyse_genotypes(input.table(), EmSettings{}, workspace, AnalysisScope::LD, PValueTail::ACCURATE, SumForm::FAST);
  const PairAnalysis lane = analyse_two_allele_genotypes_ld(table, workspace);
  EXPECT_TRUE(test::same_analysis(general, lane));
  expect_same_em(general, lane);
  const PairAnalysis after_full =
      analyse_two_allele_genotypes_ld(table, workspace, full_analysis_of_another_pair(workspace));
  EXPECT_TRUE(test::same_analysis(general, after_full));
  EXPECT_FALSE(after_full.two_allele || after_full.count_test);
  expect_same_em(general, after_full);
  last = analyse_two_allele_genotypes_ld(table, workspace, std::move(last));
  EXPECT_TRUE(test::same_analysis(general, last));
  expect_same_em(general, last);
}

TEST(TwoAlleleGenotypesLd, ChosenTablesAreTheGeneralAnalysis) {
  const Table tables[] = {
      {1, 0, 0, 0, 0, 0, 0, 0, 1},        // two homozygotes, D' = 1
      {0, 0, 0, 0, 1, 0, 0, 0, 0},        // one double heterozygote: every share as likely
      {0, 0, 0, 0, 7, 0, 0, 0, 0},        // only double heterozygotes
      {5, 3, 0, 2, 0, 4, 0, 1, 6},        // no double heterozygote: counted
      {53, 35, 0, 3, 1, 0, 0, 0, 0},      // the maximum on the boundary w = 0
      {10, 0, 0, 0, 10, 0, 0, 0, 10},     // the boundary w = 1
      {0, 10, 0, 10, 10, 10, 0, 10, 0},   // symmetric: maxima of equal likelihood
      {25, 50, 25, 50, 100, 50, 25, 50, 25},  // linkage equilibrium
      {0, 0, 3, 0, 4, 0, 3, 0, 0},        // repulsion
      {1000000, 2, 0, 3, 1, 0, 0, 0, 0},  // a rare allele at each site
  };
  Workspace workspace;
  PairAnalysis last;
  for (const Table& table : tables) {
    SCOPED_TRACE(testing::PrintToString(table));
    ASSERT_TRUE(both_alleles_at_both(table));
    expect_same_as_general(table, workspace, last);
  }
}

TEST(TwoAlleleGenotypesLd, RandomTablesAreTheGeneralAnalysis) {
  std::mt19937_64 random(20270105);
  std::uniform_real_distribution<double> uniform(0, 1);
  Workspace workspace;
  PairAnalysis last;
  int compared = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    // Genotypes of n individuals from haplotype frequencies of all strengths
    // of LD (cubed uniforms: often one rare or absent haplotype).
    const std::size_t n = 1 + static_cast<std::size_t>(random() % (trial < 1000 ? 20 : trial < 2000 ? 500 : 5000));
    std::array<double, 4> h{};
    for (double& x : h) x = std::pow(uniform(random), 3);
    std::discrete_distribution<int> haplotype(h.begin(), h.end());
    Table table{};
    for (std::size_t i = 0; i < n; ++i) {
      const int a = haplotype(random), b = haplotype(random);
      ++table[static_cast<std::size_t>(3 * (a / 2 + b / 2) + a % 2 + b % 2)];
    }
    if (!both_alleles_at_both(table)) continue;
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", table " << testing::PrintToString(table));
    expect_same_as_general(table, workspace, last);
    ++compared;
  }
  EXPECT_GT(compared, 2000);
}

}  // namespace

namespace {

// Counted haplotypes analysed in the vectors of an earlier analysis (a
// two-allele lane's, a full one of other sizes, the last one's) are the fresh
// analysis, in every scope, for pairs of 1 to 4 alleles at each locus.
TEST(HaplotypeCountsReused, EveryScopeIsTheFreshAnalysis) {
  std::mt19937_64 random(17);
  Workspace workspace;
  PairAnalysis last;
  for (int trial = 0; trial < 400; ++trial) {
    const std::int32_t k1 = 1 + static_cast<std::int32_t>(random() % 4), k2 = 1 + static_cast<std::int32_t>(random() % 4);
    std::vector<double> counts(static_cast<std::size_t>(k1 * k2));
    double total = 0;
    for (double& n : counts) total += n = static_cast<double>(random() % 4 == 0 ? 0 : random() % 300);
    if (total == 0) counts[0] = total = 2;
    if (static_cast<std::uint64_t>(total) % 2 == 1) counts[0] += 1;  // two haplotypes an individual
    const HaplotypeCounts table{k1, k2, counts};
    for (const AnalysisScope scope : {AnalysisScope::FULL, AnalysisScope::TEST_STATISTICS, AnalysisScope::LD}) {
      SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << k1 << " x " << k2 << ", scope "
                                      << static_cast<int>(scope));
      const PairAnalysis fresh =
          analyse_haplotype_counts(table, workspace, scope, PValueTail::ACCURATE, SumForm::FAST);
      for (PairAnalysis* earlier : {&last, static_cast<PairAnalysis*>(nullptr)}) {
        PairAnalysis room = earlier != nullptr ? std::move(*earlier)
                            : trial % 2 == 0 ? full_analysis_of_another_pair(workspace)
                                             : analyse_two_allele_genotypes_ld({3, 1, 0, 2, 5, 1, 0, 1, 4}, workspace);
        const PairAnalysis again = analyse_haplotype_counts(table, workspace, scope, PValueTail::ACCURATE,
                                                            SumForm::FAST, std::move(room));
        EXPECT_TRUE(test::same_analysis(fresh, again));
        EXPECT_EQ(fresh.em.has_value(), again.em.has_value());
        EXPECT_EQ(fresh.genotype_tests.has_value(), again.genotype_tests.has_value());
        if (earlier != nullptr) last = again;
      }
    }
  }
}

}  // namespace
