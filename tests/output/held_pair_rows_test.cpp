// The pairs table held in a temporary file until its q-values are known: the
// bytes are those of the rows held in memory with fill_qvalues, in TSV and
// JSON Lines, and the q-values those of Benjamini and Hochberg worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
  for (const TableFormat format : {TableFormat::TSV, TableFormat::JSONL}) {
    SCOPED_TRACE(format == TableFormat::TSV ? "TSV" : "JSON Lines");
    const TempFile held_file(""), memory_file("");
    {
      TableWriter table(held_file.path(), format, columns);
      HeldPairRows held(table, format, columns);
      for (std::size_t r = 0; r < lrt_p.size(); ++r) held.add(pair_table_row(format, columns, lrt_p[r], perm_lrt_p[r], static_cast<int>(r)));
      EXPECT_EQ(held.size(), lrt_p.size());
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
