// The D' interval of a pair of two-allele sites from its likelihood, and the
// blocks of Gabriel et al. (2002) from the intervals of all close pairs.
#include "core/ld_blocks.h"

#include <algorithm>
#include <cmath>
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

}  // namespace

DprimeInterval dprime_interval(const TwoSiteHaplotypes& pair) {
  double total = 2 * pair.double_het;
  for (const double n : pair.known) total += n;
  if (!(total > 0)) return {};
  const std::array<double, 4> p = estimate(pair, total);
  std::array<double, 4> n = pair.known;
  const double p_a = p[2] + p[3];
  double p_b = p[1] + p[3];
  double d = p[3] - p_a * p_b;
  if (d < 0) {  // the second site's alleles relabelled, so that D > 0
    std::swap(n[0], n[1]);
    std::swap(n[2], n[3]);
    p_b = 1 - p_b;
  }
  const double d_max = std::min(p_a * (1 - p_b), (1 - p_a) * p_b);
  if (!(d_max > 0)) return {};
  // Zero frequencies (at D' = 1 one haplotype is absent) as a tiny one.
  constexpr double FLOOR = 1e-10;
  std::array<double, 101> likelihood{};
  double best = -INFINITY;
  for (int i = 0; i <= 100; ++i) {
    const double at = i / 100.0 * d_max;
    const double q11 = std::max(p_a * p_b + at, FLOOR), q10 = std::max(p_a * (1 - p_b) - at, FLOOR);
    const double q01 = std::max((1 - p_a) * p_b - at, FLOOR), q00 = std::max((1 - p_a) * (1 - p_b) + at, FLOOR);
    const double log_likelihood = n[0] * std::log(q00) + n[1] * std::log(q01) + n[2] * std::log(q10) +
                                  n[3] * std::log(q11) + pair.double_het * std::log(q00 * q11 + q01 * q10);
    likelihood[static_cast<std::size_t>(i)] = log_likelihood;
    best = std::max(best, log_likelihood);
  }
  double mass = 0;
  for (double& l : likelihood) {
    l = std::exp(l - best);
    mass += l;
  }
  DprimeInterval bounds;
  double from_below = 0;
  for (int i = 0; i <= 100; ++i) {
    from_below += likelihood[static_cast<std::size_t>(i)];
    if (from_below > 0.05 * mass && from_below - likelihood[static_cast<std::size_t>(i)] < 0.05 * mass) {
      bounds.lo = std::max(i - 1, 0);
      break;
    }
  }
  double from_above = 0;
  for (int i = 100; i >= 0; --i) {
    from_above += likelihood[static_cast<std::size_t>(i)];
    if (from_above > 0.05 * mass && from_above - likelihood[static_cast<std::size_t>(i)] < 0.05 * mass) {
      bounds.hi = std::min(i + 1, 100);
      break;
    }
  }
  return bounds;
}

std::size_t last_partner(const std::vector<std::int64_t>& positions, std::size_t i, double max_kb) {
  const double reach = max_kb * 1000;
  std::size_t last = i;
  while (last + 1 < positions.size() && static_cast<double>(positions[last + 1] - positions[i]) <= reach) ++last;
  return last;
}

std::vector<LdBlock> find_blocks(const std::vector<std::int64_t>& positions,
                                 const std::vector<std::vector<DprimeInterval>>& intervals, const BlockRules& rules) {
  const std::size_t n = positions.size();
  // Thresholds in hundredths, as the intervals are; a small allowance keeps
  // 0.70 * 100 from reading as just above 70.
  const double strong_lo = rules.strong_lowci * 100 - 1e-9, strong_hi = rules.strong_highci * 100 - 1e-9;
  const double recomb_hi = rules.recomb_highci * 100 - 1e-9;
  const auto at = [&](std::size_t i, std::size_t j) { return intervals[i][j - i - 1]; };
  const auto strong = [&](DprimeInterval c) { return c.lo >= strong_lo && c.hi >= strong_hi; };
  const auto recombination = [&](DprimeInterval c) { return c.hi < recomb_hi; };

  // Blocks of two to four sites: every pair in strong LD by a bound of its
  // own (Haploview's cutLowCIVar), the end pair also by the common one; two
  // sites at most 20 kb apart, three at most 30 kb.
  const auto small_block = [&](std::size_t i, std::size_t j) {
    const std::size_t size = j - i + 1;
    const std::int64_t span = positions[j] - positions[i];
    if ((size == 2 && span > 20000) || (size == 3 && span > 30000)) return false;
    if (size >= 3 && !strong(at(i, j))) return false;
    const int low = size == 2 ? 81 : 50;
    for (std::size_t k = i; k < j; ++k) {
      for (std::size_t l = k + 1; l <= j; ++l) {
        const DprimeInterval c = at(k, l);
        if (c.hi < strong_hi || c.lo < low) return false;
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
    const std::size_t last = i + intervals[i].size();
    std::uint32_t row_strong = 0, row_recomb = 0;
    for (std::size_t j = i + 1; j <= last; ++j) {
      const DprimeInterval c = at(i, j);
      row_strong += strong(c) ? 1 : 0;
      row_recomb += recombination(c) ? 1 : 0;
      strong_within[j] += row_strong;
      recomb_within[j] += row_recomb;
      const std::size_t size = j - i + 1;
      bool candidate = false;
      if (size <= 4) {
        candidate = small_block(i, j);
      } else if (strong(c)) {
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
