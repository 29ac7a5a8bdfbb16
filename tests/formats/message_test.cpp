// The one form of the messages about input, "PROGRAM: FILE line N, column C
// (NAME): found ...; expected ...", with each part left out when it is not
// known, and the one form of a list of names in a message. The expected
// texts are written out by hand.
#include "model/message.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using hapdis::InputPlace;

TEST(Message, EachPartOfThePlaceIsShownWhenKnown) {
  struct Case {
    InputPlace place;
    std::string start;  // message_at
  };
  const std::vector<Case> cases = {
      {{.file = "a.tsv"}, "hapdis-scan: a.tsv: "},
      {{.file = "a.tsv", .line = 3}, "hapdis-scan: a.tsv line 3: "},
      {{.file = "a.tsv", .line = 3, .column = 7}, "hapdis-scan: a.tsv line 3, column 7: "},
      {{.file = "a.tsv", .line = 3, .column = 7, .name = "HLA-A_1"}, "hapdis-scan: a.tsv line 3, column 7 (HLA-A_1): "},
      // An empty name is shown, not left out: the column has one, and it is empty.
      {{.file = "a.tsv", .line = 1, .column = 2, .name = ""}, "hapdis-scan: a.tsv line 1, column 2 (\"\"): "},
      {{.file = "a.tsv", .column = 2}, "hapdis-scan: a.tsv column 2: "},
      {{.file = "a.tsv", .line = 12, .name = "sample 3"}, "hapdis-scan: a.tsv line 12 (sample 3): "},
      {{.program = "hapdis-scan plot", .file = "p.tsv", .line = 2}, "hapdis-scan plot: p.tsv line 2: "},
      {{.program = "hapdis-scan: merge", .file = "s.tsv"}, "hapdis-scan: merge: s.tsv: "},
      {{.program = "", .file = "x.txt", .line = 9}, "x.txt line 9: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hapdis::message_at(c.place), c.start);
    // The place alone is the same text without the program and the colon.
    const std::string program = c.place.program.empty() ? "" : std::string(c.place.program) + ": ";
    EXPECT_EQ(program + hapdis::place_text(c.place) + ": ", c.start);
  }
}

TEST(Message, FoundAndExpected) {
  const InputPlace cell{.program = "hapdis-scan plot", .file = "p.tsv", .line = 2, .column = 3, .name = "lrt_p"};
  EXPECT_EQ(hapdis::found_expected(cell, "\"x\"", "a number or NA"),
            "hapdis-scan plot: p.tsv line 2, column 3 (lrt_p): found \"x\"; expected a number or NA");
  EXPECT_EQ(hapdis::found_expected({.file = "p.tsv"}, "the header line and no rows", "one row per pair"),
            "hapdis-scan: p.tsv: found the header line and no rows; expected one row per pair");
  // Without an expectation the sentence ends after what was found.
  EXPECT_EQ(hapdis::found_expected({.file = "p.tsv", .line = 4}, "a NUL byte", ""),
            "hapdis-scan: p.tsv line 4: found a NUL byte");
}

TEST(Message, NameListSaysHowManyAreLeftOut) {
  struct Case {
    std::vector<std::string> names;
    std::size_t limit;
    std::string list;
  };
  const std::vector<Case> cases = {
      {{}, 3, ""},
      {{"A"}, 3, "A"},
      {{"A", "B", "C"}, 3, "A, B, C"},
      {{"A", "B", "C", "D"}, 3, "A, B, C and 1 more"},
      {{"A", "B", "C", "D", "E", "F", "G", "H"}, 6, "A, B, C, D, E, F and 2 more"},
      {{"A", "", "C"}, 5, "A, \"\", C"},
  };
  for (const Case& c : cases) EXPECT_EQ(hapdis::name_list(c.names, c.limit), c.list) << c.list;
}

}  // namespace
