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
#include "scan/scan.h"

namespace hapdis {

struct BlockOptions {
  BlockRules rules;       // --blocks-max-kb, --blocks-strong-lowci, ...
  double min_maf = 0.05;  // --blocks-min-maf: rarer sites take no part
};

// The columns of the blocks table: chrom first_pos last_pos kb n_sites sites.
std::vector<std::string> block_columns();

struct BlocksWritten {
  std::size_t sites = 0;   // sites that took part
  std::size_t pairs = 0;   // pairs compared
  std::size_t blocks = 0;  // rows written
};

// Writes the blocks of `data` (sites of a VCF, in file order, compacted or
// not) to `table`. Individuals are taken by their genotypes, phased or not,
// as Gabriel et al. and PLINK take them. A pair of two two-allele sites gets
// the likelihood interval of its D' (dprime_call); a pair with a site of
// more alleles the normal 90% interval of its global D', g -/+ 1.645 sd from
// its delta-method variance, from the pair's analysis with `em`.
BlocksWritten write_blocks(const Dataset& data, const BlockOptions& options, const EmSettings& em, Executor& executor,
                           TableWriter& table);

// The interval of a global D' and its standard deviation in hundredths: lo
// rounded down, hi up, within 0 and 100; (0, 100) when either is undefined.
DprimeInterval global_dprime_interval(double global_dprime, double sd);

}  // namespace hapdis
