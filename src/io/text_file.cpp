// The bytes of a plain or compressed file, a BGZF block at a time.
#include "io/text_file.h"

#include <htslib/bgzf.h>
#include <htslib/hts_log.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "model/input_error.h"

namespace hapdis {

namespace {

// A BGZF file (htslib reads gzip and plain text through the same calls). The
// decoded blocks are handed out whole, up to the failure of one: the text
// before a damaged block is still read, and the damage is reported at the
// line it cuts.
class BgzfSource : public ByteSource {
 public:
  explicit BgzfSource(BGZF* input) : input_(input) {}
  ~BgzfSource() override { bgzf_close(input_); }
  BgzfSource(const BgzfSource&) = delete;
  BgzfSource& operator=(const BgzfSource&) = delete;

  std::size_t read(char* into, std::size_t size) override {
    if (input_->block_offset >= input_->block_length) {
      errno = 0;
      if (bgzf_read_block(input_) != 0 || input_->errcode != 0) throw std::runtime_error(reason(errno));
      if (input_->block_length == 0) return 0;
    }
    const char* block = static_cast<const char*>(input_->uncompressed_block);
    const std::size_t n = std::min(size, static_cast<std::size_t>(input_->block_length - input_->block_offset));
    std::memcpy(into, block + input_->block_offset, n);
    input_->block_offset += static_cast<int>(n);
    // Used up, as bgzf_read leaves a block (bgzf_read_block sets its address).
    if (input_->block_offset >= input_->block_length) input_->block_offset = input_->block_length = 0;
    return n;
  }

 private:
  // A block cut short fails without errno: the file ended inside it.
  std::string reason(int error) const {
    if (error != 0 && (input_->errcode & (BGZF_ERR_ZLIB | BGZF_ERR_HEADER | BGZF_ERR_CRC)) == 0) {
      return std::strerror(error);
    }
    return "the compressed data is damaged or cut short";
  }

  BGZF* input_;
};

// The file opened, or InputError.
std::unique_ptr<ByteSource> open_source(const std::string& path, const std::string& prefix,
                                        const std::string& name) {
  // The messages say what htslib's log lines would, with the line.
  hts_set_log_level(HTS_LOG_OFF);
  errno = 0;
  BGZF* input = bgzf_open(path.c_str(), "r");
  if (input == nullptr) {
    const int error = errno;
    throw InputError(prefix + name + ": cannot open: " + (error != 0 ? std::strerror(error) : "unknown error"));
  }
  return std::make_unique<BgzfSource>(input);
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t gibibyte = std::size_t{1} << 30;
  if (bytes != 0 && bytes % gibibyte == 0) return std::to_string(bytes / gibibyte) + " GiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

TextFile::TextFile(const std::string& path, std::string prefix, std::size_t longest_line)
    : prefix_(std::move(prefix)),
      name_(path == "-" ? "standard input" : path),
      lines_(open_source(path, prefix_, name_), longest_line) {}

bool TextFile::next(std::string_view& line) {
  try {
    return lines_.next(line);
  } catch (const LineTooLong& too_long) {
    refuse_long_line(too_long.line_number());
  } catch (const LineReadError& error) {
    refuse_unreadable(error);
  }
}

void TextFile::fail_at(std::int64_t line_number) const {
  try {
    lines_.fail_at(line_number);
  } catch (const LineReadError& error) {
    refuse_unreadable(error);
  }
}

void TextFile::refuse_unreadable(const LineReadError& error) const {
  throw InputError(prefix_ + name_ + ": cannot read line " + std::to_string(error.line_number()) + ": " +
                   error.what());
}

void TextFile::refuse_long_line(std::int64_t line_number) const {
  throw InputError(prefix_ + name_ + " line " + std::to_string(line_number) + ": the line is longer than " +
                   size_text(lines_.longest_line()) + ", the longest line read");
}

}  // namespace hapdis
