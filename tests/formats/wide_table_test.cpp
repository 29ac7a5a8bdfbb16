// The wide-table reader on the layouts users have, compressed copies, large
// allele counts, and the exact message of each kind of bad input. Expected
// loci are written out by hand from the fixtures in tests/data/wide/.
#include "formats/wide_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/dataset.h"
#include "model/input_error.h"
#include "same_loci.h"

namespace {

using hapdis::Dataset;
using hapdis::InputError;
using hapdis::read_wide_table;
using hapdis::WideTableOptions;

constexpr std::uint32_t M = hapdis::MISSING_ALLELE;

std::string fixture(const std::string& name) { return std::string(HAPDIS_TEST_DATA) + "/wide/" + name; }

struct ExpectedLocus {
  std::string name;
  std::vector<std::string> allele_names;
  std::vector<std::uint32_t> alleles;
};

void expect_loci(const Dataset& data, const std::vector<ExpectedLocus>& expected) {
  ASSERT_EQ(data.loci.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE("locus " + expected[k].name);
    EXPECT_EQ(data.loci[k].name, expected[k].name);
    EXPECT_EQ(data.loci[k].allele_names, expected[k].allele_names);
    EXPECT_EQ(data.loci[k].alleles, expected[k].alleles);
    EXPECT_FALSE(data.loci[k].phased);
    EXPECT_TRUE(data.loci[k].position.chrom.empty());
  }
}

// A file in a fresh temporary folder, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& content, const std::string& name = "table.txt") {
    char pattern[] = "/tmp/hapdis-wide-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    path_ = folder_ + "/" + name;
    std::ofstream(path_, std::ios::binary) << content;
  }
  ~TempFile() { std::filesystem::remove_all(folder_); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string folder_, path_;
};

// ---- The layouts of the shared examples ----

const std::vector<ExpectedLocus> PYPOP_LOCI = {
    {"a", {"0101", "0201", "0301", "1101", "2402"}, {1, 4, M, M, 0, 1, 2, 2, 3, 1, 4, 0}},
    {"c", {"0102", "0304", "0401", "0602", "0701", "0702"}, {1, 5, 0, 2, 5, 3, 2, 5, 1, 2, 5, 4}},
    {"b", {"0702", "0801", "1501", "3501", "4001", "5101"}, {4, 2, 3, 5, 1, 0, 3, 0, 2, 3, 0, 1}},
    {"drb1", {"0101", "0301", "0404", "1101", "1501"}, {2, 3, 0, 4, 1, 4, M, M, 2, 0, 4, 1}},
};
const std::vector<std::string> PYPOP_IDS = {"PX-01", "PX-02", "PX-03", "PX-04", "PX-05", "PX-06"};

TEST(WideTable, ReadsPyPopWithAndWithoutThePopulationBlock) {
  for (const char* name : {"pypop-style.pop", "pypop-no-block.pop", "pypop-style.pop.bgz"}) {
    SCOPED_TRACE(name);
    const Dataset data = read_wide_table(fixture(name), {});
    EXPECT_EQ(data.source, fixture(name));
    EXPECT_EQ(data.individual_ids, PYPOP_IDS);
    EXPECT_TRUE(data.group_names.empty());
    EXPECT_TRUE(data.group_of.empty());
    expect_loci(data, PYPOP_LOCI);
  }
  WideTableOptions by_population;
  by_population.group_column = "populat";
  const Dataset grouped = read_wide_table(fixture("pypop-style.pop"), by_population);
  EXPECT_EQ(grouped.group_names, std::vector<std::string>{"POPX"});
  EXPECT_EQ(grouped.group_of, std::vector<std::uint32_t>(6, 0));
}

TEST(WideTable, ReadsAWriteTableExportWithRowNames) {
  const Dataset data = read_wide_table(fixture("haplostats-export.txt"), {});
  EXPECT_EQ(data.individual_ids, (std::vector<std::string>{"p001", "p002", "p003", "p004", "p005", "p006"}));
  expect_loci(data, {
                        {"A", {"1", "2", "3", "24"}, {0, 1, 2, 2, M, M, 3, 1, 0, 2, 1, 1}},
                        {"B", {"7", "8", "35", "44", "51", "62"}, {1, 5, 0, 0, 3, 4, 2, 3, 1, 0, 5, 3}},
                        {"DRB", {"1", "2", "3", "4", "7", "11", "15"}, {1, 4, 6, 6, 3, 5, 0, 3, 2, 6, M, M}},
                    });
}

// Each written by R 4.2 from one data frame (see tests/data/wide/README.md):
// quoted or not, with row names or without, blanks or commas.
TEST(WideTable, ReadsEachFormOfTheSameRExport) {
  for (const char* name : {"rexport-unquoted.txt", "rexport-no-rownames.txt", "rexport.csv"}) {
    SCOPED_TRACE(name);
    const Dataset data = read_wide_table(fixture(name), {});
    EXPECT_EQ(data.individual_ids, (std::vector<std::string>{"p001", "p002", "p003"}));
    expect_loci(data, {
                          {"A", {"1", "2", "3"}, {0, 1, 2, 2, M, M}},
                          {"B", {"7", "8", "44", "62"}, {1, 3, 0, 0, 2, M}},
                      });
  }
}

TEST(WideTable, PairsRsMadeUniqueNamesAndTakesRowNamesAsIds) {
  const Dataset unique = read_wide_table(fixture("rexport-make-unique.txt"), {});
  EXPECT_EQ(unique.individual_ids, (std::vector<std::string>{"x1", "x2"}));
  expect_loci(unique, {
                          {"A", {"01:01", "02:01", "03:01"}, {0, 1, 2, 2}},
                          {"B", {"07:02", "08:01", "44:02"}, {0, 1, M, 2}},
                      });
  // Row names before the header's first column, or under a column named "".
  for (const char* name : {"rexport-rownames-as-ids.txt", "rexport-rownames-as-ids.csv"}) {
    SCOPED_TRACE(name);
    const Dataset row_names = read_wide_table(fixture(name), {});
    EXPECT_EQ(row_names.individual_ids, (std::vector<std::string>{"s1", "s2"}));
    expect_loci(row_names, {{"DQB", {"02:01", "03:02", "06:02"}, {2, 0, 1, M}}});
  }
}

TEST(WideTable, ReadsBigdawgWithAbsentGenesAsAlleles) {
  WideTableOptions by_disease;
  by_disease.group_column = "Disease";
  const Dataset data = read_wide_table(fixture("bigdawg-style.tsv"), by_disease);
  EXPECT_EQ(data.individual_ids, (std::vector<std::string>{"S0001", "S0002", "S0003", "S0004"}));
  // "0" is a missing code for alleles, not for groups.
  EXPECT_EQ(data.group_names, (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(data.group_of, (std::vector<std::uint32_t>{0, 1, 0, 1}));
  expect_loci(data, {
                        {"A",
                         {"01:01:01:01", "02:01:01:01", "03:01:01:01", "24:02:01:01", "68:06"},
                         {0, 1, 2, 4, 3, 1, 1, 1}},
                        {"DRB1", {"03:01:01", "08:01:03", "11:01:01", "15:01:01:01"}, {0, 3, 1, 3, 0, 2, M, M}},
                        {"DRB3", {"00:00", "01:01:02", "02:02:01"}, {1, 0, 0, 0, 2, 1, M, M}},
                    });

  // Listed as a missing code, 00:00 is no allele.
  WideTableOptions absent_is_missing;
  absent_is_missing.missing_codes = {"****", "00:00"};
  const Dataset without = read_wide_table(fixture("bigdawg-style.tsv"), absent_is_missing);
  EXPECT_EQ(without.loci[2].allele_names, (std::vector<std::string>{"01:01:02", "02:02:01"}));
  EXPECT_EQ(without.loci[2].alleles, (std::vector<std::uint32_t>{0, M, M, M, 1, 0, M, M}));
}

const std::vector<ExpectedLocus> PLAIN_LOCI = {
    {"D8S1179", {"10", "12", "13", "14", "15"}, {2, 3, 1, 2, 2, 2, 3, 4, 0, 2}},
    {"TH01", {"6", "7", "8", "9.3"}, {0, 3, 1, 3, 0, 1, M, M, 2, 3}},
    {"FGA", {"20", "21", "22", "24", "25"}, {1, 2, 2, 3, 0, 1, 1, 4, 2, 2}},
};

TEST(WideTable, ReadsPlainCsvInEveryEncoding) {
  WideTableOptions by_population;
  by_population.group_column = "population";
  for (const char* name : {"plain.csv", "plain-crlf.csv", "plain.csv.gz"}) {
    SCOPED_TRACE(name);
    const Dataset data = read_wide_table(fixture(name), by_population);
    EXPECT_EQ(data.individual_ids, (std::vector<std::string>{"ind1", "ind2", "ind3", "ind4", "ind5"}));
    EXPECT_EQ(data.group_names, (std::vector<std::string>{"north", "south"}));
    EXPECT_EQ(data.group_of, (std::vector<std::uint32_t>{0, 0, 1, 1, 0}));
    expect_loci(data, PLAIN_LOCI);
  }
}

// An empty field names no allele, whatever codes replace the default list:
// `--missing NA` must not turn plain.csv's empty TH01 fields into an allele "".
TEST(WideTable, EmptyFieldsAreUntypedWhateverTheMissingCodes) {
  struct Case {
    std::vector<std::string> codes;
    ExpectedLocus th01;
  };
  const Case cases[] = {
      {{"NA"}, PLAIN_LOCI[1]},
      {{}, PLAIN_LOCI[1]},
      // 9.3 listed as missing, and the empty fields still missing.
      {{"9.3"}, {"TH01", {"6", "7", "8"}, {0, M, 1, M, 0, 1, M, M, 2, M}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.codes));
    WideTableOptions options;
    options.missing_codes = c.codes;
    const Dataset data = read_wide_table(fixture("plain.csv"), options);
    ASSERT_EQ(data.loci.size(), 3u);
    EXPECT_EQ(data.loci[1].allele_names, c.th01.allele_names);
    EXPECT_EQ(data.loci[1].alleles, c.th01.alleles);
  }
}

TEST(WideTable, ReadsStandardInput) {
  const int saved = dup(0);
  const int file = open(fixture("plain.csv.gz").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  ASSERT_EQ(dup2(file, 0), 0);
  close(file);
  Dataset data;
  try {
    data = read_wide_table("-", {});
  } catch (...) {
    dup2(saved, 0);
    throw;
  }
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(data.source, "standard input");
  expect_loci(data, PLAIN_LOCI);
}

TEST(WideTable, IdsAreLineNumbersWithoutAnIdColumn) {
  const Dataset data = read_wide_table(fixture("no-id-column.tsv"), {});
  EXPECT_EQ(data.individual_ids, (std::vector<std::string>{"2", "4"}));  // line 3 is blank
  expect_loci(data, {{"A", {"01", "02", "03", "04"}, {0, 1, 2, 3}}});
}

// The last row is read without a line end after it, and with a CR alone.
TEST(WideTable, ReadsALastRowWithoutALineEnd) {
  for (const char* text : {"id A A\ns1 01 02\ns2 03 01", "id A A\r\ns1 01 02\r\ns2 03 01\r"}) {
    SCOPED_TRACE(text);
    const TempFile file(text);
    const Dataset data = read_wide_table(file.path(), {});
    EXPECT_EQ(data.individual_ids, (std::vector<std::string>{"s1", "s2"}));
    expect_loci(data, {{"A", {"01", "02", "03"}, {0, 1, 2, 0}}});
  }
}

// Two rows of one identifier are two individuals to the analysis, most often
// one typed twice: a warning names the first such identifier and its lines.
TEST(WideTable, WarnsOfIdentifiersGivenTwice) {
  struct Case {
    const char* text;
    const char* id_column;
    const char* warning;  // after "hapdis-scan: warning: FILE", or "" for none
  };
  const Case cases[] = {
      {"id A A\ns1 1 2\ns2 1 1\ns3 2 2\n", "", ""},
      {"id A A\ns1 1 2\ns2 1 1\n\ns1 2 2\ns2 1 2\ns1 1 1\n", "",
       ": 2 identifiers are given to more than one row, each row analysed as an individual of its own; "
       "the first: s1 in column 1 (id) on lines 2 and 5"},
      {"\"A.a1\" \"A.a2\"\n\"r1\" 1 2\n\"r1\" 1 1\n", "",
       ": 1 identifier is given to more than one row, each row analysed as an individual of its own; "
       "the first: r1 in the row names on lines 2 and 3"},
      // Named by --id-col; without an identifier column the rows are their line numbers.
      {"pop A A\nx 1 2\nx 1 1\n", "pop",
       ": 1 identifier is given to more than one row, each row analysed as an individual of its own; "
       "the first: x in column 1 (pop) on lines 2 and 3"},
      {"pop A A\nx 1 2\nx 1 1\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TempFile file(c.text);
    WideTableOptions options;
    options.id_column = c.id_column;
    const Dataset data = read_wide_table(file.path(), options);
    if (*c.warning == '\0') {
      EXPECT_TRUE(data.warnings.empty());
    } else {
      EXPECT_EQ(data.warnings, (std::vector<std::string>{"hapdis-scan: warning: " + file.path() + c.warning}));
    }
  }
}

// A column named like one of a locus's two without its partner is not read;
// a warning says so, where a lost column would otherwise lose the locus silently.
TEST(WideTable, WarnsOfALocusColumnWithoutItsPartner) {
  struct Case {
    const char* text;
    const char* group_column;
    const char* warning;  // after "hapdis-scan: warning: FILE", or "" for none
  };
  const Case cases[] = {
      {"id A_1 A_2 B_1\ns1 1 2 3\n", "",
       " line 1, column 4 (B_1): named like a column of locus B, but no column beside it pairs with it; "
       "expected B_1 B_2, B.1 B.2, B.a1 B.a2, B_a B_b or B B; it is not read"},
      {"id C.a2 A_1 A_2 B-1\ns1 1 2 3 4\n", "",
       " line 1, column 2 (C.a2): named like a column of locus C, but no column beside it pairs with it; "
       "expected C_1 C_2, C.1 C.2, C.a1 C.a2, C_a C_b or C C; it is not read (and 1 more such column)"},
      // Columns named otherwise, and a group column named like a locus column, are no loci.
      {"id Disease A_1 A_2 group_1\ns1 0 1 2 x\n", "group_1", ""},
      {"id Disease A_1 A_2\ns1 0 1 2\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TempFile file(c.text);
    WideTableOptions options;
    options.group_column = c.group_column;
    const Dataset data = read_wide_table(file.path(), options);
    if (*c.warning == '\0') {
      EXPECT_TRUE(data.warnings.empty()) << ::testing::PrintToString(data.warnings);
    } else {
      EXPECT_EQ(data.warnings, (std::vector<std::string>{"hapdis-scan: warning: " + file.path() + c.warning}));
    }
  }
}

TEST(WideTable, NamedIdColumnAndPhasedLoci) {
  WideTableOptions options;
  options.id_column = "population";
  options.phased = true;
  const Dataset data = read_wide_table(fixture("plain.csv"), options);
  EXPECT_EQ(data.individual_ids, (std::vector<std::string>{"north", "north", "south", "south", "north"}));
  ASSERT_EQ(data.loci.size(), 3u);
  for (const hapdis::LocusData& locus : data.loci) EXPECT_TRUE(locus.phased);
  EXPECT_EQ(data.loci[1].alleles, PLAIN_LOCI[1].alleles);  // column order kept: haplotype 1 first
}

// Suffix pairs, repeated names, quoting and separators, each in a small table.
TEST(WideTable, RecognisesLocusColumnsAndFields) {
  struct Case {
    const char* text;
    hapdis::Separator separator;
    std::vector<ExpectedLocus> loci;
  };
  using S = hapdis::Separator;
  const Case cases[] = {
      // Every suffix pair, in either case, beside columns that are ignored.
      {"id x A_1 A_2 b.1 b.2 C-1 C-2 D.a1 D.A2 E_a1 E_a2 F_A F_B G.a G.b H H y\n"
       "s 1 a1 a2 b1 b2 c1 c2 d1 d2 e1 e2 f1 f2 g1 g2 h1 h2 9\n",
       S::AUTO,
       {{"A", {"a1", "a2"}, {0, 1}},
        {"b", {"b1", "b2"}, {0, 1}},
        {"C", {"c1", "c2"}, {0, 1}},
        {"D", {"d1", "d2"}, {0, 1}},
        {"E", {"e1", "e2"}, {0, 1}},
        {"F", {"f1", "f2"}, {0, 1}},
        {"G", {"g1", "g2"}, {0, 1}},
        {"H", {"h1", "h2"}, {0, 1}}}},
      // Quotes: "" and \" inside, separators inside, blanks around fields kept out.
      {"id,L,L\ns1, \"A*02:01\" ,\"x,\"\"y\"\"\"\ns2,\"\\\"q\\\"\",\n", S::AUTO,
       {{"L", {"\"q\"", "A*02:01", "x,\"y\""}, {1, 2, 0, M}}}},
      // A tab-separated line: blanks inside a field are part of it; a line of tabs is a row.
      {"id\tL\tL\ns1\tA 1\t B \n\t\t\n", S::AUTO, {{"L", {"A 1", "B"}, {0, 1, M, M}}}},
      // A stray separator at the ends of rows, not a row name before them;
      // a quoted empty last field is a field.
      {"id\tL_1\tL_2\ns1\t01\t02\t\ns2\t03\t\t\ns3\t04\t05\n", S::AUTO,
       {{"L", {"01", "02", "03", "04", "05"}, {0, 1, 2, M, 3, 4}}}},
      {"id,L,L\ns1,01,\"\"\ns2,02,03,\n", S::AUTO, {{"L", {"01", "02", "03"}, {0, M, 1, 2}}}},
      // Forced blanks although the header has a comma in a name.
      {"id,x L L\ns1 1,2 3\n", S::BLANKS, {{"L", {"1,2", "3"}, {0, 1}}}},
      // Forced commas although the header has a tab, which is then part of a name.
      {"id\tx,L,L\ns\t1,7,8\n", S::COMMA, {{"L", {"7", "8"}, {0, 1}}}},
      // Runs of blanks and tabs; a byte order mark before the header.
      {"\xEF\xBB\xBFid  L_1   L_2  \n  s1\t 02:01 \t11:01\n", S::AUTO,
       {{"L", {"02:01", "11:01"}, {0, 1}}}},
      // The default missing codes, each in place of an allele.
      {"id A_1 A_2 B_1 B_2 C_1 C_2 D_1 D_2 E_1 E_2 F_1 F_2\n"
       "s1 0 00 000 0000 NA na **** ? - . \"\" x\n",
       S::AUTO,
       {{"A", {}, {M, M}},
        {"B", {}, {M, M}},
        {"C", {}, {M, M}},
        {"D", {}, {M, M}},
        {"E", {}, {M, M}},
        {"F", {"x"}, {M, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TempFile file(c.text);
    WideTableOptions options;
    options.separator = c.separator;
    const Dataset data = read_wide_table(file.path(), options);
    expect_loci(data, c.loci);
  }
}

TEST(WideTable, HoldsThreeHundredAllelesAtALocusInNaturalOrder) {
  // Individual i carries alleles (7i mod 300) + 1 and ((7i + 150) mod 300) + 1:
  // each of 1..300 twice, in an order unlike the sorted one.
  std::string text = "id\tL_1\tL_2\n";
  std::vector<std::uint32_t> expected_alleles;
  for (std::uint32_t i = 0; i < 300; ++i) {
    const std::uint32_t a = (7 * i) % 300 + 1, b = (7 * i + 150) % 300 + 1;
    text += "s" + std::to_string(i) + "\t" + std::to_string(a) + "\t" + std::to_string(b) + "\n";
    expected_alleles.push_back(a - 1);  // "k" is the k-th name: 1 < 2 < ... < 10 < ... < 300
    expected_alleles.push_back(b - 1);
  }
  std::vector<std::string> expected_names;
  for (int k = 1; k <= 300; ++k) expected_names.push_back(std::to_string(k));
  const TempFile file(text);
  const Dataset data = read_wide_table(file.path(), {});
  expect_loci(data, {{"L", expected_names, expected_alleles}});
  EXPECT_EQ(data.individual_ids.size(), 300u);
}

// The shipped example of hapdis-scan's README. The expected names and counts
// were taken from the file with awk and sort, e.g. for locus c:
//   awk -F'\t' 'NR>1 && $5!="****" {print $5; print $6}' examples/hla-families.pop | sort -u
TEST(WideTable, ReadsTheShippedExample) {
  WideTableOptions by_population;
  by_population.group_column = "populat";
  const Dataset data = read_wide_table(std::string(HAPDIS_TEST_DATA) + "/../../examples/hla-families.pop", by_population);
  ASSERT_EQ(data.individual_ids.size(), 60u);
  EXPECT_EQ(data.individual_ids.front(), "HV-001");
  EXPECT_EQ(data.individual_ids.back(), "CV-028");
  EXPECT_EQ(data.group_names, (std::vector<std::string>{"Highland", "Coast"}));
  EXPECT_EQ(std::count(data.group_of.begin(), data.group_of.end(), 0u), 32);
  EXPECT_EQ(std::count(data.group_of.begin(), data.group_of.end(), 1u), 28);
  struct Expected {
    std::string name;
    std::vector<std::string> allele_names;
    long missing;  // alleles written ****
  };
  const Expected expected[] = {
      {"a",
       {"01:01", "02:01", "03:01", "11:01", "23:01", "24:02", "26:01", "29:02", "30:01", "31:01", "32:01", "33:03",
        "68:01"},
       4},
      {"c", {"02:02", "03:03", "03:04", "04:01", "05:01", "06:02", "07:01", "07:02", "12:03", "16:01"}, 4},
      {"b",
       {"07:02", "08:01", "13:02", "14:02", "15:01", "27:05", "35:01", "38:01", "40:01", "44:02", "44:03", "51:01",
        "57:01"},
       0},
      {"drb1",
       {"01:01", "03:01", "04:01", "04:04", "07:01", "08:01", "11:01", "13:01", "13:02", "14:01", "15:01", "16:01"},
       6},
  };
  ASSERT_EQ(data.loci.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(expected[k].name);
    EXPECT_EQ(data.loci[k].name, expected[k].name);
    EXPECT_EQ(data.loci[k].allele_names, expected[k].allele_names);
    EXPECT_EQ(std::count(data.loci[k].alleles.begin(), data.loci[k].alleles.end(), M), expected[k].missing);
  }
  // HV-001 is 02:01 01:01 at a and 03:04 12:03 at c (line 2 of the file).
  EXPECT_EQ((std::vector<std::uint32_t>(data.loci[0].alleles.begin(), data.loci[0].alleles.begin() + 2)),
            (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ((std::vector<std::uint32_t>(data.loci[1].alleles.begin(), data.loci[1].alleles.begin() + 2)),
            (std::vector<std::uint32_t>{2, 8}));
}

// ---- One column per locus, both alleles in a cell ----

// adegenet's genind2df(sep = "/") and genind2df(oneColPerAll = TRUE) of one
// cut of its microbov data (tests/data/wide/README.md): the A/B cells read
// as the two-column export does, and the first locus written out by hand.
TEST(WideTable, ReadsAdegenetsCellsAsItsTwoColumnExport) {
  WideTableOptions options;
  options.group_column = "pop";
  const Dataset cells = read_wide_table(fixture("microbov-cut.txt"), options);
  const Dataset columns = read_wide_table(fixture("microbov-cut-two-columns.txt"), options);
  expect_same_loci(cells, columns);
  EXPECT_EQ(cells.individual_ids, columns.individual_ids);
  EXPECT_EQ(cells.group_names, (std::vector<std::string>{"Borgou"}));
  ASSERT_EQ(cells.loci.size(), 4u);
  EXPECT_EQ(cells.individual_ids.front(), "AFBIBOR9503");
  EXPECT_EQ(cells.loci[0].name, "INRA63");
  EXPECT_EQ(cells.loci[0].allele_names, (std::vector<std::string>{"177", "181", "183"}));
  EXPECT_EQ(cells.loci[0].alleles,
            (std::vector<std::uint32_t>{2, 2, 1, 2, 0, 2, 2, 2, 0, 2, 0, 2, 0, 1, 2, 2, 2, 2}));
  EXPECT_EQ(cells.loci[3].name, "ILSTS5");
  EXPECT_EQ(std::vector<std::uint32_t>(cells.loci[3].alleles.end() - 2, cells.loci[3].alleles.end()),
            (std::vector<std::uint32_t>{M, M}));
  // Without --group-col the pop column, of names without a "/", is no locus.
  expect_same_loci(read_wide_table(fixture("microbov-cut.txt"), {}), cells);
}

TEST(WideTable, ReadsCellsWithMissingHalvesAndOtherSeparators) {
  struct Case {
    const char* text;
    const char* allele_separator;
    std::vector<ExpectedLocus> loci;
  };
  const Case cases[] = {
      // A missing half is missing at that allele only, as in two columns;
      // an id column is no locus, a column of plain words neither.
      {"id note A B\ns1 x 183/NA 5/7\ns2 y NA 7/7\ns3 z /187 0/5\n", "/",
       {{"A", {"183", "187"}, {0, M, M, M, M, 1}}, {"B", {"5", "7"}, {0, 1, 1, 1, M, 0}}}},
      // A column missing in the first rows is a locus once a cell comes.
      {"id,A,B\ns1,NA,01:01/02:01\ns2,3|4,?\ns3,4|4,02:01/02:01\n", "|",
       {{"A", {"3", "4"}, {M, M, 0, 1, 1, 1}}}},
      {"sample\tDQB1\ns1\t02:01//03:02\ns2\t06:02//06:02\n", "//",
       {{"DQB1", {"02:01", "03:02", "06:02"}, {0, 1, 2, 2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TempFile file(c.text);
    WideTableOptions options;
    options.allele_separator = c.allele_separator;
    expect_loci(read_wide_table(file.path(), options), c.loci);
  }
}

TEST(WideTable, RefusesACellWithoutTwoAlleles) {
  struct Case {
    const char* text;
    const char* message;  // after "hapdis-scan: FILE"
  };
  const Case cases[] = {
      {"id A B\ns1 1/2 3/4\ns2 1/2 3\ns3 1/2 4/4\n",
       " line 3, column 3 (B): found \"3\"; expected two alleles joined by / (such as 183/187) or a missing code"},
      {"id A B\ns1 1/2 3/4\ns2 1/2/3 3/4\ns3 1/2 4/4\n",
       " line 3, column 2 (A): found \"1/2/3\"; expected two alleles joined by / (such as 183/187) or a missing code"},
      {"\"pop\" \"A\" \"B\" \"A\"\n\"r1\" \"p\" \"1/2\" \"3/4\" \"5/6\"\n",
       " line 1, column 4 (A): locus A again, after column 2; expected each locus once"},
      // A column mostly of words is no locus, and without a locus nothing is read.
      {"id note\ns1 n/a\ns2 fine\ns3 good\n",
       " line 1: no two adjacent columns form a locus; expected pairs such as A_1 A_2, A.1 A.2, A.a1 A.a2, A_a "
       "A_b or A A, or one column per locus with cells such as 183/187; the header has: id, note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TempFile file(c.text);
    try {
      read_wide_table(file.path(), {});
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_EQ(error.what(), "hapdis-scan: " + file.path() + c.message);
    }
  }
}

// ---- Bad input: the whole message of each ----

TEST(WideTable, RefusesBadInputWithOneMessageFormat) {
  struct Case {
    const char* text;
    const char* id_column;
    const char* group_column;
    hapdis::Separator separator;
    const char* message;  // after "hapdis-scan: FILE"
  };
  using S = hapdis::Separator;
  const Case cases[] = {
      {"", "", "", S::AUTO,
       ": no header line: the file is empty or blank; expected a line of column names, then one row per "
       "individual"},
      {" \n\t\n\n", "", "", S::AUTO,
       ": no header line: the file is empty or blank; expected a line of column names, then one row per "
       "individual"},
      {"id A B C\n1 2 3 4\n", "", "", S::AUTO,
       " line 1: no two adjacent columns form a locus; expected pairs such as A_1 A_2, A.1 A.2, A.a1 A.a2, "
       "A_a A_b or A A, or one column per locus with cells such as 183/187; the header has: id, A, B, C"},
      // A spreadsheet's semicolon-separated export.
      {"id;A_1;A_2\ns1;01;02\n", "", "", S::AUTO,
       " line 1: no two adjacent columns form a locus; expected pairs such as A_1 A_2, A.1 A.2, A.a1 A.a2, "
       "A_a A_b or A A, or one column per locus with cells such as 183/187; the header has: id;A_1;A_2 (fields are separated by tabs, commas or blanks, not by "
       "semicolons)"},
      {"id A_1 A_2\n", "", "", S::TAB,
       " line 1: no two adjacent columns form a locus; expected pairs such as A_1 A_2, A.1 A.2, A.a1 A.a2, "
       "A_a A_b or A A, or one column per locus with cells such as 183/187; the header has: id A_1 A_2"},
      {"id A_1 A_2\n", "", "", S::AUTO, " line 1: a header without rows; expected one row per individual after it"},
      {"id\tA_1\tA_2\ns1\t01\t02\ns2\t01\n", "", "", S::AUTO,
       " line 3: 2 fields, but the header (line 1) has 3 (id, A_1, A_2)"},
      // Two stray separators are one field too many all the same.
      {"id,A,A\ns1,1,2,,\n", "", "", S::AUTO, " line 2: 5 fields, but the header (line 1) has 3 (id, A, A)"},
      {"id,A,A\ns1,1,2\ns2,1,2,\"\"\n", "", "", S::AUTO,
       " line 3: 4 fields, but the header (line 1) has 3 (id, A, A)"},
      {"id,A,A\ns1,1,2\n\ns2,1,2,3,4\n", "", "", S::AUTO,
       " line 4: 5 fields, but the header (line 1) has 3 (id, A, A)"},
      {"a b c d e f A A\n1 2\n", "", "", S::AUTO,
       " line 2: 2 fields, but the header (line 1) has 8 (a, b, c, d, e, f and 2 more)"},
      {"\"id\" \"A.a1\" \"A.a2\"\n\"1\" \"p1\" 1 2\n\"2\" \"p2\" 1\n", "", "", S::AUTO,
       " line 3: 3 fields, but the first row (line 2) has 4: a row name and the header's 3 (id, A.a1, A.a2)"},
      {"id\tA_1\tA_2\ns1\t1\t2\n", "sample", "", S::AUTO,
       " line 1: no column named \"sample\" for --id-col; the header has: id, A_1, A_2"},
      {"id\tA_1\tA_2\ns1\t1\t2\n", "", "pop", S::AUTO,
       " line 1: no column named \"pop\" for --group-col; the header has: id, A_1, A_2"},
      // An individual without a group would form a group named "" of its own.
      {"id,pop,A,A\ns1,north,1,2\ns2,,1,2\n", "", "pop", S::AUTO,
       " line 3, column 2 (pop): an empty group; expected a group name for --group-col in every row"},
      {"\"id\" \"pop\" \"A.a1\" \"A.a2\"\n\"1\" \"s1\" \"\" 1 2\n", "", "pop", S::AUTO,
       " line 2, column 3 (pop): an empty group; expected a group name for --group-col in every row"},
      {"pop id pop A_1 A_2\nx s1 x 1 2\n", "", "pop", S::AUTO,
       " line 1, column 3 (pop): the column for --group-col is also column 1; expected a name that is in the "
       "header once"},
      {"id A_2 A_1\ns1 1 2\n", "", "", S::AUTO,
       " line 1, column 2 (A_2): with column 3 (A_1) it looks like the two columns of locus A, but the names do "
       "not pair; expected A_1 A_2, A.1 A.2, A.a1 A.a2, A_a A_b or A A"},
      {"id B_1 B_2 A_1 A.2\ns1 1 2 3 4\n", "", "", S::AUTO,
       " line 1, column 4 (A_1): with column 5 (A.2) it looks like the two columns of locus A, but the names do "
       "not pair; expected A_1 A_2, A.1 A.2, A.a1 A.a2, A_a A_b or A A"},
      {"id DRB1_1 drb1_2 B B\ns1 1 2 3 4\n", "", "", S::AUTO,
       " line 1, column 2 (DRB1_1): with column 3 (drb1_2) it looks like the two columns of locus DRB1, but the "
       "names do not pair; expected DRB1_1 DRB1_2, DRB1.1 DRB1.2, DRB1.a1 DRB1.a2, DRB1_a DRB1_b or DRB1 DRB1"},
      {"id A A A B_1 B_2\ns1 1 2 3 4 5\n", "", "", S::AUTO,
       " line 1, column 4 (A): a third column beside locus A (columns 2 and 3); expected two columns per locus"},
      {"A_1 A_2 B_1 B_2 A_1 A_2\n1 2 3 4 5 6\n", "", "", S::AUTO,
       " line 1, column 5 (A_1): locus A again, after columns 1 and 2; expected each locus once"},
      {"id \"A_1 A_2\n", "", "", S::AUTO,
       " line 1, column 2: a quoted field without its closing quote; expected \"...\" on one line"},
      {"id\tA_1\tA_2\ns1\t\"01\t02\n", "", "", S::AUTO,
       " line 2, column 2: a quoted field without its closing quote; expected \"...\" on one line"},
      {"id\tA_1\tA_2\ns1\t01\t02\ns2\t01\t\"02\n", "", "", S::AUTO,
       " line 3, column 3 (A_2): a quoted field without its closing quote; expected \"...\" on one line"},
      {"id,A,A\ns1,01,02\ns1,\"01\"x,02\n", "", "", S::AUTO,
       " line 3, column 2 (A): text after the closing quote; expected a separator after \"...\""},
      {"id A A\n\"r1\" s1 01 02\n\"r2\" \"s2\"x 01 02\n", "", "", S::AUTO,
       " line 3, column 2 (id): text after the closing quote; expected a separator after \"...\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TempFile file(c.text);
    WideTableOptions options;
    options.id_column = c.id_column;
    options.group_column = c.group_column;
    options.separator = c.separator;
    try {
      read_wide_table(file.path(), options);
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_EQ(error.what(), "hapdis-scan: " + file.path() + c.message);
    }
  }
}

TEST(WideTable, RefusesFilesItCannotOpenOrRead) {
  struct Case {
    std::string path;
    std::string message;
  };
  const std::string missing = fixture("no-such-file.tsv");
  const std::string folder = fixture("");
  const std::string cut = fixture("plain-cut-short.csv.gz");
  const std::string cut_block = fixture("cut-in-second-block.tsv.bgz");
  const Case cases[] = {
      {missing, "hapdis-scan: " + missing + ": cannot open: No such file or directory"},
      {folder, "hapdis-scan: " + folder + ": cannot open: Is a directory"},
      {cut, "hapdis-scan: " + cut + ": cannot read line 1: the compressed data is damaged or cut short"},
      // The first block holds (65280 - 11) / 8 rows after the header, lines 2 to
      // 8159, and the start of line 8160; the second block ends early.
      {cut_block, "hapdis-scan: " + cut_block + ": cannot read line 8160: the compressed data is damaged or cut short"},
  };
  for (const Case& c : cases) {
    try {
      read_wide_table(c.path, {});
      ADD_FAILURE() << "no error for " << c.path;
    } catch (const InputError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// ---- Blocks of rows read on several threads ----

// The ways of cutting a file that the data set must not depend on: one block
// (one thread), blocks of a line or more on four threads, and batches of one
// decoded chunk at a time, so that lines run on from one batch into the next.
std::vector<WideTableOptions> cuttings(const WideTableOptions& base) {
  std::vector<WideTableOptions> all;
  for (const std::size_t batch : {std::size_t{1} << 25, std::size_t{1}}) {
    for (const std::size_t block : {std::size_t{1}, std::size_t{97}}) {
      WideTableOptions options = base;
      options.threads = 4;
      options.block_bytes = block;
      options.batch_bytes = batch;
      all.push_back(options);
    }
  }
  return all;
}

std::string cutting_name(const WideTableOptions& options) {
  return "threads " + std::to_string(options.threads) + ", blocks of " + std::to_string(options.block_bytes) +
         " B, batches of " + std::to_string(options.batch_bytes) + " B";
}

void expect_same_dataset(const Dataset& a, const Dataset& b) {
  EXPECT_EQ(a.source, b.source);
  EXPECT_EQ(a.individual_ids, b.individual_ids);
  EXPECT_EQ(a.group_names, b.group_names);
  EXPECT_EQ(a.group_of, b.group_of);
  EXPECT_EQ(a.warnings, b.warnings);
  expect_same_loci(a, b);
}

// A table of `rows` individuals, large enough to span several decoded chunks
// of 64 KiB: groups, repeated identifiers, blank lines, CRLF line ends, quoted
// fields, missing codes, and alleles that first appear late in the file.
std::string generated_table(std::size_t rows) {
  std::string text = "id,pop,A_1,A_2,B_1,B_2,C_1,C_2\r\n";
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t x = (i * 7919) % 101;
    text += "s" + std::to_string(i % (rows - 3)) + "," + (x % 3 == 0 ? "north" : x % 3 == 1 ? "south" : "east");
    text += "," + std::to_string(x % 13) + "," + (i % 17 == 0 ? "NA" : std::to_string((x * x) % 29));
    text += ",\"B*" + std::to_string(x % 7) + ":0" + std::to_string(i / (rows / 4)) + "\",";
    text += std::to_string(i % 11 == 0 ? 0 : 100 + x % 5) + "," + std::to_string(i) + ",?\r\n";
    if (i % 500 == 0) text += "\r\n";
  }
  return text;
}

// However the rows are cut into blocks and batches, the data set is the one
// read in a single block: every fixture, and a table of several chunks.
TEST(WideTable, ReadsTheSameDataSetInBlocksOnThreads) {
  const TempFile generated(generated_table(9000), "generated.csv");
  struct Case {
    std::string path;
    WideTableOptions options;
  };
  std::vector<Case> cases;
  for (const auto& entry : std::filesystem::directory_iterator(fixture(""))) {
    const std::string name = entry.path().filename().string();
    if (name == "README.md" || name.find("cut") != std::string::npos) continue;
    cases.push_back({entry.path().string(), {}});
  }
  WideTableOptions grouped;
  grouped.group_column = "pop";
  cases.push_back({generated.path(), grouped});
  cases.push_back({generated.path(), {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Dataset whole = read_wide_table(c.path, c.options);
    for (const WideTableOptions& options : cuttings(c.options)) {
      SCOPED_TRACE(cutting_name(options));
      expect_same_dataset(read_wide_table(c.path, options), whole);
    }
  }
  // The generated table is what it is meant to be: several groups, a
  // repeated identifier, and alleles first seen in the last quarter of it.
  const Dataset data = read_wide_table(generated.path(), grouped);
  EXPECT_EQ(data.individual_ids.size(), 9000u);
  EXPECT_EQ(data.group_names, (std::vector<std::string>{"north", "east", "south"}));
  EXPECT_EQ(data.loci[1].allele_names.size(), 7u * 4u + 5u);  // B*x:0q in B_1, 100 to 104 in B_2
  EXPECT_EQ(data.loci[2].allele_names.size(), 8999u);         // the row numbers but 0, a missing code
  // Rows 8997 to 8999 repeat s0 to s2; before row i > 0 lie (i - 1) / 500 + 1
  // blank lines, so row 8997 is on line 2 + 8997 + 18.
  ASSERT_EQ(data.warnings.size(), 1u);
  EXPECT_NE(data.warnings[0].find(": 3 identifiers are given to more than one row"), std::string::npos)
      << data.warnings[0];
  EXPECT_NE(data.warnings[0].find("the first: s0 in column 1 (id) on lines 2 and 9017"), std::string::npos)
      << data.warnings[0];
}

// With bad rows in several blocks, the error is that of the first in the file,
// as when the rows are read one after another; so is damage after a bad row.
TEST(WideTable, ReportsTheFirstBadRowOfTheFileWhateverTheBlocks) {
  struct Case {
    std::string text;
    std::string message;  // after "hapdis-scan: FILE"
  };
  const std::string table = generated_table(9000);
  const auto line_start = [&](long line) {
    std::size_t at = 0;
    for (long l = 1; l < line; ++l) at = table.find('\n', at) + 1;
    return at;
  };
  // Lines 4000 and 7000 broken, the later one first in a different way.
  std::string two_bad = table;
  two_bad.insert(line_start(7000), "x,\"open\r\n");
  two_bad.insert(line_start(4000), "s,north,1,2\r\n");
  std::string bad_first_row = table;
  bad_first_row.insert(line_start(2), "\"r1\" s1,north,1,2,3,4,5,6\r\n");
  const Case cases[] = {
      {two_bad, " line 4000: 4 fields, but the header (line 1) has 8 (id, pop, A_1, A_2, B_1, B_2 and 2 more)"},
      {bad_first_row, " line 2, column 1: text after the closing quote; expected a separator after \"...\""},
  };
  for (const Case& c : cases) {
    const TempFile file(c.text, "bad.csv");
    for (const WideTableOptions& options : cuttings({})) {
      SCOPED_TRACE(cutting_name(options));
      try {
        read_wide_table(file.path(), options);
        ADD_FAILURE() << "no error";
      } catch (const InputError& error) {
        EXPECT_EQ(error.what(), "hapdis-scan: " + file.path() + c.message);
      }
    }
  }
  // Damaged compressed input is reported at the line it cuts, in any cutting.
  const std::string cut_block = fixture("cut-in-second-block.tsv.bgz");
  for (const WideTableOptions& options : cuttings({})) {
    SCOPED_TRACE(cutting_name(options));
    try {
      read_wide_table(cut_block, options);
      ADD_FAILURE() << "no error";
    } catch (const InputError& error) {
      EXPECT_EQ(error.what(), "hapdis-scan: " + cut_block +
                                  ": cannot read line 8160: the compressed data is damaged or cut short");
    }
  }
}

// A line longer than the limit is refused with its number, the header or a
// row, in the middle or last without a newline, in every cutting of the rows;
// a line of exactly the limit is read. (Lines of 24 bytes, a limit of 16.)
TEST(WideTable, RefusesALineLongerThanTheLimit) {
  struct Case {
    const char* what;
    std::string text;
    long refused;  // 0: read
  };
  const std::string header = "id\tA_1\tA_2\n";
  const Case cases[] = {
      {"every line within the limit", header + "i1\t0101\t0201\n" + "i2\t01010101\t0201\n", 0},
      {"the header", "id\tA_1\tA_2\tlonger_name\n" + std::string("i1\t0101\t0201\tx\n"), 1},
      {"a row", header + "i1\t0101\t0201\n" + "i2\t0101010101\t02010201\n" + "i3\t0101\t0201\n", 3},
      {"the last row, without a newline", header + "i1\t0101\t0201\n" + "i2\t0101010101\t02010201", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFile file(c.text);
    WideTableOptions limited;
    limited.longest_line = 16;
    for (const WideTableOptions& options : cuttings(limited)) {
      SCOPED_TRACE(cutting_name(options));
      try {
        const Dataset data = read_wide_table(file.path(), options);
        EXPECT_EQ(c.refused, 0) << "read, with " << data.individual_ids.size() << " rows";
      } catch (const InputError& error) {
        EXPECT_EQ(error.what(), "hapdis-scan: " + file.path() + " line " + std::to_string(c.refused) +
                                    ": the line is longer than 16 bytes, the longest line read");
      }
    }
  }
}

}  // namespace
