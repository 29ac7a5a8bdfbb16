// The cells of a row of a table as it was written: from a TSV line and its
// header, or from a JSON Lines object with its names, without parsing the
// values, so that a cell can be replaced and the line joined again with every
// other byte as it was.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hapdis {

struct WrittenRow {
  bool json = false;
  std::vector<std::string_view> names;   // the columns, into the header or the line
  std::vector<std::string_view> values;  // each cell as written: a JSON string with its quotes
};

// The fields of a line between its tabs.
std::vector<std::string_view> split_tabs_view(std::string_view line);

// A row ({"name":value,...} for JSON Lines, else TSV cells named by the
// header's); views into header and row. Throws InputError for a JSON row
// that ends inside a string.
WrittenRow split_written_row(std::string_view header, std::string_view row);

// The line of the cells, in the row's format, without its newline.
std::string joined_row(const WrittenRow& cells);

// The index of a column among the row's names; names.size() when absent.
std::size_t column_in(const WrittenRow& cells, std::string_view name);

}  // namespace hapdis
