// The VCF/BCF reader: loci, allele names and indices worked out by hand from
// the fixtures in tests/data/vcf (README there), the three forms of one file
// read alike, filters, regions, sample selection and the messages of bad input.
#include "formats/vcf.h"

#include <htslib/bgzf.h>
#include <htslib/hts_log.h>
#include <htslib/vcf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/input_error.h"
#include "same_loci.h"

namespace {

using hapdis::AlleleNaming;
using hapdis::Dataset;
using hapdis::LocusData;
using hapdis::VcfOptions;
using hapdis::VcfReader;

// htslib's own log lines would only repeat what the messages under test say.
const bool htslib_quiet = (hts_set_log_level(HTS_LOG_OFF), true);

constexpr std::uint32_t M = hapdis::MISSING_ALLELE;

std::string data(const std::string& name) { return std::string(HAPDIS_TEST_DATA) + "/vcf/" + name; }

// A file in the test's temporary folder, removed at the end of the test.
class TempFile {
 public:
  TempFile(const std::string& name, const std::string& contents) : path_(testing::TempDir() + "vcf_test_" + name) {
    std::ofstream(path_, std::ios::binary) << contents;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One expected locus: its name, position, allele names, alleles and phase.
struct Expected {
  std::string name;
  std::string chrom;
  std::int64_t pos;
  std::vector<std::string> allele_names;
  std::vector<std::uint32_t> alleles;
  bool phased;
};

void expect_loci(const Dataset& got, const std::vector<Expected>& expected) {
  ASSERT_EQ(got.loci.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    const LocusData& locus = got.loci[k];
    const Expected& want = expected[k];
    SCOPED_TRACE("locus " + want.name);
    EXPECT_EQ(locus.name, want.name);
    EXPECT_EQ(locus.position.chrom, want.chrom);
    EXPECT_EQ(locus.position.pos, want.pos);
    EXPECT_EQ(locus.allele_names, want.allele_names);
    EXPECT_EQ(locus.alleles, want.alleles);
    EXPECT_EQ(locus.phased, want.phased);
  }
}

VcfOptions naming(AlleleNaming how, int min_alleles = 2) {
  VcfOptions options;
  options.naming = how;
  options.min_alleles = min_alleles;
  return options;
}

const std::vector<std::string> STR_SAMPLES = {"s1", "s2", "s3", "s4"};
const std::vector<std::string> CALL_SAMPLES = {"a", "b", "c", "d", "e"};

// phased-str.vcf by sequence: each locus's names sorted (a shorter repeat
// before a longer one), then each GT allele number mapped to its name's place.
// STR_A: REF ACACACAC is 1, ALT 1 ACACAC is 0, ALTs 2 and 3 are 2 and 3.
// STR_B: REF TTTATTTA is 1, ALT 1 TTTA is 0, ALT 2 is 2.
const std::vector<Expected> STR_BY_SEQUENCE = {
    {"STR_A", "chr6", 29910000, {"ACACAC", "ACACACAC", "ACACACACAC", "ACACACACACAC"},
     {1, 0, 2, 3, 0, 0, 1, 2}, true},
    {"rs100", "chr6", 29911500, {"C", "T"}, {0, 1, 1, 1, 0, 0, 0, 1}, true},
    {"STR_B", "chr6", 29913200, {"TTTA", "TTTATTTA", "TTTATTTATTTA"}, {1, 2, 0, 1, M, M, 2, 2}, true},
};

TEST(VcfReader, ReadsTheExampleByHand) {
  const Dataset got = hapdis::read_vcf(data("phased-str.vcf"), VcfOptions{});
  EXPECT_EQ(got.source, data("phased-str.vcf"));
  EXPECT_EQ(got.individual_ids, STR_SAMPLES);
  EXPECT_TRUE(got.group_names.empty());
  expect_loci(got, STR_BY_SEQUENCE);
}

TEST(VcfReader, ReadsBgzippedVcfAndBcfAsThePlainVcf) {
  for (const std::string base : {"phased-str", "calls"}) {
    for (const AlleleNaming how : {AlleleNaming::SEQUENCE, AlleleNaming::INDEX, AlleleNaming::LENGTH}) {
      const Dataset plain = hapdis::read_vcf(data(base + ".vcf"), naming(how, 1));
      ASSERT_FALSE(plain.loci.empty());
      for (const std::string other : {".vcf.gz", ".bcf"}) {
        SCOPED_TRACE(base + other);
        const Dataset got = hapdis::read_vcf(data(base + other), naming(how, 1));
        EXPECT_EQ(got.individual_ids, plain.individual_ids);
        expect_same_loci(got, plain);
      }
    }
  }
}

TEST(VcfReader, RecognisesVcfFromTheContent) {
  for (const std::string name : {"phased-str.vcf", "phased-str.vcf.gz", "phased-str.bcf"}) {
    EXPECT_TRUE(hapdis::is_vcf_file(data(name))) << name;
  }
  const TempFile renamed("table.vcf", "id A A B B\nx 1 2 3 4\n");
  EXPECT_FALSE(hapdis::is_vcf_file(renamed.path()));
  EXPECT_FALSE(hapdis::is_vcf_file(data("phased-str.vcf.gz.tbi")));
  EXPECT_FALSE(hapdis::is_vcf_file(data("no-such-file.vcf")));
}

// calls.vcf, samples a b c d e, worked out in tests/data/vcf/README.md.
TEST(VcfReader, NamesAllelesBySequenceIndexOrLength) {
  struct Case {
    AlleleNaming how;
    std::vector<Expected> loci;
  };
  const std::vector<Case> cases = {
      {AlleleNaming::SEQUENCE,
       {{"chr1:100", "chr1", 100, {"A", "G", "T"}, {0, 1, 1, 2, M, M, M, M, 2, 2}, false},
        {"str1", "chr1", 200, {"CAG", "CAGCAG", "CAGCAGCAG", "CTGCAG"}, {1, 0, 2, 3, 1, 3, 0, 0, M, M}, true},
        {"tri", "chr1", 300, {"C", "G"}, {M, M, 1, 1, 0, M, 1, 0, 0, 0}, true},
        {"sv", "chr2", 50, {"<DEL>", "A", "N"}, {2, 0, 0, 1, 1, 1, 2, 2, 0, 2}, true}}},
      {AlleleNaming::INDEX,
       {{"chr1:100", "chr1", 100, {"0", "1", "2"}, {0, 1, 1, 2, M, M, M, M, 2, 2}, false},
        {"str1", "chr1", 200, {"0", "1", "2", "3"}, {0, 1, 2, 3, 0, 3, 1, 1, M, M}, true},
        {"tri", "chr1", 300, {"0", "1"}, {M, M, 0, 0, 1, M, 0, 1, 1, 1}, true},
        {"sv", "chr2", 50, {"0", "1", "2"}, {0, 1, 1, 2, 2, 2, 0, 0, 1, 0}, true}}},
      // Lengths: str1's REF CAGCAG and ALT CTGCAG are both 6 and become one
      // allele; sv's N and A are both 1 while <DEL> keeps its text. The
      // one-base sites chr1:100 and tri have a single length, below
      // --min-alleles 2.
      {AlleleNaming::LENGTH,
       {{"str1", "chr1", 200, {"3", "6", "9"}, {1, 0, 2, 1, 1, 1, 0, 0, M, M}, true},
        {"sv", "chr2", 50, {"1", "<DEL>"}, {0, 1, 1, 0, 0, 0, 0, 0, 1, 0}, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how));
    VcfReader reader(data("calls.vcf"), naming(c.how));
    EXPECT_EQ(reader.samples(), CALL_SAMPLES);
    Dataset got;
    LocusData site;
    while (reader.next(site)) got.loci.push_back(site);
    expect_loci(got, c.loci);
    EXPECT_EQ(reader.counts().sites_read, 5u);
    EXPECT_EQ(reader.counts().sites_kept, c.loci.size());
    EXPECT_EQ(reader.counts().skipped_min_alleles, 5u - c.loci.size());
  }
}

TEST(VcfReader, CountsLeftOutCallsAndMergedAlleles) {
  VcfReader by_sequence(data("calls.vcf"), VcfOptions{});
  LocusData site;
  while (by_sequence.next(site)) {
  }
  // d's haploid 0 at chr1:100 and a's 0/1/1 at tri; e's lone '.' at str1 is
  // missing, not haploid.
  EXPECT_EQ(by_sequence.counts().haploid_calls, 1u);
  EXPECT_EQ(by_sequence.counts().polyploid_calls, 1u);
  EXPECT_EQ(by_sequence.counts().first_haploid, data("calls.vcf") + " line 8 (chr1:100), sample d");
  EXPECT_EQ(by_sequence.counts().first_polyploid, data("calls.vcf") + " line 10 (chr1:300), sample a");
  // c's 1|. at tri; the ./. at chr1:100 is missing as a whole.
  EXPECT_EQ(by_sequence.counts().half_missing_calls, 1u);
  EXPECT_EQ(by_sequence.counts().merged_alleles, 0u);
  EXPECT_EQ(by_sequence.counts().phased_sites, 3u);  // all kept but chr1:100

  // A BCF has no lines: its records are numbered.
  VcfReader bcf(data("calls.bcf"), VcfOptions{});
  while (bcf.next(site)) {
  }
  EXPECT_EQ(bcf.counts().first_haploid, data("calls.bcf") + " record 1 (chr1:100), sample d");
  EXPECT_EQ(bcf.counts().first_polyploid, data("calls.bcf") + " record 3 (chr1:300), sample a");

  VcfReader by_length(data("calls.vcf"), naming(AlleleNaming::LENGTH));
  while (by_length.next(site)) {
  }
  // Only str1 and sv are kept, one merge each; the haploid and triploid
  // calls were on sites that --min-alleles skipped.
  EXPECT_EQ(by_length.counts().merged_alleles, 2u);
  EXPECT_EQ(by_length.counts().sites_with_merges, 2u);
  EXPECT_EQ(by_length.counts().haploid_calls, 0u);
  EXPECT_EQ(by_length.counts().polyploid_calls, 0u);

  // With --min-alleles 1 every site is kept: the one-base sites merge all
  // their alleles (chr1:100: 2, tri: 1, mono has a single allele).
  VcfReader all_lengths(data("calls.vcf"), naming(AlleleNaming::LENGTH, 1));
  while (all_lengths.next(site)) {
  }
  EXPECT_EQ(all_lengths.counts().sites_kept, 5u);
  EXPECT_EQ(all_lengths.counts().merged_alleles, 5u);
  EXPECT_EQ(all_lengths.counts().sites_with_merges, 4u);
  EXPECT_EQ(site.name, "sv");
}

// --phased: auto takes a site as phased when all its complete calls are
// ('|'), yes takes every site as phased and accepts an unphased call only when
// it is homozygous, no takes none. calls.vcf with every site kept: chr1:100
// has a's unphased 0/1, mono only unphased 0/0.
TEST(VcfReader, PhasingModesDecideWhichSitesArePhased) {
  const TempFile b_and_e("b-and-e.txt", "b\ne\n");
  struct Case {
    hapdis::Phasing phasing;
    std::string samples;
    std::vector<bool> phased;  // chr1:100, str1, tri, mono, sv
  };
  const std::vector<Case> cases = {
      {hapdis::Phasing::AUTO, "", {false, true, true, false, true}},
      {hapdis::Phasing::NO, "", {false, false, false, false, false}},
      // b 1|2 and e 2/2 at chr1:100, both 0/0 at mono: no unphased heterozygote.
      {hapdis::Phasing::YES, b_and_e.path(), {true, true, true, true, true}},
      {hapdis::Phasing::AUTO, b_and_e.path(), {false, true, true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phasing));
    VcfOptions options = naming(AlleleNaming::SEQUENCE, 1);
    options.phasing = c.phasing;
    options.samples_file = c.samples;
    const Dataset got = hapdis::read_vcf(data("calls.vcf"), options);
    std::vector<bool> phased;
    for (const LocusData& locus : got.loci) phased.push_back(locus.phased);
    EXPECT_EQ(phased, c.phased);
  }

  VcfOptions yes;
  yes.phasing = hapdis::Phasing::YES;
  try {
    hapdis::read_vcf(data("calls.vcf"), yes);
    ADD_FAILURE() << "no error";
  } catch (const hapdis::InputError& error) {
    EXPECT_EQ(std::string(error.what()),
              "hapdis-scan: " + data("calls.vcf") +
                  " line 8 (chr1:100): sample a has an unphased heterozygous call in GT; expected phased "
                  "calls such as 0|1 with --phased=yes (--phased=auto reads such a site as unphased)");
  }
}

TEST(VcfReader, SiteWithoutAltIsOneAllele) {
  const Dataset got = hapdis::read_vcf(data("calls.vcf"), naming(AlleleNaming::SEQUENCE, 1));
  ASSERT_EQ(got.loci.size(), 5u);
  expect_loci(Dataset{"", {}, {}, {}, {got.loci[3]}, {}},
              {{"mono", "chr1", 400, {"T"}, {0, 0, 0, 0, 0, 0, M, M, 0, 0}, false}});
}

TEST(VcfReader, FiltersByAllelesAndMissingShare) {
  // Individuals not fully typed: chr1:100 2 of 5 (c missing, d haploid),
  // str1 1, tri 2 (a triploid, c half missing), mono 1, sv 0.
  struct Case {
    int min_alleles;
    double max_missing;
    std::vector<std::string> kept;
    std::uint64_t skipped_min, skipped_missing;
  };
  const Case cases[] = {
      {2, 1.0, {"chr1:100", "str1", "tri", "sv"}, 1, 0},
      {3, 1.0, {"chr1:100", "str1", "sv"}, 2, 0},
      {4, 1.0, {"str1"}, 4, 0},
      {1, 0.2, {"str1", "mono", "sv"}, 0, 2},  // 1 of 5 is not above 0.2
      {1, 0.19, {"sv"}, 0, 4},
      {2, 0.0, {"sv"}, 1, 3},  // mono goes by --min-alleles first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min_alleles) + " " + std::to_string(c.max_missing));
    VcfOptions options;
    options.min_alleles = c.min_alleles;
    options.max_missing = c.max_missing;
    VcfReader reader(data("calls.vcf"), options);
    std::vector<std::string> kept;
    LocusData site;
    while (reader.next(site)) kept.push_back(site.name);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(reader.counts().skipped_min_alleles, c.skipped_min);
    EXPECT_EQ(reader.counts().skipped_max_missing, c.skipped_missing);
  }
}

// --min-alleles counts the alleles observed in the fully typed calls of the
// samples read, not the names in REF and ALT; --maf takes the frequency of all
// but the most frequent allele in those calls. Samples x y z w:
//   two   A,G     0/0 0/1 0/0 1/1   copies A 5, G 3: MAF 3/8
//   named A,G,T   0/0 0/0 0/0 1/.   G only in a half call: 1 observed, MAF 0
//   only  A,G     0/0 0/0 0/0 0/1   G in w alone: MAF 1/8 with w, 0 without
//   three A,C,G   0/1 2/2 0/0 1/0   A 4, C 2, G 2: MAF 4/8
// Only the calls of both alleles count toward a site's alleles and their
// frequencies: the G of ./1 and 1/. neither makes "onlyhalf" two alleles nor
// raises "half" above 1/4 (x 0/0, y 0/1), "missing" is 2/6 (x, z, w).
TEST(VcfReader, HalfTypedCallsCountTowardNoAlleleFrequency) {
  const TempFile vcf("half.vcf",
                     "##fileformat=VCFv4.2\n"
                     "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tx\ty\tz\tw\n"
                     "1\t10\thalf\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t./1\t1/.\n"
                     "1\t20\tmissing\tA\tG\t.\t.\t.\tGT\t0/0\t./.\t1/1\t0/0\n"
                     "1\t30\tonlyhalf\tA\tG\t.\t.\t.\tGT\t0/0\t0/0\t./1\t1/.\n");
  struct Case {
    int min_alleles;
    double maf;
    std::vector<std::string> kept;
    std::uint64_t skipped_min, skipped_maf;
  };
  const Case cases[] = {
      {2, 0.0, {"half", "missing"}, 1, 0},
      {1, 0.25, {"half", "missing"}, 0, 1},  // 1/4 is not below 1/4; "onlyhalf" has no minor allele
      {1, 0.26, {"missing"}, 0, 2},
      {1, 0.34, {}, 0, 3},
  };
  for (const bool direct : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.min_alleles << " " << c.maf << (direct ? "" : " through htslib"));
      VcfOptions options;
      options.min_alleles = c.min_alleles;
      options.maf = c.maf;
      options.direct_gt = direct;
      VcfReader reader(vcf.path(), options);
      std::vector<std::string> kept;
      LocusData site;
      while (reader.next(site)) kept.push_back(site.name);
      EXPECT_EQ(kept, c.kept);
      EXPECT_EQ(reader.counts().skipped_min_alleles, c.skipped_min);
      EXPECT_EQ(reader.counts().skipped_maf, c.skipped_maf);
    }
  }
}

TEST(VcfReader, FiltersByObservedAllelesAndMinorAlleleFrequency) {
  const TempFile vcf("observed.vcf",
                     "##fileformat=VCFv4.2\n"
                     "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                     "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tx\ty\tz\tw\n"
                     "1\t10\ttwo\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t0/0\t1/1\n"
                     "1\t20\tnamed\tA\tG,T\t.\t.\t.\tGT\t0/0\t0/0\t0/0\t1/.\n"
                     "1\t30\tonly\tA\tG\t.\t.\t.\tGT\t0/0\t0/0\t0/0\t0/1\n"
                     "1\t40\tthree\tA\tC,G\t.\t.\t.\tGT\t0/1\t2/2\t0/0\t1/0\n");
  const TempFile without_w("xyz.txt", "x\ny\nz\n");
  struct Case {
    int min_alleles;
    double maf;
    bool all_samples;
    std::vector<std::string> kept;
    std::uint64_t skipped_min, skipped_maf;
  };
  const Case cases[] = {
      {1, 0.0, true, {"two", "named", "only", "three"}, 0, 0},
      {2, 0.0, true, {"two", "only", "three"}, 1, 0},
      {3, 0.0, true, {"three"}, 3, 0},
      {2, 0.0, false, {"two", "three"}, 2, 0},        // without w, "only" is monomorphic
      {1, 0.125, true, {"two", "only", "three"}, 0, 1},  // 1/8 is not below 1/8
      {1, 0.13, true, {"two", "three"}, 0, 2},
      {1, 0.4, true, {"three"}, 0, 3},
      {1, 0.5, true, {"three"}, 0, 3},
      {2, 0.2, false, {"three"}, 2, 1},  // without w: "two" 1/6, "three" 3/6
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.min_alleles << " " << c.maf << (c.all_samples ? "" : " without w"));
    VcfOptions options;
    options.min_alleles = c.min_alleles;
    options.maf = c.maf;
    if (!c.all_samples) options.samples_file = without_w.path();
    VcfReader reader(vcf.path(), options);
    std::vector<std::string> kept;
    LocusData site;
    while (reader.next(site)) kept.push_back(site.name);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(reader.counts().skipped_min_alleles, c.skipped_min);
    EXPECT_EQ(reader.counts().skipped_maf, c.skipped_maf);
    // The first pass over the positions keeps the same sites.
    VcfReader positions(vcf.path(), options);
    std::vector<std::string> passed;
    while (positions.next_position(site)) passed.push_back(site.name);
    EXPECT_EQ(passed, c.kept);
  }
  VcfOptions bad;
  bad.maf = 1.5;
  EXPECT_THROW(VcfReader(vcf.path(), bad), std::invalid_argument);
}

TEST(VcfReader, SamplesFileSelectsIndividualsInFileOrder) {
  const TempFile list("samples.txt", "e\r\n\nb\n");
  VcfOptions options;
  options.samples_file = list.path();
  const Dataset got = hapdis::read_vcf(data("calls.vcf"), options);
  EXPECT_EQ(got.individual_ids, (std::vector<std::string>{"b", "e"}));
  // tri's triploid call is a's, not selected: b 0|0 and e 1|1 are both
  // phased and complete.
  expect_loci(got, {{"chr1:100", "chr1", 100, {"A", "G", "T"}, {1, 2, 2, 2}, false},
                    {"str1", "chr1", 200, {"CAG", "CAGCAG", "CAGCAGCAG", "CTGCAG"}, {2, 3, M, M}, true},
                    {"tri", "chr1", 300, {"C", "G"}, {1, 1, 0, 0}, true},
                    {"sv", "chr2", 50, {"<DEL>", "A", "N"}, {0, 1, 0, 2}, true}});

  VcfReader reader(data("calls.vcf"), options);
  LocusData site;
  while (reader.next(site)) {
  }
  EXPECT_EQ(reader.counts().polyploid_calls, 0u);
  EXPECT_EQ(reader.counts().haploid_calls, 0u);
}

TEST(VcfReader, RegionsReadSitesByPositionThroughTheIndex) {
  struct Case {
    std::string regions;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {"chr1:150-300,chr2", {"str1", "tri", "sv"}},
      {"chr2:1-100,chr1:100", {"chr1:100", "sv"}},            // the index's order; chr:pos is one base
      {"chr1:100-250,chr1:200-300", {"chr1:100", "str1", "tri"}},  // overlapping regions: each site once
      {"chr1:203-300", {"tri"}},                              // str1's REF reaches 203 but its POS is 200
      {"chr1:301-399", {}},
      {"chr3", {}},                                           // in the header, without records
      {"chr3,chr2:50", {"sv"}},
  };
  for (const std::string file : {"calls.vcf.gz", "calls.bcf"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(file + " " + c.regions);
      VcfOptions options;
      options.regions = c.regions;
      VcfReader reader(data(file), options);
      std::vector<std::string> kept;
      LocusData site;
      while (reader.next(site)) kept.push_back(site.name);
      EXPECT_EQ(kept, c.kept);
    }
  }
}

TEST(VcfReader, UnsortedFileIsReadWhenOrderIsNotRequired) {
  const TempFile unsorted("unsorted.vcf",
                          "##fileformat=VCFv4.2\n"
                          "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                          "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tx\n"
                          "1\t20\tb\tA\tC\t.\t.\t.\tGT\t0/1\n"
                          "1\t10\ta\tA\tC\t.\t.\t.\tGT\t1/1\n");
  VcfOptions options;
  options.require_sorted = false;
  options.min_alleles = 1;  // a's one allele observed
  const Dataset got = hapdis::read_vcf(unsorted.path(), options);
  ASSERT_EQ(got.loci.size(), 2u);
  EXPECT_EQ(got.loci[1].name, "a");
  EXPECT_EQ(got.loci[1].alleles, (std::vector<std::uint32_t>{1, 1}));
}

// Each kind of bad input, with the place and the problem its message names.
TEST(VcfReader, BadInputNamesThePlaceAndWhatWasExpected) {
  const std::string head =
      "##fileformat=VCFv4.2\n"
      "##contig=<ID=1>\n"
      "##contig=<ID=2>\n"
      "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
      "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
      "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tx\ty\n";
  const std::string good = "1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n";
  struct Case {
    std::string what;
    std::string text;
    std::string where;    // after the file's name
    std::string problem;  // a part of the rest
  };
  const std::vector<Case> cases = {
      {"not a VCF", "id A A\nx 1 2\n", ": ", "not a VCF or BCF file"},
      {"record before #CHROM", "##fileformat=VCFv4.2\n1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\n", " line 2: ",
       "a record before the #CHROM line; expected the header's #CHROM line first"},
      {"no #CHROM line", "##fileformat=VCFv4.2\n##contig=<ID=1>\n", ": ",
       "the header ends at line 2 without a #CHROM line"},
      {"no GT in the header",
       "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tx\n", ": ",
       "the header defines no GT field; expected ##FORMAT=<ID=GT"},
      {"GT not a String",
       "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=Integer,Description=\"G\">\n"
       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tx\n",
       ": ", "GT with a Type other than String"},
      {"sample named twice",
       "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"G\">\n"
       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tx\ty\tx\n",
       " line 3: ", "sample \"x\" is named in columns 10 and 12 of the #CHROM line; expected each sample once"},
      // htslib would take the rest of the line for the name of the empty one
      // (found by fuzz_vcf).
      {"empty sample name",
       "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"G\">\n"
       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t\tx\ty\n",
       " line 3, column 10 (sample 1): ", "an empty sample name; expected a name in every sample column"},
      {"no samples",
       "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"G\">\n"
       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n",
       ": ", "the header names no samples"},
      {"record without GT", head + good + "1\t20\tr2\tA\tC\t.\t.\t.\tDP\t3\t4\n", " line 8 (1:20): ",
       "the record has no GT field"},
      {"too few columns", head + "1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\n", " line 7 (1:10): ",
       "10 tab-separated columns; expected 11"},
      {"too many columns", head + "1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\t0/0\t1/1\n", " line 7 (1:10): ",
       "12 tab-separated columns; expected 11"},
      {"allele beyond ALT", head + good + "1\t20\t.\tA\tC\t.\t.\t.\tGT\t0/1\t0/2\n", " line 8 (1:20): ",
       "sample y has allele 2 in GT; expected 0 to 1 (REF and 1 ALT)"},
      // htslib keeps allele a as the int32 (a + 1) << 1: 4294967297 would
      // wrap into allele 1, 2147483647 into a missing allele; 00001 is 1.
      {"allele past 32 bits", head + good + "1\t20\t.\tA\tC\t.\t.\t.\tGT\t0/1\t4294967297/0\n",
       " line 8 (1:20): ", "sample y has allele 4294967297 in GT; expected 0 to 1 (REF and 1 ALT)"},
      {"allele of 31 bits, GT after DP", head + good + "1\t20\t.\tA\tC\t.\t.\t.\tDP:GT\t3:0/1\t4:0|2147483647\n",
       " line 8 (1:20): ", "sample y has allele 2147483647 in GT; expected 0 to 1 (REF and 1 ALT)"},
      {"allele of 30 bits, leading zeros", head + good + "1\t20\t.\tA\tC\t.\t.\t.\tGT:DP\t00001073741823/0:5\t0/1:4\n",
       " line 8 (1:20): ", "sample x has allele 00001073741823 in GT; expected 0 to 1 (REF and 1 ALT)"},
      {"more values than FORMAT keys", head + good + "1\t20\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1:7\n", " line 8 (1:20): ",
       "a sample with more values than FORMAT has keys"},
      {"allele listed twice", head + "1\t10\t.\tA\tC,A\t.\t.\t.\tGT\t0/1\t1/1\n", " line 7 (1:10): ",
       "allele \"A\" is listed twice (alleles 0 and 2)"},
      {"position backwards", head + "1\t30\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n" + good, " line 8 (1:10): ",
       "the file is not sorted: this record comes after 1:30; expected the records of each chromosome by "
       "increasing position"},
      {"chromosome comes back",
       head + good + "2\t5\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n" + "1\t40\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n",
       " line 9 (1:40): ", "chromosome 1 comes back after 2:5; expected all records of a chromosome together"},
      {"position not a number", head + "1\tten\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n", " line 7 (1:ten): ",
       "POS is not a whole number; expected the 1-based position in column 2"},
      {"CHROM empty", head + "\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\t1/1\n", " line 7: ",
       "CHROM is empty; expected the chromosome in column 1"},
      {"GT allele not a number", head + good + "1\t20\t.\tA\tC\t.\t.\t.\tGT\t0/x\t1/1\n", " line 8 (1:20): ",
       "a field that does not read as VCF (such as a GT allele that is neither a number nor '.')"},
      // htslib keeps such a GT as something other than integers, and would end
      // the process if asked for its genotypes (found by fuzz_vcf).
      {"empty FORMAT key before GT", head + "1\t10\t.\tA\tC\t.\t.\t.\t:GT\t0/1\t1/1\n", " line 7 (1:10): ",
       "the GT field cannot be read as genotypes"},
      {"REF empty", head + "1\t10\t.\t\tC\t.\t.\t.\tGT\t0/1\t1/1\n", " line 7 (1:10): ",
       "REF is empty; expected bases or a symbolic allele"},
      {"ALT empty in a list", head + "1\t10\t.\tA\tC,\t.\t.\t.\tGT\t0/1\t1/1\n", " line 7 (1:10): ",
       "ALT allele 2 is empty"},
      // htslib would size its dictionary of IDs by it: 1.6 GB (found by fuzz_vcf).
      {"IDX far beyond the header's IDs",
       "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"G\",IDX=100000000>\n"
       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tx\n",
       " line 2: ", "the header line's IDX=100000000 numbers an ID beyond any this header can hold (its 3 lines "
       "number at most 1048580); a damaged file?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFile file("bad.vcf", c.text);
    try {
      VcfReader reader(file.path(), VcfOptions{});
      LocusData site;
      while (reader.next(site)) {
      }
      ADD_FAILURE() << "no error";
    } catch (const hapdis::InputError& error) {
      const std::string message = error.what();
      const std::string prefix = "hapdis-scan: " + file.path() + c.where;
      EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
      EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    }
  }
}

// The message of reading a file through, or "" when it reads without one.
std::string read_error(const std::string& path, const VcfOptions& options = VcfOptions{}) {
  try {
    VcfReader reader(path, options);
    LocusData site;
    while (reader.next(site)) {
    }
  } catch (const hapdis::InputError& error) {
    return error.what();
  }
  return "";
}

// Lengths that htslib would allocate before reading them (the header's, and
// record 3's two parts, 0xFFFFFFF0 and 0, or 100,000,000 in the per-sample
// part; tests/data/vcf/make_damaged_bcf.py): refused with the record, the
// claimed length and the cap, in one BGZF block, split across two blocks
// inside the length, uncompressed, and through the index.
TEST(VcfReader, DamagedBcfLengthsAreRefusedBeforeHtslibAllocatesThem) {
  struct Case {
    std::string file;
    std::string regions;
    std::string message;  // after "hapdis-scan: FILE: "
  };
  const std::string cap = "; at most 1073741824 are read (a damaged file?)";
  const std::vector<Case> cases = {
      {"damaged-header-length.bcf", "", "the BCF header claims 4294967280 bytes" + cap},
      {"damaged-record-length.bcf", "", "BCF record 3 claims 4294967280 bytes" + cap},
      {"damaged-record-length-split.bcf", "", "BCF record 3 claims 4294967280 bytes" + cap},
      {"damaged-record-length-uncompressed.bcf", "", "BCF record 3 claims 4294967280 bytes" + cap},
      {"damaged-record-length.bcf", "chr1", "a BCF record (read through the index) claims 4294967280 bytes" + cap},
      // 34 bytes of the shared part and 100,000,000: below the cap, beyond 1032
      // times the file's 472 bytes, deflate's largest ratio.
      {"damaged-record-beyond-file.bcf", "",
       "BCF record 3 claims 100000034 bytes, more than the 472 bytes of the file can hold (a damaged or cut file?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.regions);
    VcfOptions options;
    options.regions = c.regions;
    EXPECT_EQ(read_error(data(c.file), options), "hapdis-scan: " + data(c.file) + ": " + c.message);
  }
}

// htslib sizes its dictionary of IDs by the largest IDX= of the header: a
// BCF whose DP line says IDX=100000000 (make_damaged_bcf.py) is refused before
// it reads the header, on the header text's line; an IDX= inside a quoted
// Description is text, not a number, and the file is read.
TEST(VcfReader, HeaderIdxBeyondTheHeaderIsRefusedButNotInQuotedText) {
  const std::string bcf = data("damaged-header-idx.bcf");
  EXPECT_EQ(read_error(bcf), "hapdis-scan: " + bcf + " line 7: the header line's IDX=100000000 numbers an ID beyond "
                             "any this header can hold (its 8 lines number at most 1048585); a damaged file?");
  const TempFile quoted("quoted-idx.vcf",
                        "##fileformat=VCFv4.2\n"
                        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"GT \\\"x,IDX=100000000\",IDX=1>\n"
                        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tx\n"
                        "1\t10\t.\tA\tC\t.\t.\t.\tGT\t0/1\n");
  EXPECT_EQ(read_error(quoted.path()), "");
}

// Names a BCF can hold empty, where the locus would be named "" (found by
// fuzz_vcf): a ##contig line of the header with an empty ID, and a record's ID
// that begins with a NUL byte.
TEST(VcfReader, BcfChromosomeOrIdWithoutNameIsRefused) {
  const std::string contig = data("damaged-contig-without-name.bcf");
  EXPECT_EQ(read_error(contig), "hapdis-scan: " + contig + " record 1: the record's chromosome has an empty name in "
                                                            "the header; expected ##contig=<ID=NAME,...>");
  const std::string id = data("damaged-id-nul.bcf");
  EXPECT_EQ(read_error(id), "hapdis-scan: " + id + " record 1 (chr6:29910000): the record's ID is empty (it begins "
                                                    "with a NUL byte); expected an ID or '.'");
}

// The decompressed bytes of a BGZF file.
std::string decompressed(const std::string& path) {
  BGZF* in = bgzf_open(path.c_str(), "r");
  EXPECT_NE(in, nullptr) << path;
  if (in == nullptr) return "";
  std::string bytes;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = bgzf_read(in, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
  EXPECT_EQ(got, 0);
  bgzf_close(in);
  return bytes;
}

// bytes written as BGZF: a first block of `first` bytes, then a block every
// `block` bytes.
void write_bgzf(const std::string& path, const std::string& bytes, std::size_t first, std::size_t block) {
  BGZF* out = bgzf_open(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  for (std::size_t at = 0; at < bytes.size(); at += at == 0 ? first : block) {
    const std::size_t n = std::min(at == 0 ? first : block, bytes.size() - at);
    ASSERT_EQ(bgzf_write(out, bytes.data() + at, n), static_cast<ssize_t>(n));
    ASSERT_EQ(bgzf_flush(out), 0);
  }
  ASSERT_EQ(bgzf_close(out), 0);
}

// Reading the lengths ahead leaves htslib's reading as it was, read as the
// plain VCF: a BCF in BGZF blocks of 3 bytes (after a first one of 7 that
// shows the magic to htslib's detection), where every length runs across
// blocks and is read by seeking back; and an uncompressed BCF whose header,
// padded with a comment, puts the lengths of record 2 across htslib's 64 kB
// reads of the file.
TEST(VcfReader, BcfLengthsReadAheadAcrossBlocksLeaveTheRecordsWhole) {
  const Dataset plain = hapdis::read_vcf(data("calls.vcf"), naming(AlleleNaming::SEQUENCE, 1));
  const std::string bcf = decompressed(data("calls.bcf"));
  ASSERT_EQ(bcf.substr(0, 5), std::string("BCF\2\2", 5));

  const std::string tiny_blocks = testing::TempDir() + "vcf_test_tiny_blocks.bcf";
  write_bgzf(tiny_blocks, bcf, 7, 3);
  {
    SCOPED_TRACE("3-byte blocks");
    expect_same_loci(hapdis::read_vcf(tiny_blocks, naming(AlleleNaming::SEQUENCE, 1)), plain);
  }
  std::remove(tiny_blocks.c_str());

  // The header text is l_text bytes after the magic and the 4-byte l_text;
  // record 1 follows it, with 8 + l_shared + l_indiv bytes.
  const auto le32 = [](const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int k = 3; k >= 0; --k) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    return value;
  };
  const std::size_t l_text = le32(bcf, 5);
  const std::size_t record_2 = 9 + l_text + 8 + le32(bcf, 9 + l_text) + le32(bcf, 9 + l_text + 4);
  const std::size_t first_line_end = bcf.find('\n', 9) + 1;
  const std::size_t pad = 65536 - 3 - record_2;  // record 2's l_shared at bytes 65533-65536
  const std::string comment = "##comment=" + std::string(pad - 11, 'x') + "\n";
  std::string padded = bcf.substr(0, 5);
  const std::uint32_t new_l_text = static_cast<std::uint32_t>(l_text + comment.size());
  for (int k = 0; k < 4; ++k) padded.push_back(static_cast<char>(new_l_text >> (8 * k) & 0xFF));
  padded += bcf.substr(9, first_line_end - 9) + comment + bcf.substr(first_line_end);
  ASSERT_EQ(le32(padded, 65533), le32(bcf, record_2));

  const TempFile uncompressed("uncompressed.bcf", padded);
  SCOPED_TRACE("uncompressed, record 2 across 64 kB");
  expect_same_loci(hapdis::read_vcf(uncompressed.path(), naming(AlleleNaming::SEQUENCE, 1)), plain);
}

TEST(VcfReader, BadOptionsNameTheFileAndWhatWasExpected) {
  const TempFile unknown("unknown-sample.txt", "s2\nS3\n");
  const TempFile twice("twice.txt", "s2\n\ns2\n");
  const TempFile empty("empty.txt", "\n");
  struct Case {
    std::string what;
    std::string file;
    std::string regions, samples;
    std::string message_start, problem;
  };
  const std::string str = data("phased-str.vcf");
  const std::string gz = data("phased-str.vcf.gz");
  const std::vector<Case> cases = {
      {"no such file", data("no-such.vcf"), "", "", "hapdis-scan: " + data("no-such.vcf") + ": ",
       "cannot open: No such file or directory"},
      {"unknown sample", str, "", unknown.path(), "hapdis-scan: " + unknown.path() + " line 2: ",
       "sample \"S3\" is not in " + str + "; expected one of its 4 samples (s1, s2, s3, s4)"},
      {"sample twice", str, "", twice.path(), "hapdis-scan: " + twice.path() + " line 3: ",
       "sample \"s2\" is named again (first on line 1)"},
      {"no sample", str, "", empty.path(), "hapdis-scan: " + empty.path() + ": ", "names no sample"},
      {"regions on plain VCF", str, "chr6", "", "hapdis-scan: " + str + ": ", "--regions needs a bgzipped"},
      {"regions without index", data("calls-noindex.vcf.gz"), "chr1", "",
       "hapdis-scan: " + data("calls-noindex.vcf.gz") + ": ", "--regions needs an index and none was found"},
      {"unknown chromosome", gz, "chr7:1-100", "", "hapdis-scan: " + gz + ": ",
       "--regions \"chr7:1-100\": its chromosome is not in"},
      {"reversed range", gz, "chr6:200-100", "", "hapdis-scan: " + gz + ": ",
       "--regions \"chr6:200-100\": its positions do not read as from-to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VcfOptions options;
    options.regions = c.regions;
    options.samples_file = c.samples;
    try {
      VcfReader reader(c.file, options);
      ADD_FAILURE() << "no error";
    } catch (const hapdis::InputError& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.substr(0, c.message_start.size()), c.message_start) << message;
      EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    }
  }
  VcfOptions out_of_range;
  out_of_range.max_missing = 1.5;
  EXPECT_THROW(VcfReader(str, out_of_range), std::invalid_argument);
}

// A BCF of one record, written through htslib from a header and a record line
// of VCF, then given the names of the case (which VCF text could not carry
// through vcf_parse): the ID, the alleles and the contig and sample names.
std::string write_bcf(const std::string& path, const std::string& contig, const std::string& sample,
                      const std::string& id, const std::string& alleles) {
  const std::string header_text = "##fileformat=VCFv4.2\n##contig=<ID=" + contig +
                                  ">\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                                  "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\n";
  bcf_hdr_t* header = bcf_hdr_init("w");
  EXPECT_EQ(bcf_hdr_parse(header, const_cast<char*>(header_text.c_str())), 0);
  EXPECT_EQ(bcf_hdr_add_sample(header, sample.c_str()), 0);
  EXPECT_EQ(bcf_hdr_sync(header), 0);
  bcf1_t* record = bcf_init();
  record->rid = 0;
  record->pos = 9;
  EXPECT_EQ(bcf_update_id(header, record, id.c_str()), 0);
  EXPECT_EQ(bcf_update_alleles_str(header, record, alleles.c_str()), 0);
  std::int32_t gt[] = {bcf_gt_unphased(0), bcf_gt_unphased(1), bcf_gt_unphased(1), bcf_gt_unphased(1)};
  EXPECT_EQ(bcf_update_genotypes(header, record, gt, 4), 0);
  htsFile* out = hts_open(path.c_str(), "wb");
  EXPECT_EQ(bcf_hdr_write(out, header), 0);
  EXPECT_EQ(bcf_write(out, header, record), 0);
  EXPECT_EQ(hts_close(out), 0);
  bcf_destroy(record);
  bcf_hdr_destroy(header);
  return path;
}

// Names that no table could hold are refused in BCF as in VCF text, with the
// record and the field (the text cases are in tests/scan/names_test.py).
TEST(VcfReader, BcfNamesThatNoTableHoldsAreRefused) {
  const std::string rule = "; names must be printable UTF-8";
  struct Case {
    std::string what;
    std::string contig, sample, id, alleles;
    std::string message;  // after "hapdis-scan: FILE"
  };
  const std::vector<Case> cases = {
      {"good names", "chr1", "Zoë", "rs1", "A,<µ 2>", ""},
      {"U+0001 in ALT", "chr1", "b", "rs1", "A,G\x01", " record 1 (chr1:10), field ALT: ALT allele 1 contains "
                                                      "the control character U+0001" + rule},
      {"0xFF in ID", "chr1", "b", "r\xff", "A,G", " record 1 (chr1:10), field ID: the ID is not UTF-8 (byte 2 of "
                                                 "the name, 0xFF, begins no character)" + rule},
      {"C1 in REF", "chr1", "b", "rs1", "A\xc2\x9f,G", " record 1 (chr1:10), field REF: the REF allele contains "
                                                       "the control character U+009F" + rule},
      {"DEL in CHROM", "c\x7f", "b", "rs1", "A,G", " record 1, field CHROM: the chromosome name contains the "
                                                  "control character U+007F (DEL)" + rule},
      // (A tab would make two samples of the header's #CHROM line.)
      {"U+0001 in a sample", "chr1", "b\x01", "rs1", "A,G", ": the header's #CHROM line, column 11 (sample 2): "
                                                           "the sample name contains the control character U+0001" +
                                                               rule},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write_bcf(testing::TempDir() + "vcf_test_names.bcf", c.contig, c.sample, c.id,
                                       c.alleles);
    try {
      const Dataset got = hapdis::read_vcf(path, VcfOptions{});
      EXPECT_EQ(c.message, "") << "no error";
      ASSERT_EQ(got.loci.size(), 1u);
      EXPECT_EQ(got.individual_ids, (std::vector<std::string>{"a", c.sample}));
      EXPECT_EQ(got.loci[0].allele_names, (std::vector<std::string>{"<µ 2>", "A"}));
    } catch (const hapdis::InputError& error) {
      EXPECT_EQ(error.what(), "hapdis-scan: " + path + c.message);
    }
    std::remove(path.c_str());
  }
}

}  // namespace
