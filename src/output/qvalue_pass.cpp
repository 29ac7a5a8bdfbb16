// Only p-values are kept, 8 bytes a row for each p-value column with a value
// (lrt_p, and the permutation p-values when permutations were run), so that a
// long scan's memory does not grow with its rows' text. Where the q and p
// cells stand is worked out once per set of column names.
#include "output/qvalue_pass.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/multiple_testing.h"
#include "output/scan_tables.h"
#include "output/table_writer.h"
#include "io/line_reader.h"

namespace hapdis {

namespace {

constexpr double NA = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t ABSENT = static_cast<std::size_t>(-1);

// The cells of a row (a JSON Lines table has no header); a TSV row's names
// are its header's, which Layout::of() reads.
TableRow cells_of(std::string_view header, std::string_view row) {
  if (header.empty()) return split_table_row(TableFormat::JSONL, header, row);
  TableRow cells;
  split_tabs(row, cells.values);
  return cells;
}

}  // namespace

const QValuePass::Layout::Columns& QValuePass::Layout::of(std::string_view header, const TableRow& cells) {
  const bool same = cells.json ? std::equal(cells.names.begin(), cells.names.end(), names_.begin(), names_.end())
                               : header == header_;
  if (same && !columns_.empty()) return columns_;
  TableRow named;
  named.names = cells.json ? cells.names : split_tabs(header);
  header_ = header;
  names_.assign(named.names.begin(), named.names.end());
  const auto& pairs = qvalue_columns();
  columns_.assign(pairs.size(), {ABSENT, ABSENT});
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const std::size_t q = named.column(pairs[k].first), p = named.column(pairs[k].second);
    if (q < named.names.size() && p < named.names.size()) columns_[k] = {q, p};
  }
  return columns_;
}

void QValuePass::observe(std::string_view header, std::string_view row) {
  if (formed_) throw std::logic_error("QValuePass: a row observed after the q-values were formed");
  const TableRow cells = cells_of(header, row);
  const Layout::Columns& columns = layout_.of(header, cells);
  std::vector<double> values(columns.size(), NA);
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const std::size_t p = columns[k].second;
    if (p < cells.values.size()) values[k] = number_in(cells.values[p]);
  }
  observe_values(values);
}

void QValuePass::observe_values(std::span<const double> p_values) {
  if (formed_) throw std::logic_error("QValuePass: a row observed after the q-values were formed");
  p_.resize(p_values.size());
  for (std::size_t k = 0; k < p_values.size(); ++k) {
    const double value = p_values[k];
    if (p_[k].empty() && std::isnan(value)) continue;  // NA so far
    if (p_[k].empty()) p_[k].assign(rows_, NA);
    p_[k].push_back(value);
  }
  ++rows_;
}

void QValuePass::form(const PValueSort& sort) {
  if (formed_) return;
  p_.resize(qvalue_columns().size());
  for (std::vector<double>& p : p_) {
    q_.push_back(p.empty() ? p : benjamini_hochberg(p, sort));
    p = {};
  }
  formed_ = true;
}

std::string QValuePass::rewrite(std::string_view header, std::string_view row, std::size_t index) {
  form();
  return rewrite(header, row, index, layout_);
}

std::string QValuePass::rewrite(std::string_view header, std::string_view row, std::size_t index,
                                Layout& layout) const {
  if (!formed_) throw std::logic_error("QValuePass: a row rewritten before the q-values were formed");
  const TableRow cells = cells_of(header, row);
  const Layout::Columns& columns = layout.of(header, cells);
  // The q cells in the order they stand in the row; the bytes between them are copied.
  std::vector<std::pair<std::size_t, double>> replaced;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    const std::size_t q = columns[k].first;
    if (q >= cells.values.size()) continue;
    replaced.emplace_back(q, q_[k].empty() || index >= q_[k].size() ? NA : q_[k][index]);
  }
  std::sort(replaced.begin(), replaced.end());
  std::string line;
  line.reserve(row.size() + 16 * replaced.size());
  std::size_t copied = 0;
  Row cell(cells.json ? TableFormat::JSONL : TableFormat::TSV);
  for (const auto& [column, q] : replaced) {
    const std::string_view old = cells.values[column];
    const std::size_t at = static_cast<std::size_t>(old.data() - row.data());
    line.append(row.substr(copied, at - copied));
    cell = Row(cells.json ? TableFormat::JSONL : TableFormat::TSV);
    cell.number(q);
    line.append(cell.cell(0));
    copied = at + old.size();
  }
  line.append(row.substr(copied));
  return line;
}

}  // namespace hapdis
