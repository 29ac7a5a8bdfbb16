// The loci table of hapdis-scan (one row per locus and group: heterozygosity
// and the Hardy-Weinberg tests) and its genotype table (one row per observed
// genotype with its own exact p). Each column is named and filled in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/hwe.h"
#include "model/dataset.h"
#include "output/table_writer.h"

namespace hapdis {

// What a row is about: a locus of the data set, its group (ALL_GROUPS for
// every individual) and, for an allele-against-the-rest row, that allele.
struct LocusRowKey {
  std::size_t locus = 0;        // index into Dataset::loci
  std::uint32_t group = 0;      // index into Dataset::group_names, or ALL_GROUPS
  std::size_t allele = SIZE_MAX;  // index into the locus's allele names; SIZE_MAX for the whole locus
};

std::vector<std::string> loci_columns();
Row locus_row(TableFormat format, const Dataset& data, const LocusRowKey& key, const HweResult& result);

std::vector<std::string> hwe_genotype_columns();
// One row per observed genotype of result, in its order: allele1 the
// earlier of the two allele names in natural order, allele2 the later.
std::vector<Row> hwe_genotype_rows(TableFormat format, const Dataset& data, const LocusRowKey& key,
                                   const HweResult& result);

}  // namespace hapdis
