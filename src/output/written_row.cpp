// JSON rows are those the table writer writes: string values quoted, all
// others bare, no blanks between the tokens.
#include "output/written_row.h"

#include <algorithm>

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
  throw InputError("a JSON row of a shard ends inside a string");
}

}  // namespace

std::vector<std::string_view> split_tabs_view(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

WrittenRow split_written_row(std::string_view header, std::string_view row) {
  WrittenRow cells;
  cells.json = !row.empty() && row.front() == '{';
  if (!cells.json) {
    cells.names = split_tabs_view(header);
    cells.values = split_tabs_view(row);
    return cells;
  }
  std::size_t at = 1;
  while (at < row.size() && row[at] == '"') {
    const std::size_t name_end = json_string_end(row, at);
    cells.names.push_back(row.substr(at + 1, name_end - at - 2));
    at = name_end + 1;  // past the colon
    const std::size_t value_end = at < row.size() && row[at] == '"'
                                      ? json_string_end(row, at)
                                      : std::min(row.find_first_of(",}", at), row.size());
    cells.values.push_back(row.substr(at, value_end - at));
    at = value_end + 1;  // past the comma or the closing brace
  }
  return cells;
}

std::string joined_row(const WrittenRow& cells) {
  std::string line;
  if (!cells.json) {
    for (std::size_t c = 0; c < cells.values.size(); ++c) {
      if (c != 0) line += '\t';
      line += cells.values[c];
    }
    return line;
  }
  line += '{';
  for (std::size_t c = 0; c < cells.values.size(); ++c) {
    if (c != 0) line += ',';
    line += '"';
    line += cells.names[c];
    line += "\":";
    line += cells.values[c];
  }
  line += '}';
  return line;
}

std::size_t column_in(const WrittenRow& cells, std::string_view name) {
  return static_cast<std::size_t>(std::find(cells.names.begin(), cells.names.end(), name) - cells.names.begin());
}

}  // namespace hapdis
