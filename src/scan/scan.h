// The scan of every locus pair of a data set: the list of pairs (and groups),
// their analysis on several threads, each with its own workspace, and the
// results handed back in the fixed order of the list, whatever order the
// threads finish in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/pair_analysis.h"
#include "model/dataset.h"
#include "model/pair_result.h"
#include "scan/pair_input.h"
#include "scan/permutation.h"
#include "scan/window.h"

namespace hapdis {

struct ScanSettings {
  bool phased = false;  // count haplotypes instead of estimating them, for pairs of two phased loci
  int threads = 1;      // analyses run at once
  PermutationSettings permutation;  // the permutation test of each pair (none by default)
  std::atomic<std::uint64_t>* permutations_done = nullptr;  // when set, counts permutations run
  // The converged EM, its seed that of the run (--seed); each pair draws from
  // the stream of its locus names and group. Empty: the legacy 16 passes.
  std::optional<EmSettings> em;
};

// The estimated cost of each job: the individuals of its group times the
// alleles of its two loci (K1 x K2, the haplotypes the EM estimates), at least 1.
std::vector<std::uint64_t> pair_costs(const Dataset& data, const std::vector<PairJob>& jobs);

// The pairs of a run: loci in file order, pairs (1,2), (1,3), ..., (2,3), ...,
// each pair once per group (or once for all individuals without groups).
// loci limits the loci (indices into data.loci, in file order); pairs, when
// not empty, limits the pairs to those listed (as locus indices, either order).
// A window keeps the pairs whose later locus lies in the earlier one's window,
// counting steps along `loci` (a sorted list: a VCF's sites).
std::vector<PairJob> list_pairs(const Dataset& data, const std::vector<std::size_t>& loci,
                                const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                const ScanWindow& window = {});

// The analysis of the pair's individuals with the given counts, the genotype
// table's (input.counts) or for phased data the haplotypes' (haplotype_counts),
// or those of a permutation: the one estimation that observed and permuted data
// share. em_seed seeds the random starts of the converged EM. counted_cells,
// when not empty, lists the cells of a genotype table that hold a count
// (GenotypeTable::counted_cells), which are then read alone; cell_counts, when
// not empty, holds their counts, in place of counts (then empty).
PairAnalysis analyse_counts(const PairInput& input, std::span<const double> counts,
                            const ScanSettings& settings, AnalysisScope scope,
                            Workspace& workspace, std::uint64_t em_seed,
                            std::span<const std::size_t> counted_cells = {},
                            std::span<const double> cell_counts = {});

// Analyses one pair with the given workspace, and runs its permutation test.
PairResult analyse_pair(const Dataset& data, const PairJob& job, const ScanSettings& settings,
                        PairInput& input, Workspace& workspace);

// Analyses every job and calls deliver with each result in the order of jobs,
// on the calling thread. prepare, when set, is called with each result on the
// worker thread that made it, before it waits for its turn: the place to
// format rows, so that the calling thread only writes them. Its
// result.formatted then holds the strings of a result handed on before,
// emptied, whose memory it may reuse. progress, when
// set, is called on the calling thread after each result and every quarter of
// a second while it waits, with the number of pairs done; it decides itself
// how often to show anything.
void run_scan(const Dataset& data, const std::vector<PairJob>& jobs, const ScanSettings& settings,
              const std::function<void(PairResult&&)>& deliver,
              const std::function<void(std::size_t done)>& progress = {},
              const std::function<void(PairResult&)>& prepare = {});

}  // namespace hapdis
