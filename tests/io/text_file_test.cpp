// The one reader of text files by name: plain, gzip and bgzip input give the
// same lines, numbered alike; a line beyond the limit, and damaged compressed
// data, are refused naming the file and the line.
#include "io/text_file.h"

#include <gtest/gtest.h>
#include <htslib/bgzf.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/input_error.h"

using namespace hapdis;

namespace {

using namespace std::string_literals;

std::string temp_path(const std::string& name) { return testing::TempDir() + "text_file_test_" + name; }

std::string write_plain(const std::string& name, const std::string& contents) {
  const std::string path = temp_path(name);
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

std::string write_gzip(const std::string& name, const std::string& contents) {
  const std::string path = temp_path(name);
  gzFile out = gzopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot write " + path);
  if (!contents.empty()) gzwrite(out, contents.data(), static_cast<unsigned>(contents.size()));
  gzclose(out);
  return path;
}

// BGZF blocks of at most 64 KiB: a longer text spans several.
std::string write_bgzip(const std::string& name, const std::string& contents) {
  const std::string path = temp_path(name);
  BGZF* out = bgzf_open(path.c_str(), "w");
  if (out == nullptr) throw std::runtime_error("cannot write " + path);
  if (bgzf_write(out, contents.data(), contents.size()) < 0) throw std::runtime_error("cannot write " + path);
  bgzf_close(out);
  return path;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Reading {
  std::vector<std::string> lines;
  std::vector<std::int64_t> numbers;
  bool last_unterminated = false;
  std::string error;  // the InputError's message, if one ended the reading
};

Reading read_all(const std::string& path, std::size_t longest_line = LONGEST_LINE) {
  Reading reading;
  try {
    TextFile file(path, "prog: ", longest_line);
    std::string_view line;
    while (file.next(line)) {
      reading.lines.emplace_back(line);
      reading.numbers.push_back(file.line_number());
      reading.last_unterminated = file.last_line_unterminated();
    }
  } catch (const InputError& error) {
    reading.error = error.what();
  }
  return reading;
}

// Lines whose text depends on their number, long enough to cross BGZF
// blocks and the reader's 1 MiB buffer.
std::string numbered_lines(std::size_t count) {
  std::string text;
  for (std::size_t k = 1; k <= count; ++k) text += "row " + std::to_string(k) + "\t" + std::string(k % 97, 'x') + "\n";
  return text;
}

}  // namespace

// Each text read plain, gzip-compressed and bgzip-compressed: the same lines
// with the same numbers, a last line without a newline still a line, a CR
// before a newline kept (the callers decide what it means), NUL bytes kept.
TEST(TextFile, PlainGzipAndBgzipGiveTheSameLines) {
  struct Case {
    const char* what;
    std::string contents;
    std::vector<std::string> lines;
    bool last_unterminated;
  };
  const std::string many = numbered_lines(40000);  // about 2.5 MB
  std::vector<std::string> many_lines;
  for (std::size_t k = 1; k <= 40000; ++k) many_lines.push_back("row " + std::to_string(k) + "\t" + std::string(k % 97, 'x'));
  const Case cases[] = {
      {"empty", "", {}, false},
      {"one line", "a\tb\n", {"a\tb"}, false},
      {"no final newline", "a\nb", {"a", "b"}, true},
      {"CRLF", "h1\th2\r\n1\t2\r\n\r\n", {"h1\th2\r", "1\t2\r", "\r"}, false},
      {"NUL bytes", "x\0y\n"s, {"x\0y"s}, false},
      {"many blocks", many, many_lines, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string plain = write_plain("same.txt", c.contents);
    const std::string gzip = write_gzip("same.txt.gz", c.contents);
    const std::string bgzip = write_bgzip("same.txt.bgz", c.contents);
    for (const std::string& path : {plain, gzip, bgzip}) {
      SCOPED_TRACE(path);
      const Reading reading = read_all(path);
      EXPECT_EQ(reading.error, "");
      EXPECT_TRUE(reading.lines == c.lines) << reading.lines.size() << " lines, expected " << c.lines.size();
      for (std::size_t k = 0; k < reading.numbers.size(); ++k) ASSERT_EQ(reading.numbers[k], static_cast<std::int64_t>(k + 1));
      EXPECT_EQ(reading.last_unterminated, c.last_unterminated);
    }
  }
}

// "-" reads standard input, compressed or not, named "standard input".
TEST(TextFile, StandardInputReadsLikeAFile) {
  const std::string text = "a\tb\n1\t2\n";
  for (const std::string& path : {write_plain("stdin.txt", text), write_bgzip("stdin.txt.bgz", text)}) {
    SCOPED_TRACE(path);
    const int saved = dup(0);
    const int file = open(path.c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    ASSERT_EQ(dup2(file, 0), 0);
    close(file);
    std::vector<std::string> lines;
    std::string name;
    {
      TextFile in("-", "prog: ");
      std::string_view line;
      while (in.next(line)) lines.emplace_back(line);
      name = in.name();
    }
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(lines, (std::vector<std::string>{"a\tb", "1\t2"}));
    EXPECT_EQ(name, "standard input");
  }
}

// A line longer than the limit is refused whole with its number, whether it
// ends inside the buffer, past it, or at the end of the file; a line of
// exactly the limit is read. 3 MiB lines cross the 1 MiB buffer.
TEST(TextFile, ALineLongerThanTheLimitIsRefusedNamingIt) {
  struct Case {
    const char* what;
    std::string contents;
    std::size_t limit;
    std::string error;  // after "prog: PATH"
  };
  const std::size_t mebibyte = std::size_t{1} << 20;
  const std::string big(3 * mebibyte, 'z');
  const Case cases[] = {
      {"exactly the limit", "ok\n12345678\n", 8, ""},
      {"one byte over", "ok\n123456789\nnext\n", 8, " line 2: the line is longer than 8 bytes, the longest line read"},
      {"over, without a final newline", "ok\nok\n123456789", 8,
       " line 3: the line is longer than 8 bytes, the longest line read"},
      {"across the buffer", "a\n" + big + "\n", 2 * mebibyte,
       " line 2: the line is longer than 2097152 bytes, the longest line read"},
      {"a limit in GiB", "a\n", std::size_t{1} << 30, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& path : {write_plain("long.txt", c.contents), write_bgzip("long.txt.bgz", c.contents)}) {
      SCOPED_TRACE(path);
      const Reading reading = read_all(path, c.limit);
      EXPECT_EQ(reading.error, c.error.empty() ? "" : "prog: " + path + c.error);
    }
  }
}

// The bytes before damage are read; the damage is named with the line it
// cuts. A gzip stream cut in half, and BGZF blocks of which the second is cut.
TEST(TextFile, DamagedCompressedDataIsNamedWithTheLineItCuts) {
  const std::string text = numbered_lines(20000);
  const std::string gzip = file_bytes(write_gzip("whole.txt.gz", text));
  const std::string cut_gzip = write_plain("cut.txt.gz", gzip.substr(0, gzip.size() / 2));
  const Reading cut = read_all(cut_gzip);
  const std::vector<std::string> all = read_all(write_plain("whole.txt", text)).lines;
  ASSERT_LT(cut.lines.size(), all.size());
  EXPECT_TRUE(std::equal(cut.lines.begin(), cut.lines.end(), all.begin()));
  EXPECT_EQ(cut.error, "prog: " + cut_gzip + ": cannot read line " + std::to_string(cut.lines.size() + 1) +
                           ": the compressed data is damaged or cut short");

  // The lines of the first block come back, then the line the second block cuts.
  const std::string bgzip = file_bytes(write_bgzip("whole.txt.bgz", text));
  BGZF* probe = bgzf_open(write_plain("probe.bgz", bgzip).c_str(), "r");
  ASSERT_NE(probe, nullptr);
  ASSERT_EQ(bgzf_read_block(probe), 0);
  const std::string first_block(static_cast<const char*>(probe->uncompressed_block),
                                static_cast<std::size_t>(probe->block_length));
  ASSERT_EQ(bgzf_read_block(probe), 0);
  const std::int64_t second_block_start = probe->block_address;
  bgzf_close(probe);
  const std::int64_t whole_lines = std::count(first_block.begin(), first_block.end(), '\n');
  const std::string cut_bgzip =
      write_plain("cut.txt.bgz", bgzip.substr(0, static_cast<std::size_t>(second_block_start) + 100));
  const Reading cut_block = read_all(cut_bgzip);
  EXPECT_EQ(static_cast<std::int64_t>(cut_block.lines.size()), whole_lines);
  EXPECT_EQ(cut_block.error, "prog: " + cut_bgzip + ": cannot read line " + std::to_string(whole_lines + 1) +
                                 ": the compressed data is damaged or cut short");
}

TEST(TextFile, AFileThatCannotBeOpenedIsNamed) {
  EXPECT_EQ(read_all("/nonexistent/table.tsv").error, "prog: /nonexistent/table.tsv: cannot open: No such file or directory");
  EXPECT_EQ(read_all(testing::TempDir()).error, "prog: " + testing::TempDir() + ": cannot open: Is a directory");
}

// Tab-separated fields: n tabs make n + 1 fields, empty ones included.
TEST(SplitTabs, EveryTabSeparatesAndEmptyFieldsCount) {
  struct Case {
    std::string line;
    std::vector<std::string_view> fields;
  };
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\tb", {"a", "b"}},
      {"\t", {"", ""}},
      {"a\t\tb\t", {"a", "", "b", ""}},
      {"a b,c\r", {"a b,c\r"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_tabs(c.line), c.fields) << c.line;
}
