// Two-allele sites of an unphased VCF against PLINK 1.9's --r2 dprime table
// (tests/data/vcf/plink/README.md has the commands and what PLINK computes):
// the VCF read into a data set, each pair's genotype table built as
// hapdis-scan builds it, haplotype frequencies of maximum likelihood, and r2
// and |D'| from the core's analysis of those frequencies, to the digits PLINK
// prints.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/pair_analysis.h"
#include "formats/vcf.h"
#include "scan/pair_input.h"

namespace {

std::string plink_data(const std::string& name) { return std::string(HAPDIS_TEST_DATA) + "/vcf/plink/" + name; }

struct PlinkRow {
  std::string snp_a, snp_b;
  std::int64_t bp_a = 0, bp_b = 0;
  std::string r2, dprime;  // as printed, six significant digits
};

std::vector<PlinkRow> read_plink_table(const std::string& path) {
  std::ifstream in(path);
  std::string line, chr_a, chr_b;
  std::getline(in, line);  // CHR_A BP_A SNP_A CHR_B BP_B SNP_B R2 DP
  std::vector<PlinkRow> rows;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    PlinkRow row;
    if (fields >> chr_a >> row.bp_a >> row.snp_a >> chr_b >> row.bp_b >> row.snp_b >> row.r2 >> row.dprime) {
      rows.push_back(row);
    }
  }
  return rows;
}

// Half a unit of the last of the six significant digits PLINK prints, the
// rounding of its output; a printed 0 is 0 up to the rounding of our sums.
double printed_rounding(const std::string& printed) {
  const double value = std::strtod(printed.c_str(), nullptr);
  if (value == 0) return 1e-12;
  const double exponent = std::floor(std::log10(std::fabs(value)));
  return 0.5 * std::pow(10.0, exponent - 5) * (1 + 1e-9);
}

// Maximum-likelihood haplotype frequencies of two two-allele loci from their
// genotype table, independently of the EM under test: the haplotypes of every
// individual but the double heterozygotes are known; the fraction w of these
// in phase 00/11 is iterated to its fixed point
//   w = h00 h11 / (h00 h11 + h01 h10)
// from several starts, keeping the largest likelihood. Returns h00 h01 h10 h11.
std::vector<double> ml_two_allele_frequencies(const hapdis::PairInput& input) {
  double known[4] = {0, 0, 0, 0};
  double double_het = 0, n = 0;
  for (std::size_t k = 0; k < input.cells.size(); ++k) {
    const double count = input.cell_counts[k];
    n += count;
    const hapdis::Genotype g1 = input.rows[input.cells[k] / input.columns.size()];
    const hapdis::Genotype g2 = input.columns[input.cells[k] % input.columns.size()];
    if (g1.high != g1.low && g2.high != g2.low) {
      double_het += count;
      continue;
    }
    // One locus homozygous: the haplotypes are (g1.high, g2.high) and (g1.low, g2.low).
    known[g1.high * 2 + g2.high] += count;
    known[g1.low * 2 + g2.low] += count;
  }
  const double haplotypes = 2 * n;
  std::vector<double> best;
  double best_loglik = -INFINITY;
  for (const double start : {0.001, 0.25, 0.5, 0.75, 0.999}) {
    double w = start;
    std::vector<double> h(4);
    for (int pass = 0; pass < 1000000; ++pass) {
      h[0] = (known[0] + w * double_het) / haplotypes;
      h[3] = (known[3] + w * double_het) / haplotypes;
      h[1] = (known[1] + (1 - w) * double_het) / haplotypes;
      h[2] = (known[2] + (1 - w) * double_het) / haplotypes;
      const double in_phase = h[0] * h[3], out_of_phase = h[1] * h[2];
      const double next = in_phase + out_of_phase > 0 ? in_phase / (in_phase + out_of_phase) : w;
      const bool done = std::fabs(next - w) <= 1e-15;
      w = next;
      if (done) break;
    }
    double loglik = double_het > 0 ? double_het * std::log(2 * (h[0] * h[3] + h[1] * h[2])) : 0;
    for (int k = 0; k < 4; ++k) {
      if (known[k] > 0) loglik += known[k] * std::log(h[k]);
    }
    if (loglik > best_loglik) {
      best_loglik = loglik;
      best = h;
    }
  }
  return best;
}

TEST(VcfAgainstPlink, TwoAlleleR2AndDprimeAgreeToThePrintedDigits) {
  const hapdis::Dataset data = hapdis::read_vcf(plink_data("ld-300x300.vcf.gz"), hapdis::VcfOptions{});
  ASSERT_EQ(data.individual_ids.size(), 300u);
  ASSERT_EQ(data.loci.size(), 300u);
  std::map<std::string, std::size_t> locus_of;
  for (std::size_t l = 0; l < data.loci.size(); ++l) locus_of[data.loci[l].name] = l;

  const std::vector<PlinkRow> rows = read_plink_table(plink_data("ld-300x300.plink.ld"));
  ASSERT_EQ(rows.size(), 3002u);
  // PLINK's window, --ld-window-kb 100, keeps the pairs at most 100,000 bp
  // apart: exactly those the positions read from the VCF give.
  std::size_t in_window = 0;
  for (std::size_t a = 0; a < data.loci.size(); ++a) {
    for (std::size_t b = a + 1; b < data.loci.size(); ++b) {
      in_window += data.loci[b].position.pos - data.loci[a].position.pos <= 100000;
    }
  }
  EXPECT_EQ(in_window, rows.size());

  hapdis::PairInput input;
  hapdis::Workspace workspace;
  for (const PlinkRow& row : rows) {
    SCOPED_TRACE(row.snp_a + " " + row.snp_b);
    const std::size_t a = locus_of.at(row.snp_a), b = locus_of.at(row.snp_b);
    ASSERT_EQ(data.loci[a].position.pos, row.bp_a);
    ASSERT_EQ(data.loci[b].position.pos, row.bp_b);
    hapdis::build_pair_input(data, {a, b, hapdis::ALL_GROUPS}, false, input);
    ASSERT_EQ(input.n_complete, 300u);
    ASSERT_EQ(input.k1(), 2);
    ASSERT_EQ(input.k2(), 2);
    const std::vector<double> h = ml_two_allele_frequencies(input);
    const hapdis::PairAnalysis analysis =
        hapdis::analyse_haplotypes({2, 2, h, static_cast<double>(input.n_complete)}, workspace);
    const hapdis::AllelePairStats& stats = analysis.pair(0, 0);
    const double r2 = stats.chisq / analysis.n_haplotypes;  // chisq = N D^2 / (p(1-p)q(1-q))
    EXPECT_NEAR(r2, std::strtod(row.r2.c_str(), nullptr), printed_rounding(row.r2)) << "r2 " << row.r2;
    EXPECT_NEAR(std::fabs(stats.dprime), std::strtod(row.dprime.c_str(), nullptr), printed_rounding(row.dprime))
        << "D' " << row.dprime;
  }
}

}  // namespace
