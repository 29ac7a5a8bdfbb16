// Pairs of two-allele sites counted from their bit planes against the walk
// over individuals: the same alleles, genotype table and haplotype counts on
// many random pairs (missing calls, monomorphic sites, absent alleles), and
// the same rows of hapdis-scan's analysis.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/pair_data.h"
#include "model/dataset.h"
#include "scan/pair_input.h"
#include "scan/scan.h"

namespace {

using namespace hapdis;

// A data set of n individuals at random two-allele sites, each with its own
// allele frequency and share of untyped alleles; some sites monomorphic.
Dataset random_sites(std::size_t n, std::size_t sites, std::mt19937_64& random) {
  Dataset data;
  data.source = "random.vcf";
  for (std::size_t i = 0; i < n; ++i) data.individual_ids.push_back("s" + std::to_string(i));
  std::uniform_real_distribution<double> uniform(0, 1);
  for (std::size_t s = 0; s < sites; ++s) {
    LocusData locus;
    locus.name = "snp" + std::to_string(s);
    locus.allele_names = {"A", "G"};
    const double p = s % 7 == 3 ? 0.0 : s % 7 == 5 ? 1.0 : uniform(random);
    const double missing = s % 3 == 0 ? 0.0 : 0.2 * uniform(random);
    for (std::size_t i = 0; i < n; ++i) {
      for (int copy = 0; copy < 2; ++copy) {
        locus.alleles.push_back(uniform(random) < missing ? MISSING_ALLELE : uniform(random) < p ? 1u : 0u);
      }
    }
    locus.phased = true;
    prepare_bit_planes(locus);
    data.loci.push_back(std::move(locus));
  }
  return data;
}

void expect_same_input(const PairInput& walked, const PairInput& counted) {
  EXPECT_EQ(walked.n_individuals, counted.n_individuals);
  EXPECT_EQ(walked.n_complete, counted.n_complete);
  EXPECT_EQ(walked.alleles1, counted.alleles1);
  EXPECT_EQ(walked.alleles2, counted.alleles2);
  ASSERT_EQ(walked.rows.size(), counted.rows.size());
  for (std::size_t r = 0; r < walked.rows.size(); ++r) {
    EXPECT_EQ(walked.rows[r].high, counted.rows[r].high);
    EXPECT_EQ(walked.rows[r].low, counted.rows[r].low);
  }
  ASSERT_EQ(walked.columns.size(), counted.columns.size());
  for (std::size_t c = 0; c < walked.columns.size(); ++c) {
    EXPECT_EQ(walked.columns[c].high, counted.columns[c].high);
    EXPECT_EQ(walked.columns[c].low, counted.columns[c].low);
  }
  EXPECT_EQ(walked.cells, counted.cells);
  EXPECT_EQ(walked.cell_counts, counted.cell_counts);
  EXPECT_EQ(walked.haplotype_counts, counted.haplotype_counts);
}

TEST(BitPlanes, PreparedForSitesOfTwoAllelesOnly) {
  LocusData two{"a", {"A", "G"}, {0, 1, MISSING_ALLELE, 1, 1, 1}, false, {}};
  prepare_bit_planes(two);
  EXPECT_EQ(two.bit_planes.size(), 3u);
  LocusData three{"b", {"A", "C", "G"}, {0, 1, 2, 1, 1, 1}, false, {}};
  prepare_bit_planes(three);
  EXPECT_TRUE(three.bit_planes.empty());
}

TEST(BitPlanes, PairsCountedFromPlanesMatchTheWalkOverIndividuals) {
  std::mt19937_64 random(2027);
  for (const std::size_t n : {5u, 64u, 100u, 129u, 700u}) {
    const Dataset data = random_sites(n, 14, random);
    for (const bool phased : {false, true}) {
      for (std::size_t a = 0; a < data.loci.size(); ++a) {
        for (std::size_t b = a + 1; b < data.loci.size(); ++b) {
          SCOPED_TRACE(testing::Message() << n << " individuals, sites " << a << " and " << b
                                          << (phased ? ", phased" : ", unphased"));
          PairInput walked, counted;
          build_pair_input(data, {a, b, ALL_GROUPS}, phased, walked, true);
          build_pair_input(data, {a, b, ALL_GROUPS}, phased, counted, false);
          // The planes were used: the per-individual lists were not made.
          EXPECT_TRUE(counted.individual_row.empty() && counted.haplotype_allele1.empty());
          EXPECT_FALSE(walked.individual_row.empty() && walked.haplotype_allele1.empty() && walked.n_complete > 0);
          expect_same_input(walked, counted);
        }
      }
    }
  }
}

TEST(BitPlanes, ScanRowsAreTheSameWithAndWithoutPlanes) {
  std::mt19937_64 random(11);
  const Dataset prepared = random_sites(300, 12, random);
  Dataset walked = prepared;
  for (LocusData& locus : walked.loci) locus.bit_planes.clear();
  const std::vector<PairJob> jobs = list_pairs(prepared, [&] {
    std::vector<std::size_t> loci(prepared.loci.size());
    for (std::size_t l = 0; l < loci.size(); ++l) loci[l] = l;
    return loci;
  }(), {});
  for (const bool phased : {false, true}) {
    ScanSettings settings;
    settings.phased = phased;
    settings.em = EmSettings{};
    PairInput input1, input2;
    Workspace workspace1, workspace2;
    for (const PairJob& job : jobs) {
      const PairResult a = analyse_pair(prepared, job, settings, input1, workspace1);
      const PairResult b = analyse_pair(walked, job, settings, input2, workspace2);
      ASSERT_EQ(a.analysed, b.analysed);
      if (!a.analysed) continue;
      EXPECT_EQ(a.analysis.haplotype_freq, b.analysis.haplotype_freq);
      EXPECT_EQ(a.analysis.table_test.haplotype_chisq, b.analysis.table_test.haplotype_chisq);
      EXPECT_EQ(a.analysis.global.global_dprime_var, b.analysis.global.global_dprime_var);
    }
  }
}

}  // namespace
