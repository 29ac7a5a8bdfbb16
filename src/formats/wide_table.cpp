// Reads a wide table of individuals by loci, line by line through htslib's
// BGZF (plain, gzip and bgzip input alike), into compact allele indices.
#include "formats/wide_table.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exec/executor.h"
#include "io/text_file.h"
#include "model/input_error.h"
#include "model/message.h"
#include "model/name_check.h"
#include "model/natural_order.h"


namespace hapdis {

namespace {

// ---- Lines ----

// A line of the header as the rows are read: without a CR before its end, or
// two (htslib's reader of lines dropped one, and this reader another), and
// without a UTF-8 byte order mark on line 1.
std::string_view without_line_end(std::string_view line);

bool next_line(TextFile& input, std::string_view& line) {
  if (!input.next(line)) return false;
  line = without_line_end(line);
  if (input.line_number() == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  return true;
}

// ---- Fields ----

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// Blank lines are skipped; with tab separators a line of tabs is a row of
// empty fields, not a blank line.
bool is_blank_line(std::string_view line, Separator separator) {
  return std::all_of(line.begin(), line.end(),
                     [&](char c) { return c == ' ' || (c == '\t' && separator != Separator::TAB); });
}

// A tab outside quotes makes a tab-separated line, else a comma a
// comma-separated one, else blanks separate.
Separator detect_separator(std::string_view line) {
  bool quoted = false, comma = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '\t') {
      return Separator::TAB;
    } else if (!quoted && c == ',') {
      comma = true;
    }
  }
  return comma ? Separator::COMMA : Separator::BLANKS;
}

enum class SplitError { NONE, OPEN_QUOTE, TEXT_AFTER_QUOTE };

struct SplitResult {
  SplitError error = SplitError::NONE;  // what went wrong
  std::size_t column = 0;               // 1-based field where it did
  bool ends_with_separator = false;     // tabs or commas: the last field is empty and unquoted, after a separator
};

// Splits a line into fields. Quoted fields ("..." with "" or \" for a quote)
// are unquoted into `unquoted`, reserved to the line's length so that the
// views into it stay valid. Spaces around a field are dropped, and tabs too
// unless tabs separate.
SplitResult split_fields(std::string_view line, Separator separator, std::vector<std::string_view>& fields,
                         std::string& unquoted) {
  fields.clear();
  unquoted.clear();
  unquoted.reserve(line.size());
  const bool blanks = separator == Separator::BLANKS;
  const char delimiter = separator == Separator::TAB ? '\t' : ',';
  const auto is_pad = [&](char c) { return c == ' ' || (c == '\t' && separator != Separator::TAB); };
  const std::size_t n = line.size();
  std::size_t i = 0;
  for (;;) {
    while (i < n && is_pad(line[i])) ++i;
    if (blanks && i == n) return {};
    const std::size_t column = fields.size() + 1;
    if (i < n && line[i] == '"') {
      const std::size_t start = unquoted.size();
      bool closed = false;
      for (++i; i < n; ++i) {
        const char c = line[i];
        if (c == '"' && i + 1 < n && line[i + 1] == '"') {
          unquoted.push_back('"');
          ++i;
        } else if (c == '"') {
          closed = true;
          ++i;
          break;
        } else if (c == '\\' && i + 1 < n && line[i + 1] == '"') {
          unquoted.push_back('"');
          ++i;
        } else {
          unquoted.push_back(c);
        }
      }
      if (!closed) return {SplitError::OPEN_QUOTE, column};
      fields.emplace_back(unquoted.data() + start, unquoted.size() - start);
      if (blanks) {
        if (i < n && !is_space_or_tab(line[i])) return {SplitError::TEXT_AFTER_QUOTE, column};
      } else {
        while (i < n && is_pad(line[i])) ++i;
        if (i < n && line[i] != delimiter) return {SplitError::TEXT_AFTER_QUOTE, column};
      }
    } else if (blanks) {
      const std::size_t start = i;
      while (i < n && !is_space_or_tab(line[i])) ++i;
      fields.push_back(line.substr(start, i - start));
    } else {
      const std::size_t start = i;
      while (i < n && line[i] != delimiter) ++i;
      std::size_t end = i;
      while (end > start && is_pad(line[end - 1])) --end;
      fields.push_back(line.substr(start, end - start));
      if (i == n && column > 1 && start == end) return {SplitError::NONE, 0, true};
    }
    if (!blanks) {
      if (i == n) return {};
      ++i;  // past the delimiter
    }
  }
}

// ---- Locus columns ----

struct SuffixPair {
  std::string_view first, second;  // ends of the names of a locus's first and second column
};

// Compared without regard to case: A_a A_b, A.A1 A.A2.
constexpr SuffixPair SUFFIX_PAIRS[] = {{"_1", "_2"},   {".1", ".2"},   {"-1", "-2"}, {".a1", ".a2"},
                                       {"_a1", "_a2"}, {"_a", "_b"},   {".a", ".b"}};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower(x) == lower(y);
         });
}

bool ends_with_ignoring_case(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && equal_ignoring_case(name.substr(name.size() - suffix.size()), suffix);
}

// The locus name of two adjacent columns, if they form a locus: the same
// name twice, a name and that name with ".1" (R's make.unique), or one stem
// with the two suffixes of a pair.
std::optional<std::string> pair_stem(std::string_view a, std::string_view b, bool* by_suffix) {
  *by_suffix = false;
  if (!a.empty() && a == b) return std::string(a);
  if (!a.empty() && b.size() == a.size() + 2 && b.starts_with(a) && b.ends_with(".1")) return std::string(a);
  for (const SuffixPair& pair : SUFFIX_PAIRS) {
    if (!ends_with_ignoring_case(a, pair.first) || !ends_with_ignoring_case(b, pair.second)) continue;
    const std::string_view stem_a = a.substr(0, a.size() - pair.first.size());
    const std::string_view stem_b = b.substr(0, b.size() - pair.second.size());
    if (stem_a == stem_b) {
      *by_suffix = true;
      return std::string(stem_a);
    }
  }
  return std::nullopt;
}

// A name without any of the locus suffixes.
std::string_view stem_of(std::string_view name) {
  for (const SuffixPair& pair : SUFFIX_PAIRS) {
    for (const std::string_view suffix : {pair.first, pair.second}) {
      if (ends_with_ignoring_case(name, suffix)) return name.substr(0, name.size() - suffix.size());
    }
  }
  return name;
}

struct HeaderLocus {
  std::size_t column = 0;  // 0-based column of its first allele; the second is the next
  std::string name;        // the columns' common stem
  bool by_suffix = false;  // found by a suffix pair, not by repeated names
};

struct OddColumn {
  std::size_t column = 0;  // 0-based column the message is about
  std::string what;        // the rest of the message
};

struct Pairing {
  std::vector<HeaderLocus> loci;  // in column order
  std::optional<OddColumn> odd;   // the first column whose name looks like a locus's but does not pair
};

std::string expected_forms(std::string_view stem) {
  const std::string s(stem);
  return s + "_1 " + s + "_2, " + s + ".1 " + s + ".2, " + s + ".a1 " + s + ".a2, " + s + "_a " + s + "_b or " + s +
         " " + s;
}

// Pairs adjacent columns from the left, then looks for names that resemble a
// locus's without pairing: two unpaired neighbours of one stem, an unpaired
// column beside a locus of its stem, and a locus named twice.
Pairing pair_columns(const std::vector<std::string>& names) {
  Pairing pairing;
  std::vector<std::ptrdiff_t> locus_of(names.size(), -1);
  for (std::size_t i = 0; i + 1 < names.size();) {
    bool by_suffix = false;
    if (std::optional<std::string> stem = pair_stem(names[i], names[i + 1], &by_suffix)) {
      locus_of[i] = locus_of[i + 1] = static_cast<std::ptrdiff_t>(pairing.loci.size());
      pairing.loci.push_back({i, std::move(*stem), by_suffix});
      i += 2;
    } else {
      ++i;
    }
  }
  for (std::size_t i = 0; i < names.size() && !pairing.odd; ++i) {
    if (locus_of[i] >= 0) continue;
    const std::string_view stem = stem_of(names[i]);
    if (stem.empty()) continue;
    if (i + 1 < names.size() && locus_of[i + 1] < 0 && equal_ignoring_case(stem, stem_of(names[i + 1]))) {
      pairing.odd = OddColumn{i, "with column " + std::to_string(i + 2) + " (" + shown_name(names[i + 1]) +
                                     ") it looks like the two columns of locus " + std::string(stem) +
                                     ", but the names do not pair; expected " + expected_forms(stem)};
      break;
    }
    for (const std::size_t neighbour : {i - 1, i + 1}) {
      if (neighbour >= names.size() || locus_of[neighbour] < 0) continue;
      const HeaderLocus& locus = pairing.loci[static_cast<std::size_t>(locus_of[neighbour])];
      if (equal_ignoring_case(stem, locus.name)) {
        pairing.odd = OddColumn{i, "a third column beside locus " + locus.name + " (columns " +
                                       std::to_string(locus.column + 1) + " and " + std::to_string(locus.column + 2) +
                                       "); expected two columns per locus"};
        break;
      }
    }
  }
  std::unordered_map<std::string_view, std::size_t> first_locus;  // name -> its first locus
  for (std::size_t k = 0; k < pairing.loci.size() && !pairing.odd; ++k) {
    const auto [found, is_new] = first_locus.emplace(pairing.loci[k].name, k);
    if (is_new) continue;
    const HeaderLocus& earlier = pairing.loci[found->second];
    pairing.odd = OddColumn{pairing.loci[k].column, "locus " + pairing.loci[k].name + " again, after columns " +
                                                        std::to_string(earlier.column + 1) + " and " +
                                                        std::to_string(earlier.column + 2) +
                                                        "; expected each locus once"};
  }
  return pairing;
}

// ---- Header ----

struct Header {
  long line = 0;                   // its line number
  Separator separator = Separator::AUTO;  // of the header and every row
  std::vector<std::string> names;  // column names, unquoted
  std::vector<HeaderLocus> loci;   // in column order
  std::size_t width = 2;           // columns per locus: 2, or 1 where a cell holds both alleles (183/187)
  std::string read_ahead;          // lines after the header read to find it, each with its '\n': rows to read
  long read_ahead_lines = 0;       // how many lines read_ahead holds
};

// Each locus's columns marked, as 0-based columns of the header.
std::vector<bool> locus_columns(const Header& header) {
  std::vector<bool> in_locus(header.names.size(), false);
  for (const HeaderLocus& locus : header.loci) {
    for (std::size_t c = locus.column; c < locus.column + header.width; ++c) in_locus[c] = true;
  }
  return in_locus;
}

// An empty field names no allele, whatever codes replace the default list.
bool is_missing_code(std::string_view field, const std::vector<std::string>& codes) {
  return field.empty() || std::find(codes.begin(), codes.end(), field) != codes.end();
}

// Both alleles in one field, joined by the allele separator once: 183/187.
bool is_cell(std::string_view field, std::string_view separator) {
  const std::size_t at = field.find(separator);
  return at != std::string_view::npos && field.find(separator, at + separator.size()) == std::string_view::npos;
}

struct Candidate {
  Separator separator = Separator::AUTO;  // as given or detected
  std::vector<std::string> names;         // the line's fields
  SplitResult split;                      // a quoting error, if any
  Pairing pairing;                        // its locus columns
};

Candidate read_candidate(std::string_view line, Separator separator) {
  Candidate candidate;
  candidate.separator = separator == Separator::AUTO ? detect_separator(line) : separator;
  std::vector<std::string_view> fields;
  std::string unquoted;
  candidate.split = split_fields(line, candidate.separator, fields, unquoted);
  if (candidate.split.error != SplitError::NONE) return candidate;
  candidate.names.assign(fields.begin(), fields.end());
  candidate.pairing = pair_columns(candidate.names);
  return candidate;
}

bool has_suffix_locus(const Candidate& candidate) {
  return std::any_of(candidate.pairing.loci.begin(), candidate.pairing.loci.end(),
                     [](const HeaderLocus& locus) { return locus.by_suffix; });
}

[[noreturn]] void throw_split_error(const std::string& file, long line, const SplitResult& split,
                                    std::optional<std::string_view> column_name) {
  const std::string where = message_at({.file = file, .line = line, .column = split.column, .name = column_name});
  if (split.error == SplitError::OPEN_QUOTE) {
    throw InputError(where + "a quoted field without its closing quote; expected \"...\" on one line");
  }
  throw InputError(where + "text after the closing quote; expected a separator after \"...\"");
}

Header accept(Candidate&& candidate, long line, const std::string& file, std::size_t width = 2) {
  if (candidate.pairing.odd) {
    const OddColumn& odd = *candidate.pairing.odd;
    throw InputError(
        message_at({.file = file, .line = line, .column = odd.column + 1, .name = candidate.names[odd.column]}) +
        odd.what);
  }
  // The locus names come from these columns' names; the column is not named
  // in the message, whose text would carry the fault.
  for (const HeaderLocus& locus : candidate.pairing.loci) {
    for (std::size_t column = locus.column; column < locus.column + width; ++column) {
      if (const std::string fault = name_fault(candidate.names[column]); !fault.empty()) {
        throw InputError(message_at({.file = file, .line = line, .column = column + 1}) +
                         "the name of a locus column " + fault + std::string(NAME_RULE));
      }
    }
  }
  Header header;
  header.line = line;
  header.separator = candidate.separator;
  header.names = std::move(candidate.names);
  header.loci = std::move(candidate.pairing.loci);
  header.width = width;
  return header;
}

bool next_nonblank(TextFile& input, std::string_view& line, Separator separator) {
  while (next_line(input, line)) {
    if (!is_blank_line(line, separator)) return true;
  }
  return false;
}

bool looks_like_id(std::string_view name);

// Rows read after a header without two-column loci, to find columns of A/B
// cells; held and read again as rows.
constexpr std::size_t CELL_SAMPLE_ROWS = 100;
constexpr std::size_t CELL_SAMPLE_BYTES = std::size_t{1} << 24;

// The columns of A/B cells, judged on the first rows: a locus is a column
// with a name, not the id or group column nor named like one, in which more
// of the fields that are not missing codes hold two alleles joined by the
// allele separator than not; read_rows then refuses the others, which are
// typing errors more likely than not. The rows are split as read_rows splits
// them; a row that does not split, or has the wrong number of fields, ends
// the sample (read_rows reports it).
Pairing cell_columns(const Candidate& candidate, const std::vector<std::string>& rows,
                     const WideTableOptions& options) {
  const std::size_t columns = candidate.names.size();
  std::vector<std::size_t> cells(columns, 0), others(columns, 0);  // fields of each kind, missing codes aside
  std::vector<std::string_view> fields;
  std::string unquoted;
  std::optional<std::size_t> offset;  // 1 when rows start with a row name
  for (const std::string& row : rows) {
    const SplitResult split = split_fields(row, candidate.separator, fields, unquoted);
    if (split.error != SplitError::NONE) break;
    if (!offset) {
      const std::size_t n = fields.size() - (split.ends_with_separator && fields.size() == columns + 1 ? 1 : 0);
      offset = n == columns + 1 ? 1 : 0;
    }
    if (split.ends_with_separator && fields.size() == columns + *offset + 1) fields.pop_back();
    if (fields.size() != columns + *offset) break;
    for (std::size_t c = 0; c < columns; ++c) {
      const std::string_view field = fields[*offset + c];
      if (is_missing_code(field, options.missing_codes)) continue;
      ++(is_cell(field, options.allele_separator) ? cells[c] : others[c]);
    }
  }
  Pairing pairing;
  std::unordered_map<std::string_view, std::size_t> first_column;  // locus name -> its column
  for (std::size_t c = 0; c < columns; ++c) {
    const std::string& name = candidate.names[c];
    if (cells[c] <= others[c] || name.empty() || name == options.id_column || name == options.group_column ||
        looks_like_id(name)) {
      continue;
    }
    const auto [found, is_new] = first_column.emplace(name, c);
    if (!is_new && !pairing.odd) {
      pairing.odd = OddColumn{c, "locus " + name + " again, after column " + std::to_string(found->second + 1) +
                                     "; expected each locus once"};
    }
    pairing.loci.push_back({c, name, false});
  }
  return pairing;
}

// The header with the lines from `from` on given back, to be read as rows.
Header give_back(Header header, const std::vector<std::string>& lines, std::size_t from) {
  for (std::size_t i = from; i < lines.size(); ++i) (header.read_ahead += lines[i]) += '\n';
  header.read_ahead_lines = static_cast<long>(lines.size() - from);
  return header;
}

// A VCF (its first line ##fileformat=VCF...) or a BCF (magic BCF 2, after
// decompression) where a wide table was expected. The VCF reader takes a
// file by name only: it opens the file once to recognise it and again to read
// it (twice with --blocks, or a shard's count of pairs), which a pipe cannot
// give; on standard input the user is told to save it first.
void refuse_vcf_text(std::string_view line, const std::string& file, long number) {
  const bool text = line.starts_with("##fileformat=VCF");
  if (!text && !line.starts_with("BCF\x02")) return;
  const std::string what = text ? "a VCF" : "a BCF";
  if (file == "standard input") {
    throw InputError(message_at({.file = file, .line = number}) + "this is " + what +
                     "; VCF and BCF input is read from a file named on the command line, not from standard input: "
                     "expected the file's name in place of - (save the stream to a file first)");
  }
  throw InputError(message_at({.file = file, .line = number}) + "begins as " + what +
                   ", but htslib does not recognise it as one; expected a VCF or BCF that bcftools view reads, or a "
                   "wide table");
}

// The first non-blank line, or the third when the first forms no locus and
// the third has a locus of suffixed names (PyPop's population block before
// the sample header); else the first, with a locus in each column of A/B
// cells.
Header read_header(TextFile& input, const WideTableOptions& options, const std::string& file) {
  const Separator separator = options.separator;
  std::string_view line;
  if (!next_nonblank(input, line, separator)) {
    throw InputError(message_at({.file = file}) +
                     "no header line: the file is empty or blank; expected a line of column names, then one row per "
                     "individual");
  }
  const long first_line = input.line_number();
  refuse_vcf_text(line, file, first_line);
  Candidate first = read_candidate(line, separator);
  if (first.split.error != SplitError::NONE) throw_split_error(file, first_line, first.split, std::nullopt);
  if (!first.pairing.loci.empty()) return accept(std::move(first), first_line, file);

  std::vector<std::string> after;  // the lines after the first, blank ones too
  std::vector<std::string> rows;   // the non-blank ones among them
  std::size_t bytes = 0;
  while (rows.size() < CELL_SAMPLE_ROWS && bytes < CELL_SAMPLE_BYTES && input.next(line)) {
    after.emplace_back(line);
    bytes += line.size();
    if (!is_blank_line(line, separator)) rows.emplace_back(line);
  }
  if (rows.size() >= 2) {
    Candidate third = read_candidate(rows[1], separator);
    if (third.split.error == SplitError::NONE && has_suffix_locus(third)) {
      std::size_t at = 0;  // the third line's place in `after`
      for (std::size_t nonblank = 0; at < after.size(); ++at) {
        if (!is_blank_line(after[at], separator) && ++nonblank == 2) break;
      }
      return give_back(accept(std::move(third), first_line + static_cast<long>(at) + 1, file), after, at + 1);
    }
  }
  if (first.pairing.odd) return give_back(accept(std::move(first), first_line, file), after, 0);
  if (!first.names.empty() && !options.allele_separator.empty()) {
    Pairing cells = cell_columns(first, rows, options);
    if (!cells.loci.empty()) {
      first.pairing = std::move(cells);
      return give_back(accept(std::move(first), first_line, file, 1), after, 0);
    }
  }
  throw InputError(message_at({.file = file, .line = first_line}) +
                   "no two adjacent columns form a locus; expected pairs such as A_1 A_2, A.1 A.2, A.a1 A.a2, A_a A_b "
                   "or A A, or one column per locus with cells such as 183" + options.allele_separator +
                   "187; the header has: " + name_list(first.names, 40) +
                   (std::any_of(first.names.begin(), first.names.end(),
                                [](const std::string& name) { return name.find(';') != std::string::npos; })
                        ? " (fields are separated by tabs, commas or blanks, not by semicolons)"
                        : ""));
}

// ---- Id and group columns ----

// Names of identifier columns, compared in lower case without _ . - and blanks.
bool looks_like_id(std::string_view name) {
  std::string key;
  for (const char c : name) {
    if (c != '_' && c != '.' && c != '-' && c != ' ') key.push_back(lower(c));
  }
  static constexpr std::string_view ID_NAMES[] = {"id",        "iid",     "sample",      "sampleid", "samplename",
                                                  "individual", "indid",  "individualid", "ind",     "subject",
                                                  "subjectid",  "patient", "patientid",   "donor",   "donorid"};
  return std::find(std::begin(ID_NAMES), std::end(ID_NAMES), key) != std::end(ID_NAMES);
}

// The 0-based column named `wanted`, which must be in the header once.
std::size_t named_column(const Header& header, const std::string& wanted, const char* option,
                         const std::string& file) {
  const auto found = std::find(header.names.begin(), header.names.end(), wanted);
  if (found == header.names.end()) {
    throw InputError(message_at({.file = file, .line = header.line}) + "no column named \"" + wanted + "\" for " +
                     option + "; the header has: " + name_list(header.names, 40));
  }
  const auto column = static_cast<std::size_t>(found - header.names.begin());
  const auto again = std::find(found + 1, header.names.end(), wanted);
  if (again != header.names.end()) {
    const auto second = static_cast<std::size_t>(again - header.names.begin());
    throw inconsistent_input(message_at({.file = file, .line = header.line, .column = second + 1, .name = wanted}) +
                             "the column for " + option + " is also column " + std::to_string(column + 1) +
                             "; expected a name that is in the header once");
  }
  return column;
}

// The column named by the option, else the first one named like an
// identifier, else a first column without a name, which holds the row names
// in R's write.csv and write.table(col.names = NA).
std::optional<std::size_t> id_column(const Header& header, const WideTableOptions& options, const std::string& file) {
  if (!options.id_column.empty()) return named_column(header, options.id_column, "--id-col", file);
  const std::vector<bool> in_locus = locus_columns(header);
  for (std::size_t column = 0; column < header.names.size(); ++column) {
    if (!in_locus[column] && looks_like_id(header.names[column])) return column;
  }
  if (!in_locus[0] && header.names[0].empty()) return 0;
  return std::nullopt;
}

// The columns, other than the id and group columns, that end in a locus
// suffix without forming a locus: most often the partner was lost.
std::vector<std::size_t> lone_locus_columns(const Header& header, std::optional<std::size_t> id,
                                            std::optional<std::size_t> group) {
  const std::vector<bool> in_locus = locus_columns(header);
  std::vector<std::size_t> lone;
  for (std::size_t column = 0; column < header.names.size(); ++column) {
    if (in_locus[column] || column == id || column == group) continue;
    const std::string_view name = header.names[column];
    if (stem_of(name).size() != name.size()) lone.push_back(column);
  }
  return lone;
}

// ---- Alleles ----

// Names to indices in order of first appearance. The names sit in a vector
// and their indices in an open-addressing table probed on the hash (at most
// half full), which a lookup per allele field of the file reads: allele names
// are short, and a node-based map spent most of its time on hashing and
// chasing pointers.
class NameIndex {
 public:
  std::size_t size() const { return names_.size(); }

  // The index of name, a new one after the others if it is not there yet.
  std::uint32_t index_of(std::string_view name) {
    if (table_.empty()) table_.assign(16, 0);
    const std::uint64_t hash = hash_of(name);
    std::size_t slot = hash & (table_.size() - 1);
    for (; table_[slot] != 0; slot = (slot + 1) & (table_.size() - 1)) {
      const std::uint32_t index = table_[slot] - 1;
      if (hashes_[index] == hash && names_[index] == name) return index;
    }
    const auto index = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(name);
    hashes_.push_back(hash);
    table_[slot] = index + 1;
    if (2 * names_.size() > table_.size()) grow();
    return index;
  }

  // The names in the order of their indices; the index is left empty.
  std::vector<std::string> take_names() {
    std::vector<std::string> names = std::move(names_);
    *this = NameIndex();
    return names;
  }

 private:
  // Names of up to 8 bytes (most allele and group names) are mixed as one
  // word; longer ones are hashed by the standard library.
  static std::uint64_t hash_of(std::string_view name) {
    if (name.size() > 8) return std::hash<std::string_view>{}(name);
    std::uint64_t word = 0;
    if (!name.empty()) std::memcpy(&word, name.data(), name.size());  // data() may be null when empty
    word ^= static_cast<std::uint64_t>(name.size()) << 59;
    // MurmurHash3's finaliser: every bit of the word reaches the low bits.
    word = (word ^ (word >> 33)) * 0xff51afd7ed558ccdULL;
    word = (word ^ (word >> 33)) * 0xc4ceb9fe1a85ec53ULL;
    return word ^ (word >> 33);
  }
  void grow() {
    table_.assign(2 * table_.size(), 0);
    for (std::uint32_t index = 0; index < names_.size(); ++index) {
      std::size_t slot = hashes_[index] & (table_.size() - 1);
      while (table_[slot] != 0) slot = (slot + 1) & (table_.size() - 1);
      table_[slot] = index + 1;
    }
  }

  std::vector<std::string> names_;     // by index
  std::vector<std::uint64_t> hashes_;  // of each name, by index
  std::vector<std::uint32_t> table_;   // 1 + an index, or 0 for an empty slot
};

// A locus's allele names in natural order, taken out of its index, and the
// rank of each first-appearance index in that order.
struct NaturalOrder {
  std::vector<std::string> names;   // in natural order
  std::vector<std::uint32_t> rank;  // first-appearance index -> index into names
};

NaturalOrder natural_order(NameIndex& index) {
  std::vector<std::string> names = index.take_names();
  std::vector<std::uint32_t> order(names.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return natural_less(names[a], names[b]); });
  NaturalOrder sorted;
  sorted.rank.resize(names.size());
  sorted.names.resize(names.size());
  for (std::size_t r = 0; r < order.size(); ++r) {
    sorted.rank[order[r]] = static_cast<std::uint32_t>(r);
    sorted.names[r] = std::move(names[order[r]]);
  }
  return sorted;
}

// ---- Rows ----

// Runs task(0), ..., task(count - 1) on the executor's threads (on the
// calling thread alone without one), and throws the first exception a task
// threw once all have ended.
void run_tasks(std::size_t count, Executor* executor, const std::function<void(std::size_t)>& task) {
  if (executor == nullptr || executor->threads() == 1 || count <= 1) {
    for (std::size_t k = 0; k < count; ++k) task(k);
    return;
  }
  executor->parallel_for(count, task);
}

// Identifiers given to more than one row: how many, and the first found again.
struct RepeatedIds {
  std::size_t repeated = 0;           // distinct identifiers found again
  std::size_t first_again = 0;        // the first row whose identifier came before it, if repeated > 0
  std::size_t first_row = 0;          // the row that identifier came first in
};

// The rows are shared out among the threads by the hash of their identifier,
// so that each identifier is looked up on one thread, in file order; the
// first repeat of the file is the earliest of the threads' first repeats.
// Each thread keeps the first row of each identifier in an open-addressing
// table of row numbers (linear probing on the hash), not a node per
// identifier: for 200,000 individuals the check took a quarter of reading.
RepeatedIds repeated_ids(const std::vector<std::string>& ids, Executor* executor) {
  const std::size_t rows = ids.size();
  const std::size_t shares = std::clamp<std::size_t>(rows / 4096, 1, static_cast<std::size_t>(executor == nullptr ? 1 : executor->threads()));
  std::vector<std::size_t> hash(rows);
  const std::size_t per_share = (rows + shares - 1) / shares;
  run_tasks(shares, executor, [&](std::size_t t) {
    for (std::size_t r = t * per_share; r < std::min(rows, (t + 1) * per_share); ++r) {
      hash[r] = std::hash<std::string_view>{}(ids[r]);
    }
  });
  std::vector<RepeatedIds> found(shares);
  run_tasks(shares, executor, [&](std::size_t t) {
    std::size_t held = 0;  // rows of this share
    for (std::size_t r = 0; r < rows; ++r) held += hash[r] % shares == t;
    // At most half full; an entry is 1 + the first row of an identifier, 0 when empty.
    const std::size_t size = std::bit_ceil(2 * held + 2);
    std::vector<std::size_t> first_row(size, 0);
    std::vector<bool> counted(rows, false);  // by first row: the identifier was found again
    RepeatedIds& share = found[t];
    for (std::size_t r = 0; r < rows; ++r) {
      if (hash[r] % shares != t) continue;
      std::size_t slot = (hash[r] / shares) & (size - 1);
      for (; first_row[slot] != 0; slot = (slot + 1) & (size - 1)) {
        const std::size_t first = first_row[slot] - 1;
        if (hash[first] != hash[r] || ids[first] != ids[r]) continue;
        if (!counted[first]) {
          counted[first] = true;
          if (share.repeated++ == 0) {
            share.first_again = r;
            share.first_row = first;
          }
        }
        break;
      }
      if (first_row[slot] == 0) first_row[slot] = r + 1;
    }
  });
  RepeatedIds all;
  for (const RepeatedIds& share : found) {
    if (share.repeated > 0 && (all.repeated == 0 || share.first_again < all.first_again)) {
      all.first_again = share.first_again;
      all.first_row = share.first_row;
    }
    all.repeated += share.repeated;
  }
  return all;
}

[[noreturn]] void throw_field_count(const std::string& file, long line, std::size_t fields, const Header& header,
                                    bool row_names, long first_row_line) {
  std::string message = message_at({.file = file, .line = line}) + std::to_string(fields) + " fields, but ";
  if (row_names) {
    message += "the first row (line " + std::to_string(first_row_line) + ") has " +
               std::to_string(header.names.size() + 1) + ": a row name and the header's " +
               std::to_string(header.names.size()) + " (" + name_list(header.names, 6) + ")";
  } else {
    message += "the header (line " + std::to_string(header.line) + ") has " + std::to_string(header.names.size()) +
               " (" + name_list(header.names, 6) + ")";
  }
  throw InputError(message);
}

// ---- Rows, read in blocks on several threads ----

// A line of the decoded text as next_line() returns it: without its line end,
// and without a CR or two before it.
std::string_view without_line_end(std::string_view line) {
  for (int cr = 0; cr < 2 && !line.empty() && line.back() == '\r'; ++cr) line.remove_suffix(1);
  return line;
}

// What every row is read against.
struct RowRules {
  const std::string& file;
  const Header& header;
  const WideTableOptions& options;
  std::optional<std::size_t> id;     // the id column, if any
  std::optional<std::size_t> group;  // the group column, if any
  std::size_t offset = 0;            // 1 when each row starts with a row name
  long first_row_line = 0;           // line of the first row
  const TextFile* input = nullptr;   // refuses a line longer than its limit

  bool is_missing(std::string_view field) const { return is_missing_code(field, options.missing_codes); }
};

// Whether rows start with a row name, from the first row: it has one field
// more than the header (after a stray separator at its end is dropped). A row
// that does not split leaves it 0; its error is reported when it is read.
std::size_t row_name_offset(std::string_view line, const Header& header) {
  std::vector<std::string_view> fields;
  std::string unquoted;
  const SplitResult split = split_fields(line, header.separator, fields, unquoted);
  if (split.error != SplitError::NONE) return 0;
  if (split.ends_with_separator && fields.size() == header.names.size() + 1) fields.pop_back();
  return fields.size() == header.names.size() + 1 ? 1 : 0;
}

// Throws for a field whose name no table could hold (name_fault). The
// column is 0-based among the row's fields, the row name first if it has one.
void check_name(const RowRules& rules, long line, std::size_t column, std::string_view value, const char* what) {
  const std::string fault = name_fault(value);
  if (fault.empty()) return;
  const std::size_t named = column - rules.offset;  // wraps to a huge number for a row name
  const std::string_view name =
      named < rules.header.names.size() ? std::string_view(rules.header.names[named]) : std::string_view("row name");
  throw InputError(message_at({.file = rules.file, .line = line, .column = column + 1, .name = name}) + what + " " +
                   fault + std::string(NAME_RULE));
}

void check_name(const RowRules& rules, long line, std::size_t column, const std::vector<std::string_view>& fields,
                const char* what) {
  check_name(rules, line, column, fields[column], what);
}

// The two alleles of an A/B cell, each half a name or a missing code: 183/NA
// is half typed, as 183 and NA in the two columns of the other layouts.
void read_cell(const RowRules& rules, long line, std::size_t column, std::string_view field, NameIndex& index,
               std::vector<std::uint32_t>& alleles) {
  if (rules.is_missing(field)) {
    alleles.insert(alleles.end(), 2, MISSING_ALLELE);
    return;
  }
  const std::string& separator = rules.options.allele_separator;
  if (!is_cell(field, separator)) {
    check_name(rules, line, column, field, "the cell");  // a field that could not be shown
    const std::size_t named = column - rules.offset;
    throw InputError(found_expected({.file = rules.file, .line = line, .column = column + 1,
                                     .name = rules.header.names[named]},
                                    "\"" + std::string(field) + "\"",
                                    "two alleles joined by " + separator + " (such as 183" + separator +
                                        "187) or a missing code"));
  }
  const std::size_t at = field.find(separator);
  for (const std::string_view allele : {field.substr(0, at), field.substr(at + separator.size())}) {
    if (rules.is_missing(allele)) {
      alleles.push_back(MISSING_ALLELE);
      continue;
    }
    const std::size_t known = index.size();
    alleles.push_back(index.index_of(allele));
    if (index.size() > known) check_name(rules, line, column, allele, "the allele name");
  }
}

// The rows of one block of lines, with alleles and groups numbered in order of
// first appearance within the block; merged into the data set in file order.
struct RowBlock {
  std::size_t begin = 0, end = 0;                   // its text: whole lines, each with its '\n'
  long first_line = 0;                              // the line number of its first line
  long line_count = 0;                              // its lines, blank ones too
  std::vector<NameIndex> allele_index;              // per locus: allele name -> index in the block
  std::vector<std::vector<std::uint32_t>> alleles;  // per locus: two per row, block indices or MISSING_ALLELE
  NameIndex group_index;                            // group name -> index in the block
  std::vector<std::uint32_t> group_of;              // per row, block group index; empty without groups
  std::vector<std::string> ids;                     // per row
  std::vector<long> lines;                          // per row, its line number
  std::exception_ptr error;                         // the first bad row's, which ends the block
  // Filled in file order once the block is read:
  std::vector<std::vector<std::uint32_t>> allele_to_file;  // per locus: block index -> first appearance in the file
  std::vector<std::uint32_t> group_to_file;                 // block group index -> index into group_names
  std::size_t first_row = 0;                                // its first row's index in the data set
};

void read_rows(const RowRules& rules, std::string_view text, RowBlock& block) {
  const Header& header = rules.header;
  const std::size_t offset = rules.offset;
  block.allele_index.assign(header.loci.size(), {});
  block.alleles.assign(header.loci.size(), {});
  std::vector<std::string_view> fields;
  std::string unquoted;
  try {
    long line_number = block.first_line - 1;
    for (std::size_t at = block.begin; at < block.end;) {
      const std::size_t line_end = text.find('\n', at);
      const std::string_view line = without_line_end(text.substr(at, line_end - at));
      ++line_number;
      if (line_end - at > rules.input->longest_line()) rules.input->refuse_long_line(line_number);
      at = line_end + 1;
      if (is_blank_line(line, header.separator)) continue;
      block.lines.push_back(line_number);
      const SplitResult split = split_fields(line, header.separator, fields, unquoted);
      if (split.error != SplitError::NONE) {
        // On the first row, whether rows start with a row name is unknown,
        // and so is the header name of the field.
        std::optional<std::string_view> name;
        if (line_number != rules.first_row_line) {
          const std::size_t named = split.column - 1 - offset;  // wraps to a huge number for a row name
          name = named < header.names.size() ? std::string_view(header.names[named]) : std::string_view("row name");
        }
        throw_split_error(rules.file, line_number, split, name);
      }
      // A separator at the end of a row with one field too many is a stray one
      // that some programs write, not the start of a field: without this rule
      // such rows would be taken for rows with row names, every column shifted.
      if (split.ends_with_separator && fields.size() == header.names.size() + offset + 1) fields.pop_back();
      if (fields.size() != header.names.size() + offset) {
        throw_field_count(rules.file, line_number, fields.size(), header, offset == 1, rules.first_row_line);
      }
      if (rules.id) {
        check_name(rules, line_number, offset + *rules.id, fields, "the identifier");
        block.ids.emplace_back(fields[offset + *rules.id]);
      } else if (offset == 1) {
        check_name(rules, line_number, 0, fields, "the row name");
        block.ids.emplace_back(fields[0]);
      } else {
        block.ids.push_back(std::to_string(line_number));
      }
      if (rules.group) {
        const std::size_t column = offset + *rules.group;
        if (fields[column].empty()) {
          throw InputError(message_at({.file = rules.file, .line = line_number, .column = column + 1,
                                       .name = header.names[*rules.group]}) +
                           "an empty group; expected a group name for --group-col in every row");
        }
        const std::size_t known = block.group_index.size();
        block.group_of.push_back(block.group_index.index_of(fields[column]));
        // Each name is checked where it first comes in the block, which is
        // where it first comes in the file for the first block that has it.
        if (block.group_index.size() > known) check_name(rules, line_number, column, fields, "the group name");
      }
      for (std::size_t k = 0; k < header.loci.size(); ++k) {
        const std::size_t column = offset + header.loci[k].column;
        NameIndex& index = block.allele_index[k];
        if (header.width == 1) {
          read_cell(rules, line_number, column, fields[column], index, block.alleles[k]);
          continue;
        }
        for (std::size_t c = column; c <= column + 1; ++c) {
          const std::string_view allele = fields[c];
          if (rules.is_missing(allele)) {
            block.alleles[k].push_back(MISSING_ALLELE);
            continue;
          }
          const std::size_t known = index.size();
          block.alleles[k].push_back(index.index_of(allele));
          if (index.size() > known) check_name(rules, line_number, c, fields, "the allele name");
        }
      }
    }
  } catch (...) {
    block.error = std::current_exception();
  }
}

// Cuts the text (whole lines) into blocks of about equal size, each of at
// least block_bytes (but one), and numbers their lines from first_line on.
// Several threads get four blocks each, so that one slowed down (by another
// program on its core) holds up the rest less.
std::vector<RowBlock> cut_blocks(std::string_view text, long first_line, const WideTableOptions& options,
                                 Executor* executor) {
  const std::size_t bytes = text.size();
  const int threads = executor == nullptr ? 1 : executor->threads();
  const std::size_t most = threads > 1 ? 4 * static_cast<std::size_t>(threads) : 1;
  const std::size_t wanted = std::clamp<std::size_t>(bytes / std::max<std::size_t>(options.block_bytes, 1), 1, most);
  std::vector<RowBlock> blocks;
  for (std::size_t b = 1, begin = 0; b <= wanted && begin < bytes; ++b) {
    std::size_t end = bytes;
    if (b < wanted) end = std::min(bytes, text.find('\n', std::max(begin, bytes / wanted * b)) + 1);
    RowBlock& block = blocks.emplace_back();
    block.begin = begin;
    block.end = end;
    begin = end;
  }
  run_tasks(blocks.size(), executor, [&](std::size_t b) {
    const std::string_view piece = text.substr(blocks[b].begin, blocks[b].end - blocks[b].begin);
    blocks[b].line_count = static_cast<long>(std::count(piece.begin(), piece.end(), '\n'));
  });
  for (RowBlock& block : blocks) {
    block.first_line = first_line;
    first_line += block.line_count;
  }
  return blocks;
}

// The block indices of a block's names (in the order of its indices) as
// indices of the whole file, new names numbered after the file's.
std::vector<std::uint32_t> merge_names(NameIndex& block_index, NameIndex& file_index) {
  std::vector<std::uint32_t> to_file;
  to_file.reserve(block_index.size());
  for (const std::string& name : block_index.take_names()) to_file.push_back(file_index.index_of(name));
  return to_file;
}

// Numbers the names of the blocks' rows in order of first appearance in the
// file, as one pass over the rows would, block after block in file order; or
// throws the error of the first bad row. rows counts the rows before them.
void number_blocks(std::vector<RowBlock>& blocks, std::vector<NameIndex>& allele_index, NameIndex& group_index,
                   std::size_t& rows) {
  for (const RowBlock& block : blocks) {
    if (block.error) std::rethrow_exception(block.error);
  }
  for (RowBlock& block : blocks) {
    block.allele_to_file.resize(allele_index.size());
    for (std::size_t k = 0; k < allele_index.size(); ++k) {
      block.allele_to_file[k] = merge_names(block.allele_index[k], allele_index[k]);
    }
    block.group_to_file = merge_names(block.group_index, group_index);
    block.first_row = rows;
    rows += block.ids.size();
  }
}

// The data set's rows and loci from the numbered blocks, on the threads: the
// rows block by block, the alleles locus by locus in natural order.
void assemble(std::vector<RowBlock>& blocks, std::size_t rows, Executor* executor, std::vector<NameIndex>& allele_index,
              Dataset& data, std::vector<long>& row_lines) {
  const bool grouped = !data.group_names.empty();
  data.individual_ids.resize(rows);
  if (grouped) data.group_of.resize(rows);
  row_lines.resize(rows);
  run_tasks(blocks.size(), executor, [&](std::size_t b) {
    RowBlock& block = blocks[b];
    for (std::size_t r = 0; r < block.ids.size(); ++r) {
      data.individual_ids[block.first_row + r] = std::move(block.ids[r]);
      row_lines[block.first_row + r] = block.lines[r];
      if (grouped) data.group_of[block.first_row + r] = block.group_to_file[block.group_of[r]];
    }
  });
  // A table read as one block is put together quicker than threads start.
  run_tasks(data.loci.size(), blocks.size() > 1 ? executor : nullptr, [&](std::size_t k) {
    const NaturalOrder sorted = natural_order(allele_index[k]);
    LocusData& locus = data.loci[k];
    locus.allele_names = sorted.names;
    locus.alleles.resize(2 * rows);
    std::vector<std::uint32_t> to_locus;  // block index -> index into allele_names
    for (RowBlock& block : blocks) {
      to_locus.clear();
      for (const std::uint32_t first : block.allele_to_file[k]) to_locus.push_back(sorted.rank[first]);
      std::uint32_t* const alleles = locus.alleles.data() + 2 * block.first_row;
      const std::vector<std::uint32_t>& read = block.alleles[k];
      for (std::size_t a = 0; a < read.size(); ++a) {
        alleles[a] = read[a] == MISSING_ALLELE ? MISSING_ALLELE : to_locus[read[a]];
      }
      std::vector<std::uint32_t>().swap(block.alleles[k]);
    }
    prepare_bit_planes(locus);
  });
}

}  // namespace

Dataset read_wide_table(const std::string& path, const WideTableOptions& options) {
  const std::string file = path == "-" ? "standard input" : path;
  TextFile input(path, "hapdis-scan: ", options.longest_line);
  const Header header = read_header(input, options, file);
  RowRules rules{file, header, options, id_column(header, options, file), std::nullopt};
  rules.input = &input;
  if (!options.group_column.empty()) rules.group = named_column(header, options.group_column, "--group-col", file);

  // The run's executor, or one of options.threads made for the read.
  std::optional<Executor> own;
  Executor* executor = options.executor;
  if (executor == nullptr && options.threads > 1) executor = &own.emplace(options.threads);

  Dataset data;
  data.source = file;
  if (const std::vector<std::size_t> lone = lone_locus_columns(header, rules.id, rules.group); !lone.empty()) {
    const std::string& name = header.names[lone[0]];
    const std::string stem(stem_of(name));
    std::string warning =
        message_at({.program = "hapdis-scan: warning", .file = file, .line = header.line, .column = lone[0] + 1,
                    .name = name}) +
        "named like a column of locus " + stem + ", but no column beside it pairs with it; expected " +
        expected_forms(stem) + "; it is not read";
    if (lone.size() > 1) {
      warning += " (and " + std::to_string(lone.size() - 1) + " more such column" + (lone.size() > 2 ? "s)" : ")");
    }
    data.warnings.push_back(std::move(warning));
  }
  std::vector<NameIndex> allele_index(header.loci.size());  // per locus: name -> first appearance in the file
  NameIndex group_index;
  std::vector<RowBlock> read;    // every block read, in file order
  std::size_t rows = 0;

  // The text is read (and decompressed) on this thread, a batch at a time;
  // the batch's whole lines are cut into blocks that are split into fields and
  // looked up on several threads, then merged in file order, so that the data
  // set, and the first error in file order, are those of reading row after row.
  std::string text = header.read_ahead;  // the batch, then the start of a line that goes on in the next
  text.reserve(options.batch_bytes + (std::size_t{1} << 16));
  long lines_before = input.line_number() - header.read_ahead_lines;  // lines before the batch
  for (bool more = true; more;) {
    const LineReader::Appended appended = input.append_text(text, text.size() + options.batch_bytes);
    more = appended == LineReader::Appended::MORE;
    const bool failed = appended == LineReader::Appended::FAILED;
    // Without a line end after it, the last line is whole only at the end of
    // the input; a line cut by damage is never read.
    if (!more && !failed && !text.empty() && text.back() != '\n') text += '\n';
    const std::size_t whole = text.rfind('\n') + 1;  // 0 when there is no line end
    const std::string_view lines(text.data(), whole);
    if (rules.first_row_line == 0) {
      long line_number = lines_before;
      for (std::size_t at = 0; at < whole;) {
        const std::size_t line_end = lines.find('\n', at);
        const std::string_view line = without_line_end(lines.substr(at, line_end - at));
        at = line_end + 1;
        ++line_number;
        if (is_blank_line(line, header.separator)) continue;
        rules.first_row_line = line_number;
        rules.offset = row_name_offset(line, header);
        break;
      }
    }
    std::vector<RowBlock> blocks = cut_blocks(lines, lines_before + 1, options, executor);
    run_tasks(blocks.size(), executor, [&](std::size_t b) { read_rows(rules, lines, blocks[b]); });
    number_blocks(blocks, allele_index, group_index, rows);
    for (RowBlock& block : blocks) {
      lines_before += block.line_count;
      read.push_back(std::move(block));
    }
    text.erase(0, whole);
    if (failed) input.fail_at(lines_before + 1);
    // What is left is the start of one line: refused once it is too long,
    // before more of it is held.
    if (text.size() > input.longest_line()) input.refuse_long_line(lines_before + 1);
    if (!more) break;
  }
  if (rules.first_row_line == 0) {
    throw InputError(message_at({.file = file, .line = header.line}) +
                     "a header without rows; expected one row per individual after it");
  }

  data.group_names = group_index.take_names();
  data.loci.resize(header.loci.size());
  for (std::size_t k = 0; k < header.loci.size(); ++k) {
    data.loci[k].name = header.loci[k].name;
    data.loci[k].phased = options.phased;
  }
  std::vector<long> row_lines;  // the line of each row
  assemble(read, rows, executor, allele_index, data, row_lines);
  prepare_group_masks(data);
  if (rules.id || rules.offset == 1) {
    if (const RepeatedIds ids = repeated_ids(data.individual_ids, executor); ids.repeated > 0) {
      const std::string where = rules.id ? "column " + std::to_string(rules.offset + *rules.id + 1) + " (" +
                                               shown_name(header.names[*rules.id]) + ")"
                                         : std::string("the row names");
      data.warnings.push_back(message_at({.program = "hapdis-scan: warning", .file = file}) +
                              std::to_string(ids.repeated) +
                              (ids.repeated == 1 ? " identifier is" : " identifiers are") +
                              " given to more than one row, each row analysed as an individual of its own; the "
                              "first: " + shown_name(data.individual_ids[ids.first_again]) + " in " + where +
                              " on lines " + std::to_string(row_lines[ids.first_row]) + " and " +
                              std::to_string(row_lines[ids.first_again]));
    }
  }
  return data;
}

}  // namespace hapdis
