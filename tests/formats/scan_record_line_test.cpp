// The record-line conversion "%s %d %d %d %d" against glibc's sscanf on the
// same line: whether all five fields convert, and the four numbers. Lines of
// the common shape take a shortcut in the scanner, so the cases sit on both
// sides of its edges: one- and two-digit numbers, three digits, signs, tabs,
// words of eight or more bytes, control characters and NULs.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "formats/scanf_number.h"

using namespace hapdis;

namespace {

struct Reference {
  bool converts = false;
  int number[4] = {0, 0, 0, 0};
};

Reference sscanf_record(const std::string& line) {
  Reference ref;
  std::vector<char> word(line.size() + 1, '\0');
  ref.converts = std::sscanf(line.c_str(), "%s %d %d %d %d", word.data(), &ref.number[0],
                             &ref.number[1], &ref.number[2], &ref.number[3]) == 5;
  return ref;
}

// Every number of these lines fits in an int, so sscanf's values are exact.
void expect_agrees(const std::string& line) {
  SCOPED_TRACE(testing::PrintToString(line));
  const Reference ref = sscanf_record(line);
  ScannedInt number[4];
  const bool converts = scan_record_line(line, number);
  ASSERT_EQ(converts, ref.converts);
  if (!converts) return;
  for (int k = 0; k < 4; ++k) {
    EXPECT_TRUE(number[k].in_range) << k;
    EXPECT_EQ(number[k].value, ref.number[k]) << k;
  }
}

TEST(ScanRecordLine, TrickyLinesAgreeWithSscanf) {
  const std::vector<std::string> lines = {
      "ind1 1 2 3 4",
      "ind1 12 2 31 50",
      "ind0000001\t7\t10 3  9",
      "  lead 1 1 1 1",
      "averyveryverylongidentifier 1 2 3 4",
      "abcdefgh 1 2 3 4",      // a word of exactly eight bytes
      "abcdefghi 99 98 97 96",
      "x 1 2 3 456",           // three digits at the end
      "x 100 2 3 4",           // three digits at the start
      "x 007 2 3 4",
      "x 1 2 3 4 extra words",
      "x 1 2 3 4abc",          // text glued to the last number is ignored
      "x 1 2x 3 4",            // but not to an earlier one
      "x 1 2 3",
      "x 1 2 3 ",
      "x 1 2 3 -",
      "x +1 2 3 4",
      "x -1 2 3 4",
      "x 1 -2 3 +4",
      "x 1 2 3 4\r",
      "x\r1\v2\f3 4",
      std::string("x 1 2 3 4\0 5", 12),
      std::string("x 1 2\0 3 4", 10),
      std::string("abc\0defgh 1 2 3 4", 17),
      "ab\x01" "cdefgh 1 2 3 4",  // a control character is part of the word
      "ab\x7f\xc3\xa9 1 2 3 4",
      "\x01 1 2 3 4",
      "",
      "   ",
      "word",
      "1 2 3 4 5",
      "x 2147483647 0 0 0",
      "x 0 0 0 -2147483648",
  };
  for (const std::string& line : lines) expect_agrees(line);
}

TEST(ScanRecordLine, NumberTooLargeForAnIntIsOutOfRange) {
  ScannedInt number[4];
  ASSERT_TRUE(scan_record_line("x 1 2 3 99999999999", number));
  EXPECT_FALSE(number[3].in_range);
  EXPECT_EQ(number[3].text, "99999999999");
  ASSERT_TRUE(scan_record_line("x 1 2147483648 3 4", number));
  EXPECT_FALSE(number[1].in_range);
  EXPECT_TRUE(number[0].in_range);
  EXPECT_EQ(number[0].value, 1);
}

TEST(ScanRecordLine, TextOfEachNumberIsWhatTheFileWrote) {
  ScannedInt number[4];
  ASSERT_TRUE(scan_record_line("id\t51 07  +3 -4", number));
  EXPECT_EQ(number[0].text, "51");
  EXPECT_EQ(number[1].text, "07");
  EXPECT_EQ(number[2].text, "+3");
  EXPECT_EQ(number[3].text, "-4");
}

// Lines built from pieces that sit near the shortcut's edges.
TEST(ScanRecordLine, RandomLinesAgreeWithSscanf) {
  std::mt19937 random(2024);
  const std::vector<std::string> words = {"a", "ind12", "abcdefg", "abcdefgh", "abcdefghijklmnopq",
                                          "s\x01t", "\xc3\xa9t\xc3\xa9", "x\x7f"};
  // Numbers are always apart, so that none grows past an int by running into the next.
  const std::vector<std::string> gaps = {" ", "\t", "  ", " \t ", "\r", "\v"};
  const std::vector<std::string> numbers = {"0", "1", "9", "10", "50", "99", "100", "007", "+5",
                                            "-3", "12a", "x", "", "2147483647"};
  auto pick = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  for (int trial = 0; trial < 20000; ++trial) {
    std::string line = (random() % 2 == 0 ? "" : pick(gaps)) + pick(words);
    const int fields = std::uniform_int_distribution<int>(2, 5)(random);
    for (int k = 0; k < fields; ++k) line += pick(gaps) + pick(numbers);
    if (random() % 5 == 0) line += pick(gaps) + "tail";
    if (random() % 50 == 0) line.insert(random() % (line.size() + 1), 1, '\0');
    expect_agrees(line);
  }
}

}  // namespace
