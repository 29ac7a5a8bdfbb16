// From a data set to the core's input for one locus pair (and group): the
// individuals typed at all four alleles, their alleles renumbered to those
// present in the pair (in the loci's natural order of names), and either their
// two-locus genotype table or, for phased data, their haplotype counts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/pair_data.h"
#include "model/dataset.h"
#include "model/pair_job.h"

namespace hapdis {

// One pair's input, with the buffers kept for the next pair built into it.
struct PairInput {
  std::size_t n_individuals = 0;        // individuals of the group
  std::size_t n_complete = 0;           // typed at all four alleles of the pair
  bool phased = false;                  // haplotypes counted, not estimated
  std::vector<std::uint32_t> alleles1;  // locus-1 allele index (into allele_names) of each pair allele
  std::vector<std::uint32_t> alleles2;  // the same at locus 2
  // Unphased: the two-locus genotype table of the genotypes that occur.
  std::vector<Genotype> rows;           // locus-1 genotypes, in genotype order
  std::vector<Genotype> columns;        // locus-2 genotypes, in genotype order
  std::vector<std::size_t> cells;       // the cells that hold individuals, r * columns + c, ascending
  std::vector<double> cell_counts;      // the individuals in each
  // Unphased pairs of two-allele sites counted from their bit planes: the
  // same individuals by their copies of allele 1, count[3 * dosage1 + dosage2].
  bool on_bit_planes = false;
  std::array<std::uint64_t, 9> dosage_counts{};
  // Phased: haplotype counts, K1 x K2.
  std::vector<double> haplotype_counts;
  // The same data per individual, for permutations: unphased, the row and the
  // column of each complete individual; phased, the two alleles of each of
  // their haplotypes (individual i's at 2i and 2i + 1).
  std::vector<std::uint32_t> individual_row, individual_column;
  std::vector<std::uint32_t> haplotype_allele1, haplotype_allele2;

  std::int32_t k1() const { return static_cast<std::int32_t>(alleles1.size()); }
  std::int32_t k2() const { return static_cast<std::int32_t>(alleles2.size()); }

  // Scratch of the builder.
  std::vector<std::uint32_t> decoded1, decoded2; // a compacted locus's alleles, decoded
  std::vector<std::int32_t> local1, local2;      // locus allele -> pair allele, or -1
  std::vector<std::int32_t> row_of, column_of;   // genotype order -> row or column, or -1
  std::vector<std::uint32_t> complete;           // individuals typed at all four alleles
  std::vector<std::uint32_t> name_counts;        // phased: haplotypes by the loci's allele names
  std::vector<std::uint32_t> bucket_start;       // counting sort: where each row's or column's individuals start
  std::vector<std::uint32_t> by_column, by_cell; // complete individuals (by position) sorted by column, by cell
  // Scratch of the permutation test.
  std::vector<double> permuted_counts;           // rows x columns genotype counts, or the layout of haplotype_counts
  std::vector<std::uint64_t> occupied;           // a bit per cell of permuted_counts: holds a count
  std::vector<std::size_t> counted_cells;        // those cells, ascending
  std::vector<std::uint32_t> shuffled;           // the locus-2 side, shuffled
};

// Most alleles a locus may have to be analysed. A pair's genotype table holds
// only the cells that individuals fill, and its map from each of the
// K(K + 1)/2 genotypes of a locus to a row takes 4 bytes a genotype (2 MiB at
// 1024 alleles), but the rest of its analysis is laid out in full: K1 x K2
// haplotypes, each with its frequency, allele-pair statistics and gradients,
// and with --alleles a row. A pair of two loci of 512 alleles took 49 MB (262
// MB with --alleles) on one thread; 1024 x 1024, four times the haplotypes,
// about 200 MB (1 GB) on each thread. Counts and indices stay far inside 32
// bits.
inline constexpr std::size_t MAX_ANALYSED_ALLELES = 1024;

// Most cells of a genotype table a pair may have (rows x columns of the
// genotypes that occur): the permutation test lays it out in full, 64 Mi
// doubles, 512 MiB.
inline constexpr std::size_t MAX_TABLE_CELLS = std::size_t{1} << 26;

// A pair too large to analyse; what() says what is too large.
class PairTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Refuses a data set any of whose loci of the input in `jobs` has more than
// MAX_ANALYSED_ALLELES alleles: throws InputError naming the locus and the
// data set's source.
void check_allele_counts(const Dataset& data, std::span<const PairJob> jobs);

// Builds the pair's input. Throws PairTooLarge when a locus has more than
// MAX_ANALYSED_ALLELES alleles in the pair, or its genotype table would have
// more than MAX_TABLE_CELLS cells. Without per_individual, the per-individual
// lists (for permutations) may be left empty: a pair of two sites with bit
// planes (LocusData::bit_planes), of all individuals or of a group with its
// mask (Dataset::group_masks), is then counted from the planes alone, to the
// same table.
void build_pair_input(const Dataset& data, const PairJob& job, bool phased, PairInput& input,
                      bool per_individual = true);

}  // namespace hapdis
