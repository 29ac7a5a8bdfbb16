// The tables of hapdis-scan haplotypes: one row per estimated haplotype above
// the reporting floor, and one summary row per group.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/haplotype_em.h"
#include "model/dataset.h"
#include "output/table_writer.h"

namespace hapdis {

// The estimate of one group (or of all individuals: group ALL_GROUPS).
struct GroupHaplotypes {
  std::uint32_t group;               // index into Dataset::group_names, or ALL_GROUPS
  std::vector<std::size_t> loci;     // the data set's loci, in haplotype order
  HaplotypeFit fit;                  // the estimate
};

std::vector<std::string> haplotype_columns();
std::vector<std::string> haplotype_summary_columns();

// The rows of the haplotypes of frequency min_freq or more, in the fit's order
// (lexicographic in the natural order of allele names, loci in haplotype order).
std::string haplotype_rows(const TableWriter& table, TableFormat format, const Dataset& data,
                           const GroupHaplotypes& estimate, double min_freq);
// The number of those haplotypes.
std::size_t reported_haplotypes(const GroupHaplotypes& estimate, double min_freq);

Row haplotype_summary_row(TableFormat format, const Dataset& data, const GroupHaplotypes& estimate, double min_freq);

}  // namespace hapdis
