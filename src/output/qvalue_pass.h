// The Benjamini-Hochberg q-values of a pairs table across all its pairs, the
// one pass that fills them: a run's rows as it holds them to the end, and the
// rows of all shards in merge. Every row is observed as written (its q cells
// NA), then the rows that are written are rewritten with their q-values.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/multiple_testing.h"
#include "output/table_reader.h"

namespace hapdis {

class QValuePass {
 public:
  // Takes the p-values (lrt_p, perm_lrt_p, ...) of a row, a TSV line with
  // its table's header or a JSON Lines object (header empty), without its
  // newline. A q-value column takes part when the row has it and its p-value
  // column; a p-value that is NA takes no part and gets an NA q-value.
  void observe(std::string_view header, std::string_view row);
  // The same for a row whose p-values were taken already: one per
  // qvalue_columns() entry, NaN where NA or where the table lacks the column
  // or its q-value column. What observe() would read from the row's text.
  void observe_values(std::span<const double> p_values);
  std::size_t observed() const { return rows_; }
  // The row, the index-th observed, with its q-value cells written; every
  // other byte as it was. Observing ends at the first rewrite.
  std::string rewrite(std::string_view header, std::string_view row, std::size_t index);

  // Where the q and p cells of rows stand, worked out once per header (or
  // set of JSON names) and kept: one per thread that rewrites rows.
  class Layout {
   public:
    // Of each q-value column (qvalue_columns), its column and its p-value
    // column in the rows; -1 where the rows lack either.
    using Columns = std::vector<std::pair<std::size_t, std::size_t>>;
    const Columns& of(std::string_view header, const TableRow& cells);

   private:
    std::string header_;              // the TSV header the columns are of
    std::vector<std::string> names_;  // the names they are of
    Columns columns_;
  };
  // Ends observing: the q-values are formed, their p-values sorted by sort
  // (std::sort when empty). rewrite() does it when needed.
  void form(const PValueSort& sort = {});
  // rewrite() once the q-values are formed, with the caller's layout: free
  // of shared state, so that several threads rewrite rows at once.
  std::string rewrite(std::string_view header, std::string_view row, std::size_t index, Layout& layout) const;

 private:
  Layout layout_;
  std::vector<std::vector<double>> p_;  // per q-value column its rows' p-values; empty while all are NA
  std::vector<std::vector<double>> q_;  // the same, once formed
  bool formed_ = false;
  std::size_t rows_ = 0;
};

}  // namespace hapdis
