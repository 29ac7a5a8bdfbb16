// EM estimation of haplotype frequencies from the two-locus genotype table.
// Checked against worked fractions, textbook properties of the EM (margins kept,
// likelihood not decreasing, the likelihood at linkage equilibrium factorising
// into the two loci) and a plain reference EM that visits every cell and forms
// the log-likelihood in every pass.
#include "genotype/estimate_haplotypes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "test_support.h"

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

int genotypes(int k) { return k * (k + 1) / 2; }

// Puts a table of counts (rows x columns, row-major) into state with the sample
// size and the allele frequencies a reader forms from it: each count adds to the
// two alleles of its genotype at each locus, over 2n.
void load_table(AnalysisState& state, int k1, int k2, const std::vector<double>& counts) {
  state.alleles1 = k1;
  state.alleles2 = k2;
  state.sample_size = 0;
  std::vector<double> allele1(at(k1) + 1, 0.0), allele2(at(k2) + 1, 0.0);
  int r = 0;
  for (int a = 1; a <= k1; ++a) {
    for (int b = 1; b <= a; ++b, ++r) {
      int s = 0;
      for (int c = 1; c <= k2; ++c) {
        for (int d = 1; d <= c; ++d, ++s) {
          const double count = counts[at(r * genotypes(k2) + s)];
          state.genotype_counts[at(r)][at(s)] = count;
          state.sample_size += count;
          allele1[at(a)] += count;
          allele1[at(b)] += count;
          allele2[at(c)] += count;
          allele2[at(d)] += count;
        }
      }
    }
  }
  for (int a = 1; a <= k1; ++a)
    state.allele_freq1[at(a - 1)] = allele1[at(a)] / (2 * state.sample_size);
  for (int c = 1; c <= k2; ++c)
    state.allele_freq2[at(c - 1)] = allele2[at(c)] / (2 * state.sample_size);
}

struct Estimate {
  std::vector<double> hap;
  double initial_loglik = 0;
  double final_loglik = 0;
};

Estimate run_em(AnalysisState& state) {
  Estimate e;
  estimate_haplotypes(state, &e.initial_loglik, &e.final_loglik);
  const int slots = state.alleles1 * state.alleles2;
  e.hap.assign(state.hap_freq.begin(), state.hap_freq.begin() + slots);
  return e;
}

// The EM as the textbook states it: start at the products of the allele
// frequencies; each pass walks every genotype cell, forms the expected
// haplotype counts and the log-likelihood of the current frequencies, and the
// new frequencies are the expected counts over 2n. loglik[p] is the
// log-likelihood formed in pass p + 1.
struct ReferenceRun {
  std::vector<double> hap;
  std::vector<double> loglik;
};

ReferenceRun reference_em(const AnalysisState& state, int passes) {
  const int k1 = state.alleles1;
  const int k2 = state.alleles2;
  const auto slot = [k2](int a, int c) { return at((a - 1) * k2 + (c - 1)); };
  std::vector<double> h(at(k1 * k2));
  std::vector<double> e(at(k1 * k2), 0.0);
  for (int a = 1; a <= k1; ++a) {
    for (int c = 1; c <= k2; ++c) {
      h[slot(a, c)] = state.allele_freq1[at(a - 1)] * state.allele_freq2[at(c - 1)];
    }
  }
  ReferenceRun run;
  for (int pass = 1; pass <= passes; ++pass) {
    double l = 0;
    for (int a = 1; a <= k1; ++a) {
      for (int b = 1; b <= a; ++b) {
        const int r = genotype_index(a, b);
        for (int c = 1; c <= k2; ++c) {
          for (int d = 1; d <= c; ++d) {
            const int s = genotype_index(c, d);
            const double count = state.genotype_counts[at(r)][at(s)];
            double p;
            if (a == b && c == d) {
              p = h[slot(a, c)] * h[slot(a, c)];
              e[slot(a, c)] = e[slot(a, c)] + 2 * count;
            } else if (a == b || c == d) {
              p = 2 * h[slot(a, c)] * h[slot(b, d)];
              e[slot(a, c)] = e[slot(a, c)] + count;
              e[slot(b, d)] = e[slot(b, d)] + count;
            } else {
              const double p1 = 2 * h[slot(a, c)] * h[slot(b, d)];
              const double p2 = 2 * h[slot(a, d)] * h[slot(b, c)];
              p = p1 + p2;
              if (count > 0) {
                const double w1 = p1 / p;
                const double w2 = p2 / p;
                e[slot(a, c)] = e[slot(a, c)] + w1 * count;
                e[slot(b, d)] = e[slot(b, d)] + w1 * count;
                e[slot(a, d)] = e[slot(a, d)] + w2 * count;
                e[slot(b, c)] = e[slot(b, c)] + w2 * count;
              }
            }
            if (count > 0) l = l + std::log(p) * count;
          }
        }
      }
    }
    for (std::size_t k = 0; k < h.size(); ++k) {
      h[k] = e[k] / state.sample_size * 0.5;
      e[k] = 0;
    }
    run.loglik.push_back(l);
  }
  run.hap = h;
  return run;
}

// The log-likelihood of a table at given haplotype frequencies, summed cell by
// cell in any order (the textbook definition: count x ln P over cells with a
// count, P by random union of the two haplotypes of either phase).
double loglik_at(const AnalysisState& state, const std::vector<double>& h) {
  const int k2 = state.alleles2;
  const auto f = [&](int a, int c) { return h[at((a - 1) * k2 + (c - 1))]; };
  double l = 0;
  for (int a = 1; a <= state.alleles1; ++a) {
    for (int b = 1; b <= a; ++b) {
      for (int c = 1; c <= k2; ++c) {
        for (int d = 1; d <= c; ++d) {
          const double count =
              state.genotype_counts[at(genotype_index(a, b))][at(genotype_index(c, d))];
          if (count <= 0) continue;
          double p = (a == b ? 1 : 2) * (c == d ? 1 : 2) * f(a, c) * f(b, d);
          if (a != b && c != d) p = 2 * f(a, c) * f(b, d) + 2 * f(a, d) * f(b, c);
          l += count * std::log(p);
        }
      }
    }
  }
  return l;
}

// At linkage equilibrium the two-locus genotype probability is the product of
// the one-locus ones, so the log-likelihood splits into the row totals times
// ln P(locus-1 genotype) plus the column totals times ln P(locus-2 genotype).
double loglik_at_equilibrium(const AnalysisState& state) {
  const auto genotype_probability = [](const auto& freq, int a, int b) {
    const double pa = freq[at(a - 1)], pb = freq[at(b - 1)];
    return a == b ? pa * pa : 2 * pa * pb;
  };
  double l = 0;
  for (int a = 1; a <= state.alleles1; ++a) {
    for (int b = 1; b <= a; ++b) {
      double row = 0;
      for (int s = 0; s < genotypes(state.alleles2); ++s)
        row += state.genotype_counts[at(genotype_index(a, b))][at(s)];
      if (row > 0) l += row * std::log(genotype_probability(state.allele_freq1, a, b));
    }
  }
  for (int c = 1; c <= state.alleles2; ++c) {
    for (int d = 1; d <= c; ++d) {
      double column = 0;
      for (int r = 0; r < genotypes(state.alleles1); ++r)
        column += state.genotype_counts[at(r)][at(genotype_index(c, d))];
      if (column > 0) l += column * std::log(genotype_probability(state.allele_freq2, c, d));
    }
  }
  return l;
}

const std::vector<double> example = {10, 5, 1, 6, 8, 2, 1, 2, 5};

TEST(EstimateHaplotypes, TheTwoByTwoExample) {
  const auto state = make_state();
  load_table(*state, 2, 2, example);
  EXPECT_EQ(state->sample_size, 40);
  EXPECT_EQ(state->allele_freq1[0], 3.0 / 5);
  EXPECT_EQ(state->allele_freq1[1], 2.0 / 5);
  EXPECT_EQ(state->allele_freq2[0], 49.0 / 80);
  EXPECT_EQ(state->allele_freq2[1], 31.0 / 80);

  // The log-likelihood of pass 1 is that of the starting values.
  const std::vector<double> start = {147.0 / 400, 93.0 / 400, 49.0 / 200, 31.0 / 200};
  const Estimate estimate = run_em(*state);
  EXPECT_NEAR(estimate.initial_loglik, loglik_at(*state, start), 1e-12);
  EXPECT_NEAR(estimate.initial_loglik, loglik_at_equilibrium(*state), 1e-12);
  EXPECT_GE(estimate.final_loglik, estimate.initial_loglik);

  // One pass splits the 8 double heterozygotes half and half.
  const ReferenceRun one = reference_em(*state, 1);
  const std::vector<double> after_one = {7.0 / 16, 13.0 / 80, 7.0 / 40, 9.0 / 40};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(one.hap[k], after_one[k], 1e-15) << k;
  EXPECT_NEAR(one.loglik[0], loglik_at(*state, start), 1e-12);

  // Sixteen passes: the estimate of the reference run, to the bit, and the
  // figures of the reference report on this table (four decimals).
  const ReferenceRun sixteen = reference_em(*state, EM_PASSES);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(estimate.hap[k]),
              std::bit_cast<std::uint64_t>(sixteen.hap[k]))
        << k;
  }
  const double printed[] = {0.4755, 0.1245, 0.1370, 0.2630};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(estimate.hap[k], printed[k], 0.00005) << k;
  EXPECT_NEAR(2 * (estimate.final_loglik - estimate.initial_loglik), 11.45, 0.005);
  // The final log-likelihood is that of the frequencies left by the fifteenth update.
  EXPECT_EQ(estimate.final_loglik, sixteen.loglik[15]);
  EXPECT_NEAR(estimate.final_loglik, loglik_at(*state, reference_em(*state, 15).hap), 1e-12);
}

TEST(EstimateHaplotypes, WithoutDoubleHeterozygotesTheCountsAreTheEstimate) {
  std::vector<double> counts = example;
  counts[4] = 0;  // cell (2/1, 2/1)
  const auto state = make_state();
  load_table(*state, 2, 2, counts);
  EXPECT_EQ(state->sample_size, 32);
  const Estimate estimate = run_em(*state);
  // Haplotype (1,1): 2*10 + 5 + 6 = 31 of 64; (1,2): 5 + 2*1 + 2 = 9;
  // (2,1): 6 + 2*1 + 2 = 10; (2,2): 2 + 2 + 2*5 = 14.
  const std::vector<double> counted = {31.0 / 64, 9.0 / 64, 10.0 / 64, 14.0 / 64};
  EXPECT_EQ(estimate.hap, counted);
  EXPECT_EQ(reference_em(*state, 1).hap, counted);
  EXPECT_NEAR(estimate.final_loglik, loglik_at(*state, counted), 1e-12);
  EXPECT_NEAR(estimate.initial_loglik, loglik_at_equilibrium(*state), 1e-12);
  EXPECT_GT(estimate.final_loglik, estimate.initial_loglik);
}

TEST(EstimateHaplotypes, ASingleAlleleLocusKeepsTheStartingValues) {
  {
    // Locus 2 has one allele: rows 1/1, 2/1, 2/2 of 3, 4, 5 individuals.
    const auto state = make_state();
    load_table(*state, 2, 1, {3, 4, 5});
    const Estimate estimate = run_em(*state);
    EXPECT_EQ(estimate.hap, (std::vector<double>{10.0 / 24, 14.0 / 24}));
    EXPECT_EQ(estimate.final_loglik, estimate.initial_loglik);
  }
  {
    // Locus 1 has one allele: columns 1/1, 2/1, 2/2, 3/1, 3/2, 3/3.
    const auto state = make_state();
    load_table(*state, 1, 3, {1, 2, 0, 3, 0, 4});
    const Estimate estimate = run_em(*state);
    // Allele 1: 2 + 2 + 3 = 7 of 20; allele 2: 2; allele 3: 3 + 8 = 11.
    EXPECT_EQ(estimate.hap, (std::vector<double>{7.0 / 20, 2.0 / 20, 11.0 / 20}));
    EXPECT_EQ(estimate.final_loglik, estimate.initial_loglik);
  }
}

// Random tables, from 50 alleles at each locus down to one, sparse and dense,
// whole and fractional counts: the estimate must be the reference run's to the
// last bit, and keep the properties every EM estimate has.
TEST(EstimateHaplotypes, AgreesBitForBitWithTheFullReferenceWalk) {
  struct Shape {
    int k1, k2;
    double density;    // chance that a cell has a count
    bool fractional;   // counts with a fractional part
    int used1, used2;  // only alleles up to these occur (the rest are absent)
  };
  const Shape shapes[] = {
      {50, 50, 1.0, false, 50, 50},  {50, 50, 0.002, false, 50, 50}, {50, 50, 0.3, true, 50, 50},
      {50, 50, 0.05, false, 37, 12}, {50, 3, 0.5, true, 50, 3},      {3, 50, 0.2, false, 3, 50},
      {2, 2, 1.0, false, 2, 2},      {2, 2, 0.7, true, 2, 2},        {5, 4, 0.6, false, 5, 4},
      {7, 1, 1.0, true, 7, 1},       {1, 7, 0.5, false, 1, 7},       {6, 6, 0.1, true, 6, 6},
  };
  std::mt19937_64 random(1275);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::uniform_int_distribution<int> whole(1, 9);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(::testing::Message() << shape.k1 << " x " << shape.k2 << " alleles, density "
                                      << shape.density << (shape.fractional ? ", fractional" : ""));
    const int rows = genotypes(shape.k1), columns = genotypes(shape.k2);
    std::vector<double> counts(at(rows * columns), 0.0);
    bool any = false;
    for (int a = 1; a <= shape.used1; ++a) {
      for (int b = 1; b <= a; ++b) {
        for (int c = 1; c <= shape.used2; ++c) {
          for (int d = 1; d <= c; ++d) {
            if (uniform(random) >= shape.density) continue;
            const double count = shape.fractional ? 10 * uniform(random) : whole(random);
            counts[at(genotype_index(a, b) * columns + genotype_index(c, d))] = count;
            any = true;
          }
        }
      }
    }
    if (!any) counts[0] = 1;
    const auto state = make_state();
    load_table(*state, shape.k1, shape.k2, counts);
    const int slots = shape.k1 * shape.k2;
    for (std::size_t k = at(slots); k < state->hap_freq.size(); ++k) state->hap_freq[k] = -7.0;

    const Estimate estimate = run_em(*state);
    const ReferenceRun reference = reference_em(*state, EM_PASSES);
    for (int k = 0; k < slots; ++k) {
      ASSERT_EQ(std::bit_cast<std::uint64_t>(estimate.hap[at(k)]),
                std::bit_cast<std::uint64_t>(reference.hap[at(k)]))
          << "slot " << k << ": " << estimate.hap[at(k)] << " against " << reference.hap[at(k)];
    }
    EXPECT_EQ(std::bit_cast<std::uint64_t>(estimate.initial_loglik),
              std::bit_cast<std::uint64_t>(reference.loglik.front()))
        << estimate.initial_loglik << " against " << reference.loglik.front();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(estimate.final_loglik),
              std::bit_cast<std::uint64_t>(reference.loglik.back()))
        << estimate.final_loglik << " against " << reference.loglik.back();

    // Properties of the EM, independent of how it is coded.
    EXPECT_TRUE(std::isfinite(estimate.initial_loglik));
    EXPECT_NEAR(estimate.initial_loglik, loglik_at_equilibrium(*state),
                1e-10 * std::fabs(estimate.initial_loglik));
    for (std::size_t p = 1; p < reference.loglik.size(); ++p) {
      EXPECT_GE(reference.loglik[p],
                reference.loglik[p - 1] - 1e-9 * std::fabs(reference.loglik[p]))
          << "pass " << p + 1;
    }
    EXPECT_GE(estimate.final_loglik,
              estimate.initial_loglik - 1e-9 * std::fabs(estimate.initial_loglik));
    for (int a = 1; a <= shape.k1; ++a) {
      double margin = 0;
      for (int c = 1; c <= shape.k2; ++c) margin += estimate.hap[at((a - 1) * shape.k2 + c - 1)];
      EXPECT_NEAR(margin, state->allele_freq1[at(a - 1)], 1e-12) << "locus-1 allele " << a;
    }
    for (int c = 1; c <= shape.k2; ++c) {
      double margin = 0;
      for (int a = 1; a <= shape.k1; ++a) margin += estimate.hap[at((a - 1) * shape.k2 + c - 1)];
      EXPECT_NEAR(margin, state->allele_freq2[at(c - 1)], 1e-12) << "locus-2 allele " << c;
    }
    // Nothing past the packed table is touched.
    for (std::size_t k = at(slots); k < state->hap_freq.size(); ++k) {
      ASSERT_EQ(state->hap_freq[k], -7.0) << "slot " << k;
    }
  }
}

}  // namespace
