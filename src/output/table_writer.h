// Tables that a program can read: TSV with one header line, or JSON Lines
// with the same names; numbers in the shortest form that reads back as the
// same double, undefined values NA (TSV) or null (JSON). A file name ending in
// .gz is written gzip-compressed. Every write is checked: a table that could
// not be written in full is an error, never a success.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/write_error.h"

namespace hapdis {

enum class TableFormat { TSV, JSONL };

// The shortest decimal form of a finite double that reads back as the same
// double; "NA" for NaN and infinities is the caller's choice (see Row).
std::string shortest_double(double value);

// The text of s as a JSON string, quotes included.
std::string json_string(std::string_view s);

// Whether two output names ("-" for standard output) write to one place:
// both standard output, or two names of one file, existing or not.
bool same_destination(const std::string& a, const std::string& b);

// Whether two names that exist are one regular file (the same device and
// inode), through hard links and symbolic links too; false when either does
// not exist, and for a terminal, device or pipe, which writing cannot destroy.
bool same_file(const std::string& a, const std::string& b);

// A file of a run, with what it is in messages ("-o", "the input").
struct NamedFile {
  std::string role;
  std::string name;
};

// The first output that would overwrite an input, itself or as the
// NAME.partial it is written to (same_file), as "ROLE NAME is ROLE INPUT (the
// same file)"; empty when none does. Outputs "-" and empty names are skipped.
std::string output_overwriting_input(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs);

// One row being built: values in the order of the header.
class Row {
 public:
  explicit Row(TableFormat format) : format_(format) {}
  Row& text(std::string_view value);      // a label
  Row& number(double value);              // NA / null unless finite
  Row& integer(std::int64_t value);
  Row& missing();                          // NA / null
  std::size_t size() const { return ends_.size(); }
  std::string_view cell(std::size_t c) const {
    const std::size_t begin = c == 0 ? 0 : ends_[c - 1];
    return std::string_view(text_).substr(begin, ends_[c] - begin);
  }
  std::vector<std::string> cells() const;  // each cell in the format's form
  Row& set_number(std::size_t column, double value);  // replaces a cell written before

 private:
  Row& end_cell() {
    ends_.push_back(text_.size());
    return *this;
  }
  TableFormat format_;
  std::string text_;                 // the cells, already in the format's form, one after another
  std::vector<std::size_t> ends_;    // where each cell ends in text_
};

// Writes a table to a file ("-" is standard output).
class TableWriter {
 public:
  TableWriter(const std::string& path, TableFormat format, std::vector<std::string> columns);
  ~TableWriter();
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;
  TableWriter(TableWriter&&) noexcept;
  TableWriter& operator=(TableWriter&&) = delete;

  Row row() const { return Row(format_); }
  // The line of a row, newline included. Const and free of shared state, so
  // that threads can format their rows while another writes.
  std::string line(const Row& row) const;
  void append_line(std::string& lines, const Row& row) const;  // line(row) added to lines
  // Writes lines made by line() (any number of them, in one string).
  void write_lines(std::string_view lines) { put(lines); }
  void write(const Row& row) { put(line(row)); }
  // A regular file is written under a name of its own (PATH.partial) until
  // commit() gives it its name; a writer destroyed before that removes it, so
  // that a failed run leaves no table that looks whole.
  // Flushes and closes the file, complete but not yet under its name; throws
  // WriteError if anything was lost.
  void finish();
  // Gives a finished table its name (finishing it first if need be); throws
  // WriteError, also for a table whose writing failed. Standard output, a
  // device or a pipe has nothing to rename.
  void commit();
  // finish() and commit(), for a table that is the only output of its run.
  // Must be called for the table to count as written.
  void close();

  const std::string& path() const { return path_; }

 private:
  void put(std::string_view text);
  void flush_buffer();
  void send(std::string_view text);  // to the sink, unbuffered

  struct Sink;
  std::string path_;
  TableFormat format_;
  std::vector<std::string> columns_;
  std::vector<std::string> json_keys_;  // "name": of each column, escaped once
  std::unique_ptr<Sink> sink_;
  std::string buffer_;
};

// Finishes every table given (null ones skipped), then commits them all: the
// outputs of one run take their names together and last, none before all are
// complete. Throws WriteError.
void close_together(std::initializer_list<TableWriter*> tables);

}  // namespace hapdis
