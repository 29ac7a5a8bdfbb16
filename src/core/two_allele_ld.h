// Linkage disequilibrium of two two-allele sites from unphased genotypes in
// closed form: the haplotype frequencies of maximum likelihood from the
// cubic on the one free parameter, the phase share w of the double
// heterozygotes (Hill 1974; Gaunt, Rodriguez & Day, Bioinformatics 2007),
// every root in [0, 1] and both ends compared by their likelihood; D, D' and
// r2 from them. For pairs whose full analysis is not wanted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hapdis {

struct TwoAlleleLd {
  std::array<double, 4> haplotype_freq{};  // h00, h01, h10, h11: allele of site 1, then of site 2
  double share = 0;       // w, the share of the double heterozygotes given haplotypes 00 and 11
  double d = 0;           // D = h00 - p0 q0, p0 and q0 the frequencies of allele 0
  double dprime = 0;      // D / Dmax (Dmax of D's sign); 0 where Dmax is 0
  double r2 = 0;          // D^2 / (p0 p1 q0 q1); NaN where that is 0/0
};

// From the individuals typed at both sites by their copies of allele 1 at
// each, count[3 * dosage1 + dosage2] (two_allele_genotype_counts), which
// must hold at least one individual.
TwoAlleleLd two_allele_ld(const std::array<std::uint64_t, 9>& count);

// The haplotype frequencies h00, h01, h10, h11 where the maximum of the
// likelihood may lie, from the same counts (as doubles, at least one
// individual): the counted haplotypes when no individual is heterozygous at
// both sites, else the ends w = 0 and w = 1 and every root of the cubic
// between them, in that order. The maximum is the candidate of the largest
// likelihood; equal ones are maxima the data cannot tell apart.
std::vector<std::array<double, 4>> two_allele_candidates(const std::array<double, 9>& count);

// The same candidates without a heap allocation: at most the two ends and
// the three roots of a cubic.
struct TwoAlleleCandidates {
  std::array<std::array<double, 4>, 5> h{};  // the first `size` hold candidates, in the order above
  std::size_t size = 0;
};
TwoAlleleCandidates two_allele_candidate_set(const std::array<double, 9>& count);

}  // namespace hapdis
