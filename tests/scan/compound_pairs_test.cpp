// Pairs with a compound locus A~B: the pair of three-loci.tsv whose
// haplotypes are all counted, worked by hand, and hla.demo's compounds of two
// to four loci against the same pair built from the estimate of all the
// pair's loci (the haplotypes collapsed to the compound's by the other
// locus's by hand) and analysed as given frequencies.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "core/random.h"
#include "formats/wide_table.h"
#include "run/haplotypes_run.h"
#include "scan/partial_pair.h"
#include "scan/scan.h"
#include "small_datasets.h"
#include "test_support.h"

namespace {

using namespace hapdis;
using namespace hapdis::test;

PairResult analyse_compound(Dataset& data, const std::string& compound, const std::string& other) {
  const std::optional<std::size_t> joined = compound_locus(data, compound, MAX_COMPOUND_HAPLOTYPES).index;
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

// 1,100 individuals homozygous at A, B and C, each with its own A~B
// haplotype (A's allele i / 40, B's i % 40, of 40 each) and C's allele i % 2:
// every haplotype counted once, 1,100 present at A~B, more than a locus of
// the input may have, in a table of 2,200 cells.
TEST(CompoundPairs, MoreHaplotypesThanOneLocusMayHaveAlleles) {
  Dataset data;
  data.source = "test";
  for (const std::string name : {"A", "B", "C"}) {
    LocusData locus;
    locus.name = name;
    for (int a = 1; a <= (name == "C" ? 2 : 40); ++a) locus.allele_names.push_back(std::to_string(a));
    data.loci.push_back(std::move(locus));
  }
  for (std::uint32_t i = 0; i < 1100; ++i) {
    data.individual_ids.push_back("i" + std::to_string(i));
    for (const auto& [l, allele] : {std::pair{0, i / 40}, std::pair{1, i % 40}, std::pair{2, i % 2}}) {
      data.loci[static_cast<std::size_t>(l)].alleles.insert(data.loci[static_cast<std::size_t>(l)].alleles.end(), 2,
                                                              allele);
    }
  }
  const PairResult result = analyse_compound(data, "A~B", "C");
  ASSERT_TRUE(result.analysed) << result.problem;
  ASSERT_EQ(result.alleles1.size(), 1100u);
  ASSERT_EQ(result.alleles2.size(), 2u);
  const LocusData& compound = data.loci[result.job.locus1];
  for (std::uint32_t i = 0; i < 1100; ++i) {
    EXPECT_EQ(compound.allele_names[result.alleles1[i]], std::to_string(i / 40 + 1) + "~" + std::to_string(i % 40 + 1));
    for (std::uint32_t c = 0; c < 2; ++c) {
      EXPECT_NEAR(result.analysis.haplotype_freq[2 * i + c], c == i % 2 ? 1.0 / 1100 : 0.0, 1e-12) << i << " " << c;
    }
  }
}

// The compound pair equals the same pair built by hand from the estimate of
// all its loci, for compounds of two, three and four HLA loci (whose
// combinations of alleles, 330 to 55,440, are far more than the haplotypes
// that occur).
struct CompoundCase {
  std::string compound;  // its loci joined by '~'
  std::string other;     // the pair's other locus
};

class CompoundEqualsByHand : public testing::TestWithParam<CompoundCase> {};

TEST_P(CompoundEqualsByHand, FromTheEstimateOfAllItsLoci) {
  const CompoundCase& c = GetParam();
  Dataset data = read_wide_table(data_path("hla-demo/hla-demo.tsv"), {});
  std::vector<std::size_t> loci;
  for (std::size_t start = 0;;) {
    const std::size_t end = c.compound.find('~', start);
    loci.push_back(locus_named(data, c.compound.substr(start, end == std::string::npos ? end : end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::size_t width = loci.size();
  loci.push_back(locus_named(data, c.other));
  const PairResult result = analyse_compound(data, c.compound, c.other);
  ASSERT_TRUE(result.analysed) << result.problem;

  // The estimate of all the pair's loci over the individuals typed at all of
  // them, with the pair's EM settings and stream.
  HaplotypeEmSettings em;
  const EmSettings pair_em;
  em.starts = pair_em.starts;
  em.tolerance = pair_em.tolerance;
  em.max_passes = pair_em.max_passes;
  em.seed = stream_seed(0, c.compound, c.other, "", 0);
  const HaplotypeData all = haplotype_data(data, loci, ALL_GROUPS, true);
  const HaplotypeFit fit = fit_multilocus_haplotypes(all, em);
  EXPECT_EQ(result.n_complete, static_cast<std::size_t>(fit.n_used));
  EXPECT_EQ(result.analysis.count_test->loglik, fit.loglik);

  // Collapsed by hand: rows the compound's haplotypes, columns the other
  // locus's alleles, of the haplotypes with an expected count 2n h of at
  // least the EM's posterior floor.
  const auto kept = [&](std::size_t h) { return fit.freq[h] > 0 && 2 * fit.n_used * fit.freq[h] >= em.min_posterior; };
  const auto row_key = [&](std::size_t h) {
    std::vector<std::uint32_t> key;
    for (std::size_t l = 0; l < width; ++l) key.push_back(static_cast<std::uint32_t>(fit.haplotypes_at(h, l)));
    return key;
  };
  std::map<std::vector<std::uint32_t>, std::size_t> rows_of;  // codes -> row, filled below
  std::map<std::uint32_t, std::size_t> columns_of;
  for (std::size_t h = 0; h < fit.freq.size(); ++h) {
    if (!kept(h)) continue;
    rows_of[row_key(h)] = 0;
    columns_of[static_cast<std::uint32_t>(fit.haplotypes_at(h, width))] = 0;
  }
  std::size_t index = 0;
  std::vector<std::string> row_names;
  for (auto& [codes, row] : rows_of) {
    row = index++;
    std::string name;
    for (std::size_t l = 0; l < width; ++l) name += (l > 0 ? "~" : "") + data.loci[loci[l]].allele_names[codes[l]];
    row_names.push_back(name);
  }
  index = 0;
  for (auto& [allele, column] : columns_of) column = index++;
  const std::size_t k1 = rows_of.size(), k2 = columns_of.size();
  std::vector<double> table(k1 * k2, 0.0);
  for (std::size_t h = 0; h < fit.freq.size(); ++h) {
    if (!kept(h)) continue;
    table[rows_of[row_key(h)] * k2 + columns_of[static_cast<std::uint32_t>(fit.haplotypes_at(h, width))]] += fit.freq[h];
  }
  std::vector<std::string> names;
  for (const std::uint32_t allele : result.alleles1) names.push_back(data.loci[result.job.locus1].allele_names[allele]);
  EXPECT_EQ(names, row_names);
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
  EXPECT_GT(k1, data.loci[loci[0]].allele_names.size());  // the haplotypes, not one locus
}

// A compound pair's log-likelihood is that of the EM of all its loci: at
// least haplo.em's best on hla.demo's locus sets (tests/data/haplotypes/
// README.md, with the R commands), its last locus the pair's other, over the
// same individuals (with --partial, those typed at one locus or more).
// DQB~DRB x B with --partial from this pair's stream (seed 0) is the case of
// an EM that dropped for good the phase pairs its first starts had left
// below the posterior floor, and missed its best (-1847.1708 against
// -1846.6154).
TEST(CompoundPairs, LoglikAtLeastHaploEmsBestOfItsLoci) {
  std::ifstream file(data_path("haplotypes/haplo-em-hla-demo.tsv"));
  std::string line;
  std::getline(file, line);  // header
  int rows = 0;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string loci, individuals;
    double n_used = 0, lnlike = 0;
    fields >> loci >> individuals >> n_used >> lnlike;
    SCOPED_TRACE(loci + " " + individuals);
    const std::size_t last = loci.rfind(',');
    std::string compound = loci.substr(0, last);
    for (char& c : compound) {
      if (c == ',') c = '~';
    }
    Dataset data = read_wide_table(data_path("hla-demo/hla-demo.tsv"), {});
    const std::optional<std::size_t> joined = compound_locus(data, compound, MAX_COMPOUND_HAPLOTYPES).index;
    ASSERT_TRUE(joined.has_value());
    ScanSettings settings;
    settings.em = EmSettings{};
    settings.partial = individuals == "partial";
    PairInput input;
    Workspace workspace;
    const PairResult result =
        analyse_pair(data, {*joined, locus_named(data, loci.substr(last + 1)), ALL_GROUPS}, settings, input, workspace);
    ASSERT_TRUE(result.analysed) << result.problem;
    EXPECT_EQ(static_cast<double>(result.n_complete + result.n_partial), n_used);
    EXPECT_GE(result.analysis.count_test->loglik, lnlike - 1e-6);
    ++rows;
  }
  EXPECT_EQ(rows, 5);
}

INSTANTIATE_TEST_SUITE_P(HlaDemo, CompoundEqualsByHand,
                         testing::Values(CompoundCase{"DRB~B", "A"}, CompoundCase{"DRB~B~A", "DQB"},
                                         CompoundCase{"DQB~DRB~B~A", "DPB"}),
                         [](const testing::TestParamInfo<CompoundCase>& param) {
                           std::string name = param.param.compound + "_" + param.param.other;
                           for (char& ch : name) {
                             if (ch == '~') ch = '_';
                           }
                           return name;
                         });

}  // namespace
