// A multi-locus data set as hapdis-scan holds it: individuals by loci, each
// allele a compact index into its locus's list of allele names. The wide-table
// and VCF readers fill it; the scan takes locus pairs from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace hapdis {

// An allele that was not typed (a missing code in the file).
inline constexpr std::uint32_t MISSING_ALLELE = 0xffffffffu;

// Where a locus lies on the genome (VCF input only).
struct GenomePosition {
  std::string chrom;      // chromosome as the file names it
  std::int64_t pos = 0;   // 1-based position of the record
};

struct LocusData {
  std::string name;                       // locus name as the file gives it (column stem or VCF ID)
  std::vector<std::string> allele_names;  // allele index -> name, sorted in natural order
  std::vector<std::uint32_t> alleles;     // two per individual: [2i] and [2i+1], or MISSING_ALLELE; empty once compacted
  bool phased = false;                    // [2i] is on haplotype 1 and [2i+1] on haplotype 2 for every individual
  GenomePosition position;                // empty chrom outside VCF input
  // A site of two allele names, prepared once for its pairs: the bit planes
  // of its alleles (core/two_allele_bits.h); empty for other loci, and until
  // prepare_bit_planes has run.
  std::vector<std::uint64_t> bit_planes = {};
  // The alleles of a compacted locus of more than two allele names, in the
  // narrowest width: one byte up to 255 names, else two up to 65,535, the
  // largest value meaning MISSING_ALLELE (compact_alleles).
  std::vector<std::uint8_t> codes8 = {};
  std::vector<std::uint16_t> codes16 = {};
  // A compound locus A~B of a scan: the loci it joins (indices into
  // Dataset::loci), its allele names the haplotypes a~b that can occur, its
  // alleles empty; empty for a locus of the input.
  std::vector<std::size_t> members = {};
  // A compound's haplotypes, allele_names.size() x members.size() allele
  // codes of its loci, in ascending lexicographic order (allele_names'
  // order); empty for a locus of the input.
  std::vector<std::uint32_t> haplotypes = {};
};

// Fills locus.bit_planes from its alleles when it has exactly two allele
// names, and empties them otherwise.
void prepare_bit_planes(LocusData& locus);

// Frees locus.alleles for a compact form holding the same alleles for every
// use of the scan: a two-allele site's bit planes (prepared here when
// missing), where a call with one allele untyped reads as untyped (a pair
// leaves out such an individual anyway); else codes8 or codes16 when the
// names fit. A locus of more names keeps its alleles.
void compact_alleles(LocusData& locus);

// The individuals' alleles of the locus as alleles holds them ([2i], [2i + 1]):
// alleles itself, or its compact form decoded into `decoded`.
const std::uint32_t* alleles_of(const LocusData& locus, std::size_t individuals, std::vector<std::uint32_t>& decoded);

struct Dataset {
  std::string source;                        // the input's name, for messages and titles
  std::vector<std::string> individual_ids;   // one per individual, in file order
  std::vector<std::string> group_names;      // distinct groups in order of first appearance; empty without --group-col
  std::vector<std::uint32_t> group_of;       // per individual, index into group_names; empty without groups
  std::vector<LocusData> loci;               // in file order
  std::vector<std::string> warnings;         // what the reader noticed, one message each, for the program to print
  // VCF sites a filter left out, by name: why; kept when loci are asked for by name.
  std::unordered_map<std::string, std::string> skipped_sites = {};
  // Per group, its individuals as bits (individual i at bit i % 64 of word
  // i / 64), for pairs counted on bit planes; empty until prepare_group_masks.
  std::vector<std::vector<std::uint64_t>> group_masks = {};
};

// The compound locus of that name, two or more loci of data joined by '~'
// (A~B), or why there is none.
struct CompoundLocus {
  std::optional<std::size_t> index;  // into data.loci; none when refused or a part names no locus of the input
  bool too_many = false;             // refused: its haplotypes would exceed the most allowed
  std::size_t haplotypes = 0;        // the haplotypes counted: all of them, or of its first loci_counted loci when refused
  std::size_t loci_counted = 0;      // its loci those haplotypes span
};

// The compound locus of that name: added at the end of data.loci when new.
// Its allele names are the haplotypes a~b that an estimate from any of the
// data set's individuals can give a positive frequency (compound_haplotypes),
// by A's allele and then B's in the loci's natural orders; more than
// `most_haplotypes` of them is refused before they are listed.
CompoundLocus compound_locus(Dataset& data, const std::string& name, std::size_t most_haplotypes);

// The haplotypes of the loci (indices into data.loci, in haplotype order)
// that the individuals' genotypes allow, as codes, m x loci.size(), in
// ascending lexicographic order: those through which the multi-locus EM
// (core/haplotype_em.h) of the individuals' unphased genotypes can pass,
// over all of them or one group. Built a locus at a time, as the EM inserts
// loci: a haplotype h of the loci before l goes on with the alleles at l of
// the individuals typed at l whose typed alleles before l agree with h
// (either allele of the genotype; an individual typed at none of them agrees
// with every h), or with every allele typed at l when none agrees; over each
// group and over all individuals, joined. An estimate of the individuals typed
// at every locus, or at one or more, of all or of a group, holds no other
// haplotype of these loci with a positive frequency, unless the EM drops a
// pair of phases between the insertions of two loci. Stops as soon as a
// locus would take the count above most: haplotypes is then that count (the
// first loci_counted loci's haplotypes), codes empty.
struct CompoundHaplotypes {
  std::vector<std::uint32_t> codes;  // m x loci.size()
  std::size_t haplotypes = 0;        // m, or the count that went above most
  std::size_t loci_counted = 0;      // loci.size(), or the loci whose haplotypes went above most
};
CompoundHaplotypes compound_haplotypes(const Dataset& data, const std::vector<std::size_t>& loci, std::size_t most);

// Whether two loci of data share a locus of the input: one is a compound
// locus of the other, or two compound loci overlap.
bool share_a_locus(const Dataset& data, std::size_t a, std::size_t b);

// Fills data.group_masks from group_of (empties them without groups).
void prepare_group_masks(Dataset& data);

}  // namespace hapdis
