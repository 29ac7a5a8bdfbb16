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
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace hapdis {

namespace {

// 0-based index of the unordered genotype a/b of alleles numbered from 1.
std::size_t genotype_of(int a, int b) {
  // The larger allele goes first and both shift to base 0, so 1/3 and 3/1 both become {2, 0}.
  // Neither allele may be 0 here, since a missing allele would become -1.
  return genotype_order({std::max(a, b) - 1, std::min(a, b) - 1});
}

// Lists the genotypes by high allele, then low: (0,0), (1,0), (1,1), (2,0) and so on, which puts
// {high, low} at high * (high + 1) / 2 + low. Three alleles give 6 entries.
std::vector<Genotype> all_genotypes(int k) {
  std::vector<Genotype> genotypes;
  for (int high = 0; high < k; ++high) {
    for (int low = 0; low <= high; ++low) genotypes.push_back({high, low});
  }
  return genotypes;
}

std::unique_ptr<double, FreeDeleter> zeroed(std::size_t cells) {
  // calloc may return null for a size of zero, so an empty table still asks for one cell.
  return std::unique_ptr<double, FreeDeleter>(
      static_cast<double*>(std::calloc(cells == 0 ? 1 : cells, sizeof(double))));
}

[[noreturn]] void fail(const std::string& message) {
  std::fputs(message.c_str(), stdout);
  std::exit(1);
}

// A whole line, however long, without its '\n'; false at the end of the file.
struct Line {
  // getline allocates this buffer and may move it when a longer line arrives, so a pointer into
  // text is valid only until the next read.
  char* text = nullptr;
  std::size_t capacity = 0;
  std::string word;  // room for the "%s" of a record line
  long number = 0;

  bool read(std::FILE* file) {
    const ssize_t length = getline(&text, &capacity, file);
    if (length < 0) return false;
    // The last line of a file may end without a newline, so its final character must be checked
    // before it is cut.
    if (length > 0 && text[length - 1] == '\n') text[length - 1] = '\0';
    // "%s" has no width limit in the record format; a word can be as long as the line, plus one
    // byte for the terminating NUL.
    if (word.size() < static_cast<std::size_t>(length) + 1) {
      word.resize(static_cast<std::size_t>(length) + 1);
    }
    ++number;
    return true;
  }
  ~Line() { std::free(text); }
};

// "%1s" skips white space and needs one character to convert, so it returns 1 only if the line
// holds something else; probe has room for that character and the NUL.
bool blank_line(const char* text) {
  char probe[2];
  return std::sscanf(text, "%1s", probe) != 1;
}

void check_allele(int value, int locus, long line) {
  // 0 passes because it marks a missing allele; the caller must sort such records out before
  // indexing.
  if (value < 0 || value > MAX_ALLELES) {
    char message[256];
    std::snprintf(message, sizeof message,
                  "Sorry, allele %d at locus %d on line %ld is out of range: alleles are numbered "
                  "from 1 to %d, and 0 marks a missing allele\n",
                  value, locus, line, MAX_ALLELES);
    fail(message);
  }
}

void read_records(PairFile& input, std::FILE* file, Line& line) {
  // The allele numbers are known only after the last record, so the table takes its largest size
  // at once and keeps a fixed stride. Cells beyond the alleles seen stay 0.
  input.counts = zeroed(static_cast<std::size_t>(MAX_GENOTYPES) * MAX_GENOTYPES);
  input.row_stride = MAX_GENOTYPES;
  double* const counts = input.counts.get();
  double individuals = 0;
  int incomplete = 0;
  long records = 0;
  bool have_line = true;  // the first line is already in line
  while (have_line) {
    int a1, a2, b1, b2;
    // Leaving here keeps have_line true, which tells the code after the loop that a line was
    // refused; at the end of the file it is false instead.
    if (std::sscanf(line.text, "%s %d %d %d %d", line.word.data(), &a1, &a2, &b1, &b2) != 5) break;
    check_allele(a1, 1, line.number);
    check_allele(a2, 1, line.number);
    check_allele(b1, 2, line.number);
    check_allele(b2, 2, line.number);
    ++records;
    if (a1 == 0 || a2 == 0 || b1 == 0 || b2 == 0) {
      ++incomplete;
    } else {
      // Only complete records raise the allele numbers: "x 0 5 1 1" counts as incomplete and its
      // allele 5 leaves alleles1 as it was.
      input.alleles1 = std::max(input.alleles1, std::max(a1, a2));
      input.alleles2 = std::max(input.alleles2, std::max(b1, b2));
      counts[genotype_of(a1, a2) * MAX_GENOTYPES + genotype_of(b1, b2)] += 1;
      individuals += 1;
    }
    have_line = line.read(file);
  }
  if (have_line) {
    // The search below moves line.number on, so the refused line's number is kept for the message.
    // Blank lines up to the end of the file give no warning.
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
  std::printf("%.0f individuals with full genotypic information and %d not.\n", individuals,
              incomplete);
  if (individuals == 0) {
    fail("Sorry, no individual has full genotypic information: there is nothing to analyse\n");
  }
}

// The next count of the table, as fscanf("%lf") would read it across line ends.
class CountReader {
 public:
  CountReader(std::FILE* file, Line& line, TableReader how) : file_(file), line_(line), how_(how) {}

  bool next(double* value) {
    // The stream already stands after the first line, which getline took. This path leaves line_
    // alone, so its line number no longer advances.
    if (how_ == TableReader::FSCANF) return std::fscanf(file_, "%lf", value) == 1;
    for (;;) {
      int consumed = 0;
      // The result separates three cases: 1 is a count, with consumed telling how far to move on;
      // 0 is text that is no number; EOF means the line is used up.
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

void read_table(PairFile& input, std::FILE* file, Line& line, TableReader how) {
  CountReader counts(file, line, how);
  // Two alleles at locus 1 and three at locus 2 make 3 * 6 = 18 counts.
  const std::size_t wanted = static_cast<std::size_t>(genotype_count(input.alleles1)) *
                             static_cast<std::size_t>(genotype_count(input.alleles2));
  input.counts = zeroed(wanted);
  input.row_stride = static_cast<std::size_t>(genotype_count(input.alleles2));
  std::size_t read = 0;
  double sample_size = 0;
  double value = 0;
  // The size is tested first, so nothing is read past the last wanted count and later numbers in
  // the file are ignored.
  while (read < wanted && counts.next(&value)) {
    // "%lf" also accepts "nan" and "inf", which would spoil every sum they enter.
    if (!std::isfinite(value) || value < 0) {
      fail("Sorry, a genotype count is not a finite number of 0 or more\n");
    }
    input.counts.get()[read++] = value;
    sample_size += value;
  }
  if (read < wanted) {
    std::fprintf(stderr,
                 "The genotype table ends after %zu of its %zu counts: the remaining counts are "
                 "taken as 0\n",
                 read, wanted);
  }
  // An allele number of 0 makes an empty table, whose sum of 0 ends the run here.
  if (!(sample_size > 0)) {
    fail("Sorry, the genotype counts sum to " + std::to_string(sample_size) +
         ": there is nothing to analyse\n");
  }
}

void read_haplotypes(PairFile& input, std::FILE* file, Line& line) {
  const int wanted = input.alleles1 * input.alleles2;
  input.hap_freq.assign(static_cast<std::size_t>(wanted), 0.0);
  int stored = 0;
  // Each line gives one frequency, its first number; whatever follows on that line is ignored.
  while (stored < wanted && line.read(file)) {
    double value;
    // A blank line or a word ends the list. The frequencies not reached keep their 0 and the
    // analysis goes on after a message.
    if (std::sscanf(line.text, "%lf", &value) != 1) break;
    if (!std::isfinite(value)) fail("Sorry, a haplotype frequency is not a finite number\n");
    input.hap_freq[static_cast<std::size_t>(stored++)] = value;
  }
  if (stored < wanted) std::fprintf(stderr, "I need %d haplotype frequencies\n", wanted);
  std::printf("%d haplotype frequencies based on a sample of %.0f diploid individuals\n", stored,
              input.sample_size);
  // The negated comparison also catches NaN, for which every ordering test is false; infinity
  // needs its own test.
  if (!(input.sample_size > 0) || !std::isfinite(input.sample_size)) {
    fail("Sorry, the sample size is not a positive finite number: there is nothing to analyse\n");
  }
}

// Must run before the counts are used to size a table or the haplotype list.
void check_allele_count(int count, int locus) {
  if (count < 0 || count > MAX_ALLELES) {
    fail("Sorry, the number of alleles at locus " + std::to_string(locus) + " is " +
         std::to_string(count) + " on line 1, but it must lie between 0 and " +
         std::to_string(MAX_ALLELES) + "\n");
  }
}

}  // namespace

PairFile read_input_baseline(const char* path, TableReader how) {
  PairFile input;
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) fail(std::string("Sorry, I cannot open file ") + path + "\n");
  Line line;
  if (!line.read(file)) fail("Sorry, but what type of file is this ?\n");
  int a1, a2, b1, b2;
  double n;
  // The formats are tried from the most demanding to the least, because a shorter one also matches
  // a longer line: "7 1 2 1 1" would pass as two counts and a sample size, and "2 3 100" as a
  // table header.
  if (std::sscanf(line.text, "%s %d %d %d %d", line.word.data(), &a1, &a2, &b1, &b2) == 5) {
    input.kind = InputKind::GENOTYPE_RECORDS;
    read_records(input, file, line);
  } else if (std::sscanf(line.text, "%d%d%lf", &input.alleles1, &input.alleles2, &n) == 3) {
    check_allele_count(input.alleles1, 1);
    check_allele_count(input.alleles2, 2);
    input.kind = InputKind::HAPLOTYPE_FREQUENCIES;
    input.sample_size = n;
    read_haplotypes(input, file, line);
    // Haplotype input has no genotype table, so it returns without the genotype lists.
    std::fclose(file);
    return input;
  } else if (std::sscanf(line.text, "%d%d", &input.alleles1, &input.alleles2) == 2) {
    check_allele_count(input.alleles1, 1);
    check_allele_count(input.alleles2, 2);
    input.kind = InputKind::GENOTYPE_TABLE;
    read_table(input, file, line, how);
  } else {
    fail("Sorry, but what type of file is this ?\n");
  }
  std::fclose(file);
  // Built only now because for records the allele numbers come out of the reading itself.
  input.row_genotypes = all_genotypes(input.alleles1);
  input.column_genotypes = all_genotypes(input.alleles2);
  return input;
}

}  // namespace hapdis
