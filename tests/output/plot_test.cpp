// Unit tests of the plots: the colour scales, ticks and label thinning by hand
// values, reading tables and their errors, and the cells chosen from a table.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "model/input_error.h"
#include "plot/plot.h"

using namespace hapdis;

namespace {

const std::string DATA = std::string(HAPDIS_TEST_DATA) + "/plot";
const std::string PAIRS5 = DATA + "/pairs-5loci.tsv";
const std::string ALLELES = DATA + "/alleles.tsv";

std::string temp_file(const std::string& name, const std::string& content) {
  const std::string path = testing::TempDir() + "plot_test_" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// The message of the exception fn throws, or "" when it throws none of type E.
template <typename E, typename Fn>
std::string message_of(Fn&& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// Hand values: the sequential scale has 9 stops over [lo, hi], so a value
// 1/32 of the way lies a quarter of the way from stop 0 (#ffffcc) to stop 1
// (#ffeda0): green 255 - 18/4 = 250.5, rounded to 251; blue 204 - 44/4 = 193.
// The diverging scale has 11 stops over [-1, 1], 0.2 apart: 0 is its middle
// stop #f7f7f7, and 0.1 lies halfway to #fddbc7: (250, 233, 223).
TEST(ColourScale, HandValues) {
  const ColourScale sequential{ScaleKind::SEQUENTIAL, 0, 1, false};
  const ColourScale shifted{ScaleKind::SEQUENTIAL, 2, 10, false};
  const ColourScale diverging{ScaleKind::DIVERGING, -1, 1, false};
  struct Case {
    const ColourScale* scale;
    double value;
    Rgb expected;
  };
  const Case cases[] = {
      {&sequential, 0, {0xff, 0xff, 0xcc}},
      {&sequential, 1, {0x80, 0x00, 0x26}},
      {&sequential, 0.5, {0xfd, 0x8d, 0x3c}},      // the middle stop
      {&sequential, 1.0 / 16, {255, 246, 182}},     // halfway from stop 0 to stop 1
      {&sequential, 1.0 / 32, {255, 251, 193}},     // a quarter of the way, rounded
      {&sequential, -3, {0xff, 0xff, 0xcc}},        // clamped below
      {&sequential, 7, {0x80, 0x00, 0x26}},         // clamped above
      {&sequential, std::numeric_limits<double>::infinity(), {0x80, 0x00, 0x26}},
      {&shifted, 6, {0xfd, 0x8d, 0x3c}},            // the middle of [2, 10]
      {&diverging, 0, {0xf7, 0xf7, 0xf7}},
      {&diverging, -1, {0x05, 0x30, 0x61}},
      {&diverging, 1, {0x67, 0x00, 0x1f}},
      {&diverging, 0.1, {250, 233, 223}},
      {&diverging, -0.6, {0x43, 0x93, 0xc3}},       // stop 2
  };
  for (const Case& c : cases)
    EXPECT_EQ(hex_colour(scale_colour(*c.scale, c.value)), hex_colour(c.expected)) << "value " << c.value;
}

TEST(ColourScale, UndefinedIsGreyAndNoScaleColourIsThatGrey) {
  const ColourScale scale{ScaleKind::SEQUENTIAL, 0, 1, false};
  EXPECT_EQ(scale_colour(scale, NaN), MISSING_COLOUR);
  EXPECT_EQ(hex_colour(MISSING_COLOUR), "#b0b0b0");
  // Missing must stand apart from every colour either scale can give: at least
  // 40 units in some channel from each of 1001 points along both scales.
  for (const ScaleKind kind : {ScaleKind::SEQUENTIAL, ScaleKind::DIVERGING}) {
    const ColourScale s{kind, 0, 1, false};
    for (int i = 0; i <= 1000; ++i) {
      const Rgb c = scale_colour(s, i / 1000.0);
      const int distance = std::max({std::abs(c.r - MISSING_COLOUR.r), std::abs(c.g - MISSING_COLOUR.g),
                                     std::abs(c.b - MISSING_COLOUR.b)});
      EXPECT_GE(distance, 40) << hex_colour(c);
    }
  }
}

TEST(ScaleTicks, RoundSteps) {
  EXPECT_DOUBLE_EQ(nice_step(1, 5), 0.2);
  EXPECT_DOUBLE_EQ(nice_step(7.3, 5), 2);       // 1.46 -> 2
  EXPECT_DOUBLE_EQ(nice_step(2, 5), 0.5);       // 0.4 -> 0.5
  EXPECT_DOUBLE_EQ(nice_step(0.034, 5), 0.01);  // 0.0068 -> 0.01
  EXPECT_DOUBLE_EQ(nice_step(1500, 5), 500);    // 300 -> 500
  EXPECT_DOUBLE_EQ(nice_step(0, 5), 1);
  const std::vector<double> unit = scale_ticks(0, 1);
  ASSERT_EQ(unit.size(), 6u);
  EXPECT_DOUBLE_EQ(unit[3], 0.6);
  const std::vector<double> signed_ticks = scale_ticks(-1, 1);
  EXPECT_EQ(signed_ticks, (std::vector<double>{-1, -0.5, 0, 0.5, 1}));
  EXPECT_EQ(scale_ticks(0, 10), (std::vector<double>{0, 2, 4, 6, 8, 10}));
}

// k is the smallest step with k * cell >= the label height.
TEST(LabelStep, HandValues) {
  struct Case {
    double cell, height;
    std::size_t step;
  };
  const Case cases[] = {{40, 13.2, 1}, {10, 9.9, 1}, {9, 9.9, 2}, {4, 9.9, 3},
                        {3, 9.9, 4},   {3, 9, 3},    {5, 10, 2}, {0.5, 9.9, 20}};
  for (const Case& c : cases) EXPECT_EQ(label_step(c.cell, c.height), c.step) << c.cell << " " << c.height;
}

TEST(ReadTable, PlainGzipAndCrlfReadAlike) {
  const TextTable plain = read_text_table(PAIRS5);
  ASSERT_EQ(plain.header.size(), 31u);
  ASSERT_EQ(plain.rows.size(), 10u);
  EXPECT_EQ(plain.rows[6][21], "NA");
  EXPECT_EQ(plain.row_line[9], 11u);

  std::ifstream in(PAIRS5, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string gz_path = testing::TempDir() + "plot_test_pairs.tsv.gz";
  gzFile gz = gzopen(gz_path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
  std::string crlf;
  for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  crlf += "\r\n";  // a blank line at the end is skipped
  for (const std::string& path : {gz_path, temp_file("crlf.tsv", crlf)}) {
    const TextTable other = read_text_table(path);
    EXPECT_EQ(other.header, plain.header) << path;
    EXPECT_EQ(other.rows, plain.rows) << path;
  }
}

TEST(ReadTable, ErrorsNameTheFileTheLineAndWhatWasExpected) {
  struct Case {
    const char* name;
    std::string content;
    std::string message;  // after "hapdis-scan plot: PATH"
  };
  const Case cases[] = {
      {"empty.tsv", "", ": the file is empty; expected a header line of column names and one row per pair"},
      {"blank.tsv", "\n\r\n\n", ": the file is empty; expected a header line of column names and one row per pair"},
      {"header.tsv", "locus1\tlocus2\tglobal_dprime\n",
       ": found the header line and no rows; expected one row per pair"},
      {"short.tsv", "locus1\tlocus2\tglobal_dprime\nA\tB\t0.5\n\nA\tC\n",
       " line 4: found 2 tab-separated fields; expected 3, one per column of the header on line 1"},
      {"json.tsv", "{\"locus1\":\"A\",\"locus2\":\"B\"}\n",
       " line 1: found a JSON object; expected a tab-separated table with a header line (hapdis-scan --format "
       "tsv)"},
  };
  for (const Case& c : cases) {
    const std::string path = temp_file(c.name, c.content);
    EXPECT_EQ(message_of<InputError>([&] { read_text_table(path); }), "hapdis-scan plot: " + path + c.message)
        << c.name;
  }
  // Blank-separated instead of tabs: one field a line reads, and drawing it
  // finds no locus columns.
  const std::string spaces = temp_file("spaces.tsv", "locus1 locus2 global_dprime\nA B 0.5\n");
  EXPECT_EQ(message_of<InputError>([&] { build_locus_matrix(read_text_table(spaces), "", ""); }),
            "hapdis-scan plot: " + spaces +
                " line 1: found no column locus1 in the header; expected a pairs table of hapdis-scan "
                "(locus1, locus2, ...)");
  EXPECT_EQ(message_of<InputError>([] { read_text_table("/nonexistent/pairs.tsv"); }),
            "hapdis-scan plot: /nonexistent/pairs.tsv: cannot open: No such file or directory");
  // A gzip stream cut short is a read error, not a shorter table.
  std::ifstream in(PAIRS5, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string gz_path = testing::TempDir() + "plot_test_cut.tsv.gz";
  gzFile gz = gzopen(gz_path.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  gzclose(gz);
  std::ifstream whole(gz_path, std::ios::binary);
  const std::string compressed((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
  const std::string cut = temp_file("cut.tsv.gz", compressed.substr(0, compressed.size() / 2));
  EXPECT_EQ(message_of<InputError>([&] { read_text_table(cut); }),
            "hapdis-scan plot: " + cut + ": cannot read line 1: the compressed data is damaged or cut short");
}

// The five loci of the fixture in the order of first appearance (not
// alphabetical): HLA-A, HLA-C, HLA-B, HLA-DRB1, HLA-DQB1. Row i is locus i + 1,
// column j is locus j.
TEST(LocusMatrix, LociInTableOrderOneCellPerPair) {
  const PlotMatrix m = build_locus_matrix(read_text_table(PAIRS5), "", "");
  EXPECT_EQ(m.stat.column, "global_dprime");
  EXPECT_EQ(m.group, "all");
  EXPECT_EQ(m.locus_count, 5u);
  EXPECT_EQ(m.row_names, (std::vector<std::string>{"HLA-C", "HLA-B", "HLA-DRB1", "HLA-DQB1"}));
  EXPECT_EQ(m.column_names, (std::vector<std::string>{"HLA-A", "HLA-C", "HLA-B", "HLA-DRB1"}));
  std::size_t drawn = 0;
  for (const PlotCell& cell : m.cells) {
    drawn += cell.drawn;
    EXPECT_EQ(cell.present, cell.drawn);
  }
  EXPECT_EQ(drawn, 10u);
  EXPECT_FALSE(m.cell(0, 1).drawn);          // above the diagonal
  EXPECT_EQ(m.cell(1, 0).text, "0.55");      // HLA-A, HLA-B
  EXPECT_EQ(m.cell(1, 1).value, 0.93);       // HLA-C, HLA-B
  EXPECT_TRUE(std::isnan(m.cell(3, 1).value));  // HLA-C, HLA-DQB1: NA
  EXPECT_EQ(m.cell(3, 1).text, "NA");
  EXPECT_EQ(m.cell(3, 2).value, 0);          // HLA-B, HLA-DQB1: 0, not NA
  const ColourScale scale = scale_for(m);
  EXPECT_EQ(scale.lo, 0);
  EXPECT_EQ(scale.hi, 1);
  EXPECT_NE(scale_colour(scale, m.cell(3, 2).value), scale_colour(scale, m.cell(3, 1).value));
}

// -log10 p: 0.0021 -> 2.678, 1 -> 0, 0 -> +inf; the scale stops at 10 and says so.
TEST(LocusMatrix, PValuesAsMinusLog10) {
  const PlotMatrix m = build_locus_matrix(read_text_table(PAIRS5), "lrt_p", "");
  EXPECT_TRUE(m.stat.p_value);
  EXPECT_NEAR(m.cell(2, 0).value, 2.67778, 1e-5);  // HLA-A, HLA-DRB1
  EXPECT_EQ(m.cell(3, 2).value, 0);                // HLA-B, HLA-DQB1: p = 1
  EXPECT_TRUE(std::isinf(m.cell(1, 1).value));     // HLA-C, HLA-B: p = 0
  EXPECT_NEAR(m.cell(3, 3).value, 40, 1e-12);      // HLA-DRB1, HLA-DQB1: p = 1e-40
  const ColourScale scale = scale_for(m);
  EXPECT_EQ(scale.hi, 10);
  EXPECT_TRUE(scale.clipped_high);
  // Unbounded statistic: the largest lrt, 1204.6, rounds up to 1500 on steps of 500.
  const ColourScale lrt = scale_for(build_locus_matrix(read_text_table(PAIRS5), "lrt", ""));
  EXPECT_EQ(lrt.lo, 0);
  EXPECT_EQ(lrt.hi, 1500);
  EXPECT_FALSE(lrt.clipped_high);
  // Weak associations keep the scale at p = 0.01 unless some p is 0, which
  // takes it to its top: (finite p-values, a p of 0) -> top of the scale.
  const struct {
    const char* p_values;
    double hi;
    bool clipped;
  } cases[] = {{"0.5\t0.9\t0.4", 2, false}, {"0.5\t0\t0.4", 10, true}, {"0.5\t0.9\t0.0004", 4, false}};
  for (const auto& c : cases) {
    std::string rows = "locus1\tlocus2\tlrt_p\n";
    std::string fields = c.p_values;
    const char* pairs[] = {"A\tB\t", "A\tC\t", "B\tC\t"};
    for (const char* pair : pairs) {
      const std::size_t tab = fields.find('\t');
      rows += pair + fields.substr(0, tab) + "\n";
      fields = tab == std::string::npos ? "" : fields.substr(tab + 1);
    }
    const ColourScale s = scale_for(build_locus_matrix(read_text_table(temp_file("weak.tsv", rows)), "lrt_p", ""));
    EXPECT_EQ(s.hi, c.hi) << c.p_values;
    EXPECT_EQ(s.clipped_high, c.clipped) << c.p_values;
  }
}

TEST(LocusMatrix, PairInEitherOrderAndGroups) {
  const std::string path = temp_file("groups.tsv",
                                     "locus1\tlocus2\tgroup\tglobal_dprime\n"
                                     "B\tA\tEUR\t0.1\nA\tC\tEUR\t0.2\nB\tC\tEUR\t0.3\n"
                                     "B\tA\tAFR\t0.4\nA\tC\tAFR\t0.5\nB\tC\tAFR\tNA\n");
  const TextTable table = read_text_table(path);
  EXPECT_EQ(message_of<PlotRequestError>([&] { build_locus_matrix(table, "", ""); }),
            "hapdis-scan plot: " + path + " holds 2 groups (EUR, AFR); choose one with --group NAME");
  EXPECT_EQ(message_of<PlotRequestError>([&] { build_locus_matrix(table, "", "ASN"); }),
            "hapdis-scan plot: no group \"ASN\" in " + path + "; its groups are: EUR, AFR");
  const PlotMatrix afr = build_locus_matrix(table, "", "AFR");
  EXPECT_EQ(afr.row_names, (std::vector<std::string>{"A", "C"}));  // loci B, A, C
  EXPECT_EQ(afr.column_names, (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(afr.cell(0, 0).text, "0.4");  // B, A
  EXPECT_EQ(afr.cell(1, 1).text, "0.5");  // A, C
  EXPECT_EQ(afr.cell(1, 0).text, "NA");   // B, C
  EXPECT_EQ(afr.table_rows, (std::vector<std::size_t>{3, 4, 5}));
  EXPECT_EQ(message_of<PlotRequestError>([&] { build_locus_matrix(read_text_table(PAIRS5), "", "EUR"); }),
            "hapdis-scan plot: no group \"EUR\" in " + PAIRS5 + "; its groups are: all");
  // A run without groups writes NA as every row's group: no group is named.
  const std::string ungrouped = temp_file("ungrouped.tsv",
                                          "locus1\tlocus2\tgroup\tallele1\tallele2\tdprime\n"
                                          "A\tB\tNA\t1\t1\t0.5\nA\tB\tNA\t1\t2\t-0.5\n");
  const TextTable alleles = read_text_table(ungrouped);
  EXPECT_EQ(build_allele_matrix(alleles, "A", "B", "", "").group, "");
  EXPECT_EQ(message_of<PlotRequestError>([&] { build_allele_matrix(alleles, "A", "C", "", ""); }),
            "hapdis-scan plot: no pair A,C in " + ungrouped + "; its pairs are: A,B");
}

TEST(LocusMatrix, ErrorsInTheTable) {
  struct Case {
    const char* name;
    std::string content;
    std::string message;  // after "hapdis-scan plot: PATH"
  };
  const Case cases[] = {
      {"number.tsv", "locus1\tlocus2\tglobal_dprime\nA\tB\t0.5\nA\tC\t0.5x\n",
       " line 3, column 3 (global_dprime): found \"0.5x\"; expected a number or NA"},
      {"blank-value.tsv", "locus1\tlocus2\tglobal_dprime\nA\tB\t\n",
       " line 2, column 3 (global_dprime): found \"\"; expected a number or NA"},
      {"twice.tsv", "locus1\tlocus2\tglobal_dprime\nA\tB\t0.5\nA\tC\t0.1\nB\tA\t0.2\n",
       " line 4: found the pair A, B again (first on line 2); expected one row for each"},
      {"self.tsv", "locus1\tlocus2\tglobal_dprime\nA\tA\t0.5\n",
       " line 2: found locus \"A\" as locus1 and locus2; expected two different loci"},
      {"no-locus2.tsv", "locus1\tlocus\tglobal_dprime\nA\tB\t0.5\n",
       " line 1: found no column locus2 in the header; expected a pairs table of hapdis-scan (locus1, locus2, "
       "...)"},
  };
  for (const Case& c : cases) {
    const std::string path = temp_file(c.name, c.content);
    const TextTable table = read_text_table(path);
    EXPECT_EQ(message_of<InputError>([&] { build_locus_matrix(table, "", ""); }),
              "hapdis-scan plot: " + path + c.message)
        << c.name;
  }
  const std::string p_path = temp_file("negative-p.tsv", "locus1\tlocus2\tlrt_p\nA\tB\t-0.1\n");
  EXPECT_EQ(message_of<InputError>([&] { build_locus_matrix(read_text_table(p_path), "lrt_p", ""); }),
            "hapdis-scan plot: " + p_path +
                " line 2, column 3 (lrt_p): found \"-0.1\"; expected a p-value from 0 to 1, or NA");
  const std::string small = temp_file("small.tsv", "locus1\tlocus2\tem_mode\tlrt\tlrt_p\nA\tB\tlegacy\t1\t0.5\n");
  EXPECT_EQ(message_of<PlotRequestError>([&] { build_locus_matrix(read_text_table(small), "cramers_v", ""); }),
            "hapdis-scan plot: no statistic \"cramers_v\" in " + small + "; choose --stat from: lrt, lrt_p");
  EXPECT_EQ(message_of<PlotRequestError>([&] { build_locus_matrix(read_text_table(small), "em_mode", ""); }),
            "hapdis-scan plot: no statistic \"em_mode\" in " + small + "; choose --stat from: lrt, lrt_p");
  EXPECT_EQ(message_of<PlotRequestError>([&] { build_locus_matrix(read_text_table(ALLELES), "", ""); }),
            "hapdis-scan plot: " + ALLELES + " is an alleles table; draw one of its pairs with --pair A,B");
}

// Repeat counts in natural order (8 < 10 < 13) although the table lists them
// in byte order; rows follow the first locus named, in either table order.
TEST(AlleleMatrix, NaturalOrderTranspositionAndMarks) {
  const TextTable table = read_text_table(ALLELES);
  const PlotMatrix m = build_allele_matrix(table, "HLA-A", "D6S265", "", "");
  EXPECT_EQ(m.stat.column, "dprime");
  EXPECT_EQ(m.row_names, (std::vector<std::string>{"A*01:01", "A*02:01", "A*02:06", "A*03:01", "A*11:01"}));
  EXPECT_EQ(m.column_names, (std::vector<std::string>{"8", "10", "13"}));
  EXPECT_EQ(m.cell(1, 0).text, "0.47089947089947093");  // A*02:01, 8
  const PlotMatrix t = build_allele_matrix(table, "D6S265", "HLA-A", "", "");
  EXPECT_EQ(t.row_names, m.column_names);
  EXPECT_EQ(t.column_names, m.row_names);
  EXPECT_EQ(t.cell(0, 1).text, "0.47089947089947093");
  // A*02:06 has p = 0.03: every expected count 200 p q is below 5 (at most
  // 200 * 0.03 * 0.47 = 2.82 against HLA-B); A*02:01 with B*07:02 expects 19.8.
  const PlotMatrix ab = build_allele_matrix(table, "HLA-A", "HLA-B", "", "");
  for (std::size_t c = 0; c < 3; ++c) EXPECT_TRUE(ab.cell(2, c).marked) << c;
  EXPECT_FALSE(ab.cell(1, 0).marked);
  EXPECT_EQ(ab.cell(2, 0).value, -1);
  const ColourScale scale = scale_for(ab);
  EXPECT_EQ(scale.kind, ScaleKind::DIVERGING);
  EXPECT_EQ(scale.lo, -1);
  EXPECT_EQ(scale.hi, 1);
  // chisq_p as -log10 p, dprime_se with its NA where h = 0.
  const PlotMatrix se = build_allele_matrix(table, "HLA-A", "HLA-B", "dprime_se", "");
  EXPECT_TRUE(std::isnan(se.cell(2, 0).value));  // h = 0 for A*02:06, B*07:02
  EXPECT_TRUE(build_allele_matrix(table, "HLA-A", "HLA-B", "chisq_p", "").stat.p_value);
}

// Haplotypes never seen together: an estimated count of 0, or an EM residue
// such as 3.8e-221, below ABSENT_COUNT; a count of 0.002 and NA are not. In a
// map of D' they are light grey, not the dark blue of D' = -1; in a map of h
// their value is 0; the page shows their h and count as 0, exact in the title.
TEST(AlleleMatrix, PairsNeverSeenTogetherAreDrawnAbsent) {
  const std::string path = temp_file("absent.tsv",
                                     "locus1\tlocus2\tallele1\tallele2\th\tcount\tdprime\tchisq_p\n"
                                     "A\tB\t1\t1\t0.25\t50\t0.8\t0.01\n"
                                     "A\tB\t1\t2\t1.9e-223\t3.8e-221\t-1\t0.02\n"
                                     "A\tB\t2\t1\t0\t0\t-1\t0.03\n"
                                     "A\tB\t2\t2\t1e-05\t0.002\t-0.99\t0.04\n"
                                     "A\tB\t3\t1\tNA\tNA\tNA\tNA\n"
                                     "A\tB\t3\t2\t0.1\t20\t0.2\t0.5\n");
  const TextTable table = read_text_table(path);
  struct Case {
    const char* a;
    const char* b;
  };
  // Drawn as written and transposed: the same cells are absent.
  for (const Case& pair : {Case{"A", "B"}, Case{"B", "A"}}) {
    SCOPED_TRACE(pair.a);
    PlotMatrix m = build_allele_matrix(table, pair.a, pair.b, "dprime", "");
    mark_absent_pairs(m, table);
    const bool t = std::string(pair.a) == "B";
    const auto cell = [&](std::size_t i, std::size_t j) { return t ? m.cell(j, i) : m.cell(i, j); };
    const bool absent[3][2] = {{false, true}, {true, false}, {false, false}};
    for (std::size_t i = 0; i < 3; ++i) {
      for (std::size_t j = 0; j < 2; ++j) EXPECT_EQ(cell(i, j).absent, absent[i][j]) << i << j;
    }
    EXPECT_EQ(cell(0, 1).count_text, "3.8e-221");
    const std::string svg = render_svg(m);
    const std::string grey = "class=\"absent\" fill=\"" + hex_colour(ABSENT_COLOUR) + "\"";
    std::size_t drawn = 0;
    for (std::size_t at = svg.find(grey); at != std::string::npos; at = svg.find(grey, at + 1)) ++drawn;
    EXPECT_EQ(drawn, 2u);
    const ColourScale scale = scale_for(m);
    EXPECT_EQ(svg.find("fill=\"" + hex_colour(scale_colour(scale, -1)) + "\""), std::string::npos);
    EXPECT_NE(svg.find("never seen together (estimated count 3.8e-221, shown as 0)"), std::string::npos);
    EXPECT_NE(svg.find("class=\"absent-swatch\""), std::string::npos);
  }
  // A p-value of an absent haplotype says something: drawn on its scale.
  PlotMatrix p = build_allele_matrix(table, "A", "B", "chisq_p", "");
  mark_absent_pairs(p, table);
  EXPECT_TRUE(p.cell(0, 1).absent);
  EXPECT_EQ(render_svg(p).find("class=\"absent\""), std::string::npos);
  // A map of h draws the residue as 0; the page shows it as 0.
  PlotMatrix h = build_allele_matrix(table, "A", "B", "h", "");
  EXPECT_EQ(h.cell(0, 1).value, 1.9e-223);
  mark_absent_pairs(h, table);
  EXPECT_EQ(h.cell(0, 1).value, 0);
  EXPECT_EQ(h.cell(1, 1).value, 1e-05);
  const std::string page = render_html(h, table);
  // The row of the residue starts with h, the drawn column, and shows its count as 0 too.
  const std::size_t row = page.find("<tr><td class=\"drawn\" title=\"1.9e-223\">0</td>");
  ASSERT_NE(row, std::string::npos);
  const std::string residue_row = page.substr(row, page.find("</tr>", row) - row);
  EXPECT_NE(residue_row.find("<td title=\"3.8e-221\">0</td>"), std::string::npos) << residue_row;
}

TEST(AlleleMatrix, ErrorsOfThePair) {
  const TextTable table = read_text_table(ALLELES);
  const std::string pairs = "HLA-A,HLA-B, HLA-A,D6S265, HLA-DRB1,HLA-DQB1";
  EXPECT_EQ(message_of<PlotRequestError>([&] { build_allele_matrix(table, "HLA-A", "HLA-C", "", ""); }),
            "hapdis-scan plot: no pair HLA-A,HLA-C in " + ALLELES + " of group \"all\"; its pairs are: " + pairs);
  EXPECT_EQ(message_of<PlotRequestError>([&] { build_allele_matrix(table, "", "", "", ""); }),
            "hapdis-scan plot: " + ALLELES + " holds 3 locus pairs of group \"all\"; choose one with --pair A,B from: " +
                pairs);
  EXPECT_EQ(message_of<PlotRequestError>([&] { build_allele_matrix(table, "HLA-A", "HLA-A", "", ""); }),
            "hapdis-scan plot: --pair needs two different loci, found \"HLA-A\" twice");
  EXPECT_EQ(message_of<PlotRequestError>([&] { build_allele_matrix(read_text_table(PAIRS5), "HLA-A", "HLA-B", "", ""); }),
            "hapdis-scan plot: " + PAIRS5 +
                " is a pairs table; --pair draws one pair of an alleles table (hapdis-scan --alleles)");
  const std::string one = temp_file("one-pair.tsv",
                                    "locus1\tlocus2\tallele1\tallele2\tdprime\tcount_expected\n"
                                    "A\tB\t1\t1\t0.5\t3\nA\tB\t1\t2\t-0.5\t7\nA\tB\t1\t1\t0.1\t7\n");
  EXPECT_EQ(message_of<InputError>([&] { build_allele_matrix(read_text_table(one), "", "", "", ""); }),
            "hapdis-scan plot: " + one + " line 4: found the alleles 1, 1 of A, B again (first on line 2); "
            "expected one row for each");
}

// What XML 1.0 cannot hold (C0 controls but tab and line ends, bytes that are
// not UTF-8, U+FFFE and U+FFFF) is drawn as U+FFFD, wherever the text came
// from; the table reader refuses such names, but a file name can hold them.
TEST(RenderSvg, TextThatXmlCannotHoldIsReplaced) {
  PlotMatrix m = build_allele_matrix(read_text_table(ALLELES), "HLA-A", "D6S265", "", "");
  const std::string replacement = "\xEF\xBF\xBD";
  m.source = "t\x02.tsv";
  m.row_names[0] = "A\x01*01";
  m.column_names[0] = "8\xff";
  m.column_names[1] = std::string("1\0", 2) + "0";
  m.row_locus = "HLA\xef\xbf\xbe-A\xc3";
  m.column_locus = "D6\xc2\x85S265";  // U+0085 is a control, but XML holds it
  const std::string svg = render_svg(m);
  for (const char c : svg) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE(byte < 0x20 && c != '\n' && c != '\t' && c != '\r') << "byte " << static_cast<int>(byte);
  }
  EXPECT_EQ(svg.find("\xff"), std::string::npos);
  EXPECT_EQ(svg.find("\xef\xbf\xbe"), std::string::npos);
  for (const std::string& drawn : {"t" + replacement + ".tsv", "A" + replacement + "*01", "8" + replacement,
                                   "1" + replacement + "0", "HLA" + replacement + "-A" + replacement,
                                   std::string("D6\xc2\x85S265")}) {
    EXPECT_NE(svg.find(drawn), std::string::npos) << drawn;
  }
}

// A cell is faded when its p- or q-value is above the threshold or undefined;
// a value at the threshold is kept.
TEST(Fade, ThresholdAndUndefinedValues) {
  const struct {
    double p, threshold;
    bool faded;
  } cases[] = {{0.05, 0.05, false}, {0.0500001, 0.05, true}, {0, 0.05, false}, {1e-300, 1e-300, false},
               {1, 1, false},       {0.2, 0, true},           {NaN, 0.05, true}, {NaN, 1, true}};
  for (const auto& c : cases) EXPECT_EQ(fades(c.p, c.threshold), c.faded) << c.p << " " << c.threshold;
  // 70% of the way to white, channel by channel: 5 + 0.7 * 250 = 180, 48 + 0.7 * 207 = 192.9, ...
  EXPECT_EQ(faded_colour({5, 48, 97}), (Rgb{180, 193, 208}));
  EXPECT_EQ(faded_colour({128, 255, 38}), (Rgb{217, 255, 190}));
}

TEST(Fade, CellsOfATableAndWhatThePictureSays) {
  const std::string path = temp_file("fade.tsv",
                                     "locus1\tlocus2\tn_complete\tglobal_dprime\tlrt_p\tlrt_q\n"
                                     "A\tB\t48\t0.9\t0.001\t0.01\n"
                                     "A\tC\t50\t0.6\t0.04\t0.3\n"
                                     "B\tC\t49\t0.5\tNA\tNA\n");
  const TextTable table = read_text_table(path);
  EXPECT_EQ(default_fade_column(table), "lrt_q");
  PlotMatrix m = build_locus_matrix(table, "", "");
  const std::string plain = render_svg(m);
  fade_cells(m, table, FadeRule{default_fade_column(table), 0.05});
  EXPECT_FALSE(m.cell(0, 0).faded);  // A, B: q = 0.01
  EXPECT_TRUE(m.cell(1, 0).faded);   // A, C: q = 0.3
  EXPECT_TRUE(m.cell(1, 1).faded);   // B, C: q = NA
  // By the p-value instead: A, C is kept at p = 0.04.
  PlotMatrix by_p = build_locus_matrix(table, "", "");
  fade_cells(by_p, table, FadeRule{"lrt_p", 0.05});
  EXPECT_FALSE(by_p.cell(1, 0).faded);
  EXPECT_TRUE(by_p.cell(1, 1).faded);

  const std::string svg = render_svg(m);
  const ColourScale scale = scale_for(m);
  EXPECT_NE(svg.find("class=\"faded\" fill=\"" + hex_colour(faded_colour(scale_colour(scale, 0.6))) + "\""),
            std::string::npos);
  EXPECT_NE(svg.find("fill=\"" + hex_colour(scale_colour(scale, 0.9)) + "\""), std::string::npos);
  EXPECT_NE(svg.find("class=\"faded-swatch\""), std::string::npos);
  EXPECT_NE(svg.find("faded: lrt_q &gt; 0.05 or NA"), std::string::npos);
  EXPECT_NE(svg.find("lrt_q = 0.3 (faded)"), std::string::npos);
  // The page greys the rows of the faded pairs.
  const std::string page = render_html(m, table);
  EXPECT_NE(page.find("<tr><td class=\"drawn\">0.9</td><td class=\"text\">A</td><td class=\"text\">B</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr class=\"faded\"><td class=\"drawn\">0.6</td><td class=\"text\">A</td>"), std::string::npos);
  EXPECT_NE(page.find("<tr class=\"faded\"><td class=\"drawn\">0.5</td><td class=\"text\">B</td>"), std::string::npos);
  EXPECT_EQ(plain.find("class=\"faded"), std::string::npos);
  EXPECT_EQ(plain.find("faded:"), std::string::npos);

  EXPECT_EQ(message_of<PlotRequestError>([&] { fade_cells(m, table, FadeRule{"global_dprime", 0.05}); }),
            "hapdis-scan plot: --fade-by: not a p- or q-value: \"global_dprime\" in " + path +
                "; choose from: lrt_p, lrt_q");
  EXPECT_EQ(message_of<PlotRequestError>([&] { fade_cells(m, table, FadeRule{"perm_lrt_p", 0.05}); }),
            "hapdis-scan plot: --fade-by: no column \"perm_lrt_p\" in " + path + "; choose from: lrt_p, lrt_q");
  EXPECT_EQ(default_fade_column(read_text_table(ALLELES)), "chisq_p");
}

// Greys are categories, not colours of the scale: a faded cell of NA or of
// alleles never seen together keeps its grey.
TEST(Fade, GreysAreNotFaded) {
  const std::string path = temp_file("fade-alleles.tsv",
                                     "locus1\tlocus2\tallele1\tallele2\th\tcount\tdprime\tchisq_p\n"
                                     "A\tB\t1\t1\t0.25\t50\t0.8\t0.5\n"
                                     "A\tB\t1\t2\t0\t0\t-1\t0.6\n"
                                     "A\tB\t2\t1\t0.1\t20\tNA\t0.7\n"
                                     "A\tB\t2\t2\t0.2\t40\t0.3\t0.01\n");
  const TextTable table = read_text_table(path);
  PlotMatrix m = build_allele_matrix(table, "A", "B", "dprime", "");
  mark_absent_pairs(m, table);
  fade_cells(m, table, FadeRule{default_fade_column(table), 0.05});
  EXPECT_TRUE(m.cell(0, 0).faded && m.cell(0, 1).faded && m.cell(1, 0).faded);
  EXPECT_FALSE(m.cell(1, 1).faded);
  const std::string svg = render_svg(m);
  const ColourScale scale = scale_for(m);
  EXPECT_NE(svg.find("class=\"absent faded\" fill=\"" + hex_colour(ABSENT_COLOUR) + "\""), std::string::npos);
  EXPECT_NE(svg.find("class=\"faded\" fill=\"" + hex_colour(MISSING_COLOUR) + "\""), std::string::npos);
  EXPECT_NE(svg.find("class=\"faded\" fill=\"" + hex_colour(faded_colour(scale_colour(scale, 0.8))) + "\""),
            std::string::npos);
  EXPECT_NE(svg.find(" fill=\"" + hex_colour(scale_colour(scale, 0.3)) + "\""), std::string::npos);
  EXPECT_EQ(svg.find(hex_colour(faded_colour(ABSENT_COLOUR))), std::string::npos);
  EXPECT_EQ(svg.find(hex_colour(faded_colour(MISSING_COLOUR))), std::string::npos);
}

// Every picture says how many individuals it rests on: the range of
// n_complete of the pairs drawn, or an allele map's count / 2h.
TEST(Individuals, TitleStatesN) {
  const PlotMatrix five = build_locus_matrix(read_text_table(PAIRS5), "", "");
  EXPECT_EQ(five.n_min, 185u);
  EXPECT_EQ(five.n_max, 194u);
  EXPECT_NE(render_svg(five).find("between 5 loci, n = 185–194 individuals a pair</text>"), std::string::npos);
  // HLA-A, HLA-B: count 4 of h 0.02 is 2n = 200 haplotypes.
  const PlotMatrix ab = build_allele_matrix(read_text_table(ALLELES), "HLA-A", "HLA-B", "", "");
  EXPECT_EQ(ab.n_min, 100u);
  EXPECT_EQ(ab.n_max, 100u);
  EXPECT_NE(render_svg(ab).find("(columns), n = 100 individuals</text>"), std::string::npos);
  const std::string bare = temp_file("bare.tsv", "locus1\tlocus2\tglobal_dprime\nA\tB\t0.5\n");
  EXPECT_NE(render_svg(build_locus_matrix(read_text_table(bare), "", "")).find("n not in the table"),
            std::string::npos);
}

// P-value legends are labelled in p: -log10 p is ticked at whole numbers.
TEST(Legend, PValueTicksAreLabelledInP) {
  const StatisticInfo p = describe_statistic("lrt_p"), q = describe_statistic("lrt_q"), v = describe_statistic("cramers_v");
  EXPECT_TRUE(q.p_value);
  EXPECT_EQ(q.name, "q-value of the likelihood-ratio test p-value");
  const struct {
    double hi;
    std::vector<double> ticks;
  } scales[] = {{10, {0, 2, 4, 6, 8, 10}}, {3, {0, 1, 2, 3}}, {2.5, {0, 1, 2}}, {4, {0, 1, 2, 3, 4}}};
  for (const auto& s : scales) EXPECT_EQ(legend_ticks(ColourScale{ScaleKind::SEQUENTIAL, 0, s.hi, false}, p), s.ticks);
  EXPECT_EQ(legend_ticks(ColourScale{ScaleKind::SEQUENTIAL, 0, 1, false}, v), scale_ticks(0, 1));
  const struct {
    double tick;
    bool beyond;
    const char* label;
  } labels[] = {{0, false, "1"},     {1, false, "0.1"},      {2, false, "0.01"}, {3, false, "0.001"},
                {4, false, "1e-4"},  {10, true, "≤ 1e-10"}, {0.5, false, "0.32"}};
  for (const auto& l : labels) EXPECT_EQ(legend_tick_label(l.tick, p, l.beyond), l.label) << l.tick;
  EXPECT_EQ(legend_tick_label(0.6, v, false), "0.6");
  EXPECT_EQ(legend_tick_label(1500, describe_statistic("lrt"), true), "≥ 1500");
  const std::string svg = render_svg(build_locus_matrix(read_text_table(PAIRS5), "lrt_p", ""));
  EXPECT_NE(svg.find(">≤ 1e-10</text>"), std::string::npos);
  EXPECT_NE(svg.find(">0.01</text>"), std::string::npos);
  EXPECT_NE(svg.find(">p-value</text>"), std::string::npos);
  const TextTable five = read_text_table(PAIRS5);
  const std::string page = render_html(build_locus_matrix(five, "lrt_p", ""), five);
  EXPECT_NE(page.find("on the scale at the right from p = 1 to p = 1e-10 and below."), std::string::npos);
  EXPECT_EQ(svg.find(">−log10 p</text>"), std::string::npos);
}

// Values printed in the cells: two decimals, p-values as p.
TEST(CellValues, TextOfEachKind) {
  const StatisticInfo d = describe_statistic("global_dprime"), p = describe_statistic("lrt_p");
  const StatisticInfo lrt = describe_statistic("lrt"), signed_d = describe_statistic("d");
  const auto cell = [](double value) {
    PlotCell c;
    c.drawn = c.present = true;
    c.value = value;
    return c;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const StatisticInfo& stat;
    double value;
    const char* text;
  } cases[] = {{d, 0.4249, "0.42"},   {d, 1, "1.00"},           {d, NaN, ""},          {lrt, 1204.6, "1205"},
               {lrt, 9.994, "9.99"},   {signed_d, -0.25, "−0.25"}, {signed_d, -0.001, "0.00"},
               {p, 8, "1e-8"},         {p, -std::log10(0.0021), "2e-3"}, {p, -std::log10(3.4e-12), "3e-12"},
               {p, -std::log10(0.05), "0.05"}, {p, 0, "1.00"}, {p, inf, "0"}, {p, NaN, ""}};
  for (const auto& c : cases) EXPECT_EQ(cell_value_text(cell(c.value), c.stat), c.text) << c.value;
  // Five loci have cells of 40 pixels: every defined value is printed, white
  // on dark cells; 300 loci have cells too small for any.
  const std::string svg = render_svg(build_locus_matrix(read_text_table(PAIRS5), "", ""));
  std::size_t values = 0;
  for (std::size_t at = svg.find("class=\"cell-value\""); at != std::string::npos;
       at = svg.find("class=\"cell-value\"", at + 1))
    ++values;
  EXPECT_EQ(values, 9u);  // ten pairs, one NA
  EXPECT_NE(svg.find("fill=\"#ffffff\" pointer-events=\"none\">0.97</text>"), std::string::npos);
  EXPECT_NE(svg.find("fill=\"#222222\" pointer-events=\"none\">0.18</text>"), std::string::npos);
  std::string many = "locus1\tlocus2\tglobal_dprime\n";
  for (int i = 0; i < 60; ++i)
    for (int j = i + 1; j < 60; ++j) many += "L" + std::to_string(i) + "\tL" + std::to_string(j) + "\t0.5\n";
  EXPECT_EQ(render_svg(build_locus_matrix(read_text_table(temp_file("many.tsv", many)), "", "")).find("cell-value"),
            std::string::npos);
}
