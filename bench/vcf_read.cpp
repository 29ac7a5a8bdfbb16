// Reads a VCF or BCF through VcfReader::next, one site at a time, and prints
// what it read and the time it took: the reader's part of a scan.
//
//   vcf_read FILE [seq|index|length]
#include <htslib/hts_log.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>

#include "formats/vcf.h"

// Runs every site through one reused LocusData and adds up its tallies. An exception from the
// reader ends the run with its message and status 1; a wrong number of arguments gives status 2.
int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: vcf_read FILE [seq|index|length]\n");
    return 2;
  }
  hts_set_log_level(HTS_LOG_ERROR);
  hapdis::VcfOptions options;
  // The word seq matches neither test and so leaves the default naming in place.
  if (argc == 3 && std::strcmp(argv[2], "index") == 0) options.naming = hapdis::AlleleNaming::INDEX;
  if (argc == 3 && std::strcmp(argv[2], "length") == 0) options.naming = hapdis::AlleleNaming::LENGTH;
  try {
    // The clock starts before the reader is constructed, so the time includes opening the file.
    const auto start = std::chrono::steady_clock::now();
    hapdis::VcfReader reader(argv[1], options);
    hapdis::LocusData site;
    std::uint64_t alleles = 0, typed = 0, phased = 0;
    while (reader.next(site)) {
      alleles += site.allele_names.size();
      // The comparison adds 1 for a typed allele and 0 for a missing one.
      for (const std::uint32_t a : site.alleles) typed += a != hapdis::MISSING_ALLELE;
      phased += site.phased;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %zu samples, %llu sites (%llu phased), %llu allele names, %llu typed alleles, %.2f s\n", argv[1],
                reader.samples().size(), static_cast<unsigned long long>(reader.counts().sites_kept),
                static_cast<unsigned long long>(phased), static_cast<unsigned long long>(alleles),
                static_cast<unsigned long long>(typed), seconds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
