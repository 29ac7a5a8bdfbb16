// Streams a text file line by line, lines of any length, without holding the
// file in memory.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace hapdis {

class LineReader {
 public:
  explicit LineReader(std::FILE* file);

  // The next line without its '\n'; false at the end of the file. A last line
  // without '\n' is still a line. Throws std::runtime_error on a read error.
  bool next(std::string_view& line) {
    // The common case in line: the whole line, '\n' included, is in the block.
    if (begin_ != end_) {
      const char* const start = buffer_.data() + begin_;
      const char* const newline = find_newline(start, end_ - begin_);
      if (newline != nullptr) {
        const std::size_t length = static_cast<std::size_t>(newline - start);
        begin_ += length + 1;
        ++line_number_;
        line = std::string_view(start, length);
        return true;
      }
    }
    return next_across_blocks(line);
  }

  // Number of the line last returned, from 1.
  long line_number() const { return line_number_; }

 private:
  // The first '\n' of at[0..size), or nullptr.
  static const char* find_newline(const char* at, std::size_t size);
  // A line that reaches the end of the block, or the end of the file.
  bool next_across_blocks(std::string_view& line);
  bool refill();

  std::FILE* file_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte of buffer_
  std::size_t end_ = 0;    // end of the valid bytes of buffer_
  bool at_eof_ = false;
  std::string long_line_;  // a line that crosses the end of buffer_
  long line_number_ = 0;
};

}  // namespace hapdis
