// The prepared form of a data set's two-allele sites.
#include "model/dataset.h"

#include "core/two_allele_bits.h"

namespace hapdis {

void prepare_bit_planes(LocusData& locus) {
  locus.bit_planes.clear();
  if (locus.allele_names.size() != 2) return;
  const std::size_t individuals = locus.alleles.size() / 2;
  locus.bit_planes.assign(bit_plane_words(individuals), 0);
  for (std::size_t i = 0; i < individuals; ++i) {
    const std::uint32_t first = locus.alleles[2 * i], second = locus.alleles[2 * i + 1];
    if (first == MISSING_ALLELE || second == MISSING_ALLELE) continue;
    set_typed_individual(locus.bit_planes, i, first, second);
  }
}

}  // namespace hapdis
