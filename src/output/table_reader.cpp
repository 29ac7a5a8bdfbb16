// The tables read back a line at a time; JSON values are kept as written and
// decoded only where TSV's text of a cell is asked for.
#include "output/table_reader.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "model/input_error.h"

namespace hapdis {

namespace {

// The end of the JSON string that starts at text[at] (a quote), past its
// closing quote.
std::size_t json_string_end(std::string_view text, std::size_t at) {
  for (std::size_t k = at + 1; k < text.size(); ++k) {
    if (text[k] == '\\') {
      ++k;
    } else if (text[k] == '"') {
      return k + 1;
    }
  }
  throw TableRowError("a JSON row that ends inside a string; expected one JSON object a line");
}

// The end of a bare value (a number, null): the ',' or '}' after it.
std::size_t bare_value_end(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] != ',' && text[at] != '}') ++at;
  return at;
}

// {"name":value,...}: string values quoted, all others bare, as the writer
// writes them (no spaces).
void split_json(std::string_view row, TableRow& cells) {
  const auto expected = [&](std::size_t at, const char* what) {
    throw TableRowError(at < row.size() ? "found '" + std::string(1, row[at]) + "' at byte " +
                                              std::to_string(at + 1) + "; expected " + what
                                        : std::string("the object ends early; expected ") + what);
  };
  if (row.empty() || row.front() != '{') expected(0, "a JSON object, {\"name\":value,...}");
  if (row == "{}") return;
  for (std::size_t at = 1;;) {
    if (at >= row.size() || row[at] != '"') expected(at, "a quoted name");
    const std::size_t name_end = json_string_end(row, at);
    cells.names.push_back(row.substr(at + 1, name_end - at - 2));
    at = name_end;
    if (at >= row.size() || row[at] != ':') expected(at, "':'");
    ++at;
    const std::size_t value_end = at < row.size() && row[at] == '"' ? json_string_end(row, at) : bare_value_end(row, at);
    if (value_end == at) expected(at, "a value");
    cells.values.push_back(row.substr(at, value_end - at));
    at = value_end;
    if (at < row.size() && row[at] == ',') {
      ++at;
      continue;
    }
    if (at + 1 != row.size() || row[at] != '}') expected(at, at < row.size() ? "',' or '}' at the end of the line" : "'}'");
    return;
  }
}

}  // namespace

std::size_t TableRow::column(std::string_view name) const {
  const auto found = std::find(names.begin(), names.end(), name);
  return found == names.end() ? npos : static_cast<std::size_t>(found - names.begin());
}

std::string TableRow::text(std::size_t c) const {
  const std::string_view value = values[c];
  if (!json) return std::string(value);
  if (value == "null") return "NA";
  try {
    const nlohmann::json parsed = nlohmann::json::parse(value);
    if (parsed.is_string()) return parsed.get<std::string>();
  } catch (const nlohmann::json::exception&) {
    // Bytes that are not UTF-8 in a name: the text between the quotes.
    if (value.size() >= 2 && value.front() == '"') return std::string(value.substr(1, value.size() - 2));
  }
  return std::string(value);
}

TableRow split_table_row(TableFormat format, std::string_view header, std::string_view row) {
  TableRow cells;
  cells.json = format == TableFormat::JSONL;
  if (cells.json) {
    split_json(row, cells);
    return cells;
  }
  split_tabs(header, cells.names);
  split_tabs(row, cells.values);
  if (cells.values.size() != cells.names.size()) {
    throw TableRowError("found " + std::to_string(cells.values.size()) + " tab-separated fields; expected " +
                        std::to_string(cells.names.size()) + ", one per column of the header");
  }
  return cells;
}

TableReader::TableReader(const std::string& path, std::string prefix, TableFormat format, Source source)
    : prefix_(std::move(prefix)), format_(format), source_(source), lines_(path, prefix_) {}

void TableReader::refuse(const std::string& what) const {
  throw InputError(prefix_ + lines_.name() + " line " + std::to_string(lines_.line_number()) + ": " + what);
}

bool TableReader::next_line() {
  while (lines_.next(line_)) {
    if (lines_.last_line_unterminated() && source_ == Source::WRITTEN) {
      throw InputError(prefix_ + lines_.name() + ": line " + std::to_string(lines_.line_number()) +
                       " has no newline at its end: the table was cut short");
    }
    if (source_ == Source::WRITTEN) return true;
    if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
    if (!line_.empty()) return true;
  }
  return false;
}

bool TableReader::read_header() {
  if (format_ == TableFormat::JSONL) return true;
  if (!next_line()) return false;
  if (!line_.empty() && line_.front() == '{') {
    refuse("found a JSON object; expected a tab-separated table with a header line (hapdis-scan --format tsv)");
  }
  header_.assign(line_);
  header_line_ = lines_.line_number();
  split_tabs(header_, columns_);
  return true;
}

bool TableReader::next() {
  if (!next_line()) return false;
  if (format_ == TableFormat::JSONL) {
    // Into the same vectors row after row.
    row_.json = true;
    row_.names.clear();
    row_.values.clear();
    try {
      split_json(line_, row_);
    } catch (const TableRowError& error) {
      refuse(error.what());
    }
    return true;
  }
  // The header's names once for all rows; the fields into the same vector.
  row_.json = false;
  row_.names = columns_;
  split_tabs(line_, row_.values);
  if (row_.values.size() != columns_.size()) {
    refuse("found " + std::to_string(row_.values.size()) + " tab-separated fields; expected " +
           std::to_string(columns_.size()) + ", one per column of the header on line " + std::to_string(header_line_));
  }
  return true;
}

}  // namespace hapdis
