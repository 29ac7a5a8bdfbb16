// The loci table of a run: the Hardy-Weinberg tests of each locus and group
// over the individuals typed at it, on the run's threads, written in the
// order of the loci whatever order the threads finish in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/hwe.h"
#include "exec/executor.h"
#include "model/dataset.h"
#include "output/table_writer.h"

namespace hapdis {

struct LociSettings {
  HweSettings hwe;          // its seed is that of the run; each locus and group draws from its own stream
  bool per_allele = false;  // also a row per allele: that allele against the rest, two-allele exact test
};

// The genotype counts of a locus over the individuals of a group
// (ALL_GROUPS: every individual) typed at both alleles.
HweInput locus_genotypes(const Dataset& data, std::size_t locus, std::uint32_t group);

// The seed of the Monte Carlo draws of a locus and group: its own stream,
// named by the locus and group, apart from every pair's.
std::uint64_t locus_hwe_seed(std::uint64_t seed, const Dataset& data, std::size_t locus, std::uint32_t group);

// Writes the rows of the given loci (indices into data.loci), each for
// every group in order (or once without groups), to the loci table and the
// genotype table (either may be null). Returns the rows written to each.
struct LociRowsWritten {
  std::size_t loci = 0;
  std::size_t genotypes = 0;
};
LociRowsWritten write_loci_rows(const Dataset& data, const std::vector<std::size_t>& loci, const LociSettings& settings,
                                Executor& executor, TableFormat format, TableWriter* loci_table,
                                TableWriter* genotype_table);

}  // namespace hapdis
