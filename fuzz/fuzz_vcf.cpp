// libFuzzer target of the VCF/BCF reader: arbitrary bytes become the input
// file (VCF text, bgzipped or BCF as htslib detects it), read through every
// site with each allele naming (each with one of the phasings), GT read both
// straight from the text and by htslib's parser. An InputError is an
// ordinary outcome; a crash, a sanitizer report, any other exception, a locus
// that breaks the data set's invariants (a name that is not printable UTF-8
// among them), or loci or a message that differ between the two ways of
// reading GT, is a finding.
#include <htslib/hts_log.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/vcf.h"
#include "fuzz_input.h"
#include "model/input_error.h"
#include "model/name_check.h"
#include "model/natural_order.h"

namespace {

// The current input, in a file the reader opens by name.
fuzz::MemoryInput* input = nullptr;

using fuzz::finding;
using fuzz::setup_failed;


// What every locus of the data set must be: two alleles per individual, each
// an index into the names or MISSING_ALLELE, names strictly in natural order.
void check_locus(const hapdis::LocusData& site, std::size_t n_individuals) {
  if (site.alleles.size() != 2 * n_individuals) finding("fuzz_vcf: not two alleles per individual");
  for (const std::uint32_t allele : site.alleles) {
    if (allele != hapdis::MISSING_ALLELE && allele >= site.allele_names.size()) {
      finding("fuzz_vcf: an allele index beyond the locus's names");
    }
  }
  for (std::size_t k = 1; k < site.allele_names.size(); ++k) {
    if (!hapdis::natural_less(site.allele_names[k - 1], site.allele_names[k])) {
      finding("fuzz_vcf: allele names not strictly in natural order");
    }
  }
  if (site.name.empty() || site.position.chrom.empty()) finding("fuzz_vcf: a locus without a name or chromosome");
  // Every name that reaches a table is printable UTF-8.
  if (!hapdis::name_fault(site.name).empty() || !hapdis::name_fault(site.position.chrom).empty()) {
    finding("fuzz_vcf: a locus or chromosome name that no table could hold");
  }
  for (const std::string& name : site.allele_names) {
    if (!hapdis::name_fault(name).empty()) finding("fuzz_vcf: an allele name that no table could hold");
  }
}

// What one read gives, to the first error: the loci and the message.
struct Outcome {
  std::vector<hapdis::LocusData> loci;
  std::string message;
};

Outcome read_all(hapdis::AlleleNaming naming, hapdis::Phasing phasing, bool direct_gt) {
  hapdis::VcfOptions options;
  options.naming = naming;
  options.phasing = phasing;
  options.min_alleles = 1;
  options.direct_gt = direct_gt;
  Outcome got;
  try {
    hapdis::VcfReader reader(input->path(), options);
    const std::size_t n = reader.samples().size();
    if (n == 0) finding("fuzz_vcf: a reader without individuals");
    for (const std::string& sample : reader.samples()) {
      if (!hapdis::name_fault(sample).empty()) finding("fuzz_vcf: a sample name that no table could hold");
    }
    hapdis::LocusData site;
    while (reader.next(site)) {
      check_locus(site, n);
      got.loci.push_back(site);
    }
  } catch (const hapdis::InputError& error) {
    if (error.what()[0] == '\0') finding("fuzz_vcf: an input error without a message");
    got.message = error.what();
  }
  return got;
}

// GT read straight from the text and GT read by htslib's parser must give
// the same loci and the same message.
void read_both_ways(hapdis::AlleleNaming naming, hapdis::Phasing phasing) {
  const Outcome direct = read_all(naming, phasing, true);
  const Outcome parsed = read_all(naming, phasing, false);
  if (direct.message != parsed.message) {
    std::fprintf(stderr, "read directly: %s\nread by htslib: %s\n", direct.message.c_str(), parsed.message.c_str());
    finding("fuzz_vcf: GT read directly gives another message than htslib's");
  }
  if (direct.loci.size() != parsed.loci.size()) finding("fuzz_vcf: GT read directly gives another number of loci");
  for (std::size_t k = 0; k < direct.loci.size(); ++k) {
    const hapdis::LocusData& a = direct.loci[k];
    const hapdis::LocusData& b = parsed.loci[k];
    if (a.name != b.name || a.position.chrom != b.position.chrom || a.position.pos != b.position.pos ||
        a.allele_names != b.allele_names || a.alleles != b.alleles || a.phased != b.phased ||
        a.bit_planes != b.bit_planes) {
      finding("fuzz_vcf: GT read directly gives another locus than htslib's");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  hts_set_log_level(HTS_LOG_OFF);
  input = new fuzz::MemoryInput("hapdis-fuzz-vcf");  // lives as long as the process
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input->store(data, size);
  read_both_ways(hapdis::AlleleNaming::SEQUENCE, hapdis::Phasing::AUTO);
  read_both_ways(hapdis::AlleleNaming::INDEX, hapdis::Phasing::YES);
  read_both_ways(hapdis::AlleleNaming::LENGTH, hapdis::Phasing::NO);
  return 0;
}
