// Phi coefficient and Cramer's V: the delta-method SD of phi-square checked
// against finite-difference gradients and the multinomial covariance, the
// number of present alleles behind V, and the printed lines.
#include "global/association_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "global/haplotype_state.h"
#include "report/chisq_tables.h"
#include "report/pairwise.h"
#include "test_support.h"

namespace {

// Phi-square sum h_ij^2 / (p_i q_j) - 1 over the cells of non-zero margins.
double phi_square_of(int k1, int k2, const std::vector<double>& h) {
  const Margins m = margins_of(k1, k2, h);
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

// The two lines as the report prints them, phi-square and the table
// chi-square taken from the pairwise pass as the report does.
std::string association_lines(const HaplotypeTable& table) {
  const auto state = state_of(table);
  const auto cells = std::make_unique<PairwiseCells>();
  compute_pairwise(*state, *cells);
  const HaplotypeTableTest test = compute_haplotype_table_test(*state, *cells);
  return stdout_of(
      [&] { print_association(compute_association(*state, test.phi_square, test.haplotype_chisq)); });
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// The header and both lines of reference runs computed outside this code. The
// 4 x 3 table has an absent locus-2 allele, which does not count in min(.,.).
TEST(AssociationLines, MatchReferenceRuns) {
  struct Case {
    HaplotypeTable table;
    const char* phi_line;
    const char* cramer_line;
  };
  const Case cases[] = {
      {{2, 2, {0.442356, 0.291532, 0.245794, 0.020319}, 962},
       "Phi coefficient W = (90.15 / 962)^0.5 = 0.3061, SD = 0.0140",
       "Cramer's V (W/[min(2,2)-1]^0.5) = 0.3061, SD = 0.0229"},
      {{3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 400},
       "Phi coefficient W = (18.00 / 400)^0.5 = 0.2121, SD = 0.0206",
       "Cramer's V (W/[min(2,2)-1]^0.5) = 0.2121, SD = 0.0486"},
      {{4, 3, {0.10, 0, 0.15, 0.05, 0, 0.20, 0.12, 0, 0.08, 0.00, 0, 0.30}, 300},
       "Phi coefficient W = (74.73 / 300)^0.5 = 0.4991, SD = 0.0414",
       "Cramer's V (W/[min(4,2)-1]^0.5) = 0.4991, SD = 0.0415"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = lines_of(association_lines(c.table));
    const std::vector<std::string> expected = {
        "", "", "Global disequilibrium statistics and their standard errors:", "", c.phi_line,
        c.cramer_line};
    EXPECT_EQ(lines, expected);
  }
}

// phi_square_sd^2 is the delta-method variance of phi-square F(h), p and q the
// margins of h; V = sqrt(F / M) with M = min(present alleles) - 1, and the SD
// of V is SD(F) x 0.5 / sqrt(M) / V. With M = 1 that is SD(F) / (2 sqrt(F)),
// the delta method for the square root; for larger M it is sqrt(M) times the
// delta-method SD of V.
TEST(AssociationIndex, PhiSquareSdIsDeltaMethodAndVCountsPresentAlleles) {
  struct Case {
    HaplotypeTable table;
    double m;  // min(present1, present2) - 1, by hand
  };
  const Case cases[] = {
      {{2, 2, {0.44, 0.29, 0.25, 0.02}, 962}, 1},
      {{3, 3, {0.20, 0.05, 0.08, 0.03, 0.25, 0.02, 0.07, 0.04, 0.26}, 1000}, 2},
      {{4, 3, {0.10, 0.05, 0.10, 0.05, 0.15, 0.05, 0.12, 0.03, 0.05, 0.08, 0.10, 0.12}, 500}, 2},
      {{3, 2, {0.30, 0.25, 0, 0, 0.15, 0.30}, 400}, 1},
      {{3, 3, {0.30, 0.10, 0.15, 0, 0, 0, 0.05, 0.25, 0.15}, 400}, 1},
      {{3, 4, {0.10, 0, 0.15, 0.05, 0.12, 0, 0.08, 0.20, 0.02, 0, 0.18, 0.10}, 300}, 2},
  };
  for (const Case& c : cases) {
    const HaplotypeTable& t = c.table;
    SCOPED_TRACE(testing::Message() << t.k1 << "x" << t.k2 << " h11=" << t.h[0]);
    const auto state = state_of(t);
    double phi_square_sd = NAN, index_value = NAN, index_sd = NAN;
    EXPECT_EQ(association_index(*state, &phi_square_sd, &index_value, &index_sd), 0);

    const double f = phi_square_of(t.k1, t.k2, t.h);
    const double variance = delta_method_variance(
        [&](const std::vector<double>& h) { return phi_square_of(t.k1, t.k2, h); }, t.h, t.n_haplotypes);
    EXPECT_NEAR(phi_square_sd * phi_square_sd, variance, 1e-6 * variance);
    EXPECT_NEAR(index_value, std::sqrt(f / c.m), 1e-12);
    EXPECT_NEAR(index_sd, std::sqrt(variance) * 0.5 / std::sqrt(c.m) / std::sqrt(f / c.m),
                1e-6 * index_sd);
    if (c.m == 1) {
      EXPECT_NEAR(index_sd, phi_square_sd / (2 * index_value), 1e-15);
    } else {
      EXPECT_NEAR(index_sd, phi_square_sd * 0.5 / std::sqrt(2.0) / index_value, 1e-15);
    }

    const AssociationLines lines = compute_association(*state, f, t.n_haplotypes * f);
    EXPECT_DOUBLE_EQ(lines.phi_coefficient, std::sqrt(f));
    EXPECT_DOUBLE_EQ(lines.cramers_v, std::sqrt(f / c.m));
    EXPECT_EQ(lines.phi_square_sd, phi_square_sd);
    EXPECT_EQ(lines.index_sd, index_sd);
  }
}

// One present allele at a locus leaves V without a value (W / sqrt(0)); it
// prints as nan, never inf or -nan, and the Phi line stays finite.
TEST(AssociationLines, SinglePresentAlleleGivesNanForV) {
  struct Case {
    HaplotypeTable table;
    const char* phi_line;
    const char* cramer_line;
  };
  const Case cases[] = {
      {{1, 3, {0.2, 0.3, 0.5}, 100}, "Phi coefficient W = (0.00 / 100)^0.5 = 0.0000, SD = 0.0000",
       "Cramer's V (W/[min(1,3)-1]^0.5) = nan, SD = nan"},
      {{3, 3, {0, 0, 0, 0.2, 0.3, 0.5, 0, 0, 0}, 100},
       "Phi coefficient W = (0.00 / 100)^0.5 = 0.0000, SD = 0.0000",
       "Cramer's V (W/[min(1,3)-1]^0.5) = nan, SD = nan"},
      {{3, 1, {0.6, 0, 0.4}, 50}, "Phi coefficient W = (0.00 / 50)^0.5 = 0.0000, SD = 0.0000",
       "Cramer's V (W/[min(2,1)-1]^0.5) = nan, SD = nan"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = lines_of(association_lines(c.table));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], c.phi_line);
    EXPECT_EQ(lines[5], c.cramer_line);
  }
}

// At linkage equilibrium phi-square and its variance are 0, and the SD of V,
// SD(F) / (2 sqrt(F)), is 0/0: it prints as nan while the Phi line stays 0.
TEST(AssociationLines, LinkageEquilibriumLeavesSdOfVUndefined) {
  HaplotypeTable products{3, 4, {}, 200};
  for (double p : {0.5, 0.3, 0.2}) {
    for (double q : {0.1, 0.4, 0.25, 0.25}) products.h.push_back(p * q);
  }
  struct Case {
    HaplotypeTable table;
    const char* cramer_line;
  };
  const Case cases[] = {
      {products, "Cramer's V (W/[min(3,4)-1]^0.5) = 0.0000, SD = nan"},
      {{2, 2, {0.06, 0.24, 0.14, 0.56}, 200}, "Cramer's V (W/[min(2,2)-1]^0.5) = 0.0000, SD = nan"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines = lines_of(association_lines(c.table));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[4], "Phi coefficient W = (0.00 / 200)^0.5 = 0.0000, SD = 0.0000");
    EXPECT_EQ(lines[5], c.cramer_line);
  }
}

// The decimal table of p = 0.02, q = 0.27 is exactly at equilibrium, but F
// and 4A - 3B - 3G + 2E come out as rounding residues of about 2e-16 and 2e-18;
// their quotient would print as an SD of 0.0500 where the value is undefined.
TEST(AssociationLines, RoundingResidueAtEquilibriumIsNoSd) {
  const HaplotypeTable table{2, 2, {0.0054, 0.0146, 0.2646, 0.7154}, 200};
  const std::vector<std::string> lines = lines_of(association_lines(table));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], "Cramer's V (W/[min(2,2)-1]^0.5) = 0.0000, SD = nan");
}
