// The input reader: recognising the kind of a file from its first line, and
// reading haplotype frequencies, genotype records and genotype tables into the
// analysis record, with the summary lines, warnings and fatal messages.
#include "input/read_input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// What one read_input call printed, and the message of its InputError if any.
struct Outcome {
  std::string out;
  std::string err;
  bool failed = false;
  std::string message;
};

Outcome read_path(AnalysisState& state, const char* path) {
  Outcome outcome;
  outcome.out = stdout_of([&] {
    outcome.err = stderr_of([&] {
      try {
        read_input(state, path);
      } catch (const InputError& error) {
        outcome.failed = true;
        outcome.message = error.what();
      }
    });
  });
  return outcome;
}

Outcome read_text(AnalysisState& state, const std::string& contents) {
  const TempFile file(contents);
  return read_path(state, file.path());
}

const std::string what_type = "Sorry, but what type of file is this ?\n";

std::string allele_count_error(int locus, const std::string& value) {
  return "Sorry, the number of alleles at locus " + std::to_string(locus) + " is " + value +
         " on line 1, but it must lie between 0 and 50\n";
}

std::string allele_error(const std::string& value, int locus, int line) {
  return "Sorry, allele " + value + " at locus " + std::to_string(locus) + " on line " +
         std::to_string(line) +
         " is out of range: alleles are numbered from 1 to 50, and 0 marks a missing allele\n";
}

std::string summary(int stored, const std::string& sample) {
  return std::to_string(stored) + " haplotype frequencies based on a sample of " + sample +
         " diploid individuals\n";
}

// ---- kinds ----------------------------------------------------------------

TEST(ReadInput, RecognisesTheKindFromTheFirstLine) {
  const std::string four = "0.1\n0.2\n0.3\n0.4\n";
  struct Case {
    std::string contents;
    int kind;             // expected input_kind, -1 when not recognised
    std::string message;  // the fatal message, empty when the file is read
  };
  const Case cases[] = {
      {"2 2 481\n" + four, HAPLOTYPE_FREQUENCIES, ""},
      {"2 2 481 0.4\n" + four, HAPLOTYPE_FREQUENCIES, ""},  // four fields: no record
      {"2 2 481 1\n" + four, HAPLOTYPE_FREQUENCIES, ""},
      {"2 2\t481\r\n0.1\r\n0.2\r\n0.3\r\n0.4\r\n", HAPLOTYPE_FREQUENCIES, ""},
      {"2 2\n1 2 3 4 5 6 7 8 9\n", GENOTYPE_TABLE, ""},
      {"2 2\r\n1 2 3 4 5 6 7 8 9\r\n", GENOTYPE_TABLE, ""},
      {"2 2 x\n1 2 3 4 5 6 7 8 9\n", GENOTYPE_TABLE, ""},
      {"x 1 2 1 2\n", GENOTYPE_RECORDS, ""},
      {"2.5 2 1 2 1\n", GENOTYPE_RECORDS, ""},  // any word, even a number
      // Five numbers make a record, so 481 is an allele at locus 1.
      {"2 2 481 1 2\n", GENOTYPE_RECORDS, allele_error("481", 1, 1)},
      {"", -1, what_type},
      {"\n2 2 481\n" + four, -1, what_type},
      {" \t \n", -1, what_type},
      {"5\n", -1, what_type},
      {"hello world\n", -1, what_type},
      {"x 1 2 3\n", -1, what_type},
      {"1.5 2 2\n", -1, what_type},
      {"2,2,481\n", -1, what_type},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.contents));
    const auto state = make_state();
    const Outcome outcome = read_text(*state, c.contents);
    EXPECT_EQ(outcome.failed, !c.message.empty());
    EXPECT_EQ(outcome.message, c.message);
    if (c.kind >= 0) {
      EXPECT_EQ(state->input_kind, c.kind);
    }
    if (c.kind == HAPLOTYPE_FREQUENCIES) {
      EXPECT_EQ(state->alleles1, 2);
      EXPECT_EQ(state->alleles2, 2);
      EXPECT_EQ(state->sample_size, 481);
      EXPECT_EQ(outcome.out, summary(4, "481"));
    }
    if (c.kind == GENOTYPE_TABLE && !outcome.failed) {
      EXPECT_EQ(state->sample_size, 45);
      EXPECT_EQ(outcome.out, "");
    }
  }
}

// A missing file, and a folder: it opens for reading on Linux, but it is not a
// file to read lines from.
TEST(ReadInput, AFileThatCannotBeOpened) {
  const std::string missing = "/nonexistent-hapdis-folder/input.txt";
  char folder[] = "/tmp/hapdis-test-folder-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  for (const std::string& path : {missing, std::string(folder)}) {
    SCOPED_TRACE(path);
    const auto state = make_state();
    const Outcome outcome = read_path(*state, path.c_str());
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message, "Sorry, I cannot open file " + path + "\n");
    EXPECT_EQ(outcome.out, "");
  }
  std::filesystem::remove(folder);
}

// ---- haplotype frequencies --------------------------------------------------

TEST(ReadInput, HaplotypeFrequenciesAreStoredInFileOrder) {
  struct Case {
    std::string contents;
    std::vector<double> hap;  // the first K1*K2 slots, then one slot that must stay 0
    std::string out;
    std::string err;
  };
  const std::string need4 = "I need 4 haplotype frequencies\n";
  const Case cases[] = {
      {"2 2 481\n0.1\n0.2\n", {0.1, 0.2, 0, 0, 0}, summary(2, "481"), need4},
      {"2 2 481\n0.1\n0.2\n\n0.3\n0.4\n", {0.1, 0.2, 0, 0, 0}, summary(2, "481"), need4},
      {"2 2 481\n0.1\n0.2\n \t\n0.3\n0.4\n", {0.1, 0.2, 0, 0, 0}, summary(2, "481"), need4},
      {"2 2 481\n0.1\n0.2\nabc\n0.3\n0.4\n", {0.1, 0.2, 0, 0, 0}, summary(2, "481"), need4},
      // Lines past the fourth frequency are never read.
      {"2 2 481\n0.1\n0.2\n0.3\n0.4\n0.5\nnan\nwords\n",
       {0.1, 0.2, 0.3, 0.4, 0},
       summary(4, "481"),
       ""},
      {"2 2 481\n0.25 0.30\n0.1\n0.2 7\n0.3x\n", {0.25, 0.1, 0.2, 0.3, 0}, summary(4, "481"), ""},
      // Used unchanged: a sum of 0.98, values outside [0, 1].
      {"2 2 100\n0.2\n0.3\n0.25\n0.23\n", {0.2, 0.3, 0.25, 0.23, 0}, summary(4, "100"), ""},
      {"2 2 100\n1.5\n-0.5\n0.25\n-0.25\n", {1.5, -0.5, 0.25, -0.25, 0}, summary(4, "100"), ""},
      {"2 2 100\r\n\t0.5\r\n  0.25\r\n1e-1\r\n0x1p-3\r\n",
       {0.5, 0.25, 0.1, 0.125, 0},
       summary(4, "100"),
       ""},
      {"2 3 100\n1\n2\n3\n4\n5\n6\n", {1, 2, 3, 4, 5, 6, 0}, summary(6, "100"), ""},
      {"3 2 100\n1\n2\n3\n4\n5\n6\n", {1, 2, 3, 4, 5, 6, 0}, summary(6, "100"), ""},
      {"50 50 100\n0.5\n", {}, summary(1, "100"), "I need 2500 haplotype frequencies\n"},
      {"0 2 10\n0.5\n", {0}, summary(0, "10"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.contents));
    const auto state = make_state();
    const Outcome outcome = read_text(*state, c.contents);
    ASSERT_FALSE(outcome.failed) << outcome.message;
    EXPECT_EQ(state->input_kind, HAPLOTYPE_FREQUENCIES);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    for (std::size_t slot = 0; slot < c.hap.size(); ++slot) {
      EXPECT_EQ(state->hap_freq[slot], c.hap[slot]) << "slot " << slot;
    }
    // The allele frequencies are the margins of the table, rows of length K2,
    // each summed from 0 in order.
    const int k1 = state->alleles1;
    const int k2 = state->alleles2;
    if (c.hap.size() != static_cast<std::size_t>(k1 * k2) + 1) continue;
    for (int i = 0; i < k1; ++i) {
      double row = 0;
      for (int j = 0; j < k2; ++j) row += c.hap[static_cast<std::size_t>(i * k2 + j)];
      EXPECT_EQ(state->allele_freq1[static_cast<std::size_t>(i)], row)
          << "locus 1 allele " << i + 1;
    }
    for (int j = 0; j < k2; ++j) {
      double column = 0;
      for (int i = 0; i < k1; ++i) column += c.hap[static_cast<std::size_t>(i * k2 + j)];
      EXPECT_EQ(state->allele_freq2[static_cast<std::size_t>(j)], column)
          << "locus 2 allele " << j + 1;
    }
    EXPECT_EQ(state->allele_freq1[static_cast<std::size_t>(k1)], 0);
  }
}

TEST(ReadInput, MarginsOfATwoByThreeTable) {
  const auto state = make_state();
  const Outcome outcome = read_text(*state, "2 3 100\n1\n2\n3\n4\n5\n6\n");
  ASSERT_FALSE(outcome.failed);
  // Rows (1,1..3) = 1 2 3 and (2,1..3) = 4 5 6.
  EXPECT_EQ(state->allele_freq1[0], 6);
  EXPECT_EQ(state->allele_freq1[1], 15);
  EXPECT_EQ(state->allele_freq2[0], 5);
  EXPECT_EQ(state->allele_freq2[1], 7);
  EXPECT_EQ(state->allele_freq2[2], 9);
}

TEST(ReadInput, FractionalSampleSizeIsPrintedRoundedAndKept) {
  const auto state = make_state();
  const Outcome outcome = read_text(*state, "2 2 480.6\n0.25\n0.25\n0.25\n0.25\n");
  ASSERT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.out, summary(4, "481"));
  EXPECT_EQ(state->sample_size, 480.6);
}

TEST(ReadInput, RejectsHeadersAndFrequenciesOutsideTheTables) {
  const std::string four = "0.25\n0.25\n0.25\n0.25\n";
  const std::string positive = " is not a positive finite number: there is nothing to analyse\n";
  struct Case {
    std::string contents;
    std::string message;
    const char* out;  // what is printed before the error, nullptr when not checked
  };
  const Case cases[] = {
      {"51 2 100\n" + four, allele_count_error(1, "51"), ""},
      {"2 -1 100\n" + four, allele_count_error(2, "-1"), ""},
      {"2147483648 2 100\n" + four, allele_count_error(1, "2147483648"), ""},
      {"2 99999999999999999999\n1\n", allele_count_error(2, "99999999999999999999"), ""},
      {"51 2\n1 2 3\n", allele_count_error(1, "51"), ""},
      // Nothing to analyse: rejected after the summary line.
      {"2 2 0\n" + four, "Sorry, the sample size 0 on line 1" + positive,
       "4 haplotype frequencies based on a sample of 0 diploid individuals\n"},
      {"2 2 -3\n" + four, "Sorry, the sample size -3 on line 1" + positive,
       "4 haplotype frequencies based on a sample of -3 diploid individuals\n"},
      {"2 2 nan\n" + four, "Sorry, the sample size nan on line 1" + positive, nullptr},
      {"2 2 100\n0.25\nnan\n0.25\n0.25\n",
       "Sorry, the haplotype frequency nan on line 3 is not a finite number\n", nullptr},
      {"2 2 100\n0.25\n0.25\n-inf\n0.25\n",
       "Sorry, the haplotype frequency -inf on line 4 is not a finite number\n", nullptr},
      {"2 2 100\n1e400\n",
       "Sorry, the haplotype frequency 1e400 on line 2 is not a finite number\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.contents));
    const auto state = make_state();
    const Outcome outcome = read_text(*state, c.contents);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message, c.message);
    if (c.out != nullptr) {
      EXPECT_EQ(outcome.out, c.out);
    }
  }
}

// ---- genotype records -------------------------------------------------------

TEST(ReadInput, ThreeRecordsOneOfThemIncomplete) {
  const auto state = make_state();
  const Outcome outcome = read_path(*state, data_path("records-three.txt").c_str());
  ASSERT_FALSE(outcome.failed) << outcome.message;
  EXPECT_EQ(outcome.out, "2 individuals with full genotypic information and 1 not.\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(state->input_kind, GENOTYPE_RECORDS);
  EXPECT_EQ(state->sample_size, 2);
  EXPECT_EQ(state->alleles1, 2);
  EXPECT_EQ(state->alleles2, 2);
  EXPECT_EQ(state->genotype_counts[1][0], 1);  // a: 2/1 and 1/1
  EXPECT_EQ(state->genotype_counts[2][1], 1);  // b: 2/2 and 2/1
  double total = 0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) total += state->genotype_counts[r][c];
  }
  EXPECT_EQ(total, 2);
  EXPECT_EQ(state->allele_freq1[0], 0.25);
  EXPECT_EQ(state->allele_freq1[1], 0.75);
  EXPECT_EQ(state->allele_freq2[0], 0.75);
  EXPECT_EQ(state->allele_freq2[1], 0.25);
  EXPECT_EQ(state->present1, 2);
  EXPECT_EQ(state->present2, 2);
}

TEST(ReadInput, RecordAllelesInEitherOrderAndAbsentAlleles) {
  {
    const auto state = make_state();
    const Outcome outcome = read_text(*state, "x 2 1 3 1\ny 1 2 1 3\n");
    ASSERT_FALSE(outcome.failed) << outcome.message;
    EXPECT_EQ(state->alleles1, 2);
    EXPECT_EQ(state->alleles2, 3);
    EXPECT_EQ(state->genotype_counts[1][3], 2);  // 2/1 with 3/1, both times
  }
  {
    // The largest allele at locus 1 is 4, and allele 3 never occurs.
    const auto state = make_state();
    const Outcome outcome = read_text(*state, "p 4 1 1 1\nq 2 4 1 2\n");
    ASSERT_FALSE(outcome.failed) << outcome.message;
    EXPECT_EQ(state->alleles1, 4);
    EXPECT_EQ(state->allele_freq1[0], 0.25);
    EXPECT_EQ(state->allele_freq1[1], 0.25);
    EXPECT_EQ(state->allele_freq1[2], 0);
    EXPECT_EQ(state->allele_freq1[3], 0.5);
    EXPECT_EQ(state->present1, 3);
    EXPECT_EQ(state->present2, 2);
    EXPECT_EQ(state->genotype_counts[6][0], 1);  // 4/1 with 1/1
    EXPECT_EQ(state->genotype_counts[7][1], 1);  // 4/2 with 2/1
  }
  {
    // Allele 50 is the largest there is.
    const auto state = make_state();
    const Outcome outcome = read_text(*state, "z 50 50 50 1\n");
    ASSERT_FALSE(outcome.failed) << outcome.message;
    EXPECT_EQ(state->alleles1, 50);
    EXPECT_EQ(state->alleles2, 50);
    EXPECT_EQ(state->genotype_counts[1274][1225], 1);  // 50/50 with 50/1
    EXPECT_EQ(state->allele_freq1[49], 1);
    EXPECT_EQ(state->present1, 1);
    EXPECT_EQ(state->present2, 2);
    EXPECT_EQ(state->genotype_df, 0);
  }
}

TEST(ReadInput, RecordReadingStopsAtTheFirstLineThatIsNotARecord) {
  struct Case {
    std::string contents;
    double sample_size;
    std::string out;
    std::string err;
  };
  const std::string long_id(100, 'q');
  const auto stop = [](int line, int records) {
    return "Genotype records end at line " + std::to_string(line) +
           ", which is not an identifier and four alleles: " + std::to_string(records) +
           " records were read and the rest of the file is ignored\n";
  };
  const auto line = [](int full, int not_full) {
    return std::to_string(full) + " individuals with full genotypic information and " +
           std::to_string(not_full) + " not.\n";
  };
  const Case cases[] = {
      {"a 1 1 1 1\nb 1 2 1 2\nshort 1 1 1\nc 2 2 2 2\n", 2, line(2, 0), stop(3, 2)},
      {"a 1 1 1 1\nb 0 2 1 2\n\nc 2 2 2 2\n", 1, line(1, 1), stop(3, 2)},
      // Nothing after the stop is read, not even an allele out of range.
      {"a 1 1 1 1\nshort\nc 99 1 1 1\n", 1, line(1, 0), stop(2, 1)},
      {"a 1 1 1 1\n\n \t\n\nb 2 2 2 2", 1, line(1, 0), stop(2, 1)},
      // Trailing blank lines lose nothing: no warning.
      {"a 1 1 1 1\nb 0 1 1 1\n\n  \t\n\n", 1, line(1, 1), ""},
      {"a 1 1 1 1\r\nb 2 2 2 2\r\n\r\n", 2, line(2, 0), ""},
      {"a 1 1 1 1\nb 2 2 2 2", 2, line(2, 0), ""},
      {"a 1 2 1 2 extra words\nb\t2\t2\t2\t2 9\n", 2, line(2, 0), ""},
      {long_id + " 1 2 2 2\n" + long_id + "x 2 1 2 2\n", 2, line(2, 0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.contents));
    const auto state = make_state();
    const Outcome outcome = read_text(*state, c.contents);
    ASSERT_FALSE(outcome.failed) << outcome.message;
    EXPECT_EQ(state->sample_size, c.sample_size);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
  // The long identifiers did not disturb the alleles: both records are 2/1 with 2/2.
  const auto state = make_state();
  ASSERT_FALSE(read_text(*state, long_id + " 1 2 2 2\n" + long_id + "x 2 1 2 2\n").failed);
  EXPECT_EQ(state->genotype_counts[1][2], 2);
}

TEST(ReadInput, RejectsAllelesOutsideTheTables) {
  struct Case {
    std::string contents;
    std::string message;
  };
  const Case cases[] = {
      {"a 1 1 1 1\nb 1 51 1 1\n", allele_error("51", 1, 2)},
      {"a 1 1 1 1\nb 0 1 -1 1\n", allele_error("-1", 2, 2)},  // in an incomplete record
      {"a 1 1 1 1\nb 1 1\t2 99999999999\n", allele_error("99999999999", 2, 2)},
      {"a 1 1 1 1\nb 0 1\t2 99999999999\n", allele_error("99999999999", 2, 2)},
      {"a 1 1 1 1\nb 51 0 1 1\n", allele_error("51", 1, 2)},
      {"a 1 1 1 1\nb 1 1 1 1\nc 0 0 0 -2147483649\n", allele_error("-2147483649", 2, 3)},
      {"a 2147483648 1 1 1\n", allele_error("2147483648", 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.contents));
    const auto state = make_state();
    const Outcome outcome = read_text(*state, c.contents);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.out, "");
  }
}

TEST(ReadInput, NoCompleteRecordIsFatalAfterTheSummaryLine) {
  const auto state = make_state();
  const Outcome outcome = read_text(*state, "a 0 1 1 1\nb 1 1 0 0\n");
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.out, "0 individuals with full genotypic information and 2 not.\n");
  EXPECT_EQ(outcome.message,
            "Sorry, no individual has full genotypic information: there is nothing to analyse\n");
}

// ---- genotype tables --------------------------------------------------------

// The alleles of the genotype with 0-based index g, found by counting through
// 1/1, 2/1, 2/2, 3/1, ...
std::pair<int, int> genotype_alleles(int g) {
  for (int high = 1;; ++high) {
    if (g < high) return {high, g + 1};
    g -= high;
  }
}

TEST(ReadInput, GenotypeTableCountsInFileOrderAndAnyLayout) {
  struct Shape {
    int k1, k2;
  };
  const Shape shapes[] = {{2, 2}, {3, 2}, {2, 3}, {1, 3}, {4, 1}};
  // Ways to lay the counts 1, 2, ... over lines.
  const auto one_line = [](int n) {
    std::string s;
    for (int v = 1; v <= n; ++v) s += std::to_string(v) + " ";
    return s + "\n";
  };
  const auto one_per_line = [](int n) {
    std::string s;
    for (int v = 1; v <= n; ++v) s += std::to_string(v) + "\n";
    return s;
  };
  const auto ragged = [](int n) {
    const char* const gaps[] = {"\t", "\n\n", " \r\n", "   ", "\n \t\n"};
    std::string s = "\n";
    for (int v = 1; v <= n; ++v) s += std::to_string(v) + (v < n ? gaps[v % 5] : "");
    return s;  // no newline at the end
  };
  for (const Shape& shape : shapes) {
    const int rows = shape.k1 * (shape.k1 + 1) / 2;
    const int columns = shape.k2 * (shape.k2 + 1) / 2;
    const int n = rows * columns;
    for (const std::string& body : {one_line(n), one_per_line(n), ragged(n)}) {
      const std::string contents =
          std::to_string(shape.k1) + " " + std::to_string(shape.k2) + "\n" + body;
      SCOPED_TRACE(::testing::PrintToString(contents));
      const auto state = make_state();
      const Outcome outcome = read_text(*state, contents);
      ASSERT_FALSE(outcome.failed) << outcome.message;
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(state->input_kind, GENOTYPE_TABLE);
      EXPECT_EQ(state->sample_size, n * (n + 1) / 2);
      std::vector<double> count1(static_cast<std::size_t>(shape.k1) + 1, 0.0);
      std::vector<double> count2(static_cast<std::size_t>(shape.k2) + 1, 0.0);
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
          const double value = r * columns + c + 1;
          ASSERT_EQ(
              state->genotype_counts[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)],
              value)
              << "cell " << r << "," << c;
          const auto [i, j] = genotype_alleles(r);
          const auto [k, l] = genotype_alleles(c);
          count1[static_cast<std::size_t>(i)] += value;
          count1[static_cast<std::size_t>(j)] += value;
          count2[static_cast<std::size_t>(k)] += value;
          count2[static_cast<std::size_t>(l)] += value;
        }
      }
      const double alleles = 2.0 * (n * (n + 1) / 2);
      for (int a = 1; a <= shape.k1; ++a) {
        EXPECT_EQ(state->allele_freq1[static_cast<std::size_t>(a - 1)],
                  count1[static_cast<std::size_t>(a)] / alleles);
      }
      for (int a = 1; a <= shape.k2; ++a) {
        EXPECT_EQ(state->allele_freq2[static_cast<std::size_t>(a - 1)],
                  count2[static_cast<std::size_t>(a)] / alleles);
      }
      EXPECT_EQ(state->present1, shape.k1);
      EXPECT_EQ(state->present2, shape.k2);
    }
  }
  // The 2 x 2 table 1..9 by hand: rows 1/1, 2/1, 2/2 sum to 6, 15, 24 and the
  // columns to 12, 15, 18 of 45 individuals.
  const auto state = make_state();
  ASSERT_FALSE(read_text(*state, "2 2\n1 2 3\n4 5 6\n7 8 9\n").failed);
  EXPECT_EQ(state->allele_freq1[0], 27.0 / 90);
  EXPECT_EQ(state->allele_freq1[1], 63.0 / 90);
  EXPECT_EQ(state->allele_freq2[0], 39.0 / 90);
  EXPECT_EQ(state->allele_freq2[1], 51.0 / 90);
  EXPECT_EQ(state->genotype_counts[0][1], 2);  // (1/1, 2/1)
  EXPECT_EQ(state->genotype_counts[1][0], 4);  // (2/1, 1/1)
}

TEST(ReadInput, FractionalGenotypeCounts) {
  const auto state = make_state();
  const Outcome outcome = read_text(*state, "2 2\n0.5 1.25 0\n0 2.5 0\n0 0 0.75\n");
  ASSERT_FALSE(outcome.failed) << outcome.message;
  EXPECT_EQ(state->sample_size, 5);
  EXPECT_EQ(state->genotype_counts[0][1], 1.25);
  EXPECT_EQ(state->genotype_counts[2][2], 0.75);
  // Locus 1: allele 1 twice in row 1/1 (1.75) and once in row 2/1 (2.5).
  EXPECT_EQ(state->allele_freq1[0], 6.0 / 10);
  EXPECT_EQ(state->allele_freq1[1], 4.0 / 10);
  // Locus 2: column 1/1 is 0.5, 2/1 is 3.75, 2/2 is 0.75.
  EXPECT_EQ(state->allele_freq2[0], 4.75 / 10);
  EXPECT_EQ(state->allele_freq2[1], 5.25 / 10);
}

TEST(ReadInput, ShortOrBrokenGenotypeTables) {
  struct Case {
    std::string contents;
    std::vector<double> cells;  // the 9 cells in file order
    double sample_size;
    std::string err;
  };
  const auto ends = [](int read) {
    return "The genotype table ends after " + std::to_string(read) +
           " of its 9 counts: the remaining counts are taken as 0\n";
  };
  const auto breaks = [](int line, int read) {
    return "The genotype table breaks off at line " + std::to_string(line) + " after " +
           std::to_string(read) + " of its 9 counts: the remaining counts are taken as 0\n";
  };
  const Case cases[] = {
      {"2 2\n10 5 1\n6 8\n", {10, 5, 1, 6, 8, 0, 0, 0, 0}, 30, ends(5)},
      {"2 2\n10 5 1\n6 8", {10, 5, 1, 6, 8, 0, 0, 0, 0}, 30, ends(5)},
      // The numbers after the break are not stored in the cells after it.
      {"2 2\n10 5 1\n6 8 two\n1 2 5\n", {10, 5, 1, 6, 8, 0, 0, 0, 0}, 30, breaks(3, 5)},
      {"2 2\n10 5 1\n\n6 8 2 .\n1 2 5\n", {10, 5, 1, 6, 8, 2, 0, 0, 0}, 32, breaks(4, 6)},
      // More counts than cells: the rest is ignored.
      {"2 2\n10 5 1 6 8 2 1 2 5 99 x\n", {10, 5, 1, 6, 8, 2, 1, 2, 5}, 40, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.contents));
    const auto state = make_state();
    const Outcome outcome = read_text(*state, c.contents);
    ASSERT_FALSE(outcome.failed) << outcome.message;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(state->sample_size, c.sample_size);
    for (std::size_t cell = 0; cell < 9; ++cell) {
      EXPECT_EQ(state->genotype_counts[cell / 3][cell % 3], c.cells[cell]) << "cell " << cell;
    }
  }
  // A lone minus sign, in a fixture file.
  const auto state = make_state();
  const Outcome outcome = read_path(*state, data_path("table-2x2-broken-by-dash.txt").c_str());
  ASSERT_FALSE(outcome.failed) << outcome.message;
  EXPECT_EQ(outcome.err, breaks(3, 4));
  EXPECT_EQ(state->sample_size, 22);
  const double cells[9] = {10, 5, 1, 6, 0, 0, 0, 0, 0};
  for (std::size_t cell = 0; cell < 9; ++cell) {
    EXPECT_EQ(state->genotype_counts[cell / 3][cell % 3], cells[cell]) << "cell " << cell;
  }
}

TEST(ReadInput, RejectsCountsThatAreNotAnalysable) {
  const auto bad = [](const std::string& value, int line) {
    return "Sorry, the genotype count " + value + " on line " + std::to_string(line) +
           " is not a finite number of 0 or more\n";
  };
  const std::string empty = "Sorry, the genotype counts sum to 0: there is nothing to analyse\n";
  struct Case {
    std::string contents;
    std::string message;
    std::string err;
  };
  const Case cases[] = {
      {"2 2\n1 -2 1\n1 1 1\n1 1 1\n", bad("-2", 2), ""},
      {"2 2\n1 2 1\n1 nan 1\n1 1 1\n", bad("nan", 3), ""},
      {"2 2\n1 2 1\n1 1 1\n1 1 inf\n", bad("inf", 4), ""},
      {"2 2\n1e400 2 1\n1 1 1\n1 1 1\n", bad("1e400", 2), ""},
      {"2 2\n0 0 0\n0 0 0\n0 0 0\n", empty, ""},
      {"2 2\n", empty,
       "The genotype table ends after 0 of its 9 counts: the remaining counts are "
       "taken as 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.contents));
    const auto state = make_state();
    const Outcome outcome = read_text(*state, c.contents);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }
}

}  // namespace
