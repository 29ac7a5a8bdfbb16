// The straightforward genotype and frequency reader: each line whole with
// getline, converted with sscanf, the counts of a genotype table one by one
// with sscanf("%lf%n") along each line; or, as a second yardstick, the table
// with fscanf("%lf") on the stream.
// Fatal input errors print their message and end the process with status 1.
#include "baseline/baseline_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/types.h>

#include "genotype/genotype_tests.h"

namespace {

using GenotypeTotals = std::array<double, MAX_GENOTYPES>;

[[noreturn]] void fail(const std::string& message) {
  std::fputs(message.c_str(), stdout);
  std::exit(1);
}

// A whole line, however long, without its '\n'; false at the end of the file.
struct Line {
  char* text = nullptr;
  std::size_t capacity = 0;
  std::string word;  // room for the "%s" of a record line
  long number = 0;

  bool read(std::FILE* file) {
    const ssize_t length = getline(&text, &capacity, file);
    if (length < 0) return false;
    if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
    if (word.size() < static_cast<std::size_t>(length) + 1) {
      word.resize(static_cast<std::size_t>(length) + 1);
    }
    ++number;
    return true;
  }
  ~Line() { std::free(text); }
};

bool blank_line(const char* text) {
  char probe[2];
  return std::sscanf(text, "%1s", probe) != 1;
}

void check_allele(int value, int locus, long line) {
  if (value < 0 || value > MAX_ALLELES) {
    char message[256];
    std::snprintf(message, sizeof message,
                  "Sorry, allele %d at locus %d on line %ld is out of range: alleles are numbered "
                  "from 1 to %d, and 0 marks a missing allele\n",
                  value, locus, line, MAX_ALLELES);
    fail(message);
  }
}

void read_records(AnalysisState& state, std::FILE* file, Line& line, GenotypeTotals& row_totals,
                  GenotypeTotals& column_totals) {
  state.alleles1 = state.alleles2 = 0;
  state.sample_size = 0;
  int incomplete = 0;
  long records = 0;
  bool have_line = true;  // the first line is already in line
  while (have_line) {
    int a1, a2, b1, b2;
    if (std::sscanf(line.text, "%s %d %d %d %d", line.word.data(), &a1, &a2, &b1, &b2) != 5) break;
    check_allele(a1, 1, line.number);
    check_allele(a2, 1, line.number);
    check_allele(b1, 2, line.number);
    check_allele(b2, 2, line.number);
    ++records;
    if (a1 == 0 || a2 == 0 || b1 == 0 || b2 == 0) {
      ++incomplete;
    } else {
      state.allele_freq1[static_cast<std::size_t>(a1 - 1)] += 1;
      state.allele_freq1[static_cast<std::size_t>(a2 - 1)] += 1;
      if (std::max(a1, a2) > state.alleles1) state.alleles1 = std::max(a1, a2);
      state.allele_freq2[static_cast<std::size_t>(b1 - 1)] += 1;
      state.allele_freq2[static_cast<std::size_t>(b2 - 1)] += 1;
      if (std::max(b1, b2) > state.alleles2) state.alleles2 = std::max(b1, b2);
      state.genotype_counts[static_cast<std::size_t>(genotype_index(a1, a2))]
                           [static_cast<std::size_t>(genotype_index(b1, b2))] += 1;
      state.sample_size += 1;
    }
    have_line = line.read(file);
  }
  if (have_line) {
    const long stop = line.number;
    bool more = !blank_line(line.text);
    while (!more && line.read(file)) more = !blank_line(line.text);
    if (more) {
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
  for (int r = 0; r < genotype_count(state.alleles1); ++r) {
    for (int c = 0; c < genotype_count(state.alleles2); ++c) {
      const double count = state.genotype_counts[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      row_totals[static_cast<std::size_t>(r)] += count;
      column_totals[static_cast<std::size_t>(c)] += count;
    }
  }
}

// The next count of the table, as fscanf("%lf") would read it across line ends.
class CountReader {
 public:
  CountReader(std::FILE* file, Line& line, TableReader how) : file_(file), line_(line), how_(how) {}

  bool next(double* value) {
    if (how_ == TableReader::FSCANF) return std::fscanf(file_, "%lf", value) == 1;
    for (;;) {
      int consumed = 0;
      const int converted = std::sscanf(at_, "%lf%n", value, &consumed);
      if (converted == 1) {
        at_ += consumed;
        return true;
      }
      if (converted == 0 || !line_.read(file_)) return false;  // not a number, or the end
      at_ = line_.text;  // only white space was left: on to the next line
    }
  }

 private:
  std::FILE* file_;
  Line& line_;
  TableReader how_;
  const char* at_ = "";
};

void read_table(AnalysisState& state, std::FILE* file, Line& line, TableReader how,
                GenotypeTotals& row_totals, GenotypeTotals& column_totals) {
  CountReader counts(file, line, how);
  const int k1 = state.alleles1, k2 = state.alleles2;
  const int wanted = genotype_count(k1) * genotype_count(k2);
  int read = 0;
  bool reading = true;
  int r = 0;
  for (int i = 1; i <= k1; ++i) {
    for (int j = 1; j <= i; ++j, ++r) {
      int c = 0;
      for (int k = 1; k <= k2; ++k) {
        for (int l = 1; l <= k; ++l, ++c) {
          double value = 0;
          if (!reading || !counts.next(&value)) {
            reading = false;
            continue;
          }
          if (!std::isfinite(value) || value < 0) {
            fail("Sorry, a genotype count is not a finite number of 0 or more\n");
          }
          ++read;
          state.genotype_counts[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = value;
          state.sample_size += value;
          state.allele_freq1[static_cast<std::size_t>(i - 1)] += value;
          state.allele_freq1[static_cast<std::size_t>(j - 1)] += value;
          state.allele_freq2[static_cast<std::size_t>(k - 1)] += value;
          state.allele_freq2[static_cast<std::size_t>(l - 1)] += value;
          row_totals[static_cast<std::size_t>(r)] += value;
          column_totals[static_cast<std::size_t>(c)] += value;
        }
      }
    }
  }
  if (read < wanted) {
    std::fprintf(stderr,
                 "The genotype table ends after %d of its %d counts: the remaining counts are "
                 "taken as 0\n",
                 read, wanted);
  }
  if (!(state.sample_size > 0)) {
    fail("Sorry, the genotype counts sum to " + std::to_string(state.sample_size) +
         ": there is nothing to analyse\n");
  }
}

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

void read_haplotypes(AnalysisState& state, std::FILE* file, Line& line) {
  const int wanted = state.alleles1 * state.alleles2;
  int stored = 0;
  while (stored < wanted && line.read(file)) {
    double value;
    if (std::sscanf(line.text, "%lf", &value) != 1) break;
    if (!std::isfinite(value)) fail("Sorry, a haplotype frequency is not a finite number\n");
    state.hap_freq[static_cast<std::size_t>(stored++)] = value;
  }
  if (stored < wanted) std::fprintf(stderr, "I need %d haplotype frequencies\n", wanted);
  std::printf("%d haplotype frequencies based on a sample of %.0f diploid individuals\n", stored,
              state.sample_size);
  if (!(state.sample_size > 0) || !std::isfinite(state.sample_size)) {
    fail("Sorry, the sample size is not a positive finite number: there is nothing to analyse\n");
  }
  for (int i = 1; i <= state.alleles1; ++i) {
    double sum = 0;
    for (int j = 1; j <= state.alleles2; ++j) sum += haplotype_freq(state, i, j);
    state.allele_freq1[static_cast<std::size_t>(i - 1)] = sum;
  }
  for (int j = 1; j <= state.alleles2; ++j) {
    double sum = 0;
    for (int i = 1; i <= state.alleles1; ++i) sum += haplotype_freq(state, i, j);
    state.allele_freq2[static_cast<std::size_t>(j - 1)] = sum;
  }
}

void check_allele_count(int count, int locus) {
  if (count < 0 || count > MAX_ALLELES) {
    fail("Sorry, the number of alleles at locus " + std::to_string(locus) + " is " +
         std::to_string(count) + " on line 1, but it must lie between 0 and " +
         std::to_string(MAX_ALLELES) + "\n");
  }
}

}  // namespace

void read_input_baseline(AnalysisState& state, const char* path, TableReader how) {
  state.allele_freq1.fill(0);
  state.allele_freq2.fill(0);
  GenotypeTotals row_totals{};
  GenotypeTotals column_totals{};
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) fail(std::string("Sorry, I cannot open file ") + path + "\n");
  Line line;
  if (!line.read(file)) fail("Sorry, but what type of file is this ?\n");
  int a1, a2, b1, b2;
  double n;
  if (std::sscanf(line.text, "%s %d %d %d %d", line.word.data(), &a1, &a2, &b1, &b2) == 5) {
    state.input_kind = GENOTYPE_RECORDS;
    read_records(state, file, line, row_totals, column_totals);
  } else if (std::sscanf(line.text, "%d%d%lf", &state.alleles1, &state.alleles2, &n) == 3) {
    check_allele_count(state.alleles1, 1);
    check_allele_count(state.alleles2, 2);
    state.input_kind = HAPLOTYPE_FREQUENCIES;
    state.sample_size = n;
    read_haplotypes(state, file, line);
    std::fclose(file);
    return;
  } else if (std::sscanf(line.text, "%d%d", &state.alleles1, &state.alleles2) == 2) {
    check_allele_count(state.alleles1, 1);
    check_allele_count(state.alleles2, 2);
    state.input_kind = GENOTYPE_TABLE;
    state.sample_size = 0;
    read_table(state, file, line, how, row_totals, column_totals);
  } else {
    fail("Sorry, but what type of file is this ?\n");
  }
  std::fclose(file);
  normalise_allele_counts(state);
  genotype_table_statistics(state, row_totals, column_totals);
}

