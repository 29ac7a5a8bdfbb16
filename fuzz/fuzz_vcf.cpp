// libFuzzer target of the VCF/BCF reader: arbitrary bytes become the input
// file (VCF text, bgzipped or BCF as htslib detects it), read through every
// site with each allele naming (each with one of the phasings). An InputError is an ordinary outcome; a crash,
// a sanitizer report, any other exception or a locus that breaks the data
// set's invariants (a name that is not printable UTF-8 among them) is a finding.
#include <htslib/hts_log.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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

void read_all(hapdis::AlleleNaming naming, hapdis::Phasing phasing) {
  hapdis::VcfOptions options;
  options.naming = naming;
  options.phasing = phasing;
  options.min_alleles = 1;
  try {
    hapdis::VcfReader reader(input->path(), options);
    const std::size_t n = reader.samples().size();
    if (n == 0) finding("fuzz_vcf: a reader without individuals");
    for (const std::string& sample : reader.samples()) {
      if (!hapdis::name_fault(sample).empty()) finding("fuzz_vcf: a sample name that no table could hold");
    }
    hapdis::LocusData site;
    while (reader.next(site)) check_locus(site, n);
  } catch (const hapdis::InputError& error) {
    if (error.what()[0] == '\0') finding("fuzz_vcf: an input error without a message");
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
  read_all(hapdis::AlleleNaming::SEQUENCE, hapdis::Phasing::AUTO);
  read_all(hapdis::AlleleNaming::INDEX, hapdis::Phasing::YES);
  read_all(hapdis::AlleleNaming::LENGTH, hapdis::Phasing::NO);
  return 0;
}
