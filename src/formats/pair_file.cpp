// The reader of hapdis FILE's input. Every line is scanned with the
// conversions of scan.h as the formats "%s %d %d %d %d", "%d%d%lf", "%d%d" and
// "%lf" would scan it; values beyond the formats' limits are refused before
// they are stored.
#include "formats/pair_file.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <sys/stat.h>

#include "io/line_reader.h"
#include "formats/scanf_number.h"

namespace hapdis {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

template <typename... Args>
std::string format(const char* pattern, Args... args) {
  const int size = std::snprintf(nullptr, 0, pattern, args...);
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), pattern, args...);
  text.pop_back();
  return text;
}

// A number as the file wrote it, cut short if it is very long.
std::string shown(std::string_view text) {
  constexpr std::size_t longest = 40;
  if (text.size() <= longest) return std::string(text);
  return std::string(text.substr(0, longest)) + "...";
}

[[noreturn]] void fail(const std::string& message) { throw InputError(message); }

// A size in bytes as a reader of messages takes it in.
std::string size_text(std::size_t bytes) {
  constexpr std::size_t gibibyte = std::size_t{1} << 30;
  if (bytes != 0 && bytes % gibibyte == 0) return format("%zu GiB", bytes / gibibyte);
  return format("%zu bytes", bytes);
}

long long as_long_long(std::int64_t value) { return static_cast<long long>(value); }

// The reader's view of the file: the line reader, the path for messages, and
// what has been said about the file on standard error.
struct InputFile {
  LineReader lines;
  const char* path;
  bool decimal_comma_told = false;

  bool next(std::string_view& line) {
    try {
      return lines.next(line);
    } catch (const LineTooLong& too_long) {
      fail(format("Sorry, line %lld of file %s is longer than %s, the longest line I read\n",
                  as_long_long(too_long.line_number()), path, size_text(too_long.limit()).c_str()));
    } catch (const std::runtime_error&) {
      fail(format("Sorry, I cannot read file %s\n", path));
    }
  }
  std::int64_t line_number() const { return lines.line_number(); }
};

// A number that the scan stopped at a comma followed by a digit was written
// with a decimal comma ("0,25" reads as 0). The first of them in a file is
// named on standard error; number is the text the scan converted, and cursor
// stands just after it.
void tell_decimal_comma(InputFile& file, std::string_view number, const ScanCursor& cursor) {
  if (file.decimal_comma_told) return;
  const char* at = cursor.position;
  if (cursor.end - at < 2 || at[0] != ',' || at[1] < '0' || at[1] > '9') return;
  const char* end = at + 1;
  while (end != cursor.end && *end >= '0' && *end <= '9') ++end;
  const std::string_view written(number.data(), static_cast<std::size_t>(end - number.data()));
  std::fprintf(stderr,
               "Line %lld writes the number %s with a decimal comma: it was read as %s; decimals "
               "are written with a point\n",
               as_long_long(file.line_number()), shown(written).c_str(), shown(number).c_str());
  file.decimal_comma_told = true;
}

// True when a number ("%lf" converts) follows at the cursor.
bool number_follows(ScanCursor cursor) {
  ScannedDouble number;
  return scan_double(cursor, &number);
}

void check_allele_count(const ScannedInt& count, int locus) {
  if (!count.in_range || count.value < 0 || count.value > MAX_ALLELES) {
    fail(format("Sorry, the number of alleles at locus %d is %s on line 1, but it must lie between 0 and %d\n",
                locus, shown(count.text).c_str(), MAX_ALLELES));
  }
}

// Every genotype of k alleles, in genotype order.
std::vector<Genotype> all_genotypes(std::int32_t k) {
  std::vector<Genotype> genotypes;
  genotypes.reserve(static_cast<std::size_t>(genotype_count(k)));
  for (std::int32_t high = 0; high < k; ++high) {
    for (std::int32_t low = 0; low <= high; ++low) genotypes.push_back({high, low});
  }
  return genotypes;
}

// A zero-filled table of doubles. A large block comes straight from the system
// as zero pages, so only the pages written cost anything; the table is asked
// to lie on huge pages: a handful of page faults instead of thousands when it
// is first written, and few address translations for counts that land in it
// at random. Only a hint; nothing changes where the system does not take it.
std::unique_ptr<double, FreeDeleter> zeroed_table(std::size_t cells) {
  void* block = std::calloc(cells == 0 ? 1 : cells, sizeof(double));
  if (block == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t end = begin + cells * sizeof(double);
  const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = end & ~(huge_page - 1);
  if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
  return std::unique_ptr<double, FreeDeleter>(static_cast<double*>(block));
}

// ---- genotype records ------------------------------------------------------

struct Record {
  int alleles[4];  // a1, a2 at locus 1, b1, b2 at locus 2
};

// "%s %d %d %d %d": an identifier and four alleles; false unless all five convert.
// allele is the caller's room for the scanned fields, set up once rather than
// for every line.
bool scan_record(std::string_view line, std::int64_t line_number, ScannedInt allele[4],
                 Record* record) {
  if (!scan_record_line(line, allele)) return false;
  for (int k = 0; k < 4; ++k) {
    if (!allele[k].in_range || allele[k].value < 0 || allele[k].value > MAX_ALLELES) {
      fail(format("Sorry, allele %s at locus %d on line %lld is out of range: alleles are numbered "
                  "from 1 to %d, and 0 marks a missing allele\n",
                  shown(allele[k].text).c_str(), k / 2 + 1, as_long_long(line_number), MAX_ALLELES));
    }
    record->alleles[k] = allele[k].value;
  }
  return true;
}

bool blank(std::string_view line) { return only_space_left(stream_cursor(line)); }

// A number after the four alleles of a record line (a column the format does
// not have, such as a population), which the record format leaves unread.
// Most lines end with the fourth allele, so the rest is looked at only when it
// holds more than white space; a NUL ends the line as sscanf sees it.
bool more_than_four_numbers(std::string_view line, const ScannedInt allele[4]) {
  const char* at = allele[3].text.data() + allele[3].text.size();
  const char* const end = line.data() + line.size();
  while (at != end && is_scan_space(*at)) ++at;
  if (at == end || *at == '\0') return false;
  return number_follows(string_cursor(std::string_view(at, static_cast<std::size_t>(end - at))));
}

// 0-based index of the unordered genotype a/b of alleles numbered from 1.
std::size_t genotype_of(int a, int b) {
  const int high = a > b ? a : b;
  const int low = a > b ? b : a;
  return genotype_order({high - 1, low - 1});
}

// Complete records waiting to be tallied. The cell of each is fetched into the
// cache when it is read, and the batch is tallied in file order a few dozen
// records later, when the cells have arrived.
struct PendingRecords {
  static constexpr int capacity = 32;
  Record record[capacity];
  int size = 0;
};

// The records' genotype table, MAX_GENOTYPES to a row, with the largest
// allele seen at each locus.
struct RecordTally {
  double* counts;
  int alleles1 = 0;
  int alleles2 = 0;
  double individuals = 0;  // complete records

  double* cell_of(const Record& r) const {
    return counts + genotype_of(r.alleles[0], r.alleles[1]) * MAX_GENOTYPES +
           genotype_of(r.alleles[2], r.alleles[3]);
  }
  void add(PendingRecords& pending) {
    for (int k = 0; k < pending.size; ++k) {
      const Record& record = pending.record[k];
      const int high1 = record.alleles[0] > record.alleles[1] ? record.alleles[0] : record.alleles[1];
      if (high1 > alleles1) alleles1 = high1;
      const int high2 = record.alleles[2] > record.alleles[3] ? record.alleles[2] : record.alleles[3];
      if (high2 > alleles2) alleles2 = high2;
      *cell_of(record) += 1;
      individuals += 1;
    }
    pending.size = 0;
  }
};

// Reads the records from the first line on (first_line is that line, already read).
void read_genotype_records(PairFile& input, InputFile& file, std::string_view first_line,
                           std::FILE* out) {
  input.counts = zeroed_table(static_cast<std::size_t>(MAX_GENOTYPES) * MAX_GENOTYPES);
  input.row_stride = MAX_GENOTYPES;
  RecordTally tally{input.counts.get()};
  std::int64_t incomplete = 0;
  std::int64_t records = 0;
  std::int64_t wide_lines = 0;       // record lines with more than four numbers
  std::int64_t first_wide_line = 0;
  PendingRecords pending;
  ScannedInt allele[4];

  std::string_view line = first_line;
  bool have_line = true;
  while (have_line) {
    Record& record = pending.record[pending.size];
    bool scanned = false;
    try {
      scanned = scan_record(line, file.lines.line_number(), allele, &record);
    } catch (const InputError&) {
      tally.add(pending);
      throw;
    }
    if (!scanned) break;
    ++records;
    if (more_than_four_numbers(line, allele)) {
      if (wide_lines++ == 0) first_wide_line = file.line_number();
    }
    if (record.alleles[0] == 0 || record.alleles[1] == 0 || record.alleles[2] == 0 ||
        record.alleles[3] == 0) {
      ++incomplete;
    } else {
      __builtin_prefetch(tally.cell_of(record), 1);
      if (++pending.size == PendingRecords::capacity) tally.add(pending);
    }
    have_line = file.next(line);
  }
  tally.add(pending);

  if (wide_lines == 1) {
    std::fprintf(stderr,
                 "Line %lld has more than four numbers after the identifier: only the first four "
                 "were read as alleles\n",
                 as_long_long(first_wide_line));
  } else if (wide_lines > 1) {
    std::fprintf(stderr,
                 "Line %lld and %lld more record lines have more than four numbers after the "
                 "identifier: only the first four of each were read as alleles\n",
                 as_long_long(first_wide_line), as_long_long(wide_lines - 1));
  }

  if (have_line) {
    // Reading stopped at a line that is not a record; data after it is lost.
    const std::int64_t stop = file.line_number();
    bool more_data = !blank(line);
    while (!more_data && file.next(line)) more_data = !blank(line);
    if (more_data) {
      std::fprintf(stderr,
                   "Genotype records end at line %lld, which is not an identifier and four alleles: "
                   "%lld records were read and the rest of the file is ignored\n",
                   as_long_long(stop), as_long_long(records));
    }
  }

  std::fprintf(out, "%.0f individuals with full genotypic information and %lld not.\n",
               tally.individuals, as_long_long(incomplete));
  if (tally.individuals == 0) {
    fail("Sorry, no individual has full genotypic information: there is nothing to analyse\n");
  }
  input.alleles1 = tally.alleles1;
  input.alleles2 = tally.alleles2;
}

// ---- genotype table --------------------------------------------------------

// Reads the counts, as "%lf" reads them across line ends, into the table.
void read_genotype_table(PairFile& input, InputFile& file) {
  const std::size_t rows = static_cast<std::size_t>(genotype_count(input.alleles1));
  const std::size_t columns = static_cast<std::size_t>(genotype_count(input.alleles2));
  const std::size_t wanted = rows * columns;
  input.counts = zeroed_table(wanted);
  input.row_stride = columns;
  double* const counts = input.counts.get();
  std::size_t read = 0;
  bool broken = false;  // a non-numeric item, rather than the end of the file

  std::string_view line;
  ScanCursor cursor{nullptr, nullptr};
  bool have_line = true;
  // Counts of the current line converted ahead, the plain whole numbers in one go.
  constexpr int batch_capacity = 256;
  double batch[batch_capacity];
  int batch_size = 0;
  int batch_next = 0;
  // The next count, or false once the file ends or an item is not a number.
  auto next_count = [&](double* count) {
    if (batch_next != batch_size) {
      *count = batch[batch_next++];
      return true;
    }
    for (;;) {
      batch_next = 0;
      batch_size = scan_whole_numbers(cursor, batch, batch_capacity);
      if (batch_size != 0) {
        *count = batch[batch_next++];
        return true;
      }
      while (cursor.position != cursor.end && is_scan_space(*cursor.position)) ++cursor.position;
      if (cursor.position != cursor.end) {
        ScannedDouble scanned;
        if (!scan_double(cursor, &scanned)) {
          broken = true;
          return false;
        }
        if (!std::isfinite(scanned.value) || scanned.value < 0) {
          fail(format("Sorry, the genotype count %s on line %lld is not a finite number of 0 or more\n",
                      shown(scanned.text).c_str(), as_long_long(file.line_number())));
        }
        tell_decimal_comma(file, scanned.text, cursor);
        *count = scanned.value;
        return true;
      }
      if (have_line) have_line = file.next(line);
      if (!have_line) return false;
      cursor = stream_cursor(line);
    }
  };

  // The sum in the order of the table walk, as the analysis forms it.
  double sample_size = 0;
  while (read < wanted) {
    double value;
    if (!next_count(&value)) break;
    counts[read++] = value;
    sample_size += value;
  }

  if (read < wanted) {
    if (broken) {
      std::fprintf(stderr,
                   "The genotype table breaks off at line %lld after %zu of its %zu counts: the "
                   "remaining counts are taken as 0\n",
                   as_long_long(file.line_number()), read, wanted);
    } else {
      std::fprintf(stderr,
                   "The genotype table ends after %zu of its %zu counts: the remaining counts are "
                   "taken as 0\n",
                   read, wanted);
    }
  }
  if (!(sample_size > 0)) {
    fail(format("Sorry, the genotype counts sum to %g: there is nothing to analyse\n", sample_size));
  }
  if (!std::isfinite(2 * sample_size)) {
    fail("Sorry, the genotype counts sum to more than a double can hold: they cannot be analysed\n");
  }
}

// ---- haplotype frequencies -------------------------------------------------

// Lines that follow the frequencies line 1 asks for are never read; if any of
// them is not blank, standard error says so.
void tell_surplus_lines(InputFile& file, int wanted) {
  std::string_view line;
  std::int64_t first = 0;
  std::int64_t surplus = 0;
  while (file.next(line)) {
    if (blank(line)) continue;
    if (surplus++ == 0) first = file.line_number();
  }
  if (surplus == 0) return;
  if (surplus == 1) {
    std::fprintf(stderr,
                 "The file goes on after the %d haplotype frequencies that line 1 asks for: line "
                 "%lld was not read\n",
                 wanted, as_long_long(first));
  } else {
    std::fprintf(stderr,
                 "The file goes on after the %d haplotype frequencies that line 1 asks for: %lld "
                 "more lines from line %lld on were not read\n",
                 wanted, as_long_long(surplus), as_long_long(first));
  }
}

void read_haplotype_frequencies(PairFile& input, InputFile& file, const ScannedDouble& sample_size,
                                std::FILE* out) {
  const std::string bad_sample_size =
      format("Sorry, the sample size %s on line 1 is not a positive finite number: there is "
             "nothing to analyse\n",
             shown(sample_size.text).c_str());
  // 2n haplotypes must be a finite number too.
  if (!std::isfinite(2 * input.sample_size)) fail(bad_sample_size);
  const int wanted = input.alleles1 * input.alleles2;
  input.hap_freq.assign(static_cast<std::size_t>(wanted), 0.0);
  int stored = 0;
  double sum = 0;
  std::int64_t outside_line = 0;  // the first line whose frequency is below 0 or above 1
  std::string outside_text;
  bool outside_negative = false;
  std::string_view line;
  while (stored < wanted && file.next(line)) {
    ScanCursor cursor = string_cursor(line);
    ScannedDouble freq;
    if (!scan_double(cursor, &freq)) break;
    if (!std::isfinite(freq.value)) {
      fail(format("Sorry, the haplotype frequency %s on line %lld is not a finite number\n",
                  shown(freq.text).c_str(), as_long_long(file.line_number())));
    }
    tell_decimal_comma(file, freq.text, cursor);
    if ((freq.value < 0 || freq.value > 1) && outside_line == 0) {
      outside_line = file.line_number();
      outside_text = shown(freq.text);
      outside_negative = freq.value < 0;
    }
    sum += freq.value;
    input.hap_freq[static_cast<std::size_t>(stored)] = freq.value;
    ++stored;
  }
  if (stored < wanted) std::fprintf(stderr, "I need %d haplotype frequencies\n", wanted);
  if (stored == wanted) tell_surplus_lines(file, wanted);
  // Frequencies in percent, counts in place of frequencies and the like; the
  // sum only of a full table, since missing frequencies have been told already.
  if (outside_line != 0) {
    std::fprintf(stderr,
                 "The haplotype frequency %s on line %lld is %s, and the frequencies sum to %.6g: "
                 "they are used as given\n",
                 outside_text.c_str(), as_long_long(outside_line),
                 outside_negative ? "negative" : "above 1", sum);
  } else if (stored == wanted && wanted > 0 && std::fabs(sum - 1) > 0.001) {
    std::fprintf(stderr, "The haplotype frequencies sum to %.6g, not 1: they are used as given\n",
                 sum);
  }
  std::fprintf(out, "%d haplotype frequencies based on a sample of %.0f diploid individuals\n",
               stored, input.sample_size);
  if (!(input.sample_size > 0)) fail(bad_sample_size);
}

}  // namespace

HaplotypeTable PairFile::haplotypes() const {
  return {alleles1, alleles2, hap_freq, sample_size};
}

GenotypeTable PairFile::genotypes() const {
  return {alleles1, alleles2, row_genotypes, column_genotypes, counts.get(), row_stride};
}

PairFile read_pair_file(const char* path, std::FILE* out, std::size_t longest_line) {
  // A directory opens for reading on Linux but holds no text: it cannot be opened as a file.
  File handle(std::fopen(path, "r"));
  int error = handle ? 0 : errno;
  struct stat info {};
  if (handle && fstat(fileno(handle.get()), &info) == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
  if (error != 0) {
    throw InputError(format("Sorry, I cannot open file %s\n", path),
                     format("%s: %s", path, std::strerror(error)));
  }
  return read_pair_stream(handle.get(), path, out, longest_line);
}

PairFile read_pair_stream(std::FILE* handle, const char* path, std::FILE* out, std::size_t longest_line) {
  PairFile input;
  InputFile file{LineReader(handle, longest_line), path};

  std::string_view first_line;
  const bool have_first = file.next(first_line);
  const std::string_view what_type = "Sorry, but what type of file is this ?\n";
  if (!have_first) fail(std::string(what_type));
  // Old Mac line ends: the whole file is its first line.
  if (file.lines.last_line_unterminated()) {
    const std::size_t cr = first_line.find('\r');
    if (cr != std::string_view::npos && !blank(first_line.substr(cr))) {
      std::fprintf(stderr,
                   "File %s has carriage returns but no newlines: it is read as one line\n", path);
    }
  }

  // Trial 1, "%s %d %d %d %d": the line is the first genotype record.
  {
    ScanCursor cursor = string_cursor(first_line);
    std::string_view word;
    ScannedInt number;
    bool record = scan_word(cursor, &word);
    for (int k = 0; k < 4 && record; ++k) record = scan_int(cursor, &number);
    if (record) {
      input.kind = InputKind::GENOTYPE_RECORDS;
      read_genotype_records(input, file, first_line, out);
      input.row_genotypes = all_genotypes(input.alleles1);
      input.column_genotypes = all_genotypes(input.alleles2);
      return input;
    }
  }

  // Trials 2 and 3, "%d%d%lf" and "%d%d": a header of allele counts.
  ScanCursor cursor = string_cursor(first_line);
  ScannedInt k1, k2;
  if (!scan_int(cursor, &k1) || !scan_int(cursor, &k2)) fail(std::string(what_type));
  check_allele_count(k1, 1);
  check_allele_count(k2, 2);
  input.alleles1 = k1.value;
  input.alleles2 = k2.value;

  ScannedDouble sample_size;
  if (scan_double(cursor, &sample_size)) {
    tell_decimal_comma(file, sample_size.text, cursor);
    if (number_follows(cursor)) {
      std::fprintf(stderr,
                   "Line 1 has more numbers after the sample size %s: they were not read\n",
                   shown(sample_size.text).c_str());
    }
    input.kind = InputKind::HAPLOTYPE_FREQUENCIES;
    input.sample_size = sample_size.value;
    read_haplotype_frequencies(input, file, sample_size, out);
    return input;
  }

  input.kind = InputKind::GENOTYPE_TABLE;
  read_genotype_table(input, file);
  input.row_genotypes = all_genotypes(input.alleles1);
  input.column_genotypes = all_genotypes(input.alleles2);
  return input;
}

}  // namespace hapdis
