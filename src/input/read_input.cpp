// The input reader. Every line is scanned with the conversions of scan.h as the
// formats "%s %d %d %d %d", "%d%d%lf", "%d%d" and "%lf" would scan it; values
// that would reach outside the fixed tables are refused before they are stored.
#include "input/read_input.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <sys/stat.h>

#include "genotype/genotype_tests.h"
#include "input/line_reader.h"
#include "input/scan.h"

namespace {

using GenotypeTotals = std::array<double, MAX_GENOTYPES>;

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

// The reader's view of the file: the line reader and the path for messages.
struct InputFile {
  LineReader lines;
  const char* path;

  bool next(std::string_view& line) {
    try {
      return lines.next(line);
    } catch (const std::runtime_error&) {
      fail(format("Sorry, I cannot read file %s\n", path));
    }
  }
};

void check_allele_count(const ScannedInt& count, int locus) {
  if (!count.in_range || count.value < 0 || count.value > MAX_ALLELES) {
    fail(format("Sorry, the number of alleles at locus %d is %s on line 1, but it must lie between 0 and %d\n",
                locus, shown(count.text).c_str(), MAX_ALLELES));
  }
}

// ---- genotype records ------------------------------------------------------

struct Record {
  int alleles[4];  // a1, a2 at locus 1, b1, b2 at locus 2
};

// "%s %d %d %d %d": an identifier and four alleles; false unless all five convert.
// allele is the caller's room for the scanned fields, set up once rather than
// for every line.
bool scan_record(std::string_view line, long line_number, ScannedInt allele[4], Record* record) {
  if (!scan_record_line(line, allele)) return false;
  for (int k = 0; k < 4; ++k) {
    if (!allele[k].in_range || allele[k].value < 0 || allele[k].value > MAX_ALLELES) {
      fail(format("Sorry, allele %s at locus %d on line %ld is out of range: alleles are numbered "
                  "from 1 to %d, and 0 marks a missing allele\n",
                  shown(allele[k].text).c_str(), k / 2 + 1, line_number, MAX_ALLELES));
    }
    record->alleles[k] = allele[k].value;
  }
  return true;
}

bool blank(std::string_view line) { return only_space_left(stream_cursor(line)); }

// Complete records waiting to be tallied. The cell of each is fetched into the
// cache when it is read, and the batch is tallied in file order a few dozen
// records later, when the cells have arrived.
struct PendingRecords {
  static constexpr int capacity = 32;
  Record record[capacity];
  int size = 0;
};

std::size_t genotype_row(const Record& record) {
  return static_cast<std::size_t>(genotype_index(record.alleles[0], record.alleles[1]));
}
std::size_t genotype_column(const Record& record) {
  return static_cast<std::size_t>(genotype_index(record.alleles[2], record.alleles[3]));
}

// Each record's counts are whole numbers, so the totals of a row and a column
// can be formed as the records come: the sums are exact in any order.
void tally_records(AnalysisState& state, PendingRecords& pending, GenotypeTotals& row_totals,
                   GenotypeTotals& column_totals) {
  for (int k = 0; k < pending.size; ++k) {
    const Record& record = pending.record[k];
    const int a1 = record.alleles[0], a2 = record.alleles[1];
    const int b1 = record.alleles[2], b2 = record.alleles[3];
    state.allele_freq1[static_cast<std::size_t>(a1 - 1)] += 1;
    state.allele_freq1[static_cast<std::size_t>(a2 - 1)] += 1;
    const int high1 = a1 > a2 ? a1 : a2;
    if (high1 > state.alleles1) state.alleles1 = high1;
    state.allele_freq2[static_cast<std::size_t>(b1 - 1)] += 1;
    state.allele_freq2[static_cast<std::size_t>(b2 - 1)] += 1;
    const int high2 = b1 > b2 ? b1 : b2;
    if (high2 > state.alleles2) state.alleles2 = high2;
    const std::size_t row = genotype_row(record);
    const std::size_t column = genotype_column(record);
    state.genotype_counts[row][column] += 1;
    row_totals[row] += 1;
    column_totals[column] += 1;
    state.sample_size += 1;
  }
  pending.size = 0;
}

// The 13 MB genotype table on huge pages: a handful of page faults instead of
// thousands when it is first written, and few address translations for the
// records that land in it at random. Only a hint; nothing changes where the
// system does not take it.
void prefer_huge_pages(AnalysisState& state) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge_page = std::uintptr_t{1} << 21;
  const auto begin = reinterpret_cast<std::uintptr_t>(state.genotype_counts.data());
  const std::uintptr_t end = begin + sizeof state.genotype_counts;
  const std::uintptr_t first = (begin + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = end & ~(huge_page - 1);
  if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)state;
#endif
}

// Reads the records from the first line on (first_line is that line, already read).
void read_genotype_records(AnalysisState& state, InputFile& file, std::string_view first_line,
                           GenotypeTotals& row_totals, GenotypeTotals& column_totals) {
  state.alleles1 = 0;
  state.alleles2 = 0;
  state.sample_size = 0;
  prefer_huge_pages(state);
  int incomplete = 0;
  long records = 0;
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
      tally_records(state, pending, row_totals, column_totals);
      throw;
    }
    if (!scanned) break;
    ++records;
    if (record.alleles[0] == 0 || record.alleles[1] == 0 || record.alleles[2] == 0 ||
        record.alleles[3] == 0) {
      ++incomplete;
    } else {
      __builtin_prefetch(&state.genotype_counts[genotype_row(record)][genotype_column(record)], 1);
      if (++pending.size == PendingRecords::capacity) {
        tally_records(state, pending, row_totals, column_totals);
      }
    }
    have_line = file.next(line);
  }
  tally_records(state, pending, row_totals, column_totals);

  if (have_line) {
    // Reading stopped at a line that is not a record; data after it is lost.
    const long stop = file.lines.line_number();
    bool more_data = !blank(line);
    while (!more_data && file.next(line)) more_data = !blank(line);
    if (more_data) {
      std::fprintf(stderr,
                   "Genotype records end at line %ld, which is not an identifier and four alleles: "
                   "%ld records were read and the rest of the file is ignored\n",
                   stop, records);
    }
  }

  std::printf("%.0f individuals with full genotypic information and %d not.\n", state.sample_size,
              incomplete);
  if (state.sample_size == 0) {
    fail("Sorry, no individual has full genotypic information: there is nothing to analyse\n");
  }
}

// ---- genotype table --------------------------------------------------------

// Walks the counts, read as "%lf" reads them across line ends, into the table.
void read_genotype_table(AnalysisState& state, InputFile& file, GenotypeTotals& row_totals,
                         GenotypeTotals& column_totals) {
  const int k1 = state.alleles1;
  const int k2 = state.alleles2;
  const int wanted = genotype_count(k1) * genotype_count(k2);
  prefer_huge_pages(state);
  int read = 0;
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
          fail(format("Sorry, the genotype count %s on line %ld is not a finite number of 0 or more\n",
                      shown(scanned.text).c_str(), file.lines.line_number()));
        }
        *count = scanned.value;
        return true;
      }
      if (have_line) have_line = file.next(line);
      if (!have_line) return false;
      cursor = stream_cursor(line);
    }
  };

  // A count of 0 adds nothing to any sum: the sums start at +0 and take no
  // negative count, so none of them is ever -0, and skipping changes no bit.
  double sample_size = state.sample_size;
  bool reading = true;
  int r = 0;
  for (int i = 1; i <= k1 && reading; ++i) {
    double& freq_i = state.allele_freq1[static_cast<std::size_t>(i - 1)];
    for (int j = 1; j <= i && reading; ++j, ++r) {
      double& freq_j = state.allele_freq1[static_cast<std::size_t>(j - 1)];
      const std::size_t row = static_cast<std::size_t>(r);
      auto& counts = state.genotype_counts[row];
      double row_total = row_totals[row];
      int c = 0;
      for (int k = 1; k <= k2 && reading; ++k) {
        double& freq_k = state.allele_freq2[static_cast<std::size_t>(k - 1)];
        for (int l = 1; l <= k; ++l, ++c) {
          double value;
          if (!next_count(&value)) {
            reading = false;
            break;
          }
          ++read;
          const std::size_t column = static_cast<std::size_t>(c);
          counts[column] = value;
          if (value == 0) continue;
          sample_size += value;
          freq_i += value;
          freq_j += value;
          freq_k += value;
          state.allele_freq2[static_cast<std::size_t>(l - 1)] += value;
          row_total += value;
          column_totals[column] += value;
        }
      }
      row_totals[row] = row_total;
    }
  }
  state.sample_size = sample_size;

  if (read < wanted) {
    if (broken) {
      std::fprintf(stderr,
                   "The genotype table breaks off at line %ld after %d of its %d counts: the "
                   "remaining counts are taken as 0\n",
                   file.lines.line_number(), read, wanted);
    } else {
      std::fprintf(stderr,
                   "The genotype table ends after %d of its %d counts: the remaining counts are "
                   "taken as 0\n",
                   read, wanted);
    }
  }
  if (!(state.sample_size > 0)) {
    fail(format("Sorry, the genotype counts sum to %g: there is nothing to analyse\n",
                state.sample_size));
  }
  if (!std::isfinite(2 * state.sample_size)) {
    fail("Sorry, the genotype counts sum to more than a double can hold: they cannot be analysed\n");
  }
}

// Both genotype kinds: allele counts become frequencies, and the alleles present are counted.
void normalise_allele_counts(AnalysisState& state) {
  state.present1 = 0;
  for (int a = 0; a < state.alleles1; ++a) {
    double& freq = state.allele_freq1[static_cast<std::size_t>(a)];
    freq = freq / (2 * state.sample_size);
    if (freq != 0) state.present1 += 1;
  }
  state.present2 = 0;
  for (int a = 0; a < state.alleles2; ++a) {
    double& freq = state.allele_freq2[static_cast<std::size_t>(a)];
    freq = freq / (2 * state.sample_size);
    if (freq != 0) state.present2 += 1;
  }
}

// ---- haplotype frequencies -------------------------------------------------

void read_haplotype_frequencies(AnalysisState& state, InputFile& file,
                                const ScannedDouble& sample_size) {
  const std::string bad_sample_size =
      format("Sorry, the sample size %s on line 1 is not a positive finite number: there is "
             "nothing to analyse\n",
             shown(sample_size.text).c_str());
  // 2n haplotypes must be a finite number too.
  if (!std::isfinite(2 * state.sample_size)) fail(bad_sample_size);
  const int k1 = state.alleles1;
  const int k2 = state.alleles2;
  const int wanted = k1 * k2;
  int stored = 0;
  std::string_view line;
  while (stored < wanted && file.next(line)) {
    ScanCursor cursor = string_cursor(line);
    ScannedDouble freq;
    if (!scan_double(cursor, &freq)) break;
    if (!std::isfinite(freq.value)) {
      fail(format("Sorry, the haplotype frequency %s on line %ld is not a finite number\n",
                  shown(freq.text).c_str(), file.lines.line_number()));
    }
    state.hap_freq[static_cast<std::size_t>(stored)] = freq.value;
    ++stored;
  }
  if (stored < wanted) std::fprintf(stderr, "I need %d haplotype frequencies\n", wanted);
  std::printf("%d haplotype frequencies based on a sample of %.0f diploid individuals\n", stored,
              state.sample_size);
  if (!(state.sample_size > 0)) fail(bad_sample_size);

  for (int i = 1; i <= k1; ++i) {
    double sum = 0;
    for (int j = 1; j <= k2; ++j) sum += haplotype_freq(state, i, j);
    state.allele_freq1[static_cast<std::size_t>(i - 1)] = sum;
  }
  for (int j = 1; j <= k2; ++j) {
    double sum = 0;
    for (int i = 1; i <= k1; ++i) sum += haplotype_freq(state, i, j);
    state.allele_freq2[static_cast<std::size_t>(j - 1)] = sum;
  }
}

}  // namespace

void read_input(AnalysisState& state, const char* path) {
  state.allele_freq1.fill(0);
  state.allele_freq2.fill(0);
  GenotypeTotals row_totals{};
  GenotypeTotals column_totals{};

  // A directory opens for reading on Linux but holds no text: it cannot be opened as a file.
  File handle(std::fopen(path, "r"));
  struct stat info {};
  if (!handle || (fstat(fileno(handle.get()), &info) == 0 && S_ISDIR(info.st_mode))) {
    fail(format("Sorry, I cannot open file %s\n", path));
  }
  InputFile file{LineReader(handle.get()), path};

  std::string_view first_line;
  const bool have_first = file.next(first_line);
  const std::string_view what_type = "Sorry, but what type of file is this ?\n";
  if (!have_first) fail(std::string(what_type));

  // Trial 1, "%s %d %d %d %d": the line is the first genotype record.
  {
    ScanCursor cursor = string_cursor(first_line);
    std::string_view word;
    ScannedInt number;
    bool record = scan_word(cursor, &word);
    for (int k = 0; k < 4 && record; ++k) record = scan_int(cursor, &number);
    if (record) {
      state.input_kind = GENOTYPE_RECORDS;
      read_genotype_records(state, file, first_line, row_totals, column_totals);
      normalise_allele_counts(state);
      genotype_table_statistics(state, row_totals, column_totals);
      return;
    }
  }

  // Trials 2 and 3, "%d%d%lf" and "%d%d": a header of allele counts.
  ScanCursor cursor = string_cursor(first_line);
  ScannedInt k1, k2;
  if (!scan_int(cursor, &k1) || !scan_int(cursor, &k2)) fail(std::string(what_type));
  check_allele_count(k1, 1);
  check_allele_count(k2, 2);
  state.alleles1 = k1.value;
  state.alleles2 = k2.value;

  ScannedDouble sample_size;
  if (scan_double(cursor, &sample_size)) {
    state.input_kind = HAPLOTYPE_FREQUENCIES;
    state.sample_size = sample_size.value;
    read_haplotype_frequencies(state, file, sample_size);
    return;
  }

  state.input_kind = GENOTYPE_TABLE;
  state.sample_size = 0;
  read_genotype_table(state, file, row_totals, column_totals);
  normalise_allele_counts(state);
  genotype_table_statistics(state, row_totals, column_totals);
}
