// What the permutation test of a pair found: the statistics compared and, for
// each, how often a permuted data set reached the observed value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace hapdis {

// The statistics compared, each larger for stronger association. A new one
// is an entry here, its name in PERMUTED_STATISTIC_NAMES and its value in
// test_statistics (scan/permutation.cpp): the pairs table's perm_NAME_p and
// perm_NAME_q columns and their q-values follow from these.
enum PermutedStatistic : std::size_t {
  PERM_LRT, PERM_HAP_CHISQ, PERM_CRAMERS_V, PERM_GLOBAL_DPRIME, PERM_ALD_1_2, PERM_ALD_2_1
};

inline constexpr std::size_t PERMUTED_STATISTICS = 6;

// The name of each statistic in the tables' columns, by PermutedStatistic.
inline constexpr std::array<std::string_view, PERMUTED_STATISTICS> PERMUTED_STATISTIC_NAMES = {
    "lrt", "hap_chisq", "cramers_v", "global_dprime", "ald_1_2", "ald_2_1"};

using TestStatistics = std::array<double, PERMUTED_STATISTICS>;  // indexed by PermutedStatistic

struct PermutationTest {
  std::int64_t permutations = 0;  // run: N, or fewer after an adaptive stop
  std::array<std::int64_t, PERMUTED_STATISTICS> reached{};  // permuted values that reached the observed
  std::array<double, PERMUTED_STATISTICS> p{};  // (1 + reached) / (permutations + 1); NaN when T is
  double lrt_z = std::numeric_limits<double>::quiet_NaN();  // (LRT - mean LRT*) / sd LRT*
  std::int64_t em_starts = 0;  // EM starts run over all permutations (0 for counted haplotypes)
};

}  // namespace hapdis
