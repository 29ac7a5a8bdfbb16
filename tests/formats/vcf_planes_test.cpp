// A VCF read without the bit planes of its two-allele sites, as a scan that
// makes them on its worker threads reads it: the sites come with their
// alleles alone, and compacted they are the sites read with their planes.
#include <htslib/hts_log.h>

#include <string>

#include <gtest/gtest.h>

#include "formats/vcf.h"

namespace {

using hapdis::Dataset;
using hapdis::LocusData;
using hapdis::VcfOptions;

const bool htslib_quiet = (hts_set_log_level(HTS_LOG_OFF), true);

std::string data(const std::string& name) { return std::string(HAPDIS_TEST_DATA) + "/vcf/" + name; }

TEST(VcfReader, SitesReadWithoutBitPlanesCompactToThoseReadWithThem) {
  // calls.vcf holds two-allele sites with missing and half-missing calls,
  // the STR files sites of many alleles.
  for (const std::string file : {"calls.vcf", "calls.bcf", "phased-str.vcf", "str-panel.vcf.gz"}) {
    SCOPED_TRACE(file);
    VcfOptions with;
    with.min_alleles = 1;
    VcfOptions without = with;
    without.bit_planes = false;
    Dataset planed = hapdis::read_vcf(data(file), with);
    Dataset plain = hapdis::read_vcf(data(file), without);
    ASSERT_EQ(plain.loci.size(), planed.loci.size());
    std::size_t two_allele_sites = 0;
    for (std::size_t l = 0; l < plain.loci.size(); ++l) {
      LocusData& a = plain.loci[l];
      LocusData& b = planed.loci[l];
      SCOPED_TRACE(a.name);
      EXPECT_TRUE(a.bit_planes.empty());
      EXPECT_EQ(a.alleles, b.alleles);
      two_allele_sites += b.allele_names.size() == 2;
      EXPECT_EQ(b.bit_planes.empty(), b.allele_names.size() != 2);
      hapdis::compact_alleles(a);
      hapdis::compact_alleles(b);
      EXPECT_EQ(a.bit_planes, b.bit_planes);
      EXPECT_EQ(a.codes8, b.codes8);
      EXPECT_EQ(a.codes16, b.codes16);
      EXPECT_EQ(a.alleles, b.alleles);
    }
    if (file.rfind("calls", 0) == 0) {
      EXPECT_GT(two_allele_sites, 0u);
    }
  }
  // A site object reused for the next record loses the planes of the one before.
  VcfOptions without;
  without.min_alleles = 1;
  without.bit_planes = false;
  hapdis::VcfReader reader(data("calls.vcf"), without);
  LocusData site;
  site.bit_planes = {1, 2, 3};
  ASSERT_TRUE(reader.next(site));
  EXPECT_TRUE(site.bit_planes.empty());
}

}  // namespace
