// The warnings of the hapdis FILE reader for input that it reads short or
// differently from what the writer meant: where each fires and where it must
// not. What is read stays what it was (the values the other tests check).
#include <gtest/gtest.h>

#include <string>

#include "formats/pair_file.h"
#include "test_support.h"

using namespace hapdis;

namespace {

// Standard error of reading contents, the file's name written as FILE.
std::string warnings_of(const std::string& contents) {
  const TempFile file(contents);
  const std::string err = stderr_of([&] {
    (void)written_by([&](std::FILE* out) {
      try {
        read_pair_file(file.path(), out);
      } catch (const InputError&) {
      }
    });
  });
  const std::string path = file.path();
  std::string named;
  std::size_t from = 0;
  for (std::size_t at = err.find(path); at != std::string::npos; at = err.find(path, from)) {
    named += err.substr(from, at - from) + "FILE";
    from = at + path.size();
  }
  return named + err.substr(from);
}

const std::string four = "0.25\n0.25\n0.25\n0.25\n";

TEST(ReaderWarnings, EachWarningWhereItAppliesAndNowhereElse) {
  struct Case {
    std::string what;
    std::string contents;
    std::string err;
  };
  const std::string five = " has more than four numbers after the identifier";
  const Case cases[] = {
      // A fifth number on a record line; words or a comment after the alleles are not numbers.
      {"a population column", "a 1 2 1 2 3\nb 1 1 2 2\n",
       "Line 1" + five + ": only the first four were read as alleles\n"},
      {"a signed fifth number", "a 1 2 1 2\nb 1 1 2 2\t-1\nc 1 1 2 2 +4\n",
       "Line 2 and 1 more record lines have more than four numbers after the identifier: only the "
       "first four of each were read as alleles\n"},
      {"words after the alleles", "a 1 2 1 2 pop1\nb 1 1 2 2 # 5\n", ""},
      {"an incomplete record is a record line too", "a 0 2 1 2 9\nb 1 1 2 2\n",
       "Line 1" + five + ": only the first four were read as alleles\n"},
      // Carriage returns without newlines; a lone carriage return at the end is a line end.
      // A genotype table whose line 1 runs on: "2 2 10 5 1 6 ..." is one genotype record.
      {"old Mac line ends", "2 2\r10 5 1\r6 8 2\r1 2 5\r",
       "File FILE has carriage returns but no newlines: it is read as one line\n"
       "Line 1" + five + ": only the first four were read as alleles\n"},
      {"one line ending in a carriage return", "a 1 2 1 2\r", ""},
      {"CRLF line ends", "2 2 100\r\n" + std::string("0.25\r\n0.25\r\n0.25\r\n0.25\r\n"), ""},
      // Frequencies: the sum is looked at only when all K1 K2 were read, within 0.001 of 1.
      {"six decimals that sum to 0.999999", "3 1 100\n0.333333\n0.333333\n0.333333\n", ""},
      {"a sum of 1.0011", "2 2 100\n0.25\n0.25\n0.25\n0.2511\n",
       "The haplotype frequencies sum to 1.0011, not 1: they are used as given\n"},
      {"a frequency of -0 is not negative", "2 2 100\n-0\n0.5\n0.25\n0.25\n", ""},
      // Decimal commas: a comma followed by a digit, after a number, once per file.
      {"decimal commas", "2 2 100\n0,25\n0,25\n0.5\n0\n",
       "Line 2 writes the number 0,25 with a decimal comma: it was read as 0; decimals are written "
       "with a point\n"
       "The haplotype frequencies sum to 0.5, not 1: they are used as given\n"},
      {"a comma as a separator", "2 2 100\n0.25, 0.3\n0.25,\n0.25\n0.25\n", ""},
      {"a decimal comma in the sample size", "2 2 100,5\n" + four,
       "Line 1 writes the number 100,5 with a decimal comma: it was read as 100; decimals are "
       "written with a point\n"},
      // Line 1 of a frequency file, and lines after the frequencies.
      {"numbers after the sample size", "2 2 100 0.5\n" + four,
       "Line 1 has more numbers after the sample size 100: they were not read\n"},
      {"words after the sample size", "2 2 100 individuals\n" + four, ""},
      {"blank lines after the frequencies", "2 2 100\n" + four + "\n \t\n", ""},
      {"one line more", "2 2 100\n" + four + "\nend\n",
       "The file goes on after the 4 haplotype frequencies that line 1 asks for: line 7 was not "
       "read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(warnings_of(c.contents), c.err);
  }
}

}  // namespace
