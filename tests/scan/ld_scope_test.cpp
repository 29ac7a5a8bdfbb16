// A pairs table of the columns that AnalysisScope::LD forms: each cell is the
// one the full analysis gives, on multi-allelic and two-allele pairs, from
// genotypes (converged and legacy EM) and from phased haplotypes, with
// groups, and for pairs with alleles absent or no complete individual.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "formats/wide_table.h"
#include "output/scan_tables.h"
#include "scan/scan.h"
#include "test_support.h"

namespace {

using namespace hapdis;

std::vector<PairResult> scan(const Dataset& data, const ScanSettings& settings) {
  std::vector<std::size_t> loci;
  for (std::size_t l = 0; l < data.loci.size(); ++l) loci.push_back(l);
  std::vector<PairResult> results;
  run_scan(data, list_pairs(data, loci, {}), settings, [&](PairResult&& r) { results.push_back(std::move(r)); });
  return results;
}

// 60 individuals in two groups at five loci: two of two alleles, one of two
// alleles of which the data hold one, two of four; missing calls (0) here
// and there, and an individual typed at no locus.
std::string wide_table() {
  std::mt19937_64 random(11);
  const int alleles[5] = {2, 2, 1, 4, 4};
  std::string text = "id\tgroup";
  for (const char* locus : {"A", "B", "C", "D", "E"}) text += std::string("\t") + locus + "_1\t" + locus + "_2";
  text += "\n";
  for (int i = 0; i < 60; ++i) {
    text += "s" + std::to_string(i) + "\t" + (i % 2 == 0 ? "north" : "south");
    // Linked loci: the second allele of each haplotype follows the first mostly.
    int previous[2] = {static_cast<int>(random() % 2), static_cast<int>(random() % 2)};
    for (int l = 0; l < 5; ++l) {
      for (int copy = 0; copy < 2; ++copy) {
        int allele = random() % 4 == 0 ? static_cast<int>(random() % static_cast<unsigned>(alleles[l]))
                                       : previous[copy] % alleles[l];
        previous[copy] = allele;
        const bool missing = i == 7 || random() % 25 == 0;
        text += "\t" + (missing ? std::string("0") : std::to_string(allele + 1));
      }
    }
    text += "\n";
  }
  return text;
}

TEST(LdScope, EveryLdColumnIsTheFullAnalysisCell) {
  const TempFile file(wide_table());
  std::vector<std::size_t> ld_columns;
  for (std::size_t c = 0; c < pair_table_columns().size(); ++c) {
    if (pair_table_columns()[c].ld) ld_columns.push_back(c);
  }
  ASSERT_TRUE(ld_columns_only(ld_columns));
  ASSERT_FALSE(ld_columns_only(all_pair_columns()));
  for (const bool phased : {false, true}) {
    for (const bool groups : {false, true}) {
      for (const bool converge : {true, false}) {
        if (phased && !converge) continue;
        SCOPED_TRACE(testing::Message() << (phased ? "phased" : "unphased") << (groups ? ", groups" : "")
                                        << (converge ? ", converged EM" : ", legacy EM"));
        WideTableOptions options;
        options.phased = phased;
        if (groups) options.group_column = "group";
        const Dataset data = read_wide_table(file.path(), options);
        ScanSettings full;
        full.phased = phased;
        if (converge) full.em = EmSettings{};
        ScanSettings ld = full;
        ld.scope = AnalysisScope::LD;
        const std::vector<PairResult> a = scan(data, full), b = scan(data, ld);
        ASSERT_EQ(a.size(), b.size());
        ASSERT_GE(a.size(), 10u);
        const ScanLabels labels{converge ? "converge" : "legacy"};
        for (std::size_t r = 0; r < a.size(); ++r) {
          SCOPED_TRACE(data.loci[a[r].job.locus1].name + "-" + data.loci[a[r].job.locus2].name);
          EXPECT_EQ(pair_row(TableFormat::TSV, data, a[r], labels, ld_columns).cells(),
                    pair_row(TableFormat::TSV, data, b[r], labels, ld_columns).cells());
        }
      }
    }
  }
}

}  // namespace
