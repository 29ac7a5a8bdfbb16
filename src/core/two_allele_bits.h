// Two-allele sites as bit planes, a bit per individual, and the counts of a
// pair of them from popcounts of AND-ed words: the 3 x 3 genotype table
// (unphased) or the 2 x 2 haplotype counts (phased) of the individuals typed
// at both sites. Integer work: the same counts on every processor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hapdis {

// Planes per 64 individuals, interleaved word by word: individual i's bits
// are bit i % 64 of words PLANES * (i / 64) + TYPED, + FIRST and + SECOND.
inline constexpr std::size_t BIT_PLANES = 3;
inline constexpr std::size_t PLANE_TYPED = 0;   // both alleles typed
inline constexpr std::size_t PLANE_FIRST = 1;   // typed, and the first allele is allele 1
inline constexpr std::size_t PLANE_SECOND = 2;  // typed, and the second allele is allele 1

// Words of the planes of a site of n individuals.
constexpr std::size_t bit_plane_words(std::size_t n) { return BIT_PLANES * ((n + 63) / 64); }

// Sets individual i's bits in planes laid out for bit_plane_words(n) words,
// all 0 before: `first` and `second` are 0 or 1, the allele of each copy.
// Inline: it runs for every individual of every site read.
inline void set_typed_individual(std::span<std::uint64_t> planes, std::size_t i, unsigned first, unsigned second) {
  const std::size_t word = BIT_PLANES * (i / 64);
  const std::uint64_t bit = std::uint64_t{1} << (i % 64);
  planes[word + PLANE_TYPED] |= bit;
  if (first != 0) planes[word + PLANE_FIRST] |= bit;
  if (second != 0) planes[word + PLANE_SECOND] |= bit;
}

// The planes of a site of alleles.size() / 2 individuals from their alleles
// (individual i's at 2i and 2i + 1, each 0, 1 or `missing`): those with a
// missing copy are untyped. The same bits as set_typed_individual on each,
// a word of each plane at a time.
std::vector<std::uint64_t> two_allele_bit_planes(std::span<const std::uint32_t> alleles, std::uint32_t missing);

// Individuals typed at both sites by their genotypes, as copies of allele 1
// (0, 1 or 2) at site 1 and at site 2: count[3 * dosage1 + dosage2]. When
// `among` is not empty, only the individuals whose bit it sets (a word per 64
// individuals) count.
std::array<std::uint64_t, 9> two_allele_genotype_counts(std::span<const std::uint64_t> site1,
                                                        std::span<const std::uint64_t> site2,
                                                        std::span<const std::uint64_t> among = {});

// Haplotypes of the individuals typed at both sites, the first copies
// paired with the first and the second with the second: count[2 * allele1 +
// allele2], summing to twice those individuals; `among` as above.
std::array<std::uint64_t, 4> two_allele_haplotype_counts(std::span<const std::uint64_t> site1,
                                                         std::span<const std::uint64_t> site2,
                                                         std::span<const std::uint64_t> among = {});

}  // namespace hapdis
