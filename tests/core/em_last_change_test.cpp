// The EM of hapdis FILE keeps its 16 passes and reports, beside the first and
// the last log-likelihood, the one of the pass before the last, so that a run
// can tell when the last update still moved the estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/pair_analysis.h"
#include "formats/pair_file.h"
#include "output/report.h"
#include "test_support.h"

using namespace hapdis;

namespace {

// 25 records at two loci of five alleles, whose EM is far from settled after
// 16 passes. The log-likelihoods of passes 1, 15 and 16 come from a separate
// textbook EM in Python (start at p_i q_j, split each double heterozygote in
// proportion to 2 h_ac h_bd and 2 h_ad h_bc, new h = expected count / 2n, the
// log-likelihood the sum of ln P(genotype) at the frequencies a pass starts from).
TEST(LegacyEm, ReportsTheLogLikelihoodOfThePassBeforeTheLast) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  const PairFile input = read_pair_file(data_path("records-5x5-em-unconverged.txt").c_str(), sink);
  std::fclose(sink);
  Workspace workspace;
  const PairAnalysis analysis = analyse_genotypes(input.genotypes(), workspace);
  ASSERT_TRUE(analysis.em.has_value());
  const EmSummary& em = *analysis.em;
  EXPECT_EQ(em.passes, 16);
  EXPECT_NEAR(em.initial_loglik, -131.686998691385, 1e-9);
  EXPECT_NEAR(em.previous_loglik, -118.678956276957, 1e-9);
  EXPECT_NEAR(em.final_loglik, -118.678360591960, 1e-9);
  EXPECT_NEAR(em.last_change(), 0.000595685, 1e-9);
}

TEST(LegacyEm, WarnsWhenTheLastPassStillChangedTheLogLikelihood) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string head =
      "Warning: the EM was stopped after 16 passes while the log-likelihood still changed by ";
  const std::string tail = " per pass; the estimated haplotype frequencies are not converged\n";
  struct Case {
    double previous, final;
    std::string err;
  };
  const Case cases[] = {
      {-118.678956276957, -118.678360591960, head + "0.000596" + tail},
      {-10.0, -10.0, ""},
      // 1e-6 itself is settled; just above it is not.
      {-1.0, -1.0 + 0.5e-6, ""},
      {0.0, 1e-6, ""},
      {0.0, 1.5e-6, head + "1.5e-06" + tail},
      {-50.0, -40.0, head + "10" + tail},
      // An underflowed genotype probability leaves no change to measure.
      {-inf, -inf, ""},
      {nan, -3.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.previous << " -> " << c.final);
    EmSummary em;
    em.passes = 16;
    em.previous_loglik = c.previous;
    em.final_loglik = c.final;
    EXPECT_EQ(written_by([&](std::FILE* err) { warn_if_em_unconverged(err, em); }), c.err);
  }
}

}  // namespace
