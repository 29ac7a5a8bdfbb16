// The permutation test of association for one locus pair: the locus-2
// genotypes are shuffled among the pair's complete individuals (for phased
// data the locus-2 alleles among their haplotypes), each shuffled data set is
// analysed as the observed one was, and the p-value of a statistic is
// (1 + #{T* >= T}) / (N + 1) (Davison & Hinkley 1997, ch. 4; with a stop after
// H exceedances as in Besag & Clifford 1991).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "core/pair_analysis.h"
#include "core/random.h"
#include "model/permutation_result.h"
#include "scan/pair_input.h"

namespace hapdis {

struct PermutationSettings {
  std::int64_t permutations = 0;  // N per pair; 0 for no test
  std::int64_t adaptive = 0;      // H: stop once each statistic was reached H times; 0 never
  std::uint64_t seed = 0;         // of every pair's streams
  int em_starts = 0;              // converged EM's starts per permuted data set; 0: the observed data's
};

// The likelihood-ratio statistic (of the EM for genotypes, of the counts for
// phased haplotypes), the haplotype-table chi-square, Cramer's V, the global D',
// ALD(1|2) and ALD(2|1); each NaN where it is not finite, and all of them where
// a locus has fewer than two alleles present.
TestStatistics test_statistics(const PairAnalysis& analysis);

// What names a pair's streams: permutation b draws from stream b of these.
struct PairStream {
  std::uint64_t seed = 0;
  std::string_view locus1, locus2, group;  // group "" for all individuals
};

// The analysis (AnalysisScope::TEST_STATISTICS) of the pair's individuals with
// the given counts, in the layout of PairInput::counts (or haplotype_counts for
// phased data); counted_cells lists the cells that hold a count, ascending.
using PermutedAnalysis =
    std::function<PairAnalysis(std::span<const double> counts,
                               std::span<const std::size_t> counted_cells, std::uint64_t permutation)>;

// Runs the permutations of settings, none when every observed statistic is
// NaN (the p-values are then NaN). input is the pair's built input (its
// individual_* or haplotype_allele* lists); its permuted_counts, occupied,
// counted_cells and shuffled buffers are the scratch. done, when set, counts
// the permutations run.
PermutationTest permutation_test(PairInput& input, const TestStatistics& observed,
                                 const PermutationSettings& settings, const PairStream& stream,
                                 const PermutedAnalysis& analyse,
                                 std::atomic<std::uint64_t>* done = nullptr);

// The analysis (AnalysisScope::TEST_STATISTICS) of permutation b of a pair's
// data, shuffled by the caller with random, the pair's stream 2b + 1 (the
// even streams are left for the EM starts: 2b + 2 for permutation b's).
using ShuffledAnalysis = std::function<PairAnalysis(std::uint64_t permutation, Xoshiro256& random)>;

// The permutation test of any form of a pair's data: runs analyse for
// permutations 0, 1, ... of settings (fewer with an adaptive stop), none when
// every observed statistic is NaN, and counts where each permuted statistic
// reached the observed one.
PermutationTest permutation_test(const TestStatistics& observed, const PermutationSettings& settings,
                                 const PairStream& stream, const ShuffledAnalysis& analyse,
                                 std::atomic<std::uint64_t>* done = nullptr);

// Fisher-Yates: values in an order drawn from random, each order equally likely.
void shuffle(std::vector<std::uint32_t>& values, Xoshiro256& random);

// Whether a permuted statistic reached the observed one: at or above it, up to
// a relative 1e-9, so that tables equal up to a relabelling of alleles, whose
// statistics differ only by rounding, count as ties. Never for NaN.
bool reaches(double permuted, double observed);

}  // namespace hapdis
