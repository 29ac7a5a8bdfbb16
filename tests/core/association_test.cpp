// Phi coefficient and Cramer's V: the delta-method SD of phi-square checked
// against finite-difference gradients and the multinomial covariance, and the
// number of present alleles behind V. The printed lines are in the printer tests.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/analysis_steps.h"
#include "core/pair_analysis.h"
#include "core_inputs.h"
#include "delta_method.h"

using namespace hapdis;
using namespace hapdis::test;

namespace {

// Phi-square sum h_ij^2 / (p_i q_j) - 1 over the cells of non-zero margins.
double phi_square_of(int k1, int k2, const std::vector<double>& h) {
  const Margins m = margins_by_hand(k1, k2, h);
  double total = 0;
  for (int i = 0; i < k1; ++i) {
    for (int j = 0; j < k2; ++j) {
      const double p = m.p[static_cast<std::size_t>(i)];
      const double q = m.q[static_cast<std::size_t>(j)];
      if (p == 0 || q == 0) continue;
      const double x = h[static_cast<std::size_t>(i * k2 + j)];
      total += x * x / (p * q);
    }
  }
  return total - 1;
}

}  // namespace

// phi_square_sd^2 is the delta-method variance of phi-square F(h), p and q the
// margins of h; V = sqrt(F / M) with M = min(present alleles) - 1, and the SD
// of V is SD(F) x 0.5 / sqrt(M) / V. With M = 1 that is SD(F) / (2 sqrt(F)),
// the delta method for the square root; for larger M it is sqrt(M) times the
// delta-method SD of V. Sample sizes are individuals, N = 2n haplotypes.
TEST(AssociationMeasures, PhiSquareSdIsDeltaMethodAndVCountsPresentAlleles) {
  struct Case {
    HaplotypeInput table;
    double m;  // min(present1, present2) - 1, by hand
  };
  const Case cases[] = {
      {{2, 2, {0.44, 0.29, 0.25, 0.02}, 481}, 1},
      {{3, 3, {0.20, 0.05, 0.08, 0.03, 0.25, 0.02, 0.07, 0.04, 0.26}, 500}, 2},
      {{4, 3, {0.10, 0.05, 0.10, 0.05, 0.15, 0.05, 0.12, 0.03, 0.05, 0.08, 0.10, 0.12}, 250}, 2},
      {{3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 200}, 1},
      {{3, 3, {0.30, 0.10, 0.15, 0, 0, 0, 0.05, 0.25, 0.15}, 200}, 1},
      {{3, 4, {0.10, 0, 0.15, 0.05, 0.12, 0, 0.08, 0.20, 0.02, 0, 0.18, 0.10}, 150}, 2},
  };
  for (const Case& c : cases) {
    const HaplotypeInput& t = c.table;
    SCOPED_TRACE(testing::Message() << t.alleles1 << "x" << t.alleles2 << " h11=" << t.freq[0]);
    const double n = t.n_haplotypes();
    const double f = phi_square_of(t.alleles1, t.alleles2, t.freq);
    const double variance = delta_method_variance(
        [&](const std::vector<double>& h) { return phi_square_of(t.alleles1, t.alleles2, h); },
        t.freq, n);

    // The measures from the phi-square F formed here, with the margins of h.
    Workspace workspace;
    const AlleleFrequencies alleles = margins_of(t.view());
    const HaplotypeTableTest by_hand{f, n * f, 0, 0};
    const Association lines = association_measures(alleles, t.freq, by_hand, n, workspace.buffers());
    const double phi_square_sd = lines.phi_square_sd;
    const double index_sd = lines.cramers_v_sd;
    EXPECT_NEAR(phi_square_sd * phi_square_sd, variance, 1e-6 * variance);
    EXPECT_NEAR(index_sd, std::sqrt(variance) * 0.5 / std::sqrt(c.m) / std::sqrt(f / c.m),
                1e-6 * index_sd);
    const double index_value = std::sqrt(f / c.m);
    if (c.m == 1) {
      EXPECT_NEAR(index_sd, phi_square_sd / (2 * index_value), 1e-15);
    } else {
      EXPECT_NEAR(index_sd, phi_square_sd * 0.5 / std::sqrt(2.0) / index_value, 1e-15);
    }
    EXPECT_DOUBLE_EQ(lines.phi_coefficient, std::sqrt(f));
    EXPECT_DOUBLE_EQ(lines.cramers_v, std::sqrt(f / c.m));

    // The whole analysis: the phi-square of its D table is F, and the SDs are
    // those above, which do not depend on it.
    const PairAnalysis a = analyse_haplotypes(t.view(), workspace);
    EXPECT_NEAR(a.table_test.phi_square, f, 1e-12);
    EXPECT_NEAR(a.association.cramers_v, std::sqrt(f / c.m), 1e-12);
    EXPECT_EQ(a.association.phi_square_sd, phi_square_sd);
    EXPECT_EQ(a.association.cramers_v_sd, index_sd);
  }
}
