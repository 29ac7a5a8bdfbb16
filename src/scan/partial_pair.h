// A locus pair over the individuals typed at one of its loci as well as those
// typed at both (--partial): the two-locus haplotype frequencies by the
// multi-locus EM, which sums over the alleles of an untyped locus as
// Sinnwell & Schaid's haplo.em does, then analysed as an estimated table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/haplotype_em.h"
#include "core/pair_analysis.h"
#include "model/dataset.h"
#include "model/pair_job.h"

namespace hapdis {

// The individuals of a pair's group by how much of the pair they are typed at
// (a locus with one allele untyped counts as untyped).
struct PartialCounts {
  std::size_t complete = 0;  // at both loci
  std::size_t partial = 0;   // at one of them
};

PartialCounts count_partly_typed(const Dataset& data, const PairJob& job);

// The pair's estimate over its individuals typed at one locus or both.
struct PartialPair {
  EstimatedHaplotypes estimate;         // its table points into freq
  std::vector<double> freq;             // K1 x K2 over the alleles present, i * K2 + j
  std::vector<std::uint32_t> alleles1;  // pair allele -> locus-1 allele index
  std::vector<std::uint32_t> alleles2;  // the same at locus 2
};

// Estimates the pair with the multi-locus EM and the settings given (their
// seed the pair's stream). Throws HaplotypeSpaceError when its phase pairs
// would not fit in the settings' memory limit.
PartialPair estimate_partial_pair(const Dataset& data, const PairJob& job, const HaplotypeEmSettings& settings);

}  // namespace hapdis
