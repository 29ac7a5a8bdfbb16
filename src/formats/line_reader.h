// Streams a text file line by line, lines of any length up to a limit, without
// holding the file in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hapdis {

// The longest line read by default: 1 GiB.
inline constexpr std::size_t LONGEST_LINE = std::size_t{1} << 30;

// A line longer than the reader's limit: it is refused whole, never split.
class LineTooLong : public std::runtime_error {
 public:
  LineTooLong(std::int64_t line_number, std::size_t limit)
      : std::runtime_error("line too long"), line_number_(line_number), limit_(limit) {}
  std::int64_t line_number() const { return line_number_; }  // from 1
  std::size_t limit() const { return limit_; }                // bytes, the '\n' not counted

 private:
  std::int64_t line_number_;
  std::size_t limit_;
};

class LineReader {
 public:
  // Lines of up to longest_line bytes ('\n' not counted) are read.
  explicit LineReader(std::FILE* file, std::size_t longest_line = LONGEST_LINE);

  // The next line without its '\n'; false at the end of the file. A last line
  // without '\n' is still a line. Throws LineTooLong for a line beyond the
  // limit, and std::runtime_error on a read error.
  bool next(std::string_view& line) {
    // The common case in line: the whole line, '\n' included, is in the block.
    if (begin_ != end_) {
      const char* const start = buffer_.data() + begin_;
      const char* const newline = find_newline(start, end_ - begin_);
      if (newline != nullptr && static_cast<std::size_t>(newline - start) <= longest_line_) {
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
  std::int64_t line_number() const { return line_number_; }

  // True when the line last returned ended at the end of the file without a '\n'.
  bool last_line_unterminated() const { return unterminated_; }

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
  std::size_t longest_line_;
  bool at_eof_ = false;
  bool unterminated_ = false;
  std::string long_line_;  // a line that crosses the end of buffer_
  std::int64_t line_number_ = 0;
};

}  // namespace hapdis
