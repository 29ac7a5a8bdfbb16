// The two tables of hapdis-scan: one row per locus pair (and group), and one
// row per pair of alleles of each locus pair. Each column is named and filled
// in one place, so names and values cannot drift apart.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/dataset.h"
#include "output/table_writer.h"
#include "model/pair_result.h"

namespace hapdis {

// What every row says about how the pair was estimated.
struct ScanLabels {
  std::string em_mode;  // "legacy" or "converge"; rows of phased pairs say NA
};

std::vector<std::string> pair_columns();
Row pair_row(TableFormat format, const Dataset& data, const PairResult& result,
             const ScanLabels& labels);

// Fills the q-value columns (lrt_q, perm_lrt_q, ...) of every row of a pairs
// table with the Benjamini-Hochberg q-values of its p-value columns (lrt_p,
// perm_lrt_p, ...) across all rows: the rows of a whole run, or of all its
// shards. Rows whose p-value is NA take no part and get NA.
void fill_qvalues(const std::vector<std::string>& columns, std::vector<Row>& rows);

// The q-value columns, each with the p-value column it is formed from.
const std::vector<std::pair<std::string, std::string>>& qvalue_columns();

// The number a written cell holds: NaN for NA, null or anything else that is
// not a number.
double number_in(std::string_view cell);

std::vector<std::string> allele_columns();
// The rows of one pair's allele pairs, allele 1 slow, allele 2 fast, in the
// natural order of their names (none when the pair was not analysed).
std::vector<Row> allele_rows(TableFormat format, const Dataset& data, const PairResult& result);

}  // namespace hapdis
