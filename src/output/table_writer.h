// Tables that a program can read: TSV with one header line, or JSON Lines
// with the same names; numbers in the shortest form that reads back as the
// same double, undefined values NA (TSV) or null (JSON). A file name ending in
// .gz is written gzip-compressed. Every write is checked: a table that could
// not be written in full is an error, never a success.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hapdis {

enum class TableFormat { TSV, JSONL };

// Writing failed; what() names the file and the reason.
class WriteError : public std::runtime_error {
 public:
  explicit WriteError(const std::string& message) : std::runtime_error(message) {}
};

// The shortest decimal form of a finite double that reads back as the same
// double; "NA" for NaN and infinities is the caller's choice (see Row).
std::string shortest_double(double value);

// The text of s as a JSON string, quotes included.
std::string json_string(std::string_view s);

// One row being built: values in the order of the header.
class Row {
 public:
  explicit Row(TableFormat format) : format_(format) {}
  Row& text(std::string_view value);      // a label
  Row& number(double value);              // NA / null unless finite
  Row& integer(std::int64_t value);
  Row& missing();                          // NA / null
  const std::vector<std::string>& cells() const { return cells_; }

 private:
  TableFormat format_;
  std::vector<std::string> cells_;  // each cell already in the format's form
};

// Writes a table to a file ("-" is standard output).
class TableWriter {
 public:
  TableWriter(const std::string& path, TableFormat format, std::vector<std::string> columns);
  ~TableWriter();
  TableWriter(const TableWriter&) = delete;
  TableWriter& operator=(const TableWriter&) = delete;

  Row row() const { return Row(format_); }
  void write(const Row& row);
  // A row already in the table's form, without its line end, as another
  // writer of the same columns wrote it (the merge of a scan's shards).
  void write_line(std::string_view line);
  // Flushes and closes; throws WriteError if anything was lost. Must be called
  // for the table to count as written.
  void close();

  const std::string& path() const { return path_; }

 private:
  void put(std::string_view text);
  void flush_buffer();

  struct Sink;
  std::string path_;
  TableFormat format_;
  std::vector<std::string> columns_;
  std::unique_ptr<Sink> sink_;
  std::string buffer_;
};

}  // namespace hapdis
