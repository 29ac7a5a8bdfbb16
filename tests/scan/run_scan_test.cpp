// The scan of every locus pair of a data set. Each pair must be analysed
// exactly as hapdis FILE analyses the same individuals written as genotype
// records (alleles numbered 1..K in the scan's order): the two reports, each
// with the scan's accurate p-values, are compared byte for byte. Then the identities a scan must keep: swapping two
// loci transposes the allele table and keeps every pair statistic, renaming
// alleles changes no number, missing codes never become alleles, and the
// tables do not depend on the number of threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/hapdis_run.h"
#include "formats/pair_file.h"
#include "formats/wide_table.h"
#include "output/report.h"
#include "output/qvalue_pass.h"
#include "output/scan_tables.h"
#include "io/line_reader.h"
#include "scan/scan.h"

namespace {

using namespace hapdis;

std::string example_path(const std::string& name) { return std::string(HAPDIS_EXAMPLES) + "/" + name; }

// A file with the given contents that is removed when the object goes.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& contents, const std::string& suffix = ".txt") {
    char name[] = "/tmp/hapdis-scan-test-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    std::remove(name);
    path_ = std::string(name) + suffix;
    std::ofstream(path_, std::ios::binary) << contents;
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What a function prints on a FILE.
template <typename Fn>
std::string printed(Fn&& fn) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  fn(out);
  std::fclose(out);
  std::string result(text, size);
  std::free(text);
  return result;
}

// The pair's complete individuals as a genotype-record file for hapdis FILE,
// alleles numbered 1..K in the order of the scan.
std::string records_of(const Dataset& data, const PairResult& result) {
  const LocusData& l1 = data.loci[result.job.locus1];
  const LocusData& l2 = data.loci[result.job.locus2];
  auto number = [](const std::vector<std::uint32_t>& alleles, std::uint32_t a) {
    for (std::size_t k = 0; k < alleles.size(); ++k) {
      if (alleles[k] == a) return static_cast<int>(k) + 1;
    }
    return 0;
  };
  std::string text;
  for (std::size_t i = 0; i < data.individual_ids.size(); ++i) {
    if (result.job.group != ALL_GROUPS && data.group_of[i] != result.job.group) continue;
    const std::uint32_t a[4] = {l1.alleles[2 * i], l1.alleles[2 * i + 1], l2.alleles[2 * i],
                                l2.alleles[2 * i + 1]};
    bool complete = true;
    for (const std::uint32_t x : a) complete = complete && x != MISSING_ALLELE;
    if (!complete) continue;
    text += "ind" + std::to_string(i) + " " + std::to_string(number(result.alleles1, a[0])) + " " +
            std::to_string(number(result.alleles1, a[1])) + " " +
            std::to_string(number(result.alleles2, a[2])) + " " +
            std::to_string(number(result.alleles2, a[3])) + "\n";
  }
  return text;
}

std::vector<PairResult> scan_all(const Dataset& data, int threads, bool phased = false) {
  std::vector<std::size_t> loci;
  for (std::size_t l = 0; l < data.loci.size(); ++l) loci.push_back(l);
  ScanSettings settings;
  settings.threads = threads;
  settings.phased = phased;
  std::vector<PairResult> results;
  run_scan(data, list_pairs(data, loci, {}), settings,
           [&](PairResult&& r) { results.push_back(std::move(r)); });
  return results;
}

TEST(Scan, EveryPairIsAnalysedAsHapdisAnalysesItsRecords) {
  WideTableOptions options;
  options.group_column = "populat";
  for (const bool grouped : {false, true}) {
    const Dataset data = read_wide_table(example_path("hla-families.pop"),
                                         grouped ? options : WideTableOptions{});
    const std::vector<PairResult> results = scan_all(data, 3);
    ASSERT_EQ(results.size(), grouped ? 12u : 6u);
    for (const PairResult& result : results) {
      ASSERT_TRUE(result.analysed);
      const ScratchFile records(records_of(data, result));
      const std::string report =
          printed([&](std::FILE* out) { analyse_file(out, records.path().c_str()); });
      // The reader's summary line first, then the report.
      const std::string summary = std::to_string(result.n_complete) +
                                  " individuals with full genotypic information and 0 not.\n";
      ASSERT_EQ(report.substr(0, summary.size()), summary);
      // The records as hapdis FILE reads them, analysed with the scan's tail.
      std::optional<PairFile> input;
      printed([&](std::FILE* out) { input = read_pair_file(records.path().c_str(), out); });
      Workspace workspace;
      const PairAnalysis accurate = analyse_genotypes(input->genotypes(), workspace,
                                                      AnalysisScope::FULL, PValueTail::ACCURATE);
      EXPECT_EQ(printed([&](std::FILE* out) { print_report(out, result.analysis); }),
                printed([&](std::FILE* out) { print_report(out, accurate); }))
          << data.loci[result.job.locus1].name << " x " << data.loci[result.job.locus2].name;
    }
  }
}

// The value of a column of a row of pairs or alleles.
// TSV rows of the pairs table with their q-values, through the pass a run uses.
std::vector<Row> with_qvalues(const std::vector<Row>& rows) {
  std::string header;
  for (const std::string& name : pair_columns()) header += (header.empty() ? "" : "\t") + name;
  const auto line_of = [](const Row& row) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) line += (c == 0 ? "" : "\t") + std::string(row.cell(c));
    return line;
  };
  QValuePass pass;
  for (const Row& row : rows) pass.observe(header, line_of(row));
  std::vector<Row> filled;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    Row row(TableFormat::TSV);
    const std::string line = pass.rewrite(header, line_of(rows[r]), r);
    for (const std::string_view cell : split_tabs(line)) row.text(cell);
    filled.push_back(row);
  }
  return filled;
}

std::map<std::string, std::string> named(const std::vector<std::string>& columns, const Row& row) {
  std::map<std::string, std::string> values;
  for (std::size_t c = 0; c < columns.size(); ++c) values[columns[c]] = row.cells()[c];
  return values;
}

TEST(Scan, PairRowsCarryTheAnalysisInFullPrecision) {
  const Dataset data = read_wide_table(example_path("hla-families.pop"), {});
  const std::vector<PairResult> results = scan_all(data, 1);
  const PairResult& r = results.front();
  const PairAnalysis& a = r.analysis;
  const auto row = named(pair_columns(), pair_row(TableFormat::TSV, data, r, {"legacy"}));
  EXPECT_EQ(row.at("locus1"), "a");
  EXPECT_EQ(row.at("locus2"), "c");
  EXPECT_EQ(row.at("group"), "NA");
  EXPECT_EQ(row.at("n_individuals"), "60");
  EXPECT_EQ(std::stoul(row.at("n_complete")), r.n_complete);
  EXPECT_EQ(std::stoi(row.at("k1")), a.alleles1);
  EXPECT_EQ(row.at("em_mode"), "legacy");
  EXPECT_EQ(row.at("em_passes"), "16");
  // Shortest forms read back to the very same doubles.
  EXPECT_EQ(std::stod(row.at("lrt")), a.genotype_tests->association);
  EXPECT_EQ(std::stod(row.at("loglik")), a.em->final_loglik);
  EXPECT_EQ(std::stod(row.at("global_dprime")), a.global.global_dprime);
  EXPECT_EQ(std::stod(row.at("global_dprime_sd")), std::sqrt(a.global.global_dprime_var));
  EXPECT_EQ(std::stod(row.at("cramers_v")), a.association.cramers_v);
  EXPECT_EQ(std::stod(row.at("kl_information")), a.kl_information);
  EXPECT_EQ(std::stod(row.at("geno_lr")), a.genotype_tests->likelihood_ratio);
  EXPECT_EQ(std::stoi(row.at("hap_chisq_df")), a.table_test.haplotype_df);
}

// A small data set whose alleles can be renamed: locus X with alleles named
// by the pattern, locus Y plain.
std::string two_locus_table(const std::string& x1, const std::string& x2, const std::string& x3) {
  const std::string rows[][4] = {{x1, x2, "5", "7"}, {x1, x1, "5", "5"}, {x2, x3, "7", "9"},
                                 {x3, x3, "9", "9"}, {x1, x3, "5", "9"}, {x2, x2, "7", "5"},
                                 {x1, x2, "****", "7"}, {x3, x1, "9", "7"}, {x2, x3, "5", "7"}};
  std::string text = "id\tX_1\tX_2\tY_1\tY_2\n";
  int n = 0;
  for (const auto& r : rows) {
    text += "s" + std::to_string(++n) + "\t" + r[0] + "\t" + r[1] + "\t" + r[2] + "\t" + r[3] + "\n";
  }
  return text;
}

// The variance of the global D' holds each pair's Dmax case fixed, and where
// the two bounds of a sign tie (p_i = q_j for D >= 0, p_i + q_j = 1 for D < 0)
// the tie goes to the same code whichever locus comes first, so the variance
// is not symmetric there. Two more individuals make the allele counts 7, 7, 6
// at X and 10, 5, 5 at Y, where no bounds tie.
TEST(Scan, SwappingTheLociTransposesTheAllelesAndKeepsThePairStatistics) {
  // Where p_i = q_j and D >= 0, p(1-q) and (1-p)q tie and the tie goes to code
  // 3, (1-p)q, whose transposed case is code 2: the global D' variance, whose
  // derivatives follow the case, then changes with the order of the loci. One
  // more individual leaves X at 5, 5 and 8 of 18 alleles and Y at 6, 6 and 6,
  // so that no allele frequency of X is one of Y.
  const std::string table = two_locus_table("01:01", "02:01", "03:01") + "s10\t03:01\t03:01\t7\t9\n";
  const ScratchFile forward(table);
  std::string swapped_text;
  {
    // The same table with the columns of Y first.
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      std::string field;
      while (std::getline(fields, field, '\t')) f.push_back(field);
      swapped_text += f[0] + "\t" + f[3] + "\t" + f[4] + "\t" + f[1] + "\t" + f[2] + "\n";
    }
  }
  const ScratchFile backward(swapped_text);
  const Dataset xy = read_wide_table(forward.path(), {});
  const Dataset yx = read_wide_table(backward.path(), {});
  // The results are held by name: a reference into a temporary list of
  // results would dangle.
  const auto xy_results = scan_all(xy, 1);
  const auto yx_results = scan_all(yx, 1);
  const PairAnalysis& a = xy_results.front().analysis;
  const PairAnalysis& b = yx_results.front().analysis;
  const double tolerance = 1e-12;
  EXPECT_NEAR(a.global.global_dprime, b.global.global_dprime, tolerance);
  EXPECT_NEAR(a.global.global_dprime_var, b.global.global_dprime_var, tolerance);
  EXPECT_NEAR(a.association.cramers_v, b.association.cramers_v, tolerance);
  EXPECT_NEAR(a.table_test.haplotype_chisq, b.table_test.haplotype_chisq, 1e-10);
  EXPECT_NEAR(a.kl_information, b.kl_information, tolerance);
  EXPECT_NEAR(a.genotype_tests->association, b.genotype_tests->association, 1e-10);
  EXPECT_NEAR(a.genotype_tests->pearson, b.genotype_tests->pearson, 1e-10);
  ASSERT_EQ(a.alleles1, b.alleles2);
  ASSERT_EQ(a.alleles2, b.alleles1);
  for (std::int32_t i = 0; i < a.alleles1; ++i) {
    for (std::int32_t j = 0; j < a.alleles2; ++j) {
      EXPECT_NEAR(a.haplotype(i, j), b.haplotype(j, i), tolerance);
      EXPECT_NEAR(a.pair(i, j).dprime, b.pair(j, i).dprime, 1e-10);
      EXPECT_NEAR(a.pair(i, j).chisq, b.pair(j, i).chisq, 1e-10);
    }
  }
}

TEST(Scan, RenamingAllelesChangesNoNumber) {
  const Dataset hla = read_wide_table(ScratchFile(two_locus_table("01:01", "02:01", "03:01")).path(), {});
  // The same order of names: the very same numbers.
  const Dataset codes = read_wide_table(ScratchFile(two_locus_table("0101", "0201", "0301")).path(), {});
  // Another order of names (c < a < b): the alleles are rows in another order.
  const Dataset letters = read_wide_table(ScratchFile(two_locus_table("b", "c", "a")).path(), {});
  const PairResult r1 = scan_all(hla, 1).front();
  const PairResult r2 = scan_all(codes, 1).front();
  const PairResult r3 = scan_all(letters, 1).front();
  EXPECT_EQ(printed([&](std::FILE* out) { print_report(out, r1.analysis); }),
            printed([&](std::FILE* out) { print_report(out, r2.analysis); }));
  const PairAnalysis& a = r1.analysis;
  const PairAnalysis& c = r3.analysis;
  EXPECT_NEAR(a.global.global_dprime, c.global.global_dprime, 1e-12);
  EXPECT_NEAR(a.association.cramers_v, c.association.cramers_v, 1e-12);
  EXPECT_NEAR(a.genotype_tests->association, c.genotype_tests->association, 1e-10);
  EXPECT_NEAR(a.kl_information, c.kl_information, 1e-12);
  // X's alleles 01:01, 02:01, 03:01 are b, c, a: rows 0, 1, 2 of the first are 1, 2, 0 of the other.
  const int moved[] = {1, 2, 0};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < c.alleles2; ++j) {
      EXPECT_NEAR(a.haplotype(i, j), c.haplotype(moved[i], j), 1e-12);
    }
  }
}

TEST(Scan, MissingCodesNeverBecomeAlleles) {
  const Dataset data = read_wide_table(ScratchFile(two_locus_table("01:01", "02:01", "03:01")).path(), {});
  const PairResult r = scan_all(data, 1).front();
  EXPECT_EQ(r.n_individuals, 9u);
  EXPECT_EQ(r.n_complete, 8u);  // the row with **** is left out
  for (const std::uint32_t a : r.alleles2) EXPECT_NE(data.loci[1].allele_names[a], "****");
  const auto rows = allele_rows(TableFormat::TSV, data, r);
  EXPECT_EQ(rows.size(), 9u);  // 3 x 3 allele pairs
  for (const Row& row : rows) EXPECT_NE(row.cells()[4], "****");
}

TEST(Scan, TablesDoNotDependOnTheThreads) {
  WideTableOptions options;
  options.group_column = "populat";
  const Dataset data = read_wide_table(example_path("hla-families.pop"), options);
  auto tables = [&](int threads) {
    std::string text;
    for (const PairResult& r : scan_all(data, threads)) {
      // The row is held by name: a range over cells() of a temporary would
      // outlive the row it reads.
      const Row pair = pair_row(TableFormat::TSV, data, r, {"legacy"});
      for (const auto& cell : pair.cells()) text += cell + "\t";
      for (const Row& row : allele_rows(TableFormat::JSONL, data, r)) {
        for (const auto& cell : row.cells()) text += cell + ",";
      }
      text += "\n";
    }
    return text;
  };
  const std::string one = tables(1);
  for (const int threads : {2, 5, 16}) EXPECT_EQ(tables(threads), one) << threads << " threads";
}

// Many more pairs than chunks may be on their way (four a thread): each
// chunk's place is used again and again, and the results still come in the
// order of the list, the same as on one thread, each with what prepare made
// of it. The loci have 2 to 5 alleles, so that chunks hold unequal numbers of
// pairs and finish in another order than the list's.
TEST(Scan, ManyPairsComeInTheOrderOfTheList) {
  Dataset data;
  for (std::size_t i = 0; i < 30; ++i) data.individual_ids.push_back("i" + std::to_string(i));
  for (std::size_t l = 0; l < 26; ++l) {
    LocusData& locus = data.loci.emplace_back();
    locus.name = "L" + std::to_string(l);
    const std::size_t k = 2 + l % 4;
    for (std::size_t a = 1; a <= k; ++a) locus.allele_names.push_back(std::to_string(a));
    for (std::size_t i = 0; i < 2 * data.individual_ids.size(); ++i) {
      locus.alleles.push_back(static_cast<std::uint32_t>((i * (l + 3) + i / 7) % k));
    }
  }
  std::vector<std::size_t> loci(data.loci.size());
  for (std::size_t l = 0; l < loci.size(); ++l) loci[l] = l;
  const std::vector<PairJob> jobs = list_pairs(data, loci, {});
  ASSERT_EQ(jobs.size(), 325u);
  auto scan = [&](int threads) {
    ScanSettings settings;
    settings.threads = threads;
    std::vector<std::string> rows;
    // prepare runs on the worker that made the result; what it returns must
    // reach deliver beside that same result.
    run_scan<std::string>(
        data, jobs, settings,
        [](const PairResult& r) { return std::to_string(r.job.locus1) + "," + std::to_string(r.job.locus2); },
        [&](PairResult&& r, std::string&& prepared) {
          EXPECT_EQ(prepared, std::to_string(r.job.locus1) + "," + std::to_string(r.job.locus2));
          const std::size_t k = rows.size();
          EXPECT_EQ(r.job.locus1, jobs[k].locus1);
          EXPECT_EQ(r.job.locus2, jobs[k].locus2);
          std::string cells;
          for (const auto& cell : pair_row(TableFormat::TSV, data, r, {"legacy"}).cells()) cells += cell + "\t";
          rows.push_back(cells);
        });
    return rows;
  };
  const std::vector<std::string> one = scan(1);
  ASSERT_EQ(one.size(), jobs.size());
  for (const int threads : {2, 3, 7}) EXPECT_EQ(scan(threads), one) << threads << " threads";
}

TEST(Scan, PhasedPairsCountHaplotypes) {
  // Two individuals, phased: haplotypes 1-5, 2-7 and 1-5, 1-7.
  const ScratchFile file("id\tX_1\tX_2\tY_1\tY_2\ns1\t1\t2\t5\t7\ns2\t1\t1\t5\t7\n");
  WideTableOptions options;
  options.phased = true;
  const Dataset data = read_wide_table(file.path(), options);
  const PairResult r = scan_all(data, 1, true).front();
  ASSERT_TRUE(r.analysed);
  const PairAnalysis& a = r.analysis;
  EXPECT_FALSE(a.em.has_value());
  EXPECT_FALSE(a.genotype_tests.has_value());
  // Counts 1-5: 2, 1-7: 1, 2-5: 0, 2-7: 1 of 4 haplotypes.
  EXPECT_DOUBLE_EQ(a.haplotype(0, 0), 0.5);
  EXPECT_DOUBLE_EQ(a.haplotype(0, 1), 0.25);
  EXPECT_DOUBLE_EQ(a.haplotype(1, 0), 0.0);
  EXPECT_DOUBLE_EQ(a.haplotype(1, 1), 0.25);
  // G = 2 sum n ln(h / pq), p = (3/4, 1/4), q = (1/2, 1/2).
  const double g = 2 * (2 * std::log(0.5 / (0.75 * 0.5)) + std::log(0.25 / (0.75 * 0.5)) +
                        std::log(0.25 / (0.25 * 0.5)));
  EXPECT_NEAR(a.count_test->statistic, g, 1e-12);
  EXPECT_EQ(a.count_test->df, 1);
  const auto row = named(pair_columns(), pair_row(TableFormat::TSV, data, r, {"legacy"}));
  EXPECT_EQ(row.at("em_mode"), "NA");
  EXPECT_EQ(row.at("geno_pearson"), "NA");
  EXPECT_NEAR(std::stod(row.at("lrt")), g, 1e-12);
}

// 200 individuals phased as haplotypes 1-5-3 and 2-7-3: X and Y in complete
// LD, Z with one allele. X-Y has G = 2 (400 ln 2 - 400 ln 1/4) = 800 ln 2 and
// a table and cell chi-square of N = 400, one df each, far beyond where the
// report's tail is 0; R 4.2.2:
//   sprintf("%.17g", pchisq(800 * log(2), 1, lower.tail = FALSE))  # 1.3097981681644329e-122
//   sprintf("%.17g", pchisq(400, 1, lower.tail = FALSE))           # 5.5072482372124689e-89
// The pairs with Z test nothing (0 df): their p-values are NA and not among
// the tests the q-values count, so X-Y's q-value is its p-value.
TEST(Scan, PValuesFarInTheTailAndWithoutDegreesOfFreedom) {
  std::string text = "id\tX_1\tX_2\tY_1\tY_2\tZ_1\tZ_2\n";
  for (int i = 0; i < 200; ++i) text += "s" + std::to_string(i) + "\t1\t2\t5\t7\t3\t3\n";
  WideTableOptions options;
  options.phased = true;
  const Dataset data = read_wide_table(ScratchFile(text).path(), options);
  const std::vector<PairResult> results = scan_all(data, 2, true);
  ASSERT_EQ(results.size(), 3u);
  std::vector<Row> rows;
  for (const PairResult& r : results) rows.push_back(pair_row(TableFormat::TSV, data, r, {"legacy"}));
  rows = with_qvalues(rows);
  const auto xy = named(pair_columns(), rows[0]);
  const auto relative_error = [](const std::string& cell, double expected) {
    return std::fabs(std::stod(cell) - expected) / expected;
  };
  EXPECT_LT(relative_error(xy.at("lrt_p"), 1.3097981681644329e-122), 1e-12) << xy.at("lrt_p");
  EXPECT_LT(relative_error(xy.at("hap_chisq_p"), 5.5072482372124689e-89), 1e-12);
  EXPECT_EQ(xy.at("lrt_q"), xy.at("lrt_p"));
  for (const Row& cell : allele_rows(TableFormat::TSV, data, results[0])) {
    const auto alleles = named(allele_columns(), cell);
    EXPECT_LT(relative_error(alleles.at("chisq_p"), 5.5072482372124689e-89), 1e-12);
  }
  for (const std::size_t k : {1u, 2u}) {
    const auto with_z = named(pair_columns(), rows[k]);
    EXPECT_EQ(with_z.at("lrt_df"), "0");
    EXPECT_EQ(with_z.at("lrt_p"), "NA");
    EXPECT_EQ(with_z.at("hap_chisq_p"), "NA");
    EXPECT_EQ(with_z.at("lrt_q"), "NA");
  }
}

TEST(Scan, DprimeOfTheTablesIsOneWhereRoundingTakesItPastOne) {
  // Pairs whose D / Dmax rounds to 1.0000000000000002 with the run's
  // defaults (the converged EM, seed 0). In dprime-rounding.tsv 24:02:01:01
  // has p = 8/18 and 07:01:01:01 q = 10/18, and the EM puts every 24:02:01:01
  // on a 07:01:01:01 haplotype: D = 8/18 - 80/324 = 16/81 = p (1 - q) = Dmax.
  // In haplo.stats' hla.demo the EM puts all but 8e-76 of DPB 11011
  // (p = 0.015) on DPA 201 (q = 0.1675): D = Dmax = p (1 - q) = 0.0124875.
  struct Case {
    const char* file;
    std::size_t locus1, locus2;
    const char *allele1, *allele2, *d;
  };
  const Case cases[] = {
      {"wide/dprime-rounding.tsv", 0, 1, "24:02:01:01", "07:01:01:01", "0.1975308641975309"},
      {"hla-demo/hla-demo.tsv", 0, 1, "11011", "201", "0.012487500000000002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Dataset data = read_wide_table(std::string(HAPDIS_TEST_DATA) + "/" + c.file, {});
    ScanSettings settings;
    settings.em = EmSettings{};
    std::vector<std::size_t> loci(data.loci.size());
    for (std::size_t l = 0; l < loci.size(); ++l) loci[l] = l;
    std::vector<PairResult> results;
    run_scan(data, list_pairs(data, loci, {{c.locus1, c.locus2}}), settings,
             [&](PairResult&& r) { results.push_back(std::move(r)); });
    ASSERT_EQ(results.size(), 1u);
    bool seen = false;
    for (const Row& row : allele_rows(TableFormat::TSV, data, results[0])) {
      const auto cells = named(allele_columns(), row);
      if (cells.at("allele1") != c.allele1 || cells.at("allele2") != c.allele2) continue;
      seen = true;
      EXPECT_EQ(cells.at("d"), c.d);
      EXPECT_EQ(cells.at("dprime"), "1");
    }
    EXPECT_TRUE(seen);
  }
}

// A BIGDAWG-style data set of A and DRB1 in many small groups, each group
// with its own alleles and strong LD: locus-2 alleles follow locus 1's on
// 80% of haplotypes, as in real HLA data, so that many D' lie at +-1.
Dataset many_small_groups(std::uint64_t seed, int groups) {
  const std::vector<std::string> a = {"01:01:01:01", "02:01:01:01", "03:01:01:01", "11:01:01:01", "24:02:01:01"};
  const std::vector<std::string> drb1 = {"03:01:01:01", "04:01:01:01", "07:01:01:01", "13:01:01:01", "15:01:01:01"};
  std::mt19937_64 random(seed);
  Dataset data;
  data.source = "simulated";
  data.loci = {{"A", a, {}, true, {}}, {"DRB1", drb1, {}, true, {}}};
  for (int g = 0; g < groups; ++g) {
    data.group_names.push_back("g" + std::to_string(g));
    const std::uint32_t ka = 2 + static_cast<std::uint32_t>(random() % 4), kd = 2 + static_cast<std::uint32_t>(random() % 4);
    std::vector<std::uint32_t> partner(ka);
    for (std::uint32_t& d : partner) d = static_cast<std::uint32_t>(random() % kd);
    const int individuals = 5 + static_cast<int>(random() % 55);
    for (int i = 0; i < individuals; ++i) {
      data.individual_ids.push_back("s" + std::to_string(data.individual_ids.size()));
      data.group_of.push_back(static_cast<std::uint32_t>(g));
      for (int h = 0; h < 2; ++h) {
        const auto allele = static_cast<std::uint32_t>(random() % ka);
        data.loci[0].alleles.push_back(allele);
        data.loci[1].alleles.push_back(random() % 5 < 4 ? partner[allele] : static_cast<std::uint32_t>(random() % kd));
      }
    }
  }
  return data;
}

TEST(Scan, NoDprimeOfTheTablesExceedsOne) {
  // |D| <= Dmax for every table of haplotype frequencies and sum p q = 1, so
  // |D'| <= 1 and the global D' <= 1; the tables must show no rounding past
  // them. Without the bound, 99 of these 11,995 D' of the converged EM lay
  // past +-1 by a few ulps (2 of the legacy EM's, 8 of counted haplotypes),
  // and 19 of the 3,000 global D' past 1.
  const Dataset data = many_small_groups(2027, 1000);
  struct Mode {
    const char* what;
    bool phased, converge;
  };
  for (const Mode mode : {Mode{"legacy EM", false, false}, Mode{"converged EM", false, true},
                          Mode{"counted haplotypes", true, false}}) {
    SCOPED_TRACE(mode.what);
    ScanSettings settings;
    settings.threads = 4;
    settings.phased = mode.phased;
    if (mode.converge) settings.em = EmSettings{};
    std::size_t pairs = 0, cells = 0, at_one = 0;
    run_scan(data, list_pairs(data, {0, 1}, {}), settings, [&](PairResult&& r) {
      if (!r.analysed) return;
      ++pairs;
      const double global = number_in(named(pair_columns(), pair_row(TableFormat::TSV, data, r, {"legacy"})).at("global_dprime"));
      EXPECT_LE(global, 1) << "group " << data.group_names[r.job.group] << ": global D' " << global;
      EXPECT_GE(global, 0) << "group " << data.group_names[r.job.group];
      for (const Row& row : allele_rows(TableFormat::TSV, data, r)) {
        const double dprime = number_in(named(allele_columns(), row).at("dprime"));
        ++cells;
        at_one += std::fabs(dprime) == 1;
        EXPECT_LE(std::fabs(dprime), 1) << "group " << data.group_names[r.job.group] << ": " << dprime;
      }
    });
    EXPECT_EQ(pairs, 1000u);
    std::printf("%s: %zu allele pairs, %zu with |D'| = 1\n", mode.what, cells, at_one);
    EXPECT_GT(at_one, cells / 10);  // the bound is reached often: the test looks where rounding can cross it
  }
}

TEST(Scan, PairsWithoutACompleteIndividualAreRowsOfNA) {
  const ScratchFile file("id\tX_1\tX_2\tY_1\tY_2\ns1\t1\t2\t0\t0\ns2\t0\t0\t5\t7\n");
  const Dataset data = read_wide_table(file.path(), {});
  const PairResult r = scan_all(data, 1).front();
  EXPECT_FALSE(r.analysed);
  EXPECT_EQ(r.n_complete, 0u);
  const auto row = named(pair_columns(), pair_row(TableFormat::JSONL, data, r, {"legacy"}));
  EXPECT_EQ(row.at("n_individuals"), "2");
  EXPECT_EQ(row.at("global_dprime"), "null");
  EXPECT_EQ(row.at("locus1"), "\"X\"");
  EXPECT_TRUE(allele_rows(TableFormat::TSV, data, r).empty());
}

}  // namespace
