// The permutation test of hapdis-scan and the q-values across pairs. Expected
// values come from outside the code: p-values enumerated over every permutation
// of a tiny sample, the uniform distribution of p under independence (simulated
// pairs), the minimum 1/(N+1) under strong LD, and q-values worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/multiple_testing.h"
#include "core/same_analysis.h"
#include "core/random.h"
#include "formats/wide_table.h"
#include "output/held_pair_rows.h"
#include "output/qvalue_pass.h"
#include "output/table_reader.h"
#include "output/scan_tables.h"
#include "scan/scan.h"
#include "run/shard_merge.h"
#include "test_support.h"

namespace {

using namespace hapdis;

// A data set of two loci from locus-1 and locus-2 alleles (numbers), two per
// individual; allele a is named "a<a>".
Dataset two_loci(const std::vector<std::uint32_t>& alleles1, const std::vector<std::uint32_t>& alleles2,
                 std::uint32_t k1, std::uint32_t k2) {
  Dataset data;
  data.source = "simulated";
  for (std::size_t i = 0; i < alleles1.size() / 2; ++i) data.individual_ids.push_back("i" + std::to_string(i));
  // The two alleles of an individual at a locus may be read as its two
  // haplotypes (the tests with --phased do).
  LocusData x{"X", {}, alleles1, true, {}}, y{"Y", {}, alleles2, true, {}};
  for (std::uint32_t a = 0; a < k1; ++a) x.allele_names.push_back("a" + std::to_string(a));
  for (std::uint32_t a = 0; a < k2; ++a) y.allele_names.push_back("a" + std::to_string(a));
  data.loci = {x, y};
  return data;
}

// Alleles drawn from frequencies proportional to 1, 1/2, 1/3, ... (uneven, as
// at real multi-allelic loci).
std::uint32_t draw_allele(std::mt19937_64& random, std::uint32_t k) {
  std::vector<double> weights;
  for (std::uint32_t a = 0; a < k; ++a) weights.push_back(1.0 / (a + 1));
  std::discrete_distribution<std::uint32_t> allele(weights.begin(), weights.end());
  return allele(random);
}

PairResult analyse(const Dataset& data, const ScanSettings& settings) {
  PairInput input;
  Workspace workspace;
  return analyse_pair(data, {0, 1, ALL_GROUPS}, settings, input, workspace);
}

ScanSettings with_permutations(std::int64_t n, bool phased, std::uint64_t seed = 1,
                               std::int64_t adaptive = 0) {
  ScanSettings settings;
  settings.phased = phased;
  settings.permutation = {n, adaptive, seed};
  return settings;
}

TEST(Permutation, TheStatisticsOfAPermutationAreThoseOfTheFullAnalysis) {
  // The permuted data sets are analysed by the same call in a shorter scope: on
  // the observed counts it must give the observed statistics to the bit.
  std::mt19937_64 random(7);
  std::vector<std::uint32_t> a1, a2;
  for (int i = 0; i < 80; ++i) {
    for (int h = 0; h < 2; ++h) {
      a1.push_back(draw_allele(random, 5));
      a2.push_back(a1.back() % 2 == 0 ? a1.back() % 4 : draw_allele(random, 4));
    }
  }
  const Dataset data = two_loci(a1, a2, 5, 4);
  for (const bool phased : {false, true}) {
    for (const bool converge : {false, true}) {
      ScanSettings settings;
      settings.phased = phased;
      if (converge) settings.em = EmSettings{};
      PairInput input;
      Workspace workspace;
      const PairResult full = analyse_pair(data, {0, 1, ALL_GROUPS}, settings, input, workspace);
      // The observed data's EM starts come from stream 0 of the pair.
      const std::uint64_t em_seed = stream_seed(0, data.loci[0].name, data.loci[1].name, {}, 0);
      const PairAnalysis light =
          phased ? analyse_counts(input, input.haplotype_counts, settings, AnalysisScope::TEST_STATISTICS,
                                  workspace, em_seed)
                 : analyse_counts(input, {}, settings, AnalysisScope::TEST_STATISTICS, workspace, em_seed,
                                  input.cells, input.cell_counts);
      const TestStatistics expected = test_statistics(full.analysis);
      const TestStatistics got = test_statistics(light);
      for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) {
        EXPECT_EQ(got[s], expected[s]) << "statistic " << s << (phased ? " phased" : "");
        EXPECT_GT(expected[s], 0) << s;
      }
    }
  }
}

TEST(Permutation, PermStartsSetTheEmStartsOfThePermutedDataSetsOnly) {
  // 80 individuals at 5 x 4 alleles: every permuted data set has double
  // heterozygotes, so each runs at least the first five starts, all the
  // starts it is given up to five.
  std::mt19937_64 random(8);
  std::vector<std::uint32_t> a1, a2;
  for (int i = 0; i < 160; ++i) {
    a1.push_back(draw_allele(random, 5));
    a2.push_back(draw_allele(random, 4));
  }
  const Dataset data = two_loci(a1, a2, 5, 4);
  ScanSettings observed_only;
  observed_only.em = EmSettings{};
  observed_only.em->starts = 4;
  const PairResult reference = analyse(data, observed_only);
  ASSERT_EQ(reference.analysis.em->starts, 4);
  struct Case { int perm_starts; std::int64_t fewest, most; };
  const std::int64_t n = 15;
  for (const Case c : {Case{0, 4 * n, 4 * n}, Case{3, 3 * n, 3 * n}, Case{1, n, n}, Case{40, 5 * n, 40 * n}}) {
    ScanSettings settings = observed_only;
    settings.permutation = {n, 0, 5, c.perm_starts};
    const PairResult result = analyse(data, settings);
    ASSERT_TRUE(result.permutation);
    EXPECT_GE(result.permutation->em_starts, c.fewest) << "--perm-starts " << c.perm_starts;
    EXPECT_LE(result.permutation->em_starts, c.most) << "--perm-starts " << c.perm_starts;
    EXPECT_EQ(test::differences(result.analysis, reference.analysis), std::vector<std::string>{})
        << "--perm-starts " << c.perm_starts << " changed the observed analysis";
  }
  // Phased pairs are counted: no EM, no starts.
  ScanSettings phased = with_permutations(n, true);
  phased.em = EmSettings{};
  phased.permutation.em_starts = 3;
  EXPECT_EQ(analyse(data, phased).permutation->em_starts, 0);
}

TEST(Permutation, APermutedTableIsReadAtItsCountedCellsWithTheAnalysisOfTheWholeTable) {
  // 300 individuals at 12 x 10 alleles: most of the 78 x 55 cells of a
  // permuted table are empty, and the analysis reads only the listed ones.
  std::mt19937_64 random(12);
  std::vector<std::uint32_t> a1, a2;
  for (int i = 0; i < 600; ++i) {
    a1.push_back(draw_allele(random, 12));
    a2.push_back(draw_allele(random, 10));
  }
  const Dataset data = two_loci(a1, a2, 12, 10);
  for (const bool converge : {false, true}) {
    ScanSettings settings = with_permutations(40, false, 6);
    if (converge) settings.em = EmSettings{.starts = 5};
    PairInput input;
    Workspace workspace;
    const PairResult observed = analyse_pair(data, {0, 1, ALL_GROUPS}, settings, input, workspace);
    std::int64_t compared = 0;
    const PermutedAnalysis both = [&](std::span<const double> counts, std::span<const std::size_t> counted,
                                      std::uint64_t b) {
      std::vector<std::size_t> nonzero;
      for (std::size_t cell = 0; cell < counts.size(); ++cell) {
        if (counts[cell] != 0) nonzero.push_back(cell);
      }
      EXPECT_EQ(std::vector<std::size_t>(counted.begin(), counted.end()), nonzero) << b;
      for (const AnalysisScope scope : {AnalysisScope::FULL, AnalysisScope::TEST_STATISTICS}) {
        const PairAnalysis whole = analyse_counts(input, counts, settings, scope, workspace, b);
        const PairAnalysis listed = analyse_counts(input, counts, settings, scope, workspace, b, counted);
        EXPECT_EQ(test::differences(listed, whole), std::vector<std::string>{}) << "permutation " << b;
      }
      ++compared;
      return analyse_counts(input, counts, settings, AnalysisScope::TEST_STATISTICS, workspace, b, counted);
    };
    const PermutationTest test = permutation_test(input, test_statistics(observed.analysis), settings.permutation,
                                                  {6, "X", "Y", {}}, both);
    EXPECT_EQ(compared, 40);
    EXPECT_EQ(test.permutations, 40);
  }
}

TEST(Permutation, PValuesApproachThoseEnumeratedOverEveryPermutation) {
  // Six individuals: the exact p-value is the share of the 720 arrangements of
  // their locus-2 genotypes whose statistic reaches the observed one, each
  // arrangement analysed as a data set of its own.
  const std::vector<std::uint32_t> x = {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 0, 2};
  const std::vector<std::uint32_t> y = {0, 0, 0, 1, 1, 0, 1, 1, 2, 1, 0, 2};
  const Dataset data = two_loci(x, y, 3, 3);
  const ScanSettings plain;
  const TestStatistics observed = test_statistics(analyse(data, plain).analysis);
  std::vector<std::size_t> order(6);
  std::iota(order.begin(), order.end(), 0);
  std::vector<double> reached(PERMUTED_STATISTICS, 0);
  double arrangements = 0;
  do {
    std::vector<std::uint32_t> shuffled;
    for (const std::size_t i : order) {
      shuffled.push_back(y[2 * i]);
      shuffled.push_back(y[2 * i + 1]);
    }
    const TestStatistics t = test_statistics(analyse(two_loci(x, shuffled, 3, 3), plain).analysis);
    for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) reached[s] += reaches(t[s], observed[s]);
    arrangements += 1;
  } while (std::next_permutation(order.begin(), order.end()));
  const std::int64_t n = 20000;
  const PairResult result = analyse(data, with_permutations(n, false));
  ASSERT_TRUE(result.permutation);
  EXPECT_EQ(result.permutation->permutations, n);
  for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) {
    const double exact = reached[s] / arrangements;
    const double sd = std::sqrt(exact * (1 - exact) / static_cast<double>(n));
    EXPECT_GT(exact, 0.05) << s;  // a p-value with room on both sides
    EXPECT_LT(exact, 0.95) << s;
    EXPECT_NEAR(result.permutation->p[s], exact, 4 * sd + 1.0 / n) << "statistic " << s;
  }
}

// The shares of p <= 0.05 and p <= 0.01 over simulated independent pairs.
struct Calibration {
  std::vector<double> at_05, at_01;  // per statistic
};

Calibration calibrate(bool phased, int pairs, std::int64_t permutations) {
  // Designs: alleles at each locus and individuals.
  struct Design { std::uint32_t k1, k2; int n; };
  const Design designs[] = {{3, 3, 60}, {4, 6, 120}, {8, 5, 150}, {3, 10, 90}};
  std::mt19937_64 random(phased ? 2024 : 2025);
  Calibration c{std::vector<double>(PERMUTED_STATISTICS), std::vector<double>(PERMUTED_STATISTICS)};
  for (int pair = 0; pair < pairs; ++pair) {
    const Design& d = designs[pair % 4];
    std::vector<std::uint32_t> a1, a2;
    for (int i = 0; i < 2 * d.n; ++i) {
      a1.push_back(draw_allele(random, d.k1));
      a2.push_back(draw_allele(random, d.k2));
    }
    const PairResult r = analyse(two_loci(a1, a2, d.k1, d.k2),
                                 with_permutations(permutations, phased, static_cast<std::uint64_t>(pair)));
    for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) {
      c.at_05[s] += r.permutation->p[s] <= 0.05 ? 1.0 / pairs : 0;
      c.at_01[s] += r.permutation->p[s] <= 0.01 ? 1.0 / pairs : 0;
    }
  }
  return c;
}

TEST(Permutation, PValuesOfIndependentLociAreUniform) {
  // With 199 permutations p <= 0.05 and p <= 0.01 have probability 0.05 and
  // 0.01 exactly under independence (for statistics without ties); over 1,000
  // pairs the shares must lie within about two standard errors.
  for (const bool phased : {false, true}) {
    const Calibration c = calibrate(phased, 1000, 199);
    for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) {
      std::printf("calibration %s statistic %zu: %.3f at 0.05, %.3f at 0.01\n",
                  phased ? "phased" : "unphased", s, c.at_05[s], c.at_01[s]);
    }
    for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) {
      EXPECT_GE(c.at_05[s], 0.036) << "statistic " << s << (phased ? " phased" : "");
      EXPECT_LE(c.at_05[s], 0.064) << "statistic " << s << (phased ? " phased" : "");
      EXPECT_GE(c.at_01[s], 0.004) << "statistic " << s << (phased ? " phased" : "");
      EXPECT_LE(c.at_01[s], 0.018) << "statistic " << s << (phased ? " phased" : "");
    }
  }
}

// Locus 2 copies locus 1 except for a few individuals: strong LD.
Dataset strong_ld_pair(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::vector<std::uint32_t> a1, a2;
  for (int i = 0; i < 2 * 150; ++i) {
    a1.push_back(draw_allele(random, 6));
    a2.push_back(random() % 20 == 0 ? draw_allele(random, 6) : a1.back());
  }
  return two_loci(a1, a2, 6, 6);
}

TEST(Permutation, StrongLinkageDisequilibriumGivesTheSmallestPValue) {
  for (const bool phased : {false, true}) {
    for (const std::int64_t adaptive : {0, 5}) {
      const std::int64_t n = 499;
      const PairResult r = analyse(strong_ld_pair(3), with_permutations(n, phased, 11, adaptive));
      ASSERT_TRUE(r.permutation);
      const PermutationTest& t = *r.permutation;
      EXPECT_EQ(t.permutations, n) << "an adaptive stop on strong LD";
      for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) {
        EXPECT_EQ(t.reached[s], 0) << s;
        EXPECT_EQ(t.p[s], 1.0 / (n + 1)) << s;
      }
      EXPECT_GT(t.lrt_z, 10);
    }
  }
}

// Four loci of 40 individuals: X has one allele, Y ten alleles each on 8 of
// the 80 haplotypes, Z three alleles that follow Y's, W three at random.
Dataset with_a_locus_of_one_allele() {
  std::mt19937_64 random(31);
  Dataset data;
  data.source = "simulated";
  std::vector<std::uint32_t> x(80, 0), y, z, w;
  for (std::uint32_t h = 0; h < 80; ++h) y.push_back(h % 10);
  std::shuffle(y.begin(), y.end(), random);
  for (const std::uint32_t a : y) z.push_back(random() % 5 == 0 ? draw_allele(random, 3) : a % 3);
  for (int h = 0; h < 80; ++h) w.push_back(draw_allele(random, 3));
  for (int i = 0; i < 40; ++i) data.individual_ids.push_back("i" + std::to_string(i));
  const auto locus = [](const char* name, std::vector<std::uint32_t> alleles, std::uint32_t k) {
    LocusData l{name, {}, std::move(alleles), true, {}};
    for (std::uint32_t a = 0; a < k; ++a) l.allele_names.push_back("a" + std::to_string(a));
    return l;
  };
  data.loci = {locus("X", x, 1), locus("Y", y, 10), locus("Z", z, 3), locus("W", w, 3)};
  return data;
}

TEST(Permutation, APairWithALocusOfOneAlleleHasNoPermutationPValues) {
  // No LD can be measured against a locus of one allele: every df is 0, V
  // divides by min(a1, a2) - 1 = 0, and each permuted data set is the
  // observed one. None of its statistics is tested, and no permutation runs.
  const Dataset data = with_a_locus_of_one_allele();
  for (const bool phased : {false, true}) {
    for (const std::int64_t adaptive : {0, 5}) {
      for (const std::size_t other : {1, 2, 3}) {
        SCOPED_TRACE(std::string(phased ? "phased" : "unphased") + ", X with " + data.loci[other].name +
                     (adaptive ? ", adaptive" : ""));
        ScanSettings settings = with_permutations(99, phased, 3, adaptive);
        PairInput input;
        Workspace workspace;
        const PairResult r = analyse_pair(data, {0, other, ALL_GROUPS}, settings, input, workspace);
        ASSERT_TRUE(r.analysed && r.permutation);
        EXPECT_EQ(r.analysis.alleles.present1, 1);
        const PermutationTest& t = *r.permutation;
        for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) EXPECT_TRUE(std::isnan(t.p[s])) << "statistic " << s;
        EXPECT_TRUE(std::isnan(t.lrt_z));
        EXPECT_EQ(t.permutations, 0);
      }
    }
  }
  // Y with Z is measured as before: every statistic has its p-value.
  PairInput input;
  Workspace workspace;
  const PairResult r = analyse_pair(data, {1, 2, ALL_GROUPS}, with_permutations(99, false), input, workspace);
  EXPECT_EQ(r.permutation->permutations, 99);
  for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) EXPECT_FALSE(std::isnan(r.permutation->p[s])) << s;
}

TEST(Permutation, ThePermutedPathGivesTheObservedStatisticsOfSmallPairs) {
  // The permuted data sets are analysed in the shorter scope; on the observed
  // counts each statistic, the global D' and every D' must be those of the
  // full analysis, on pairs with a locus of one allele too (there 1 - p of
  // ten tenths summed is 1.1e-16, and only the full analysis took it as 0).
  const std::vector<std::uint32_t> ten_equal = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  struct Case {
    const char* what;
    std::vector<std::uint32_t> x, y;
    std::uint32_t k1, k2;
  };
  const Case cases[] = {
      {"one allele x ten equal ones", std::vector<std::uint32_t>(20, 0), ten_equal, 1, 10},
      {"ten equal alleles x one", ten_equal, std::vector<std::uint32_t>(20, 0), 10, 1},
      {"one allele x three", std::vector<std::uint32_t>(8, 0), {0, 1, 2, 2, 1, 0, 0, 0}, 1, 3},
      {"2 x 2", {0, 0, 1, 1, 0, 1, 1, 0}, {0, 0, 1, 1, 1, 1, 0, 0}, 2, 2},
      {"3 x 3", {0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 0, 2}, {0, 0, 0, 1, 1, 0, 1, 1, 2, 1, 0, 2}, 3, 3},
      {"an allele only with another", {0, 0, 1, 1, 2, 2, 0, 1}, {0, 0, 1, 1, 1, 1, 0, 1}, 3, 2},
  };
  for (const Case& c : cases) {
    const Dataset data = two_loci(c.x, c.y, c.k1, c.k2);
    for (const bool phased : {false, true}) {
      for (const bool converge : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (phased ? ", phased" : ", unphased") +
                     (converge ? ", converged EM" : ""));
        ScanSettings settings;
        settings.phased = phased;
        if (converge) settings.em = EmSettings{};
        PairInput input;
        Workspace workspace;
        const PairResult full = analyse_pair(data, {0, 1, ALL_GROUPS}, settings, input, workspace);
        const std::uint64_t em_seed = stream_seed(0, data.loci[0].name, data.loci[1].name, {}, 0);
        const PairAnalysis light =
            phased ? analyse_counts(input, input.haplotype_counts, settings, AnalysisScope::TEST_STATISTICS,
                                    workspace, em_seed)
                   : analyse_counts(input, {}, settings, AnalysisScope::TEST_STATISTICS, workspace, em_seed,
                                    input.cells, input.cell_counts);
        EXPECT_EQ(light.global.global_dprime, full.analysis.global.global_dprime);
        ASSERT_EQ(light.pairs.size(), full.analysis.pairs.size());
        for (std::size_t cell = 0; cell < light.pairs.size(); ++cell) {
          EXPECT_EQ(light.pairs[cell].dprime, full.analysis.pairs[cell].dprime) << "cell " << cell;
          EXPECT_EQ(light.pairs[cell].dmax, full.analysis.pairs[cell].dmax) << "cell " << cell;
        }
        const TestStatistics expected = test_statistics(full.analysis), got = test_statistics(light);
        for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) {
          if (std::isnan(expected[s])) {
            EXPECT_TRUE(std::isnan(got[s])) << "statistic " << s;
          } else {
            EXPECT_EQ(got[s], expected[s]) << "statistic " << s;
          }
        }
      }
    }
  }
}

TEST(Permutation, AdaptiveStopEndsEarlyOnAnIndependentPair) {
  std::mt19937_64 random(99);
  std::vector<std::uint32_t> a1, a2;
  for (int i = 0; i < 200; ++i) {
    a1.push_back(draw_allele(random, 4));
    a2.push_back(draw_allele(random, 5));
  }
  const Dataset data = two_loci(a1, a2, 4, 5);
  for (const bool phased : {false, true}) {
    const std::int64_t n = 100000, h = 10;
    const PairResult r = analyse(data, with_permutations(n, phased, 4, h));
    const PermutationTest& t = *r.permutation;
    EXPECT_LT(t.permutations, 1000) << phased;
    for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) {
      EXPECT_GE(t.reached[s], h) << s;
      EXPECT_EQ(t.p[s], (1.0 + static_cast<double>(t.reached[s])) / (static_cast<double>(t.permutations) + 1));
    }
    // The stop comes at the first permutation after which every statistic was
    // reached h times: one fewer and some statistic had fewer.
    const PairResult before = analyse(data, with_permutations(t.permutations - 1, phased, 4));
    bool short_of_h = false;
    for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) short_of_h |= before.permutation->reached[s] < h;
    EXPECT_TRUE(short_of_h);
    // The permutations run are the first ones of the full run.
    const PairResult same = analyse(data, with_permutations(t.permutations, phased, 4));
    EXPECT_EQ(same.permutation->reached, t.reached);
  }
}

// Every pair's permutation test as the scan delivers it, with the given threads and pairs.
std::vector<PairResult> scan(const Dataset& data, int threads, std::uint64_t seed, bool phased,
                             const std::vector<std::pair<std::size_t, std::size_t>>& pairs = {}) {
  ScanSettings settings = with_permutations(300, phased, seed);
  settings.threads = threads;
  std::vector<std::size_t> loci(data.loci.size());
  std::iota(loci.begin(), loci.end(), 0);
  std::vector<PairResult> results;
  run_scan(data, list_pairs(data, loci, pairs), settings,
           [&](PairResult&& r) { results.push_back(std::move(r)); });
  return results;
}

TEST(Permutation, ResultsDependOnTheSeedAndNotOnThreadsOrSharding) {
  WideTableOptions options;
  options.group_column = "populat";
  const Dataset data = read_wide_table(std::string(HAPDIS_EXAMPLES) + "/hla-families.pop", options);
  for (const bool phased : {false, true}) {
    const std::vector<PairResult> one = scan(data, 1, 42, phased);
    ASSERT_GT(one.size(), 6u);
    for (const int threads : {3, 8}) {
      const std::vector<PairResult> many = scan(data, threads, 42, phased);
      ASSERT_EQ(many.size(), one.size());
      for (std::size_t k = 0; k < one.size(); ++k) {
        EXPECT_EQ(many[k].permutation->reached, one[k].permutation->reached) << k;
        EXPECT_EQ(many[k].permutation->lrt_z, one[k].permutation->lrt_z) << k;
      }
    }
    // A shard of the pairs (one pair, every group) gives those pairs' numbers.
    const std::vector<PairResult> shard = scan(data, 2, 42, phased, {{3, 1}});
    std::size_t matched = 0;
    for (const PairResult& s : shard) {
      for (const PairResult& r : one) {
        if (r.job.locus1 != s.job.locus1 || r.job.locus2 != s.job.locus2 || r.job.group != s.job.group) continue;
        EXPECT_EQ(s.permutation->reached, r.permutation->reached);
        ++matched;
      }
    }
    EXPECT_EQ(matched, data.group_names.size());
    // Another seed draws other permutations.
    const std::vector<PairResult> other = scan(data, 1, 43, phased);
    bool differs = false;
    for (std::size_t k = 0; k < one.size(); ++k) differs |= other[k].permutation->lrt_z != one[k].permutation->lrt_z;
    EXPECT_TRUE(differs);
  }
}

TEST(QValues, BenjaminiHochbergByHand) {
  const double nan = std::nan("");
  struct Case { std::vector<double> p, q; };
  const Case cases[] = {
      // m = 5 (the NaN is no test): sorted 0.01 0.03 0.04 0.04 0.2; m p / rank
      // 0.05 0.075 0.0667 0.05 0.2; the running minimum from the top.
      {{0.01, 0.04, 0.03, nan, 0.20, 0.04}, {0.05, 0.05, 0.05, nan, 0.20, 0.05}},
      // 4 p / rank: 0.004 0.004 0.6667 0.9.
      {{0.9, 0.5, 0.002, 0.001}, {0.9, 2.0 / 3.0, 0.004, 0.004}},
      {{0.3}, {0.3}},
      {{nan, nan}, {nan, nan}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<double> q = benjamini_hochberg(c.p);
    ASSERT_EQ(q.size(), c.q.size());
    for (std::size_t k = 0; k < q.size(); ++k) {
      if (std::isnan(c.q[k])) {
        EXPECT_TRUE(std::isnan(q[k])) << k;
      } else {
        EXPECT_NEAR(q[k], c.q[k], 1e-15) << k;
      }
    }
  }
}

TEST(QValues, FilledAcrossAllRowsOfAPairsTable) {
  // Three rows with lrt_p 0.01, NA, 0.02 and perm_lrt_p 0.5, 0.25, 0.125: the
  // q-values come from the text of the p columns, NA taking no part.
  const std::vector<std::string> columns = {"locus1", "lrt_p", "perm_lrt_p", "lrt_q", "perm_lrt_q"};
  for (const TableFormat format : {TableFormat::TSV, TableFormat::JSONL}) {
    std::vector<Row> rows;
    const double lrt[] = {0.01, std::nan(""), 0.02}, perm[] = {0.5, 0.25, 0.125};
    for (int r = 0; r < 3; ++r) {
      Row row(format);
      row.text("x").number(lrt[r]).number(perm[r]).missing().missing();
      rows.push_back(row);
    }
    // Through the pass as a run and merge use it: observe every line, then rewrite each.
    std::string header;
    for (const std::string& name : columns) header += (header.empty() ? "" : "\t") + name;
    if (format == TableFormat::JSONL) header.clear();
    const TempFile scratch("");
    const TableWriter writer(scratch.path(), format, columns);
    QValuePass pass;
    std::vector<std::string> lines;
    for (const Row& row : rows) {
      lines.push_back(writer.line(row));
      lines.back().pop_back();
      pass.observe(header, lines.back());
    }
    rows.clear();
    for (std::size_t r = 0; r < lines.size(); ++r) {
      const std::string line = pass.rewrite(header, lines[r], r);
      const TableRow cells = split_table_row(format, header, line);
      Row row(format);
      for (const std::string_view value : cells.values) {
        if (value == "NA" || value == "null") {
          row.missing();
        } else if (value.front() == '"') {
          row.text(value.substr(1, value.size() - 2));
        } else {
          row.number(number_in(value));
        }
      }
      rows.push_back(row);
    }
    const std::string na = format == TableFormat::TSV ? "NA" : "null";
    EXPECT_EQ(rows[0].cells()[3], "0.02");
    EXPECT_EQ(rows[1].cells()[3], na);
    EXPECT_EQ(rows[2].cells()[3], "0.02");
    EXPECT_EQ(rows[0].cells()[4], "0.5");
    EXPECT_EQ(rows[1].cells()[4], "0.375");
    EXPECT_EQ(rows[2].cells()[4], "0.375");
  }
}

// The cells of a TSV line.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> cells(1);
  for (const char c : line) {
    if (c == '\t') {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

TEST(QValues, PairsWithoutAPValueTakeNoPartInAnyPass) {
  // Every pair of with_a_locus_of_one_allele: the three pairs of X have no
  // permutation p-values, so the q-values of the other three are those of
  // their p-values alone (m = 3), in each of the two ways a run forms
  // them: lines held by HeldPairRows, and merge's pass over the shards'
  // rows.
  const Dataset data = with_a_locus_of_one_allele();
  for (const bool phased : {false, true}) {
    SCOPED_TRACE(phased ? "phased" : "unphased");
    ScanSettings settings = with_permutations(199, phased, 9);
    std::vector<PairResult> results;
    run_scan(data, list_pairs(data, {0, 1, 2, 3}, {}), settings,
             [&](PairResult&& r) { results.push_back(std::move(r)); });
    ASSERT_EQ(results.size(), 6u);
    const std::vector<std::string> columns = pair_columns();
    const auto column = [&](const std::string& name) {
      return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
    };
    std::vector<Row> rows;
    for (const PairResult& r : results) rows.push_back(pair_row(TableFormat::TSV, data, r, {"legacy"}));

    // The two ways, each giving the text of every row's cells.
    const TempFile held_file("");
    {
      TableWriter table(held_file.path(), TableFormat::TSV, columns);
      HeldPairRows held(table, TableFormat::TSV, columns);
      for (const Row& row : rows) held.add(row);
      held.write(table);
      table.close();
    }
    std::ifstream held_in(held_file.path());
    std::string header, line;
    std::getline(held_in, header);
    std::vector<std::string> held_lines, merged_lines;
    while (std::getline(held_in, line)) held_lines.push_back(line);
    const std::vector<std::unique_ptr<AllRowsPass>> passes = all_rows_passes(ShardManifest{});
    std::vector<std::string> lines;
    for (const Row& row : rows) {
      std::string text;
      for (std::size_t c = 0; c < columns.size(); ++c) text += (c ? "\t" : "") + std::string(row.cell(c));
      lines.push_back(text);
    }
    for (const auto& pass : passes) {
      for (const std::string& text : lines) pass->observe(header, text);
    }
    for (std::string text : lines) {
      for (const auto& pass : passes) text = pass->rewrite(header, text);
      merged_lines.push_back(text);
    }
    ASSERT_EQ(held_lines.size(), 6u);
    ASSERT_EQ(merged_lines.size(), 6u);

    for (const auto& [q_name, p_name] : qvalue_columns()) {
      SCOPED_TRACE(q_name);
      const std::size_t p_column = column(p_name), q_column = column(q_name);
      // The p-values of the pairs without X, and their q-values on their own.
      std::vector<double> measured;
      for (std::size_t k = 3; k < 6; ++k) measured.push_back(number_in(rows[k].cell(p_column)));
      const std::vector<double> alone = benjamini_hochberg(measured);
      for (std::size_t k = 0; k < 6; ++k) {
        const std::string from_rows = split_tabs(held_lines[k])[q_column];
        EXPECT_EQ(split_tabs(merged_lines[k])[q_column], from_rows) << "row " << k;
        if (k < 3) {
          EXPECT_EQ(std::string(rows[k].cell(p_column)), "NA") << "row " << k;
          EXPECT_EQ(from_rows, "NA") << "row " << k;
        } else {
          EXPECT_FALSE(std::isnan(measured[k - 3])) << "row " << k;
          EXPECT_EQ(number_in(from_rows), alone[k - 3]) << "row " << k;
        }
      }
    }
  }
}

}  // namespace
