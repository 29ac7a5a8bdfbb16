// Pairs with a compound locus A~B: the pair of three-loci.tsv whose
// haplotypes are all counted, worked by hand, and hla.demo's DRB~B x A
// against the same pair built from the three-locus estimate of DRB, B and A
// (the haplotypes collapsed to DRB~B by C by hand) and analysed as given
// frequencies.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/random.h"
#include "formats/wide_table.h"
#include "run/haplotypes_run.h"
#include "scan/scan.h"

namespace {

using namespace hapdis;

std::string data_path(const std::string& name) { return std::string(HAPDIS_TEST_DATA) + "/" + name; }

std::size_t locus_named(const Dataset& data, const std::string& name) {
  for (std::size_t l = 0; l < data.loci.size(); ++l) {
    if (data.loci[l].name == name) return l;
  }
  ADD_FAILURE() << "no locus " << name;
  return 0;
}

PairResult analyse_compound(Dataset& data, const std::string& compound, const std::string& other) {
  const std::optional<std::size_t> joined = compound_locus(data, compound, 1024, nullptr);
  EXPECT_TRUE(joined.has_value());
  const std::vector<PairJob> jobs = list_pairs(data, {locus_named(data, other), *joined}, {});
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].locus1, *joined);  // the compound locus first
  ScanSettings settings;
  settings.em = EmSettings{};
  PairInput input;
  Workspace workspace;
  return analyse_pair(data, jobs[0], settings, input, workspace);
}

// three-loci.tsv, all eight individuals: haplotypes 1~1~1 eight times, 1~1~2
// and 2~1~1 twice, 2~2~2 four times of 16 (tests/data/haplotypes/README.md).
TEST(CompoundPairs, CountedThreeLociWorkedByHand) {
  Dataset data = read_wide_table(data_path("haplotypes/three-loci.tsv"), {});
  const PairResult result = analyse_compound(data, "A~B", "C");
  ASSERT_TRUE(result.analysed);
  EXPECT_EQ(result.n_complete, 8u);
  const LocusData& compound = data.loci[result.job.locus1];
  std::vector<std::string> names;
  for (const std::uint32_t a : result.alleles1) names.push_back(compound.allele_names[a]);
  EXPECT_EQ(names, (std::vector<std::string>{"1~1", "2~1", "2~2"}));
  const PairAnalysis& a = result.analysis;
  const std::vector<double> expected{0.5, 0.125, 0.125, 0, 0, 0.25};
  ASSERT_EQ(a.haplotype_freq.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_NEAR(a.haplotype_freq[k], expected[k], 1e-7) << k;
  // Each of the four genotypes of a group by its two known haplotypes.
  const double loglik = 2 * (std::log(2 * 0.5 * 0.125) * 2 + std::log(0.25 * 0.25) + std::log(0.5 * 0.5));
  // Linkage equilibrium: A~B's haplotypes 1~1 10, 2~1 2, 2~2 4 of 16 and
  // C's alleles 1 10, 2 6 of 16, each side on its own.
  const double ab = std::log(0.625 * 0.625) * 2 + std::log(2 * 0.625 * 0.125) + std::log(0.25 * 0.25);
  const double c = std::log(2 * 0.625 * 0.375) + std::log(0.625 * 0.625) * 2 + std::log(0.375 * 0.375);
  ASSERT_TRUE(a.count_test.has_value());
  EXPECT_NEAR(a.count_test->loglik, loglik, 1e-7);
  EXPECT_NEAR(a.count_test->loglik_le, 2 * (ab + c), 1e-7);
  EXPECT_EQ(a.count_test->df, 2);  // (3 - 1)(2 - 1)
}

TEST(CompoundPairs, EqualsThePairBuiltFromTheThreeLocusEstimate) {
  Dataset data = read_wide_table(data_path("hla-demo/hla-demo.tsv"), {});
  const std::size_t drb = locus_named(data, "DRB"), b = locus_named(data, "B"), a_locus = locus_named(data, "A");
  const PairResult result = analyse_compound(data, "DRB~B", "A");
  ASSERT_TRUE(result.analysed);

  // The three-locus estimate over the individuals typed at all three, with
  // the pair's EM settings and stream.
  HaplotypeEmSettings em;
  const EmSettings pair_em;
  em.starts = pair_em.starts;
  em.tolerance = pair_em.tolerance;
  em.max_passes = pair_em.max_passes;
  em.seed = stream_seed(0, "DRB~B", "A", "", 0);
  const HaplotypeData three = haplotype_data(data, {drb, b, a_locus}, ALL_GROUPS, true);
  const HaplotypeFit fit = fit_multilocus_haplotypes(three, em);
  EXPECT_EQ(result.n_complete, static_cast<std::size_t>(fit.n_used));
  EXPECT_EQ(result.analysis.count_test->loglik, fit.loglik);

  // Collapsed by hand: rows the DRB~B haplotypes of positive frequency, by
  // DRB's allele then B's, columns A's alleles.
  std::map<std::pair<std::uint32_t, std::uint32_t>, double> rows_of;  // (DRB, B) -> row, filled below
  std::map<std::uint32_t, double> columns_of;
  for (std::size_t h = 0; h < fit.freq.size(); ++h) {
    if (fit.freq[h] <= 0) continue;
    rows_of[{static_cast<std::uint32_t>(fit.haplotypes_at(h, 0)), static_cast<std::uint32_t>(fit.haplotypes_at(h, 1))}] = 0;
    columns_of[static_cast<std::uint32_t>(fit.haplotypes_at(h, 2))] = 0;
  }
  std::size_t index = 0;
  std::vector<std::uint32_t> row_alleles;
  for (auto& [drb_b, row] : rows_of) {
    row = static_cast<double>(index++);
    row_alleles.push_back(drb_b.first * static_cast<std::uint32_t>(data.loci[b].allele_names.size()) + drb_b.second);
  }
  index = 0;
  for (auto& [allele, column] : columns_of) column = static_cast<double>(index++);
  const std::size_t k1 = rows_of.size(), k2 = columns_of.size();
  std::vector<double> table(k1 * k2, 0.0);
  for (std::size_t h = 0; h < fit.freq.size(); ++h) {
    if (fit.freq[h] <= 0) continue;
    const auto r = static_cast<std::size_t>(rows_of[{static_cast<std::uint32_t>(fit.haplotypes_at(h, 0)),
                                                     static_cast<std::uint32_t>(fit.haplotypes_at(h, 1))}]);
    const auto c = static_cast<std::size_t>(columns_of[static_cast<std::uint32_t>(fit.haplotypes_at(h, 2))]);
    table[r * k2 + c] += fit.freq[h];
  }
  EXPECT_EQ(result.alleles1, row_alleles);
  ASSERT_EQ(result.analysis.haplotype_freq, table);
  Workspace workspace;
  const PairAnalysis by_hand = analyse_haplotypes({static_cast<std::int32_t>(k1), static_cast<std::int32_t>(k2), table,
                                                   fit.n_used},
                                                  workspace, PValueTail::ACCURATE, SumForm::FAST);
  const PairAnalysis& pair = result.analysis;
  EXPECT_EQ(pair.global.global_dprime, by_hand.global.global_dprime);
  EXPECT_EQ(pair.global.global_dprime_var, by_hand.global.global_dprime_var);
  EXPECT_EQ(pair.association.cramers_v, by_hand.association.cramers_v);
  EXPECT_EQ(pair.association.cramers_v_sd, by_hand.association.cramers_v_sd);
  EXPECT_EQ(pair.association.phi_square_sd, by_hand.association.phi_square_sd);
  EXPECT_EQ(pair.table_test.haplotype_chisq, by_hand.table_test.haplotype_chisq);
  EXPECT_EQ(pair.asymmetric_ld.locus1_given2.ald, by_hand.asymmetric_ld.locus1_given2.ald);
  EXPECT_EQ(pair.asymmetric_ld.locus1_given2.se, by_hand.asymmetric_ld.locus1_given2.se);
  EXPECT_EQ(pair.asymmetric_ld.locus2_given1.ald, by_hand.asymmetric_ld.locus2_given1.ald);
  EXPECT_EQ(pair.asymmetric_ld.locus2_given1.se, by_hand.asymmetric_ld.locus2_given1.se);
  EXPECT_EQ(pair.kl_information, by_hand.kl_information);
  ASSERT_EQ(pair.pairs.size(), by_hand.pairs.size());
  for (std::size_t k = 0; k < pair.pairs.size(); ++k) {
    EXPECT_EQ(pair.pairs[k].dprime, by_hand.pairs[k].dprime) << k;
    EXPECT_EQ(pair.pairs[k].dprime_se, by_hand.pairs[k].dprime_se) << k;
    EXPECT_EQ(pair.pairs[k].chisq, by_hand.pairs[k].chisq) << k;
  }
  EXPECT_GT(k1, 11u);  // more rows than DRB's alleles: the haplotypes, not one locus
}

}  // namespace
