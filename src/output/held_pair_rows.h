// The rows of a pairs table held until the q-values across all of them are
// known (fill_qvalues, without holding the rows): each row's line is kept in
// memory, and once the lines pass a size, in a temporary file, as they come;
// only its p-values stay in memory for sure, 8 bytes a pair for each p-value
// column with a value (lrt_p, and the permutation p-values when permutations
// were run), so that a long scan's memory does not grow with its rows.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "output/table_writer.h"

namespace hapdis {

class HeldPairRows {
 public:
  // The lines held in memory before they go to a temporary file.
  static constexpr std::size_t IN_MEMORY = std::size_t{8} << 20;

  // columns: those of table, whose q-value columns (qvalue_columns) are its
  // last ones; in_memory: the bytes of lines held before they go to a file.
  HeldPairRows(const TableWriter& table, TableFormat format, const std::vector<std::string>& columns,
               std::size_t in_memory = IN_MEMORY);
  ~HeldPairRows();
  HeldPairRows(const HeldPairRows&) = delete;
  HeldPairRows& operator=(const HeldPairRows&) = delete;

  // Holds a row whose q-value cells are NA (as pair_row leaves them). Throws
  // WriteError when the temporary file cannot be made or written.
  void add(const Row& row);
  std::size_t size() const { return rows_; }
  // The lines went to the temporary file.
  bool in_file() const { return spill_ != nullptr; }
  // Writes every row, in the order added, with the Benjamini-Hochberg q-values
  // of its p-values across all rows, to table.
  void write(TableWriter& table);

 private:
  void open_spill();                  // the temporary file, unlinked
  void spill(std::string_view lines);  // to the temporary file
  // The q cells of a row, line end included; an empty column is NA.
  std::string tail(const std::vector<std::vector<double>>& q, std::size_t row) const;

  const TableWriter& table_;
  TableFormat format_;
  std::vector<std::string> q_names_;    // the q-value columns, in order
  std::vector<std::size_t> p_columns_;  // the p-value column of each
  std::size_t first_q_ = 0;             // the column of the first q-value
  std::vector<std::vector<double>> p_;  // per q-value column its rows' p-values; empty while all are NA
  std::string placeholder_tail_;        // the end of a line whose q-values are NA
  std::size_t in_memory_;               // the most bytes of lines held in memory
  std::string held_;                    // the lines without their q cells while no file is needed
  std::FILE* spill_ = nullptr;          // the same, once they passed in_memory_
  std::size_t rows_ = 0;
};

}  // namespace hapdis
