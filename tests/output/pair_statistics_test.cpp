// The pairs table's columns as PAIR_STATISTICS lists them: r2 and the signed
// dprime of two-allele pairs against a 2 x 2 table worked by hand, NA where a
// pair has no such value, the place of every column, and docs/scan.md naming
// every column of both tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "formats/wide_table.h"
#include "output/scan_tables.h"
#include "scan/scan.h"
#include "test_support.h"

namespace {

using namespace hapdis;

using Cells = std::map<std::string, std::string>;

// Every pair of the phased data set, each row as column name -> cell, keyed "locus1 locus2".
std::map<std::string, Cells> pairs_table(const std::string& text, TableFormat format) {
  const TempFile file(text);
  WideTableOptions options;
  options.phased = true;
  const Dataset data = read_wide_table(file.path(), options);
  std::vector<std::size_t> loci(data.loci.size());
  for (std::size_t k = 0; k < loci.size(); ++k) loci[k] = k;
  ScanSettings settings;
  settings.phased = true;
  settings.threads = 1;
  const std::vector<std::string> names = pair_columns();
  std::map<std::string, Cells> table;
  run_scan(data, list_pairs(data, loci, {}), settings, [&](PairResult&& result) {
    const std::vector<std::string> cells = pair_row(format, data, result, {"legacy"}).cells();
    Cells row;
    for (std::size_t c = 0; c < names.size(); ++c) row[names[c]] = cells[c];
    table[data.loci[result.job.locus1].name + " " + data.loci[result.job.locus2].name] = row;
  });
  return table;
}

// Ten haplotypes: A1B1 x 1, A1B2 x 5, A2B1 x 2, A2B2 x 2, so p(A1) = 0.6 and
// q(B1) = 0.3. Locus d is b with its alleles renamed 1 -> 3 and 2 -> 2, so
// that its first allele in natural order is b's second; locus c has three
// alleles. Each individual's haplotype 1 is its _1 columns.
const char* const HAPLOTYPES =
    "id\ta_1\ta_2\tb_1\tb_2\tc_1\tc_2\td_1\td_2\n"
    "i1\t1\t1\t1\t2\t1\t2\t3\t2\n"
    "i2\t1\t1\t2\t2\t3\t3\t2\t2\n"
    "i3\t1\t1\t2\t2\t1\t1\t2\t2\n"
    "i4\t2\t2\t1\t1\t2\t3\t3\t3\n"
    "i5\t2\t2\t2\t2\t1\t2\t2\t2\n";

double number(const std::string& cell) {
  const double value = number_in(cell);
  EXPECT_FALSE(std::isnan(value)) << "not a number: " << cell;
  return value;
}

TEST(PairColumns, R2AndSignedDprimeOfTwoAllelePairsByHand) {
  // a-b: D = h(A1B1) - p q = 0.1 - 0.18 = -0.08; D < 0, so Dmax = min(p q,
  // (1 - p)(1 - q)) = min(0.18, 0.28) and D' = -4/9 (the bound of a positive
  // D, min(0.42, 0.12), would give -2/3); r2 = D^2 / (p (1 - p) q (1 - q)) =
  // 0.0064 / 0.0504 = 8/63.
  // a-d: d's first allele is b's B2, q = 0.7: D = 0.5 - 0.42 = 0.08 > 0, Dmax
  // = min(p (1 - q), (1 - p) q) = min(0.18, 0.28) and D' = 4/9; r2 is again 8/63.
  // b-d: B1 never meets d's first allele: D = 0 - 0.3 * 0.7 = -0.21 = -Dmax,
  // D' = -1, and r2 = 1.
  struct Case {
    const char* pair;
    double r2, dprime;
  };
  const Case cases[] = {{"a b", 8.0 / 63, -4.0 / 9}, {"a d", 8.0 / 63, 4.0 / 9}, {"b d", 1, -1}};
  for (const TableFormat format : {TableFormat::TSV, TableFormat::JSONL}) {
    const std::map<std::string, Cells> table = pairs_table(HAPLOTYPES, format);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.pair);
      const Cells& row = table.at(c.pair);
      EXPECT_NEAR(number(row.at("r2")), c.r2, 1e-14);
      EXPECT_NEAR(number(row.at("dprime")), c.dprime, 1e-14);
      // r2 is Cramer's V squared.
      EXPECT_NEAR(number(row.at("r2")), std::pow(number(row.at("cramers_v")), 2), 1e-15);
    }
  }
}

// Alleles that meet only each other: n individuals, one of them A1B1 / A2B2
// and the rest A2B2 / A2B2, so p = q = 1 / 2n = h(A1B1) and D = p (1 - p) =
// Dmax. Every cell of the 2 x 2 table then has r2 = D^2 / (p (1 - p) q (1 - q))
// = 1 exactly; computed in doubles it comes out an ulp or a few either side,
// and above 1 is not a value a squared correlation can take.
TEST(AlleleColumns, R2OfAllelesInCompleteLinkageIsAtMostOne) {
  const std::vector<std::string> names = allele_columns();
  const std::size_t r2_column = static_cast<std::size_t>(std::find(names.begin(), names.end(), "r2") - names.begin());
  ASSERT_LT(r2_column, names.size());
  for (const int n : {7, 20, 50, 100}) {
    SCOPED_TRACE(n);
    std::string text = "id\ta_1\ta_2\tb_1\tb_2\ni0\t1\t2\t1\t2\n";
    for (int i = 1; i < n; ++i) text += "i" + std::to_string(i) + "\t2\t2\t2\t2\n";
    const TempFile file(text);
    WideTableOptions options;
    options.phased = true;
    const Dataset data = read_wide_table(file.path(), options);
    ScanSettings settings;
    settings.phased = true;
    settings.threads = 1;
    std::size_t cells = 0;
    run_scan(data, list_pairs(data, {0, 1}, {}), settings, [&](PairResult&& result) {
      for (const Row& row : allele_rows(TableFormat::TSV, data, result)) {
        const double r2 = number(row.cells()[r2_column]);
        EXPECT_LE(r2, 1.0);
        EXPECT_NEAR(r2, 1.0, 1e-13);
        ++cells;
      }
    });
    EXPECT_EQ(cells, 4u);
  }
}

TEST(PairColumns, DprimeIsNaWithoutTwoAllelesAtEachLocus) {
  // c has three alleles: a-c, b-c and c-d have k1 x k2 values of D', none of
  // them the pair's; their r2 is still V squared.
  for (const TableFormat format : {TableFormat::TSV, TableFormat::JSONL}) {
    const std::string na = format == TableFormat::TSV ? "NA" : "null";
    const std::map<std::string, Cells> table = pairs_table(HAPLOTYPES, format);
    for (const char* pair : {"a c", "b c", "c d"}) {
      SCOPED_TRACE(pair);
      const Cells& row = table.at(pair);
      EXPECT_EQ(row.at("dprime"), na);
      EXPECT_NEAR(number(row.at("r2")), std::pow(number(row.at("cramers_v")), 2), 1e-15);
    }
  }
  // A pair without a complete individual has neither.
  const std::map<std::string, Cells> table =
      pairs_table("id\ta_1\ta_2\tb_1\tb_2\ni1\t1\t2\t0\t0\ni2\t2\t1\t0\t0\n", TableFormat::TSV);
  EXPECT_EQ(table.at("a b").at("r2"), "NA");
  EXPECT_EQ(table.at("a b").at("dprime"), "NA");
}

TEST(PairColumns, EveryColumnOnceAndTheNewOnesLast) {
  const std::vector<std::string> names = pair_columns();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  // Columns of earlier versions keep their positions: the permutation block
  // ends the old list at column 58 (counted from 1), and r2 and dprime follow
  // it, then the spreads over tied EM maxima and the partly typed individuals.
  ASSERT_EQ(names.size(), 63u);
  EXPECT_EQ(names[0], "locus1");
  EXPECT_EQ(names[43], "perm_n");
  EXPECT_EQ(names[57], "perm_ald_2_1_q");
  EXPECT_EQ(names[58], "r2");
  EXPECT_EQ(names[59], "dprime");
  EXPECT_EQ(names[60], "global_dprime_range");
  EXPECT_EQ(names[61], "cramers_v_range");
  EXPECT_EQ(names[62], "n_partial");
  // Each q-value column is formed from a p-value column of the table; each
  // permuted statistic has its perm_NAME_p with a q-value.
  for (const auto& [q_name, p_name] : qvalue_columns()) {
    EXPECT_NE(std::find(names.begin(), names.end(), p_name), names.end()) << p_name;
    EXPECT_EQ(q_name.substr(0, q_name.size() - 1) + "p", p_name);
  }
  for (const PairStatistic* statistic : PERMUTED) {
    EXPECT_NE(statistic->statistic, nullptr) << statistic->name;
    const std::string p_name = "perm_" + std::string(statistic->name) + "_p";
    EXPECT_NE(std::find(names.begin(), names.end(), statistic->name), names.end()) << statistic->name;
    EXPECT_EQ(std::count_if(qvalue_columns().begin(), qvalue_columns().end(),
                            [&](const auto& q) { return q.second == p_name; }),
              1)
        << p_name;
  }
}

// The names in `backticks` of a text, in order.
std::vector<std::string> quoted_names(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t at = text.find('`'); at != std::string::npos; at = text.find('`', at)) {
    const std::size_t end = text.find('`', at + 1);
    if (end == std::string::npos) break;
    names.push_back(text.substr(at + 1, end - at - 1));
    at = end + 1;
  }
  return names;
}

TEST(PairColumns, DocsListEveryColumnInTheTablesOrder) {
  std::ifstream file(std::string(HAPDIS_EXAMPLES) + "/../docs/scan.md");
  ASSERT_TRUE(file) << "docs/scan.md";
  std::stringstream text;
  text << file.rdbuf();
  const std::string doc = text.str();
  // The first cell of each row of the pairs table's table of columns names
  // its columns: together, every column in the table's order.
  const std::size_t section = doc.find("### The pairs table");
  const std::size_t section_end = doc.find("\n### ", section + 1);
  ASSERT_NE(section, std::string::npos);
  std::istringstream lines(doc.substr(section, section_end - section));
  std::vector<std::string> listed;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    const std::vector<std::string> names = quoted_names(line.substr(0, line.find(" | ", 2)));
    listed.insert(listed.end(), names.begin(), names.end());
  }
  EXPECT_EQ(listed, pair_columns());
  // Every column of the alleles table is named in its section.
  const std::size_t alleles = doc.find("### The alleles table");
  ASSERT_NE(alleles, std::string::npos);
  const std::vector<std::string> named = quoted_names(doc.substr(alleles, doc.find("\n### ", alleles + 1) - alleles));
  for (const std::string& column : allele_columns()) {
    if (column == "locus1" || column == "locus2" || column == "group") continue;  // as in the pairs table
    EXPECT_NE(std::find(named.begin(), named.end(), column), named.end()) << column;
  }
}

}  // namespace
