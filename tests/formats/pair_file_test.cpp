// The reader of hapdis FILE's input: recognising the kind of a file from its
// first line, and reading haplotype frequencies, genotype records and genotype
// tables into the core's input, with the summary lines, warnings and fatal
// messages. The allele frequencies, sample size and degrees of freedom that
// follow from a file are those the core forms from what the reader hands over.
#include "formats/pair_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/analysis_steps.h"
#include "test_support.h"

using namespace hapdis;

namespace {

// What one read_pair_file call returned and printed (the summary lines on the
// stream it is given, the warnings on standard error), and the message of its
// InputError if any.
struct Outcome {
  // Assigned when the read returns; after an InputError it is still the default PairFile, so look
  // at failed first.
  PairFile file;
  std::string out;
  std::string err;
  bool failed = false;
  std::string message;
};

// The error is caught inside both captures, so what was printed before it is still found in out
// and err. That lets the tests check whether a summary line or a warning came ahead of a fatal
// message.
Outcome read_path(const char* path) {
  Outcome outcome;
  outcome.err = stderr_of([&] {
    outcome.out = written_by([&](std::FILE* out) {
      try {
        outcome.file = read_pair_file(path, out);
      } catch (const InputError& error) {
        outcome.failed = true;
        outcome.message = error.what();
      }
    });
  });
  return outcome;
}

// Goes through a real file, so contents written in a test take the same path through the reader as
// the fixture files.
Outcome read_text(const std::string& contents) {
  const TempFile file(contents);
  return read_path(file.path());
}

// The count of a file's genotype table in row r (locus-1 genotype) and column c.
double cell(const PairFile& file, std::size_t r, std::size_t c) {
  // The offset uses the stride stored with the file, not the number of columns, so it holds as
  // well where rows lie further apart than their length. Both indices are 0-based and not checked
  // against the table.
  return file.counts.get()[r * file.row_stride + c];
}

// What the core makes of a file's genotype table: allele frequencies, sample
// size and the table's tests.
struct Tallied {
  GenotypeTally tally;
  GenotypeTests tests;
};

Tallied tally_of(const PairFile& file) {
  Workspace workspace;
  const GenotypeTable table = file.genotypes();
  // The tally has to be formed first, because the tests on the next line take it as an argument.
  // Both steps work in the buffers of the one workspace.
  Tallied t{tally_genotypes(table, true, workspace.buffers()), {}};
  t.tests = genotype_table_chisq(table, t.tally, workspace.buffers(), PValueTail::LEGACY);
  return t;
}

// Shared by the first lines that fit none of the three kinds, the empty file among them.
const std::string what_type = "Sorry, but what type of file is this ?\n";

// The value is text because the message quotes it as the file has it: 99999999999999999999 would
// fit no integer type to print it from.
std::string allele_count_error(int locus, const std::string& value) {
  return "Sorry, the number of alleles at locus " + std::to_string(locus) + " is " + value +
         " on line 1, but it must lie between 0 and 50\n";
}

std::string allele_error(const std::string& value, int locus, int line) {
  return "Sorry, allele " + value + " at locus " + std::to_string(locus) + " on line " +
         std::to_string(line) +
         " is out of range: alleles are numbered from 1 to 50, and 0 marks a missing allele\n";
}

// The first number is how many frequencies were read, which can be below K1*K2. The sample is
// text, because the line shows it rounded: "481" for 480.6.
std::string summary(int stored, const std::string& sample) {
  return std::to_string(stored) + " haplotype frequencies based on a sample of " + sample +
         " diploid individuals\n";
}

// ---- kinds ----------------------------------------------------------------

TEST(ReadPairFile, RecognisesTheKindFromTheFirstLine) {
  const std::string four = "0.1\n0.2\n0.3\n0.4\n";
  using Kind = std::optional<InputKind>;  // empty when not recognised
  const Kind haplotypes = InputKind::HAPLOTYPE_FREQUENCIES;
  const Kind table = InputKind::GENOTYPE_TABLE;
  const Kind records = InputKind::GENOTYPE_RECORDS;
  struct Case {
    std::string contents;
    Kind kind;
    std::string message;  // the fatal message, empty when the file is read
  };
  const Case cases[] = {
      {"2 2 481\n" + four, haplotypes, ""},
      {"2 2 481 0.4\n" + four, haplotypes, ""},  // four fields: no record
      {"2 2 481 1\n" + four, haplotypes, ""},
      {"2 2\t481\r\n0.1\r\n0.2\r\n0.3\r\n0.4\r\n", haplotypes, ""},
      {"2 2\n1 2 3 4 5 6 7 8 9\n", table, ""},
      {"2 2\r\n1 2 3 4 5 6 7 8 9\r\n", table, ""},
      {"2 2 x\n1 2 3 4 5 6 7 8 9\n", table, ""},
      {"x 1 2 1 2\n", records, ""},
      {"2.5 2 1 2 1\n", records, ""},  // any word, even a number
      // Five numbers make a record, so 481 is an allele at locus 1.
      {"2 2 481 1 2\n", records, allele_error("481", 1, 1)},
      {"", {}, what_type},
      {"\n2 2 481\n" + four, {}, what_type},
      {" \t \n", {}, what_type},
      {"5\n", {}, what_type},
      {"hello world\n", {}, what_type},
      {"x 1 2 3\n", {}, what_type},
      {"1.5 2 2\n", {}, what_type},
      {"2,2,481\n", {}, what_type},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.contents));
    const Outcome outcome = read_text(c.contents);
    // The expected message doubles as the flag: an empty one means that the file must be read.
    EXPECT_EQ(outcome.failed, !c.message.empty());
    EXPECT_EQ(outcome.message, c.message);
    // A case may name a kind and still fail, as the record with allele 481 does; its PairFile was
    // not filled, so there is no kind to compare.
    if (c.kind && !outcome.failed) {
      EXPECT_EQ(outcome.file.kind, *c.kind);
    }
    // Relies on the haplotype cases in the list being readable, with no message: the fields
    // compared here are filled only by a read that succeeds.
    if (c.kind == haplotypes) {
      EXPECT_EQ(outcome.file.alleles1, 2);
      EXPECT_EQ(outcome.file.alleles2, 2);
      EXPECT_EQ(outcome.file.sample_size, 481);
      EXPECT_EQ(outcome.out, summary(4, "481"));
    }
    if (c.kind == table && !outcome.failed) {
      // The counts 1 to 9 sum to 45, whether the lines end in a newline alone or in a carriage
      // return and a newline.
      EXPECT_EQ(tally_of(outcome.file).tally.sample_size, 45);
      EXPECT_EQ(outcome.out, "");
    }
  }
}

// A missing file, and a folder: it opens for reading on Linux, but it is not a
// file to read lines from.
TEST(ReadPairFile, AFileThatCannotBeOpened) {
  const std::string missing = "/nonexistent-hapdis-folder/input.txt";
  // mkdtemp writes the folder's real name over the X's, so this has to be a writable array and not
  // a pointer to a literal.
  char folder[] = "/tmp/hapdis-test-folder-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  for (const std::string& path : {missing, std::string(folder)}) {
    SCOPED_TRACE(path);
    const Outcome outcome = read_path(path.c_str());
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message, "Sorry, I cannot open file " + path + "\n");
    EXPECT_EQ(outcome.out, "");
  }
  // The checks in the loop are EXPECTs, so the test gets here to remove the folder even when one
  // of them fails.
  std::filesystem::remove(folder);
}

// ---- haplotype frequencies --------------------------------------------------

TEST(ReadPairFile, HaplotypeFrequenciesAreStoredInFileOrder) {
  // Checks that frequencies are taken one to a line and kept as given, that a short list is padded
  // with 0, and that the margins formed from them match sums made here by hand.
  struct Case {
    std::string contents;
    std::vector<double> hap;  // the K1*K2 frequencies, then a 0 past them; empty when not checked
    std::string out;
    std::string err;
  };
  const std::string need4 = "I need 4 haplotype frequencies\n";
  const Case cases[] = {
      {"2 2 481\n0.1\n0.2\n", {0.1, 0.2, 0, 0, 0}, summary(2, "481"), need4},
      {"2 2 481\n0.1\n0.2\n\n0.3\n0.4\n", {0.1, 0.2, 0, 0, 0}, summary(2, "481"), need4},
      {"2 2 481\n0.1\n0.2\n \t\n0.3\n0.4\n", {0.1, 0.2, 0, 0, 0}, summary(2, "481"), need4},
      {"2 2 481\n0.1\n0.2\nabc\n0.3\n0.4\n", {0.1, 0.2, 0, 0, 0}, summary(2, "481"), need4},
      // Lines past the fourth frequency are never read; that they are there is told.
      {"2 2 481\n0.1\n0.2\n0.3\n0.4\n0.5\nnan\nwords\n",
       {0.1, 0.2, 0.3, 0.4, 0},
       summary(4, "481"),
       "The file goes on after the 4 haplotype frequencies that line 1 asks for: 3 more lines "
       "from line 6 on were not read\n"},
      {"2 2 481\n0.25 0.30\n0.1\n0.2 7\n0.3x\n", {0.25, 0.1, 0.2, 0.3, 0}, summary(4, "481"),
       "The haplotype frequencies sum to 0.85, not 1: they are used as given\n"},
      // Used unchanged, with a warning: a sum of 0.98, values outside [0, 1].
      {"2 2 100\n0.2\n0.3\n0.25\n0.23\n", {0.2, 0.3, 0.25, 0.23, 0}, summary(4, "100"),
       "The haplotype frequencies sum to 0.98, not 1: they are used as given\n"},
      {"2 2 100\n1.5\n-0.5\n0.25\n-0.25\n", {1.5, -0.5, 0.25, -0.25, 0}, summary(4, "100"),
       "The haplotype frequency 1.5 on line 2 is above 1, and the frequencies sum to 1: they are "
       "used as given\n"},
      {"2 2 100\r\n\t0.5\r\n  0.25\r\n1e-1\r\n0x1p-3\r\n",
       {0.5, 0.25, 0.1, 0.125, 0},
       summary(4, "100"),
       "The haplotype frequencies sum to 0.975, not 1: they are used as given\n"},
      {"2 3 100\n1\n2\n3\n4\n5\n6\n", {1, 2, 3, 4, 5, 6, 0}, summary(6, "100"),
       "The haplotype frequency 2 on line 3 is above 1, and the frequencies sum to 21: they are "
       "used as given\n"},
      {"3 2 100\n1\n2\n3\n4\n5\n6\n", {1, 2, 3, 4, 5, 6, 0}, summary(6, "100"),
       "The haplotype frequency 2 on line 3 is above 1, and the frequencies sum to 21: they are "
       "used as given\n"},
      {"50 50 100\n0.5\n", {}, summary(1, "100"), "I need 2500 haplotype frequencies\n"},
      {"0 2 10\n0.5\n", {0}, summary(0, "10"),
       "The file goes on after the 0 haplotype frequencies that line 1 asks for: line 2 was not "
       "read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.contents));
    const Outcome outcome = read_text(c.contents);
    // An ASSERT, because everything below reads the file's fields, which are filled only when the
    // read succeeded.
    ASSERT_FALSE(outcome.failed) << outcome.message;
    const PairFile& file = outcome.file;
    EXPECT_EQ(file.kind, InputKind::HAPLOTYPE_FREQUENCIES);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    // Exactly K1*K2 frequencies, those not in the file 0; nothing is stored past them.
    const int k1 = file.alleles1;
    const int k2 = file.alleles2;
    ASSERT_EQ(file.hap_freq.size(), static_cast<std::size_t>(k1 * k2));
    // The 50 x 50 case lists no values: for it the check ends with the size of 2500 and the
    // messages.
    if (c.hap.empty()) continue;
    // The extra 0 at the end of the list stands for the place just past the table. It guards the
    // length of the case's own data and is not compared with the file.
    ASSERT_EQ(c.hap.size(), file.hap_freq.size() + 1);
    EXPECT_EQ(c.hap.back(), 0);
    for (std::size_t slot = 0; slot < file.hap_freq.size(); ++slot) {
      EXPECT_EQ(file.hap_freq[slot], c.hap[slot]) << "slot " << slot;
    }
    // The allele frequencies are the margins of the table, rows of length K2,
    // each summed from 0 in order.
    const AlleleFrequencies alleles = margins_of(file.haplotypes());
    ASSERT_EQ(alleles.freq1.size(), static_cast<std::size_t>(k1));
    ASSERT_EQ(alleles.freq2.size(), static_cast<std::size_t>(k2));
    for (int i = 0; i < k1; ++i) {
      double row = 0;
      // Adding in another order could change the last bits of a sum, and EXPECT_EQ on doubles
      // allows no difference.
      for (int j = 0; j < k2; ++j) row += c.hap[static_cast<std::size_t>(i * k2 + j)];
      EXPECT_EQ(alleles.freq1[static_cast<std::size_t>(i)], row) << "locus 1 allele " << i + 1;
    }
    for (int j = 0; j < k2; ++j) {
      double column = 0;
      // A column takes one value from each row, K2 slots apart: in the 2 x 3 table, column 1 is
      // slots 0 and 3, so 1 + 4 = 5.
      for (int i = 0; i < k1; ++i) column += c.hap[static_cast<std::size_t>(i * k2 + j)];
      EXPECT_EQ(alleles.freq2[static_cast<std::size_t>(j)], column) << "locus 2 allele " << j + 1;
    }
  }
}

// Uneven sides make a mix-up of rows and columns show: read with rows of length 2, the same six
// values would give margins 3, 7, 11 and 9, 12 instead.
TEST(ReadPairFile, MarginsOfATwoByThreeTable) {
  const Outcome outcome = read_text("2 3 100\n1\n2\n3\n4\n5\n6\n");
  ASSERT_FALSE(outcome.failed);
  // Rows (1,1..3) = 1 2 3 and (2,1..3) = 4 5 6.
  const AlleleFrequencies alleles = margins_of(outcome.file.haplotypes());
  EXPECT_EQ(alleles.freq1, (std::vector<double>{6, 15}));
  EXPECT_EQ(alleles.freq2, (std::vector<double>{5, 7, 9}));
}

TEST(ReadPairFile, FractionalSampleSizeIsPrintedRoundedAndKept) {
  const Outcome outcome = read_text("2 2 480.6\n0.25\n0.25\n0.25\n0.25\n");
  ASSERT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.out, summary(4, "481"));
  // Rounding touches the printed line alone; the analysis gets 480.6, both from the field and
  // through haplotypes() below.
  EXPECT_EQ(outcome.file.sample_size, 480.6);
  EXPECT_EQ(outcome.file.haplotypes().sample_size, 480.6);
}

// Refusals come at two moments. A bad allele count in the header is reported before anything is
// printed, while a sample size that is not positive is reported after the summary line has gone
// out.
TEST(ReadPairFile, RejectsHeadersAndFrequenciesOutsideTheTables) {
  const std::string four = "0.25\n0.25\n0.25\n0.25\n";
  const std::string positive = " is not a positive finite number: there is nothing to analyse\n";
  struct Case {
    std::string contents;
    std::string message;
    const char* out;  // what is printed before the error, nullptr when not checked
  };
  // The large allele counts lie outside a 32-bit and a 64-bit integer and must be refused, not
  // wrapped into range. A header of two numbers, "51 2", meets the same check as one of three. The
  // value 1e400 is too large for a double and counts as not finite, yet the message quotes it as
  // written.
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
    const Outcome outcome = read_text(c.contents);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message, c.message);
    if (c.out != nullptr) {
      EXPECT_EQ(outcome.out, c.out);
    }
  }
}

// ---- genotype records -------------------------------------------------------

TEST(ReadPairFile, ThreeRecordsOneOfThemIncomplete) {
  const Outcome outcome = read_path(data_path("records-three.txt").c_str());
  ASSERT_FALSE(outcome.failed) << outcome.message;
  // The incomplete record is counted in this line but adds nothing to the table, whose cells and
  // sample size come to 2 below.
  EXPECT_EQ(outcome.out, "2 individuals with full genotypic information and 1 not.\n");
  EXPECT_EQ(outcome.err, "");
  const PairFile& file = outcome.file;
  EXPECT_EQ(file.kind, InputKind::GENOTYPE_RECORDS);
  EXPECT_EQ(file.alleles1, 2);
  EXPECT_EQ(file.alleles2, 2);
  // The table's rows and columns are every genotype of the alleles, in genotype order.
  const GenotypeTable table = file.genotypes();
  ASSERT_EQ(table.rows.size(), 3u);
  ASSERT_EQ(table.columns.size(), 3u);
  // Alleles are 0-based here, with the higher one first: {1, 0} is the genotype written 2/1.
  const Genotype order[3] = {{0, 0}, {1, 0}, {1, 1}};
  for (std::size_t g = 0; g < 3; ++g) {
    EXPECT_EQ(table.rows[g].high, order[g].high) << g;
    EXPECT_EQ(table.rows[g].low, order[g].low) << g;
    EXPECT_EQ(table.columns[g].high, order[g].high) << g;
    EXPECT_EQ(table.columns[g].low, order[g].low) << g;
  }
  EXPECT_EQ(cell(file, 1, 0), 1);  // a: 2/1 and 1/1
  EXPECT_EQ(cell(file, 2, 1), 1);  // b: 2/2 and 2/1
  double total = 0;
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) total += cell(file, r, c);
  }
  // The two cells checked above already account for both individuals, so the other seven have
  // nothing left to hold.
  EXPECT_EQ(total, 2);
  const GenotypeTally tally = tally_of(file).tally;
  EXPECT_EQ(tally.sample_size, 2);
  // Two individuals carry four alleles at a locus. Locus 1 has 2/1 and 2/2, so allele 1 occurs
  // once in four; locus 2 has 1/1 and 2/1, so it occurs three times in four.
  EXPECT_EQ(tally.alleles.freq1, (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(tally.alleles.freq2, (std::vector<double>{0.75, 0.25}));
  EXPECT_EQ(tally.alleles.present1, 2);
  EXPECT_EQ(tally.alleles.present2, 2);
}

TEST(ReadPairFile, RecordAllelesInEitherOrderAndAbsentAlleles) {
  {
    const Outcome outcome = read_text("x 2 1 3 1\ny 1 2 1 3\n");
    ASSERT_FALSE(outcome.failed) << outcome.message;
    // A record file states no allele counts: they are the largest allele met at each locus, here 2
    // and 3.
    EXPECT_EQ(outcome.file.alleles1, 2);
    EXPECT_EQ(outcome.file.alleles2, 3);
    // Genotype high/low has the 0-based index high * (high - 1) / 2 + low - 1, so 2/1 is row 1 and
    // 3/1 is column 3. The two orders of writing must meet in the same cell.
    EXPECT_EQ(cell(outcome.file, 1, 3), 2);  // 2/1 with 3/1, both times
  }
  {
    // The largest allele at locus 1 is 4, and allele 3 never occurs.
    const Outcome outcome = read_text("p 4 1 1 1\nq 2 4 1 2\n");
    ASSERT_FALSE(outcome.failed) << outcome.message;
    EXPECT_EQ(outcome.file.alleles1, 4);
    const GenotypeTally tally = tally_of(outcome.file).tally;
    // The alleles at locus 1 are 4, 1, 2 and 4. Allele 3 keeps its place with frequency 0, so
    // positions still match allele numbers, while present1 leaves it out.
    EXPECT_EQ(tally.alleles.freq1, (std::vector<double>{0.25, 0.25, 0, 0.5}));
    EXPECT_EQ(tally.alleles.present1, 3);
    EXPECT_EQ(tally.alleles.present2, 2);
    EXPECT_EQ(cell(outcome.file, 6, 0), 1);  // 4/1 with 1/1
    EXPECT_EQ(cell(outcome.file, 7, 1), 1);  // 4/2 with 2/1
  }
  {
    // Allele 50 is the largest there is.
    const Outcome outcome = read_text("z 50 50 50 1\n");
    ASSERT_FALSE(outcome.failed) << outcome.message;
    EXPECT_EQ(outcome.file.alleles1, 50);
    EXPECT_EQ(outcome.file.alleles2, 50);
    // By the index rule 50/1 is 50 * 49 / 2 = 1225 and 50/50 is 1225 + 49 = 1274, the last
    // genotype of the largest table.
    EXPECT_EQ(cell(outcome.file, 1274, 1225), 1);  // 50/50 with 50/1
    const Tallied tallied = tally_of(outcome.file);
    EXPECT_EQ(tallied.tally.alleles.freq1[49], 1);
    EXPECT_EQ(tallied.tally.alleles.present1, 1);
    EXPECT_EQ(tallied.tally.alleles.present2, 2);
    // One individual fills a single row and a single column of the table, which leaves no degrees
    // of freedom, although locus 2 shows two alleles.
    EXPECT_EQ(tallied.tests.genotype_df, 0);
  }
}

// A line that is not a record ends the reading but does not fail the file: what came before it is
// analysed, and a warning tells where the records stopped.
TEST(ReadPairFile, RecordReadingStopsAtTheFirstLineThatIsNotARecord) {
  struct Case {
    std::string contents;
    double sample_size;
    std::string out;
    std::string err;
  };
  // Longer than ordinary identifiers, to show that their length does not disturb the alleles after
  // them.
  const std::string long_id(100, 'q');
  // The second number counts records read, incomplete ones included: in the second case it is 2
  // while the sample size is 1.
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
      // Words after the alleles are ignored; a fifth number is read as nothing, and told.
      {"a 1 2 1 2 extra words\nb\t2\t2\t2\t2 9\n", 2, line(2, 0),
       "Line 2 has more than four numbers after the identifier: only the first four were read as "
       "alleles\n"},
      {long_id + " 1 2 2 2\n" + long_id + "x 2 1 2 2\n", 2, line(2, 0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.contents));
    const Outcome outcome = read_text(c.contents);
    ASSERT_FALSE(outcome.failed) << outcome.message;
    EXPECT_EQ(tally_of(outcome.file).tally.sample_size, c.sample_size);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
  // The long identifiers did not disturb the alleles: both records are 2/1 with 2/2.
  const Outcome outcome = read_text(long_id + " 1 2 2 2\n" + long_id + "x 2 1 2 2\n");
  ASSERT_FALSE(outcome.failed);
  // Row 1 is genotype 2/1 and column 2 is 2/2; the alleles 1 2 and 2 1 are the same genotype.
  EXPECT_EQ(cell(outcome.file, 1, 2), 2);
}

// Range is checked even in records that are left out of the table: a 0 beside a bad allele does
// not hide it. The first two numbers after the identifier belong to locus 1, the last two to locus
// 2.
TEST(ReadPairFile, RejectsAllelesOutsideTheTables) {
  struct Case {
    std::string contents;
    std::string message;
  };
  // 2147483648 and -2147483649 lie just outside a 32-bit integer: they must be refused with their
  // own digits in the message, not wrapped to another value.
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
    const Outcome outcome = read_text(c.contents);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message, c.message);
    // Unlike a file without a complete record, these fail before the summary line is printed.
    EXPECT_EQ(outcome.out, "");
  }
}

// The first record lacks an allele at locus 1 and the second both at locus 2; one missing allele
// is enough to leave a record out. The summary is printed first, so the user sees how many records
// were read.
TEST(ReadPairFile, NoCompleteRecordIsFatalAfterTheSummaryLine) {
  const Outcome outcome = read_text("a 0 1 1 1\nb 1 1 0 0\n");
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.out, "0 individuals with full genotypic information and 2 not.\n");
  EXPECT_EQ(outcome.message,
            "Sorry, no individual has full genotypic information: there is nothing to analyse\n");
}

// ---- genotype tables --------------------------------------------------------

// The alleles of the genotype with 0-based index g, found by counting through
// 1/1, 2/1, 2/2, 3/1, ...
std::pair<int, int> genotype_alleles(int g) {
  // There are high genotypes whose larger allele is high, so g is reduced by each group until it
  // falls inside one. For g = 4: minus 1 is 3, minus 2 is 1, and 1 < 3 gives 3/2. Needs g of 0 or
  // more.
  for (int high = 1;; ++high) {
    if (g < high) return {high, g + 1};
    g -= high;
  }
}

// Shows that line breaks mean nothing inside a genotype table: the same counts laid out in three
// ways must give the same cells, sample size and allele frequencies, with no warning.
TEST(ReadPairFile, GenotypeTableCountsInFileOrderAndAnyLayout) {
  struct Shape {
    int k1, k2;
  };
  // Unequal sides reveal swapped loci, and a single allele gives a table with one row or one
  // column.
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
    // The gap after v is entry v % 5, so 1 to 6 come out with an empty line, a carriage return,
    // spaces, a line of blanks and a tab between them. The body also starts with a blank line.
    const char* const gaps[] = {"\t", "\n\n", " \r\n", "   ", "\n \t\n"};
    std::string s = "\n";
    for (int v = 1; v <= n; ++v) s += std::to_string(v) + (v < n ? gaps[v % 5] : "");
    return s;  // no newline at the end
  };
  for (const Shape& shape : shapes) {
    // K alleles form K(K + 1)/2 genotypes: the 3 x 2 shape has 6 rows and 3 columns, so 18 counts.
    const int rows = shape.k1 * (shape.k1 + 1) / 2;
    const int columns = shape.k2 * (shape.k2 + 1) / 2;
    const int n = rows * columns;
    for (const std::string& body : {one_line(n), one_per_line(n), ragged(n)}) {
      const std::string contents =
          std::to_string(shape.k1) + " " + std::to_string(shape.k2) + "\n" + body;
      SCOPED_TRACE(::testing::PrintToString(contents));
      const Outcome outcome = read_text(contents);
      ASSERT_FALSE(outcome.failed) << outcome.message;
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "");
      const PairFile& file = outcome.file;
      EXPECT_EQ(file.kind, InputKind::GENOTYPE_TABLE);
      ASSERT_EQ(file.genotypes().rows.size(), static_cast<std::size_t>(rows));
      ASSERT_EQ(file.genotypes().columns.size(), static_cast<std::size_t>(columns));
      const GenotypeTally tally = tally_of(file).tally;
      // The counts are 1 to n, so their sum has this closed form: 171 for n = 18.
      EXPECT_EQ(tally.sample_size, n * (n + 1) / 2);
      // One longer than the number of alleles, so that an allele's number is its index; slot 0
      // stays unused.
      std::vector<double> count1(static_cast<std::size_t>(shape.k1) + 1, 0.0);
      std::vector<double> count2(static_cast<std::size_t>(shape.k2) + 1, 0.0);
      for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
          // Counts run along the rows: with 3 columns, the first cell of the second row holds 1 *
          // 3 + 0 + 1 = 4.
          const double value = r * columns + c + 1;
          ASSERT_EQ(cell(file, static_cast<std::size_t>(r), static_cast<std::size_t>(c)), value)
              << "cell " << r << "," << c;
          const auto [i, j] = genotype_alleles(r);
          const auto [k, l] = genotype_alleles(c);
          // Both alleles of the genotype are credited, so for 1/1 the same slot gets the count
          // twice, once per copy.
          count1[static_cast<std::size_t>(i)] += value;
          count1[static_cast<std::size_t>(j)] += value;
          count2[static_cast<std::size_t>(k)] += value;
          count2[static_cast<std::size_t>(l)] += value;
        }
      }
      // Two alleles per individual, so this is twice the sample size. The sums are whole numbers
      // small enough for a double to hold exactly, whatever the order of adding.
      const double alleles = 2.0 * (n * (n + 1) / 2);
      ASSERT_EQ(tally.alleles.freq1.size(), static_cast<std::size_t>(shape.k1));
      ASSERT_EQ(tally.alleles.freq2.size(), static_cast<std::size_t>(shape.k2));
      for (int a = 1; a <= shape.k1; ++a) {
        EXPECT_EQ(tally.alleles.freq1[static_cast<std::size_t>(a - 1)],
                  count1[static_cast<std::size_t>(a)] / alleles);
      }
      for (int a = 1; a <= shape.k2; ++a) {
        EXPECT_EQ(tally.alleles.freq2[static_cast<std::size_t>(a - 1)],
                  count2[static_cast<std::size_t>(a)] / alleles);
      }
      EXPECT_EQ(tally.alleles.present1, shape.k1);
      EXPECT_EQ(tally.alleles.present2, shape.k2);
    }
  }
  // The 2 x 2 table 1..9 by hand: rows 1/1, 2/1, 2/2 sum to 6, 15, 24 and the
  // columns to 12, 15, 18 of 45 individuals.
  const Outcome outcome = read_text("2 2\n1 2 3\n4 5 6\n7 8 9\n");
  ASSERT_FALSE(outcome.failed);
  const GenotypeTally tally = tally_of(outcome.file).tally;
  // Allele 1 at locus 1 has two copies in row 1/1 and one in row 2/1: 2 * 6 + 15 = 27 of 90. At
  // locus 2 it has 2 * 12 + 15 = 39.
  EXPECT_EQ(tally.alleles.freq1, (std::vector<double>{27.0 / 90, 63.0 / 90}));
  EXPECT_EQ(tally.alleles.freq2, (std::vector<double>{39.0 / 90, 51.0 / 90}));
  EXPECT_EQ(cell(outcome.file, 0, 1), 2);  // (1/1, 2/1)
  EXPECT_EQ(cell(outcome.file, 1, 0), 4);  // (2/1, 1/1)
}

TEST(ReadPairFile, FractionalGenotypeCounts) {
  // These counts are multiples of a quarter, which binary holds exactly, so their sum of 5 can be
  // compared without a tolerance.
  const Outcome outcome = read_text("2 2\n0.5 1.25 0\n0 2.5 0\n0 0 0.75\n");
  ASSERT_FALSE(outcome.failed) << outcome.message;
  EXPECT_EQ(cell(outcome.file, 0, 1), 1.25);
  EXPECT_EQ(cell(outcome.file, 2, 2), 0.75);
  const GenotypeTally tally = tally_of(outcome.file).tally;
  EXPECT_EQ(tally.sample_size, 5);
  // Locus 1: allele 1 twice in row 1/1 (1.75) and once in row 2/1 (2.5).
  EXPECT_EQ(tally.alleles.freq1[0], 6.0 / 10);
  EXPECT_EQ(tally.alleles.freq1[1], 4.0 / 10);
  // Locus 2: column 1/1 is 0.5, 2/1 is 3.75, 2/2 is 0.75.
  EXPECT_EQ(tally.alleles.freq2[0], 4.75 / 10);
  // Allele 2 has one copy in column 2/1 and two in column 2/2: 3.75 + 2 * 0.75 = 5.25.
  EXPECT_EQ(tally.alleles.freq2[1], 5.25 / 10);
}

// A table with too few counts is still analysed: the cells not reached are 0, and the warning
// tells whether the file ran out or a word that is no number broke it off.
TEST(ReadPairFile, ShortOrBrokenGenotypeTables) {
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
    const Outcome outcome = read_text(c.contents);
    ASSERT_FALSE(outcome.failed) << outcome.message;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(tally_of(outcome.file).tally.sample_size, c.sample_size);
    // Turns the position in the file into a cell, three to a row: k = 5 is row 1, column 2.
    for (std::size_t k = 0; k < 9; ++k) {
      EXPECT_EQ(cell(outcome.file, k / 3, k % 3), c.cells[k]) << "cell " << k;
    }
  }
  // A lone minus sign, in a fixture file.
  const Outcome outcome = read_path(data_path("table-2x2-broken-by-dash.txt").c_str());
  ASSERT_FALSE(outcome.failed) << outcome.message;
  EXPECT_EQ(outcome.err, breaks(3, 4));
  // Just 10, 5, 1 and 6 come before the break, and they sum to 22.
  EXPECT_EQ(tally_of(outcome.file).tally.sample_size, 22);
  const double cells[9] = {10, 5, 1, 6, 0, 0, 0, 0, 0};
  for (std::size_t k = 0; k < 9; ++k) {
    EXPECT_EQ(cell(outcome.file, k / 3, k % 3), cells[k]) << "cell " << k;
  }
}

TEST(ReadPairFile, RejectsCountsThatAreNotAnalysable) {
  // A negative, nan or infinite count is fatal, unlike a word, which ends the table with a
  // warning. The message quotes the count as written, so 1e400 is shown so and not as an infinity.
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
  // The file with nothing but its header gets both messages: first the warning that 0 of 9 counts
  // were there, then the error, since nine counts taken as 0 sum to 0.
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
    const Outcome outcome = read_text(c.contents);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, c.err);
  }
}

}  // namespace
