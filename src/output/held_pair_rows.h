// The rows of a pairs table held until the q-values across all of them are
// known (QValuePass): each row's line is kept in memory, and once the lines
// pass a size, in a temporary file, as they come; only its p-values stay in
// memory for sure, so that a long scan's memory does not grow with its rows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/dataset.h"
#include "model/pair_result.h"
#include "output/qvalue_pass.h"
#include "output/table_writer.h"

namespace hapdis {

class HeldPairRows {
 public:
  // Whether a table of these columns has a q-value to form: a q-value
  // column with its p-value column (qvalue_columns()). Without one the rows
  // need not be held: they are written as they come, as they would be.
  static bool forms_qvalues(const std::vector<std::string>& columns);

  // The lines held in memory before they go to a temporary file.
  static constexpr std::size_t IN_MEMORY = std::size_t{8} << 20;

  // The bytes of lines in a chunk that write() rewrites at once, about.
  static constexpr std::size_t CHUNK = std::size_t{1} << 20;

  // columns: those of table; in_memory: the bytes of lines held before they
  // go to a file; chunk: the bytes of lines rewritten at once (the chunks
  // are cut as the lines come, at the end of the line that reaches it).
  HeldPairRows(const TableWriter& table, TableFormat format, const std::vector<std::string>& columns,
               std::size_t in_memory = IN_MEMORY, std::size_t chunk = CHUNK);
  ~HeldPairRows();
  HeldPairRows(const HeldPairRows&) = delete;
  HeldPairRows& operator=(const HeldPairRows&) = delete;

  // Holds a row whose q-value cells are NA (as pair_row leaves them). Throws
  // WriteError when the temporary file cannot be made or written.
  void add(const Row& row);
  // A row that is not written (--min-r2) but whose p-values take part in the
  // q-values of the others.
  void add_unwritten(const Row& row);
  // The p-values that the q-values are formed from, taken from a pair's
  // result as its row would show them (QValuePass::observe_values). Const and
  // free of shared state: the threads that format the rows call it.
  std::vector<double> p_values(const Dataset& data, const PairResult& result) const;
  void p_values(const Dataset& data, const PairResult& result, std::vector<double>& values) const;  // into values
  // The same as add() and add_unwritten() for a row formatted already
  // (TableWriter::line, newline included) with its p_values(): all that is
  // left to the thread that holds the rows is to append the bytes.
  void add(std::string_view line, std::span<const double> p_values);
  void add_unwritten(std::span<const double> p_values);
  // Runs a task beside the caller and returns what waits for it (and
  // rethrows its exception); dropping that waits too, ignoring an error.
  using Beside = std::function<std::function<void()>(std::function<void()> task)>;
  // Once the lines go to the file, they go in pieces of about WRITE_PIECE
  // bytes written beside the thread that adds rows (one piece at a time),
  // so that it only appends bytes to memory. Set before the first add.
  void write_beside(Beside beside, std::size_t piece = WRITE_PIECE) {
    beside_ = std::move(beside);
    piece_bytes_ = piece;
  }
  static constexpr std::size_t WRITE_PIECE = std::size_t{4} << 20;
  std::size_t size() const { return rows_; }
  // The lines went to the temporary file.
  bool in_file() const { return spill_ != nullptr; }
  // A run of held lines rewritten at once, and what they became.
  struct Chunk {
    std::uint64_t offset = 0;  // where its lines begin among the bytes held
    std::size_t bytes = 0;     // their bytes
    std::size_t first = 0;     // the index among the held rows of the first
    std::size_t rows = 0;      // the lines
    std::string read;          // the lines read back from the file
    std::string_view lines;    // whole lines, each with its newline
    std::string out;           // the lines with their q-values
  };
  // An ordered pipeline (Executor::ordered of Chunk): next fills chunks one at
  // a time, work rewrites several at once, done writes them in order.
  using Ordered = std::function<void(std::size_t in_flight, const std::function<bool(Chunk&)>& next,
                                     const std::function<void(Chunk&)>& work, const std::function<void(Chunk&)>& done)>;
  // Writes every row, in the order added, with the Benjamini-Hochberg q-values
  // of its p-values across all rows, to table; ordered (one thread when
  // empty) reads back and rewrites the chunks of rows on several threads,
  // in_flight at once, and writes them in order; sort, when given, sorts
  // the p-values for the q-values.
  void write(TableWriter& table, const Ordered& ordered = {}, std::size_t in_flight = 1,
             const PValueSort& sort = {});

 private:
  void open_spill();                  // the temporary file, unlinked
  void spill(std::string_view lines);  // to the temporary file
  bool next_chunk(Chunk& chunk);     // where the next chunk's lines are, false after the last
  void read_back(Chunk& chunk) const;  // its lines, from memory or the file: any thread
  void rewrite(Chunk& chunk) const;    // the chunk's lines with their q-values
  void count_observed();  // the index among all observed rows of the next held one
  void hold(std::string_view line);  // a line with its newline, in memory or in the file
  void finish_spilling();            // every line held in the file, written

  const TableWriter& table_;
  std::string header_;                  // the TSV header the pass reads rows by; empty for JSON Lines
  QValuePass qvalues_;
  std::size_t in_memory_;               // the most bytes of lines held in memory
  std::string held_;                    // the lines without their q cells while no file is needed
  std::FILE* spill_ = nullptr;          // the same, once they passed in_memory_
  Beside beside_;                       // where pieces of lines are written, when set
  std::size_t piece_bytes_ = WRITE_PIECE;
  std::string piece_;                   // lines for the file not yet handed to a write
  std::string writing_;                 // the piece being written beside
  std::function<void()> written_;       // waits for that write; empty when none
  std::size_t rows_ = 0;
  std::uint64_t bytes_ = 0;     // of the lines held
  std::size_t chunk_;           // the bytes of lines in a chunk
  // Where each chunk but the last ends: its end among the bytes held, and
  // the index of the row after it. A chunk is cut as its lines come, so
  // that nothing has to be found in them again to cut them.
  std::vector<std::pair<std::uint64_t, std::size_t>> chunk_ends_;
  std::size_t given_ = 0;       // the chunks write() took so far
  // Of each q-value column (qvalue_columns()) that the table has with its
  // p-value column, the p-value column's index in pair_table_columns(); -1
  // for the others.
  std::vector<std::size_t> p_columns_;
  // Of each held row, its index among all rows the q-values are formed over;
  // empty while every row was held.
  std::vector<std::size_t> observed_index_;
};

}  // namespace hapdis
