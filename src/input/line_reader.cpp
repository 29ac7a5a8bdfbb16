// Buffered line reading: lines are found with memchr in a large block, and only
// a line that straddles two blocks is copied.
#include "input/line_reader.h"

#include <cstring>
#include <stdexcept>

namespace {
constexpr std::size_t block_size = 1 << 20;
}

LineReader::LineReader(std::FILE* file) : file_(file), buffer_(block_size) {}

bool LineReader::refill() {
  if (at_eof_) return false;
  begin_ = 0;
  end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  // fread comes up short only at the end of the file or on an error, so no further read is tried.
  if (end_ < buffer_.size()) {
    if (std::ferror(file_)) throw std::runtime_error("read error");
    at_eof_ = true;
  }
  return end_ > 0;
}

// The returned view points into buffer_ or long_line_, so it holds only until the next call.
bool LineReader::next(std::string_view& line) {
  long_line_.clear();
  bool crossed = false;
  for (;;) {
    if (begin_ == end_ && !refill()) {
      // With nothing carried over, the file is empty or ended right after a '\n', and no extra
      // empty line is returned.
      if (!crossed) return false;
      line = long_line_;
      ++line_number_;
      return true;
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const void* newline = std::memchr(start, '\n', available);
    if (newline != nullptr) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
      begin_ += length + 1;
      ++line_number_;
      if (!crossed) {
        line = std::string_view(start, length);
      } else {
        long_line_.append(start, length);
        line = long_line_;
      }
      return true;
    }
    // The tail is saved before refill overwrites the block: "ab" here and "c\n" in the next give
    // "abc".
    long_line_.append(start, available);
    crossed = true;
    begin_ = end_;
  }
}
