// Popcounts over the bit planes of two two-allele sites. The loops may be
// compiled twice, with and without the processor's popcount instruction, and
// the one to run chosen when the program starts: both count the same bits.
#include "core/two_allele_bits.h"

#include <algorithm>

namespace hapdis {

// Not under ThreadSanitizer: the clones' resolver runs while the program is
// loaded, before the sanitizer's runtime is up, and the program would crash.
#if defined(__x86_64__) && defined(__has_attribute) && !defined(__SANITIZE_THREAD__)
#if __has_attribute(target_clones)
#define HAPDIS_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#endif
#endif
#ifndef HAPDIS_POPCOUNT_CLONES
#define HAPDIS_POPCOUNT_CLONES
#endif

std::vector<std::uint64_t> two_allele_bit_planes(std::span<const std::uint32_t> alleles, std::uint32_t missing) {
  const std::size_t individuals = alleles.size() / 2;
  std::vector<std::uint64_t> planes(bit_plane_words(individuals), 0);
  for (std::size_t start = 0; start < individuals; start += 64) {
    const std::size_t end = std::min(individuals, start + 64);
    std::uint64_t typed = 0, first = 0, second = 0;
    for (std::size_t i = start; i < end; ++i) {
      const std::uint32_t a = alleles[2 * i], b = alleles[2 * i + 1];
      const std::uint64_t in = static_cast<std::uint64_t>(a != missing && b != missing);
      const unsigned shift = static_cast<unsigned>(i - start);
      typed |= in << shift;
      first |= (in & static_cast<std::uint64_t>(a != 0)) << shift;
      second |= (in & static_cast<std::uint64_t>(b != 0)) << shift;
    }
    const std::size_t word = BIT_PLANES * (start / 64);
    planes[word + PLANE_TYPED] = typed;
    planes[word + PLANE_FIRST] = first;
    planes[word + PLANE_SECOND] = second;
  }
  return planes;
}

namespace {

// Inlined, as the loops below are, into each clone of their callers, so that
// the clone for processors with the popcount instruction uses it.
[[gnu::always_inline]] inline std::uint64_t ones(std::uint64_t word) { return static_cast<std::uint64_t>(__builtin_popcountll(word)); }


// Heterozygotes are the individuals whose copies differ (first XOR second),
// homozygotes of allele 1 those with both (first AND second); each plane is
// 0 outside its site's typed individuals, so a cross term of the two sites
// needs no mask but the group's. The table's other cells follow from the
// margins over the jointly typed individuals.
template <bool MASKED>
[[gnu::always_inline]] inline std::array<std::uint64_t, 9> genotype_counts(std::span<const std::uint64_t> site1, std::span<const std::uint64_t> site2,
                                             std::span<const std::uint64_t> among) {
  std::uint64_t both = 0, het1 = 0, hom1 = 0, het2 = 0, hom2 = 0;
  std::uint64_t het_het = 0, het_hom = 0, hom_het = 0, hom_hom = 0;
  for (std::size_t w = 0; w < site1.size(); w += BIT_PLANES) {
    const std::uint64_t in = MASKED ? among[w / BIT_PLANES] : ~std::uint64_t{0};
    const std::uint64_t typed = site1[w + PLANE_TYPED] & site2[w + PLANE_TYPED] & in;
    const std::uint64_t a_het = (site1[w + PLANE_FIRST] ^ site1[w + PLANE_SECOND]) & in;
    const std::uint64_t a_hom = site1[w + PLANE_FIRST] & site1[w + PLANE_SECOND] & in;
    const std::uint64_t b_het = site2[w + PLANE_FIRST] ^ site2[w + PLANE_SECOND];
    const std::uint64_t b_hom = site2[w + PLANE_FIRST] & site2[w + PLANE_SECOND];
    both += ones(typed);
    het1 += ones(a_het & typed);
    hom1 += ones(a_hom & typed);
    het2 += ones(b_het & typed);
    hom2 += ones(b_hom & typed);
    het_het += ones(a_het & b_het);
    het_hom += ones(a_het & b_hom);
    hom_het += ones(a_hom & b_het);
    hom_hom += ones(a_hom & b_hom);
  }
  std::array<std::uint64_t, 9> count{};
  count[3 * 1 + 1] = het_het;
  count[3 * 1 + 2] = het_hom;
  count[3 * 2 + 1] = hom_het;
  count[3 * 2 + 2] = hom_hom;
  count[3 * 1 + 0] = het1 - het_het - het_hom;
  count[3 * 2 + 0] = hom1 - hom_het - hom_hom;
  count[3 * 0 + 1] = het2 - het_het - hom_het;
  count[3 * 0 + 2] = hom2 - het_hom - hom_hom;
  count[0] = both - het1 - hom1 - count[3 * 0 + 1] - count[3 * 0 + 2];
  return count;
}

template <bool MASKED>
[[gnu::always_inline]] inline std::array<std::uint64_t, 4> haplotype_counts(std::span<const std::uint64_t> site1, std::span<const std::uint64_t> site2,
                                              std::span<const std::uint64_t> among) {
  std::uint64_t both = 0, ones1 = 0, ones2 = 0, ones_both = 0;
  for (std::size_t w = 0; w < site1.size(); w += BIT_PLANES) {
    const std::uint64_t in = MASKED ? among[w / BIT_PLANES] : ~std::uint64_t{0};
    const std::uint64_t typed = site1[w + PLANE_TYPED] & site2[w + PLANE_TYPED] & in;
    const std::uint64_t a1 = site1[w + PLANE_FIRST] & in, a2 = site1[w + PLANE_SECOND] & in;
    const std::uint64_t b1 = site2[w + PLANE_FIRST], b2 = site2[w + PLANE_SECOND];
    both += ones(typed);
    ones1 += ones(a1 & typed) + ones(a2 & typed);
    ones2 += ones(b1 & typed) + ones(b2 & typed);
    ones_both += ones(a1 & b1) + ones(a2 & b2);
  }
  std::array<std::uint64_t, 4> count{};
  count[3] = ones_both;
  count[2] = ones1 - ones_both;
  count[1] = ones2 - ones_both;
  count[0] = 2 * both - ones1 - ones2 + ones_both;
  return count;
}

}  // namespace

HAPDIS_POPCOUNT_CLONES
std::array<std::uint64_t, 9> two_allele_genotype_counts(std::span<const std::uint64_t> site1,
                                                        std::span<const std::uint64_t> site2,
                                                        std::span<const std::uint64_t> among) {
  return among.empty() ? genotype_counts<false>(site1, site2, among) : genotype_counts<true>(site1, site2, among);
}

HAPDIS_POPCOUNT_CLONES
std::array<std::uint64_t, 4> two_allele_haplotype_counts(std::span<const std::uint64_t> site1,
                                                         std::span<const std::uint64_t> site2,
                                                         std::span<const std::uint64_t> among) {
  return among.empty() ? haplotype_counts<false>(site1, site2, among) : haplotype_counts<true>(site1, site2, among);
}

}  // namespace hapdis
