// The haplotype blocks of a run (--blocks): the two-allele sites of each
// chromosome with a minor allele frequency of at least min_maf, every pair
// within the rules' reach compared on the run's threads, the blocks written
// one a row in the order of the sites.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/ld_blocks.h"
#include "exec/executor.h"
#include "model/dataset.h"
#include "output/table_writer.h"

namespace hapdis {

struct BlockOptions {
  BlockRules rules;       // --blocks-max-kb, --blocks-strong-lowci, ...
  double min_maf = 0.05;  // --blocks-min-maf: rarer sites take no part
};

// The columns of the blocks table: chrom first_pos last_pos kb n_sites sites.
std::vector<std::string> block_columns();

struct BlocksWritten {
  std::size_t sites = 0;   // two-allele sites that took part
  std::size_t pairs = 0;   // pairs compared
  std::size_t blocks = 0;  // rows written
};

// Writes the blocks of `data` (sites of a VCF, in file order, compacted or
// not) to `table`. Individuals are taken by their genotypes, phased or not,
// as Gabriel et al. and PLINK take them.
BlocksWritten write_blocks(const Dataset& data, const BlockOptions& options, Executor& executor, TableWriter& table);

}  // namespace hapdis
