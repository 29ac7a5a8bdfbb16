// hapdis-scan haplotypes' estimate on hla.demo's locus sets against the best
// of haplo.em's runs of many random tries (tests/data/haplotypes/README.md):
// the same individuals and a log-likelihood at least as high.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/haplotype_em.h"
#include "exec/executor.h"
#include "formats/wide_table.h"
#include "model/pair_job.h"
#include "run/haplotypes_run.h"
#include "test_support.h"

namespace hapdis {
namespace {

struct PeerBest {
  std::string loci;         // comma-separated
  bool complete = false;    // individuals typed at every locus, or at one or more
  double n_used = 0;
  double lnlike = 0;        // haplo.em's best
};

std::vector<PeerBest> read_peer_table() {
  std::ifstream file(data_path("haplotypes/haplo-em-hla-demo.tsv"));
  std::vector<PeerBest> rows;
  std::string line;
  std::getline(file, line);  // header
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    PeerBest row;
    std::string individuals;
    fields >> row.loci >> individuals >> row.n_used >> row.lnlike;
    row.complete = individuals == "complete";
    rows.push_back(row);
  }
  return rows;
}

TEST(HaplotypesHlaDemo, LoglikAtLeastHaploEmsBestOnTheSameIndividuals) {
  const Dataset data = read_wide_table(data_path("hla-demo/hla-demo.tsv"), {});
  const std::vector<PeerBest> peers = read_peer_table();
  ASSERT_GE(peers.size(), 5u);
  Executor executor(2);
  for (const PeerBest& peer : peers) {
    SCOPED_TRACE(peer.loci + (peer.complete ? " complete" : " partial"));
    HaplotypeRunSettings settings;
    std::istringstream names(peer.loci);
    for (std::string name; std::getline(names, name, ',');) {
      for (std::size_t l = 0; l < data.loci.size(); ++l) {
        if (data.loci[l].name == name) settings.loci.push_back(l);
      }
    }
    ASSERT_EQ(settings.loci.size(), static_cast<std::size_t>(std::count(peer.loci.begin(), peer.loci.end(), ',') + 1));
    settings.complete_only = peer.complete;
    const std::vector<GroupHaplotypes> estimates = estimate_group_haplotypes(data, settings, executor, {});
    ASSERT_EQ(estimates.size(), 1u);
    const HaplotypeFit& fit = estimates[0].fit;
    EXPECT_EQ(fit.n_used, peer.n_used);
    EXPECT_GE(fit.loglik, peer.lnlike - 1e-6);
    EXPECT_TRUE(fit.converged);
  }
}

// The same for the EM's own streams 0-9 (the run's seed, not mixed with the
// loci). A search that dropped, for all its later starts, the pairs that
// its first five left below the posterior floor missed haplo.em's best from
// 4 of these 50: DRB,B,A (complete) from stream 5 (-1989.87), DRB,B,A
// (partial) from streams 1, 5 and 8 (-1998.08, -1998.77, -1998.26).
TEST(HaplotypesHlaDemo, LoglikAtLeastHaploEmsBestFromTenStreams) {
  const Dataset data = read_wide_table(data_path("hla-demo/hla-demo.tsv"), {});
  for (const PeerBest& peer : read_peer_table()) {
    std::vector<std::size_t> loci;
    std::istringstream names(peer.loci);
    for (std::string name; std::getline(names, name, ',');) {
      for (std::size_t l = 0; l < data.loci.size(); ++l) {
        if (data.loci[l].name == name) loci.push_back(l);
      }
    }
    const HaplotypeData genotypes = haplotype_data(data, loci, ALL_GROUPS, peer.complete);
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
      SCOPED_TRACE(peer.loci + (peer.complete ? " complete" : " partial") + " seed " + std::to_string(seed));
      HaplotypeEmSettings em;
      em.seed = seed;
      const HaplotypeFit fit = fit_multilocus_haplotypes(genotypes, em);
      EXPECT_EQ(fit.n_used, peer.n_used);
      EXPECT_GE(fit.loglik, peer.lnlike - 1e-6);
    }
  }
}

}  // namespace
}  // namespace hapdis
