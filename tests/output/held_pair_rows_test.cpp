// The pairs table held until its q-values are known, in memory or, past a
// size, in a temporary file: the bytes are those of the rows held as rows with
// fill_qvalues, in TSV and JSON Lines, wherever the lines were held, and the
// q-values those of Benjamini and Hochberg worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "output/held_pair_rows.h"
#include "output/scan_tables.h"
#include "test_support.h"

namespace {

using namespace hapdis;

constexpr double NA = std::numeric_limits<double>::quiet_NaN();

// A row of the pairs table with the given lrt_p and perm_lrt_p, the other
// p-values NA, a label with characters that JSON escapes, and NA q-values as
// pair_row leaves them.
Row pair_table_row(TableFormat format, const std::vector<std::string>& columns, double lrt_p,
                   double perm_lrt_p, int index) {
  Row row(format);
  for (const std::string& name : columns) {
    if (name == "lrt_p") {
      row.number(lrt_p);
    } else if (name == "perm_lrt_p") {
      row.number(perm_lrt_p);
    } else if (name.size() > 2 && (name.compare(name.size() - 2, 2, "_q") == 0 ||
                                   name.compare(name.size() - 2, 2, "_p") == 0)) {
      row.missing();
    } else if (name == "locus1") {
      row.text("L\"" + std::to_string(index) + "\\");
    } else {
      row.number(index + 0.5);
    }
  }
  return row;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(HeldPairRows, WritesTheBytesOfRowsHeldInMemoryWithTheirQValues) {
  // lrt_p 0.01, 0.04, NA, 0.03: m = 3; sorted 0.01, 0.03, 0.04 give
  // 3 p / rank = 0.03, 0.045, 0.04, and the minimum from the top down
  // q = 0.03, 0.04, 0.04: by row 0.03, 0.04, NA, 0.04. perm_lrt_p NA, 0.2,
  // NA, 0.1 (a column whose first value comes late): m = 2, 2 p / rank =
  // 0.2 and 0.2, so q = NA, 0.2, NA, 0.2. The other permutation p-values have
  // no value: their q-values are NA.
  const std::vector<double> lrt_p = {0.01, 0.04, NA, 0.03};
  const std::vector<double> perm_lrt_p = {NA, 0.2, NA, 0.1};
  const std::vector<std::string> columns = pair_columns();
  struct Case {
    TableFormat format;
    int spilled_from;  // the row whose adding sends the lines to the file, -1 for none
  };
  std::vector<Case> cases;
  for (const TableFormat format : {TableFormat::TSV, TableFormat::JSONL}) {
    for (const int spilled_from : {-1, 0, 2}) cases.push_back({format, spilled_from});
  }
  for (const auto& [format, spilled_from] : cases) {
    SCOPED_TRACE(format == TableFormat::TSV ? "TSV" : "JSON Lines");
    SCOPED_TRACE("file from row " + std::to_string(spilled_from));
    const TempFile held_file(""), memory_file("");
    {
      TableWriter table(held_file.path(), format, columns);
      // Lines are held in memory while they take at most in_memory bytes;
      // row r's line has about the same length as the others.
      const std::size_t line = table.line(pair_table_row(format, columns, 0.5, 0.5, 0)).size();
      const std::size_t in_memory = spilled_from < 0 ? HeldPairRows::IN_MEMORY
                                                     : static_cast<std::size_t>(spilled_from) * line + line / 2;
      HeldPairRows held(table, format, columns, in_memory);
      for (std::size_t r = 0; r < lrt_p.size(); ++r) held.add(pair_table_row(format, columns, lrt_p[r], perm_lrt_p[r], static_cast<int>(r)));
      EXPECT_EQ(held.size(), lrt_p.size());
      EXPECT_EQ(held.in_file(), spilled_from >= 0);
      held.write(table);
      table.close();
    }
    std::vector<Row> rows;
    for (std::size_t r = 0; r < lrt_p.size(); ++r) rows.push_back(pair_table_row(format, columns, lrt_p[r], perm_lrt_p[r], static_cast<int>(r)));
    fill_qvalues(columns, rows);
    {
      TableWriter table(memory_file.path(), format, columns);
      for (const Row& row : rows) table.write(row);
      table.close();
    }
    EXPECT_EQ(read_file(held_file.path()), read_file(memory_file.path()));

    const std::string na = format == TableFormat::TSV ? "NA" : "null";
    const std::vector<std::pair<std::string, std::string>> expected_q = {
        {"0.03", na}, {"0.04", "0.2"}, {na, na}, {"0.04", "0.2"}};
    std::istringstream lines(read_file(held_file.path()));
    std::string line;
    if (format == TableFormat::TSV) std::getline(lines, line);  // the header
    for (const auto& [lrt_q, perm_lrt_q] : expected_q) {
      ASSERT_TRUE(std::getline(lines, line));
      const std::string tail = format == TableFormat::TSV
                                   ? "\t" + lrt_q + "\t" + perm_lrt_q + "\tNA\tNA\tNA\tNA\tNA"
                                   : ",\"lrt_q\":" + lrt_q + ",\"perm_lrt_q\":" + perm_lrt_q +
                                         ",\"perm_hap_chisq_q\":null,\"perm_cramers_v_q\":null,\"perm_global_dprime_q\":null"
                                         ",\"perm_ald_1_2_q\":null,\"perm_ald_2_1_q\":null}";
      ASSERT_GE(line.size(), tail.size());
      EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    }
  }
}

// Only the lines past the memory need the temporary folder, and a folder
// that cannot take the file is named when they do.
TEST(HeldPairRows, AFolderWithoutRoomForTheFileFailsOnlyWhenTheLinesNeedIt) {
  const std::vector<std::string> columns = pair_columns();
  const char* before = std::getenv("TMPDIR");
  const std::string kept = before ? before : "";
  setenv("TMPDIR", "/nonexistent-hapdis-folder", 1);
  const TempFile file("");
  TableWriter table(file.path(), TableFormat::TSV, columns);
  {
    HeldPairRows held(table, TableFormat::TSV, columns);
    EXPECT_NO_THROW(held.add(pair_table_row(TableFormat::TSV, columns, 0.1, NA, 0)));
  }
  HeldPairRows held(table, TableFormat::TSV, columns, 0);
  try {
    held.add(pair_table_row(TableFormat::TSV, columns, 0.1, NA, 0));
    ADD_FAILURE() << "no error";
  } catch (const WriteError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("cannot make a temporary file for the pairs table in "
                                              "/nonexistent-hapdis-folder/hapdis-scan-pairs-",
                                              0),
              0u)
        << error.what();
  }
  if (before) {
    setenv("TMPDIR", kept.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(HeldPairRows, NoRowsWriteAHeaderOnly) {
  const std::vector<std::string> columns = pair_columns();
  const TempFile file("");
  {
    TableWriter table(file.path(), TableFormat::TSV, columns);
    HeldPairRows held(table, TableFormat::TSV, columns);
    held.write(table);
    table.close();
  }
  const std::string text = read_file(file.path());
  EXPECT_EQ(text.substr(0, 13), "locus1\tlocus2");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

}  // namespace
