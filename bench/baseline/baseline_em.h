// The straightforward EM that the speed of the core's EM is measured against.
#pragma once

#include <vector>

#include "core/pair_analysis.h"

namespace hapdis {

// Every cell of the genotype table in each of the 16 passes, the
// log-likelihood formed in every pass; from linkage equilibrium of alleles,
// replacing h. The results are those of the core's legacy EM.
EmSummary estimate_haplotypes_baseline(const GenotypeTable& table, const AlleleFrequencies& alleles,
                                       double sample_size, std::vector<double>& h);

}  // namespace hapdis
