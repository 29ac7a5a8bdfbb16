// The tables read back: a table written as TSV and as JSON Lines, plain or
// compressed, reads as the same names and cells (NA for null); a row that
// does not split, or a table cut short, is refused naming the file and the line.
#include "output/table_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "model/input_error.h"
#include "output/table_writer.h"

using namespace hapdis;

namespace {

std::string temp_path(const std::string& name) { return testing::TempDir() + "table_reader_test_" + name; }

std::string write_text(const std::string& name, const std::string& contents) {
  const std::string path = temp_path(name);
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

struct ReadBack {
  std::vector<std::string> names;                // of the header (TSV) or of each row's cells (JSON Lines)
  std::vector<std::vector<std::string>> cells;   // as TSV shows them
  std::vector<std::int64_t> lines;               // of each row
  std::vector<std::string> written;              // each row as written
};

ReadBack read_back(const std::string& path, TableFormat format,
                   TableReader::Source source = TableReader::Source::WRITTEN) {
  TableReader reader(path, "prog: ", format, source);
  EXPECT_TRUE(reader.read_header());
  ReadBack back;
  while (reader.next()) {
    const TableRow& row = reader.row();
    back.names.assign(row.names.begin(), row.names.end());
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < row.values.size(); ++c) cells.push_back(row.text(c));
    back.cells.push_back(cells);
    back.lines.push_back(reader.line_number());
    back.written.emplace_back(reader.line());
  }
  return back;
}

// The message of the InputError that reading the whole table throws, or "".
std::string refusal(const std::string& path, TableFormat format, TableReader::Source source) {
  try {
    TableReader reader(path, "prog: ", format, source);
    if (!reader.read_header()) return "no header";
    while (reader.next()) {
    }
  } catch (const InputError& error) {
    return error.what();
  }
  return "";
}

}  // namespace

// The same rows written by table_writer in both formats, plain and gzip: the
// same names and the same cells, NA where JSON has null, names with quotes,
// backslashes and non-ASCII letters decoded from their JSON escapes.
TEST(TableReader, TsvAndJsonLinesOfOneTableReadAlike) {
  const std::vector<std::string> columns = {"locus1", "locus2", "group", "d", "n"};
  const std::vector<std::vector<std::string>> expected = {
      {"A", "B", "NA", "0.25", "12"},
      {"A \"x\"", "C\\D", "Zürich", "NA", "-3"},
      {"B", "C", "all", "1e-300", "0"},
  };
  for (const std::string suffix : {".tsv", ".tsv.gz"}) {
    for (const TableFormat format : {TableFormat::TSV, TableFormat::JSONL}) {
      const std::string path = temp_path(std::string(format == TableFormat::TSV ? "same" : "same.jsonl") + suffix);
      SCOPED_TRACE(path);
      {
        TableWriter writer(path, format, columns);
        writer.write(writer.row().text("A").text("B").missing().number(0.25).integer(12));
        writer.write(writer.row().text("A \"x\"").text("C\\D").text("Zürich").number(std::nan("")).integer(-3));
        writer.write(writer.row().text("B").text("C").text("all").number(1e-300).integer(0));
        writer.close();
      }
      const ReadBack back = read_back(path, format);
      EXPECT_EQ(back.names, columns);
      EXPECT_EQ(back.cells, expected);
      const std::vector<std::int64_t> lines =
          format == TableFormat::TSV ? std::vector<std::int64_t>{2, 3, 4} : std::vector<std::int64_t>{1, 2, 3};
      EXPECT_EQ(back.lines, lines);
    }
  }
}

// Rows come back as written, byte for byte, for a merge to copy.
TEST(TableReader, RowsComeBackAsWritten) {
  const std::string jsonl = "{\"a\":\"x\\ty\",\"b\":null,\"c\":1.5}\n{}\n";
  const ReadBack back = read_back(write_text("written.jsonl", jsonl), TableFormat::JSONL);
  EXPECT_EQ(back.written, (std::vector<std::string>{"{\"a\":\"x\\ty\",\"b\":null,\"c\":1.5}", "{}"}));
  EXPECT_EQ(back.cells.front(), (std::vector<std::string>{"x\ty", "NA", "1.5"}));
  EXPECT_TRUE(back.cells.back().empty());
}

// A table as written refuses what a hand-edited one allows: a CR kept in the
// last cell, a blank line a row of one empty field, a cut last line.
TEST(TableReader, AWrittenTableIsReadExactlyAndAnEditedOneLeniently) {
  const std::string path = write_text("edited.tsv", "a\tb\r\n1\t2\r\n\r\n3\t4");
  const ReadBack edited = read_back(path, TableFormat::TSV, TableReader::Source::EDITED);
  EXPECT_EQ(edited.names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(edited.cells, (std::vector<std::vector<std::string>>{{"1", "2"}, {"3", "4"}}));
  EXPECT_EQ(edited.lines, (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(refusal(path, TableFormat::TSV, TableReader::Source::WRITTEN),
            "prog: " + path + " line 3: found 1 tab-separated fields; expected 2, one per column of the header on line 1");
}

// Each fault is named with the file and its line.
TEST(TableReader, AMalformedRowIsNamedWithTheFileAndTheLine) {
  struct Case {
    const char* what;
    std::string contents;
    TableFormat format;
    std::string message;  // after "prog: PATH"
  };
  using F = TableFormat;
  const Case cases[] = {
      {"a TSV row short of a field", "a\tb\tc\n1\t2\t3\n1\t2\n", F::TSV,
       " line 3: found 2 tab-separated fields; expected 3, one per column of the header on line 1"},
      {"a TSV row with a field too many", "a\tb\n1\t2\t3\n", F::TSV,
       " line 2: found 3 tab-separated fields; expected 2, one per column of the header on line 1"},
      {"JSON Lines read as TSV", "{\"a\":1}\n", F::TSV,
       " line 1: found a JSON object; expected a tab-separated table with a header line (hapdis-scan --format tsv)"},
      {"a TSV row in JSON Lines", "{\"a\":1}\na\tb\n", F::JSONL,
       " line 2: found 'a' at byte 1; expected a JSON object, {\"name\":value,...}"},
      {"a name without its colon", "{\"a\":1}\n{\"a\" 1}\n", F::JSONL, " line 2: found ' ' at byte 5; expected ':'"},
      {"a string that does not end", "{\"a\":\"x}\n", F::JSONL, " line 1: a JSON row that ends inside a string; expected one JSON object a line"},
      {"text after the object", "{\"a\":1}x\n", F::JSONL,
       " line 1: found '}' at byte 7; expected ',' or '}' at the end of the line"},
      {"an object cut after a comma", "{\"a\":1,\n", F::JSONL, " line 1: the object ends early; expected a quoted name"},
      {"a value missing", "{\"a\":,\"b\":1}\n", F::JSONL, " line 1: found ',' at byte 6; expected a value"},
      {"a last line without a newline", "a\tb\n1\t2\n3\t4", F::TSV,
       ": line 3 has no newline at its end: the table was cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write_text("bad", c.contents);
    EXPECT_EQ(refusal(path, c.format, TableReader::Source::WRITTEN), "prog: " + path + c.message);
  }
}
