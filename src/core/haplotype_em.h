// Maximum-likelihood haplotype frequencies of three or more loci from unphased
// genotypes: the EM of Excoffier & Slatkin (Mol. Biol. Evol. 12, 1995) with the
// progressive insertion of loci and trimming of unlikely phase pairs of
// Clayton's SNPHAP and Sinnwell & Schaid's haplo.em, from several starts, and
// standard errors from the observed information (Louis, JRSS B 44, 1982).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace hapdis {

// An allele code for an untyped allele in HaplotypeData::alleles.
inline constexpr std::uint32_t UNTYPED_ALLELE = 0xffffffffu;

// The genotypes of n individuals at L loci, haplotypes built in locus order.
struct HaplotypeData {
  std::vector<std::string> locus_names;     // L, for messages
  std::vector<std::uint32_t> allele_count;  // L: alleles of each locus (codes 0..K-1)
  std::vector<std::uint32_t> alleles;       // n * 2L: individual i, locus l at [2(iL + l)] and [2(iL + l) + 1]
  std::vector<std::uint8_t> phased;         // n: 1 when [..0] is haplotype 1 at every locus (none untyped)
  std::size_t individuals() const { return phased.size(); }
  std::size_t loci() const { return allele_count.size(); }
};

// Runs task(i) for every i in [0, n), perhaps on other threads, and returns
// when all have returned. Unset: one after the other on the caller's thread.
using ParallelFor = std::function<void(std::size_t n, const std::function<void(std::size_t)>& task)>;

// Called as each locus is inserted (loci inserted so far, of L; starts 0) and
// after each batch of starts of the last stage (starts run so far).
using HaplotypeProgress = std::function<void(std::size_t loci_inserted, int starts_run)>;

struct HaplotypeEmSettings {
  int starts = 100;             // at most, in the last stage: batches of ten until every start of a batch returns
  int stage_starts = 5;         // starts of an EM before an insertion that would exceed max_pairs
  double tolerance = 1e-10;     // stop when |loglik change| <= tolerance * |loglik| (last stage)
  double stage_tolerance = 1e-8;  // the same before an insertion
  std::size_t max_pairs = std::size_t{1} << 24;  // phase pairs a stage may hold before the unlikely ones are dropped
  int max_passes = 10000;       // E-steps allowed per start
  double min_posterior = 1e-9;  // before an insertion over max_pairs: pairs below this posterior at every
                                // start are dropped (0: none); the last stage keeps every pair
  std::uint64_t seed = 0;       // the run's stream (stream_seed); stage k, start s draw from its substreams
  std::size_t memory_limit = std::size_t{4} << 30;  // bytes the phase pairs of a stage may take: more is an error
  std::size_t max_se_haplotypes = 3000;  // standard errors only where at most this many have a frequency
  ParallelFor parallel_for;     // the starts of a batch
  HaplotypeProgress progress;   // unset: none
};

// The phase pairs of a stage would not fit in settings.memory_limit.
struct HaplotypeSpaceError : std::runtime_error {
  HaplotypeSpaceError(const std::string& what, std::size_t loci_inserted, double bytes)
      : std::runtime_error(what), loci(loci_inserted), estimate(bytes) {}
  std::size_t loci;  // loci inserted, the one that would not fit among them
  double estimate;   // bytes the phase pairs would take
};

struct HaplotypeFit {
  std::size_t loci = 0;                        // L
  std::vector<std::uint32_t> haplotypes;       // m * L allele codes, ascending in lexicographic order
  std::vector<double> freq;                    // m: the estimate
  std::vector<double> se;                      // m: standard error from the observed information, NaN where undefined
  double loglik = 0;                           // sum over individuals of ln sum over their phase pairs of h_a h_b (2 h_a h_b, a != b)
  double n_used = 0;                           // individuals typed at one locus or more
  double n_partial = 0;                        // of those, untyped at one locus or more
  int starts = 0;                              // of the last stage
  int starts_converged = 0;                    // of those, met the tolerance
  int best_hits = 0;                           // within max(1e-6, 1e-9 |loglik|) of the best
  bool converged = false;                      // the best start met the tolerance
  std::size_t phase_pairs = 0;                 // phase pairs of the distinct genotypes in the last stage
  std::size_t haplotypes_at(std::size_t k, std::size_t l) const { return haplotypes[k * loci + l]; }
};

// Estimates the frequencies of the haplotypes of data's loci. Individuals
// typed at no locus are left out; a locus with one allele untyped counts as
// untyped. Throws HaplotypeSpaceError before a stage whose phase pairs would
// not fit, std::invalid_argument for data with fewer than two loci.
HaplotypeFit fit_multilocus_haplotypes(const HaplotypeData& data, const HaplotypeEmSettings& settings);

// sum over individuals of ln P(genotype) at frequencies h of the m haplotypes
// given (m * L codes), every phase pair and untyped allele enumerated without
// trimming: the likelihood the EM maximises, for checks on small data.
double multilocus_loglik(const HaplotypeData& data, std::span<const std::uint32_t> haplotypes,
                         std::span<const double> h);

}  // namespace hapdis
