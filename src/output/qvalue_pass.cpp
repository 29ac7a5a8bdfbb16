// Only p-values are kept, 8 bytes a row for each p-value column with a value
// (lrt_p, and the permutation p-values when permutations were run), so that a
// long scan's memory does not grow with its rows' text.
#include "output/qvalue_pass.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/multiple_testing.h"
#include "output/scan_tables.h"
#include "output/table_writer.h"
#include "output/written_row.h"

namespace hapdis {

void QValuePass::observe(std::string_view header, std::string_view row) {
  if (formed_) throw std::logic_error("QValuePass: a row observed after the q-values were formed");
  const WrittenRow cells = split_written_row(header, row);
  const auto& columns = qvalue_columns();
  p_.resize(columns.size());
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const std::size_t p = column_in(cells, columns[k].second);
    const bool taken = p < cells.values.size() && column_in(cells, columns[k].first) < cells.values.size();
    const double value = taken ? number_in(cells.values[p]) : std::numeric_limits<double>::quiet_NaN();
    if (p_[k].empty() && std::isnan(value)) continue;  // NA so far
    if (p_[k].empty()) p_[k].assign(rows_, std::numeric_limits<double>::quiet_NaN());
    p_[k].push_back(value);
  }
  ++rows_;
}

std::string QValuePass::rewrite(std::string_view header, std::string_view row, std::size_t index) {
  if (!formed_) {
    p_.resize(qvalue_columns().size());
    for (std::vector<double>& p : p_) {
      q_.push_back(p.empty() ? p : benjamini_hochberg(p));
      p = {};
    }
    formed_ = true;
  }
  WrittenRow cells = split_written_row(header, row);
  const TableFormat format = cells.json ? TableFormat::JSONL : TableFormat::TSV;
  std::vector<std::string> written(q_.size());
  for (std::size_t k = 0; k < q_.size(); ++k) {
    const std::size_t q = column_in(cells, qvalue_columns()[k].first);
    if (q >= cells.values.size()) continue;
    Row cell(format);
    cell.number(q_[k].empty() || index >= q_[k].size() ? std::numeric_limits<double>::quiet_NaN() : q_[k][index]);
    written[k] = std::string(cell.cell(0));
    cells.values[q] = written[k];
  }
  return joined_row(cells);
}

}  // namespace hapdis
