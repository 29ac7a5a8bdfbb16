// The asymmetric-LD columns of hapdis-scan's pairs table: a worked table in
// its directions, swapping the loci of a data set swaps ald_1_2 with ald_2_1
// and their SEs in every pair and group, and a pair with one allele at a locus
// writes NA (TSV) and null (JSON).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "formats/wide_table.h"
#include "output/scan_tables.h"
#include "scan/scan.h"
#include "test_support.h"

namespace {

using namespace hapdis;

// Each row of the pairs table as column name -> cell, keyed by locus 1,
// locus 2 and group.
using Key = std::tuple<std::string, std::string, std::string>;
using Cells = std::map<std::string, std::string>;

std::map<Key, Cells> pairs_table(const Dataset& data, TableFormat format, bool phased = false) {
  std::vector<std::size_t> loci(data.loci.size());
  for (std::size_t k = 0; k < loci.size(); ++k) loci[k] = k;
  const std::vector<PairJob> jobs = list_pairs(data, loci, {});
  const std::vector<std::string> names = pair_columns();
  std::map<Key, Cells> table;
  run_scan(data, jobs, {phased, 2}, [&](PairResult&& result) {
    const Row row = pair_row(format, data, result, {"legacy"});
    Cells cells;
    for (std::size_t c = 0; c < names.size(); ++c) cells[names[c]] = row.cells()[c];
    table[{cells["locus1"], cells["locus2"], cells["group"]}] = cells;
  });
  return table;
}

double number(const std::string& cell) {
  char* end = nullptr;
  const double value = std::strtod(cell.c_str(), &end);
  EXPECT_TRUE(!cell.empty() && *end == '\0') << "not a number: " << cell;
  return value;
}

const std::vector<std::string> ALD_COLUMNS = {"ald_1_2", "ald_2_1", "ald_1_2_se", "ald_2_1_se"};

// Phased haplotypes A1B1 x 3, A2B2 x 5, A2B3 x 2: every allele at b carries
// one allele at a, so ALD(a|b) = 1 with SE 0, and by hand
// ALD(b|a)^2 = (0.09/0.3 + (0.25 + 0.04)/0.7 - 0.38) / (1 - 0.38) = 0.334286 / 0.62.
TEST(AldColumns, WorkedTableInBothDirections) {
  const TempFile file(
      "id\ta_1\ta_2\tb_1\tb_2\n"
      "i1\tA1\tA1\tB1\tB1\n"
      "i2\tA1\tA2\tB1\tB2\n"
      "i3\tA2\tA2\tB2\tB2\n"
      "i4\tA2\tA2\tB2\tB2\n"
      "i5\tA2\tA2\tB3\tB3\n");
  WideTableOptions options;
  options.phased = true;
  const Cells row = pairs_table(read_wide_table(file.path(), options), TableFormat::TSV, true)
                        .at({"a", "b", "NA"});
  EXPECT_NEAR(number(row.at("ald_1_2")), 1, 1e-12);
  EXPECT_NEAR(number(row.at("ald_2_1")), 0.734282, 5e-7);
  EXPECT_EQ(number(row.at("ald_1_2_se")), 0);
  EXPECT_GT(number(row.at("ald_2_1_se")), 0);
}

TEST(AldColumns, SwappingTheLociSwapsTheTwoDirections) {
  WideTableOptions options;
  options.group_column = "populat";
  const Dataset forward = read_wide_table(data_path("../../examples/hla-families.pop"), options);
  Dataset backward = forward;
  std::reverse(backward.loci.begin(), backward.loci.end());
  const std::map<Key, Cells> xy = pairs_table(forward, TableFormat::TSV);
  const std::map<Key, Cells> yx = pairs_table(backward, TableFormat::TSV);
  ASSERT_EQ(xy.size(), 12u);  // 6 pairs of 4 loci in 2 villages
  double largest_asymmetry = 0;
  for (const auto& [key, a] : xy) {
    const auto& [locus1, locus2, group] = key;
    SCOPED_TRACE(locus1 + " " + locus2 + " " + group);
    const auto found = yx.find({locus2, locus1, group});
    ASSERT_NE(found, yx.end());
    const Cells& b = found->second;
    // The EM on the swapped table sums in another order: equal up to rounding.
    auto expect_same = [](double x, double y) { EXPECT_NEAR(x, y, 1e-9 * std::fabs(x)); };
    expect_same(number(a.at("ald_1_2")), number(b.at("ald_2_1")));
    expect_same(number(a.at("ald_2_1")), number(b.at("ald_1_2")));
    expect_same(number(a.at("ald_1_2_se")), number(b.at("ald_2_1_se")));
    expect_same(number(a.at("ald_2_1_se")), number(b.at("ald_1_2_se")));
    largest_asymmetry = std::max(largest_asymmetry,
                                 std::fabs(number(a.at("ald_1_2")) - number(a.at("ald_2_1"))));
  }
  // Some pair is clearly asymmetric, so the swap is seen.
  EXPECT_GT(largest_asymmetry, 0.05);
}

TEST(AldColumns, UndefinedWithOneAlleleAtALocus) {
  // Locus a has one allele; in group "same" every individual is the same
  // homozygote at b and c.
  const TempFile file(
      "id\tgrp\ta_1\ta_2\tb_1\tb_2\tc_1\tc_2\n"
      "s1\tsame\t01\t01\t03\t03\t05\t05\n"
      "s2\tsame\t01\t01\t03\t03\t05\t05\n"
      "s3\tsame\t01\t01\t03\t03\t05\t05\n"
      "m1\tmixed\t01\t01\t03\t04\t05\t06\n"
      "m2\tmixed\t01\t01\t03\t03\t05\t05\n"
      "m3\tmixed\t01\t01\t04\t04\t06\t06\n"
      "m4\tmixed\t01\t01\t03\t04\t05\t05\n"
      "m5\tmixed\t01\t01\t03\t03\t06\t06\n");
  WideTableOptions options;
  options.group_column = "grp";
  const Dataset data = read_wide_table(file.path(), options);
  const std::vector<std::pair<TableFormat, std::string>> formats = {{TableFormat::TSV, "NA"},
                                                                    {TableFormat::JSONL, "null"}};
  for (const auto& [format, missing] : formats) {
    const std::map<Key, Cells> table = pairs_table(data, format);
    auto cell = [&](const char* l1, const char* l2, const char* group, const std::string& column) {
      const std::string g = format == TableFormat::TSV ? group : "\"" + std::string(group) + "\"";
      const std::string q1 = format == TableFormat::TSV ? l1 : "\"" + std::string(l1) + "\"";
      const std::string q2 = format == TableFormat::TSV ? l2 : "\"" + std::string(l2) + "\"";
      return table.at({q1, q2, g}).at(column);
    };
    for (const std::string& column : ALD_COLUMNS) {
      SCOPED_TRACE(missing + " " + column);
      for (const char* group : {"same", "mixed"}) {
        EXPECT_EQ(cell("a", "b", group, column), missing);
        EXPECT_EQ(cell("a", "c", group, column), missing);
      }
      EXPECT_EQ(cell("b", "c", "same", column), missing);
      // Two alleles at b and at c in the mixed group: a number.
      EXPECT_GT(number(cell("b", "c", "mixed", column)), 0);
    }
  }
}

}  // namespace
