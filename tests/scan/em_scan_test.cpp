// hapdis-scan with the converged multi-start EM: the 55 locus pairs of
// haplo.stats' hla.demo against the best estimate haplo.em finds with 100
// tries (tests/data/hla-demo/README.md), the five-individual case whose
// maximum is known, trivial pairs, the columns of the pairs table, and the same
// numbers for every thread count and every subset of pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "formats/wide_table.h"
#include "output/scan_tables.h"
#include "scan/scan.h"
#include "test_support.h"

namespace {

using namespace hapdis;

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  std::string field;
  while (std::getline(stream, field, '\t')) fields.push_back(field);
  return fields;
}

// Rows of a TSV file as column name -> value.
std::vector<std::map<std::string, std::string>> read_tsv(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = split_tabs(line);
  std::vector<std::map<std::string, std::string>> rows;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = split_tabs(line);
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < header.size() && c < fields.size(); ++c) row[header[c]] = fields[c];
    rows.push_back(row);
  }
  return rows;
}

std::vector<PairResult> scan(const Dataset& data, const ScanSettings& settings,
                             const std::vector<std::pair<std::size_t, std::size_t>>& pairs = {}) {
  std::vector<std::size_t> loci;
  for (std::size_t l = 0; l < data.loci.size(); ++l) loci.push_back(l);
  std::vector<PairResult> results;
  run_scan(data, list_pairs(data, loci, pairs), settings,
           [&](PairResult&& r) { results.push_back(std::move(r)); });
  return results;
}

ScanSettings converge(int threads = 1) {
  ScanSettings settings;
  settings.threads = threads;
  settings.em = EmSettings{};
  return settings;
}

std::map<std::string, std::string> named_row(const Dataset& data, const PairResult& r, const char* mode) {
  const Row row = pair_row(TableFormat::TSV, data, r, {mode});
  const std::vector<std::string> columns = pair_columns();
  std::map<std::string, std::string> values;
  for (std::size_t c = 0; c < columns.size(); ++c) values[columns[c]] = row.cells()[c];
  return values;
}

std::string pair_name(const Dataset& data, const PairResult& r) {
  return data.loci[r.job.locus1].name + "-" + data.loci[r.job.locus2].name;
}

// Pairs whose maximum is not unique: estimates of the same log-likelihood
// (within 1e-6) with different Cramer's V or global D'. For DPB-DQA and DPB-B
// haplo.em's own runs at the best disagree (its spread_dprime, spread_v); for
// DPB-A the scan's estimate is 1e-8 above haplo.em's with V 0.0032 apart; for
// DRB-B the scan reaches two estimates whose logliks agree to 1e-12, 3e-9
// above haplo.em's, with D' 0.55736 and 0.55676 (seeds 0 and 3 at --em-tol 1e-13).
const std::set<std::string> NOT_UNIQUE = {"DPB-DQA", "DPB-B", "DPB-A", "DRB-B"};

TEST(ConvergedScan, HlaDemoReachesHaploEmsBestOfHundredTries) {
  const Dataset data = read_wide_table(data_path("hla-demo/hla-demo.tsv"), {});
  std::map<std::string, std::map<std::string, std::string>> peer;
  for (const auto& row : read_tsv(data_path("hla-demo/haplo-em-best.tsv"))) {
    peer[row.at("locus1") + "-" + row.at("locus2")] = row;
  }
  ASSERT_EQ(peer.size(), 55u);
  const std::vector<PairResult> results = scan(data, converge(4));
  ASSERT_EQ(results.size(), 55u);
  int compared = 0;
  for (const PairResult& r : results) {
    const std::string name = pair_name(data, r);
    SCOPED_TRACE(name);
    ASSERT_TRUE(peer.count(name));
    const auto& best = peer.at(name);
    ASSERT_TRUE(r.analysed);
    const PairAnalysis& a = r.analysis;
    ASSERT_EQ(a.sample_size, std::stod(best.at("n")));
    EXPECT_TRUE(a.em->converged);
    const double loglik = a.em->final_loglik;
    EXPECT_GE(loglik, std::stod(best.at("loglik")) - 1e-4);
    if (NOT_UNIQUE.count(name)) continue;
    // The digits hapdis prints: the association chi-square to 2 decimals, V
    // to 4; D' to 1e-4, its SD's digits, as haplo.em's tolerance allows.
    EXPECT_NEAR(a.genotype_tests->association, std::stod(best.at("lrt")), 5e-3);
    EXPECT_NEAR(a.global.global_dprime, std::stod(best.at("global_dprime")), 1e-4);
    EXPECT_NEAR(a.association.cramers_v, std::stod(best.at("cramers_v")), 5e-5);
    ++compared;
  }
  EXPECT_EQ(compared, 55 - static_cast<int>(NOT_UNIQUE.size()));
}

// A wide table of individuals given as genotypes, alleles named by numbers.
class ScratchTable {
 public:
  explicit ScratchTable(const std::vector<std::vector<int>>& individuals) {
    char name[] = "/tmp/hapdis-em-scan-test-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    path_ = name;
    std::ofstream out(path_);
    out << "id\tX_1\tX_2\tY_1\tY_2\n";
    int n = 0;
    for (const auto& g : individuals) out << "s" << ++n << "\t" << g[0] << "\t" << g[1] << "\t" << g[2] << "\t" << g[3] << "\n";
  }
  ~ScratchTable() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Five individuals at two 7-allele loci: from linkage equilibrium the EM
// heads for a lower stationary point; the maximum is 3 ln 0.02 + 2 ln 0.04,
// every individual phased (for example 3-7, 6-6, 2-1, 1-7, 7-2, 4-1, 5-4, 6-5
// at 0.1 and 4-3 at 0.2), where P = 2 * 0.1 * 0.1 for individuals 1, 3 and 5
// and 2 * 0.1 * 0.2 for 2 and 4.
TEST(ConvergedScan, FiveIndividualsReachTheKnownMaximum) {
  const ScratchTable table({{3, 6, 7, 6}, {2, 4, 1, 3}, {1, 7, 2, 7}, {4, 4, 1, 3}, {5, 6, 4, 5}});
  const Dataset data = read_wide_table(table.path(), {});
  const PairResult r = scan(data, converge()).front();
  ASSERT_TRUE(r.analysed);
  const double maximum = 3 * std::log(0.02) + 2 * std::log(0.04);
  EXPECT_NEAR(maximum, -18.17382066602084, 1e-13);
  EXPECT_NEAR(r.analysis.em->final_loglik, maximum, 1e-9);
  const auto row = named_row(data, r, "converge");
  EXPECT_NEAR(std::stod(row.at("loglik")), maximum, 1e-9);
  EXPECT_EQ(row.at("em_converged"), "1");
  // Whole batches of ten starts, at most the default 100.
  const int starts = std::stoi(row.at("em_starts"));
  EXPECT_EQ(starts % 10, 0);
  EXPECT_LE(starts, 100);
  EXPECT_GE(std::stoi(row.at("em_best_hits")), 1);
  // The statistics are those of the kept estimate: 2 (loglik - loglik_le).
  EXPECT_EQ(std::stod(row.at("lrt")), r.analysis.genotype_tests->association);
  EXPECT_NEAR(r.analysis.genotype_tests->association,
              2 * (r.analysis.em->final_loglik - r.analysis.em->initial_loglik), 1e-12);
  // The legacy EM stays below, at its 16 passes from linkage equilibrium.
  const PairResult legacy = scan(data, ScanSettings{}).front();
  EXPECT_LT(legacy.analysis.em->final_loglik, maximum - 0.1);
  const auto legacy_row = named_row(data, legacy, "legacy");
  EXPECT_EQ(legacy_row.at("em_passes"), "16");
  EXPECT_EQ(legacy_row.at("em_starts"), "1");
  EXPECT_EQ(legacy_row.at("em_converged"), "NA");
  EXPECT_EQ(legacy_row.at("em_best_hits"), "NA");
}

// Every statistic of the pair is that of the kept estimate: the analysis of
// the estimate as given haplotype frequencies gives the same numbers.
TEST(ConvergedScan, StatisticsAreThoseOfTheKeptEstimate) {
  const Dataset data = read_wide_table(data_path("hla-demo/hla-demo.tsv"), {});
  const std::vector<PairResult> results = scan(data, converge(2), {{0, 6}, {9, 10}});
  ASSERT_EQ(results.size(), 2u);
  Workspace workspace;
  for (const PairResult& r : results) {
    const PairAnalysis& a = r.analysis;
    const PairAnalysis given =
        analyse_haplotypes({a.alleles1, a.alleles2, a.haplotype_freq, a.sample_size}, workspace);
    // Equal up to rounding: here p and q are the margins of the estimate,
    // there the allele counts over 2n. (The global D' variance is left out:
    // where two Dmax bounds tie, that rounding may pick the other case.)
    EXPECT_NEAR(a.global.global_dprime, given.global.global_dprime, 1e-12);
    EXPECT_NEAR(a.association.cramers_v, given.association.cramers_v, 1e-12);
    EXPECT_NEAR(a.table_test.haplotype_chisq, given.table_test.haplotype_chisq, 1e-9);
    EXPECT_NEAR(a.kl_information, given.kl_information, 1e-12);
  }
}

// Two double heterozygotes that nothing else phases: both cis or both trans
// give the same likelihood, at other haplotype frequencies and statistics
// (tests/data/tied-maxima/README.md works both out by hand: global D' 257/440
// and 49/80, Cramer's V^2 827/1485 and 1357/2970). The kept estimate is one of
// them and the spread columns span both.
TEST(ConvergedScan, TiedMaximaSpanTheStatisticsOfBoth) {
  const Dataset data = read_wide_table(data_path("tied-maxima/tied-phasings.tsv"), {});
  const PairResult r = scan(data, converge()).front();
  ASSERT_TRUE(r.analysed);
  const EmSummary& em = *r.analysis.em;
  EXPECT_EQ(em.maxima, 2);
  EXPECT_NEAR(em.final_loglik, -18.884872911914, 1e-9);  // both maxima's, by hand
  const double dprime[2] = {257.0 / 440, 49.0 / 80};
  const double v[2] = {std::sqrt(827.0 / 1485), std::sqrt(1357.0 / 2970)};
  const int kept = std::fabs(r.analysis.global.global_dprime - dprime[0]) < 1e-9 ? 0 : 1;
  EXPECT_NEAR(r.analysis.global.global_dprime, dprime[kept], 1e-9);
  EXPECT_NEAR(r.analysis.association.cramers_v, v[kept], 1e-9);
  EXPECT_NEAR(em.global_dprime_range, dprime[1] - dprime[0], 1e-9);
  EXPECT_NEAR(em.cramers_v_range, v[0] - v[1], 1e-9);
  const auto row = named_row(data, r, "converge");
  EXPECT_NEAR(std::stod(row.at("global_dprime_range")), dprime[1] - dprime[0], 1e-9);
  EXPECT_NEAR(std::stod(row.at("cramers_v_range")), v[0] - v[1], 1e-9);
  // The legacy EM, one start, has no maxima to compare.
  const auto legacy_row = named_row(data, scan(data, ScanSettings{}).front(), "legacy");
  EXPECT_EQ(legacy_row.at("global_dprime_range"), "NA");
  EXPECT_EQ(legacy_row.at("cramers_v_range"), "NA");
}

// A spread comes with several maxima and only then.
TEST(ConvergedScan, ASpreadOnlyWhereMaximaTie) {
  const Dataset data = read_wide_table(data_path("hla-demo/hla-demo.tsv"), {});
  int tied = 0;
  for (const PairResult& r : scan(data, converge(4))) {
    ASSERT_TRUE(r.analysed);
    const EmSummary& em = *r.analysis.em;
    SCOPED_TRACE(data.loci[r.job.locus1].name + ", " + data.loci[r.job.locus2].name);
    EXPECT_GE(em.maxima, 1);
    EXPECT_GE(em.global_dprime_range, 0);
    EXPECT_GE(em.cramers_v_range, 0);
    if (em.maxima == 1) {
      EXPECT_EQ(em.global_dprime_range, 0);
      EXPECT_EQ(em.cramers_v_range, 0);
    } else {
      ++tied;
      EXPECT_LE(em.maxima, em.best_hits);
    }
  }
  EXPECT_GT(tied, 0);  // hla.demo has such pairs: the check above is not idle
}

// One or two individuals, or one allele at a locus: one start, converged.
TEST(ConvergedScan, TrivialPairsConvergeInOneStart) {
  struct Case {
    const char* name;
    std::vector<std::vector<int>> individuals;
    const char* em_mode;  // two two-allele loci take their maximum in closed form: no start
    const char* starts;
    const char* best_hits;  // of the closed form: the lone double heterozygote's two phases are equally likely
  };
  const std::vector<Case> cases = {
      {"one individual", {{1, 2, 1, 2}}, "exact", "0", "2"},
      {"two individuals", {{1, 2, 1, 2}, {1, 1, 1, 1}}, "exact", "0", "1"},
      {"one allele at X", {{1, 1, 1, 2}, {1, 1, 2, 3}, {1, 1, 3, 3}, {1, 1, 1, 3}}, "converge", "1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScratchTable table(c.individuals);
    const Dataset data = read_wide_table(table.path(), {});
    const PairResult r = scan(data, converge()).front();
    const auto row = named_row(data, r, "converge");
    EXPECT_EQ(row.at("em_mode"), c.em_mode);
    EXPECT_EQ(row.at("em_starts"), c.starts);
    EXPECT_EQ(row.at("em_converged"), "1");
    EXPECT_EQ(row.at("em_best_hits"), c.best_hits);
  }
}

// The pairs table of every pair (and group) as text.
std::string pairs_text(const Dataset& data, const std::vector<PairResult>& results) {
  std::string text;
  for (const PairResult& r : results) {
    const Row row = pair_row(TableFormat::TSV, data, r, {"converge"});
    for (const auto& cell : row.cells()) text += cell + "\t";
    for (const Row& allele_row : allele_rows(TableFormat::TSV, data, r)) {
      for (const auto& cell : allele_row.cells()) text += cell + ",";
    }
    text += "\n";
  }
  return text;
}

// The random starts of a pair come from its own stream: the same bytes for
// every thread count, and a pair scanned alone gives the row it has in the
// scan of all pairs.
TEST(ConvergedScan, SameNumbersForEveryThreadCountAndSubset) {
  WideTableOptions options;
  options.group_column = "populat";
  const Dataset data = read_wide_table(std::string(HAPDIS_EXAMPLES) + "/hla-families.pop", options);
  const std::vector<PairResult> all = scan(data, converge(1));
  const std::string one = pairs_text(data, all);
  for (const int threads : {2, 5, 16}) EXPECT_EQ(pairs_text(data, scan(data, converge(threads))), one) << threads;
  const std::vector<PairResult> alone = scan(data, converge(1), {{1, 3}});
  ASSERT_EQ(alone.size(), 2u);  // two groups
  std::vector<PairResult> same;
  for (const PairResult& r : all) {
    if (r.job.locus1 == 1 && r.job.locus2 == 3) same.push_back(r);
  }
  EXPECT_EQ(pairs_text(data, alone), pairs_text(data, same));
  // Fewer pairs than threads: each pair's starts share the threads left over.
  for (const int threads : {4, 15}) {
    EXPECT_EQ(pairs_text(data, scan(data, converge(threads), {{1, 3}})), pairs_text(data, alone)) << threads;
  }
  // Another seed draws other starts (the rows change somewhere in the scan).
  ScanSettings other = converge(3);
  other.em->seed = 7;
  const std::vector<PairResult> reseeded = scan(data, other);
  bool any_start_differs = false;
  for (std::size_t k = 0; k < all.size(); ++k) {
    any_start_differs = any_start_differs || reseeded[k].analysis.em->passes != all[k].analysis.em->passes ||
                        reseeded[k].analysis.em->best_hits != all[k].analysis.em->best_hits;
  }
  EXPECT_TRUE(any_start_differs);
}

}  // namespace

// Two pairs of the shipped example have a lower maximum that holds most
// draws around it. a-c (56 individuals at 13 x 10 alleles) has local maxima
// whose EM gains shrink slowly: a search that gave up on random starts gaining
// little per cycle once they lay 1e-3 below the best so far kept
// -363.0664868550808 at seed 0, where 17 to 45 of the 100 starts of each seed
// from 0 to 4 reach -363.0248161443. At b-drb1 every draw centred on the
// maximum of linkage equilibrium's start (-401.1056) may return to it, which
// ends a search of centred draws after its first batch on most seeds; the
// independent draws find -400.9231284551. Every seed must reach both.
TEST(ConvergedScan, SlowStartsOfASparsePairAreRunToTheirEnd) {
  const Dataset data = read_wide_table(std::string(HAPDIS_EXAMPLES) + "/hla-families.pop", {});
  struct Case {
    std::size_t locus1, locus2;
    double maximum;
  };
  for (const Case c : {Case{0, 1, -363.0248161443}, Case{2, 3, -400.9231284551}}) {
    for (const std::uint64_t seed : {0u, 1u, 2u, 3u, 4u}) {
      ScanSettings settings = converge(2);
      settings.em->seed = seed;
      const std::vector<PairResult> results = scan(data, settings, {{c.locus1, c.locus2}});
      ASSERT_EQ(results.size(), 1u);
      EXPECT_GE(results[0].analysis.em->final_loglik, c.maximum - 1e-6) << "loci " << c.locus1 << ", " << c.locus2
                                                                        << " seed " << seed;
    }
  }
}
