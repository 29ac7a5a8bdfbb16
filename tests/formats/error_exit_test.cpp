// The one error type: each kind's exit status (2 for a bad command line, 1
// for everything else, as the programs' --help states), and the line and
// status a command ends with for each error that can reach its main.
#include "run/error_exit.h"

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/vcf.h"
#include "formats/wide_table.h"
#include "model/error.h"
#include "model/input_error.h"
#include "model/usage_error.h"
#include "model/write_error.h"
#include "test_support.h"

namespace {

using hapdis::ErrorKind;

TEST(ErrorKind, ExitStatusOfEachKind) {
  struct Case {
    ErrorKind kind;
    int status;
    bool names_program;  // the message begins with the program's name
  };
  // The two kinds marked false have messages without the program's name; run_command puts its
  // label in front of those, as the table in EachErrorEndsWithItsLineAndStatus shows.
  const std::vector<Case> cases = {
      {ErrorKind::MALFORMED_INPUT, 1, true},  {ErrorKind::INCONSISTENT_INPUT, 1, true},
      {ErrorKind::BAD_COMMAND_LINE, 2, true}, {ErrorKind::WRITE_FAILED, 1, false},
      {ErrorKind::OUT_OF_MEMORY, 1, false},
  };
  for (const Case& c : cases) {
    // The kind is printed as its number, so that a failure tells which row it came from.
    EXPECT_EQ(hapdis::exit_status(c.kind), c.status) << static_cast<int>(c.kind);
    EXPECT_EQ(hapdis::names_program(c.kind), c.names_program) << static_cast<int>(c.kind);
  }
}

TEST(ErrorKind, EachFaceCarriesItsKind) {
  EXPECT_EQ(hapdis::InputError("m").kind(), ErrorKind::MALFORMED_INPUT);
  // inconsistent_input is a function, not a type of its own: what it makes is caught as an
  // InputError elsewhere in these tests, and only kind() tells it from malformed input.
  EXPECT_EQ(hapdis::inconsistent_input("m").kind(), ErrorKind::INCONSISTENT_INPUT);
  EXPECT_EQ(hapdis::UsageError("m").kind(), ErrorKind::BAD_COMMAND_LINE);
  EXPECT_EQ(hapdis::WriteError("m").kind(), ErrorKind::WRITE_FAILED);
  // The reason travels beside the message, not in it.
  const hapdis::InputError with_reason("Sorry, I cannot open file x\n", "x: No such file or directory");
  EXPECT_STREQ(with_reason.what(), "Sorry, I cannot open file x\n");
  EXPECT_EQ(with_reason.reason(), "x: No such file or directory");
}

// Input that contradicts itself (a name given twice) is told apart from input
// that cannot be read as its format.
TEST(ErrorKind, ReadersTellInconsistentFromMalformedInput) {
  struct Case {
    const char* name;
    std::string text;
    // Chooses both the reader and the suffix the file gets before it is read.
    bool vcf;
    ErrorKind kind;
  };
  // The header names two samples, so each record added to it needs two genotypes. The case of a
  // sample named twice writes its own header instead.
  const std::string vcf_head =
      "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\n";
  const std::vector<Case> cases = {
      {"a row of too few fields", "id\tA_1\tA_2\tB_1\tB_2\ni1\t1\t2\n", false, ErrorKind::MALFORMED_INPUT},
      {"--id-col naming two columns", "id\tid\tA_1\tA_2\tB_1\tB_2\ni1\tx\t1\t2\t1\t2\n", false,
       ErrorKind::INCONSISTENT_INPUT},
      {"a VCF record without POS", vcf_head + "1\tx\t.\tA\tC\t.\tPASS\t.\tGT\t0/1\t0/0\n", true,
       ErrorKind::MALFORMED_INPUT},
      {"a VCF sample named twice",
       "##fileformat=VCFv4.2\n##contig=<ID=1>\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts1\n", true,
       ErrorKind::INCONSISTENT_INPUT},
      {"a VCF allele listed twice", vcf_head + "1\t5\t.\tA\tC,C\t.\tPASS\t.\tGT\t0/1\t0/2\n", true,
       ErrorKind::INCONSISTENT_INPUT},
  };
  for (const Case& c : cases) {
    const TempFile file(c.text);
    const std::string path = std::string(file.path()) + (c.vcf ? ".vcf" : ".tsv");
    // The temporary file gets the suffix of its format before it is read. It must be renamed back
    // below, so that file.path() names it again when file goes out of scope at the end of this
    // pass.
    std::rename(file.path(), path.c_str());
    try {
      if (c.vcf) {
        hapdis::read_vcf(path, hapdis::VcfOptions{});
      } else {
        hapdis::WideTableOptions options;
        // In the second case two header columns are called "id", so this option fits both and the
        // reader cannot choose. In the first case the name is unique and the fault is the row,
        // with 3 fields under a header of 5.
        options.id_column = "id";
        hapdis::read_wide_table(path, options);
      }
      // Reached only when the reader accepts the input; without it such a case would pass
      // unnoticed.
      ADD_FAILURE() << c.name << ": read";
    } catch (const hapdis::InputError& error) {
      // Only InputError is caught, so an exception of another type leaves the test body and fails
      // the test.
      EXPECT_EQ(error.kind(), c.kind) << c.name << ": " << error.what();
    }
    std::rename(path.c_str(), file.path());
  }
}

TEST(RunCommand, EachErrorEndsWithItsLineAndStatus) {
  struct Case {
    const char* name;
    // The lambdas that only throw spell out their int result: without it they would return void
    // and could not be stored here.
    std::function<int()> body;
    std::string line;  // on standard error
    int status;
  };
  // Input and command line errors bring the program's name in their own message, which is printed
  // as it stands with a newline added. The other errors get the label given to run_command,
  // "hapdis-scan: merge", in front. That is why a bad command line ends as "hapdis-scan: --shard
  // ..." without "merge".
  const std::vector<Case> cases = {
      {"a run that finishes", [] { return 0; }, "", 0},
      {"malformed input", []() -> int { throw hapdis::InputError("hapdis-scan: a.tsv line 3: 2 fields"); },
       "hapdis-scan: a.tsv line 3: 2 fields\n", 1},
      {"inconsistent input",
       []() -> int { throw hapdis::inconsistent_input("hapdis-scan: merge: shard 1/2 is given twice"); },
       "hapdis-scan: merge: shard 1/2 is given twice\n", 1},
      {"a bad command line", []() -> int { throw hapdis::UsageError("hapdis-scan: --shard 3/2: expected K/N"); },
       "hapdis-scan: --shard 3/2: expected K/N\n", 2},
      {"a failed write", []() -> int { throw hapdis::WriteError("cannot write /dev/full: No space left on device"); },
       "hapdis-scan: merge: cannot write /dev/full: No space left on device\n", 1},
      {"a table larger than memory",
       []() -> int { throw hapdis::Error(ErrorKind::OUT_OF_MEMORY, "1 pair was not analysed; no table written"); },
       "hapdis-scan: merge: 1 pair was not analysed; no table written\n", 1},
      {"an allocation that failed", []() -> int { throw std::bad_alloc(); }, "hapdis-scan: merge: out of memory\n",
       1},
      {"a size beyond what memory can address",
       []() -> int {
         std::vector<double> table;
         // The request is refused by its size, before any allocation is tried. It takes another
         // path than std::bad_alloc and ends with a longer line, but with the same status 1.
         table.reserve(table.max_size() + 1);  // throws std::length_error
         return 0;
       },
       "hapdis-scan: merge: out of memory (the data need more than memory can hold)\n", 1},
  };
  for (const Case& c : cases) {
    // No row expects -1, so a status that was never assigned shows as a failure.
    int status = -1;
    // The status leaves through the captured variable, because stderr_of returns the text written
    // to standard error while the command runs.
    const std::string err = stderr_of([&] { status = hapdis::run_command("hapdis-scan: merge", c.body); });
    EXPECT_EQ(err, c.line) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
  }
}

// Guards against a handler in run_command that is too wide: one that caught std::exception would
// swallow this error and fail the test.
TEST(RunCommand, AnUnexpectedExceptionGoesOn) {
  // To the last resort of the program (its terminate handler), not to a
  // status that would pass it off as bad input.
  EXPECT_THROW(hapdis::run_command("hapdis-scan", []() -> int { throw std::runtime_error("pthread_create"); }),
               std::runtime_error);
}

}  // namespace
