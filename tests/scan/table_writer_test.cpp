// Tables a program can read: shortest round-trip numbers, NA and null, JSON
// escapes, compressed output, and no table that looks whole after a failure.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

#include "output/table_writer.h"

namespace {

using namespace hapdis;

std::string slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string gunzip(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  std::string text;
  char buffer[4096];
  int n;
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  gzclose(file);
  return text;
}

std::string scratch_name(const std::string& suffix) {
  char name[] = "/tmp/hapdis-table-XXXXXX";
  const int fd = mkstemp(name);
  close(fd);
  std::remove(name);
  return std::string(name) + suffix;
}

// Whole numbers take a shorter way to their digits: around its bounds, and
// at every whole number it takes, the text is the library's shortest form.
TEST(TableWriter, WholeNumbersAreWrittenAsTheGeneralShortestForm) {
  const auto library = [](double value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
  };
  for (int k = -10050; k <= 10050; ++k) {
    const double whole = k;
    for (const double value : {whole, std::nextafter(whole, -HUGE_VAL), std::nextafter(whole, HUGE_VAL), whole + 0.5}) {
      ASSERT_EQ(shortest_double(value), library(value)) << value;
    }
  }
  for (const double value : {-0.0, 1e5, -1e5, 1e4, 99999.0, 1e300, 4294967296.0, -2147483648.0, 1e-320}) {
    EXPECT_EQ(shortest_double(value), library(value)) << value;
  }
  EXPECT_EQ(shortest_double(-0.0), "-0");
  EXPECT_EQ(shortest_double(9999.0), "9999");
}

TEST(TableWriter, NumbersInTheShortestFormThatReadsBack) {
  const struct {
    double value;
    const char* text;
  } cases[] = {{0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"}, {1e-300, "1e-300"},
               {-2.5, "-2.5"}, {16.0, "16"}, {0.0, "0"}, {123456789012.0, "123456789012"}};
  for (const auto& c : cases) {
    EXPECT_EQ(shortest_double(c.value), c.text);
    EXPECT_EQ(std::stod(shortest_double(c.value)), c.value);
  }
  Row tsv(TableFormat::TSV), json(TableFormat::JSONL);
  for (Row* row : {&tsv, &json}) {
    row->number(std::numeric_limits<double>::quiet_NaN())
        .number(std::numeric_limits<double>::infinity())
        .integer(-3)
        .missing();
  }
  EXPECT_EQ(tsv.cells(), (std::vector<std::string>{"NA", "NA", "-3", "NA"}));
  EXPECT_EQ(json.cells(), (std::vector<std::string>{"null", "null", "-3", "null"}));
}

TEST(TableWriter, LabelsAreEscapedAsJsonRequires) {
  EXPECT_EQ(json_string("A*02:01"), "\"A*02:01\"");
  EXPECT_EQ(json_string("say \"x\"\\y"), "\"say \\\"x\\\"\\\\y\"");
  EXPECT_EQ(json_string(std::string("a\tb\nc\x01", 6)), "\"a\\tb\\nc\\u0001\"");
}

// Whatever a label holds, the line stays UTF-8 JSON: DEL and the C1 controls
// as \u00XX, each byte or overlong form that is not UTF-8 as one \ufffd, and
// printable UTF-8 as it is.
TEST(TableWriter, LabelsOfAnyBytesStayUtf8Json) {
  EXPECT_EQ(json_string(std::string("a\0b", 3)), "\"a\\u0000b\"");
  EXPECT_EQ(json_string("a\x7f"), "\"a\\u007f\"");
  EXPECT_EQ(json_string("\xc2\x85\xc2\x9f"), "\"\\u0085\\u009f\"");
  EXPECT_EQ(json_string("\xc3\x84 \xc2\xb5 \xc2\xa0 \xf0\x9f\x98\x80"), "\"\xc3\x84 \xc2\xb5 \xc2\xa0 \xf0\x9f\x98\x80\"");
  EXPECT_EQ(json_string("0\xff" "1"), "\"0\\ufffd1\"");
  EXPECT_EQ(json_string("A\xc3"), "\"A\\ufffd\"");
  EXPECT_EQ(json_string("\xe2\x82z"), "\"\\ufffd\\ufffdz\"");  // a cut-short lead, then a lone continuation byte
  EXPECT_EQ(json_string("\xed\xa0\x80!"), "\"\\ufffd!\"");       // a surrogate
}

TEST(TableWriter, TsvAndJsonLinesPlainOrCompressed) {
  for (const std::string suffix : {".tsv", ".tsv.gz", ".jsonl", ".jsonl.gz"}) {
    const std::string path = scratch_name(suffix);
    const TableFormat format = suffix.find("jsonl") != std::string::npos ? TableFormat::JSONL
                                                                         : TableFormat::TSV;
    {
      TableWriter writer(path, format, {"locus1", "value"});
      writer.write(writer.row().text("A").number(0.25));
      writer.write(writer.row().text("B\"").missing());
      writer.close();
    }
    const bool compressed = suffix.size() > 3 && suffix.substr(suffix.size() - 3) == ".gz";
    const std::string text = compressed ? gunzip(path) : slurp(path);
    if (format == TableFormat::TSV) {
      EXPECT_EQ(text, "locus1\tvalue\nA\t0.25\nB\"\tNA\n") << suffix;
    } else {
      EXPECT_EQ(text, "{\"locus1\":\"A\",\"value\":0.25}\n{\"locus1\":\"B\\\"\",\"value\":null}\n")
          << suffix;
    }
    if (compressed) {
      EXPECT_NE(slurp(path), text);
    }
    std::remove(path.c_str());
  }
}

TEST(TableWriter, AFailedTableLeavesNoFileBehind) {
  // A writer abandoned before close (a run that failed on the way) removes what it wrote.
  const std::string path = scratch_name(".tsv");
  {
    TableWriter writer(path, TableFormat::TSV, {"a"});
    writer.write(writer.row().integer(1));
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_NE(access((path + ".partial").c_str(), F_OK), 0);
  // A table of an earlier run under the name is replaced by a table written in
  // full, and by none when the writing fails: it is not this run's.
  for (const bool complete : {true, false}) {
    std::ofstream(path) << "a\nearlier run\n";
    {
      TableWriter writer(path, TableFormat::TSV, {"a"});
      writer.write(writer.row().integer(2));
      if (complete) writer.close();
    }
    std::ifstream written(path);
    EXPECT_EQ(written.is_open(), complete);
    if (complete) {
      const std::string text{std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>()};
      EXPECT_EQ(text, "a\n2\n");
    }
  }
  std::remove(path.c_str());
  // A full device: the error names the file and the reason.
  TableWriter full("/dev/full", TableFormat::TSV, {"a"});
  full.write(full.row().integer(1));
  try {
    full.close();
    FAIL() << "a write to /dev/full succeeded";
  } catch (const WriteError& error) {
    EXPECT_STREQ(error.what(), "cannot write /dev/full: No space left on device");
  }
  // A folder that does not exist.
  EXPECT_THROW(TableWriter("/nonexistent-folder/x.tsv", TableFormat::TSV, {"a"}), WriteError);
}

TEST(TableWriter, TheTablesOfARunTakeTheirNamesTogetherAndLast) {
  const std::string pairs = scratch_name(".tsv"), alleles = scratch_name(".tsv");
  // Finished, a table is whole under its partial name and not yet under its own.
  {
    TableWriter pairs_table(pairs, TableFormat::TSV, {"a"});
    TableWriter alleles_table(alleles, TableFormat::TSV, {"b"});
    pairs_table.write(pairs_table.row().integer(1));
    alleles_table.write(alleles_table.row().integer(2));
    pairs_table.finish();
    EXPECT_EQ(slurp(pairs + ".partial"), "a\n1\n");
    EXPECT_NE(access(pairs.c_str(), F_OK), 0);
    close_together({&pairs_table, &alleles_table});
  }
  EXPECT_EQ(slurp(pairs), "a\n1\n");
  EXPECT_EQ(slurp(alleles), "b\n2\n");
  std::remove(pairs.c_str());
  std::remove(alleles.c_str());
  // One table that cannot be written: the other does not take its name
  // either, and goes with its writer.
  {
    TableWriter pairs_table(pairs, TableFormat::TSV, {"a"});
    TableWriter full("/dev/full", TableFormat::TSV, {"b"});
    full.write(full.row().integer(2));
    EXPECT_THROW(close_together({&pairs_table, nullptr, &full}), WriteError);
    EXPECT_NE(access(pairs.c_str(), F_OK), 0);
  }
  EXPECT_NE(access(pairs.c_str(), F_OK), 0);
  EXPECT_NE(access((pairs + ".partial").c_str(), F_OK), 0);
}

}  // namespace
