// The cubic of the EM's fixed points on the double heterozygotes' phase
// share, solved by bracketing each root between the cubic's turning points.
#include "core/two_allele_ld.h"

#include <cmath>
#include <limits>
#include <vector>

namespace hapdis {

namespace {

// Haplotype counts of the individuals whose phase is known, F00 F01 F10 F11,
// and the double heterozygotes, m: an individual homozygous at a site pairs
// that allele with each of its alleles at the other.
struct KnownHaplotypes {
  std::array<double, 4> f{};
  double m = 0;
};

KnownHaplotypes known_haplotypes(const std::array<double, 9>& count) {
  KnownHaplotypes known;
  for (std::size_t d1 = 0; d1 < 3; ++d1) {
    for (std::size_t d2 = 0; d2 < 3; ++d2) {
      const double n = count[3 * d1 + d2];
      if (d1 == 1 && d2 == 1) {
        known.m = n;
        continue;
      }
      // The two alleles of each site (dosage 1: alleles 0 and 1), paired in order.
      const std::size_t x1 = d1 == 2 ? 1 : 0, x2 = d1 == 0 ? 0 : 1;
      const std::size_t y1 = d2 == 2 ? 1 : 0, y2 = d2 == 0 ? 0 : 1;
      known.f[2 * x1 + y1] += n;
      known.f[2 * x2 + y2] += n;
    }
  }
  return known;
}

// x00, x01, x10, x11 at share w: the known counts and the double
// heterozygotes' haplotypes, 00 and 11 for a share w, 01 and 10 for 1 - w.
std::array<double, 4> counts_at(const KnownHaplotypes& k, double w) {
  const double in = k.m * w, out = k.m - in;
  return {k.f[0] + in, k.f[1] + out, k.f[2] + out, k.f[3] + in};
}

// The EM's fixed points: w = x00 x11 / (x00 x11 + x01 x10), as the cubic
// C(w) = w x01 x10 - (1 - w) x00 x11 = 0.
double cubic(const KnownHaplotypes& k, double w) {
  const std::array<double, 4> x = counts_at(k, w);
  return w * (x[1] * x[2]) - (1 - w) * (x[0] * x[3]);
}

// The log-likelihood along the line, up to a constant: sum F ln x + m ln(x00 x11 + x01 x10).
double loglik(const KnownHaplotypes& k, double w) {
  const std::array<double, 4> x = counts_at(k, w);
  double sum = 0;
  for (std::size_t t = 0; t < 4; ++t) {
    if (k.f[t] > 0) sum += k.f[t] * std::log(x[t]);
  }
  if (k.m > 0) sum += k.m * std::log(x[0] * x[3] + x[1] * x[2]);
  return sum;
}

// C'(w) = quad w^2 + lin w + constant.
struct Slope {
  double quad, lin, constant;
  double at(double w) const { return (quad * w + lin) * w + constant; }
};

// The root of C between lo and hi, where C changes sign (and C is monotone),
// down to adjacent doubles: Newton's steps while they land inside the
// bracket, else halving it; the one of the two ends where |C| is smaller.
double root_between(const KnownHaplotypes& k, double lo, double hi, const Slope& slope) {
  const bool rising = cubic(k, lo) < 0;
  double x = lo + 0.5 * (hi - lo);
  for (int step = 0; step < 200; ++step) {
    const double value = cubic(k, x);
    if (value == 0) return x;
    const bool below = (value < 0) == rising;  // x lies on lo's side of the root
    (below ? lo : hi) = x;
    const double mid = lo + 0.5 * (hi - lo);
    if (mid <= lo || mid >= hi) break;  // adjacent doubles
    const double newton = x - value / slope.at(x);
    double next = newton > lo && newton < hi ? newton : mid;
    // A step below the last bit: the neighbour across, which closes the bracket or moves it by one.
    if (next == x) next = below ? std::nextafter(x, hi) : std::nextafter(x, lo);
    x = next;
  }
  while (true) {
    const double mid = lo + 0.5 * (hi - lo);
    if (mid <= lo || mid >= hi) return std::fabs(cubic(k, lo)) <= std::fabs(cubic(k, hi)) ? lo : hi;
    const double value = cubic(k, mid);
    if (value == 0) return mid;
    ((value < 0) == rising ? lo : hi) = mid;
  }
}

// Shares where the maximum may lie, in order: 0, 1 and every root of C inside.
struct Shares {
  std::array<double, 5> w{};
  std::size_t size = 0;
  void add(double share) { w[size++] = share; }
};

// The candidates of the maximum: 0, 1 and every root of C inside, found
// between the turning points of C, where C' = 6 m^2 w^2 + 2 B w + E is 0.
Shares candidates(const KnownHaplotypes& k) {
  Shares w;
  w.add(0.0);
  w.add(1.0);
  const double m = k.m, a = k.f[1] + m, b = k.f[2] + m, c = k.f[0], d = k.f[3];
  const double quad = 6 * m * m, lin = 2 * (m * (c + d) - m * (a + b) - m * m), constant = a * b + c * d - m * (c + d);
  const Slope slope{quad, lin, constant};
  std::array<double, 4> cuts{};
  std::size_t n_cuts = 0;
  cuts[n_cuts++] = 0.0;
  const double discriminant = lin * lin - 4 * quad * constant;
  if (discriminant > 0) {
    const double root = std::sqrt(discriminant);
    for (const double t : {(-lin - root) / (2 * quad), (-lin + root) / (2 * quad)}) {
      if (t > 0 && t < 1) cuts[n_cuts++] = t;
    }
  }
  cuts[n_cuts++] = 1.0;
  for (std::size_t i = 0; i + 1 < n_cuts; ++i) {
    const double lo = cuts[i], hi = cuts[i + 1];
    const double at_lo = cubic(k, lo), at_hi = cubic(k, hi);
    // At most one root a piece where C is monotone: either it sits on lo or
    // C changes sign inside, so the three pieces add at most three shares.
    if (at_lo == 0) w.add(lo);
    else if ((at_lo < 0 && at_hi > 0) || (at_lo > 0 && at_hi < 0)) w.add(root_between(k, lo, hi, slope));
  }
  return w;
}

// The frequencies at share w: the counts over the haplotypes.
std::array<double, 4> frequencies_at(const KnownHaplotypes& k, double w) {
  const std::array<double, 4> x = counts_at(k, w);
  const double haplotypes = x[0] + x[1] + x[2] + x[3];
  std::array<double, 4> h{};
  for (std::size_t t = 0; t < 4; ++t) h[t] = x[t] / haplotypes;
  return h;
}

}  // namespace

TwoAlleleCandidates two_allele_candidate_set(const std::array<double, 9>& count) {
  const KnownHaplotypes known = known_haplotypes(count);
  TwoAlleleCandidates set;
  if (known.m == 0) {
    set.h[set.size++] = frequencies_at(known, 0);
    return set;
  }
  const Shares shares = candidates(known);
  for (std::size_t s = 0; s < shares.size; ++s) set.h[set.size++] = frequencies_at(known, shares.w[s]);
  return set;
}

std::vector<std::array<double, 4>> two_allele_candidates(const std::array<double, 9>& count) {
  const TwoAlleleCandidates set = two_allele_candidate_set(count);
  return {set.h.begin(), set.h.begin() + static_cast<std::ptrdiff_t>(set.size)};
}

TwoAlleleLd two_allele_ld(const std::array<std::uint64_t, 9>& whole_count) {
  std::array<double, 9> count{};
  for (std::size_t c = 0; c < 9; ++c) count[c] = static_cast<double>(whole_count[c]);
  const KnownHaplotypes known = known_haplotypes(count);
  TwoAlleleLd ld;
  // Without double heterozygotes the haplotypes are counted; with them, the
  // candidate of the largest likelihood (the first of equals).
  if (known.m > 0) {
    double best = -std::numeric_limits<double>::infinity();
    const Shares shares = candidates(known);
    for (std::size_t s = 0; s < shares.size; ++s) {
      const double value = loglik(known, shares.w[s]);
      if (value > best) {
        best = value;
        ld.share = shares.w[s];
      }
    }
  }
  ld.haplotype_freq = frequencies_at(known, ld.share);
  const std::array<double, 4>& h = ld.haplotype_freq;
  const double p0 = h[0] + h[1], q0 = h[0] + h[2];
  const double p1 = h[2] + h[3], q1 = h[1] + h[3];
  ld.d = h[0] * h[3] - h[1] * h[2];  // = h00 - p0 q0 when the frequencies sum to 1
  const double dmax = ld.d < 0 ? std::min(p0 * q0, p1 * q1) : std::min(p0 * q1, p1 * q0);
  ld.dprime = dmax > 0 ? ld.d / dmax : 0;
  ld.r2 = ld.d * ld.d / (p0 * p1 * q0 * q1);
  return ld;
}

}  // namespace hapdis
