// A locus pair estimated by the multi-locus EM (haplotype_em.h), which sums
// over the alleles of an untyped locus as Sinnwell & Schaid's haplo.em does:
// a pair over the individuals typed at one of its loci as well as those typed
// at both (--partial), and a pair with a compound locus A~B, whose alleles
// are the A~B haplotypes, estimated jointly with the other locus. The
// two-locus table so estimated is analysed as an estimated table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/haplotype_em.h"
#include "core/pair_analysis.h"
#include "model/dataset.h"
#include "model/pair_job.h"

namespace hapdis {

// Most haplotypes a compound locus may list (compound_haplotypes): a name
// and the codes of its loci each, about 50 bytes, some 200 MB in all. Four
// loci of 20-50 alleles in 100,000 individuals typed at them list 375,000.
inline constexpr std::size_t MAX_COMPOUND_HAPLOTYPES = std::size_t{1} << 22;

// An estimate of a compound pair gave a positive frequency to a haplotype
// that its compound locus does not list; what() names it.
struct UnlistedHaplotype : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The individuals of a pair's group by how much of the pair they are typed at
// (a locus with one allele untyped counts as untyped; a compound locus is its
// loci).
struct PartialCounts {
  std::size_t complete = 0;  // at every locus
  std::size_t partial = 0;   // at some, not all
};

PartialCounts count_partly_typed(const Dataset& data, const PairJob& job);

// The pair's estimate.
struct PartialPair {
  EstimatedHaplotypes estimate;         // its table's freq: set from freq by the caller
  std::vector<double> freq;             // K1 x K2 over the alleles present, i * K2 + j
  std::vector<std::uint32_t> alleles1;  // pair allele -> allele index of locus 1 (a compound's: its haplotype)
  std::vector<std::uint32_t> alleles2;  // the same at locus 2
};

// Estimates the pair with the multi-locus EM and the settings given (their
// seed the pair's stream), over the individuals typed at every locus of the
// pair, or with partly_typed at one or more. The alleles present are those of
// the estimated haplotypes whose expected copies 2n h reach the settings'
// min_posterior (below it the EM is taking them to 0); the others are left
// out of the table. Throws HaplotypeSpaceError when its phase
// pairs would not fit in the settings' memory limit, PairTooLarge when a side
// has more than MAX_ANALYSED_ALLELES of them, UnlistedHaplotype when a
// compound's estimate holds a haplotype its locus does not list.
PartialPair estimate_partial_pair(const Dataset& data, const PairJob& job, const HaplotypeEmSettings& settings,
                                  bool partly_typed = true);

// The genotypes an estimate of the pair uses: the individuals of its group
// typed at every locus of the pair, or with partly_typed at one or more,
// each with side 1's loci (a compound's, in order) and then side 2's.
struct PairHaplotypes {
  HaplotypeData data;             // the individuals in data-set order
  std::vector<std::size_t> loci;  // data's loci: indices into Dataset::loci
  std::size_t side1 = 0;          // of those, side 1's
};

PairHaplotypes pair_haplotypes(const Dataset& data, const PairJob& job, bool partly_typed);

// estimate_partial_pair of the genotypes given (of pair_haplotypes, or those
// with side 2's genotypes moved among the individuals); the log-likelihood
// under linkage equilibrium given in loglik_le, else fitted.
PartialPair estimate_pair_haplotypes(const Dataset& data, const PairJob& job, const PairHaplotypes& haplotypes,
                                     const HaplotypeEmSettings& settings, const double* loglik_le = nullptr);

}  // namespace hapdis
