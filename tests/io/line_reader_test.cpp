// Line reading: every line comes back whole, whatever its length and wherever
// it falls against the reader's 1 MiB blocks, with its number.
#include "io/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

using namespace hapdis;

namespace {

using namespace std::string_literals;

// The boundary tests build their line lengths from this unit, so they hit block ends only while it
// equals the reader's block size.
constexpr std::size_t mebibyte = std::size_t{1} << 20;

struct NumberedLine {
  long number;
  std::string text;
  bool operator==(const NumberedLine&) const = default;
};

// Each view is copied into a string before the next read, so the result doesn't depend on the
// reader's storage. The handle stays open until the extra call at the end has returned.
std::vector<NumberedLine> read_lines(const std::string& contents) {
  TempFile file(contents);
  std::FILE* handle = std::fopen(file.path(), "rb");
  if (handle == nullptr) throw std::runtime_error("cannot open the temporary file");
  LineReader reader(handle);
  std::vector<NumberedLine> lines;
  std::string_view line;
  while (reader.next(line)) lines.push_back({reader.line_number(), std::string(line)});
  // The end stays the end.
  const bool more = reader.next(line);
  std::fclose(handle);
  EXPECT_FALSE(more);
  return lines;
}

// A line of the given length whose characters depend on their position, so a
// lost or repeated block shows.
std::string patterned(std::size_t length, char seed) {
  std::string s(length, ' ');
  for (std::size_t k = 0; k < length; ++k) {
    // Since 7 and 26 share no factor, the letters repeat only after 26 positions; seed 'a' (97)
    // starts t, a, h. A block of 1048576 bytes is 22 more than a multiple of 26, so losing one
    // changes every letter after the gap.
    s[k] = static_cast<char>('a' + (k * 7 + static_cast<std::size_t>(seed)) % 26);
  }
  return s;
}

std::vector<std::string> texts(const std::vector<NumberedLine>& lines) {
  std::vector<std::string> out;
  for (const NumberedLine& line : lines) out.push_back(line.text);
  return out;
}

TEST(LineReader, SplitsAtNewlinesOnly) {
  struct Case {
    std::string contents;
    std::vector<std::string> lines;
  };
  // A final newline closes the last line and opens no empty one: "a\n" gives one line, "\n\n" two.
  // The s suffix keeps the NUL bytes, where a plain literal would end at the first.
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"\n\n", {"", ""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"2 2\r\n0.5\r\n\r\n", {"2 2\r", "0.5\r", "\r"}},
      {"a\rb\n", {"a\rb"}},
      {"x\0y\n\0\n"s, {"x\0y"s, "\0"s}},
      {"  \t\n", {"  \t"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.contents));
    const std::vector<NumberedLine> lines = read_lines(c.contents);
    EXPECT_EQ(texts(lines), c.lines);
    for (std::size_t k = 0; k < lines.size(); ++k) {
      EXPECT_EQ(lines[k].number, static_cast<long>(k + 1));
    }
  }
}

TEST(LineReader, LinesLongerThanABlockComeBackWhole) {
  const std::string three_mb = patterned(3 * mebibyte, 'a');
  const std::string just_under = patterned(mebibyte - 1, 'b');
  const std::string last = patterned(2 * mebibyte + 1, 'c');
  // The second long line starts 7 bytes past 3 MiB, so it crosses a block end although it is
  // shorter than a block.
  const std::string contents = three_mb + "\nshort\n" + just_under + "\n\n" + last;
  const std::vector<NumberedLine> expected = {
      {1, three_mb}, {2, "short"}, {3, just_under}, {4, ""}, {5, last}};
  const std::vector<NumberedLine> lines = read_lines(contents);
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    EXPECT_EQ(lines[k].number, expected[k].number);
    // Comparing inside EXPECT_TRUE keeps megabytes of text out of a failure message, which gives
    // the sizes instead.
    EXPECT_TRUE(lines[k].text == expected[k].text)
        << "line " << expected[k].number << ": " << lines[k].text.size() << " bytes, expected "
        << expected[k].text.size();
  }
}

// A first line whose newline falls just before, on, or just after the end of
// the first block, and a file that ends exactly at a block's end.
TEST(LineReader, NewlinesAtTheBlockBoundary) {
  // The newline's offset equals the length: mebibyte - 1 puts it on the first block's last byte,
  // mebibyte on the second block's first.
  for (const std::size_t length : {mebibyte - 2, mebibyte - 1, mebibyte, mebibyte + 1}) {
    SCOPED_TRACE(length);
    const std::string first = patterned(length, 'd');
    const std::vector<NumberedLine> lines = read_lines(first + "\nnext\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].text == first) << lines[0].text.size() << " bytes";
    EXPECT_EQ(lines[1], (NumberedLine{2, "next"}));
  }
  // No newline follows the full block, so only the end of the file completes this line.
  const std::string exact = patterned(mebibyte, 'e');
  const std::vector<NumberedLine> unterminated = read_lines(exact);
  ASSERT_EQ(unterminated.size(), 1u);
  EXPECT_TRUE(unterminated[0].text == exact);

  // Here the newline is the block's last byte, and the end of file after it must not add an empty
  // line.
  const std::string filled = patterned(mebibyte - 1, 'f') + "\n";
  const std::vector<NumberedLine> terminated = read_lines(filled);
  ASSERT_EQ(terminated.size(), 1u);
  EXPECT_EQ(terminated[0].text.size(), mebibyte - 1);
}

}  // namespace
