// The two tables of hapdis-scan: one row per locus pair (and group), and one
// row per pair of alleles of each locus pair. The pairs table's columns are
// those of PAIR_STATISTICS (model/pair_statistics.h) and the alleles table's
// a list of the same form, so names and values cannot drift apart.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/dataset.h"
#include "output/table_writer.h"
#include "model/pair_result.h"
#include "model/pair_statistics.h"

namespace hapdis {

// What every row says about how the pair was estimated.
struct ScanLabels {
  std::string em_mode;  // "legacy" or "converge"; rows of phased pairs say NA
};

// A column of the pairs table: an entry of PAIR_STATISTICS, or one of the
// columns its blocks stand for.
struct PairColumn {
  std::string name;
  std::function<Cell(const PairContext&)> cell;
  bool qvalue = false;   // a p-value column with a q-value column
  std::string p_column;  // of a q-value column: the p-value column it is formed from; empty otherwise
  std::string doc;       // what it holds, in a few words
  bool ld = false;       // AnalysisScope::LD forms it (PairStatistic::ld)
};

// Every column of the pairs table, in order.
const std::vector<PairColumn>& pair_table_columns();

// Columns of the pairs table chosen by name (--columns), as indices into
// pair_table_columns() in the order given; problem says why a list cannot
// be taken (and then columns is empty).
struct PairColumnChoice {
  std::vector<std::size_t> columns;
  std::string problem;
};
// Every name must be a column, once; a q-value column needs its p-value
// column, from which its q-values are formed across the rows.
PairColumnChoice choose_pair_columns(const std::vector<std::string>& names);
// Every column, in order.
std::vector<std::size_t> all_pair_columns();
// Whether AnalysisScope::LD forms every column chosen (indices into
// pair_table_columns()): a table of those alone needs no more of a pair.
bool ld_columns_only(const std::vector<std::size_t>& chosen);
// The threshold of --min-r2 in its text (as the command line and a shard's
// manifest give it): a finite number read whole, else nothing.
std::optional<double> min_r2_value(const std::string& text);

// The number a pair's row shows in a column (NaN for NA), without the row:
// the r2 that --min-r2 selects rows by.
double pair_number(std::string_view column, const Dataset& data, const PairResult& result);

std::vector<std::string> pair_columns();
std::vector<std::string> pair_columns(const std::vector<std::size_t>& chosen);
Row pair_row(TableFormat format, const Dataset& data, const PairResult& result,
             const ScanLabels& labels);
Row pair_row(TableFormat format, const Dataset& data, const PairResult& result, const ScanLabels& labels,
             const std::vector<std::size_t>& chosen);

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
