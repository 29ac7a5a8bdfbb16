// The prepared forms of a data set's loci: bit planes of two-allele sites,
// and alleles in the narrowest width.
#include "model/dataset.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "core/two_allele_bits.h"
#include "model/pair_job.h"

namespace hapdis {

// Packs a locus's alleles into bit planes or narrow codes, decodes them again, and joins input
// loci into compound ones. alleles_of lets the haplotype code read full and compact loci alike.
// compound_locus splits a name at '~', has compound_haplotypes list the haplotypes over all
// individuals and then group by group, and appends the new locus to the data set. A listing grows
// one locus at a time, and for_agreeing finds the haplotypes that fit a genotype by binary search,
// so the codes must stay in ascending lexicographic order throughout. A count above the caller's
// limit ends the listing early and is returned in the result.
void prepare_bit_planes(LocusData& locus) {
  locus.bit_planes.clear();
  if (locus.allele_names.size() != 2) return;
  locus.bit_planes = two_allele_bit_planes(locus.alleles, MISSING_ALLELE);
}

void prepare_group_masks(Dataset& data) {
  // Adding 63 rounds the word count up: 130 individuals need 193 / 64 = 3 words, and individual 70
  // is bit 6 of word 1. Without groups the outer vector is empty.
  data.group_masks.assign(data.group_names.size(), std::vector<std::uint64_t>((data.group_of.size() + 63) / 64, 0));
  for (std::size_t i = 0; i < data.group_of.size(); ++i) {
    data.group_masks[data.group_of[i]][i / 64] |= std::uint64_t{1} << (i % 64);
  }
}

namespace {

// The alleles as codes of type Code, its largest value for MISSING_ALLELE.
template <typename Code>
std::vector<Code> narrowed(const std::vector<std::uint32_t>& alleles) {
  // The caller picks a Code only when the locus has fewer names than this value, so no real index
  // equals it: with at most 254 names the largest one-byte code is 253, and 255 is free to mean
  // missing.
  constexpr Code missing = std::numeric_limits<Code>::max();
  std::vector<Code> codes(alleles.size());
  for (std::size_t k = 0; k < alleles.size(); ++k) {
    codes[k] = alleles[k] == MISSING_ALLELE ? missing : static_cast<Code>(alleles[k]);
  }
  return codes;
}

// Undoes narrowed: the largest Code turns back into MISSING_ALLELE, which a plain widening would
// leave as 255 or 65,535, an ordinary-looking index.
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
    // Planes of the size expected for these individuals are taken as already prepared and kept.
    // They must exist before the alleles are released below, since they are built from them.
    if (locus.bit_planes.size() != bit_plane_words(locus.alleles.size() / 2)) prepare_bit_planes(locus);
  } else if (names < std::numeric_limits<std::uint8_t>::max()) {
    locus.codes8 = narrowed<std::uint8_t>(locus.alleles);
  } else if (names < std::numeric_limits<std::uint16_t>::max()) {
    locus.codes16 = narrowed<std::uint16_t>(locus.alleles);
  } else {
    return;
  }
  // Swapping with an empty temporary gives the memory back; clear() would empty the vector but
  // keep its capacity.
  std::vector<std::uint32_t>().swap(locus.alleles);
}

// The pointer leads either into the locus or into decoded, so it holds only while both stay
// unchanged; a caller that needs several loci at once passes a separate decoded for each. Where no
// form holds alleles, as in a compound locus, every individual reads as untyped.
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
        // The planes of 64 individuals lie together, BIT_PLANES words per block: individual 70 has
        // its bits at position 6 of the words that start at BIT_PLANES * 1.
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

namespace {

// Calls visit(h) for each haplotype h of the m haplotypes of `width` loci in
// codes (ascending) that agree with an individual's alleles at those loci:
// at a typed locus one of its two alleles, at an untyped one any.
template <class Visit>
void for_agreeing(const std::vector<std::uint32_t>& codes, std::size_t width, std::size_t lo, std::size_t hi,
                  std::size_t locus, const std::vector<const std::uint32_t*>& at, std::size_t i, Visit&& visit) {
  if (lo == hi) return;
  if (locus == width) {
    for (std::size_t h = lo; h < hi; ++h) visit(h);
    return;
  }
  // The haplotypes of [lo, hi) share their codes at the loci before this one, so their codes here
  // ascend, which the two binary searches in run_of depend on.
  const auto code = [&](std::size_t h) { return codes[h * width + locus]; };
  // The haplotypes of [from, hi) whose allele here is v: [from, end).
  const auto run_of = [&](std::size_t from, std::uint32_t v) {
    std::size_t first = from, count = hi - from;
    while (count > 0) {  // the first with code >= v
      const std::size_t step = count / 2;
      if (code(first + step) < v) {
        first += step + 1;
        count -= step + 1;
      } else {
        count = step;
      }
    }
    std::size_t end = first;
    count = hi - first;
    while (count > 0) {  // the first with code > v
      const std::size_t step = count / 2;
      if (code(end + step) <= v) {
        end += step + 1;
        count -= step + 1;
      } else {
        count = step;
      }
    }
    return std::pair{first, end};
  };
  const std::uint32_t a = at[locus][2 * i], b = at[locus][2 * i + 1];
  if (a != MISSING_ALLELE && b != MISSING_ALLELE) {
    // The smaller allele goes first so that haplotypes are visited in ascending order, and a
    // homozygote stops after one round, or its haplotypes would be visited twice.
    for (const std::uint32_t v : {std::min(a, b), std::max(a, b)}) {
      const auto [first, end] = run_of(lo, v);
      for_agreeing(codes, width, first, end, locus + 1, at, i, visit);
      if (a == b) break;
    }
    return;
  }
  // An untyped locus accepts any allele, yet the range is still walked one allele at a time: the
  // codes at the next locus ascend only within a run of equal codes here.
  for (std::size_t from = lo; from < hi;) {
    const std::size_t end = run_of(from, code(from)).second;
    for_agreeing(codes, width, from, end, locus + 1, at, i, visit);
    from = end;
  }
}

}  // namespace

namespace {

// The individuals' alleles at a compound's loci.
struct LociAlleles {
  std::vector<std::vector<std::uint32_t>> decoded;
  std::vector<const std::uint32_t*> at;          // per locus, [2i] and [2i + 1]
  std::vector<std::vector<std::uint8_t>> typed;  // per locus and individual: both alleles typed
};

// compound_haplotypes over the individuals of one group (ALL_GROUPS: all).
CompoundHaplotypes haplotypes_of_group(const Dataset& data, const std::vector<std::size_t>& loci,
                                       const LociAlleles& alleles, std::uint32_t group, std::size_t most) {
  const std::size_t n = data.individual_ids.size();
  const std::size_t width_all = loci.size();
  const auto in_group = [&](std::size_t i) { return group == ALL_GROUPS || data.group_of[i] == group; };
  const auto& at = alleles.at;
  const auto& typed = alleles.typed;
  std::vector<std::vector<std::uint32_t>> all_typed(width_all);  // per locus, the alleles typed there, ascending
  for (std::size_t k = 0; k < width_all; ++k) {
    std::vector<std::uint8_t> seen(data.loci[loci[k]].allele_names.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (in_group(i) && typed[k][i]) seen[at[k][2 * i]] = seen[at[k][2 * i + 1]] = 1;
    }
    for (std::uint32_t x = 0; x < seen.size(); ++x) {
      if (seen[x]) all_typed[k].push_back(x);
    }
  }
  CompoundHaplotypes out;
  // The first locus alone gives one haplotype per allele typed in the group. If nobody in the
  // group is typed at some locus, the count falls to 0 there and stays 0.
  out.codes = all_typed.empty() ? std::vector<std::uint32_t>{} : all_typed[0];
  out.haplotypes = out.codes.size();
  out.loci_counted = 1;
  if (out.haplotypes > most) {
    out.codes.clear();
    return out;
  }
  std::vector<std::uint8_t> typed_before(n, 0);  // typed at a locus before the one being added
  for (std::size_t l = 1; l < width_all; ++l) {
    for (std::size_t i = 0; i < n; ++i) typed_before[i] |= typed[l - 1][i];
    const std::size_t m = out.haplotypes;
    const std::uint64_t k = data.loci[loci[l]].allele_names.size();
    std::vector<std::uint64_t> known;                  // h * K + x: allele x goes on after haplotype h
    std::vector<std::uint8_t> after_any(k, 0);         // of those typed at none before: after every haplotype
    for (std::size_t i = 0; i < n; ++i) {
      if (!in_group(i) || !typed[l][i]) continue;
      const std::uint32_t x = at[l][2 * i], y = at[l][2 * i + 1];
      if (!typed_before[i]) {
        after_any[x] = after_any[y] = 1;
        continue;
      }
      // With two alleles per locus, a person 0/1 then 0/0 fits haplotypes 0 and 1 and gives codes
      // 0 and 2; a person 1/1 then 0/1 fits only haplotype 1 and gives 2 and 3. Without duplicates
      // that leaves 0, 2, 3: the haplotypes 00, 10 and 11.
      for_agreeing(out.codes, l, 0, m, 0, at, i, [&](std::size_t h) {
        known.push_back(h * k + x);
        known.push_back(h * k + y);
      });
    }
    std::sort(known.begin(), known.end());
    known.erase(std::unique(known.begin(), known.end()), known.end());
    // After the running sum, the codes of haplotype h are known[begin[h]] up to known[begin[h +
    // 1]]. Codes 0, 2, 3 with k = 2 give begin = 0, 1, 3.
    std::vector<std::size_t> begin(m + 1, 0);
    for (const std::uint64_t code : known) ++begin[code / k + 1];
    std::partial_sum(begin.begin(), begin.end(), begin.begin());
    // Each haplotype's alleles to go on with, counted before any is made.
    std::vector<std::uint32_t> next_alleles;
    std::vector<std::size_t> next_begin{0};
    std::vector<std::uint8_t> goes(k, 0);
    for (std::size_t h = 0; h < m; ++h) {
      bool any = false;
      for (std::size_t e = begin[h]; e < begin[h + 1]; ++e) goes[known[e] % k] = 1;
      for (std::uint32_t x = 0; x < k; ++x) {
        goes[x] = static_cast<std::uint8_t>(goes[x] | after_any[x]);
        any = any || goes[x] != 0;
      }
      // No individual of the group says how this haplotype goes on, so it takes every allele typed
      // here instead of being dropped.
      if (!any) {
        for (const std::uint32_t x : all_typed[l]) goes[x] = 1;
      }
      for (std::uint32_t x = 0; x < k; ++x) {
        if (goes[x]) next_alleles.push_back(x);
        goes[x] = 0;
      }
      next_begin.push_back(next_alleles.size());
    }
    out.loci_counted = l + 1;
    out.haplotypes = next_alleles.size();
    // Checked while only one allele per new haplotype is stored, before the full table of l + 1
    // codes each is built.
    if (out.haplotypes > most) {
      out.codes.clear();
      return out;
    }
    std::vector<std::uint32_t> codes;
    codes.reserve(out.haplotypes * (l + 1));
    for (std::size_t h = 0; h < m; ++h) {
      // Haplotypes in order, each followed by its alleles in order, keep the new table ascending
      // for the searches at the next locus.
      for (std::size_t e = next_begin[h]; e < next_begin[h + 1]; ++e) {
        codes.insert(codes.end(), out.codes.begin() + static_cast<std::ptrdiff_t>(h * l),
                     out.codes.begin() + static_cast<std::ptrdiff_t>((h + 1) * l));
        codes.push_back(next_alleles[e]);
      }
    }
    out.codes = std::move(codes);
  }
  return out;
}

}  // namespace

CompoundHaplotypes compound_haplotypes(const Dataset& data, const std::vector<std::size_t>& loci, std::size_t most) {
  const std::size_t n = data.individual_ids.size();
  const std::size_t width = loci.size();
  LociAlleles alleles;
  alleles.decoded.resize(width);
  for (std::size_t k = 0; k < width; ++k) {
    alleles.at.push_back(alleles_of(data.loci[loci[k]], n, alleles.decoded[k]));
    std::vector<std::uint8_t>& typed = alleles.typed.emplace_back(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      // A call with one allele missing counts as untyped, the same test that for_agreeing applies.
      typed[i] = alleles.at[k][2 * i] != MISSING_ALLELE && alleles.at[k][2 * i + 1] != MISSING_ALLELE;
    }
  }
  // An estimate of one group extends a haplotype by every allele typed in
  // that group where no individual of the group agrees with it: the union
  // over the groups and all individuals holds each one's.
  CompoundHaplotypes out = haplotypes_of_group(data, loci, alleles, ALL_GROUPS, most);
  for (std::uint32_t g = 0; g < data.group_names.size() && out.haplotypes <= most; ++g) {
    const CompoundHaplotypes group = haplotypes_of_group(data, loci, alleles, g, most);
    // The group's own result goes back, so that loci_counted tells where that group went over the
    // limit.
    if (group.haplotypes > most) return group;
    // Both lists ascending: merge them, each haplotype once.
    std::vector<std::uint32_t> merged;
    std::size_t a = 0, b = 0;
    const auto less = [&](const std::vector<std::uint32_t>& x, std::size_t i, const std::vector<std::uint32_t>& y,
                          std::size_t j) {
      return std::lexicographical_compare(x.begin() + static_cast<std::ptrdiff_t>(i * width),
                                          x.begin() + static_cast<std::ptrdiff_t>((i + 1) * width),
                                          y.begin() + static_cast<std::ptrdiff_t>(j * width),
                                          y.begin() + static_cast<std::ptrdiff_t>((j + 1) * width));
    };
    const auto take = [&](const std::vector<std::uint32_t>& x, std::size_t i) {
      merged.insert(merged.end(), x.begin() + static_cast<std::ptrdiff_t>(i * width),
                    x.begin() + static_cast<std::ptrdiff_t>((i + 1) * width));
    };
    while (a < out.haplotypes || b < group.haplotypes) {
      // The end tests come first so that less is not called on an exhausted list. Merging 00, 10,
      // 11 with 00, 01 gives 00, 01, 10, 11, the shared 00 taken once.
      if (b == group.haplotypes || (a < out.haplotypes && less(out.codes, a, group.codes, b))) {
        take(out.codes, a++);
      } else if (a == out.haplotypes || less(group.codes, b, out.codes, a)) {
        take(group.codes, b++);
      } else {
        take(out.codes, a++);
        ++b;
      }
    }
    out.haplotypes = merged.size() / width;
    out.codes = std::move(merged);
    if (out.haplotypes > most) out.codes.clear();
  }
  return out;
}

CompoundLocus compound_locus(Dataset& data, const std::string& name, std::size_t most_haplotypes) {
  CompoundLocus result;
  for (std::size_t l = 0; l < data.loci.size(); ++l) {
    // A compound made earlier is reused, so asking twice for a name does not add a second copy.
    if (data.loci[l].name == name && !data.loci[l].members.empty()) {
      result.index = l;
      result.haplotypes = data.loci[l].allele_names.size();
      result.loci_counted = data.loci[l].members.size();
      return result;
    }
  }
  LocusData compound;
  compound.name = name;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find('~', start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::optional<std::size_t> found;
    for (std::size_t l = 0; l < data.loci.size(); ++l) {
      // Only input loci can be parts, so members holds no compound. The search runs on after a
      // match: of several loci with the same name, the last is taken.
      if (data.loci[l].members.empty() && data.loci[l].name == part) found = l;
    }
    // An unknown part leaves index empty and too_many false, which lets the caller tell it from a
    // refusal for too many haplotypes.
    if (!found) return result;
    compound.members.push_back(*found);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (compound.members.size() < 2) return result;
  CompoundHaplotypes haplotypes = compound_haplotypes(data, compound.members, most_haplotypes);
  result.haplotypes = haplotypes.haplotypes;
  result.loci_counted = haplotypes.loci_counted;
  if (haplotypes.haplotypes > most_haplotypes) {
    result.too_many = true;
    return result;
  }
  const std::size_t width = compound.members.size();
  compound.allele_names.reserve(haplotypes.haplotypes);
  for (std::size_t h = 0; h < haplotypes.haplotypes; ++h) {
    std::string allele;
    for (std::size_t k = 0; k < width; ++k) {
      if (k > 0) allele += '~';
      allele += data.loci[compound.members[k]].allele_names[haplotypes.codes[h * width + k]];
    }
    compound.allele_names.push_back(std::move(allele));
  }
  compound.haplotypes = std::move(haplotypes.codes);
  // Appending keeps the indices of the other loci, but it may move the vector's storage, so
  // references and pointers to elements of data.loci must not be kept across this call.
  data.loci.push_back(std::move(compound));
  result.index = data.loci.size() - 1;
  return result;
}

bool share_a_locus(const Dataset& data, std::size_t a, std::size_t b) {
  // An input locus stands for itself and a compound for its members: A~B as {0, 1} and B~C as {1,
  // 2} meet at 1. A locus also shares with itself.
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
