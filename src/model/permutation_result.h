// What the permutation test of a pair found: the statistics compared and, for
// each, how often a permuted data set reached the observed value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace hapdis {

// The number of statistics compared: those of PAIR_STATISTICS
// (model/pair_statistics.h) with a statistic to permute, which checks this
// count; the pairs table's perm_NAME_p and perm_NAME_q columns follow from them.
inline constexpr std::size_t PERMUTED_STATISTICS = 6;

using TestStatistics = std::array<double, PERMUTED_STATISTICS>;  // in the order of PERMUTED

struct PermutationTest {
  std::int64_t permutations = 0;  // run: N, or fewer after an adaptive stop
  std::array<std::int64_t, PERMUTED_STATISTICS> reached{};  // permuted values that reached the observed
  std::array<double, PERMUTED_STATISTICS> p{};  // (1 + reached) / (permutations + 1); NaN when T is
  double lrt_z = std::numeric_limits<double>::quiet_NaN();  // (LRT - mean LRT*) / sd LRT*
  std::int64_t em_starts = 0;  // EM starts run over all permutations (0 for counted haplotypes)
};

}  // namespace hapdis
