// Streams a text file line by line, lines of any length, without holding the
// file in memory.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class LineReader {
 public:
  explicit LineReader(std::FILE* file);

  // The next line without its '\n'; false at the end of the file. A last line
  // without '\n' is still a line. Throws std::runtime_error on a read error.
  bool next(std::string_view& line);

  // Number of the line last returned, from 1.
  long line_number() const { return line_number_; }

 private:
  bool refill();

  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte of buffer_
  std::size_t end_ = 0;    // end of the valid bytes of buffer_
  bool at_eof_ = false;
  std::string long_line_;  // a line that crosses the end of buffer_
  long line_number_ = 0;
};
