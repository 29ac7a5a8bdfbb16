// The longest line the reader takes: a longer line is refused whole, naming
// it, before more of it than the limit is held; and the reader tells whether
// the last line ended without a newline.
#include "io/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "formats/pair_file.h"
#include "test_support.h"

using namespace hapdis;

namespace {

// 1048576 bytes. The cases below build on it: a line of 14/10 of it is 1468006 bytes, within a
// limit of 3/2 of it, 1572864 bytes.
constexpr std::size_t mebibyte = std::size_t{1} << 20;

// The lines read until the end or a refusal, and the number of the line refused.
struct Reading {
  std::vector<std::string> lines;
  // Empty when the whole input was read; otherwise the 1-based number of the refused line.
  std::optional<std::int64_t> refused;
  // Tells of the last line that was read, and stays false if none was.
  bool last_unterminated = false;
};

// Reads until next returns false or throws LineTooLong. Lines read before a refusal are kept, so a
// test can check both how far the reader came and where it stopped.
Reading read_with_limit(const std::string& contents, std::size_t limit) {
  const TempFile file(contents);
  std::FILE* handle = std::fopen(file.path(), "rb");
  // An exception rather than an ASSERT, which cannot be used in a function that returns a value.
  if (handle == nullptr) throw std::runtime_error("cannot open the temporary file");
  LineReader reader(handle, limit);
  Reading reading;
  std::string_view line;
  try {
    while (reader.next(line)) {
      // The view does not own its bytes, so the line is copied before next is called again.
      reading.lines.emplace_back(line);
      // Asked after each line, so the answer for the last one remains.
      reading.last_unterminated = reader.last_line_unterminated();
    }
  } catch (const LineTooLong& too_long) {
    reading.refused = too_long.line_number();
    EXPECT_EQ(too_long.limit(), limit);
  }
  // Reached after a refusal too, since LineTooLong is caught above.
  std::fclose(handle);
  return reading;
}

TEST(LineLimit, LinesUpToTheLimitAreReadAndALongerOneIsRefused) {
  struct Case {
    std::string what;
    std::string contents;
    std::size_t limit;
    std::size_t lines_read;
    std::optional<std::int64_t> refused;
  };
  const std::string eight(8, 'x');
  // The newline does not count towards the limit: eight bytes and a newline pass at a limit of 8,
  // and nine bytes are refused. Where a line is refused, lines_read is its number less one.
  const Case cases[] = {
      {"exactly the limit", eight + "\n" + eight, 8, 2, std::nullopt},
      {"one byte over, inside the block", "ok\n" + eight + "y\nnext\n", 8, 1, 2},
      {"one byte over, the last line without newline", "ok\nok\n" + eight + "y", 8, 2, 3},
      {"an empty line at a limit of 0", "\n\nx\n", 0, 2, 3},
      // Lines that cross the reader's 1 MiB blocks.
      {"1.4 MiB under a 1.5 MiB limit", std::string(mebibyte * 14 / 10, 'a') + "\nb\n",
       mebibyte * 3 / 2, 2, std::nullopt},
      {"3 MiB over a 1.5 MiB limit", "a\n" + std::string(3 * mebibyte, 'a') + "\nb\n",
       mebibyte * 3 / 2, 1, 2},
      {"3 MiB without newline", std::string(3 * mebibyte, 'a'), mebibyte * 3 / 2, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reading reading = read_with_limit(c.contents, c.limit);
    EXPECT_EQ(reading.lines.size(), c.lines_read);
    EXPECT_EQ(reading.refused, c.refused);
  }
}

TEST(LineLimit, TellsALastLineWithoutNewline) {
  EXPECT_FALSE(read_with_limit("a\nb\n", LONGEST_LINE).last_unterminated);
  EXPECT_TRUE(read_with_limit("a\nb", LONGEST_LINE).last_unterminated);
  EXPECT_TRUE(read_with_limit("2 2 481\r0.5\r0.5", LONGEST_LINE).last_unterminated);
  // The line spans more than one block, and must be within LONGEST_LINE: a refusal would leave the
  // flag false.
  EXPECT_TRUE(read_with_limit(std::string(2 * mebibyte, 'z'), LONGEST_LINE).last_unterminated);
}

TEST(LineLimit, ThePairFileReaderRefusesTheLineByNumber) {
  const TempFile file("2 2 481\n0.442356\n" + std::string(40, '0') + ".291532\n0.245794\n");
  std::string message;
  const std::string out = written_by([&](std::FILE* stream) {
    try {
      read_pair_file(file.path(), stream, 32);
    } catch (const InputError& error) {
      message = error.what();
    }
  });
  // The refusal comes before the reader has written any of its own lines to the stream.
  EXPECT_EQ(out, "");
  EXPECT_EQ(message, "Sorry, line 3 of file " + std::string(file.path()) +
                         " is longer than 32 bytes, the longest line I read\n");
}

}  // namespace
