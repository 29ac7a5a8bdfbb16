// The converged, multi-start EM of em_converge.h. Internally the compatible
// haplotypes are numbered 0..m-1 (the cells are copied with these numbers), so
// that every loop over frequencies is a contiguous loop of length m.
#include "core/em_converge.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/random.h"

namespace hapdis {

namespace {

// Logliks closer than SAME_MAXIMUM, or than SAME_MAXIMUM_RELATIVE times the
// loglik's magnitude where that is wider, belong to the same maximum
// (best_hits): a loglik of 2e6 is a sum whose rounding and convergence error
// alone exceed 1e-6.
constexpr double SAME_MAXIMUM = 1e-6;
constexpr double SAME_MAXIMUM_RELATIVE = 1e-9;
// SQUAREM's step-length bound starts at 1 (a plain double EM step) and grows
// or shrinks by this factor (Varadhan & Roland's mstep).
constexpr double STEP_FACTOR = 4;
// An extrapolated frequency at or below 0 becomes this fraction of its value
// after two EM steps: it belongs to a haplotype on its way to 0, and it must
// stay positive so that the EM can still raise it.
constexpr double NEGATIVE_FLOOR = 0.01;
// The kept start continues until a cycle changes the loglik by at most this
// fraction of the tolerance and no frequency by more than POLISH_STEP in one
// EM step: where the likelihood is flat along a ridge of rare haplotypes, a
// start that met the tolerance may still be 1e-3 away from the maximum in D',
// and only the kept estimate's statistics are reported.
constexpr double POLISH_FACTOR = 1e-2;
constexpr double POLISH_STEP = 1e-10;
// The weight of the random draw in a random start (random_start).
constexpr double RANDOM_SHARE = 0.6;

// The cells with their haplotypes renumbered densely.
struct DensePair {
  std::span<const CountedCell> cells;  // slots are indices into the m compatible haplotypes
  std::size_t m;                       // compatible haplotypes
  double sample_size;                  // individuals, the sum of the counts
  bool ambiguous;                      // some cell is heterozygous at both loci
};

// Fills workspace.slots (the compatible haplotypes, ascending) and
// workspace.dense_cells (the cells with slot slots[k] renumbered k).
DensePair make_dense(std::span<const CountedCell> cells, std::size_t size, double sample_size,
                     EmWorkspace& workspace) {
  std::vector<HaplotypeSlot>& index = workspace.dense_index;
  index.assign(size, NO_SLOT);
  for (const CountedCell& cell : cells) {
    for (const HaplotypeSlot s : {cell.ac, cell.bd, cell.ad, cell.bc}) {
      if (s != NO_SLOT) index[s] = 0;
    }
  }
  workspace.slots.clear();
  for (std::size_t s = 0; s < size; ++s) {
    if (index[s] == NO_SLOT) continue;
    index[s] = static_cast<HaplotypeSlot>(workspace.slots.size());
    workspace.slots.push_back(static_cast<HaplotypeSlot>(s));
  }
  workspace.dense_cells.clear();
  bool ambiguous = false;
  for (const CountedCell& cell : cells) {
    CountedCell dense = cell;
    dense.ac = index[cell.ac];
    dense.bd = index[cell.bd];
    if (cell.ad != NO_SLOT) {
      dense.ad = index[cell.ad];
      dense.bc = index[cell.bc];
      ambiguous = true;
    }
    workspace.dense_cells.push_back(dense);
  }
  return {workspace.dense_cells, workspace.slots.size(), sample_size, ambiguous};
}

// One E-step at `from` and the maximisation into `to`: returns the loglik of
// `from` when WithLoglik (else 0).
template <bool WithLoglik>
double em_pass(const DensePair& pair, const double* from, double* to, double* expected) {
  std::fill(expected, expected + pair.m, 0.0);
  const double loglik = expectation_step<WithLoglik>(pair.cells, from, expected);
  for (std::size_t k = 0; k < pair.m; ++k) to[k] = expected[k] / pair.sample_size * 0.5;
  return loglik;
}

bool met_tolerance(double previous, double current, double tolerance) {
  return std::fabs(current - previous) <= tolerance * std::fabs(current);
}

// Runs starts of one pair on the workspace's buffers.
class StartRunner {
 public:
  static constexpr std::size_t NEW_TRACE = static_cast<std::size_t>(-1);

  StartRunner(const DensePair& pair, const EmSettings& settings, EmWorkspace& workspace)
      : pair_(pair), settings_(settings), workspace_(workspace) {
    workspace_.buffers.assign(5 * pair.m, 0.0);
    workspace_.expected.assign(pair.m, 0.0);
  }

  // The EM from h (m frequencies, positive), which receives the estimate,
  // until a cycle changes the loglik by at most tolerance times its magnitude
  // and (when step_tolerance > 0) no frequency by more than step_tolerance in
  // one EM step, or max_passes. The path goes to a new trace, or continues
  // trace number continued_trace.
  EmRun run(std::span<double> h, double tolerance, double step_tolerance, int max_passes,
            std::size_t continued_trace = NEW_TRACE) {
    tolerance_ = tolerance;
    step_tolerance_ = step_tolerance;
    max_passes_ = max_passes;
    trace_ = nullptr;
    if (workspace_.keep_trace) {
      if (continued_trace == NEW_TRACE) workspace_.trace.emplace_back();
      trace_ = continued_trace == NEW_TRACE ? &workspace_.trace.back() : &workspace_.trace[continued_trace];
    }
    double* point[5];
    for (std::size_t b = 0; b < 5; ++b) point[b] = workspace_.buffers.data() + b * pair_.m;
    std::copy(h.begin(), h.end(), point[0]);
    EmRun result;
    const double* estimate;
    if (!pair_.ambiguous) {
      estimate = unambiguous(point, result);
    } else if (settings_.accelerate) {
      estimate = squarem(point, result);
    } else {
      estimate = plain(point, result);
    }
    std::copy(estimate, estimate + pair_.m, h.begin());
    return result;
  }

 private:
  template <bool WithLoglik>
  double pass(const double* from, double* to, EmRun& result) {
    ++result.passes;
    return em_pass<WithLoglik>(pair_, from, to, workspace_.expected.data());
  }
  void record(double loglik) {
    if (trace_ != nullptr) trace_->push_back(loglik);
  }
  // At least one EM step, so that the estimate is an M-step's (or an
  // extrapolation's) and sums to 1.
  bool budget_left(const EmRun& result) const { return result.passes < std::max(2, max_passes_); }

  // Without double heterozygotes every haplotype is counted: one step gives
  // the maximum, a second pass its loglik.
  const double* unambiguous(double** point, EmRun& result) {
    result.start_loglik = pass<true>(point[0], point[1], result);
    record(result.start_loglik);
    result.loglik = pass<true>(point[1], point[2], result);
    record(result.loglik);
    result.converged = true;
    return point[1];
  }

  // Plain EM: x_{k+1} = F(x_k) until one step changes the loglik by at most
  // the tolerance.
  const double* plain(double** point, EmRun& result) {
    double* x = point[0];
    double* y = point[1];
    double loglik_x = pass<true>(x, y, result);  // y = F(x)
    result.start_loglik = loglik_x;
    record(loglik_x);
    while (budget_left(result)) {
      const double loglik_y = pass<true>(y, x, result);  // x = F(y)
      record(loglik_y);
      std::swap(x, y);  // x is the point of loglik_y again, y = F(x)
      const bool done = met_tolerance(loglik_x, loglik_y, tolerance_) && small_step(y, x);
      loglik_x = loglik_y;
      if (done) {
        result.converged = true;
        break;
      }
    }
    result.loglik = loglik_x;
    return x;
  }

  // SQUAREM S3: from theta0, two EM steps theta1 = F(theta0), theta2 = F(theta1);
  // r = theta1 - theta0, v = theta2 - 2 theta1 + theta0, alpha = |r| / |v|
  // bounded to [1, step_max], theta' = theta0 + 2 alpha r + alpha^2 v (alpha = 1
  // gives theta2). The next cycle starts at theta' when its loglik is at least
  // that of theta0, else at theta2 (at least as good, being two EM steps), so
  // the logliks of the cycle starts never decrease. One loglik per cycle: the
  // E-step at the new start gives its loglik and the next cycle's theta1 at
  // once. The tolerance applies to the change from one cycle start to the next.
  const double* squarem(double** point, EmRun& result) {
    double* theta0 = point[0];
    double* theta1 = point[1];
    double* theta2 = point[2];
    double* jump = point[3];
    double* after_jump = point[4];
    double step_max = 1;
    double loglik0 = pass<true>(theta0, theta1, result);
    result.start_loglik = loglik0;
    record(loglik0);
    while (budget_left(result)) {
      pass<false>(theta1, theta2, result);
      if (!budget_left(result)) break;
      const double alpha = extrapolate(theta0, theta1, theta2, jump, step_max);
      double loglik = pass<true>(jump, after_jump, result);
      // Also false when the loglik is -inf or NaN (a genotype of probability 0).
      if (loglik >= loglik0) {
        if (alpha == step_max) step_max = STEP_FACTOR * step_max;
        std::swap(theta0, jump);
        std::swap(theta1, after_jump);
      } else {
        if (alpha == step_max) step_max = std::max(1.0, step_max / STEP_FACTOR);
        if (!budget_left(result)) break;
        loglik = pass<true>(theta2, theta1, result);
        std::swap(theta0, theta2);
      }
      record(loglik);
      const bool done = met_tolerance(loglik0, loglik, tolerance_) && small_step(theta0, theta1);
      loglik0 = loglik;
      if (done) {
        result.converged = true;
        break;
      }
    }
    result.loglik = loglik0;
    return theta0;
  }

  // Fills jump with theta' for alpha = |r| / |v| bounded to [1, step_max],
  // every frequency positive (NEGATIVE_FLOOR) and the sum 1; returns alpha.
  double extrapolate(const double* theta0, const double* theta1, const double* theta2, double* jump,
                     double step_max) const {
    double sr2 = 0, sv2 = 0;
    for (std::size_t k = 0; k < pair_.m; ++k) {
      const double r = theta1[k] - theta0[k];
      const double v = theta2[k] - 2 * theta1[k] + theta0[k];
      sr2 = sr2 + r * r;
      sv2 = sv2 + v * v;
    }
    const double alpha = std::clamp(sv2 > 0 ? std::sqrt(sr2 / sv2) : 1.0, 1.0, step_max);
    double total = 0;
    for (std::size_t k = 0; k < pair_.m; ++k) {
      const double r = theta1[k] - theta0[k];
      const double v = theta2[k] - 2 * theta1[k] + theta0[k];
      double value = theta0[k] + 2 * alpha * r + alpha * alpha * v;
      if (!(value > 0)) value = theta2[k] * NEGATIVE_FLOOR;
      jump[k] = value;
      total = total + value;
    }
    for (std::size_t k = 0; k < pair_.m; ++k) jump[k] = jump[k] / total;
    return alpha;
  }

  // No frequency moves by more than step_tolerance_ from `from` to `to` (true when 0).
  bool small_step(const double* from, const double* to) const {
    if (step_tolerance_ <= 0) return true;
    for (std::size_t k = 0; k < pair_.m; ++k) {
      if (!(std::fabs(to[k] - from[k]) <= step_tolerance_)) return false;
    }
    return true;
  }

  const DensePair& pair_;
  const EmSettings& settings_;
  EmWorkspace& workspace_;
  std::vector<double>* trace_ = nullptr;
  double tolerance_ = 0;       // of the current run
  double step_tolerance_ = 0;  // of the current run
  int max_passes_ = 0;         // of the current run
};

// Start s >= 2: (1 - RANDOM_SHARE) times the best estimate of starts 1..s-1
// plus RANDOM_SHARE times a Dirichlet(1) draw over the m compatible
// haplotypes (independent Exp(1) draws, normalised). Haplotypes no cell holds
// never enter an E-step, and a Dirichlet(1) over all K1*K2 slots, restricted
// and renormalised, is again Dirichlet(1), so nothing is lost by drawing only
// these. Centring the draws on the best maximum found so far (an iterated
// local search) keeps much of its phase structure while moving far enough to
// leave its basin: on sparse multi-allelic pairs, where the maxima are many,
// this reaches the highest one far more often than independent draws.
void random_start(std::uint64_t seed, std::span<const double> best, std::span<double> h) {
  Xoshiro256 random(seed);
  double total = 0;
  for (double& x : h) {
    x = -std::log(random.open_uniform());
    total = total + x;
  }
  for (std::size_t k = 0; k < h.size(); ++k) h[k] = (1 - RANDOM_SHARE) * best[k] + RANDOM_SHARE * (h[k] / total);
}

// p_i q_j on the compatible haplotypes: the E-step reads no other.
void equilibrium_start(std::span<const HaplotypeSlot> slots, int k2, std::span<const double> allele_freq1,
                       std::span<const double> allele_freq2, std::span<double> h) {
  const std::size_t uk2 = static_cast<std::size_t>(k2);
  for (std::size_t k = 0; k < slots.size(); ++k) h[k] = allele_freq1[slots[k] / uk2] * allele_freq2[slots[k] % uk2];
}

std::span<double> start_freq(EmWorkspace& workspace, int start, std::size_t m) {
  return {workspace.start_freq.data() + static_cast<std::size_t>(start - 1) * m, m};
}

void scatter(std::span<const HaplotypeSlot> slots, std::span<const double> dense, std::span<double> full) {
  std::fill(full.begin(), full.end(), 0.0);
  for (std::size_t k = 0; k < slots.size(); ++k) full[slots[k]] = dense[k];
}

// The kept start, which met the tolerance, continued to POLISH_FACTOR times
// it and POLISH_STEP within what is left of the pass limit; its passes add to
// the start's.
void polish(StartRunner& runner, std::span<double> h, const EmSettings& settings, EmWorkspace& workspace, EmFit& fit) {
  const std::size_t best = static_cast<std::size_t>(fit.best_start - 1);
  EmRun& run = workspace.start_runs[best];
  const int passes_left = settings.max_passes - run.passes;
  if (!run.converged || passes_left < 2) return;
  const EmRun more = runner.run(h, settings.tolerance * POLISH_FACTOR, POLISH_STEP, passes_left,
                                workspace.keep_trace ? best : StartRunner::NEW_TRACE);
  run.passes += more.passes;
  run.loglik = more.loglik;
  fit.loglik = run.loglik;
}

}  // namespace

std::vector<HaplotypeSlot> compatible_slots(std::span<const CountedCell> cells) {
  std::size_t size = 0;
  for (const CountedCell& cell : cells) {
    for (const HaplotypeSlot s : {cell.ac, cell.bd, cell.ad, cell.bc}) {
      if (s != NO_SLOT) size = std::max(size, static_cast<std::size_t>(s) + 1);
    }
  }
  EmWorkspace workspace;
  make_dense(cells, size, 1, workspace);
  return workspace.slots;
}

EmRun run_em(std::span<const CountedCell> cells, std::span<double> h, double sample_size,
             const EmSettings& settings, EmWorkspace& workspace) {
  const DensePair pair = make_dense(cells, h.size(), sample_size, workspace);
  std::vector<double> dense(pair.m);
  for (std::size_t k = 0; k < pair.m; ++k) dense[k] = h[workspace.slots[k]];
  workspace.trace.clear();
  StartRunner runner(pair, settings, workspace);
  const EmRun result = runner.run(dense, settings.tolerance, 0, settings.max_passes);
  scatter(workspace.slots, dense, h);
  return result;
}

EmFit fit_haplotypes(std::span<const CountedCell> cells, int k1, int k2,
                     std::span<const double> allele_freq1, std::span<const double> allele_freq2,
                     double sample_size, const EmSettings& settings, EmWorkspace& workspace) {
  const std::size_t size = static_cast<std::size_t>(k1) * static_cast<std::size_t>(k2);
  const DensePair pair = make_dense(cells, size, sample_size, workspace);
  const std::size_t m = pair.m;

  EmFit fit;
  fit.trivial = sample_size <= 2 || k1 == 1 || k2 == 1;
  // Without double heterozygotes every start ends at the same counted
  // haplotypes; with at most two individuals the data say nothing about the
  // phase beyond linkage equilibrium's start.
  const int starts = (fit.trivial || !pair.ambiguous) ? 1 : std::max(1, settings.starts);
  workspace.start_freq.assign(static_cast<std::size_t>(starts) * m, 0.0);
  workspace.start_runs.assign(static_cast<std::size_t>(starts), EmRun{});
  workspace.trace.clear();

  // The best start is the one of highest loglik, the lowest index among equals.
  StartRunner runner(pair, settings, workspace);
  for (int s = 1; s <= starts; ++s) {
    const std::span<double> h = start_freq(workspace, s, m);
    if (s == 1) {
      equilibrium_start(workspace.slots, k2, allele_freq1, allele_freq2, h);
    } else {
      random_start(substream_seed(settings.seed, static_cast<std::uint64_t>(s)),
                   start_freq(workspace, fit.best_start, m), h);
    }
    const EmRun& run = workspace.start_runs[static_cast<std::size_t>(s - 1)] =
        runner.run(h, settings.tolerance, 0, settings.max_passes);
    if (run.converged) ++fit.starts_converged;
    if (s == 1 || run.loglik > fit.loglik) {
      fit.loglik = run.loglik;
      fit.best_start = s;
    }
  }
  if (pair.ambiguous) polish(runner, start_freq(workspace, fit.best_start, m), settings, workspace, fit);
  fit.loglik_le = workspace.start_runs[0].start_loglik;
  fit.starts = starts;

  const EmRun& best = workspace.start_runs[static_cast<std::size_t>(fit.best_start - 1)];
  fit.passes = best.passes;
  fit.converged = best.converged;
  const std::span<const double> best_freq = start_freq(workspace, fit.best_start, m);
  const double same = std::max(SAME_MAXIMUM, SAME_MAXIMUM_RELATIVE * std::fabs(fit.loglik));
  for (int s = 1; s <= starts; ++s) {
    const EmRun& run = workspace.start_runs[static_cast<std::size_t>(s - 1)];
    if (!(run.loglik >= fit.loglik - same)) continue;
    ++fit.best_hits;
    const std::span<const double> h = start_freq(workspace, s, m);
    for (std::size_t k = 0; k < m; ++k) fit.best_spread = std::max(fit.best_spread, std::fabs(h[k] - best_freq[k]));
  }
  fit.haplotype_freq.assign(size, 0.0);
  scatter(workspace.slots, best_freq, fit.haplotype_freq);
  return fit;
}

EmFit fit_haplotypes(std::span<const CountedCell> cells, int k1, int k2,
                     std::span<const double> allele_freq1, std::span<const double> allele_freq2,
                     double sample_size, const EmSettings& settings) {
  EmWorkspace workspace;
  return fit_haplotypes(cells, k1, k2, allele_freq1, allele_freq2, sample_size, settings, workspace);
}

}  // namespace hapdis
