// The data of one locus pair as the analysis core takes it: a table of
// haplotype frequencies with a sample size, or a table of two-locus genotype
// counts. Both are views of memory the caller owns; sizes follow the pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hapdis {

// An unordered genotype at one locus, alleles counted from 0, high >= low.
struct Genotype {
  std::int32_t high;  // the larger allele index
  std::int32_t low;   // the smaller allele index
};

// Index of genotype high/low among all genotypes of a locus, in the order
// 0/0, 1/0, 1/1, 2/0, ...: by the larger allele, then by the smaller.
constexpr std::size_t genotype_order(Genotype g) {
  const auto high = static_cast<std::size_t>(g.high);
  return high * (high + 1) / 2 + static_cast<std::size_t>(g.low);
}

// Number of unordered genotypes that k alleles form, in 64 bits: k(k + 1)/2
// passes 2^31 at 65,536 alleles.
constexpr std::int64_t genotype_count(std::int64_t k) { return k * (k + 1) / 2; }

// Haplotype frequencies as given: K1 x K2, haplotype (i, j) at i * K2 + j.
struct HaplotypeTable {
  std::int32_t alleles1 = 0;     // K1, alleles at locus 1
  std::int32_t alleles2 = 0;     // K2, alleles at locus 2
  std::span<const double> freq;  // K1 * K2 frequencies, used as given (not rescaled)
  double sample_size = 0;        // n, individuals the frequencies are based on
};

// Haplotypes counted directly (phased data): K1 x K2 counts of haplotype
// (i, j) at i * K2 + j, two for each individual.
struct HaplotypeCounts {
  std::int32_t alleles1 = 0;       // K1
  std::int32_t alleles2 = 0;       // K2
  std::span<const double> counts;  // K1 * K2 counts summing to 2n
};

// Individuals counted by their two-locus genotype. Rows are locus-1
// genotypes and columns locus-2 genotypes, each in genotype order; a table may
// hold every genotype of its alleles or only some (those it has counts for).
// Rows and columns whose counts are all 0 take part in nothing.
struct GenotypeTable {
  std::int32_t alleles1 = 0;            // K1, alleles at locus 1
  std::int32_t alleles2 = 0;            // K2, alleles at locus 2
  std::span<const Genotype> rows;       // the locus-1 genotype of each row
  std::span<const Genotype> columns;    // the locus-2 genotype of each column
  const double* counts = nullptr;       // count of row r, column c at counts[r * row_stride + c]
  std::size_t row_stride = 0;           // at least columns.size()
  // When not empty, the cells that may hold a count, as r * row_stride + c in
  // ascending order, every other cell being 0: the table is then read at these
  // alone, in the order of a walk of the whole table, with the same results.
  std::span<const std::size_t> counted_cells = {};
  // When not empty, the count of each counted cell, in their order, in place
  // of the array of counts (which may then be null): a large, sparse table
  // held in the memory of its counts alone.
  std::span<const double> cell_counts = {};
};

}  // namespace hapdis
