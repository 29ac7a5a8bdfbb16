// Permutations of pairs estimated by the multi-locus EM (a compound locus,
// --partial): a compound that fixes the other locus entirely, whose every
// permutation lowers each statistic; and the p-values recounted by hand from
// the permuted data sets, each built here (side 2's genotypes of the
// individuals typed at side 1 moved in the order of the pair's stream) and
// analysed as observed data.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/random.h"
#include "model/pair_statistics.h"
#include "scan/partial_pair.h"
#include "scan/permutation.h"
#include "scan/scan.h"
#include "small_datasets.h"

namespace {

using namespace hapdis;
using namespace hapdis::test;

constexpr std::uint32_t U = MISSING_ALLELE;

ScanSettings settings_with(std::int64_t permutations, bool partial) {
  ScanSettings settings;
  settings.em = EmSettings{};
  settings.partial = partial;
  settings.permutation.permutations = permutations;
  settings.permutation.seed = 11;
  return settings;
}

PairResult analyse(const Dataset& data, std::size_t locus1, std::size_t locus2, const ScanSettings& settings) {
  PairInput input;
  Workspace workspace;
  return analyse_pair(data, {locus1, locus2, ALL_GROUPS}, settings, input, workspace);
}

// 30 individuals homozygous at A, B and C, so every haplotype is known: A~B
// 1~1 always with C 1, 2~2 with 2, 1~2 with 3, ten of each. A permuted data
// set keeps all 30 together with probability 10!^3 / 30! (about 2e-13), so
// each statistic is reached by none of them: p = 1 / (N + 1).
TEST(MultilocusPermutations, CompoundThatFixesTheOtherLocus) {
  std::vector<std::vector<std::uint32_t>> loci(3);
  const std::uint32_t haplotypes[3][3] = {{0, 0, 0}, {1, 1, 1}, {0, 1, 2}};
  for (int i = 0; i < 30; ++i) {
    for (std::size_t l = 0; l < 3; ++l) loci[l].insert(loci[l].end(), 2, haplotypes[i % 3][l]);
  }
  Dataset data = data_of(loci, 3);
  const std::optional<std::size_t> ab = compound_locus(data, "A~B", MAX_COMPOUND_HAPLOTYPES).index;
  ASSERT_TRUE(ab.has_value());
  const std::int64_t n = 40;
  const PairResult result = analyse(data, *ab, 2, settings_with(n, false));
  ASSERT_TRUE(result.analysed) << result.problem;
  ASSERT_TRUE(result.permutation.has_value());
  EXPECT_EQ(result.permutation->permutations, n);
  for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) {
    EXPECT_EQ(result.permutation->p[s], 1.0 / (n + 1)) << PERMUTED[s]->name;
  }
}

// A pair's permutation b by hand: the individuals of the pair (typed at one
// of its loci, or at all of them without partial) in data order; of those,
// the ones typed at side 1 take side 2's alleles of the individual that
// shuffling them with stream 2b + 1 puts in their place.
Dataset permuted_by_hand(const Dataset& data, const std::vector<std::size_t>& side1, const std::vector<std::size_t>& side2,
                         bool partial, std::uint64_t seed, const std::string& name1, const std::string& name2,
                         std::uint64_t b) {
  const auto typed = [&](std::size_t l, std::size_t i) {
    return data.loci[l].alleles[2 * i] != U && data.loci[l].alleles[2 * i + 1] != U;
  };
  std::vector<std::uint32_t> rows;
  for (std::size_t i = 0; i < data.individual_ids.size(); ++i) {
    std::size_t at1 = 0, at2 = 0;
    for (const std::size_t l : side1) at1 += typed(l, i) ? 1 : 0;
    for (const std::size_t l : side2) at2 += typed(l, i) ? 1 : 0;
    const bool used = partial ? at1 + at2 > 0 : at1 + at2 == side1.size() + side2.size();
    if (used && at1 > 0) rows.push_back(static_cast<std::uint32_t>(i));
  }
  Xoshiro256 random(stream_seed(seed, name1, name2, "", 2 * b + 1));
  std::vector<std::uint32_t> order = rows;
  shuffle(order, random);
  Dataset out = data;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    for (const std::size_t l : side2) {
      out.loci[l].alleles[2 * rows[k]] = data.loci[l].alleles[2 * order[k]];
      out.loci[l].alleles[2 * rows[k] + 1] = data.loci[l].alleles[2 * order[k] + 1];
    }
  }
  return out;
}

struct RecountCase {
  std::string pair1, pair2;  // a compound A~B or a locus; a locus
  bool partial;
};

class RecountedByHand : public testing::TestWithParam<RecountCase> {};

TEST_P(RecountedByHand, EachPermutedDataSetAnalysedAsObserved) {
  const RecountCase& c = GetParam();
  // Four loci of two alleles, 40 individuals, one allele in six untyped;
  // C takes A's allele one time in five: LD, but not beyond what some
  // permutations reach.
  std::mt19937 random(3);
  std::vector<std::vector<std::uint32_t>> loci(4, std::vector<std::uint32_t>(80));
  for (std::size_t a = 0; a < 80; ++a) {
    for (auto& locus : loci) locus[a] = static_cast<std::uint32_t>(random() % 2);
    if (random() % 5 == 0) loci[2][a] = loci[0][a];
  }
  for (std::size_t i = 0; i < 40; ++i) {
    for (auto& locus : loci) {
      if (random() % 6 == 0) locus[2 * i] = locus[2 * i + 1] = U;
    }
  }
  const Dataset data = data_of(loci, 2);
  Dataset joined = data;
  std::vector<std::size_t> side1;
  std::size_t locus1 = 0;
  if (c.pair1.find('~') != std::string::npos) {
    const std::optional<std::size_t> l = compound_locus(joined, c.pair1, MAX_COMPOUND_HAPLOTYPES).index;
    ASSERT_TRUE(l.has_value());
    locus1 = *l;
    side1 = joined.loci[locus1].members;
  } else {
    locus1 = static_cast<std::size_t>(c.pair1[0] - 'A');
    side1 = {locus1};
  }
  const std::size_t locus2 = static_cast<std::size_t>(c.pair2[0] - 'A');
  const std::int64_t n = 25;
  const ScanSettings settings = settings_with(n, c.partial);
  const PairResult result = analyse(joined, locus1, locus2, settings);
  ASSERT_TRUE(result.analysed) << result.problem;
  ASSERT_TRUE(result.permutation.has_value());
  if (c.partial) {
    EXPECT_GT(result.n_partial, 0u);
  }
  const TestStatistics observed = test_statistics(result.analysis);
  std::array<std::int64_t, PERMUTED_STATISTICS> reached{};
  for (std::int64_t b = 0; b < n; ++b) {
    Dataset permuted =
        permuted_by_hand(data, side1, {locus2}, c.partial, settings.permutation.seed, c.pair1, c.pair2,
                         static_cast<std::uint64_t>(b));
    std::size_t permuted1 = locus1;
    if (!joined.loci[locus1].members.empty()) permuted1 = *compound_locus(permuted, c.pair1, MAX_COMPOUND_HAPLOTYPES).index;
    const PairResult by_hand = analyse(permuted, permuted1, locus2, settings_with(0, c.partial));
    ASSERT_TRUE(by_hand.analysed) << by_hand.problem;
    const TestStatistics t = test_statistics(by_hand.analysis);
    for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) reached[s] += t[s] >= observed[s] - 1e-9 * std::fabs(observed[s]);
  }
  for (const std::size_t s : {PERM_LRT, permuted_index("hap_chisq"), permuted_index("global_dprime")}) {
    EXPECT_EQ(result.permutation->reached[s], reached[s]) << PERMUTED[s]->name;
    EXPECT_EQ(result.permutation->p[s], (1 + static_cast<double>(reached[s])) / (n + 1)) << PERMUTED[s]->name;
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, RecountedByHand,
                         testing::Values(RecountCase{"A~B", "C", true}, RecountCase{"A~B", "C", false},
                                         RecountCase{"A", "C", true}, RecountCase{"A~D", "C", true}),
                         [](const testing::TestParamInfo<RecountCase>& param) {
                           std::string name = param.param.pair1 + "_" + param.param.pair2 +
                                              (param.param.partial ? "_partial" : "_complete");
                           for (char& ch : name) {
                             if (ch == '~') ch = '_';
                           }
                           return name;
                         });

}  // namespace
