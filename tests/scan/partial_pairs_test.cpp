// Pairs with --partial: individuals typed at one locus of a pair take part,
// their other locus summed over. A small case whose maximum is worked by hand,
// and hla.demo's pairs against haplo.em's best log-likelihood over the same
// individuals (tests/data/haplotypes/README.md).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/wide_table.h"
#include "scan/scan.h"
#include "small_datasets.h"
#include "test_support.h"

namespace {

using namespace hapdis;
using namespace hapdis::test;

PairResult analyse(const Dataset& data, const std::string& a, const std::string& b, bool partial) {
  ScanSettings settings;
  settings.em = EmSettings{};
  settings.partial = partial;
  PairInput input;
  Workspace workspace;
  const std::size_t x = locus_named(data, a), y = locus_named(data, b);
  return analyse_pair(data, {std::min(x, y), std::max(x, y), ALL_GROUPS}, settings, input, workspace);
}

// C1, C2 are 1/1 at A and B, C3, C4 2/2 at both; P1 is 1/1 at A and untyped
// at B, P2 the same with one allele of B typed (B untyped); U1 is typed
// nowhere. Over the six used, the haplotypes of C1..C4 are known (11 four
// times, 22 four times) and P1, P2 add four allele-1 copies at A: the
// likelihood 4 ln h11 + 4 ln h22 + 2 ln(h11 + h12)^2 is highest at h11 = 2/3,
// h22 = 1/3, h12 = h21 = 0. Under linkage equilibrium A's frequencies are
// counted over its six typed (p1 = 8/12) and B's over its four (q1 = 1/2).
TEST(PartialPairs, SmallCaseAtItsMaximumWorkedByHand) {
  const Dataset data = read_wide_table(data_path("haplotypes/partial-pair.tsv"), {});
  const PairResult result = analyse(data, "A", "B", true);
  ASSERT_TRUE(result.analysed);
  EXPECT_EQ(result.n_individuals, 7u);
  EXPECT_EQ(result.n_complete, 4u);
  EXPECT_EQ(result.n_partial, 2u);
  const PairAnalysis& a = result.analysis;
  EXPECT_EQ(a.sample_size, 6);
  ASSERT_EQ(a.haplotype_freq.size(), 4u);
  const std::vector<double> expected{2.0 / 3, 0, 0, 1.0 / 3};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(a.haplotype_freq[k], expected[k], 1e-7) << k;
  const double p1 = 2.0 / 3, p2 = 1.0 / 3, q = 0.5;
  const double loglik = 8 * std::log(2.0 / 3) + 4 * std::log(1.0 / 3);
  const double loglik_le = 2 * std::log(p1 * p1 * q * q) + 2 * std::log(p2 * p2 * q * q) + 2 * std::log(p1 * p1);
  ASSERT_TRUE(a.count_test.has_value());
  EXPECT_NEAR(a.count_test->loglik, loglik, 1e-7);
  EXPECT_NEAR(a.count_test->loglik_le, loglik_le, 1e-12);
  EXPECT_NEAR(a.count_test->statistic, 2 * (loglik - loglik_le), 1e-6);
  EXPECT_EQ(a.count_test->df, 1);
  // The margins of the estimate: D = 2/3 - 4/9 = Dmax = min(p1 q2, p2 q1).
  EXPECT_NEAR(a.pair(0, 0).dprime, 1, 1e-6);
  EXPECT_NEAR(a.global.global_dprime, 1, 1e-6);

  // Without --partial the same pair is that of the four typed at both.
  const PairResult complete = analyse(data, "A", "B", false);
  EXPECT_EQ(complete.n_partial, 0u);
  EXPECT_EQ(complete.analysis.sample_size, 4);
  EXPECT_NEAR(complete.analysis.em->final_loglik, 8 * std::log(0.5), 1e-7);
}

struct PeerPair {
  std::string locus1, locus2;
  bool complete = false;  // haplo.em over the individuals typed at both loci, or at one or both
  std::size_t n_used = 0;
  double lnlike = 0;
};

std::vector<PeerPair> read_peer_pairs() {
  std::ifstream file(data_path("haplotypes/haplo-em-hla-demo-pairs.tsv"));
  EXPECT_TRUE(file);
  std::vector<PeerPair> rows;
  std::string line;
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string loci, individuals;
    PeerPair row;
    fields >> loci >> individuals >> row.n_used >> row.lnlike;
    const std::size_t comma = loci.find(',');
    row.locus1 = loci.substr(0, comma);
    row.locus2 = loci.substr(comma + 1);
    row.complete = individuals == "complete";
    rows.push_back(row);
  }
  return rows;
}

// haplo.em keeps an individual typed at one locus of a pair; with --partial
// the pair's log-likelihood is over the same individuals and reaches haplo.em's
// best (to the convergence of either), and without it that of the individuals
// typed at both.
TEST(PartialPairs, HlaDemoPairsReachHaploEmsBestOverTheSameIndividuals) {
  const Dataset data = read_wide_table(data_path("hla-demo/hla-demo.tsv"), {});
  const std::vector<PeerPair> peers = read_peer_pairs();
  ASSERT_EQ(peers.size(), 12u);
  for (const PeerPair& peer : peers) {
    SCOPED_TRACE(peer.locus1 + "," + peer.locus2 + (peer.complete ? " complete" : " partial"));
    const PairResult result = analyse(data, peer.locus1, peer.locus2, !peer.complete);
    ASSERT_TRUE(result.analysed);
    EXPECT_EQ(result.n_complete + result.n_partial, peer.n_used);
    EXPECT_EQ(result.analysis.sample_size, static_cast<double>(peer.n_used));
    const double loglik = result.analysis.genotype_tests ? result.analysis.em->final_loglik
                                                         : result.analysis.count_test->loglik;
    EXPECT_GE(loglik, peer.lnlike - 1e-5);
    EXPECT_LE(loglik, peer.lnlike + 0.2);  // the same likelihood: no more than a better maximum
  }
}

// Under linkage equilibrium the likelihood is each locus's over the
// individuals typed there, their alleles counted (le_loglik.py computed these).
TEST(PartialPairs, HlaDemoLinkageEquilibriumIsEachLocusOverItsTypedIndividuals) {
  const Dataset data = read_wide_table(data_path("hla-demo/hla-demo.tsv"), {});
  std::ifstream file(data_path("haplotypes/le-loglik-hla-demo-pairs.tsv"));
  ASSERT_TRUE(file);
  std::string line;
  std::getline(file, line);  // header
  int pairs = 0;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string loci;
    std::size_t n_used = 0;
    double loglik_le = 0;
    fields >> loci >> n_used >> loglik_le;
    SCOPED_TRACE(loci);
    const std::size_t comma = loci.find(',');
    const PairResult result = analyse(data, loci.substr(0, comma), loci.substr(comma + 1), true);
    ASSERT_TRUE(result.analysed);
    ASSERT_GT(result.n_partial, 0u);
    EXPECT_EQ(result.n_complete + result.n_partial, n_used);
    EXPECT_NEAR(result.analysis.count_test->loglik_le, loglik_le, 1e-9);
    ++pairs;
  }
  EXPECT_EQ(pairs, 5);
}

}  // namespace
