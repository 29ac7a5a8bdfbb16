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
#include "core/same_analysis.h"
#include "core/two_allele_bits.h"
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
    // With p = 0 the draw is not below p, so the typed alleles are all 0; with p = 1 the draws
    // from [0, 1) are all below it, so they are all 1. Of 14 sites, 3 and 10 carry allele 0 alone
    // and 5 and 12 allele 1 alone.
    const double p = s % 7 == 3 ? 0.0 : s % 7 == 5 ? 1.0 : uniform(random);
    // Sites 0, 3, 6 and so on are fully typed; the others lose up to a fifth of their alleles, so
    // pairs meet with neither, one or both sites incomplete.
    const double missing = s % 3 == 0 ? 0.0 : 0.2 * uniform(random);
    for (std::size_t i = 0; i < n; ++i) {
      for (int copy = 0; copy < 2; ++copy) {
        // The two copies are drawn apart, so a call can have one allele typed and the other not.
        // The second draw is made only for a typed allele.
        locus.alleles.push_back(uniform(random) < missing ? MISSING_ALLELE : uniform(random) < p ? 1u : 0u);
      }
    }
    locus.phased = true;
    // The planes are built from the alleles, so this has to follow the loop that fills them.
    prepare_bit_planes(locus);
    data.loci.push_back(std::move(locus));
  }
  return data;
}

// Compares the tables of the two inputs but not individual_row or the haplotype_allele lists,
// which an input counted from planes leaves empty. A failed ASSERT on a size leaves this helper
// before the indexing runs past the shorter list, but it does not stop the calling test.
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
  // Alleles lie two per individual, so these six are the calls 0/1, untyped/1 and 1/1. Three
  // individuals fit in one 64-bit word per plane, hence the size of 3 for three planes.
  LocusData two{"a", {"A", "G"}, {0, 1, MISSING_ALLELE, 1, 1, 1}, false, {}};
  prepare_bit_planes(two);
  EXPECT_EQ(two.bit_planes.size(), 3u);
  LocusData three{"b", {"A", "C", "G"}, {0, 1, 2, 1, 1, 1}, false, {}};
  prepare_bit_planes(three);
  EXPECT_TRUE(three.bit_planes.empty());
}

// The planes of a whole site are the bits that set_typed_individual sets
// individual by individual, word boundaries and a last partial word included.
TEST(BitPlanes, PreparedPlanesAreEachTypedIndividualsBits) {
  std::mt19937_64 random(20270105);
  // 63, 64 and 65 lie on both sides of a 64-bit word boundary, 128 fills two words, and 200 leaves
  // 8 bits in a fourth word.
  for (const std::size_t n : {1u, 63u, 64u, 65u, 128u, 200u}) {
    const Dataset data = random_sites(n, 14, random);
    for (const LocusData& locus : data.loci) {
      // Starting from zero matters: an untyped individual and the unused bits of the last word
      // must stay 0 in the prepared planes too, since whole words are compared below.
      std::vector<std::uint64_t> expected(bit_plane_words(n), 0);
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t first = locus.alleles[2 * i], second = locus.alleles[2 * i + 1];
        // A call with one allele untyped sets no bit at all, so it counts as wholly untyped.
        if (first != MISSING_ALLELE && second != MISSING_ALLELE) set_typed_individual(expected, i, first, second);
      }
      EXPECT_EQ(locus.bit_planes, expected) << locus.name << " of " << n << " individuals";
    }
  }
}

TEST(BitPlanes, PairsCountedFromPlanesMatchTheWalkOverIndividuals) {
  std::mt19937_64 random(2027);
  for (const std::size_t n : {5u, 64u, 100u, 129u, 700u}) {
    Dataset data = random_sites(n, 14, random);
    // Three groups, one of them empty when n is small enough.
    data.group_names = {"a", "b", "c"};
    // Multiples of 7 go to group 0, the rest below 70 to group 1 and the rest from 70 on to group
    // 2. With n = 5 that is individual 0 in group 0, 1 to 4 in group 1 and no one in group 2; n =
    // 64 leaves group 2 empty as well.
    for (std::size_t i = 0; i < n; ++i) data.group_of.push_back(static_cast<std::uint32_t>(i % 7 == 0 ? 0 : i < 70 ? 1 : 2));
    // The masks are derived from group_of, so they are prepared after it is complete.
    prepare_group_masks(data);
    for (const bool phased : {false, true}) {
      for (std::size_t a = 0; a < data.loci.size(); ++a) {
        for (std::size_t b = a + 1; b < data.loci.size(); ++b) {
          for (const std::uint32_t group : {ALL_GROUPS, 0u, 1u, 2u}) {
            SCOPED_TRACE(testing::Message() << n << " individuals, sites " << a << " and " << b
                                            << (phased ? ", phased" : ", unphased") << ", group " << group);
            PairInput walked, counted;
            // The last argument true forces the walk over individuals even though the sites have
            // planes; false on the next call lets the planes be used.
            build_pair_input(data, {a, b, group}, phased, walked, true);
            build_pair_input(data, {a, b, group}, phased, counted, false);
            // The planes were used: the per-individual lists were not made.
            EXPECT_TRUE(counted.individual_row.empty() && counted.haplotype_allele1.empty());
            // The walk must have filled at least one of the lists, or both inputs would come from
            // the planes and the comparison would prove nothing. With no complete individual, as
            // in the empty group, there is nothing to list.
            EXPECT_FALSE(walked.individual_row.empty() && walked.haplotype_allele1.empty() && walked.n_complete > 0);
            expect_same_input(walked, counted);
          }
        }
      }
    }
  }
}

TEST(BitPlanes, ScanRowsAreTheSameWithAndWithoutPlanes) {
  std::mt19937_64 random(11);
  const Dataset prepared = random_sites(300, 12, random);
  Dataset walked = prepared;
  // The alleles stay in the copy, so without planes the same pairs are analysed by walking over
  // them.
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
    // Each side keeps its own input and workspace through all the jobs, so results of one path
    // cannot reach the other, while reuse from pair to pair is exercised as well.
    PairInput input1, input2;
    Workspace workspace1, workspace2;
    for (const PairJob& job : jobs) {
      const PairResult a = analyse_pair(prepared, job, settings, input1, workspace1);
      const PairResult b = analyse_pair(walked, job, settings, input2, workspace2);
      ASSERT_EQ(a.analysed, b.analysed);
      if (!a.analysed) continue;
      // Compared without a tolerance: equal counts put through the same arithmetic give equal
      // bits, so a small difference here already means the inputs differed.
      EXPECT_EQ(a.analysis.haplotype_freq, b.analysis.haplotype_freq);
      EXPECT_EQ(a.analysis.table_test.haplotype_chisq, b.analysis.table_test.haplotype_chisq);
      EXPECT_EQ(a.analysis.global.global_dprime_var, b.analysis.global.global_dprime_var);
    }
  }
}

// The cheap columns alone (AnalysisScope::LD): unphased pairs of two sites
// with both alleles present are analysed from their planes' 3 x 3 counts,
// without the general table; every field is the walk's to the last bit, in
// groups too, and for pairs with an allele absent or no one typed.
TEST(BitPlanes, LdScopeRowsAreTheSameWithAndWithoutPlanes) {
  std::mt19937_64 random(5);
  Dataset prepared = random_sites(200, 14, random);
  prepared.group_names = {"a", "b"};
  for (std::size_t i = 0; i < prepared.individual_ids.size(); ++i) {
    prepared.group_of.push_back(static_cast<std::uint32_t>(i % 3 == 0 ? 0 : 1));
  }
  prepare_group_masks(prepared);
  // Copied after the groups are set, so both data sets have the same groups and differ only in the
  // planes and masks cleared below.
  Dataset walked = prepared;
  for (LocusData& locus : walked.loci) locus.bit_planes.clear();
  walked.group_masks.clear();
  std::vector<std::size_t> loci(prepared.loci.size());
  for (std::size_t l = 0; l < loci.size(); ++l) loci[l] = l;
  const std::vector<PairJob> jobs = list_pairs(prepared, loci, {});
  ScanSettings settings;
  settings.em = EmSettings{};
  settings.scope = AnalysisScope::LD;
  PairInput input1, input2;
  Workspace workspace1, workspace2;
  int two_by_two = 0;
  for (const PairJob& job : jobs) {
    SCOPED_TRACE(testing::Message() << "sites " << job.locus1 << " and " << job.locus2 << ", group " << job.group);
    const PairResult a = analyse_pair(prepared, job, settings, input1, workspace1);
    const PairResult b = analyse_pair(walked, job, settings, input2, workspace2);
    ASSERT_EQ(a.analysed, b.analysed);
    // Checked before pairs that were not analysed are skipped, so the counts of those pairs are
    // compared too.
    EXPECT_EQ(a.alleles1, b.alleles1);
    EXPECT_EQ(a.alleles2, b.alleles2);
    EXPECT_EQ(a.n_complete, b.n_complete);
    if (!a.analysed) continue;
    two_by_two += a.analysis.alleles1 == 2 && a.analysis.alleles2 == 2 ? 1 : 0;
    EXPECT_TRUE(test::same_analysis(a.analysis, b.analysis));
    // Both results must hold an EM part before the lines below dereference it.
    ASSERT_TRUE(a.analysis.em && b.analysis.em);
    EXPECT_EQ(a.analysis.em->exact, b.analysis.em->exact);
    EXPECT_EQ(a.analysis.em->best_hits, b.analysis.em->best_hits);
    EXPECT_EQ(a.analysis.em->maxima, b.analysis.em->maxima);
  }
  // Guards against a loop that passes without having compared enough two-by-two pairs, the ones
  // this scope treats specially.
  EXPECT_GT(two_by_two, 50);
}

}  // namespace

namespace {

// Loci of 2, 3, 300 and 70,000 allele names (each name a number), with
// untyped alleles and, at the two-allele site, calls with one allele untyped.
Dataset loci_of_many_widths(std::size_t n, std::mt19937_64& random) {
  Dataset data;
  data.source = "widths.tsv";
  for (std::size_t i = 0; i < n; ++i) data.individual_ids.push_back("i" + std::to_string(i));
  // One locus for each storage form: planes for 2 names, 8-bit codes for 3, 16-bit for 300 and
  // plain 32-bit alleles for 70,000. The second two-allele locus gives one pair, the first and the
  // last, where both sides have planes.
  for (const std::size_t names : {2u, 3u, 300u, 70000u, 2u}) {
    LocusData locus;
    locus.name = "l" + std::to_string(data.loci.size());
    for (std::size_t a = 0; a < names; ++a) locus.allele_names.push_back(std::to_string(a));
    std::uniform_int_distribution<std::uint32_t> allele(0, static_cast<std::uint32_t>(std::min<std::size_t>(names, 6) - 1));
    for (std::size_t k = 0; k < 2 * n; ++k) {
      // Alleles past the first few, so that every width holds large codes too.
      const std::uint32_t a = allele(random);
      // Draws 3 to 5 count back from the end: of 300 names they become 296 to 294, too large for 8
      // bits, and of 70,000 names 69,996 to 69,994, too large for 16. Untyped alleles are 11
      // apart, so no call loses both copies: k = 0 is the first copy of individual 0, k = 11 the
      // second of individual 5.
      locus.alleles.push_back(k % 11 == 0 ? MISSING_ALLELE : a < 3 ? a : static_cast<std::uint32_t>(names - 1 - a));
    }
    data.loci.push_back(std::move(locus));
  }
  return data;
}

TEST(CompactAlleles, EachWidthDecodesToTheSameAlleles) {
  std::mt19937_64 random(5);
  const Dataset data = loci_of_many_widths(130, random);
  for (const LocusData& read : data.loci) {
    SCOPED_TRACE(read.name + " of " + std::to_string(read.allele_names.size()) + " names");
    LocusData compact = read;
    compact_alleles(compact);
    const std::size_t names = read.allele_names.size();
    // Exactly one form is left filled per locus. The 260 codes are two for each of 130
    // individuals; the 9 plane words are three planes of three words, as 130 bits need a third
    // word.
    EXPECT_EQ(compact.alleles.empty(), names < 65535);
    EXPECT_EQ(compact.codes8.size(), names > 2 && names < 255 ? 260u : 0u);
    EXPECT_EQ(compact.codes16.size(), names >= 255 && names < 65535 ? 260u : 0u);
    EXPECT_EQ(compact.bit_planes.size(), names == 2 ? 9u : 0u);
    // Declared outside the call because the returned pointer may refer to this buffer, which must
    // then outlive the reads below.
    std::vector<std::uint32_t> decoded;
    const std::uint32_t* alleles = alleles_of(compact, 130, decoded);
    for (std::size_t i = 0; i < 130; ++i) {
      // True when exactly one copy is untyped. Planes cannot keep the typed copy of such a call,
      // while the wider codes do.
      const bool half = (read.alleles[2 * i] == MISSING_ALLELE) != (read.alleles[2 * i + 1] == MISSING_ALLELE);
      for (std::size_t copy = 0; copy < 2; ++copy) {
        // A two-allele call with one allele untyped reads as untyped.
        const std::uint32_t expected = half && names == 2 ? MISSING_ALLELE : read.alleles[2 * i + copy];
        EXPECT_EQ(alleles[2 * i + copy], expected) << "individual " << i << " copy " << copy;
      }
    }
  }
}

TEST(CompactAlleles, PairsOfCompactedLociHaveTheSameInput) {
  std::mt19937_64 random(9);
  const Dataset read = loci_of_many_widths(150, random);
  Dataset compact = read;
  for (LocusData& locus : compact.loci) compact_alleles(locus);
  Dataset grouped = compact;
  for (Dataset* data : {&compact, &grouped}) data->group_of.clear();
  grouped.group_names = {"a", "b"};
  // Every third individual is in group 1, which makes 50 there and 100 in group 0. read_grouped
  // takes the same assignment below, so only the storage of the alleles differs.
  for (std::size_t i = 0; i < 150; ++i) grouped.group_of.push_back(i % 3 == 0 ? 1u : 0u);
  Dataset read_grouped = read;
  read_grouped.group_names = grouped.group_names;
  read_grouped.group_of = grouped.group_of;
  for (const bool phased : {false, true}) {
    for (std::size_t a = 0; a < read.loci.size(); ++a) {
      for (std::size_t b = a + 1; b < read.loci.size(); ++b) {
        for (const std::uint32_t group : {ALL_GROUPS, 0u, 1u}) {
          SCOPED_TRACE(testing::Message() << "loci " << a << " and " << b << ", group " << group
                                          << (phased ? ", phased" : ""));
          const bool grouped_job = group != ALL_GROUPS;
          PairInput from_read, from_compact;
          build_pair_input(grouped_job ? read_grouped : read, {a, b, group}, phased, from_read, true);
          // The walk is forced here too, so two-allele loci that kept nothing but their planes
          // have to be decoded first, and the per-individual lists exist to be compared.
          build_pair_input(grouped_job ? grouped : compact, {a, b, group}, phased, from_compact, true);
          // Individuals with a half-typed two-allele call are left out either way.
          expect_same_input(from_read, from_compact);
          // Equal lists show that the same individuals were kept in the same order, which equal
          // totals alone would not.
          EXPECT_EQ(from_read.individual_row, from_compact.individual_row);
          EXPECT_EQ(from_read.haplotype_allele1, from_compact.haplotype_allele1);
          EXPECT_EQ(from_read.haplotype_allele2, from_compact.haplotype_allele2);
        }
      }
    }
  }
}

}  // namespace
