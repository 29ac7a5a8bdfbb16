// VCF text read two ways: GT straight from the sample columns (direct_gt)
// and every line through htslib's parser. Both must give the same loci,
// counts, messages and htslib log lines, and the same sites to
// next_position, on every fixture and on many generated lines, well-formed
// and not.
#include <htslib/hts_log.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/vcf.h"
#include "model/input_error.h"

namespace {

using hapdis::AlleleNaming;
using hapdis::LocusData;
using hapdis::Phasing;
using hapdis::VcfCounts;
using hapdis::VcfOptions;
using hapdis::VcfReader;

// What one read of a file gives, to the first error.
struct Outcome {
  std::vector<LocusData> loci;
  VcfCounts counts;
  std::string message;  // the InputError's, or "" when the file was read to its end
  std::string log;      // what htslib wrote to standard error
  std::vector<std::string> positions;  // the sites next_position passes, to its first error (its message last)
};

Outcome read_all(const std::string& path, VcfOptions options, bool direct) {
  options.direct_gt = direct;
  Outcome got;
  hts_set_log_level(HTS_LOG_WARNING);
  testing::internal::CaptureStderr();
  try {
    VcfReader reader(path, options);
    LocusData site;
    while (reader.next(site)) got.loci.push_back(site);
    got.counts = reader.counts();
  } catch (const hapdis::InputError& error) {
    got.message = error.what();
  }
  try {
    VcfReader reader(path, options);
    LocusData site;
    while (reader.next_position(site)) got.positions.push_back(site.name + " " + std::to_string(site.position.pos));
    got.positions.push_back("kept " + std::to_string(reader.counts().sites_kept));
  } catch (const hapdis::InputError& error) {
    got.positions.push_back(error.what());
  }
  // htslib warns of an extreme value once per process: that line says
  // nothing about the file, only about the reads before it.
  std::istringstream log(testing::internal::GetCapturedStderr());
  for (std::string log_line; std::getline(log, log_line);) {
    if (log_line.find("] Extreme ") == std::string::npos) got.log += log_line + "\n";
  }
  hts_set_log_level(HTS_LOG_OFF);
  return got;
}

// Every field of the loci and every count but direct_gt_lines.
void expect_same(const Outcome& direct, const Outcome& parsed) {
  EXPECT_EQ(direct.message, parsed.message);
  EXPECT_EQ(direct.log, parsed.log);
  EXPECT_EQ(direct.positions, parsed.positions);
  ASSERT_EQ(direct.loci.size(), parsed.loci.size());
  for (std::size_t k = 0; k < direct.loci.size(); ++k) {
    const LocusData& a = direct.loci[k];
    const LocusData& b = parsed.loci[k];
    SCOPED_TRACE("locus " + b.name);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.position.chrom, b.position.chrom);
    EXPECT_EQ(a.position.pos, b.position.pos);
    EXPECT_EQ(a.allele_names, b.allele_names);
    EXPECT_EQ(a.alleles, b.alleles);
    EXPECT_EQ(a.phased, b.phased);
    EXPECT_EQ(a.bit_planes, b.bit_planes);
  }
  const VcfCounts& c = direct.counts;
  const VcfCounts& d = parsed.counts;
  EXPECT_EQ(c.sites_read, d.sites_read);
  EXPECT_EQ(c.sites_kept, d.sites_kept);
  EXPECT_EQ(c.skipped_min_alleles, d.skipped_min_alleles);
  EXPECT_EQ(c.skipped_maf, d.skipped_maf);
  EXPECT_EQ(c.skipped_max_missing, d.skipped_max_missing);
  EXPECT_EQ(c.phased_sites, d.phased_sites);
  EXPECT_EQ(c.half_missing_calls, d.half_missing_calls);
  EXPECT_EQ(c.haploid_calls, d.haploid_calls);
  EXPECT_EQ(c.polyploid_calls, d.polyploid_calls);
  EXPECT_EQ(c.first_haploid, d.first_haploid);
  EXPECT_EQ(c.first_polyploid, d.first_polyploid);
  EXPECT_EQ(c.merged_alleles, d.merged_alleles);
  EXPECT_EQ(c.sites_with_merges, d.sites_with_merges);
  EXPECT_EQ(d.direct_gt_lines, 0u);
}

// The reader's options worth crossing with every input: each naming and
// phasing, every site kept, filters, a sample subset.
std::vector<VcfOptions> option_sets(const std::string& samples_file) {
  std::vector<VcfOptions> sets;
  for (const AlleleNaming naming : {AlleleNaming::SEQUENCE, AlleleNaming::INDEX, AlleleNaming::LENGTH}) {
    for (const Phasing phasing : {Phasing::AUTO, Phasing::YES, Phasing::NO}) {
      VcfOptions options;
      options.naming = naming;
      options.phasing = phasing;
      options.min_alleles = 1;
      sets.push_back(options);
    }
  }
  VcfOptions filtered;
  filtered.maf = 0.1;
  filtered.max_missing = 0.3;
  filtered.min_alleles = 3;
  sets.push_back(filtered);
  VcfOptions positions_only;
  positions_only.max_missing = 0.5;
  sets.push_back(positions_only);
  if (!samples_file.empty()) {
    VcfOptions subset;
    subset.samples_file = samples_file;
    subset.min_alleles = 1;
    sets.push_back(subset);
  }
  return sets;
}

TEST(VcfDirectGt, EveryFixtureReadsAsThroughHtslib) {
  std::uint64_t direct_lines = 0;
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(HAPDIS_TEST_DATA)) {
    const std::string path = entry.path().string();
    if (!path.ends_with(".vcf") && !path.ends_with(".vcf.gz")) continue;
    ++files;
    SCOPED_TRACE(path);
    for (const VcfOptions& options : option_sets("")) {
      const Outcome direct = read_all(path, options, true);
      const Outcome parsed = read_all(path, options, false);
      expect_same(direct, parsed);
      direct_lines += direct.counts.direct_gt_lines;
    }
  }
  EXPECT_GT(files, 10u);
  EXPECT_GT(direct_lines, 0u);  // the direct reading was used, not only htslib's
}

TEST(VcfDirectGt, RegionsReadAsThroughHtslib) {
  const std::string path = std::string(HAPDIS_TEST_DATA) + "/vcf/calls.vcf.gz";
  VcfOptions options;
  options.min_alleles = 1;
  options.regions = "chr1:1-150,chr2";
  const Outcome direct = read_all(path, options, true);
  expect_same(direct, read_all(path, options, false));
  EXPECT_GT(direct.counts.direct_gt_lines, 0u);
}

// A file in the test's temporary folder, removed at the end of the test.
class TempFile {
 public:
  TempFile(const std::string& name, const std::string& contents) : path_(testing::TempDir() + "vcf_direct_" + name) {
    std::ofstream(path_, std::ios::binary) << contents;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string HEADER =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=1>\n"
    "##INFO=<ID=DB,Number=0,Type=Flag,Description=\"In a database\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allele depths\">\n"
    "##FORMAT=<ID=GL,Number=G,Type=Float,Description=\"Likelihoods\">\n"
    "##FORMAT=<ID=FT,Number=1,Type=String,Description=\"Filter\">\n"
    "##FORMAT=<ID=FL,Number=0,Type=Flag,Description=\"A flag\">\n"
    "##FORMAT=<ID=CH,Number=1,Type=Character,Description=\"A character\">\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\ts3\ts4\n";
constexpr int SAMPLES = 4;

// Random VCF lines, mostly plain and some not, from pieces chosen to reach
// every branch of a GT reader: alleles beyond ALT, '.', signs, long numbers,
// missing separators, one to three alleles, values of every FORMAT type,
// keys the header lacks, stray characters and columns.
class LineMaker {
 public:
  explicit LineMaker(std::uint32_t seed) : random_(seed) {}

  std::string line(int pos) {
    static const std::vector<std::string> ALTS = {"C", "C,G", "C,G,T", ".", "CA,CAA", "<DEL>"};
    std::string text = (chance(40) ? "2" : "1") + std::string("\t") + std::to_string(pos) + "\t" +
                       pick({".", "rs1", "id" + std::to_string(pos)}) + "\t" + pick({"A", "A", "AC"}) + "\t" +
                       (chance(30) ? pick({"C,C", "", "C,"}) : pick(ALTS)) + "\t" +
                       (chance(30) ? "x" : pick({".", "50"})) + "\t" + pick({".", "PASS"}) + "\t" +
                       (chance(30) ? "DP=1\x01" : pick({".", ".", "NS=3"}));
    const std::vector<std::string> keys = format_keys();
    text += "\t" + join(keys, ":");
    const int columns = chance(60) ? SAMPLES + pick_int(-1, 1) : SAMPLES;
    for (int s = 0; s < columns; ++s) text += "\t" + sample(keys);
    if (chance(80)) text += pick({"\r", " ", std::string(1, '\0'), "\t"});
    return text + "\n";
  }

 private:
  std::vector<std::string> format_keys() {
    static const std::vector<std::string> OTHERS = {"DP", "AD", "GL", "FT", "FL", "CH", "XX", "DB", "", std::string("DP\0", 3)};
    std::vector<std::string> keys;
    if (!chance(30)) keys.push_back("GT");
    const int others = pick_int(0, 3);
    for (int k = 0; k < others; ++k) keys.push_back(chance(15) ? pick(OTHERS) : pick({"DP", "AD", "GL", "FT"}));
    if (chance(20) && keys.size() > 1) std::swap(keys[0], keys[1]);
    if (keys.empty()) keys.push_back(chance(2) ? "GT" : "DP");
    return keys;
  }

  std::string sample(const std::vector<std::string>& keys) {
    std::vector<std::string> values;
    for (const std::string& key : keys) values.push_back(key == "GT" ? gt() : value(key));
    if (chance(keys.back() == "GT" ? 10 : 20)) values.pop_back();
    if (chance(60)) values.push_back(value("DP"));
    if (chance(120)) values.clear();
    return values.empty() ? pick({"", ".", "0/1"}) : join(values, ":");
  }

  std::string gt() {
    static const std::vector<std::string> COMMON = {"0", "1", "0", "1", "."};
    static const std::vector<std::string> ODD = {"3", "2", "10", "00", "01", "-1", "+1", "x", "", "1234567",
                                                 "12345678", "99999999999", "1e1", " 1", "0 "};
    const int ploidy = chance(15) ? pick_int(0, 4) : 2;
    std::string text = chance(80) ? pick({"/", "|"}) : "";
    for (int k = 0; k < ploidy; ++k) {
      if (k > 0) text += chance(80) ? pick({"", "//", "/|", "\\", ","}) : pick({"/", "|"});
      text += chance(40) ? pick(ODD) : chance(12) ? "2" : pick(COMMON);
    }
    return text;
  }

  std::string value(const std::string& key) {
    if (key == "DP" || key == "AD") {
      static const std::vector<std::string> INTS = {"3", "0", "-5", ".", "1,2", "1,.", "12,0,7", "123456789"};
      static const std::vector<std::string> ODD = {"", "1.5", "a", "9999999999", "-2147483648", "1,", ",1",
                                                   "+3", "1e2", "..", ". "};
      return chance(40) ? pick(ODD) : pick(INTS);
    }
    if (key == "GL") {
      static const std::vector<std::string> FLOATS = {"0.5", "-1.25", "1e-3", ".", "0,-0.5,-2.5", "-2.5E+10", "1.",
                                                      "3"};
      static const std::vector<std::string> ODD = {"", "nan", "inf", ".5", "1e400", "1e", "--1", "0x10", "1,,2"};
      return chance(40) ? pick(ODD) : pick(FLOATS);
    }
    static const std::vector<std::string> STRINGS = {"PASS", "a,b", "LowQual", "."};
    static const std::vector<std::string> ODD = {"", "x y", "caf\xc3\xa9", "a\x7f"};
    return chance(40) ? pick(ODD) : pick(STRINGS);
  }

  bool chance(int one_in) { return std::uniform_int_distribution<int>(1, one_in)(random_) == 1; }
  int pick_int(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  std::string pick(const std::vector<std::string>& choices) {
    return choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random_)];
  }
  static std::string join(const std::vector<std::string>& parts, const std::string& by) {
    std::string text;
    for (std::size_t k = 0; k < parts.size(); ++k) text += (k > 0 ? by : "") + parts[k];
    return text;
  }

  std::mt19937 random_;
};

TEST(VcfDirectGt, GeneratedLinesReadAsThroughHtslib) {
  LineMaker maker(20270105);
  const TempFile subset("subset.txt", "s3\ns1\n");
  std::uint64_t direct_lines = 0, errors = 0, loci = 0;
  for (int file = 0; file < 1500; ++file) {
    std::string text = HEADER;
    const int lines = 1 + file % 3;
    for (int k = 0; k < lines; ++k) text += maker.line(100 * (k + 1));
    const TempFile vcf("generated.vcf", text);
    SCOPED_TRACE(text);
    const std::vector<VcfOptions> sets = option_sets(subset.path());
    // Each file under one option set in turn, and the plain defaults.
    for (const VcfOptions& options : {sets[static_cast<std::size_t>(file) % sets.size()], VcfOptions{}}) {
      const Outcome direct = read_all(vcf.path(), options, true);
      const Outcome parsed = read_all(vcf.path(), options, false);
      expect_same(direct, parsed);
      if (testing::Test::HasFailure()) return;  // the first differing file is the one to see
      direct_lines += direct.counts.direct_gt_lines;
      errors += !direct.message.empty();
      loci += direct.loci.size();
    }
  }
  // Both ways of reading, and both outcomes, were met.
  EXPECT_GT(direct_lines, 0u);
  EXPECT_GT(errors, 0u);
  EXPECT_GT(loci, 0u);
}

// Lines the direct reading takes, with the loci worked out by hand: the
// generated lines show agreement, these show that the agreement is right.
TEST(VcfDirectGt, ReadsPlainLinesByHand) {
  const TempFile vcf("plain.vcf", HEADER +
                                      "1\t10\ta\tA\tC,G\t.\t.\t.\tGT:DP:AD:GL:FT\t0/1:3:1,2:-0.5,0,-1e-3:PASS\t"
                                      "2|2:.:.:.:.\t.:7\t1\n"
                                      "1\t20\tb\tA\tC\t.\t.\t.\tDP:GT\t4:1|0\t.:0|1\t5:./1\t0:1/1\n");
  VcfOptions options;
  options.min_alleles = 1;
  const Outcome direct = read_all(vcf.path(), options, true);
  ASSERT_EQ(direct.message, "");
  EXPECT_EQ(direct.counts.direct_gt_lines, 2u);
  constexpr std::uint32_t M = hapdis::MISSING_ALLELE;
  ASSERT_EQ(direct.loci.size(), 2u);
  EXPECT_EQ(direct.loci[0].alleles, (std::vector<std::uint32_t>{0, 1, 2, 2, M, M, M, M}));
  EXPECT_FALSE(direct.loci[0].phased);  // 0/1 is unphased
  EXPECT_EQ(direct.counts.haploid_calls, 1u);  // s4's "1"; s3's "." is missing, not haploid
  EXPECT_EQ(direct.loci[1].alleles, (std::vector<std::uint32_t>{1, 0, 0, 1, M, 1, 1, 1}));
  EXPECT_FALSE(direct.loci[1].phased);  // 1/1 is unphased
  EXPECT_EQ(direct.counts.half_missing_calls, 1u);
}

}  // namespace
