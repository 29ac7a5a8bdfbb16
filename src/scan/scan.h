// The scan of every locus pair of a data set: the list of pairs (and groups),
// their analysis on several threads, each with its own workspace, and the
// results handed back in the fixed order of the list, whatever order the
// threads finish in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/em_converge.h"
#include "core/pair_analysis.h"
#include "exec/executor.h"
#include "model/dataset.h"
#include "model/pair_result.h"
#include "scan/pair_input.h"
#include "scan/permutation.h"
#include "scan/window.h"

namespace hapdis {

struct ScanSettings {
  bool phased = false;  // count haplotypes instead of estimating them, for pairs of two phased loci
  int threads = 1;      // analyses run at once, when no executor is given
  Executor* executor = nullptr;  // the run's threads; when null, run_scan makes one of `threads`
  PermutationSettings permutation;  // the permutation test of each pair (none by default)
  std::atomic<std::uint64_t>* permutations_done = nullptr;  // when set, counts permutations run
  // The converged EM, its seed that of the run (--seed); each pair draws from
  // the stream of its locus names and group. Empty: the legacy 16 passes.
  std::optional<EmSettings> em;
  // With the converged EM, unphased pairs also use the individuals typed at
  // one of their loci (partial_pair.h); the permutation test is then not run.
  bool partial = false;
  // How much of each pair to analyse: FULL, or LD when every column written
  // is one that AnalysisScope::LD forms (PairStatistic::ld).
  AnalysisScope scope = AnalysisScope::FULL;
};

// The estimated cost of each job: the individuals of its group times the
// alleles of its two loci (K1 x K2, the haplotypes the EM estimates), at least 1.
std::vector<std::uint64_t> pair_costs(const Dataset& data, const std::vector<PairJob>& jobs);

// The pairs of a run: loci in file order, pairs (1,2), (1,3), ..., (2,3), ...,
// each pair once per group (or once for all individuals without groups).
// loci limits the loci (indices into data.loci, in file order); pairs, when
// not empty, limits the pairs to those listed (as locus indices, either order).
// A window keeps the pairs whose later locus lies in the earlier one's window,
// counting steps along `loci` (a sorted list: a VCF's sites); a pair with a
// compound locus, those where every locus of one side lies in the window of
// every locus of the other, counting steps along the data set's loci. Throws
// InputError when a locus of the pairs has too many alleles to analyse
// (check_allele_counts).
std::vector<PairJob> list_pairs(const Dataset& data, const std::vector<std::size_t>& loci,
                                const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                const ScanWindow& window = {});

// The analysis of the pair's individuals with the given counts, the genotype
// table's (input.counts) or for phased data the haplotypes' (haplotype_counts),
// or those of a permutation: the one estimation that observed and permuted data
// share. em_seed seeds the random starts of the converged EM. counted_cells,
// when not empty, lists the cells of a genotype table that hold a count
// (GenotypeTable::counted_cells), which are then read alone; cell_counts, when
// not empty, holds their counts, in place of counts (then empty). Counted
// haplotypes are analysed in the vectors of `reused`.
PairAnalysis analyse_counts(const PairInput& input, std::span<const double> counts,
                            const ScanSettings& settings, AnalysisScope scope,
                            Workspace& workspace, std::uint64_t em_seed,
                            std::span<const std::size_t> counted_cells = {},
                            std::span<const double> cell_counts = {}, PairAnalysis reused = {});

// Analyses one pair with the given workspace, and runs its permutation test.
// A pair that cannot be analysed (too large, or out of memory) comes back
// with its problem in words, not analysed.
PairResult analyse_pair(const Dataset& data, const PairJob& job, const ScanSettings& settings,
                        PairInput& input, Workspace& workspace);
// The same, reusing the buffers of an earlier result (whose contents all go).
PairResult analyse_pair(const Dataset& data, const PairJob& job, const ScanSettings& settings,
                        PairInput& input, Workspace& workspace, PairResult&& reused);

// The state of one run_scan: its executor, a pair input and workspace for
// each of the executor's threads, the EM's starts on those threads, and the
// cut of the list into chunks of pairs.
class PairRun {
 public:
  PairRun(const Dataset& data, const std::vector<PairJob>& jobs, const ScanSettings& settings);
  ~PairRun();
  PairRun(const PairRun&) = delete;
  PairRun& operator=(const PairRun&) = delete;

  Executor& executor() { return *executor_; }
  // Chunks that may be on their way at once: the results held in memory.
  std::size_t in_flight() const;
  // The pairs of the chunk that begins at `first`: enough of them that one
  // hand-off is worth its cost (pair_costs), few enough that every thread gets
  // several chunks.
  std::size_t chunk_size(std::size_t first) const;
  // Analyses a job with the scratch of the calling thread.
  PairResult analyse(const PairJob& job);
  // The same into the calling thread's own result, whose buffers it reuses:
  // valid until that thread's next analysis.
  const PairResult& analyse_held(const PairJob& job);

 private:
  struct Scratch;
  const Dataset& data_;
  const std::vector<PairJob>& jobs_;
  ScanSettings settings_;  // the caller's, the EM's starts on the executor
  std::unique_ptr<Executor> own_;
  Executor* executor_;
  std::vector<std::uint64_t> costs_;
  std::size_t most_per_chunk_ = 1;
  std::vector<std::unique_ptr<Scratch>> scratch_;  // by Executor::thread_index()
  StartThreads starts_;
};

// The pipeline of both forms below: the jobs cut into chunks (PairRun's
// sizes), work(chunk) on a thread for each, finish(chunk) in the order of
// jobs, then progress with the pairs delivered. Chunk has first and size.
template <typename Chunk>
void scan_in_chunks(PairRun& run, std::size_t jobs, const std::function<void(Chunk&)>& work,
                    const std::function<void(Chunk&)>& finish, const std::function<void(std::size_t done)>& progress) {
  std::size_t next = 0;
  std::size_t delivered = 0;
  run.executor().ordered<Chunk>(
      run.in_flight(),
      [&](Chunk& chunk) {
        if (next == jobs) return false;
        chunk.first = next;
        chunk.size = run.chunk_size(next);
        next += chunk.size;
        return true;
      },
      work,
      [&](Chunk& chunk) {
        finish(chunk);
        delivered += chunk.size;
        if (progress) progress(delivered);
      });
}

// Analyses every job on the executor's threads and calls deliver with each
// result in the order of jobs, one at a time. prepare is called with each
// result on the thread that made it, before it waits for its turn: the place
// to format rows, so that deliver only writes them; what it returns is handed
// to deliver beside the result. progress, when set, is called after each
// chunk of results with the number of pairs delivered; it decides itself how
// often to show anything.
template <typename Prepared>
void run_scan(const Dataset& data, const std::vector<PairJob>& jobs, const ScanSettings& settings,
              const std::function<Prepared(const PairResult&)>& prepare,
              const std::function<void(PairResult&&, Prepared&&)>& deliver,
              const std::function<void(std::size_t done)>& progress = {}) {
  if (jobs.empty()) return;
  PairRun run(data, jobs, settings);
  struct Chunk {
    std::size_t first = 0;
    std::size_t size = 0;
    std::vector<PairResult> results;
    std::vector<Prepared> prepared;
  };
  scan_in_chunks<Chunk>(
      run, jobs.size(),
      [&](Chunk& chunk) {
        chunk.results.clear();
        chunk.prepared.clear();
        for (std::size_t k = chunk.first; k < chunk.first + chunk.size; ++k) {
          chunk.results.push_back(run.analyse(jobs[k]));
          chunk.prepared.push_back(prepare(chunk.results.back()));
        }
      },
      [&](Chunk& chunk) {
        for (std::size_t i = 0; i < chunk.size; ++i) deliver(std::move(chunk.results[i]), std::move(chunk.prepared[i]));
      },
      progress);
}

// The same for a caller that needs of each result only what prepare makes
// of it: each result is dropped on the thread that made it, right after
// prepare(result, prepared) filled the chunk's slot for it (a slot is reused
// from chunk to chunk, so that its buffers are), and deliver gets the slots
// in the order of jobs. Memory then never passes from thread to thread.
template <typename Prepared>
void run_scan_prepared(const Dataset& data, const std::vector<PairJob>& jobs, const ScanSettings& settings,
                       const std::function<void(const PairResult&, Prepared&)>& prepare,
                       const std::function<void(Prepared&)>& deliver,
                       const std::function<void(std::size_t done)>& progress = {}) {
  if (jobs.empty()) return;
  PairRun run(data, jobs, settings);
  struct Chunk {
    std::size_t first = 0;
    std::size_t size = 0;
    std::vector<Prepared> prepared;
  };
  scan_in_chunks<Chunk>(
      run, jobs.size(),
      [&](Chunk& chunk) {
        if (chunk.prepared.size() < chunk.size) chunk.prepared.resize(chunk.size);
        for (std::size_t k = 0; k < chunk.size; ++k) prepare(run.analyse_held(jobs[chunk.first + k]), chunk.prepared[k]);
      },
      [&](Chunk& chunk) {
        for (std::size_t k = 0; k < chunk.size; ++k) deliver(chunk.prepared[k]);
      },
      progress);
}

// The same without a prepare step.
void run_scan(const Dataset& data, const std::vector<PairJob>& jobs, const ScanSettings& settings,
              const std::function<void(PairResult&&)>& deliver,
              const std::function<void(std::size_t done)>& progress = {});

}  // namespace hapdis
