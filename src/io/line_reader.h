// Streams text line by line, lines of any length up to a limit, without
// holding the file in memory. The bytes come from a source: a C stream here
// (all that hapdis FILE needs), or a plain or compressed file (text_file.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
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

// Bytes that could not be read: the line they belong to and why.
class LineReadError : public std::runtime_error {
 public:
  LineReadError(std::int64_t line_number, const std::string& reason)
      : std::runtime_error(reason), line_number_(line_number) {}
  std::int64_t line_number() const { return line_number_; }  // from 1: the line the failure cuts

 private:
  std::int64_t line_number_;
};

// Where a reader's bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to size bytes into `into`; 0 only at the end. Bytes read before a
  // failure are returned first: the failure comes on the next call, as an
  // exception of any type derived from std::runtime_error, whose what() is the
  // reason (LineReader adds the line).
  virtual std::size_t read(char* into, std::size_t size) = 0;
};

class LineReader {
 public:
  // Lines of up to longest_line bytes ('\n' not counted) are read from file,
  // which the reader does not close.
  explicit LineReader(std::FILE* file, std::size_t longest_line = LONGEST_LINE);
  explicit LineReader(std::unique_ptr<ByteSource> source, std::size_t longest_line = LONGEST_LINE);

  // The next line without its '\n'; false at the end of the file. A last line
  // without '\n' is still a line. Throws LineTooLong for a line beyond the
  // limit, and LineReadError when the source fails.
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

  // The longest line read, in bytes.
  std::size_t longest_line() const { return longest_line_; }

  // For a reader that splits many lines at once (on threads): appends the
  // text that follows the lines next() returned, line ends and all, until
  // `text` holds `size` bytes or the input ends. END when it has ended, FAILED
  // when the source failed (the text appended before the failure is whole);
  // fail_at() then reports the failure at the line it cuts, which the caller
  // knows by counting. Lines are no longer numbered by the reader.
  enum class Appended { MORE, END, FAILED };
  Appended append_text(std::string& text, std::size_t size);
  [[noreturn]] void fail_at(std::int64_t line_number) const;

 private:
  // The first '\n' of at[0..size), or nullptr.
  static const char* find_newline(const char* at, std::size_t size);
  // A line that reaches the end of the block, or the end of the file.
  bool next_across_blocks(std::string_view& line);
  bool refill();
  // One read of the source, or a loop of them until `size` bytes, the end or
  // a failure: the bytes read; a failure is kept in failure_.
  std::size_t read_once(char* into, std::size_t size);
  std::size_t read_source(char* into, std::size_t size);

  std::unique_ptr<ByteSource> source_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // first unread byte of buffer_
  std::size_t end_ = 0;    // end of the valid bytes of buffer_
  std::size_t longest_line_;
  bool at_eof_ = false;
  bool unterminated_ = false;
  std::string failure_;    // why the source failed, once it has
  bool failed_ = false;
  std::string long_line_;  // a line that crosses the end of buffer_
  std::int64_t line_number_ = 0;
};

// The fields of a tab-separated line, views into it: n tabs make n + 1
// fields, empty ones included; `fields` is cleared first.
void split_tabs(std::string_view line, std::vector<std::string_view>& fields);
std::vector<std::string_view> split_tabs(std::string_view line);

}  // namespace hapdis
