// The hand-written "%d", "%lf" and "%s" conversions against glibc's sscanf:
// whether a conversion succeeds, the value bit for bit, and how many characters
// it consumes (sscanf's %n). The one intended difference: an int that does not
// fit is flagged out of range, where sscanf wraps it.
#include "formats/scanf_number.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace hapdis;

namespace {

// What sscanf makes of s with one conversion followed by %n.
struct Reference {
  bool converts = false;
  std::size_t consumed = 0;
  int int_value = 0;
  double double_value = 0;
  std::string word;
};

Reference sscanf_int(const std::string& s) {
  Reference ref;
  int value = 0;
  int consumed = -1;
  ref.converts = std::sscanf(s.c_str(), "%d%n", &value, &consumed) == 1;
  if (ref.converts) {
    ref.int_value = value;
    ref.consumed = static_cast<std::size_t>(consumed);
  }
  return ref;
}

Reference sscanf_double(const std::string& s) {
  Reference ref;
  double value = 0;
  int consumed = -1;
  ref.converts = std::sscanf(s.c_str(), "%lf%n", &value, &consumed) == 1;
  if (ref.converts) {
    ref.double_value = value;
    ref.consumed = static_cast<std::size_t>(consumed);
  }
  return ref;
}

Reference sscanf_word(const std::string& s) {
  Reference ref;
  std::vector<char> word(s.size() + 1, '\0');
  int consumed = -1;
  ref.converts = std::sscanf(s.c_str(), "%s%n", word.data(), &consumed) == 1;
  if (ref.converts) {
    ref.word = word.data();
    ref.consumed = static_cast<std::size_t>(consumed);
  }
  return ref;
}

// Leading white space as the C locale's isspace sees it.
std::size_t leading_space(const std::string& s) {
  std::size_t k = 0;
  while (k < s.size() && std::string_view(" \t\n\v\f\r").find(s[k]) != std::string_view::npos) ++k;
  return k;
}

// Whether the decimal text of a "%d" number fits in an int, decided by strtoll.
bool fits_in_int(std::string_view text) {
  const std::string copy(text);
  errno = 0;
  const long long value = std::strtoll(copy.c_str(), nullptr, 10);
  const bool overflow = errno == ERANGE;
  errno = 0;
  return !overflow && value >= INT_MIN && value <= INT_MAX;
}

std::string shown(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\v')
      out += "\\v";
    else if (c == '\f')
      out += "\\f";
    else
      out += c;
  }
  return out + "\"";
}

void expect_int_agrees(const std::string& s) {
  SCOPED_TRACE("%d on " + shown(s));
  const Reference ref = sscanf_int(s);
  ScanCursor cursor = string_cursor(s);
  ScannedInt got;
  const bool converted = scan_int(cursor, &got);
  ASSERT_EQ(converted, ref.converts);
  if (!converted) return;
  const std::size_t consumed = static_cast<std::size_t>(cursor.position - s.data());
  EXPECT_EQ(consumed, ref.consumed);
  const std::size_t skipped = leading_space(s);
  EXPECT_EQ(got.text, std::string_view(s).substr(skipped, ref.consumed - skipped));
  EXPECT_EQ(got.in_range, fits_in_int(got.text));
  if (got.in_range) {
    EXPECT_EQ(got.value, ref.int_value);
  }
}

void expect_double_agrees(const std::string& s) {
  SCOPED_TRACE("%lf on " + shown(s));
  const Reference ref = sscanf_double(s);
  ScanCursor cursor = string_cursor(s);
  ScannedDouble got;
  const bool converted = scan_double(cursor, &got);
  ASSERT_EQ(converted, ref.converts);
  if (!converted) return;
  const std::size_t consumed = static_cast<std::size_t>(cursor.position - s.data());
  EXPECT_EQ(consumed, ref.consumed);
  const std::size_t skipped = leading_space(s);
  EXPECT_EQ(got.text, std::string_view(s).substr(skipped, ref.consumed - skipped));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.value), std::bit_cast<std::uint64_t>(ref.double_value))
      << got.value << " against " << ref.double_value;
}

void expect_word_agrees(const std::string& s) {
  SCOPED_TRACE("%s on " + shown(s));
  const Reference ref = sscanf_word(s);
  ScanCursor cursor = string_cursor(s);
  std::string_view got;
  const bool converted = scan_word(cursor, &got);
  ASSERT_EQ(converted, ref.converts);
  if (!converted) return;
  EXPECT_EQ(static_cast<std::size_t>(cursor.position - s.data()), ref.consumed);
  EXPECT_EQ(got, ref.word);
}

void expect_all_agree(const std::string& s) {
  expect_int_agrees(s);
  expect_double_agrees(s);
  expect_word_agrees(s);
}

// Tokens at the edges of what each conversion accepts.
const char* const tricky_tokens[] = {
    // empty and blank
    "", " ", "\t", "\r", " \t\r\v\f\n",
    // integers
    "0", "-0", "+0", "12abc", "+5", "-5", "- 5", "+ 5", "+-5", "-+5", "+", "-", "0x10", "007",
    "2147483647", "2147483648", "-2147483648", "-2147483649", "99999999999", "-99999999999",
    "4294967296", "4294967295", "18446744073709551616",
    "00000000000000000000000000000000000000000012", "-00000000000000000000002147483648",
    "123456789012345678901234567890",
    // decimal reals
    "1", "1.", ".5", "-.5", "+.5", ".", "-.", "+.", "..", "1..", "1.2.3", "1e", "1e+", "1e-", "1E5",
    "1e5x", "1e+5", "1e-5", "5e+-3", "5e-+3", "1ee5", "1e5e5", ".e5", "e5", "100ergs", "1e400",
    "-1e400", "1e-400", "4.9406564584124654e-324", "2.4703282292062327e-324",
    "2.4703282292062328e-324", "2.2250738585072011e-308", "2.2250738585072014e-308",
    "1.7976931348623157e308", "1.7976931348623159e308", "0.1", "0.30000000000000004",
    "9007199254740993", "123456789012345678901234567890123456789012345678901234567890",
    "0.000000000000000000000000000000000000000000000000000000000000000000000000001",
    "0.0000000000000000000001", "0.00000000000000000000001", "0.0000000000000000000000001",
    "123456789012345.6", "1234567890123456.7", "0.12345678901234567", "9007199254740993.5",
    "1.00000000000000011102230246251565404236316680908203125",
    // hexadecimal reals
    "0x", "0X", "0x.", "0x.p1", "0x1", "0x1p", "0x1p3", "0x1p3p", "0x1P-2", "0x1.8p+1", "0x1.8p+",
    "0xg", "0x.8", "-0x1p-1074", "0x1p-1075", "0x1.fffffffffffffp1023", "0x1p1024", "0xABCDEFp0",
    "0x1e", "0x1e+2", "00x1", "0xx1",
    // infinities and NaNs
    "inf", "INF", "-inf", "+Inf", "infinity", "INFINITY", "-Infinity", "infin", "infinit",
    "infinityx", "infx", "in", "i", "nan", "NaN", "-nan", "+nan", "nan(12)", "nan()", "nan(",
    "nan(abc_1)", "na", "n", "nanx", "inf5",
    // words
    "abc", "a b", "x\ty", "hello\r", "12 34", "1.5 2",
};

TEST(Scan, TrickyTokensAgreeWithSscanf) {
  const char* const prefixes[] = {"", " ", "\t", "  \t ", "\r", "\v\f "};
  const char* const suffixes[] = {"", " 7", "\t", "\r", "x", "e", ".", "5"};
  for (const char* token : tricky_tokens) {
    for (const char* prefix : prefixes) {
      for (const char* suffix : suffixes) {
        expect_all_agree(std::string(prefix) + token + suffix);
      }
    }
  }
}

// A few results fixed in advance, so the comparison above cannot drift with the
// library it compares against.
TEST(Scan, KnownConversions) {
  struct IntCase {
    const char* text;
    int value;
    bool in_range;
    std::size_t consumed;
  };
  const IntCase ints[] = {
      {"12abc", 12, true, 2},
      {" +5", 5, true, 3},
      {"0x10", 0, true, 1},
      {"2147483647", INT_MAX, true, 10},
      {"-2147483648", INT_MIN, true, 11},
      {"2147483648", 0, false, 10},
      {"-2147483649", 0, false, 11},
      {"99999999999", 0, false, 11},
      {"\t000000000000000000007 8", 7, true, 22},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.text);
    const std::string s = c.text;
    ScanCursor cursor = string_cursor(s);
    ScannedInt got;
    ASSERT_TRUE(scan_int(cursor, &got));
    EXPECT_EQ(got.in_range, c.in_range);
    if (c.in_range) {
      EXPECT_EQ(got.value, c.value);
    }
    EXPECT_EQ(static_cast<std::size_t>(cursor.position - s.data()), c.consumed);
  }

  struct DoubleCase {
    const char* text;
    double value;
    std::size_t consumed;
  };
  const DoubleCase doubles[] = {
      {"1e5x", 100000.0, 3},  {"0x10", 16.0, 4},    {"0x1.8p+1", 3.0, 8},
      {" -.5;", -0.5, 4},     {"inf", HUGE_VAL, 3}, {"-Infinity", -HUGE_VAL, 9},
      {"1e400", HUGE_VAL, 5}, {"1e-400", 0.0, 6},   {"4.9406564584124654e-324", 0x1p-1074, 23},
  };
  for (const DoubleCase& c : doubles) {
    SCOPED_TRACE(c.text);
    const std::string s = c.text;
    ScanCursor cursor = string_cursor(s);
    ScannedDouble got;
    ASSERT_TRUE(scan_double(cursor, &got));
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(static_cast<std::size_t>(cursor.position - s.data()), c.consumed);
  }
  const std::string nan_text = "nan 1";
  ScanCursor cursor = string_cursor(nan_text);
  ScannedDouble got;
  ASSERT_TRUE(scan_double(cursor, &got));
  EXPECT_TRUE(std::isnan(got.value));

  for (const char* refused : {"", "  ", "-", "+.", ".", "x1", "- 5", "e5"}) {
    SCOPED_TRACE(refused);
    const std::string s = refused;
    ScanCursor c = string_cursor(s);
    ScannedDouble d;
    EXPECT_FALSE(scan_double(c, &d));
  }
}

// Random strings over an alphabet that makes numbers, near-numbers and the
// words inf, infinity and nan likely.
std::string random_text(std::mt19937_64& random) {
  static const char* const pieces[] = {
      "0", "1", "2", "3", "4", "5",  "6",  "7",   "8",   "9",        ".", "e", "E",
      "p", "P", "x", "X", "+", "-",  "a",  "b",   "c",   "d",        "e", "f", "i",
      "n", "f", "t", "y", " ", "\t", "0x", "inf", "nan", "infinity", "(", ")", "0",
      "1", "9", ".", "e", "-", "+",  " ",  "I",   "N",   "F",        "A", "\r"};
  constexpr std::size_t piece_count = sizeof(pieces) / sizeof(pieces[0]);
  std::uniform_int_distribution<std::size_t> length(0, 14);
  std::uniform_int_distribution<std::size_t> pick(0, piece_count - 1);
  std::string s;
  const std::size_t n = length(random);
  for (std::size_t k = 0; k < n; ++k) s += pieces[pick(random)];
  return s;
}

TEST(Scan, RandomStringsAgreeWithSscanf) {
  std::mt19937_64 random(20020215);
  for (int trial = 0; trial < 200000; ++trial) {
    const std::string s = random_text(random);
    expect_all_agree(s);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Numbers of every length up to 40 digits, with the point anywhere and runs of
// leading zeros: around 15 to 19 significant digits a double no longer holds the
// digits exactly, an int overflows long before, and strtod must round correctly.
TEST(Scan, RandomLongNumbersAgreeWithSscanf) {
  std::mt19937_64 random(1275);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> length(0, 20);
  std::uniform_int_distribution<int> zeros(0, 30);
  std::uniform_int_distribution<int> coin(0, 3);
  const auto digits = [&](int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += static_cast<char>('0' + digit(random));
    return s;
  };
  for (int trial = 0; trial < 40000; ++trial) {
    std::string s = coin(random) == 0 ? "-" : "";
    if (coin(random) == 0) s += std::string(static_cast<std::size_t>(zeros(random)), '0');
    s += digits(length(random));
    if (coin(random) != 0) {
      s += '.';
      if (coin(random) == 0) s += std::string(static_cast<std::size_t>(zeros(random)), '0');
      s += digits(length(random));
    }
    if (coin(random) == 0) s += (coin(random) == 0 ? "e-3" : "E+") + digits(2);
    expect_int_agrees(s);
    expect_double_agrees(s);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// sscanf stops at the first NUL, as a C string ends there; a stream conversion
// reads a NUL as an ordinary (non-blank) character.
TEST(Scan, StringCursorEndsAtNulAndStreamCursorDoesNot) {
  using namespace std::string_literals;
  const std::string line = "12\0 34"s;
  {
    ScanCursor cursor = string_cursor(line);
    ScannedInt number;
    ASSERT_TRUE(scan_int(cursor, &number));
    EXPECT_EQ(number.value, 12);
    EXPECT_FALSE(scan_int(cursor, &number));
    EXPECT_TRUE(only_space_left(cursor));
  }
  {
    ScanCursor cursor = stream_cursor(line);
    ScannedInt number;
    ASSERT_TRUE(scan_int(cursor, &number));
    EXPECT_EQ(number.value, 12);
    EXPECT_FALSE(only_space_left(cursor));
    EXPECT_FALSE(scan_int(cursor, &number));  // the NUL is not a digit
  }
  const std::string blank_then_nul = "  \0 5"s;
  EXPECT_TRUE(only_space_left(string_cursor(blank_then_nul)));
  EXPECT_FALSE(only_space_left(stream_cursor(blank_then_nul)));

  const std::string words = "ab\0cd ef"s;
  std::string_view word;
  ScanCursor in_string = string_cursor(words);
  ASSERT_TRUE(scan_word(in_string, &word));
  EXPECT_EQ(word, "ab");
  EXPECT_FALSE(scan_word(in_string, &word));
  ScanCursor in_stream = stream_cursor(words);
  ASSERT_TRUE(scan_word(in_stream, &word));
  EXPECT_EQ(word, "ab\0cd"s);
  ASSERT_TRUE(scan_word(in_stream, &word));
  EXPECT_EQ(word, "ef");

  const std::string real =
      "1.5\0"
      "7"s;
  ScannedDouble value;
  ScanCursor real_string = string_cursor(real);
  ASSERT_TRUE(scan_double(real_string, &value));
  EXPECT_EQ(value.value, 1.5);
  EXPECT_EQ(real_string.position, real.data() + 3);
  ScanCursor real_stream = stream_cursor(real);
  ASSERT_TRUE(scan_double(real_stream, &value));
  EXPECT_EQ(value.value, 1.5);  // the NUL ends the number in a stream too
  EXPECT_EQ(real_stream.position, real.data() + 3);
}

}  // namespace

// ---- runs of counts ---------------------------------------------------------

// Reads every item of text as the table reader does (plain whole numbers in
// batches, anything else through scan_double) and as repeated sscanf "%lf%n"
// does, and requires the same values bit for bit and the same stop.
void expect_counts_agree(const std::string& text) {
  SCOPED_TRACE(shown(text));
  std::vector<double> expected;
  std::size_t offset = 0;
  for (;;) {
    double value = 0;
    int consumed = -1;
    if (std::sscanf(text.c_str() + offset, "%lf%n", &value, &consumed) != 1) break;
    expected.push_back(value);
    offset += static_cast<std::size_t>(consumed);
  }

  std::vector<double> got;
  ScanCursor cursor = string_cursor(text);
  double batch[5];  // small, so that batches also end on the limit
  for (;;) {
    const int converted = scan_whole_numbers(cursor, batch, 5);
    ASSERT_GE(converted, 0);
    ASSERT_LE(converted, 5);
    got.insert(got.end(), batch, batch + converted);
    if (converted != 0) continue;
    ScannedDouble number;
    if (!scan_double(cursor, &number)) break;
    got.push_back(number.value);
  }
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(expected[k]))
        << "item " << k;
  }
}

// What one call converts, and where it leaves the cursor.
TEST(ScanWholeNumbers, ConvertsPlainNumbersAndStopsBeforeAnyOtherForm) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::vector<double> values;
    std::size_t stop;
  };
  const std::string spaces70(70, ' ');
  const std::vector<Case> cases = {
      {"", {}, 0},
      {"   \t\r\n", {}, 6},
      {"0 1 22 333", {0, 1, 22, 333}, 10},
      {"  7  ", {7}, 5},
      {"\t12\v34\f56\r", {12, 34, 56}, 10},
      {"007 0000", {7, 0}, 8},
      {"12345678 1", {12345678, 1}, 10},
      {"99999999", {99999999}, 8},
      {"123456789 1", {}, 0},       // nine digits: left to scan_double
      {"4 123456789", {4}, 2},
      {"12 3.5 7", {12}, 3},         // "3" goes on with a point
      {"12 .5", {12}, 3},
      {"1e5 2", {}, 0},
      {"0x1A", {}, 0},
      {"5x 6", {}, 0},
      {"8 -3 9", {8}, 2},
      {"8 +3", {8}, 2},
      {"1 nan", {1}, 2},
      {"3 4 ", {3, 4}, 4},
      {"12\0 34"s, {}, 0},          // NUL is a character of the stream
      {"1 2 3 4 5 6 7", {1, 2, 3, 4, 5}, 9},  // at most five
      {spaces70 + "42 43", {42, 43}, 75},
      {std::string(63, ' ') + "12345 6", {12345, 6}, 70},  // across two blocks
      {std::string(62, ' ') + "1 " + std::string(64, '9'), {1}, 64},
      {std::string(100, '1'), {}, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(shown(test.text));
    ScanCursor cursor = stream_cursor(test.text);
    double values[5] = {-1, -1, -1, -1, -1};
    const int converted = scan_whole_numbers(cursor, values, 5);
    ASSERT_EQ(static_cast<std::size_t>(converted), test.values.size());
    for (std::size_t k = 0; k < test.values.size(); ++k) EXPECT_EQ(values[k], test.values[k]);
    EXPECT_EQ(static_cast<std::size_t>(cursor.position - test.text.data()), test.stop);
  }
}

TEST(ScanWholeNumbers, TableLikeTextAgreesWithSscanf) {
  for (const char* text :
       {"0 1 2", "12 3.5 7 0.25 8", "1e5 6 0x10 7", "5x 6", "-0 0 -7 7", "1 2 nan inf 3",
        "  \t 4\r\n5", "00000000000000000000000000000012 3", "1.", "1 . 2"}) {
    expect_counts_agree(text);
  }
}

// Items of many forms between runs of white space of every length, so that the
// 64-byte blocks begin and end everywhere: within a number, between two, on a
// point or an exponent.
TEST(ScanWholeNumbers, RandomTablesAgreeWithSscanf) {
  static const char* const odd_items[] = {"3.5", ".5", "1e5", "2E-3", "0x1F", "-4", "+4", "nan",
                                          "inf", "x", "1.", "0.125", "-0", "7e", "12345678901234567890"};
  static const char spaces[] = {' ', ' ', ' ', '\t', '\r', '\n', '\v', '\f'};
  std::mt19937_64 random(1275);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> digits(1, 10);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<std::size_t> odd(0, std::size(odd_items) - 1);
  std::uniform_int_distribution<std::size_t> space(0, std::size(spaces) - 1);
  std::uniform_int_distribution<int> items(0, 120);
  for (int trial = 0; trial < 20000; ++trial) {
    const bool odd_table = percent(random) < 50;
    std::string text;
    const int n = items(random);
    for (int k = 0; k < n; ++k) {
      const int run = percent(random) < 90 ? 1 : percent(random) < 80 ? 1 + percent(random) / 10 : 60 + percent(random) / 10;
      for (int s = 0; s < run; ++s) text += spaces[space(random)];
      const int p = percent(random);
      if (odd_table && p < 10) {
        text += odd_items[odd(random)];
      } else if (p < 60) {
        text += '0';
      } else {
        const int length = digits(random);
        for (int d = 0; d < length; ++d) text += static_cast<char>('0' + digit(random));
      }
    }
    if (percent(random) < 50) text += spaces[space(random)];
    expect_counts_agree(text);
    if (::testing::Test::HasFatalFailure()) return;
  }
}
