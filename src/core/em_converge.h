// Maximum-likelihood haplotype frequencies of a locus pair: the EM of em_step.h
// run to convergence from linkage equilibrium and from random starts, with an
// optional SQUAREM extrapolation (Varadhan & Roland, Scand. J. Stat. 35, 2008).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/em_step.h"

namespace hapdis {

// The buffers of one running start: every thread that runs starts has its own.
struct EmScratch {
  std::vector<double> buffers;   // 5 * m: the iterates of a start
  std::vector<double> expected;  // K1*K2 expected haplotype counts, for the loglik of the cells in order
  std::vector<double> lanes;     // 12 * m: the iterates of two starts run side by side, interleaved
};

// Other threads for the random starts of a batch, which do not depend on each
// other: run(n, task, own) calls task(index, scratch) once for every index in
// [0, n), each call with a scratch that no other call uses at the same time
// (`own` is the caller's, free while run waits), and returns when all have
// returned, rethrowing a task's exception. The estimate is the same whoever
// runs which start.
struct StartThreads {
  using Task = std::function<void(int index, EmScratch& scratch)>;
  std::function<void(int n, const Task& task, EmScratch& own)> run;
};

struct EmSettings {
  int starts = 100;            // at most: start 1 is linkage equilibrium, then random ones in batches of ten
                               // until every start of a batch returns to the best loglik (the first batch
                               // judged after its first five starts too)
  double tolerance = 1e-10;    // stop when |loglik change of one EM step| <= tolerance * |loglik|
  int max_passes = 10000;      // E-steps allowed per start (at least 2: one EM step and its loglik)
  std::uint64_t seed = 0;      // the pair's stream (stream_seed); start s draws from substream s
  bool accelerate = true;      // SQUAREM S3 steps, kept only when the loglik does not decrease
  bool paired_starts = true;   // with accelerate, two starts at once in one vector register's lanes: the
                               // numbers of each start alone, in less time
  const StartThreads* threads = nullptr;  // when set, a batch's starts may run on other threads
  bool find_other_maxima = false;  // also return the other estimates at the best loglik (EmFit::other_maxima)
};

struct EmFit {
  std::vector<double> haplotype_freq;  // K1*K2, slot i*K2 + j; the best start's estimate
  double loglik = 0;                   // sum count ln P(genotype) at that estimate (2 h h' for two phases' each)
  double loglik_le = 0;                // the same at linkage equilibrium, p_i q_j
  int passes = 0;                      // E-steps (each one loglik evaluation) of the best start
  bool converged = false;              // the best start met the tolerance before max_passes
  int starts = 0;                      // starts run (5, or whole batches of ten, or settings.starts)
  int starts_converged = 0;            // of those, how many met the tolerance
  int best_hits = 0;                   // starts whose loglik is within max(1e-6, 1e-9 |loglik|) of the best
  int best_start = 0;                  // index of the best start, from 1 (the lowest index of equals)
  double best_spread = 0;              // largest |frequency difference| between the best estimate and another best hit
  bool trivial = false;                // at most two individuals or a locus with one allele: one start only
  // With settings.find_other_maxima: the estimates (K1*K2 each) of best hits
  // that, continued as the kept estimate is, still differ from it and from
  // each other by more than 1e-6 in some haplotype frequency: maxima of equal
  // likelihood (two phasings that the data cannot tell apart), in start order.
  std::vector<std::vector<double>> other_maxima;
};

// The result of one start.
struct EmRun {
  double start_loglik = 0; // at the start point
  double loglik = 0;       // at the last cycle's start: the estimate left in the buffer, one EM step
                           // further (SQUAREM), is at least as high
  int passes = 0;          // E-steps run
  bool converged = false;  // met the tolerance
};

// Buffers reused from pair to pair (one per thread), and what each start gave.
// The m haplotypes that some phase of some cell holds are numbered densely.
struct EmWorkspace {
  struct PhaseCell {  // a double heterozygote: phase 1 (ac, bd), phase 2 (ad, bc), dense indices
    double count;
    double share;      // count / 2n: what its two haplotypes add to the frequencies of an M-step
    HaplotypeSlot ac, bd, ad, bc;
  };
  std::vector<HaplotypeSlot> slots;        // dense index k -> slot i*K2 + j, ascending
  std::vector<HaplotypeSlot> dense_index;  // slot -> dense index, or NO_SLOT
  std::vector<PhaseCell> phased;           // the double heterozygotes with dense indices
  std::vector<double> fixed;               // m: haplotype counts of the other cells
  std::vector<double> fixed_share;         // m: the same over 2n, their part of an M-step's frequencies
  std::vector<HaplotypeSlot> fixed_slots;  // the dense indices with a fixed count
  EmScratch scratch;                       // of the starts this thread runs
  std::vector<double> start_freq;          // starts * m: each start's estimate (dense)
  std::vector<EmRun> start_runs;           // each start's logliks, passes and convergence
  bool keep_trace = false;                 // record the loglik path of every start
  std::vector<std::vector<double>> trace;  // per start run, when keep_trace: logliks of the accepted iterates
};

// The estimate of the pair whose two-locus genotypes are the counted cells
// (sample_size individuals, the sum of the counts), with the allele
// frequencies of each locus for the linkage-equilibrium start.
EmFit fit_haplotypes(std::span<const CountedCell> cells, int k1, int k2,
                     std::span<const double> allele_freq1, std::span<const double> allele_freq2,
                     double sample_size, const EmSettings& settings, EmWorkspace& workspace);
EmFit fit_haplotypes(std::span<const CountedCell> cells, int k1, int k2,
                     std::span<const double> allele_freq1, std::span<const double> allele_freq2,
                     double sample_size, const EmSettings& settings);

// One start: the EM from h (K1*K2 frequencies, positive on every haplotype of
// compatible_slots(cells)), which is replaced by the estimate (0 off those
// haplotypes). Uses settings.tolerance, max_passes and accelerate; the trace
// is workspace.trace[0] when keep_trace.
EmRun run_em(std::span<const CountedCell> cells, std::span<double> h, double sample_size,
             const EmSettings& settings, EmWorkspace& workspace);

// The haplotypes that some phase of some cell holds, ascending, without repeats.
std::vector<HaplotypeSlot> compatible_slots(std::span<const CountedCell> cells);

}  // namespace hapdis
