// TSV and JSON Lines tables, plain or gzip-compressed, with checked writes.
#include "output/table_writer.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "model/name_check.h"

namespace hapdis {

namespace {
// Appends the shortest decimal form that reads back as the same double.
// Whole numbers of at most four digits (counts, degrees of freedom, 0 and 1)
// are a third of a pairs row: their shortest form is their digits, shorter
// than any exponent form ("1e+03"), so they skip the general search. A
// negative zero keeps its sign through that search.
void append_shortest_double(std::string& out, double value) {
  char text[32];
  if (value > -10000 && value < 10000 && value == std::trunc(value) && !(value == 0 && std::signbit(value))) {
    const auto whole = std::to_chars(text, text + sizeof text, static_cast<int>(value));
    out.append(text, whole.ptr);
    return;
  }
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}
}  // namespace

std::string shortest_double(double value) {
  std::string text;
  append_shortest_double(text, value);
  return text;
}

// Control characters (C0, DEL and C1) are written as \u00XX and bytes that are
// not UTF-8 as \ufffd, so that every line is UTF-8 JSON whatever a name holds.
std::string json_string(std::string_view s) {
  std::string out = "\"";
  const auto escape = [&](std::uint32_t value) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(value));
    out += escaped;
  };
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          escape(byte);
        } else if (byte < 0x80) {
          out += c;
        } else {
          const Utf8Char character = decode_utf8(s, i);
          if (character.fault != Utf8Fault::NONE) {
            escape(0xFFFD);
          } else if (character.value <= 0x9F) {
            escape(character.value);
          } else {
            out.append(s.substr(i, character.length));
          }
          i += character.length;
          continue;
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

bool same_destination(const std::string& a, const std::string& b) {
  if (a == "-" || b == "-") return a == b;
  const auto place = [](const std::string& name) {
    std::error_code ignored;
    return std::filesystem::weakly_canonical(std::filesystem::absolute(name, ignored), ignored);
  };
  return place(a) == place(b);
}

namespace {

// A name under /dev or /proc (/dev/stdout, /dev/fd/3, /proc/self/fd/1) is a
// device or an open descriptor even where it leads to a regular file: it is
// written as it is, never replaced.
bool names_descriptor(const std::string& path) {
  return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

// The file a table written to `path` becomes: the file a symbolic link leads
// to, so that the link stays a link, else the path itself.
std::string table_place(const std::string& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;  // a link to nothing yet: fopen creates its target
  std::string place(resolved);
  std::free(resolved);
  return place;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat first {}, second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && S_ISREG(first.st_mode) &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string output_overwriting_input(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs) {
  for (const NamedFile& output : outputs) {
    if (output.name.empty() || output.name == "-") continue;
    for (const NamedFile& input : inputs) {
      if (input.name.empty() || input.name == "-") continue;
      for (const std::string& written : {output.name, table_place(output.name) + ".partial"}) {
        if (!same_file(written, input.name)) continue;
        return output.role + " " + output.name + (written == output.name ? "" : " (written as " + written + ")") +
               " is " + input.role + " " + input.name + " (the same file)";
      }
    }
  }
  return "";
}

Row& Row::text(std::string_view value) {
  if (format_ == TableFormat::JSONL) {
    text_ += json_string(value);
  } else {
    text_ += value;
  }
  return end_cell();
}

Row& Row::number(double value) {
  if (!std::isfinite(value)) return missing();
  append_shortest_double(text_, value);
  return end_cell();
}

Row& Row::integer(std::int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  text_.append(digits, result.ptr);
  return end_cell();
}

Row& Row::missing() {
  text_ += format_ == TableFormat::JSONL ? "null" : "NA";
  return end_cell();
}

std::vector<std::string> Row::cells() const {
  std::vector<std::string> all;
  for (std::size_t c = 0; c < size(); ++c) all.emplace_back(cell(c));
  return all;
}

Row& Row::set_number(std::size_t column, double value) {
  Row cell(format_);
  cell.number(value);
  const std::size_t begin = column == 0 ? 0 : ends_.at(column - 1);
  const std::size_t old_size = ends_.at(column) - begin;
  text_.replace(begin, old_size, cell.text_);
  for (std::size_t c = column; c < ends_.size(); ++c) ends_[c] = ends_[c] - old_size + cell.text_.size();
  return *this;
}

// Where the bytes go: a stdio stream or a gzip stream.
struct TableWriter::Sink {
  std::FILE* file = nullptr;
  bool owns_file = false;
  gzFile gz = nullptr;
  std::string partial;  // the name written to until the table is complete; empty for standard output
  std::string place;    // the file the table becomes: the path, or the file a symbolic link names
  bool failed = false;
  bool finished = false;  // finish() closed the file
  std::string reason;

  void fail(const std::string& why) {
    if (!failed) reason = why;
    failed = true;
  }
};

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

TableWriter::TableWriter(const std::string& path, TableFormat format,
                         std::vector<std::string> columns)
    : path_(path), format_(format), columns_(std::move(columns)), sink_(std::make_unique<Sink>()) {
  if (path == "-") {
    sink_->file = stdout;
  } else {
    // A regular file is written under a name of its own and takes its name
    // only when it is complete, so that a failed run leaves no file that looks
    // whole; a device or a pipe is written as it is.
    struct stat info {};
    const bool special = names_descriptor(path) || (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode));
    if (!special) {
      sink_->place = table_place(path);
      sink_->partial = sink_->place + ".partial";
    }
    const std::string& target = special ? path : sink_->partial;
    errno = 0;
    if (ends_with(path, ".gz")) {
      sink_->gz = gzopen(target.c_str(), "wb6");
    } else {
      sink_->file = std::fopen(target.c_str(), "wb");
      sink_->owns_file = sink_->file != nullptr;
    }
    if (sink_->gz == nullptr && sink_->file == nullptr) {
      throw WriteError("cannot write " + path + ": " + std::strerror(errno != 0 ? errno : ENOMEM));
    }
    // The table of an earlier run goes now, as a file opened for writing is
    // emptied: renamed over at the end, ext4 would first write the whole new
    // table out to disk inside rename(). Removing a table of a gigabyte takes
    // some tens of milliseconds (its pages dropped from the cache).
    struct stat old {};
    if (!special && lstat(sink_->place.c_str(), &old) == 0) ::unlink(sink_->place.c_str());
  }
  for (const std::string& column : columns_) json_keys_.push_back(json_string(column) + ":");
  if (format_ == TableFormat::TSV) {
    std::string header;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      if (c != 0) header += '\t';
      header += columns_[c];
    }
    header += '\n';
    put(header);
  }
}

TableWriter::TableWriter(TableWriter&&) noexcept = default;

TableWriter::~TableWriter() {
  if (!sink_) return;  // moved from
  // A writer that was not closed has failed: what it wrote is removed.
  if (sink_->gz != nullptr) gzclose(sink_->gz);
  if (sink_->owns_file && sink_->file != nullptr) std::fclose(sink_->file);
  if (!sink_->partial.empty()) std::remove(sink_->partial.c_str());
}

std::string TableWriter::line(const Row& row) const {
  std::string line;
  append_line(line, row);
  return line;
}

void TableWriter::append_line(std::string& line, const Row& row) const {
  if (format_ == TableFormat::TSV) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c != 0) line += '\t';
      line += row.cell(c);
    }
  } else {
    line += '{';
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c != 0) line += ',';
      line += json_keys_[c];
      line += row.cell(c);
    }
    line += '}';
  }
  line += '\n';
}

namespace {
constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 16;
}  // namespace

void TableWriter::put(std::string_view text) {
  // Text as large as the buffer goes out as it is, not copied through it
  // first: the writing thread of a scan then only hands bytes to the sink.
  if (text.size() >= BUFFER_SIZE) {
    flush_buffer();
    send(text);
    return;
  }
  buffer_.append(text);
  if (buffer_.size() >= BUFFER_SIZE) flush_buffer();
}

void TableWriter::flush_buffer() {
  send(buffer_);
  buffer_.clear();
}

void TableWriter::send(std::string_view text) {
  Sink& sink = *sink_;
  if (text.empty() || sink.failed) return;
  if (sink.gz != nullptr) {
    // gzwrite takes an unsigned count and answers with an int: pieces of 1 GiB.
    for (std::size_t start = 0; start < text.size() && !sink.failed; start += std::size_t{1} << 30) {
      const std::string_view piece = text.substr(start, std::size_t{1} << 30);
      if (gzwrite(sink.gz, piece.data(), static_cast<unsigned>(piece.size())) != static_cast<int>(piece.size())) {
        int code = 0;
        const char* why = gzerror(sink.gz, &code);
        sink.fail(code == Z_ERRNO ? std::strerror(errno) : why);
      }
    }
  } else if (std::fwrite(text.data(), 1, text.size(), sink.file) != text.size()) {
    sink.fail(std::strerror(errno));
  }
}

void TableWriter::finish() {
  Sink& sink = *sink_;
  if (sink.finished) return;
  sink.finished = true;
  flush_buffer();
  if (sink.gz != nullptr) {
    const int code = gzclose(sink.gz);
    sink.gz = nullptr;
    if (code != Z_OK) sink.fail(code == Z_ERRNO ? std::strerror(errno) : "gzip stream error");
  } else if (sink.file != nullptr) {
    if (std::fflush(sink.file) != 0 || std::ferror(sink.file) != 0) sink.fail(std::strerror(errno));
    if (sink.owns_file) {
      if (std::fclose(sink.file) != 0) sink.fail(std::strerror(errno));
      sink.file = nullptr;
      sink.owns_file = false;
    }
  }
  if (sink.failed) {
    throw WriteError("cannot write " + (path_ == "-" ? std::string("standard output") : path_) +
                     ": " + sink.reason);
  }
}

void TableWriter::commit() {
  finish();
  Sink& sink = *sink_;
  if (sink.failed) {
    throw WriteError("cannot write " + (path_ == "-" ? std::string("standard output") : path_) + ": " + sink.reason);
  }
  if (sink.partial.empty()) return;
  if (std::rename(sink.partial.c_str(), sink.place.c_str()) != 0) {
    throw WriteError("cannot write " + path_ + ": " + std::strerror(errno));
  }
  sink.partial.clear();
}

void TableWriter::close() {
  finish();
  commit();
}

void close_together(std::initializer_list<TableWriter*> tables) {
  for (TableWriter* table : tables) {
    if (table != nullptr) table->finish();
  }
  for (TableWriter* table : tables) {
    if (table != nullptr) table->commit();
  }
}

}  // namespace hapdis
