// The result of one pair of a scan: who took part, the analysis, and the
// permutation test when one was run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pair_analysis.h"
#include "model/pair_job.h"
#include "model/permutation_result.h"

namespace hapdis {

// The result of one pair.
struct PairResult {
  PairJob job;
  std::size_t n_individuals = 0;        // of the group
  std::size_t n_complete = 0;           // typed at all four alleles
  std::size_t n_partial = 0;            // with --partial: typed at one locus only, and used
  bool phased = false;
  std::vector<std::uint32_t> alleles1;  // pair allele -> locus allele index
  std::vector<std::uint32_t> alleles2;
  bool analysed = false;                // false when no individual is complete or the pair failed
  std::string problem;                  // why a pair with complete individuals was not analysed
  PairAnalysis analysis;
  std::optional<PermutationTest> permutation;  // when permutations were asked for and the pair analysed
};

}  // namespace hapdis
