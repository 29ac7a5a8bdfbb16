// The D' interval of a pair of two-allele sites from its likelihood, and the
// blocks of Gabriel et al. (2002) from the intervals of all close pairs.
#include "core/ld_blocks.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <tuple>

namespace hapdis {

TwoSiteHaplotypes haplotypes_of_genotypes(const std::array<std::uint64_t, 9>& g) {
  TwoSiteHaplotypes h;
  const auto n = [&](int x, int y) { return static_cast<double>(g[static_cast<std::size_t>(3 * x + y)]); };
  // Haplotype [2a + b]: a homozygote at a site gives its allele to both
  // haplotypes, so the other site's two alleles are placed.
  h.known[0] = 2 * n(0, 0) + n(0, 1) + n(1, 0);
  h.known[1] = 2 * n(0, 2) + n(0, 1) + n(1, 2);
  h.known[2] = 2 * n(2, 0) + n(1, 0) + n(2, 1);
  h.known[3] = 2 * n(2, 2) + n(1, 2) + n(2, 1);
  h.double_het = n(1, 1);
  return h;
}

TwoSiteHaplotypes haplotypes_of_phased(const std::array<std::uint64_t, 4>& counts) {
  TwoSiteHaplotypes h;
  for (std::size_t k = 0; k < 4; ++k) h.known[k] = static_cast<double>(counts[k]);
  return h;
}

namespace {

// The haplotype frequencies of maximum likelihood, the double heterozygotes
// split between the two phases by EM.
std::array<double, 4> estimate(const TwoSiteHaplotypes& pair, double total) {
  std::array<double, 4> p{};
  for (std::size_t k = 0; k < 4; ++k) p[k] = (pair.known[k] + pair.double_het / 2) / total;
  for (int pass = 0; pass < 1000; ++pass) {
    const double coupling = p[0] * p[3], repulsion = p[1] * p[2];
    const double share = coupling + repulsion > 0 ? coupling / (coupling + repulsion) : 0.5;
    const std::array<double, 4> next{(pair.known[0] + pair.double_het * share) / total,
                                     (pair.known[1] + pair.double_het * (1 - share)) / total,
                                     (pair.known[2] + pair.double_het * (1 - share)) / total,
                                     (pair.known[3] + pair.double_het * share) / total};
    double change = 0;
    for (std::size_t k = 0; k < 4; ++k) change = std::max(change, std::fabs(next[k] - p[k]));
    p = next;
    if (change < 1e-12) break;
  }
  return p;
}

constexpr int GRID = 100;  // the likelihood at D' = i / GRID, i = 0..GRID
using GridValues = std::array<double, GRID + 1>;

// The log-likelihood of a pair on the grid of D' with the allele
// frequencies held at their estimates: the known haplotypes' part,
// sum n_k log q_k, then the double heterozygotes', n_h log(q00 q11 + q01 q10).
struct GridPoint {
  std::array<double, 5> terms;  // n00 log q00, n01 log q01, n10 log q10, n11 log q11, n_h log(q00 q11 + q01 q10)
  double slope;                 // d/dD of the known haplotypes' part
  bool floored;                 // a q held at the floor
  double log_likelihood() const { return terms[0] + terms[1] + terms[2] + terms[3] + terms[4]; }
  double known() const { return terms[0] + terms[1] + terms[2] + terms[3]; }
};

struct GridLikelihood {
  std::array<double, 4> n{};  // known haplotypes, the second site relabelled so that D > 0
  double double_het = 0;
  double p_a = 0, p_b = 0, d_max = 0;

  double d_at(int i) const { return i / static_cast<double>(GRID) * d_max; }

  GridPoint at(int i) const {
    // Zero frequencies (at D' = 1 one haplotype is absent) as a tiny one.
    constexpr double FLOOR = 1e-10;
    const double d = d_at(i);
    const double l11 = p_a * p_b + d, l10 = p_a * (1 - p_b) - d;
    const double l01 = (1 - p_a) * p_b - d, l00 = (1 - p_a) * (1 - p_b) + d;
    const double q11 = std::max(l11, FLOOR), q10 = std::max(l10, FLOOR);
    const double q01 = std::max(l01, FLOOR), q00 = std::max(l00, FLOOR);
    GridPoint point;
    point.terms = {n[0] * std::log(q00), n[1] * std::log(q01), n[2] * std::log(q10), n[3] * std::log(q11),
                   double_het * std::log(q00 * q11 + q01 * q10)};
    point.slope = n[0] / q00 - n[1] / q01 - n[2] / q10 + n[3] / q11;
    point.floored = !(l11 > FLOOR && l10 > FLOOR && l01 > FLOOR && l00 > FLOOR);
    return point;
  }
};

// The pair's likelihood on the grid, or none when D' is undefined (no
// individuals, or a site of one allele).
double total_of(const TwoSiteHaplotypes& pair) {
  double total = 2 * pair.double_het;
  for (const double n : pair.known) total += n;
  return total;
}

// The grid with the second site's alleles as they are, or relabelled (D < 0
// becomes D > 0); none when D' is undefined (a site of one allele). The
// allele frequencies are the counts', which the estimate keeps (every
// individual's alleles are seen).
std::optional<GridLikelihood> oriented(const TwoSiteHaplotypes& pair, double total, bool relabel) {
  GridLikelihood g;
  g.n = pair.known;
  g.double_het = pair.double_het;
  g.p_a = (pair.known[2] + pair.known[3] + pair.double_het) / total;
  g.p_b = (pair.known[1] + pair.known[3] + pair.double_het) / total;
  if (relabel) {
    std::swap(g.n[0], g.n[1]);
    std::swap(g.n[2], g.n[3]);
    g.p_b = 1 - g.p_b;
  }
  g.d_max = std::min(g.p_a * (1 - g.p_b), (1 - g.p_a) * g.p_b);
  if (!(g.d_max > 0)) return std::nullopt;
  return g;
}

// Whether D is negative at the maximum-likelihood haplotype frequencies.
bool negative_d(const TwoSiteHaplotypes& pair, double total) {
  const std::array<double, 4> p = estimate(pair, total);
  return p[3] - (p[2] + p[3]) * (p[1] + p[3]) < 0;
}

// The pair's likelihood on the grid, the sign of D at its estimate made
// positive; none when D' is undefined (no individuals, or a site of one
// allele).
std::optional<GridLikelihood> grid_likelihood(const TwoSiteHaplotypes& pair) {
  const double total = total_of(pair);
  if (!(total > 0)) return std::nullopt;
  return oriented(pair, total, negative_d(pair, total));
}

// The interval's ends from the likelihoods relative to the largest, and how
// far each of the four comparisons that placed them was from going the other
// way (the smallest such distance, in the likelihoods' own units; negative
// when an end was not found).
struct GridEnds {
  DprimeInterval bounds;
  double margin = -1;
};

GridEnds ends_on_grid(const GridValues& likelihood) {
  double mass = 0;
  for (const double l : likelihood) mass += l;
  const double tail = 0.05 * mass;
  GridEnds ends;
  double margin = INFINITY;
  bool found_lo = false, found_hi = false;
  double from_below = 0;
  for (int i = 0; i <= GRID; ++i) {
    from_below += likelihood[static_cast<std::size_t>(i)];
    if (from_below > tail && from_below - likelihood[static_cast<std::size_t>(i)] < tail) {
      ends.bounds.lo = std::max(i - 1, 0);
      margin = std::min({margin, from_below - tail, tail - (from_below - likelihood[static_cast<std::size_t>(i)])});
      found_lo = true;
      break;
    }
  }
  double from_above = 0;
  for (int i = GRID; i >= 0; --i) {
    from_above += likelihood[static_cast<std::size_t>(i)];
    if (from_above > tail && from_above - likelihood[static_cast<std::size_t>(i)] < tail) {
      ends.bounds.hi = std::min(i + 1, GRID);
      margin = std::min({margin, from_above - tail, tail - (from_above - likelihood[static_cast<std::size_t>(i)])});
      found_hi = true;
      break;
    }
  }
  ends.margin = found_lo && found_hi ? margin : -1;
  return ends;
}

}  // namespace

DprimeInterval dprime_interval_every_point(const TwoSiteHaplotypes& pair) {
  const std::optional<GridLikelihood> g = grid_likelihood(pair);
  if (!g) return {};
  GridValues likelihood{};
  double best = -INFINITY;
  for (int i = 0; i <= GRID; ++i) {
    const double log_likelihood = g->at(i).log_likelihood();
    likelihood[static_cast<std::size_t>(i)] = log_likelihood;
    best = std::max(best, log_likelihood);
  }
  for (double& l : likelihood) l = std::exp(l - best);
  return ends_on_grid(likelihood).bounds;
}

namespace {

// An upper bound on the log-likelihood at the grid points strictly between
// a and b. The known haplotypes' part is concave in D (a sum of logarithms of
// linear functions), so it lies below the tangents at both ends; with a q at
// the floor it is only monotone term by term, and each term lies below its
// larger end. q00 q11 + q01 q10 is convex in D, so the double heterozygotes'
// term is largest at an end.
double bound_between(const GridLikelihood& g, int a, const GridPoint& at_a, int b, const GridPoint& at_b) {
  double known = 0;
  if (!at_a.floored && !at_b.floored) {
    const double da = g.d_at(a), db = g.d_at(b), ka = at_a.known(), kb = at_b.known();
    if (at_a.slope <= 0) {
      known = ka;
    } else if (at_b.slope >= 0) {
      known = kb;
    } else {  // where the tangents cross
      const double cross = std::clamp((kb - ka + at_a.slope * da - at_b.slope * db) / (at_a.slope - at_b.slope), da, db);
      known = std::min(ka + at_a.slope * (cross - da), kb + at_b.slope * (cross - db));
    }
    known = std::min(known, std::max(at_a.terms[0], at_b.terms[0]) + std::max(at_a.terms[1], at_b.terms[1]) +
                                std::max(at_a.terms[2], at_b.terms[2]) + std::max(at_a.terms[3], at_b.terms[3]));
  } else {
    for (std::size_t t = 0; t < 4; ++t) known += std::max(at_a.terms[t], at_b.terms[t]);
  }
  double size = 0;  // the terms' magnitude, for the rounding allowance
  for (std::size_t t = 0; t < 5; ++t) size += std::fabs(at_a.terms[t]) + std::fabs(at_b.terms[t]);
  return known + std::max(at_a.terms[4], at_b.terms[4]) + 1e-9 * size;
}

}  // namespace

// The points of a grid evaluated so far, and the largest log-likelihood
// among them, to which the others are taken relative.
struct EvaluatedPoints {
  explicit EvaluatedPoints(const GridLikelihood& grid) : g(grid) {}
  void evaluate(int i) {
    const auto k = static_cast<std::size_t>(i);
    points[k] = g.at(i);
    evaluated[k] = true;
    best = std::max(best, points[k].log_likelihood());
  }
  bool has(int i) const { return evaluated[static_cast<std::size_t>(i)]; }
  const GridPoint& at(int i) const { return points[static_cast<std::size_t>(i)]; }
  // exp(log-likelihood at i - best)
  double relative(int i) const { return std::exp(at(i).log_likelihood() - best); }

  const GridLikelihood& g;
  std::array<GridPoint, GRID + 1> points;
  std::array<bool, GRID + 1> evaluated{};
  double best = -INFINITY;
};

DprimeInterval dprime_interval(const TwoSiteHaplotypes& pair) {
  const std::optional<GridLikelihood> g = grid_likelihood(pair);
  if (!g) return {};
  // Only the points whose likelihood can count are evaluated: a stretch of
  // the grid whose bound (bound_between) lies more than CUT below the largest
  // log-likelihood found is left at 0, a relative likelihood below e^-12 a
  // point (the largest is 1); other stretches are halved. What is left out
  // is bounded and checked against the sums below.
  constexpr double CUT = 12;
  EvaluatedPoints grid(*g);
  constexpr int FIRST_STEP = 20;
  for (int i = 0; i <= GRID; i += FIRST_STEP) grid.evaluate(i);
  std::array<std::pair<int, int>, 2 * GRID> stretches;
  std::size_t open = 0;
  for (int i = 0; i < GRID; i += FIRST_STEP) stretches[open++] = {i, i + FIRST_STEP};
  double left_out = 0;  // a bound on the sum of the relative likelihoods left at 0
  while (open > 0) {
    const auto [a, b] = stretches[--open];
    if (b - a < 2) continue;
    const double bound = bound_between(*g, a, grid.at(a), b, grid.at(b));
    if (bound < grid.best - CUT) {
      left_out += (b - a - 1) * std::exp(bound - grid.best);
      continue;
    }
    const int middle = (a + b) / 2;
    grid.evaluate(middle);
    stretches[open++] = {a, middle};
    stretches[open++] = {middle, b};
  }
  GridValues likelihood;
  for (int i = 0; i <= GRID; ++i) likelihood[static_cast<std::size_t>(i)] = grid.has(i) ? grid.relative(i) : 0;
  double mass = 0;
  for (const double l : likelihood) mass += l;
  // The points left out change every partial sum by at most left_out, and
  // the two ways of summing differ by far less than 1e-12 of the mass: with
  // each comparison farther than that from a tie, the ends are those of the
  // whole grid. Otherwise the whole grid decides.
  const GridEnds ends = ends_on_grid(likelihood);
  if (ends.margin > 2 * left_out + 1e-12 * mass) return ends.bounds;
  return dprime_interval_every_point(pair);
}

namespace {

// The least whole hundredth that an end must reach to pass `threshold`
// (hundredths too); a small allowance keeps 0.70 * 100 from reading as just
// above 70.
int least_passing(double threshold) { return static_cast<int>(std::ceil(threshold - 1e-9)); }

struct CallThresholds {
  int lo_strong, hi_strong, hi_recombination;  // lo >= ..., hi >= ..., hi >= ... (not recombination)
  static constexpr int LO_TWO_SITES = 81, LO_SMALL = 50;
};

CallThresholds thresholds_of(const BlockRules& rules) {
  return {least_passing(rules.strong_lowci * 100), least_passing(rules.strong_highci * 100),
          least_passing(rules.recomb_highci * 100)};
}

}  // namespace

PairCall call_of(DprimeInterval c, const BlockRules& rules) {
  const CallThresholds t = thresholds_of(rules);
  PairCall call;
  call.lo_strong = c.lo >= t.lo_strong;
  call.hi_strong = c.hi >= t.hi_strong;
  call.recombination = c.hi < t.hi_recombination;
  call.lo_two_sites = c.lo >= CallThresholds::LO_TWO_SITES;
  call.lo_small = c.lo >= CallThresholds::LO_SMALL;
  return call;
}

namespace {

// The grid as stretches between evaluated points, in order: each with the
// relative likelihood at its first point and a bound on those strictly
// inside. The last point (GRID) is evaluated too.
struct Stretch {
  int a, b;      // first and last point, both evaluated
  double bound;  // on the log-likelihood strictly inside; -inf when there is no point inside
  double value;  // exp(log-likelihood at a - best)
  double high;   // exp(bound - best), kept finite
};

// Lower and upper bounds on the sum of the relative likelihood over the
// points from..to: the evaluated points' values, and 0 or the bound for the
// others. Summed from the range's own points, never as a difference, so
// that a small tail is not lost.
struct MassBounds {
  const Stretch* stretches;
  std::size_t count;
  double last;  // the relative likelihood at GRID
  std::pair<double, double> sum(int from, int to) const {
    double low = 0, high = 0;
    for (std::size_t s = 0; s < count; ++s) {
      const Stretch& r = stretches[s];
      if (r.a > to) break;
      if (r.b <= from) continue;
      if (r.a >= from) low += r.value, high += r.value;
      const int inside = std::min(r.b - 1, to) - std::max(r.a + 1, from) + 1;
      if (inside > 0) high += inside * r.high;
    }
    if (to >= GRID) low += last, high += last;
    return {low, high};
  }
};

// Whether 19 a <= b (the mass a on one side of a threshold is at most 5 % of
// the whole) for every a, b within the bounds: 1 yes, -1 no, 0 open. The
// allowance of 1e-9 covers the rounding of the grid's own sums by far.
int settled(double a_low, double a_high, double b_low, double b_high) {
  if (19 * a_high < b_low * (1 - 1e-9)) return 1;
  if (19 * a_low > b_high * (1 + 1e-9)) return -1;
  return 0;
}

// lo >= t: the first point where the mass from 0 passes 5 % is above t, so
// the mass at 0..t is at most 5 %. hi >= t: the first point where the mass
// from 100 passes 5 % is t - 1 or above, so the mass at t - 1..100 is above it.
int lo_reaches(const MassBounds& m, int t) {
  if (t <= 0) return 1;
  if (t >= GRID) return -1;  // lo is at most GRID - 1
  const auto [a_low, a_high] = m.sum(0, t);
  const auto [b_low, b_high] = m.sum(t + 1, GRID);
  return settled(a_low, a_high, b_low, b_high);
}
int hi_reaches(const MassBounds& m, int t) {
  if (t <= 1) return 1;
  if (t > GRID) return -1;
  const auto [a_low, a_high] = m.sum(t - 1, GRID);
  const auto [b_low, b_high] = m.sum(0, t - 2);
  return -settled(a_low, a_high, b_low, b_high);
}

// The call of the grid g: from bounds where they settle it, else from the
// whole grid.
PairCall call_on_grid(const GridLikelihood* g, const CallThresholds& t, const BlockRules& rules) {
  EvaluatedPoints grid(*g);
  std::array<Stretch, GRID> stretches;  // in order along the grid
  std::size_t count = 0;
  const auto stretch = [&](int a, int b) {
    return Stretch{a, b, b - a < 2 ? -INFINITY : bound_between(*g, a, grid.at(a), b, grid.at(b)), 0, 0};
  };
  constexpr std::array<int, 5> FIRST = {0, 25, 50, 75, 100};
  for (const int i : FIRST) grid.evaluate(i);
  for (std::size_t k = 0; k + 1 < FIRST.size(); ++k) stretches[count++] = stretch(FIRST[k], FIRST[k + 1]);
  for (;;) {
    // Relative to the largest log-likelihood found; a bound far above it
    // kept finite.
    std::size_t widest = count;
    double widest_mass = 0;
    for (std::size_t s = 0; s < count; ++s) {
      Stretch& r = stretches[s];
      r.value = grid.relative(r.a);
      r.high = r.b - r.a < 2 ? 0 : std::exp(std::min(r.bound - grid.best, 600.0));
      if (r.high * (r.b - r.a - 1) > widest_mass) {
        widest_mass = r.high * (r.b - r.a - 1);
        widest = s;
      }
    }
    const MassBounds m{stretches.data(), count, grid.relative(GRID)};
    const int lo_strong = lo_reaches(m, t.lo_strong), hi_strong = hi_reaches(m, t.hi_strong);
    const int hi_recombination = hi_reaches(m, t.hi_recombination);
    const int lo_two_sites = lo_reaches(m, CallThresholds::LO_TWO_SITES), lo_small = lo_reaches(m, CallThresholds::LO_SMALL);
    if (lo_strong != 0 && hi_strong != 0 && hi_recombination != 0 && lo_two_sites != 0 && lo_small != 0) {
      PairCall call;
      call.lo_strong = lo_strong > 0;
      call.hi_strong = hi_strong > 0;
      call.recombination = hi_recombination < 0;
      call.lo_two_sites = lo_two_sites > 0;
      call.lo_small = lo_small > 0;
      return call;
    }
    if (widest == count) break;  // no mass left uncertain (the points inside, if any, underflow)
    // The stretch that holds the most uncertain mass is halved in place, or
    // cut into single steps when it is short.
    const int a = stretches[widest].a, b = stretches[widest].b;
    const int step = b - a <= 6 ? 1 : (b - a) / 2;
    std::array<int, 7> cuts{};
    std::size_t pieces = 0;
    for (int at = a; at < b; at += step) cuts[pieces++] = at;
    if (step > 1) pieces = 2;
    cuts[pieces] = b;
    for (std::size_t k = 1; k < pieces; ++k) grid.evaluate(cuts[k]);
    for (std::size_t s = count; s-- > widest + 1;) stretches[s + pieces - 1] = stretches[s];
    for (std::size_t k = 0; k < pieces; ++k) stretches[widest + k] = stretch(cuts[k], cuts[k + 1]);
    count += pieces - 1;
  }
  // The whole grid, as dprime_interval_every_point evaluates it.
  for (int i = 0; i <= GRID; ++i) {
    if (!grid.has(i)) grid.evaluate(i);
  }
  GridValues likelihood;
  for (int i = 0; i <= GRID; ++i) likelihood[static_cast<std::size_t>(i)] = grid.relative(i);
  return call_of(ends_on_grid(likelihood).bounds, rules);
}

bool same_call(const PairCall& a, const PairCall& b) {
  return a.lo_strong == b.lo_strong && a.hi_strong == b.hi_strong && a.recombination == b.recombination &&
         a.lo_two_sites == b.lo_two_sites && a.lo_small == b.lo_small;
}

}  // namespace

// The estimate only says which way the grid runs; where both ways give one
// call (D near 0, an interval far from every threshold), it is not needed.
PairCall dprime_call(const TwoSiteHaplotypes& pair, const BlockRules& rules) {
  const double total = total_of(pair);
  if (!(total > 0)) return call_of({}, rules);
  const std::optional<GridLikelihood> as_is = oriented(pair, total, false), relabelled = oriented(pair, total, true);
  if (!as_is || !relabelled) return call_of({}, rules);
  const CallThresholds t = thresholds_of(rules);
  const PairCall call = call_on_grid(&*as_is, t, rules), other = call_on_grid(&*relabelled, t, rules);
  if (same_call(call, other)) return call;
  return negative_d(pair, total) ? other : call;
}

std::size_t last_partner(const std::vector<std::int64_t>& positions, std::size_t i, double max_kb) {
  const double reach = max_kb * 1000;
  std::size_t last = i;
  while (last + 1 < positions.size() && static_cast<double>(positions[last + 1] - positions[i]) <= reach) ++last;
  return last;
}

std::vector<LdBlock> find_blocks(const std::vector<std::int64_t>& positions,
                                 const std::vector<std::vector<DprimeInterval>>& intervals, const BlockRules& rules) {
  std::vector<std::vector<PairCall>> calls(intervals.size());
  for (std::size_t i = 0; i < intervals.size(); ++i) {
    for (const DprimeInterval c : intervals[i]) calls[i].push_back(call_of(c, rules));
  }
  return find_blocks(positions, calls, rules);
}

std::vector<LdBlock> find_blocks(const std::vector<std::int64_t>& positions,
                                 const std::vector<std::vector<PairCall>>& calls, const BlockRules& rules) {
  const std::size_t n = positions.size();
  const auto at = [&](std::size_t i, std::size_t j) { return calls[i][j - i - 1]; };

  // Blocks of two to four sites: every pair in strong LD by a bound of its
  // own (Haploview's cutLowCIVar), the end pair also by the common one; two
  // sites at most 20 kb apart, three at most 30 kb.
  const auto small_block = [&](std::size_t i, std::size_t j) {
    const std::size_t size = j - i + 1;
    const std::int64_t span = positions[j] - positions[i];
    if ((size == 2 && span > 20000) || (size == 3 && span > 30000)) return false;
    if (size >= 3 && !at(i, j).strong()) return false;
    for (std::size_t k = i; k < j; ++k) {
      for (std::size_t l = k + 1; l <= j; ++l) {
        const PairCall c = at(k, l);
        if (!c.hi_strong || !(size == 2 ? c.lo_two_sites : c.lo_small)) return false;
      }
    }
    return true;
  };

  // Longer candidates by the counts of strong and recombination pairs within
  // them: for each first site i (from the last down), strong[j] holds the
  // strong pairs among sites i..j, built from those among i + 1..j and row i.
  std::vector<std::uint32_t> strong_within(n, 0), recomb_within(n, 0);
  std::vector<std::tuple<std::int64_t, std::size_t, std::size_t>> candidates;  // (-span, first, last)
  for (std::size_t i = n; i-- > 0;) {
    const std::size_t last = i + calls[i].size();
    std::uint32_t row_strong = 0, row_recomb = 0;
    for (std::size_t j = i + 1; j <= last; ++j) {
      const PairCall c = at(i, j);
      row_strong += c.strong() ? 1 : 0;
      row_recomb += c.recombination ? 1 : 0;
      strong_within[j] += row_strong;
      recomb_within[j] += row_recomb;
      const std::size_t size = j - i + 1;
      bool candidate = false;
      if (size <= 4) {
        candidate = small_block(i, j);
      } else if (c.strong()) {
        const double s = strong_within[j], r = recomb_within[j];
        candidate = s + r > 0 && s / (s + r) >= rules.inform_frac;
      }
      if (candidate) candidates.emplace_back(-(positions[j] - positions[i]), i, j);
    }
  }
  std::sort(candidates.begin(), candidates.end());
  std::vector<bool> used(n, false);
  std::vector<LdBlock> blocks;
  for (const auto& [negative_span, first, last] : candidates) {
    if (std::any_of(used.begin() + static_cast<std::ptrdiff_t>(first), used.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                    [](bool u) { return u; }))
      continue;
    std::fill(used.begin() + static_cast<std::ptrdiff_t>(first), used.begin() + static_cast<std::ptrdiff_t>(last) + 1, true);
    blocks.push_back({first, last});
  }
  std::sort(blocks.begin(), blocks.end(), [](const LdBlock& a, const LdBlock& b) { return a.first < b.first; });
  return blocks;
}

}  // namespace hapdis
