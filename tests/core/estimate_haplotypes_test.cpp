// EM estimation of haplotype frequencies from the two-locus genotype table.
// Checked against worked fractions, textbook properties of the EM (margins kept,
// likelihood not decreasing, the likelihood at linkage equilibrium factorising
// into the two loci) and a plain reference EM that visits every cell and forms
// the log-likelihood in every pass.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/analysis_steps.h"
#include "core/pair_analysis.h"
#include "core_inputs.h"

using namespace hapdis;
using hapdis::test::GenotypeInput;

namespace {

std::size_t at(int i) { return static_cast<std::size_t>(i); }

int genotypes(int k) { return k * (k + 1) / 2; }

// 0-based index of the genotype a/b of alleles numbered from 1, a >= b.
int genotype_index(int a, int b) { return a * (a - 1) / 2 + b - 1; }

// A table of counts (rows x columns, row-major, every genotype in genotype
// order) with the sample size and the allele frequencies counted from it here:
// each count adds to the two alleles of its genotype at each locus, over 2n.
struct Table {
  GenotypeInput input;
  int alleles1, alleles2;
  double sample_size = 0;
  std::vector<double> allele_freq1, allele_freq2;  // allele a at a - 1

  // The count of genotype a/b at locus 1 with c/d at locus 2, a >= b, c >= d.
  double count(int a, int b, int c, int d) const {
    return input.count(at(genotype_index(a, b)), at(genotype_index(c, d)));
  }
};

Table load_table(int k1, int k2, const std::vector<double>& counts) {
  Table table{GenotypeInput::full(k1, k2, counts), k1, k2, 0, {}, {}};
  std::vector<double> allele1(at(k1) + 1, 0.0), allele2(at(k2) + 1, 0.0);
  int r = 0;
  for (int a = 1; a <= k1; ++a) {
    for (int b = 1; b <= a; ++b, ++r) {
      int s = 0;
      for (int c = 1; c <= k2; ++c) {
        for (int d = 1; d <= c; ++d, ++s) {
          const double count = counts[at(r * genotypes(k2) + s)];
          table.sample_size += count;
          allele1[at(a)] += count;
          allele1[at(b)] += count;
          allele2[at(c)] += count;
          allele2[at(d)] += count;
        }
      }
    }
  }
  for (int a = 1; a <= k1; ++a)
    table.allele_freq1.push_back(allele1[at(a)] / (2 * table.sample_size));
  for (int c = 1; c <= k2; ++c)
    table.allele_freq2.push_back(allele2[at(c)] / (2 * table.sample_size));
  return table;
}

struct Estimate {
  std::vector<double> hap;
  double initial_loglik = 0;
  double final_loglik = 0;
  int passes = 0;
  GenotypeTally tally;  // what the walk over the table found
};

// The EM as the analysis runs it: the table walk, linkage equilibrium, the 16
// passes over the counted cells, with 16-bit haplotype slots or 32-bit ones.
Estimate run_em(const Table& table, bool compact = true) {
  Workspace workspace;
  Workspace::Buffers& buffers = workspace.buffers();
  Estimate e;
  e.tally = tally_genotypes(table.input.view(), compact, buffers);
  EXPECT_EQ(buffers.cells.is_compact, compact);
  e.hap = equilibrium_frequencies(e.tally.alleles);
  const EmSummary em = estimate_haplotypes_legacy(buffers.cells, e.tally.sample_size, e.hap, buffers);
  e.initial_loglik = em.initial_loglik;
  e.final_loglik = em.final_loglik;
  e.passes = em.passes;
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

ReferenceRun reference_em(const Table& table, int passes) {
  const int k1 = table.alleles1;
  const int k2 = table.alleles2;
  const auto slot = [k2](int a, int c) { return at((a - 1) * k2 + (c - 1)); };
  std::vector<double> h(at(k1 * k2));
  std::vector<double> e(at(k1 * k2), 0.0);
  for (int a = 1; a <= k1; ++a) {
    for (int c = 1; c <= k2; ++c) {
      h[slot(a, c)] = table.allele_freq1[at(a - 1)] * table.allele_freq2[at(c - 1)];
    }
  }
  ReferenceRun run;
  for (int pass = 1; pass <= passes; ++pass) {
    double l = 0;
    for (int a = 1; a <= k1; ++a) {
      for (int b = 1; b <= a; ++b) {
        for (int c = 1; c <= k2; ++c) {
          for (int d = 1; d <= c; ++d) {
            const double count = table.count(a, b, c, d);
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
      h[k] = e[k] / table.sample_size * 0.5;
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
double loglik_at(const Table& table, const std::vector<double>& h) {
  const int k2 = table.alleles2;
  const auto f = [&](int a, int c) { return h[at((a - 1) * k2 + (c - 1))]; };
  double l = 0;
  for (int a = 1; a <= table.alleles1; ++a) {
    for (int b = 1; b <= a; ++b) {
      for (int c = 1; c <= k2; ++c) {
        for (int d = 1; d <= c; ++d) {
          const double count = table.count(a, b, c, d);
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
double loglik_at_equilibrium(const Table& table) {
  const auto genotype_probability = [](const auto& freq, int a, int b) {
    const double pa = freq[at(a - 1)], pb = freq[at(b - 1)];
    return a == b ? pa * pa : 2 * pa * pb;
  };
  double l = 0;
  for (int a = 1; a <= table.alleles1; ++a) {
    for (int b = 1; b <= a; ++b) {
      double row = 0;
      for (int s = 0; s < genotypes(table.alleles2); ++s)
        row += table.input.count(at(genotype_index(a, b)), at(s));
      if (row > 0) l += row * std::log(genotype_probability(table.allele_freq1, a, b));
    }
  }
  for (int c = 1; c <= table.alleles2; ++c) {
    for (int d = 1; d <= c; ++d) {
      double column = 0;
      for (int r = 0; r < genotypes(table.alleles1); ++r)
        column += table.input.count(at(r), at(genotype_index(c, d)));
      if (column > 0) l += column * std::log(genotype_probability(table.allele_freq2, c, d));
    }
  }
  return l;
}

const std::vector<double> example = {10, 5, 1, 6, 8, 2, 1, 2, 5};

TEST(EstimateHaplotypes, TheTwoByTwoExample) {
  const Table table = load_table(2, 2, example);
  const Estimate estimate = run_em(table);
  // The walk over the table counts 40 individuals and the alleles by hand.
  EXPECT_EQ(estimate.tally.sample_size, 40);
  EXPECT_EQ(estimate.tally.alleles.freq1, (std::vector<double>{3.0 / 5, 2.0 / 5}));
  EXPECT_EQ(estimate.tally.alleles.freq2, (std::vector<double>{49.0 / 80, 31.0 / 80}));
  EXPECT_EQ(estimate.passes, 16);

  // The log-likelihood of pass 1 is that of the starting values.
  const std::vector<double> start = {147.0 / 400, 93.0 / 400, 49.0 / 200, 31.0 / 200};
  EXPECT_NEAR(estimate.initial_loglik, loglik_at(table, start), 1e-12);
  EXPECT_NEAR(estimate.initial_loglik, loglik_at_equilibrium(table), 1e-12);
  EXPECT_GE(estimate.final_loglik, estimate.initial_loglik);

  // One pass splits the 8 double heterozygotes half and half.
  const ReferenceRun one = reference_em(table, 1);
  const std::vector<double> after_one = {7.0 / 16, 13.0 / 80, 7.0 / 40, 9.0 / 40};
  for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(one.hap[k], after_one[k], 1e-15) << k;
  EXPECT_NEAR(one.loglik[0], loglik_at(table, start), 1e-12);

  // Sixteen passes: the estimate of the reference run, to the bit, and the
  // figures of the reference report on this table (four decimals).
  const ReferenceRun sixteen = reference_em(table, LEGACY_EM_PASSES);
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
  EXPECT_NEAR(estimate.final_loglik, loglik_at(table, reference_em(table, 15).hap), 1e-12);
}

TEST(EstimateHaplotypes, WithoutDoubleHeterozygotesTheCountsAreTheEstimate) {
  std::vector<double> counts = example;
  counts[4] = 0;  // cell (2/1, 2/1)
  const Table table = load_table(2, 2, counts);
  const Estimate estimate = run_em(table);
  EXPECT_EQ(estimate.tally.sample_size, 32);
  // Haplotype (1,1): 2*10 + 5 + 6 = 31 of 64; (1,2): 5 + 2*1 + 2 = 9;
  // (2,1): 6 + 2*1 + 2 = 10; (2,2): 2 + 2 + 2*5 = 14.
  const std::vector<double> counted = {31.0 / 64, 9.0 / 64, 10.0 / 64, 14.0 / 64};
  EXPECT_EQ(estimate.hap, counted);
  EXPECT_EQ(reference_em(table, 1).hap, counted);
  EXPECT_NEAR(estimate.final_loglik, loglik_at(table, counted), 1e-12);
  EXPECT_NEAR(estimate.initial_loglik, loglik_at_equilibrium(table), 1e-12);
  EXPECT_GT(estimate.final_loglik, estimate.initial_loglik);
}

TEST(EstimateHaplotypes, ASingleAlleleLocusKeepsTheStartingValues) {
  {
    // Locus 2 has one allele: rows 1/1, 2/1, 2/2 of 3, 4, 5 individuals.
    const Estimate estimate = run_em(load_table(2, 1, {3, 4, 5}));
    EXPECT_EQ(estimate.hap, (std::vector<double>{10.0 / 24, 14.0 / 24}));
    EXPECT_EQ(estimate.final_loglik, estimate.initial_loglik);
  }
  {
    // Locus 1 has one allele: columns 1/1, 2/1, 2/2, 3/1, 3/2, 3/3.
    const Estimate estimate = run_em(load_table(1, 3, {1, 2, 0, 3, 0, 4}));
    // Allele 1: 2 + 2 + 3 = 7 of 20; allele 2: 2; allele 3: 3 + 8 = 11.
    EXPECT_EQ(estimate.hap, (std::vector<double>{7.0 / 20, 2.0 / 20, 11.0 / 20}));
    EXPECT_EQ(estimate.final_loglik, estimate.initial_loglik);
  }
}

// Random tables, from 50 alleles at each locus down to one, sparse and dense,
// whole and fractional counts: the estimate must be the reference run's to the
// last bit, with 16-bit haplotype slots, with 32-bit ones and in the whole
// analysis, and keep the properties every EM estimate has.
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
    const Table table = load_table(shape.k1, shape.k2, counts);
    const int slots = shape.k1 * shape.k2;
    const ReferenceRun reference = reference_em(table, LEGACY_EM_PASSES);

    const Estimate estimate = run_em(table);
    Workspace workspace;
    const PairAnalysis analysis = analyse_genotypes(table.input.view(), workspace);
    ASSERT_TRUE(analysis.em.has_value());
    const Estimate in_analysis{analysis.haplotype_freq, analysis.em->initial_loglik,
                               analysis.em->final_loglik, analysis.em->passes, {}};
    for (const auto& [what, run] :
         {std::pair<const char*, Estimate>{"16-bit slots", estimate}, {"32-bit slots", run_em(table, false)},
          {"whole analysis", in_analysis}}) {
      SCOPED_TRACE(what);
      ASSERT_EQ(run.hap.size(), at(slots));
      EXPECT_EQ(run.passes, 16);
      for (int k = 0; k < slots; ++k) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(run.hap[at(k)]),
                  std::bit_cast<std::uint64_t>(reference.hap[at(k)]))
            << "slot " << k << ": " << run.hap[at(k)] << " against " << reference.hap[at(k)];
      }
      EXPECT_EQ(std::bit_cast<std::uint64_t>(run.initial_loglik),
                std::bit_cast<std::uint64_t>(reference.loglik.front()))
          << run.initial_loglik << " against " << reference.loglik.front();
      EXPECT_EQ(std::bit_cast<std::uint64_t>(run.final_loglik),
                std::bit_cast<std::uint64_t>(reference.loglik.back()))
          << run.final_loglik << " against " << reference.loglik.back();
    }

    // Properties of the EM, independent of how it is coded.
    EXPECT_TRUE(std::isfinite(estimate.initial_loglik));
    EXPECT_NEAR(estimate.initial_loglik, loglik_at_equilibrium(table),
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
      EXPECT_NEAR(margin, table.allele_freq1[at(a - 1)], 1e-12) << "locus-1 allele " << a;
    }
    for (int c = 1; c <= shape.k2; ++c) {
      double margin = 0;
      for (int a = 1; a <= shape.k1; ++a) margin += estimate.hap[at((a - 1) * shape.k2 + c - 1)];
      EXPECT_NEAR(margin, table.allele_freq2[at(c - 1)], 1e-12) << "locus-2 allele " << c;
    }
  }
}

}  // namespace
