// Reads back the tables that table_writer writes: TSV with one header line,
// or JSON Lines with the same names; each row's cells as written and as TSV
// shows them (NA for null). Plain or compressed, "-" for standard input.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "io/text_file.h"
#include "output/table_writer.h"

namespace hapdis {

// The cells of one row as written.
struct TableRow {
  bool json = false;                     // a JSON Lines object
  std::vector<std::string_view> names;   // TSV: the header's; JSON: the object's keys, escapes kept
  std::vector<std::string_view> values;  // TSV: the fields; JSON: the values' text, strings in quotes

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t column(std::string_view name) const;  // index of the named cell, or npos
  std::string text(std::size_t c) const;            // as TSV shows it: a JSON string's text, NA for null
};

// A row that does not split as its format writes rows: what() says why.
class TableRowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits a row: a TSV row with the header line it belongs to, or a JSON Lines
// object ({"name":value,...} as table_writer writes it). Throws TableRowError
// for a JSON row that is not such an object, or a TSV row with another
// number of fields than its header.
TableRow split_table_row(TableFormat format, std::string_view header, std::string_view row);

class TableReader {
 public:
  // How the file may differ from what table_writer wrote.
  enum class Source {
    WRITTEN,  // exactly as written: every line ends with a newline, none is blank
    EDITED,   // perhaps by hand: blank lines skipped, a CR before a line end dropped, the last newline optional
  };

  // Opens path; messages start with prefix ("hapdis-scan plot: ") and name
  // the file and the line. Throws InputError.
  TableReader(const std::string& path, std::string prefix, TableFormat format, Source source);

  // TSV: reads the header line, false when the file has none (is empty, or
  // blank when EDITED); a JSON object there is refused. JSON Lines: true,
  // nothing read.
  bool read_header();
  const std::string& header() const { return header_; }           // the header line as written; "" for JSON Lines
  const std::vector<std::string_view>& columns() const { return columns_; }  // its names (TSV)
  std::int64_t header_line_number() const { return header_line_; }

  // The next row, split; false at the end. Throws InputError for a row that
  // does not split, naming the file and the line, and for a last line without
  // a newline when the table is WRITTEN (it was cut).
  bool next();
  std::string_view line() const { return line_; }  // the row as written, valid until the next call
  const TableRow& row() const { return row_; }
  std::int64_t line_number() const { return lines_.line_number(); }
  const std::string& name() const { return lines_.name(); }

 private:
  bool next_line();  // the next line (not blank, when EDITED)
  [[noreturn]] void refuse(const std::string& what) const;

  std::string prefix_;
  TableFormat format_;
  Source source_;
  TextFile lines_;
  std::string header_;
  std::vector<std::string_view> columns_;  // into header_
  std::int64_t header_line_ = 0;
  std::string_view line_;
  TableRow row_;
};

}  // namespace hapdis
