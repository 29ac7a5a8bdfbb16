// A text file opened by name for reading line by line: plain, gzip- and
// bgzip-compressed alike (through htslib's BGZF), "-" for standard input, with
// every failure an InputError naming the file and the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/line_reader.h"

namespace hapdis {

class TextFile {
 public:
  // Opens path; messages start with prefix (such as "hapdis-scan: ") and name
  // the file as given, "-" as "standard input". Throws InputError
  // "PREFIX FILE: cannot open: REASON".
  TextFile(const std::string& path, std::string prefix, std::size_t longest_line = LONGEST_LINE);

  // The next line without its '\n' (a '\r' before it is kept), valid until the
  // next call; false at the end. Throws InputError for a line longer than
  // the limit ("PREFIX FILE line N: the line is longer than ...") and for
  // bytes that cannot be read ("PREFIX FILE: cannot read line N: REASON").
  bool next(std::string_view& line);

  std::int64_t line_number() const { return lines_.line_number(); }        // of the line last returned, from 1
  bool last_line_unterminated() const { return lines_.last_line_unterminated(); }
  const std::string& name() const { return name_; }                         // as messages name the file

  // The text after the lines next() returned, for a caller that splits many
  // lines at once (LineReader::append_text).
  LineReader::Appended append_text(std::string& text, std::size_t size) { return lines_.append_text(text, size); }
  // The failure that append_text met, reported at the line it cuts.
  [[noreturn]] void fail_at(std::int64_t line_number) const;
  // Refuses line line_number, which is longer than the limit.
  [[noreturn]] void refuse_long_line(std::int64_t line_number) const;
  std::size_t longest_line() const { return lines_.longest_line(); }

 private:
  [[noreturn]] void refuse_unreadable(const LineReadError& error) const;

  std::string prefix_;
  std::string name_;
  LineReader lines_;
};

}  // namespace hapdis
