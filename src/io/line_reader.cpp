// Buffered line reading: lines are found in a large block, and only a line that
// straddles two blocks is copied.
#include "io/line_reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

// The vector paths use SSE2, which every x86-64 processor has; with
// HAPDIS_NO_SSE2 the portable paths are built instead (the tests build both).
#if defined(__SSE2__) && !defined(HAPDIS_NO_SSE2)
#define HAPDIS_SSE2 1
#include <emmintrin.h>
#endif

namespace hapdis {

namespace {
constexpr std::size_t block_size = 1 << 20;
}  // namespace

// Most lines are short, so the first 32 bytes are compared sixteen at a time
// (eight at a time without SSE2) before memchr takes over.
const char* LineReader::find_newline(const char* at, std::size_t size) {
  std::size_t offset = 0;
#if defined(HAPDIS_SSE2)
  const __m128i newlines = _mm_set1_epi8('\n');
  for (; offset + 16 <= size && offset < 32; offset += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + offset));
    const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newlines));
    if (found != 0) return at + offset + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(found)));
  }
#else
  // In each word a byte equal to '\n' becomes 0, and a byte is 0 exactly when
  // neither its low seven bits plus 0x7f nor its own top bit reach 0x80 (no
  // carry crosses into the next byte).
  constexpr std::uint64_t low_bits = 0x7f7f7f7f7f7f7f7fULL;
  constexpr std::uint64_t top_bits = 0x8080808080808080ULL;
  constexpr std::uint64_t newlines = 0x0a0a0a0a0a0a0a0aULL;
  for (; offset + 8 <= size && offset < 32; offset += 8) {
    std::uint64_t word;
    std::memcpy(&word, at + offset, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    const std::uint64_t x = word ^ newlines;
    const std::uint64_t zero = ~(((x & low_bits) + low_bits) | x) & top_bits;
    if (zero != 0) return at + offset + static_cast<std::size_t>(std::countr_zero(zero) / 8);
  }
#endif
  return static_cast<const char*>(std::memchr(at + offset, '\n', size - offset));
}

namespace {

// A C stream. A read error ends the reading at once, the bytes of that read
// unused, so that nothing of a file that fails is analysed.
class StreamSource : public ByteSource {
 public:
  explicit StreamSource(std::FILE* file) : file_(file) {}
  std::size_t read(char* into, std::size_t size) override {
    if (at_end_) return 0;
    const std::size_t got = std::fread(into, 1, size, file_);
    if (got < size) {
      if (std::ferror(file_)) throw std::runtime_error("read error");
      at_end_ = true;  // a stream at its end is not read again (a terminal would wait)
    }
    return got;
  }

 private:
  std::FILE* file_;
  bool at_end_ = false;
};

}  // namespace

LineReader::LineReader(std::FILE* file, std::size_t longest_line)
    : LineReader(std::make_unique<StreamSource>(file), longest_line) {}

LineReader::LineReader(std::unique_ptr<ByteSource> source, std::size_t longest_line)
    : source_(std::move(source)), buffer_(block_size), longest_line_(longest_line) {}

std::size_t LineReader::read_once(char* into, std::size_t size) {
  try {
    const std::size_t n = source_->read(into, size);
    if (n == 0) at_eof_ = true;
    return n;
  } catch (const std::runtime_error& error) {
    failed_ = true;
    failure_ = error.what();
    return 0;
  }
}

std::size_t LineReader::read_source(char* into, std::size_t size) {
  std::size_t got = 0;
  while (got < size && !at_eof_ && !failed_) got += read_once(into + got, size - got);
  return got;
}

bool LineReader::refill() {
  begin_ = end_ = 0;
  if (!at_eof_ && !failed_) end_ = read_source(buffer_.data(), buffer_.size());
  if (end_ == 0 && failed_) throw LineReadError(line_number_ + 1, failure_);
  return end_ > 0;
}

// A chunk at a time, so that a caller asking for little text gets little
// more.
LineReader::Appended LineReader::append_text(std::string& text, std::size_t size) {
  constexpr std::size_t chunk = std::size_t{1} << 16;
  while (text.size() < size) {
    const std::size_t wanted = std::max(size - text.size(), chunk);
    if (begin_ < end_) {
      const std::size_t n = std::min(end_ - begin_, wanted);
      text.append(buffer_.data() + begin_, n);
      begin_ += n;
      continue;
    }
    if (failed_) return Appended::FAILED;
    if (at_eof_) return Appended::END;
    // At most a buffer's worth at once: what text grows by is filled at once.
    const std::size_t held = text.size();
    const std::size_t asked = std::min(wanted, block_size);
    text.resize(held + asked);
    text.resize(held + read_source(text.data() + held, asked));
  }
  return Appended::MORE;
}

void LineReader::fail_at(std::int64_t line_number) const { throw LineReadError(line_number, failure_); }

bool LineReader::next_across_blocks(std::string_view& line) {
  long_line_.clear();
  bool crossed = false;
  // The line is refused as soon as its length is known to pass the limit,
  // before more of it is held.
  const auto check_length = [&](std::size_t length) {
    if (length > longest_line_ - long_line_.size()) {
      throw LineTooLong(line_number_ + 1, longest_line_);
    }
  };
  for (;;) {
    if (begin_ == end_ && !refill()) {
      if (!crossed) return false;
      line = long_line_;
      ++line_number_;
      unterminated_ = true;
      return true;
    }
    const char* start = buffer_.data() + begin_;
    const std::size_t available = end_ - begin_;
    const char* const newline = find_newline(start, available);
    if (newline != nullptr) {
      const std::size_t length = static_cast<std::size_t>(newline - start);
      check_length(length);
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
    check_length(available);
    long_line_.append(start, available);
    crossed = true;
    begin_ = end_;
  }
}

void split_tabs(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  for (std::size_t start = 0;;) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> fields;
  split_tabs(line, fields);
  return fields;
}

}  // namespace hapdis
