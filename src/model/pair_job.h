// One job of a scan: a pair of loci of the data set, for one group or for all
// individuals.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hapdis {

// Every individual, whatever its group.
inline constexpr std::uint32_t ALL_GROUPS = 0xffffffffu;

struct PairJob {
  std::size_t locus1 = 0;            // index into Dataset::loci
  std::size_t locus2 = 0;
  std::uint32_t group = ALL_GROUPS;  // index into Dataset::group_names, or ALL_GROUPS
};

}  // namespace hapdis
