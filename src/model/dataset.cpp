// The prepared forms of a data set's loci: bit planes of two-allele sites,
// and alleles in the narrowest width.
#include "model/dataset.h"

#include <algorithm>
#include <limits>

#include "core/two_allele_bits.h"

namespace hapdis {

void prepare_bit_planes(LocusData& locus) {
  locus.bit_planes.clear();
  if (locus.allele_names.size() != 2) return;
  locus.bit_planes = two_allele_bit_planes(locus.alleles, MISSING_ALLELE);
}

void prepare_group_masks(Dataset& data) {
  data.group_masks.assign(data.group_names.size(), std::vector<std::uint64_t>((data.group_of.size() + 63) / 64, 0));
  for (std::size_t i = 0; i < data.group_of.size(); ++i) {
    data.group_masks[data.group_of[i]][i / 64] |= std::uint64_t{1} << (i % 64);
  }
}

namespace {

// The alleles as codes of type Code, its largest value for MISSING_ALLELE.
template <typename Code>
std::vector<Code> narrowed(const std::vector<std::uint32_t>& alleles) {
  constexpr Code missing = std::numeric_limits<Code>::max();
  std::vector<Code> codes(alleles.size());
  for (std::size_t k = 0; k < alleles.size(); ++k) {
    codes[k] = alleles[k] == MISSING_ALLELE ? missing : static_cast<Code>(alleles[k]);
  }
  return codes;
}

template <typename Code>
void widen(const std::vector<Code>& codes, std::vector<std::uint32_t>& decoded) {
  constexpr Code missing = std::numeric_limits<Code>::max();
  decoded.resize(codes.size());
  for (std::size_t k = 0; k < codes.size(); ++k) decoded[k] = codes[k] == missing ? MISSING_ALLELE : codes[k];
}

}  // namespace

void compact_alleles(LocusData& locus) {
  const std::size_t names = locus.allele_names.size();
  locus.codes8.clear();
  locus.codes16.clear();
  if (locus.alleles.empty()) return;  // nothing typed to keep, or compacted already
  if (names == 2) {
    if (locus.bit_planes.size() != bit_plane_words(locus.alleles.size() / 2)) prepare_bit_planes(locus);
  } else if (names < std::numeric_limits<std::uint8_t>::max()) {
    locus.codes8 = narrowed<std::uint8_t>(locus.alleles);
  } else if (names < std::numeric_limits<std::uint16_t>::max()) {
    locus.codes16 = narrowed<std::uint16_t>(locus.alleles);
  } else {
    return;
  }
  std::vector<std::uint32_t>().swap(locus.alleles);
}

const std::uint32_t* alleles_of(const LocusData& locus, std::size_t individuals, std::vector<std::uint32_t>& decoded) {
  if (locus.alleles.size() == 2 * individuals) return locus.alleles.data();
  if (!locus.codes8.empty()) {
    widen(locus.codes8, decoded);
  } else if (!locus.codes16.empty()) {
    widen(locus.codes16, decoded);
  } else {
    decoded.assign(2 * individuals, MISSING_ALLELE);
    if (locus.bit_planes.size() == bit_plane_words(individuals)) {
      for (std::size_t i = 0; i < individuals; ++i) {
        const std::size_t word = BIT_PLANES * (i / 64);
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        if ((locus.bit_planes[word + PLANE_TYPED] & bit) == 0) continue;
        decoded[2 * i] = (locus.bit_planes[word + PLANE_FIRST] & bit) != 0 ? 1 : 0;
        decoded[2 * i + 1] = (locus.bit_planes[word + PLANE_SECOND] & bit) != 0 ? 1 : 0;
      }
    }
  }
  return decoded.data();
}

std::optional<std::size_t> compound_locus(Dataset& data, const std::string& name, std::size_t most_alleles,
                                          bool* too_many) {
  for (std::size_t l = 0; l < data.loci.size(); ++l) {
    if (data.loci[l].name == name && !data.loci[l].members.empty()) return l;
  }
  LocusData compound;
  compound.name = name;
  std::size_t start = 0;
  std::size_t alleles = 1;
  while (true) {
    const std::size_t end = name.find('~', start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::optional<std::size_t> found;
    for (std::size_t l = 0; l < data.loci.size(); ++l) {
      if (data.loci[l].members.empty() && data.loci[l].name == part) found = l;
    }
    if (!found) return std::nullopt;
    compound.members.push_back(*found);
    alleles *= std::max<std::size_t>(1, data.loci[*found].allele_names.size());
    if (alleles > most_alleles) {
      if (too_many != nullptr) *too_many = true;
      return std::nullopt;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (compound.members.size() < 2) return std::nullopt;
  compound.allele_names = {""};
  for (const std::size_t member : compound.members) {
    std::vector<std::string> names;
    for (const std::string& before : compound.allele_names) {
      for (const std::string& allele : data.loci[member].allele_names) {
        names.push_back(before.empty() ? allele : before + "~" + allele);
      }
    }
    compound.allele_names = std::move(names);
  }
  data.loci.push_back(std::move(compound));
  return data.loci.size() - 1;
}

bool share_a_locus(const Dataset& data, std::size_t a, std::size_t b) {
  const auto loci_of = [&](std::size_t l) {
    return data.loci[l].members.empty() ? std::vector<std::size_t>{l} : data.loci[l].members;
  };
  for (const std::size_t x : loci_of(a)) {
    for (const std::size_t y : loci_of(b)) {
      if (x == y) return true;
    }
  }
  return false;
}

}  // namespace hapdis
