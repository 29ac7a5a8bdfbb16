// hapdis-scan haplotypes: the multi-locus haplotype estimate of every group
// of a data set, its starts on the run's executor.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/haplotype_em.h"
#include "exec/executor.h"
#include "model/dataset.h"
#include "output/haplotype_tables.h"

namespace hapdis {

struct HaplotypeRunSettings {
  std::vector<std::size_t> loci;  // the data set's loci, in haplotype order
  bool complete_only = false;     // only individuals typed at every locus
  HaplotypeEmSettings em;         // seed: --seed, mixed with the loci and the group for each estimate
};

// The genotypes of one group (ALL_GROUPS: every individual) at the loci, with
// the loci's allele indices as codes; individuals untyped somewhere left out
// when complete_only.
HaplotypeData haplotype_data(const Dataset& data, const std::vector<std::size_t>& loci, std::uint32_t group,
                             bool complete_only);

// Called with the group's name ("" for all), the loci inserted and the starts
// of the last stage run, as the estimate goes.
using GroupProgress = std::function<void(const std::string& group, std::size_t loci_inserted, int starts)>;

// The estimate of every group of the data set, in the order of its groups
// (one for all individuals without groups). Throws HaplotypeSpaceError.
std::vector<GroupHaplotypes> estimate_group_haplotypes(const Dataset& data, const HaplotypeRunSettings& settings,
                                                       Executor& executor, const GroupProgress& progress);

}  // namespace hapdis
