// The input file of hapdis FILE: recognises its kind from the first line and
// reads haplotype frequencies, genotype records or a genotype table into the
// core's input, with the file formats' limit of 50 alleles at a locus.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/pair_data.h"
#include "model/allele_limits.h"
#include "model/input_error.h"
#include "io/line_reader.h"

namespace hapdis {

enum class InputKind {
  HAPLOTYPE_FREQUENCIES,
  GENOTYPE_RECORDS,
  GENOTYPE_TABLE,
};

struct FreeDeleter {
  void operator()(double* block) const { std::free(block); }
};

// What a file holds, ready for the core.
struct PairFile {
  InputKind kind = InputKind::HAPLOTYPE_FREQUENCIES;
  std::int32_t alleles1 = 0;            // K1
  std::int32_t alleles2 = 0;            // K2
  double sample_size = 0;               // n as the file gives it (haplotype frequencies)
  std::vector<double> hap_freq;         // K1 * K2 given frequencies (haplotype frequencies)
  std::vector<Genotype> row_genotypes;  // every genotype of K1 alleles (genotype input)
  std::vector<Genotype> column_genotypes;  // every genotype of K2 alleles (genotype input)
  std::unique_ptr<double, FreeDeleter> counts;  // the genotype table, zero-filled by the system
  std::size_t row_stride = 0;           // of counts

  HaplotypeTable haplotypes() const;
  GenotypeTable genotypes() const;
};

// Reads the file at path, printing the reader's summary lines on out and its
// warnings on standard error. Throws InputError with the whole message (newline
// included) that the program prints before it ends with exit status 1; a line
// longer than longest_line bytes is such an error.
PairFile read_pair_file(const char* path, std::FILE* out, std::size_t longest_line = LONGEST_LINE);

// The same from a stream open for reading, named `path` in messages.
PairFile read_pair_stream(std::FILE* handle, const char* path, std::FILE* out,
                          std::size_t longest_line = LONGEST_LINE);

}  // namespace hapdis
