// The converged, multi-start EM of em_converge.h. Internally the compatible
// haplotypes are numbered 0..m-1 (the cells are copied with these numbers), so
// that every loop over frequencies is a contiguous loop of length m.
#include "core/em_converge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#include "core/random.h"

namespace hapdis {

namespace {

// Logliks closer than SAME_MAXIMUM, or than SAME_MAXIMUM_RELATIVE times the
// loglik's magnitude where that is wider, belong to the same maximum
// (best_hits): a loglik of 2e6 is a sum whose rounding and convergence error
// alone exceed 1e-6.
constexpr double SAME_MAXIMUM = 1e-6;
constexpr double SAME_MAXIMUM_RELATIVE = 1e-9;
// Random starts are drawn and judged in batches of this many (the first
// batch holds linkage equilibrium's start and START_BATCH - 1 random ones).
constexpr int START_BATCH = 10;
// The first batch is also judged after its first FIRST_LOOK starts, all of
// independent origin: where linkage equilibrium and four independent draws
// reach the same maximum, five more rarely find another (the replay against
// haplo.em's maxima: bench/em_peers.cpp, figures in docs/performance.md).
constexpr int FIRST_LOOK = 5;
// A start that met the tolerance may still lie this far below the maximum it
// climbs (1e-5, or 1e-8 of the loglik's magnitude where that is wider): where
// the EM converges slowly, steps of 1e-7 add up to some 1e-5. Within it a
// start counts as having returned to the best when the search decides
// whether to draw another batch.
constexpr double RETURNED = 1e-5;
constexpr double RETURNED_RELATIVE = 1e-8;
// SQUAREM's step-length bound starts at 1 (a plain double EM step) and grows
// or shrinks by this factor (Varadhan & Roland's mstep).
constexpr double STEP_FACTOR = 4;
// An extrapolated frequency at or below 0 becomes this fraction of its value
// after two EM steps: it belongs to a haplotype on its way to 0, and it must
// stay positive so that the EM can still raise it. (A frequency that both EM
// steps lowered and that the extrapolation would raise above theta2 keeps
// theta2: see extrapolate.)
constexpr double NEGATIVE_FLOOR = 0.01;
// The kept start continues until a cycle changes the loglik by at most this
// fraction of the tolerance and no frequency by more than POLISH_STEP in one
// EM step: where the likelihood is flat along a ridge of rare haplotypes, a
// start that met the tolerance may still be 1e-3 away from the maximum in D',
// and only the kept estimate's statistics are reported.
constexpr double POLISH_FACTOR = 1e-2;
constexpr double POLISH_STEP = 1e-10;
// Two estimates at the best loglik, each polished, are different maxima when
// some haplotype frequency differs by more than this: polishing leaves a
// start within about 1e-8 of its maximum, while phasing one individual of
// 10,000 the other way moves frequencies by 1 / (2n) = 5e-5.
constexpr double DISTINCT_MAXIMA = 1e-6;
// The weight of the random draw in a random start centred on the best so far
// (random_start), and how many of each batch after the first are independent
// draws instead: without them, a pair whose first maximum holds most draws
// around it (the shipped example's b-drb1, a-c) often ends the search there.
constexpr double RANDOM_SHARE = 0.6;
constexpr int INDEPENDENT_STARTS = 2;

// The cells with their haplotypes renumbered densely and split by kind. Only
// a double heterozygote's haplotypes depend on the frequencies; every other
// cell adds the same counts at every E-step (`fixed`) and, to the loglik,
// its count times ln of 2 h h' or h^2: sum_k fixed_k ln h_k plus count ln 2
// for each cell of two distinct haplotypes (`loglik_constant`).
struct DensePair {
  std::span<const EmWorkspace::PhaseCell> phased;  // double heterozygotes, dense indices
  std::span<const double> fixed;                   // m: haplotype counts of the other cells
  std::span<const double> fixed_share;             // m: the same over 2n
  std::span<const HaplotypeSlot> fixed_slots;      // the k with fixed_k > 0
  double loglik_constant;                          // ln 2 times the counts of cells with two distinct haplotypes
  std::size_t m;                                   // compatible haplotypes
  double sample_size;                              // individuals, the sum of the counts
  bool ambiguous;                                  // some cell is heterozygous at both loci
};

// Fills workspace.slots (the compatible haplotypes, ascending), the double
// heterozygotes with slot slots[k] renumbered k, and the counts of the others.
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
  const std::size_t m = workspace.slots.size();
  const double scale = 0.5 / sample_size;
  workspace.phased.clear();
  workspace.fixed.assign(m, 0.0);
  double two_haplotype_count = 0;
  for (const CountedCell& cell : cells) {
    const HaplotypeSlot ac = index[cell.ac];
    const HaplotypeSlot bd = index[cell.bd];
    if (cell.ad != NO_SLOT) {
      workspace.phased.push_back({cell.count, cell.count * scale, ac, bd, index[cell.ad], index[cell.bc]});
      two_haplotype_count = two_haplotype_count + cell.count;
    } else {
      workspace.fixed[ac] = workspace.fixed[ac] + cell.count;
      workspace.fixed[bd] = workspace.fixed[bd] + cell.count;
      if (ac != bd) two_haplotype_count = two_haplotype_count + cell.count;
    }
  }
  workspace.fixed_slots.clear();
  workspace.fixed_share.resize(m);
  for (std::size_t k = 0; k < m; ++k) {
    if (workspace.fixed[k] > 0) workspace.fixed_slots.push_back(static_cast<HaplotypeSlot>(k));
    workspace.fixed_share[k] = workspace.fixed[k] * scale;
  }
  return {workspace.phased,
          workspace.fixed,
          workspace.fixed_share,
          workspace.fixed_slots,
          two_haplotype_count * std::log(2.0),
          m,
          sample_size,
          !workspace.phased.empty()};
}

// sum ln x over the factors added, as the log of their product kept as a
// mantissa in [1, 2) and a binary exponent: one log per loglik instead of one
// per genotype. Factors are multiplied in groups of LOG_GROUP as they come; a
// group whose product leaves the normal doubles (a factor 0, tiny, infinite
// or NaN) adds the logs of its factors instead, so that 0 still gives -inf
// and NaN NaN.
class LogProduct {
 public:
  static constexpr std::size_t LOG_GROUP = 8;

  void add(double x) {
    group_[held_++] = x;
    product_ *= x;
    if (held_ == LOG_GROUP) end_group();
  }
  // x^count as one factor when count is a whole number up to 8 and the power
  // a normal double; else count ln x goes to `outside`.
  void add_power(double x, double count, double& outside) {
    if (count == 1) {
      add(x);
      return;
    }
    if (count > 1 && count <= 8 && count == std::floor(count)) {
      double power = x;
      for (double c = 1; c < count; ++c) power *= x;
      if (power >= std::numeric_limits<double>::min() && power <= std::numeric_limits<double>::max()) {
        add(power);
        return;
      }
    }
    outside += count * std::log(x);
  }
  double log() {
    end_group();
    return (std::log(mantissa_) + static_cast<double>(exponent_) * std::numbers::ln2) + outside_;
  }

 private:
  static constexpr std::uint64_t EXPONENT_BITS = std::uint64_t{0x7ff} << 52;
  static constexpr std::uint64_t ONE = std::uint64_t{1023} << 52;

  // Moves the binary exponent of a normal y into exponent_, leaving y in [1, 2).
  double split(double y) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(y);
    exponent_ += static_cast<std::int64_t>((bits & EXPONENT_BITS) >> 52) - 1023;
    return std::bit_cast<double>((bits & ~EXPONENT_BITS) | ONE);
  }
  static bool normal(double y) {
    const std::uint64_t biased = std::bit_cast<std::uint64_t>(y) & EXPONENT_BITS;
    return biased != 0 && biased != EXPONENT_BITS;
  }
  void end_group() {
    if (held_ == 0) return;
    if (normal(product_)) {
      mantissa_ = split(mantissa_ * split(product_));
    } else {
      for (std::size_t g = 0; g < held_; ++g) outside_ += std::log(group_[g]);
    }
    held_ = 0;
    product_ = 1;
  }

  double group_[LOG_GROUP];
  std::size_t held_ = 0;
  double product_ = 1;
  double mantissa_ = 1;
  std::int64_t exponent_ = 0;
  double outside_ = 0;
};

// One E-step at `from` and the maximisation into `to`: returns the loglik of
// `from` when WithLoglik (else 0). A double heterozygote of phases
// p1 = h h' and p2 (the factors 2 cancel) adds share p1 / (p1 + p2) to the
// frequency of each haplotype of phase 1, share being its count over 2n, with
// one division per cell; the other cells add their fixed_share. The counts
// are divided by 2n once, in make_dense, instead of the expected counts at
// every pass: a loop over the m frequencies less.
template <bool WithLoglik>
double em_pass(const DensePair& pair, const double* from, double* to) {
  std::copy(pair.fixed_share.begin(), pair.fixed_share.end(), to);
  LogProduct product;
  double outside = 0;
  for (const EmWorkspace::PhaseCell& cell : pair.phased) {
    const double p1 = from[cell.ac] * from[cell.bd];
    const double p2 = from[cell.ad] * from[cell.bc];
    const double p = p1 + p2;
    const double share = cell.share / p;
    const double w1 = p1 * share;
    const double w2 = p2 * share;
    to[cell.ac] += w1;
    to[cell.bd] += w1;
    to[cell.ad] += w2;
    to[cell.bc] += w2;
    if constexpr (WithLoglik) product.add_power(p, cell.count, outside);
  }
  double loglik = 0;
  if constexpr (WithLoglik) {
    for (const HaplotypeSlot k : pair.fixed_slots) product.add_power(from[k], pair.fixed[k], outside);
    loglik = (product.log() + outside) + pair.loglik_constant;
  }
  return loglik;
}

// Two doubles in one vector register (SSE2 on x86-64, NEON on arm64): each
// lane does the IEEE operations of the scalar expression, so a loop over
// pairs of frequencies gives the numbers of the loop over single ones.
using DoublePair = double __attribute__((vector_size(16)));
inline DoublePair load(const double* x) {
  DoublePair pair;
  std::memcpy(&pair, x, sizeof pair);
  return pair;
}
inline void store(double* x, DoublePair pair) { std::memcpy(x, &pair, sizeof pair); }

bool met_tolerance(double previous, double current, double tolerance) {
  return std::fabs(current - previous) <= tolerance * std::fabs(current);
}

// Runs starts of one pair on the workspace's buffers.
class StartRunner {
 public:
  StartRunner(const DensePair& pair, const EmSettings& settings, EmScratch& scratch)
      : pair_(pair), settings_(settings), scratch_(scratch) {
    // Every buffer is written before it is read.
    scratch_.buffers.resize(5 * pair.m);
  }

  // The EM from h (m frequencies, positive), which receives the estimate,
  // until a cycle changes the loglik by at most tolerance times its magnitude
  // and (when step_tolerance > 0) no frequency by more than step_tolerance in
  // one EM step, or max_passes. The logliks of the path go to `trace` when
  // it is not null.
  EmRun run(std::span<double> h, double tolerance, double step_tolerance, int max_passes,
            std::vector<double>* trace) {
    tolerance_ = tolerance;
    step_tolerance_ = step_tolerance;
    max_passes_ = max_passes;
    trace_ = trace;
    double* point[5];
    for (std::size_t b = 0; b < 5; ++b) point[b] = scratch_.buffers.data() + b * pair_.m;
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

  // A run of squarem continued at the start of a cycle, as run would go on
  // from there (settings' tolerance and max_passes): theta0 and theta1 =
  // F(theta0) are in buffer(0) and buffer(1), `result` holds the run so far.
  // The estimate goes to h.
  EmRun resume(std::span<double> h, double loglik0, double step_max, EmRun result, std::vector<double>* trace) {
    tolerance_ = settings_.tolerance;
    step_tolerance_ = 0;
    max_passes_ = settings_.max_passes;
    trace_ = trace;
    double* point[5];
    for (std::size_t b = 0; b < 5; ++b) point[b] = buffer(b);
    const double* estimate = squarem_cycles(point, result, loglik0, step_max);
    std::copy(estimate, estimate + pair_.m, h.begin());
    return result;
  }
  double* buffer(std::size_t b) { return scratch_.buffers.data() + b * pair_.m; }

 private:
  template <bool WithLoglik>
  double pass(const double* from, double* to, EmRun& result) {
    ++result.passes;
    return em_pass<WithLoglik>(pair_, from, to);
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
  // The estimate returned is theta1 = F(theta0), at least as likely as
  // theta0 (whose loglik is the run's): an M-step, whose margins are the
  // allele frequencies to rounding, where an extrapolated theta0 carries the
  // rounding of alpha^2 v into them.
  const double* squarem(double** point, EmRun& result) {
    const double loglik0 = pass<true>(point[0], point[1], result);
    result.start_loglik = loglik0;
    record(loglik0);
    return squarem_cycles(point, result, loglik0, 1);
  }

  // The cycles of squarem from a cycle start theta0 = point[0] of loglik
  // loglik0, with theta1 = F(theta0) in point[1] and the step bound step_max.
  const double* squarem_cycles(double** point, EmRun& result, double loglik0, double step_max) {
    double* theta0 = point[0];
    double* theta1 = point[1];
    double* theta2 = point[2];
    double* jump = point[3];
    double* after_jump = point[4];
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
    return theta1;
  }

  // Fills jump with theta' for alpha = |r| / |v| bounded to [1, step_max],
  // every frequency positive (NEGATIVE_FLOOR) and the sum 1; returns alpha.
  // alpha is one step length for all the frequencies, set by those that move
  // most. A rare haplotype that the EM lowers step by step, by a factor rho
  // (theta0 = x, theta1 = rho x, theta2 = rho^2 x), goes to
  // x (1 - alpha (1 - rho))^2, which for alpha > (1 + rho) / (1 - rho) lies
  // above rho^2 x again, above x for alpha > 2 / (1 - rho): the long step
  // undoes what the EM steps did for it. Such a frequency keeps theta2, the
  // value the two EM steps gave it: the maxima reached stay as they were and
  // the slow climbs of starts that end on a ridge of rare haplotypes are
  // shorter (bench/em_peers.cpp; figures in docs/performance.md).
  // The sums run in four interleaved parts, so that the additions overlap:
  // part g takes the k with k % 4 == g, two of them in each DoublePair.
  double extrapolate(const double* theta0, const double* theta1, const double* theta2, double* jump,
                     double step_max) const {
    const std::size_t m = pair_.m;
    const std::size_t whole = m - m % 4;  // the frequencies of the interleaved parts
    DoublePair sr2[2] = {}, sv2[2] = {};
    for (std::size_t k = 0; k < whole; k += 4) {
      for (std::size_t half = 0; half < 2; ++half) {
        const std::size_t at = k + 2 * half;
        const DoublePair r = load(theta1 + at) - load(theta0 + at);
        const DoublePair v = load(theta2 + at) - 2 * load(theta1 + at) + load(theta0 + at);
        sr2[half] += r * r;
        sv2[half] += v * v;
      }
    }
    double r2_part[4] = {sr2[0][0], sr2[0][1], sr2[1][0], sr2[1][1]};
    double v2_part[4] = {sv2[0][0], sv2[0][1], sv2[1][0], sv2[1][1]};
    for (std::size_t k = whole; k < m; ++k) {
      const double r = theta1[k] - theta0[k];
      const double v = theta2[k] - 2 * theta1[k] + theta0[k];
      r2_part[0] += r * r;
      v2_part[0] += v * v;
    }
    const double r2 = (r2_part[0] + r2_part[1]) + (r2_part[2] + r2_part[3]);
    const double v2 = (v2_part[0] + v2_part[1]) + (v2_part[2] + v2_part[3]);
    const double alpha = std::clamp(v2 > 0 ? std::sqrt(r2 / v2) : 1.0, 1.0, step_max);
    DoublePair sum[2] = {};
    for (std::size_t k = 0; k < whole; k += 4) {
      for (std::size_t half = 0; half < 2; ++half) {
        const std::size_t at = k + 2 * half;
        const DoublePair t0 = load(theta0 + at), t1 = load(theta1 + at), t2 = load(theta2 + at);
        const DoublePair r = t1 - t0;
        const DoublePair v = t2 - 2 * t1 + t0;
        const DoublePair value = t0 + 2 * alpha * r + alpha * alpha * v;
        const DoublePair kept = (t0 > t1 && t1 > t2 && value > t2) ? t2 : value;
        const DoublePair floored = kept > 0 ? kept : t2 * NEGATIVE_FLOOR;
        store(jump + at, floored);
        sum[half] += floored;
      }
    }
    double total[4] = {sum[0][0], sum[0][1], sum[1][0], sum[1][1]};
    for (std::size_t k = whole; k < m; ++k) {
      const double r = theta1[k] - theta0[k];
      const double v = theta2[k] - 2 * theta1[k] + theta0[k];
      const double value = theta0[k] + 2 * alpha * r + alpha * alpha * v;
      const bool lowered = theta0[k] > theta1[k] && theta1[k] > theta2[k];
      const double kept = lowered && value > theta2[k] ? theta2[k] : value;
      const double floored = kept > 0 ? kept : theta2[k] * NEGATIVE_FLOOR;
      jump[k] = floored;
      total[0] += floored;
    }
    const double scale = 1 / ((total[0] + total[1]) + (total[2] + total[3]));
    for (std::size_t k = 0; k < m; ++k) jump[k] *= scale;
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
  EmScratch& scratch_;
  std::vector<double>* trace_ = nullptr;
  double tolerance_ = 0;       // of the current run
  double step_tolerance_ = 0;  // of the current run
  int max_passes_ = 0;         // of the current run
};

// Two starts of squarem at once, one in each lane of a DoublePair: the
// frequencies of both interleaved (frequency k of lane L at 2 k + L), so that
// an E-step walks the cells once for both and each gather, each addition and
// the division serve two starts. Every lane does the IEEE operations of
// StartRunner's squarem in the same order, so each start ends with the
// numbers it would have alone. The lanes run in step while each has a whole
// cycle of budget left; a lane whose start ends takes the next one of the
// queue, and the start left when the queue is empty goes on alone in a
// StartRunner.
class PairedRunner {
 public:
  PairedRunner(const DensePair& pair, const EmSettings& settings, EmScratch& scratch)
      : pair_(pair), settings_(settings), scratch_(scratch) {
    scratch_.lanes.resize(6 * 2 * pair.m);
  }

  // One start of the queue: its frequencies (in, and the estimate out), its run and its trace (or null).
  struct Start {
    std::span<double> h;
    EmRun* run;
    std::vector<double>* trace;
  };

  // Runs the starts as StartRunner::run would, each with its own numbers:
  // two at a time, a lane that ends taking the next start of the queue, and
  // the last one left going on alone.
  void run(std::span<const Start> queue) {
    const std::size_t m = pair_.m;
    double* buffer[6];
    for (std::size_t b = 0; b < 6; ++b) buffer[b] = scratch_.lanes.data() + b * 2 * m;
    double* theta0 = buffer[0];
    double* theta1 = buffer[1];
    double* theta2 = buffer[2];
    double* jump = buffer[3];
    double* after_jump = buffer[4];
    double* other = buffer[5];
    std::size_t next = 0;
    const Start* lane_start[2] = {nullptr, nullptr};
    double loglik0[2] = {0, 0};
    double step_max[2] = {1, 1};
    const int budget = std::max(2, settings_.max_passes);
    // The first pass of a start, alone (the numbers of the lanes' pass), into lane `lane`.
    const auto begin = [&](std::size_t lane) {
      lane_start[lane] = nullptr;
      if (next == queue.size()) return;
      const Start& start = queue[next++];
      lane_start[lane] = &start;
      StartRunner alone(pair_, settings_, scratch_);
      double* const alone0 = alone.buffer(0);
      double* const alone1 = alone.buffer(1);
      std::copy(start.h.begin(), start.h.end(), alone0);
      *start.run = EmRun{};
      start.run->passes = 1;
      loglik0[lane] = em_pass<true>(pair_, alone0, alone1);
      start.run->start_loglik = loglik0[lane];
      record(start.trace, loglik0[lane]);
      step_max[lane] = 1;
      for (std::size_t k = 0; k < m; ++k) {
        theta0[2 * k + lane] = alone0[k];
        theta1[2 * k + lane] = alone1[k];
      }
    };
    // The rest of lane `lane`'s start alone (StartRunner::resume), from the top of a cycle.
    const auto finish_alone = [&](std::size_t lane) {
      const Start& start = *lane_start[lane];
      StartRunner alone(pair_, settings_, scratch_);
      double* const alone0 = alone.buffer(0);
      double* const alone1 = alone.buffer(1);
      for (std::size_t k = 0; k < m; ++k) {
        alone0[k] = theta0[2 * k + lane];
        alone1[k] = theta1[2 * k + lane];
      }
      *start.run = alone.resume(start.h, loglik0[lane], step_max[lane], *start.run, start.trace);
    };
    begin(0);
    begin(1);
    while (lane_start[0] != nullptr && lane_start[1] != nullptr) {
      // A cycle takes at most three passes: a lane with fewer left ends
      // alone, so that no budget test inside the cycle can end a lane's run.
      bool short_of_budget = false;
      for (std::size_t lane = 0; lane < 2; ++lane) {
        if (lane_start[lane]->run->passes + 3 > budget) {
          finish_alone(lane);
          begin(lane);
          short_of_budget = true;
        }
      }
      if (short_of_budget) continue;
      EmRun* const result[2] = {lane_start[0]->run, lane_start[1]->run};
      pass<false>(theta1, theta2, nullptr);
      double alpha[2];
      extrapolate(theta0, theta1, theta2, jump, step_max, alpha);
      double loglik[2];
      pass<true>(jump, after_jump, loglik);
      bool accepted[2];
      for (std::size_t lane = 0; lane < 2; ++lane) {
        result[lane]->passes += 2;
        accepted[lane] = loglik[lane] >= loglik0[lane];
        if (alpha[lane] == step_max[lane]) {
          step_max[lane] = accepted[lane] ? STEP_FACTOR * step_max[lane] : std::max(1.0, step_max[lane] / STEP_FACTOR);
        }
      }
      if (accepted[0] && accepted[1]) {
        std::swap(theta0, jump);
        std::swap(theta1, after_jump);
      } else if (!accepted[0] && !accepted[1]) {
        pass<true>(theta2, theta1, loglik);
        ++result[0]->passes;
        ++result[1]->passes;
        std::swap(theta0, theta2);
      } else {
        // One lane falls back to theta2 and F(theta2), the other takes the jump.
        const std::size_t back = accepted[0] ? 1 : 0;
        double fallback[2];
        pass<true>(theta2, other, fallback);
        ++result[back]->passes;
        loglik[back] = fallback[back];
        std::swap(theta0, jump);
        std::swap(theta1, after_jump);
        for (std::size_t k = 0; k < m; ++k) {
          theta0[2 * k + back] = theta2[2 * k + back];
          theta1[2 * k + back] = other[2 * k + back];
        }
      }
      for (std::size_t lane = 0; lane < 2; ++lane) {
        record(lane_start[lane]->trace, loglik[lane]);
        const bool done = met_tolerance(loglik0[lane], loglik[lane], settings_.tolerance);
        loglik0[lane] = loglik[lane];
        if (!done) continue;
        result[lane]->converged = true;
        result[lane]->loglik = loglik0[lane];
        for (std::size_t k = 0; k < m; ++k) lane_start[lane]->h[k] = theta1[2 * k + lane];
        begin(lane);
      }
    }
    for (std::size_t lane = 0; lane < 2; ++lane) {
      if (lane_start[lane] != nullptr) finish_alone(lane);
    }
  }

 private:
  static void record(std::vector<double>* trace, double loglik) {
    if (trace != nullptr) trace->push_back(loglik);
  }

  // em_pass on both lanes: the logliks of `from` go to loglik[0] and [1] when WithLoglik.
  template <bool WithLoglik>
  void pass(const double* from, double* to, double* loglik) const {
    const std::size_t m = pair_.m;
    for (std::size_t k = 0; k < m; ++k) store(to + 2 * k, DoublePair{pair_.fixed_share[k], pair_.fixed_share[k]});
    LogProduct product[2];
    double outside[2] = {0, 0};
    for (const EmWorkspace::PhaseCell& cell : pair_.phased) {
      const DoublePair p1 = load(from + 2 * cell.ac) * load(from + 2 * cell.bd);
      const DoublePair p2 = load(from + 2 * cell.ad) * load(from + 2 * cell.bc);
      const DoublePair p = p1 + p2;
      const DoublePair share = cell.share / p;
      const DoublePair w1 = p1 * share;
      const DoublePair w2 = p2 * share;
      store(to + 2 * cell.ac, load(to + 2 * cell.ac) + w1);
      store(to + 2 * cell.bd, load(to + 2 * cell.bd) + w1);
      store(to + 2 * cell.ad, load(to + 2 * cell.ad) + w2);
      store(to + 2 * cell.bc, load(to + 2 * cell.bc) + w2);
      if constexpr (WithLoglik) {
        product[0].add_power(p[0], cell.count, outside[0]);
        product[1].add_power(p[1], cell.count, outside[1]);
      }
    }
    if constexpr (WithLoglik) {
      for (std::size_t lane = 0; lane < 2; ++lane) {
        for (const HaplotypeSlot k : pair_.fixed_slots) {
          product[lane].add_power(from[2 * k + lane], pair_.fixed[k], outside[lane]);
        }
        loglik[lane] = (product[lane].log() + outside[lane]) + pair_.loglik_constant;
      }
    }
  }

  // StartRunner::extrapolate on both lanes, each with its own alpha: the
  // sums in the same four parts (frequency k in part k % 4, those after the
  // last whole four in part 0).
  void extrapolate(const double* theta0, const double* theta1, const double* theta2, double* jump,
                   const double* step_max, double* alpha) const {
    const std::size_t m = pair_.m;
    const std::size_t whole = m - m % 4;
    DoublePair r2_part[4] = {}, v2_part[4] = {};
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t part = k < whole ? k % 4 : 0;
      const DoublePair t0 = load(theta0 + 2 * k), t1 = load(theta1 + 2 * k), t2 = load(theta2 + 2 * k);
      const DoublePair r = t1 - t0;
      const DoublePair v = t2 - 2 * t1 + t0;
      r2_part[part] += r * r;
      v2_part[part] += v * v;
    }
    const DoublePair r2 = (r2_part[0] + r2_part[1]) + (r2_part[2] + r2_part[3]);
    const DoublePair v2 = (v2_part[0] + v2_part[1]) + (v2_part[2] + v2_part[3]);
    for (std::size_t lane = 0; lane < 2; ++lane) {
      alpha[lane] = std::clamp(v2[lane] > 0 ? std::sqrt(r2[lane] / v2[lane]) : 1.0, 1.0, step_max[lane]);
    }
    const DoublePair two_a = {2 * alpha[0], 2 * alpha[1]};
    const DoublePair a_a = {alpha[0] * alpha[0], alpha[1] * alpha[1]};
    DoublePair total_part[4] = {};
    for (std::size_t k = 0; k < m; ++k) {
      const std::size_t part = k < whole ? k % 4 : 0;
      const DoublePair t0 = load(theta0 + 2 * k), t1 = load(theta1 + 2 * k), t2 = load(theta2 + 2 * k);
      const DoublePair r = t1 - t0;
      const DoublePair v = t2 - 2 * t1 + t0;
      const DoublePair value = t0 + two_a * r + a_a * v;
      const DoublePair kept = (t0 > t1 && t1 > t2 && value > t2) ? t2 : value;
      const DoublePair floored = kept > 0 ? kept : t2 * NEGATIVE_FLOOR;
      store(jump + 2 * k, floored);
      total_part[part] += floored;
    }
    const DoublePair total = (total_part[0] + total_part[1]) + (total_part[2] + total_part[3]);
    const DoublePair scale = {1 / total[0], 1 / total[1]};
    for (std::size_t k = 0; k < m; ++k) store(jump + 2 * k, load(jump + 2 * k) * scale);
  }

  const DensePair& pair_;
  const EmSettings& settings_;
  EmScratch& scratch_;
};

// A random start: (1 - share) times a centre (the best estimate so far) plus
// share times a Dirichlet(1) draw over the m compatible haplotypes
// (independent Exp(1) draws, normalised). Haplotypes no cell holds never
// enter an E-step, and a Dirichlet(1) over all K1*K2 slots, restricted and
// renormalised, is again Dirichlet(1), so nothing is lost by drawing only
// these. Centring the draws on the best maximum found so far (an iterated
// local search, share RANDOM_SHARE) keeps much of its phase structure while
// moving far enough to leave its basin: on sparse multi-allelic pairs, where
// the maxima are many, this reaches the highest one far more often than
// independent draws (share 1), which in turn reach maxima whose basins lie
// far from the first ones found.
void random_start(std::uint64_t seed, std::span<const double> centre, double share, std::span<double> h) {
  Xoshiro256 random(seed);
  double total = 0;
  for (double& x : h) {
    x = -std::log(random.open_uniform());
    total = total + x;
  }
  if (share == 1) {  // the same numbers as the mixture below, without reading the centre
    for (double& x : h) x = x / total;
    return;
  }
  for (std::size_t k = 0; k < h.size(); ++k) h[k] = (1 - share) * centre[k] + share * (h[k] / total);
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

// A pair with a single double-heterozygous genotype (every ambiguous 2 x 2
// pair) has one free parameter: the share w of that cell's n individuals given
// phase 1. Its M-steps are the line of haplotype counts x_k(w) = F_k + n w on
// ac and bd, F_k + n (1 - w) on ad and bc, F_k elsewhere (over 2N), with F
// the counts of the other cells. Every maximum of the likelihood is an EM
// fixed point, so it lies on this line, where
//   L(w)   = const + sum_k F_k ln x_k + n ln q,   q = x_ac x_bd + x_ad x_bc,
//   L'(w)  = n (F_ac / x_ac + F_bd / x_bd - F_ad / x_ad - F_bc / x_bc + n s / q),
//   L''(w) = -n^2 (sum_k F_k / x_k^2) + n^3 (4 q - s^2) / q^2,
// s = x_ac + x_bd - x_ad - x_bc, q > 0 on all of [0, 1]; terms with F_k = 0
// are absent (Gaunt, Rodriguez & Day, Bioinformatics 2007, solve the 2 x 2
// case as a cubic in the haplotype frequency).
class PhaseLine {
 public:
  explicit PhaseLine(const DensePair& pair) : cell_(pair.phased[0]), n_(cell_.count) {
    for (std::size_t t = 0; t < 4; ++t) f_[t] = pair.fixed[slot(t)];
  }

  HaplotypeSlot slot(std::size_t t) const {  // the t-th of ac, bd, ad, bc
    return t == 0 ? cell_.ac : t == 1 ? cell_.bd : t == 2 ? cell_.ad : cell_.bc;
  }
  // x_ac, x_bd, x_ad, x_bc at w.
  std::array<double, 4> counts(double w) const {
    const double one = n_ * w;
    const double two = n_ - one;
    return {f_[0] + one, f_[1] + one, f_[2] + two, f_[3] + two};
  }
  // The phase-1 share of the cell at frequencies h (dense): the E-step's w.
  double share_at(const double* h) const {
    const double p1 = h[cell_.ac] * h[cell_.bd];
    const double p2 = h[cell_.ad] * h[cell_.bc];
    return p1 / (p1 + p2);
  }
  // L'(w) / n, and L''(w) / n^2 in slope.
  double score(double w, double& slope) const {
    const std::array<double, 4> x = counts(w);
    double score = 0;
    slope = 0;
    for (std::size_t t = 0; t < 4; ++t) {
      if (f_[t] == 0) continue;
      const double ratio = f_[t] / x[t];
      score += t < 2 ? ratio : -ratio;
      slope -= ratio / x[t];
    }
    const double q = x[0] * x[1] + x[2] * x[3];
    const double s = (x[0] + x[1]) - (x[2] + x[3]);
    score += n_ * s / q;
    slope += n_ * (4 * q - s * s) / (q * q);
    return score;
  }
  double score(double w) const {
    double slope;
    return score(w, slope);
  }
  // L(to) - L(from), from the terms that differ, each as ln(1 + change / value)
  // so that a gain far below the rounding of the whole sum keeps its sign.
  double gain(double from, double to) const {
    const std::array<double, 4> x = counts(from);
    const double step = n_ * (to - from);
    double total = 0;
    for (std::size_t t = 0; t < 4; ++t) {
      if (f_[t] > 0) total += f_[t] * std::log1p((t < 2 ? step : -step) / x[t]);
    }
    const double q = x[0] * x[1] + x[2] * x[3];
    const double s = (x[0] + x[1]) - (x[2] + x[3]);
    return total + n_ * std::log1p(step * (s + 2 * step) / q);
  }

  // The maximum of L within the bracket around w0 where L' turns from
  // positive to negative, or the end of [0, 1] that L' points to: the bracket
  // grows from w0 until the score changes sign (or reaches 0 or 1), then
  // Newton steps inside it, bisecting where a step leaves it or shrinks it too
  // little, down to adjacent doubles.
  double maximum_near(double w0) const {
    double lo = w0, hi = w0;
    for (double width = 0x1p-40; lo > 0 && !(score(lo) > 0); width *= 2) lo = std::max(0.0, w0 - width);
    for (double width = 0x1p-40; hi < 1 && !(score(hi) < 0); width *= 2) hi = std::min(1.0, w0 + width);
    const bool rises = score(lo) > 0;
    const bool falls = score(hi) < 0;
    if (!rises && !falls) return gain(0, 1) > 0 ? 1.0 : 0.0;  // a minimum between two ends
    if (!rises) return 0.0;
    if (!falls) return 1.0;
    double w = std::clamp(w0, lo, hi);
    double previous_width = 2 * (hi - lo);
    while (true) {
      double slope;
      const double value = score(w, slope);
      if (value == 0) return w;
      (value > 0 ? lo : hi) = w;
      const double width = hi - lo;
      const double mid = lo + 0.5 * width;
      if (mid <= lo || mid >= hi) return std::fabs(score(lo)) <= std::fabs(score(hi)) ? lo : hi;
      const double newton = w - value / slope;
      w = (slope < 0 && newton > lo && newton < hi && width <= 0.5 * previous_width) ? newton : mid;
      previous_width = width;
    }
  }

 private:
  const EmWorkspace::PhaseCell& cell_;
  double n_;         // individuals in the double-heterozygous cell
  double f_[4] = {};  // F of ac, bd, ad, bc
};

// The kept start, which met the tolerance, continued to POLISH_FACTOR times
// it and POLISH_STEP within what is left of the pass limit; its passes add to
// the start's. Then, on a pair of one free parameter (PhaseLine), the exact
// maximum near the estimate replaces it when its loglik is not lower than
// that of the M-step at the estimate's own share, which the EM's ascent
// property puts at or above the estimate's; the loglik of the result is one
// more pass (the score along the line costs no E-step). A trivial pair keeps
// the EM's estimate from linkage equilibrium, whatever the line's maxima.
// `run` is the start's, `trace` its loglik path (or null).
void polish(StartRunner& runner, const DensePair& pair, std::span<double> h, const EmSettings& settings,
            EmScratch& scratch, EmRun& run, std::vector<double>* trace, bool trivial) {
  const int passes_left = settings.max_passes - run.passes;
  if (!run.converged || passes_left < 2) return;
  const EmRun more = runner.run(h, settings.tolerance * POLISH_FACTOR, POLISH_STEP, passes_left, trace);
  run.passes += more.passes;
  run.loglik = more.loglik;
  if (trivial || pair.phased.size() != 1 || run.passes >= settings.max_passes) return;
  const PhaseLine line(pair);
  const double w0 = line.share_at(h.data());
  if (!(w0 >= 0 && w0 <= 1)) return;  // both phases of probability 0: no line to follow
  const double w = line.maximum_near(w0);
  if (!(line.gain(w0, w) >= 0)) return;
  const std::array<double, 4> x = line.counts(w);
  const double scale = 0.5 / pair.sample_size;
  std::copy(pair.fixed_share.begin(), pair.fixed_share.end(), h.begin());
  for (std::size_t t = 0; t < 4; ++t) h[line.slot(t)] = x[t] * scale;
  ++run.passes;
  run.loglik = em_pass<true>(pair, h.data(), scratch.buffers.data());
  if (trace != nullptr) trace->push_back(run.loglik);
}

// Whether some haplotype frequency of a and b differ by more than DISTINCT_MAXIMA.
bool distinct_estimates(std::span<const double> a, std::span<const double> b) {
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::fabs(a[k] - b[k]) > DISTINCT_MAXIMA) return true;
  }
  return false;
}

// The estimates of the best hits other than the kept start's that lie at
// other maxima: each continued as the kept one was (polish), on a copy, and
// kept when it still differs from the kept estimate and from each found
// before it. In start order, dense.
std::vector<std::vector<double>> other_maxima(StartRunner& runner, const DensePair& pair, const EmSettings& settings,
                                              EmWorkspace& workspace, const EmFit& fit, int run_starts, double same) {
  const std::size_t m = pair.m;
  const std::span<const double> kept = start_freq(workspace, fit.best_start, m);
  std::vector<std::vector<double>> found;
  const auto is_new = [&](std::span<const double> h) {
    if (!distinct_estimates(h, kept)) return false;
    return std::none_of(found.begin(), found.end(), [&](const std::vector<double>& f) { return !distinct_estimates(h, f); });
  };
  std::vector<double> h(m);
  for (int s = 1; s <= run_starts; ++s) {
    EmRun run = workspace.start_runs[static_cast<std::size_t>(s - 1)];
    if (s == fit.best_start || !(run.loglik >= fit.loglik - same)) continue;
    const std::span<const double> start = start_freq(workspace, s, m);
    if (!is_new(start)) continue;
    std::copy(start.begin(), start.end(), h.begin());
    polish(runner, pair, h, settings, workspace.scratch, run, nullptr, fit.trivial);
    if (run.loglik >= fit.loglik - same && is_new(h)) found.push_back(h);
  }
  return found;
}

// sum count ln P(genotype) at the K1*K2 frequencies h, term by term in the cells' order.
double loglik_of(std::span<const CountedCell> cells, std::span<const double> h, EmWorkspace& workspace) {
  std::vector<double>& expected = workspace.scratch.expected;
  expected.assign(h.size(), 0.0);
  return expectation_step<true>(cells, h.data(), expected.data());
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
  workspace.trace.assign(workspace.keep_trace ? 1 : 0, {});
  StartRunner runner(pair, settings, workspace.scratch);
  const EmRun result = runner.run(dense, settings.tolerance, 0, settings.max_passes,
                                  workspace.keep_trace ? &workspace.trace[0] : nullptr);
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
  workspace.trace.assign(workspace.keep_trace ? static_cast<std::size_t>(starts) : 0, {});

  // Starts run in batches of START_BATCH: start 1 and nine independent draws,
  // then batches of INDEPENDENT_STARTS independent draws and draws centred on
  // the best estimate before the batch began, so that the starts of a batch
  // may run at once, on other threads (settings.threads). After each batch the
  // search ends when every start of the batch converged to the best loglik so far
  // (within RETURNED): where ten draws around the best all return to it,
  // further draws rarely leave it, while a pair of many maxima keeps drawing
  // up to settings.starts. The first batch runs in two parts, judged after
  // FIRST_LOOK starts and again, over all its starts, at its end. The best
  // start is the one of highest loglik, the lowest index among equals.
  int centre = 0;  // the start the draws of the batch are centred on
  const auto draw_start = [&](int s) {
    const std::span<double> h = start_freq(workspace, s, m);
    if (s == 1) {
      equilibrium_start(workspace.slots, k2, allele_freq1, allele_freq2, h);
    } else {
      const bool independent = s <= START_BATCH || (s - 1) % START_BATCH < INDEPENDENT_STARTS;
      random_start(substream_seed(settings.seed, static_cast<std::uint64_t>(s)),
                   independent ? std::span<const double>{} : start_freq(workspace, centre, m),
                   independent ? 1.0 : RANDOM_SHARE, h);
    }
  };
  const auto trace_of = [&](int s) {
    return workspace.keep_trace ? &workspace.trace[static_cast<std::size_t>(s - 1)] : nullptr;
  };
  // Starts s and s + 1 (when s < last) side by side where their runs are
  // SQUAREM's, which gives each the numbers of its run alone.
  const bool paired = pair.ambiguous && settings.accelerate && settings.paired_starts;
  // Starts first..last, two at a time where their runs are SQUAREM's
  // (PairedRunner), which gives each the numbers of its run alone.
  const auto run_starts_of = [&](int first, int last, EmScratch& scratch) {
    if (paired && first < last) {
      std::array<PairedRunner::Start, START_BATCH> queue;
      for (int s = first; s <= last; ++s) {
        draw_start(s);
        queue[static_cast<std::size_t>(s - first)] = {start_freq(workspace, s, m),
                                                      &workspace.start_runs[static_cast<std::size_t>(s - 1)], trace_of(s)};
      }
      PairedRunner runner(pair, settings, scratch);
      runner.run(std::span<const PairedRunner::Start>(queue.data(), static_cast<std::size_t>(last - first + 1)));
      return;
    }
    for (int s = first; s <= last; ++s) {
      draw_start(s);
      StartRunner runner(pair, settings, scratch);
      workspace.start_runs[static_cast<std::size_t>(s - 1)] =
          runner.run(start_freq(workspace, s, m), settings.tolerance, 0, settings.max_passes, trace_of(s));
    }
  };
  // On other threads, a task runs two starts (or one); here, the whole part of the batch.
  const int step = paired ? 2 : 1;
  int run_starts = 0;
  for (int first = 1; first <= starts;) {
    const int batch = (first - 1) / START_BATCH * START_BATCH + 1;  // its first start
    const int last = std::min(starts, first == 1 ? FIRST_LOOK : batch + START_BATCH - 1);
    // The first batch's draws are independent of start 1, so it runs with them.
    centre = batch == 1 ? 0 : fit.best_start;
    const int tasks = (last - first + step) / step;
    if (settings.threads != nullptr && tasks > 1) {
      settings.threads->run(
          tasks,
          [&](int index, EmScratch& scratch) {
            const int from = first + step * index;
            run_starts_of(from, std::min(last, from + step - 1), scratch);
          },
          workspace.scratch);
    } else {
      run_starts_of(first, last, workspace.scratch);
    }
    for (int s = first; s <= last; ++s) {
      const EmRun& run = workspace.start_runs[static_cast<std::size_t>(s - 1)];
      if (s == 1 || run.loglik > fit.loglik) {
        fit.loglik = run.loglik;
        fit.best_start = s;
      }
    }
    run_starts = last;
    const double returned = std::max(RETURNED, RETURNED_RELATIVE * std::fabs(fit.loglik));
    bool all_reached = true;
    for (int s = batch; s <= last; ++s) {
      const EmRun& run = workspace.start_runs[static_cast<std::size_t>(s - 1)];
      all_reached = all_reached && run.converged && run.loglik >= fit.loglik - returned;
    }
    if (all_reached) break;
    first = last + 1;
  }
  workspace.start_runs.resize(static_cast<std::size_t>(run_starts));
  if (workspace.keep_trace) workspace.trace.resize(static_cast<std::size_t>(run_starts));
  for (const EmRun& run : workspace.start_runs) {
    if (run.converged) ++fit.starts_converged;
  }
  if (pair.ambiguous) {
    StartRunner runner(pair, settings, workspace.scratch);
    const std::size_t best = static_cast<std::size_t>(fit.best_start - 1);
    EmRun& run = workspace.start_runs[best];
    polish(runner, pair, start_freq(workspace, fit.best_start, m), settings, workspace.scratch, run,
           workspace.keep_trace ? &workspace.trace[best] : nullptr, fit.trivial);
    fit.loglik = run.loglik;
  }
  fit.starts = run_starts;

  const EmRun& best = workspace.start_runs[static_cast<std::size_t>(fit.best_start - 1)];
  fit.passes = best.passes;
  fit.converged = best.converged;
  const std::span<const double> best_freq = start_freq(workspace, fit.best_start, m);
  const double same = std::max(SAME_MAXIMUM, SAME_MAXIMUM_RELATIVE * std::fabs(fit.loglik));
  for (int s = 1; s <= run_starts; ++s) {
    const EmRun& run = workspace.start_runs[static_cast<std::size_t>(s - 1)];
    if (!(run.loglik >= fit.loglik - same)) continue;
    ++fit.best_hits;
    const std::span<const double> h = start_freq(workspace, s, m);
    for (std::size_t k = 0; k < m; ++k) fit.best_spread = std::max(fit.best_spread, std::fabs(h[k] - best_freq[k]));
  }
  if (settings.find_other_maxima && pair.ambiguous && fit.best_hits > 1) {
    StartRunner runner(pair, settings, workspace.scratch);
    for (const std::vector<double>& other : other_maxima(runner, pair, settings, workspace, fit, run_starts, same)) {
      std::vector<double>& h = fit.other_maxima.emplace_back(size, 0.0);
      scatter(workspace.slots, other, h);
    }
  }
  fit.haplotype_freq.assign(size, 0.0);
  scatter(workspace.slots, best_freq, fit.haplotype_freq);
  // The reported logliks are the sums of em_step.h over the cells in their
  // order, as for any other estimate; the E-steps above group their terms
  // differently, which moves the last digits.
  fit.loglik = loglik_of(cells, fit.haplotype_freq, workspace);
  std::vector<double>& le = workspace.scratch.buffers;
  le.assign(size, 0.0);
  const std::size_t uk2 = static_cast<std::size_t>(k2);
  for (std::size_t s = 0; s < size; ++s) le[s] = allele_freq1[s / uk2] * allele_freq2[s % uk2];
  fit.loglik_le = loglik_of(cells, le, workspace);
  return fit;
}

EmFit fit_haplotypes(std::span<const CountedCell> cells, int k1, int k2,
                     std::span<const double> allele_freq1, std::span<const double> allele_freq2,
                     double sample_size, const EmSettings& settings) {
  EmWorkspace workspace;
  return fit_haplotypes(cells, k1, k2, allele_freq1, allele_freq2, sample_size, settings, workspace);
}

}  // namespace hapdis
