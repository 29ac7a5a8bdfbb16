// A held line is the row's line less the text of its NA q-value cells; the
// q cells are written after it once all p-values are in.
#include "output/held_pair_rows.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>

#include <unistd.h>

#include "core/multiple_testing.h"
#include "output/scan_tables.h"

namespace hapdis {

namespace {

// Goes through a one-cell Row so that a lone value gets the same text as the cells of a whole row;
// add() compares such text byte for byte with the end of a line.
std::string cell_text(TableFormat format, double value) {
  Row cell(format);
  cell.number(value);
  return std::string(cell.cell(0));
}

}  // namespace

HeldPairRows::HeldPairRows(const TableWriter& table, TableFormat format, const std::vector<std::string>& columns,
                           std::size_t in_memory)
    : table_(table), format_(format), in_memory_(in_memory) {
  const auto column_of = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
  };
  first_q_ = columns.size();
  for (const auto& [q_name, p_name] : qvalue_columns()) {
    // A q-value column is taken up when its p-value column is there too.
    if (column_of(q_name) == columns.size() || column_of(p_name) == columns.size()) continue;
    q_names_.push_back(q_name);
    p_columns_.push_back(column_of(p_name));
    first_q_ = std::min(first_q_, column_of(q_name));
  }
  // For 10 columns with q-values at 8 and 9, first_q_ is 8 and 8 + 2 = 10. With no q-value columns
  // first_q_ keeps its start value, columns.size(), and the check holds as well.
  if (first_q_ + q_names_.size() != columns.size()) {
    throw std::logic_error("HeldPairRows: the q-value columns are not the last ones of the table");
  }
  p_.resize(q_names_.size());
  // Empty vectors mean all-NA columns, so row 0 is not looked up. tail() reads format_ and
  // q_names_, which must be set by now.
  placeholder_tail_ = tail(std::vector<std::vector<double>>(q_names_.size()), 0);
}

void HeldPairRows::open_spill() {
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder && *folder ? folder : "/tmp") + "/hapdis-scan-pairs-XXXXXX";
  // mkstemp writes the final name over the six X's, hence the writable name.data().
  const int fd = mkstemp(name.data());
  if (fd < 0) throw WriteError("cannot make a temporary file for the pairs table in " + name + ": " + std::strerror(errno));
  std::remove(name.c_str());  // gone from the folder, kept open until the end
  spill_ = fdopen(fd, "w+");
  // Once fdopen succeeds the stream owns fd and fclose ends both; until then fd must be closed by
  // hand.
  if (!spill_) {
    close(fd);
    throw WriteError("cannot open the temporary file of the pairs table: " + std::string(std::strerror(errno)));
  }
}

void HeldPairRows::spill(std::string_view lines) {
  if (std::fwrite(lines.data(), 1, lines.size(), spill_) != lines.size()) {
    throw WriteError("cannot write the temporary file of the pairs table: " + std::string(std::strerror(errno)));
  }
}

HeldPairRows::~HeldPairRows() {
  if (spill_) std::fclose(spill_);
}

std::string HeldPairRows::tail(const std::vector<std::vector<double>>& q, std::size_t row) const {
  std::string text;
  for (std::size_t k = 0; k < q_names_.size(); ++k) {
    const std::string cell =
        cell_text(format_, q[k].empty() ? std::numeric_limits<double>::quiet_NaN() : q[k][row]);
    if (format_ == TableFormat::TSV) {
      text += '\t';
    } else {
      text += ',';
      text += json_string(q_names_[k]);
      text += ':';
    }
    text += cell;
  }
  text += format_ == TableFormat::TSV ? "\n" : "}\n";
  return text;
}

void HeldPairRows::add(const Row& row) {
  for (std::size_t k = 0; k < p_columns_.size(); ++k) {
    const double p = number_in(row.cell(p_columns_[k]));
    if (p_[k].empty() && std::isnan(p)) continue;  // NA so far
    // The first number of a column fills in the NAs before it: if it comes in the fourth row,
    // rows_ is 3 and three NaNs go first. From then on NaNs are stored too, so that index and row
    // number agree.
    if (p_[k].empty()) p_[k].assign(rows_, std::numeric_limits<double>::quiet_NaN());
    p_[k].push_back(p);
  }
  const std::string line = table_.line(row);
  if (line.size() < placeholder_tail_.size() ||
      line.compare(line.size() - placeholder_tail_.size(), placeholder_tail_.size(), placeholder_tail_) != 0) {
    throw std::logic_error("HeldPairRows: a row whose q-value cells are not NA");
  }
  // A JSON line loses its closing brace here as well; tail() puts it back.
  const std::string_view kept(line.data(), line.size() - placeholder_tail_.size());
  if (spill_ == nullptr) {
    held_ += kept;
    held_ += '\n';
    if (held_.size() > in_memory_) {
      open_spill();
      // The lines held so far go first, so that the file keeps the order of the rows.
      spill(held_);
      held_ = std::string();
    }
  } else {
    spill(kept);
    spill("\n");
  }
  // Counted last, because the padding above takes rows_ as the number of earlier rows.
  ++rows_;
}

void HeldPairRows::write(TableWriter& table) {
  // q-values column by column, as fill_qvalues forms them; a column of NA p-values has NA q-values.
  std::vector<std::vector<double>> q(q_names_.size());
  for (std::size_t k = 0; k < q.size(); ++k) {
    if (p_[k].empty()) continue;
    q[k] = benjamini_hochberg(p_[k]);
    // The p-values are gone after this, so write() is good for one call.
    p_[k] = {};
  }
  std::size_t r = 0;
  if (spill_ == nullptr) {
    for (std::size_t at = 0; at < held_.size(); ++r) {
      const std::size_t end = held_.find('\n', at);
      table.write_lines(std::string_view(held_).substr(at, end - at));
      // The tail brings the line end, which is why the held '\n' is left out above.
      table.write_lines(tail(q, r));
      at = end + 1;
    }
    held_ = std::string();
    return;
  }
  // A stream opened for update must be flushed or repositioned between writing and reading; the
  // flush also brings out late write errors.
  if (std::fflush(spill_) != 0 || std::fseek(spill_, 0, SEEK_SET) != 0) {
    throw WriteError("cannot read back the temporary file of the pairs table: " + std::string(std::strerror(errno)));
  }
  char* line = nullptr;
  std::size_t capacity = 0;
  for (ssize_t got; (got = getline(&line, &capacity, spill_)) > 0; ++r) {
    table.write_lines(std::string_view(line, static_cast<std::size_t>(got) - 1));
    table.write_lines(tail(q, r));
  }
  std::free(line);
  // getline returns -1 at the end and on an error alike, so the row count and ferror tell a short
  // read from a complete one.
  if (r != rows_ || std::ferror(spill_)) {
    throw WriteError("cannot read back the temporary file of the pairs table (" + std::to_string(r) + " of " +
                     std::to_string(rows_) + " rows)");
  }
}

}  // namespace hapdis
