// The pairs table held until its q-values are known, in memory or, past a
// size, in a temporary file: the bytes are those of the rows written with the
// q-values of Benjamini and Hochberg worked by hand, in TSV and JSON Lines,
// wherever the lines were held and wherever the q columns stand.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/multiple_testing.h"
#include "exec/executor.h"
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
  // Every column of the table, and a few with the q-values before their p-values.
  const std::vector<std::vector<std::string>> tables = {
      pair_columns(), {"locus1", "lrt_q", "perm_lrt_q", "lrt_p", "k1", "perm_lrt_p", "k2"}};
  struct Case {
    TableFormat format;
    int spilled_from;  // the row whose adding sends the lines to the file, -1 for none
    const std::vector<std::string>& columns;
  };
  std::vector<Case> cases;
  for (const TableFormat format : {TableFormat::TSV, TableFormat::JSONL}) {
    for (const int spilled_from : {-1, 0, 2}) {
      for (const std::vector<std::string>& columns : tables) cases.push_back({format, spilled_from, columns});
    }
  }
  for (const auto& [format, spilled_from, columns] : cases) {
    SCOPED_TRACE(format == TableFormat::TSV ? "TSV" : "JSON Lines");
    SCOPED_TRACE(std::to_string(columns.size()) + " columns");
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
    // The same rows written at once with the q-values by hand; the other
    // permutation p-values have no value, so their q-values are NA.
    const std::vector<double> lrt_q = {0.03, 0.04, NA, 0.04}, perm_lrt_q = {NA, 0.2, NA, 0.2};
    const auto column = [&](const std::string& name) {
      return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
    };
    {
      TableWriter table(memory_file.path(), format, columns);
      for (std::size_t r = 0; r < lrt_p.size(); ++r) {
        Row row = pair_table_row(format, columns, lrt_p[r], perm_lrt_p[r], static_cast<int>(r));
        row.set_number(column("lrt_q"), lrt_q[r]).set_number(column("perm_lrt_q"), perm_lrt_q[r]);
        table.write(row);
      }
      table.close();
    }
    EXPECT_EQ(read_file(held_file.path()), read_file(memory_file.path()));
    EXPECT_NE(read_file(held_file.path()).find(format == TableFormat::TSV ? "\t0.03\t" : "\"lrt_q\":0.03,"),
              std::string::npos);
  }
}

TEST(HeldPairRows, RowsNotWrittenTakePartInTheQValues) {
  // The rows of the test above, the second one not written (--min-r2): the
  // q-values stay those over all four rows, 0.03, NA and 0.04 for the rows
  // written, where the three alone would give 0.02, NA, 0.03 (m = 2).
  const std::vector<double> lrt_p = {0.01, 0.04, NA, 0.03};
  const std::vector<bool> written = {true, false, true, true};
  const std::vector<std::string> columns = {"locus1", "lrt_p", "lrt_q"};
  // Rows given as rows, or as lines formatted before with their p-values
  // given apart (as a scan's threads hand them over).
  const auto lrt = static_cast<std::size_t>(
      std::find_if(qvalue_columns().begin(), qvalue_columns().end(), [](const auto& q) { return q.first == "lrt_q"; }) -
      qvalue_columns().begin());
  for (const auto& [in_memory, formatted] : {std::pair{-1, false}, {0, false}, {-1, true}, {0, true}}) {
    SCOPED_TRACE(in_memory < 0 ? "in memory" : "in a file");
    SCOPED_TRACE(formatted ? "lines and p-values" : "rows");
    const TempFile file("");
    {
      TableWriter table(file.path(), TableFormat::TSV, columns);
      HeldPairRows held(table, TableFormat::TSV, columns,
                        in_memory < 0 ? HeldPairRows::IN_MEMORY : static_cast<std::size_t>(in_memory));
      for (std::size_t r = 0; r < lrt_p.size(); ++r) {
        Row row(TableFormat::TSV);
        row.text("L" + std::to_string(r)).number(lrt_p[r]).missing();
        std::vector<double> p(qvalue_columns().size(), NA);
        p[lrt] = lrt_p[r];
        if (written[r] && formatted) {
          held.add(table.line(row), p);
        } else if (written[r]) {
          held.add(row);
        } else if (formatted) {
          held.add_unwritten(p);
        } else {
          held.add_unwritten(row);
        }
      }
      EXPECT_EQ(held.size(), 3u);
      held.write(table);
      table.close();
    }
    EXPECT_EQ(read_file(file.path()), "locus1\tlrt_p\tlrt_q\nL0\t0.01\t0.03\nL2\tNA\tNA\nL3\t0.03\t0.04\n");
  }
}

// Many rows rewritten in chunks on several threads, chunks smaller than a
// line among them, in memory or read back from the file, some rows not
// written: the bytes are those of the rows written at once with the
// q-values of benjamini_hochberg over every row's p-values.
TEST(HeldPairRows, RowsRewrittenInChunksOnSeveralThreadsKeepTheirOrderAndQValues) {
  const std::vector<std::string> columns = pair_columns();
  const auto index_of = [](const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& q) {
    return static_cast<std::size_t>(
        std::find_if(pairs.begin(), pairs.end(), [&](const auto& pair) { return pair.first == q; }) - pairs.begin());
  };
  const std::size_t lrt = index_of(qvalue_columns(), "lrt_q"), perm = index_of(qvalue_columns(), "perm_lrt_q");
  constexpr std::size_t ROWS = 3000;
  std::vector<double> lrt_p(ROWS), perm_lrt_p(ROWS);
  std::vector<bool> written(ROWS);
  for (std::size_t r = 0; r < ROWS; ++r) {
    lrt_p[r] = r % 13 == 5 ? NA : static_cast<double>((r * 7919) % 1000 + 1) / 1001.0;
    perm_lrt_p[r] = r % 3 == 0 ? static_cast<double>((r * 104729) % 500 + 1) / 501.0 : NA;
    written[r] = r % 11 != 4;
  }
  const std::vector<double> lrt_q = benjamini_hochberg(lrt_p), perm_lrt_q = benjamini_hochberg(perm_lrt_p);
  const auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
  };
  Executor executor(4);
  struct Case {
    TableFormat format;
    bool in_file;
    int threads;        // 1: no pipeline
    std::size_t chunk;  // bytes of lines in a chunk
    std::size_t piece;  // bytes of lines written to the file beside the caller; 0: written as they come
  };
  std::vector<Case> cases;
  for (const TableFormat format : {TableFormat::TSV, TableFormat::JSONL}) {
    for (const bool in_file : {false, true}) {
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{997}, HeldPairRows::CHUNK}) {
        for (const int threads : {1, 4}) cases.push_back({format, in_file, threads, chunk, 0});
      }
    }
    // Pieces smaller than a line, a few lines, and larger than all the lines.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5000}, HeldPairRows::WRITE_PIECE}) {
      cases.push_back({format, true, 4, 997, piece});
    }
  }
  for (const auto& [format, in_file, threads, chunk, piece] : cases) {
    SCOPED_TRACE(format == TableFormat::TSV ? "TSV" : "JSON Lines");
    SCOPED_TRACE(in_file ? "in a file" : "in memory");
    SCOPED_TRACE(std::to_string(threads) + " threads, chunks of " + std::to_string(chunk) + " bytes, pieces of " +
                 std::to_string(piece));
    const TempFile held_file(""), expected_file("");
    {
      TableWriter table(held_file.path(), format, columns);
      HeldPairRows held(table, format, columns, in_file ? 10000 : HeldPairRows::IN_MEMORY, chunk);
      std::size_t pieces = 0;
      if (piece > 0) {
        held.write_beside(
            [&](std::function<void()> task) {
              ++pieces;
              const auto writing = std::make_shared<Executor::Background>(executor, std::move(task));
              return std::function<void()>([writing] { writing->join(); });
            },
            piece);
      }
      for (std::size_t r = 0; r < ROWS; ++r) {
        std::vector<double> p(qvalue_columns().size(), NA);
        p[lrt] = lrt_p[r];
        p[perm] = perm_lrt_p[r];
        if (written[r]) {
          held.add(table.line(pair_table_row(format, columns, lrt_p[r], perm_lrt_p[r], static_cast<int>(r))), p);
        } else {
          held.add_unwritten(p);
        }
      }
      EXPECT_EQ(held.in_file(), in_file);
      // The lines past the memory (about 1.8 MB) in pieces beside the caller.
      if (piece == 1) {
        EXPECT_GT(pieces, 1000u);
      }
      if (piece == HeldPairRows::WRITE_PIECE) {
        EXPECT_EQ(pieces, 0u);
      }
      if (threads == 1) {
        held.write(table);
      } else {
        held.write(
            table,
            [&](std::size_t in_flight, const std::function<bool(HeldPairRows::Chunk&)>& next,
                const std::function<void(HeldPairRows::Chunk&)>& work,
                const std::function<void(HeldPairRows::Chunk&)>& done) {
              executor.ordered<HeldPairRows::Chunk>(in_flight, next, work, done);
            },
            8, [&](std::vector<std::pair<double, std::size_t>>& order) { executor.sort(order); });
      }
      table.close();
    }
    {
      TableWriter table(expected_file.path(), format, columns);
      for (std::size_t r = 0; r < ROWS; ++r) {
        if (!written[r]) continue;
        Row row = pair_table_row(format, columns, lrt_p[r], perm_lrt_p[r], static_cast<int>(r));
        row.set_number(column("lrt_q"), lrt_q[r]).set_number(column("perm_lrt_q"), perm_lrt_q[r]);
        table.write(row);
      }
      table.close();
    }
    const std::string held_bytes = read_file(held_file.path()), expected_bytes = read_file(expected_file.path());
    EXPECT_EQ(held_bytes.size(), expected_bytes.size());
    EXPECT_TRUE(held_bytes == expected_bytes);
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

TEST(HeldPairRows, OnlyATableWithAQValueAndItsPValueHoldsItsRows) {
  // A q cell without its p-value column stays NA (pair_row writes it so): such
  // a table, like one without q cells, is written as its rows come.
  const struct {
    std::vector<std::string> columns;
    bool holds;
  } cases[] = {
      {pair_columns(), true},
      {{"locus1", "locus2", "pos1", "pos2", "r2", "dprime"}, false},
      {{"locus1", "lrt_q"}, false},
      {{"lrt_p", "locus1"}, false},
      {{"lrt_q", "locus1", "lrt_p"}, true},
      {{"locus1", "perm_lrt_p", "perm_lrt_q"}, true},
      {{"perm_lrt_q", "lrt_p"}, false},
      {{}, false},
  };
  for (const auto& [columns, holds] : cases) {
    std::string names;
    for (const std::string& name : columns) names += name + " ";
    EXPECT_EQ(HeldPairRows::forms_qvalues(columns), holds) << names;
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
