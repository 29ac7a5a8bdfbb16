// The Hardy-Weinberg tests of hwe.h. Under the null, conditional on the
// allele counts, the genotype table is that of a uniformly random pairing of
// the 2n alleles into n individuals (Levene 1949):
//   P(table) = n! prod_i n_i! 2^H / ((2n)! prod_{i>=j} n_ij!),
// H the heterozygotes. The exact p lists every table where they are few,
// and otherwise draws random pairings.
#include "core/hwe.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/hypergeometric.h"
#include "core/random.h"
#include "core/tail_probability.h"

namespace hapdis {

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double LN2 = 0.69314718055994530942;
constexpr std::uint64_t MC_BATCH = 1000;  // draws between looks at the standard error
constexpr std::size_t MAX_LISTED_ALLELES = 64;

// ln(i!) for i = 0..top. lgamma_r, as lgamma writes the global signgam.
std::vector<double> log_factorials(std::uint64_t top) {
  std::vector<double> lf(top + 1);
  for (std::uint64_t i = 0; i <= top; ++i) {
    int sign = 0;
    lf[i] = ::lgamma_r(static_cast<double>(i) + 1.0, &sign);
  }
  return lf;
}

// Whether a count c lies at least as far from e as the observed count o,
// up to the rounding of e.
bool as_far(std::uint64_t c, std::uint64_t o, double e) {
  return std::fabs(static_cast<double>(c) - e) >= std::fabs(static_cast<double>(o) - e) - 1e-9 * (1.0 + e);
}

// The distribution of the heterozygote count h of two alleles of counts
// n1 <= n2 (n1 + n2 even): P(h) for h = n1 % 2, n1 % 2 + 2, ..., n1, by the
// ratios of successive probabilities from the mode (Wigginton et al. 2005),
// normalized to sum 1.
std::vector<double> two_allele_distribution(std::uint64_t n1, std::uint64_t n2) {
  const std::uint64_t first = n1 % 2;
  const std::size_t size = static_cast<std::size_t>((n1 - first) / 2 + 1);
  std::vector<double> p(size, 0.0);
  const double n = static_cast<double>(n1 + n2) / 2;
  // The mode lies near the expected heterozygotes n1 n2 / (2n - 1).
  auto mode = static_cast<std::uint64_t>(static_cast<double>(n1) * static_cast<double>(n2) / (2 * n - 1 > 0 ? 2 * n - 1 : 1));
  mode = std::min(mode, n1);
  if (mode % 2 != first) mode = mode + 1 <= n1 ? mode + 1 : mode - 1;
  const std::size_t m = static_cast<std::size_t>((mode - first) / 2);
  p[m] = 1.0;
  // Down: P(h - 2) = P(h) h (h - 1) / (4 (hom1 + 1) (hom2 + 1)), homozygotes counted at h.
  for (std::size_t i = m; i > 0; --i) {
    const double h = static_cast<double>(first + 2 * i);
    const double hom1 = (static_cast<double>(n1) - h) / 2, hom2 = (static_cast<double>(n2) - h) / 2;
    p[i - 1] = p[i] * h * (h - 1) / (4 * (hom1 + 1) * (hom2 + 1));
    if (p[i - 1] == 0) break;  // underflow: the rest of the tail is 0 too
  }
  // Up: P(h + 2) = P(h) 4 hom1 hom2 / ((h + 2) (h + 1)).
  for (std::size_t i = m; i + 1 < size; ++i) {
    const double h = static_cast<double>(first + 2 * i);
    const double hom1 = (static_cast<double>(n1) - h) / 2, hom2 = (static_cast<double>(n2) - h) / 2;
    p[i + 1] = p[i] * 4 * hom1 * hom2 / ((h + 2) * (h + 1));
    if (p[i + 1] == 0) break;
  }
  double sum = 0;
  for (const double v : p) sum += v;
  for (double& v : p) v /= sum;
  return p;
}

// The heterozygotes of a random pairing of n1 + n2 alleles (n1 + n2 even).
std::uint64_t draw_two_allele_hets(Xoshiro256& rng, const std::vector<double>& lf, std::uint64_t n1,
                                   std::uint64_t n2) {
  const std::uint64_t top = std::min(n1, n2), first = n1 % 2;
  if (top <= first) return first;
  const double n = static_cast<double>(n1 + n2) / 2;
  auto mode = static_cast<std::uint64_t>(static_cast<double>(n1) * static_cast<double>(n2) / (2 * n - 1));
  mode = std::min(mode, top);
  if (mode % 2 != first) mode = mode + 1 <= top ? mode + 1 : mode - 1;
  const std::uint64_t half = (n1 + n2) / 2;
  const double p_mode = std::exp(lf[half] + lf[n1] + lf[n2] - lf[n1 + n2] + static_cast<double>(mode) * LN2 -
                                 lf[(n1 - mode) / 2] - lf[mode] - lf[(n2 - mode) / 2]);
  const double a = static_cast<double>(n1), b = static_cast<double>(n2);
  return draw_from_mode(
      rng, first, top, mode, p_mode, 2,
      [&](std::uint64_t hu) {
        const double h = static_cast<double>(hu);
        return h * (h - 1) / (4 * ((a - h) / 2 + 1) * ((b - h) / 2 + 1));
      },
      [&](std::uint64_t hu) {
        const double h = static_cast<double>(hu);
        return 4 * ((a - h) / 2) * ((b - h) / 2) / ((h + 2) * (h + 1));
      });
}

// The statistic that orders tables: ln P(table) less the constant of the
// allele counts, H ln 2 - sum ln n_ij!, summed in storage order.
double table_score(const std::vector<std::uint64_t>& cells, std::size_t k, const std::vector<double>& lf) {
  double score = 0;
  std::size_t c = 0;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j <= i; ++j, ++c) {
      score -= lf[cells[c]];
      if (i != j) score += static_cast<double>(cells[c]) * LN2;
    }
  }
  return score;
}

std::uint64_t heterozygotes(const std::vector<std::uint64_t>& cells, std::size_t k) {
  std::uint64_t h = 0;
  std::size_t c = 0;
  for (std::size_t i = 0; i < k; ++i) {
    for (std::size_t j = 0; j <= i; ++j, ++c) {
      if (i != j) h += cells[c];
    }
  }
  return h;
}

// What the exact tests add up over tables, weighted by their probability.
struct ExactSums {
  double p = 0, tied = 0, deficit = 0, excess = 0, total = 0;
  std::vector<double> far;  // per observed genotype
};

// The observed table, reduced to its present alleles.
struct Observed {
  std::size_t k = 0;
  std::vector<std::uint64_t> allele_counts;
  std::vector<std::uint64_t> cells;      // lower triangle over present alleles
  std::vector<std::size_t> genotype_cells;  // cells of the observed genotypes
  std::vector<double> expected;          // per cell
  std::uint64_t n = 0, het = 0;
};

// Lists every table with the observed allele counts, cell (a, a) then
// (a, a+1..k-1) for a = 0, 1, ...; gives up (false) past max_tables tables.
class Enumeration {
 public:
  Enumeration(const Observed& obs, const std::vector<double>& lf, double log_const, double score_obs,
              std::uint64_t max_tables)
      : obs_(obs), lf_(lf), log_const_(log_const), limit_(score_obs + std::log1p(HWE_TIE_TOLERANCE)),
        tie_low_(score_obs - std::log1p(HWE_TIE_TOLERANCE)), max_tables_(max_tables),
        rest_(obs.allele_counts), cells_(obs.cells.size(), 0) {
    sums_.far.assign(obs.genotype_cells.size(), 0.0);
  }
  bool run() { return allele(0, 0.0, 0); }
  const ExactSums& sums() const { return sums_; }

 private:
  static std::size_t cell(std::size_t i, std::size_t j) { return i * (i + 1) / 2 + j; }

  bool allele(std::size_t a, double score, std::uint64_t het) {
    const std::size_t k = obs_.k;
    while (a < k && rest_[a] == 0) ++a;
    if (a == k) return leaf(score, het);
    const std::uint64_t r = rest_[a];
    rest_[a] = 0;
    bool whole = true;
    for (std::uint64_t x = 0; 2 * x <= r && whole; ++x) {
      cells_[cell(a, a)] = x;
      whole = partner(a, a + 1, r - 2 * x, score - lf_[x], het);
    }
    cells_[cell(a, a)] = 0;
    rest_[a] = r;
    return whole;
  }

  // Heterozygotes of allele a with alleles j.. take `left` copies of a.
  bool partner(std::size_t a, std::size_t j, std::uint64_t left, double score, std::uint64_t het) {
    const std::size_t k = obs_.k;
    if (left == 0) return allele(a + 1, score, het);
    if (j == k) return true;
    std::uint64_t beyond = 0;
    for (std::size_t l = j + 1; l < k; ++l) beyond += rest_[l];
    if (beyond + rest_[j] < left) return true;  // no completion
    const std::uint64_t r = rest_[j];
    const std::uint64_t least = left > beyond ? left - beyond : 0;
    for (std::uint64_t y = least; y <= std::min(left, r); ++y) {
      rest_[j] = r - y;
      cells_[cell(j, a)] = y;
      if (!partner(a, j + 1, left - y, score - lf_[y] + static_cast<double>(y) * LN2, het + y)) {
        rest_[j] = r;
        cells_[cell(j, a)] = 0;
        return false;
      }
    }
    rest_[j] = r;
    cells_[cell(j, a)] = 0;
    return true;
  }

  bool leaf(double score, std::uint64_t het) {
    if (++tables_ > max_tables_) return false;
    const double prob = std::exp(log_const_ + score);
    sums_.total += prob;
    if (score <= limit_) sums_.p += prob;
    if (score <= limit_ && score >= tie_low_) sums_.tied += prob;
    if (het <= obs_.het) sums_.deficit += prob;
    if (het >= obs_.het) sums_.excess += prob;
    for (std::size_t g = 0; g < obs_.genotype_cells.size(); ++g) {
      const std::size_t c = obs_.genotype_cells[g];
      if (as_far(cells_[c], obs_.cells[c], obs_.expected[c])) sums_.far[g] += prob;
    }
    return true;
  }

  const Observed& obs_;
  const std::vector<double>& lf_;
  double log_const_, limit_, tie_low_;
  std::uint64_t max_tables_;
  std::uint64_t tables_ = 0;
  std::vector<std::uint64_t> rest_;   // allele copies not yet placed
  std::vector<std::uint64_t> cells_;  // the table being built
  ExactSums sums_;
};

// One random pairing's table: for each allele a in turn its homozygotes
// (the two-allele distribution of a against the rest), then the partners of
// its remaining copies, a uniform draw without replacement from the copies
// of the later alleles (hypergeometric allele after allele).
void draw_table(Xoshiro256& rng, const Observed& obs, const std::vector<double>& lf, std::vector<std::uint64_t>& rest,
                std::vector<std::uint64_t>& cells) {
  const std::size_t k = obs.k;
  rest = obs.allele_counts;
  std::fill(cells.begin(), cells.end(), 0);
  std::uint64_t remaining = 2 * obs.n;
  for (std::size_t a = 0; a < k; ++a) {
    const std::uint64_t r = rest[a];
    if (r == 0) continue;
    const std::uint64_t others = remaining - r;
    const std::uint64_t h = a + 1 == k ? 0 : draw_two_allele_hets(rng, lf, r, others);
    cells[a * (a + 1) / 2 + a] = (r - h) / 2;
    std::uint64_t left = h, pool = others;
    if (h <= (k - a - 1) && pool <= UINT32_MAX) {
      // Few partners: each one a copy drawn from those left, found from the
      // most common allele down (cheaper than a hypergeometric per allele).
      for (; left > 0; --left, --pool) {
        std::uint64_t x = rng.below(static_cast<std::uint32_t>(pool));
        std::size_t j = k - 1;
        while (x >= rest[j]) x -= rest[j--];
        ++cells[j * (j + 1) / 2 + a];
        --rest[j];
      }
    }
    for (std::size_t j = a + 1; j < k && left > 0; ++j) {
      const std::uint64_t y = pool == rest[j] ? left : draw_hypergeometric(rng, lf, pool, rest[j], left);
      cells[j * (j + 1) / 2 + a] = y;
      pool -= rest[j];
      rest[j] -= y;
      left -= y;
    }
    rest[a] = 0;
    remaining -= r + h;
  }
}

Observed rarest_first(const Observed& obs);
void monte_carlo(const Observed& obs, const std::vector<double>& lf, const HweSettings& settings, HweResult& result);

void exact_multi_allele(const Observed& obs, const HweSettings& settings, HweResult& result) {
  const std::vector<double> lf = log_factorials(2 * obs.n);
  double log_const = lf[obs.n] - lf[2 * obs.n];
  for (const std::uint64_t c : obs.allele_counts) log_const += lf[c];
  const double score_obs = table_score(obs.cells, obs.k, lf);
  const std::size_t genotypes = obs.genotype_cells.size();
  // The listing recurses once per cell: beyond 64 alleles (2,080 cells) its
  // depth would strain a thread's stack, and the tables are too many anyway
  // but for a handful of individuals, whose draws are cheap.
  Enumeration listing(obs, lf, log_const, score_obs, settings.max_tables);
  if (obs.k <= MAX_LISTED_ALLELES && listing.run()) {
    const ExactSums& sums = listing.sums();
    result.method = HweMethod::ENUMERATION;
    // Divided by the total, which is 1 but for rounding.
    result.p = std::min(1.0, sums.p / sums.total);
    result.p_midp = std::min(1.0, (sums.p - 0.5 * sums.tied) / sums.total);
    result.p_deficit = std::min(1.0, sums.deficit / sums.total);
    result.p_excess = std::min(1.0, sums.excess / sums.total);
    for (std::size_t g = 0; g < genotypes; ++g) result.genotypes[g].p = std::min(1.0, sums.far[g] / sums.total);
    return;
  }
  monte_carlo(rarest_first(obs), lf, settings, result);
}

// The same table with its alleles relabelled from the rarest to the most
// common (ties in index order): drawn in that order, the many partners of
// the common alleles are shared among few later alleles, and the draws take
// fewer steps. Genotypes keep their order.
Observed rarest_first(const Observed& obs) {
  std::vector<std::size_t> order(obs.k);  // new label -> old
  for (std::size_t a = 0; a < obs.k; ++a) order[a] = a;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return obs.allele_counts[a] < obs.allele_counts[b]; });
  std::vector<std::size_t> label(obs.k);  // old -> new
  for (std::size_t a = 0; a < obs.k; ++a) label[order[a]] = a;
  const auto cell = [](std::size_t i, std::size_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; };
  Observed out = obs;
  std::vector<std::size_t> moved(obs.cells.size());  // old cell -> new
  for (std::size_t i = 0; i < obs.k; ++i) {
    out.allele_counts[label[i]] = obs.allele_counts[i];
    for (std::size_t j = 0; j <= i; ++j) {
      const std::size_t to = cell(label[i], label[j]);
      moved[cell(i, j)] = to;
      out.cells[to] = obs.cells[cell(i, j)];
      out.expected[to] = obs.expected[cell(i, j)];
    }
  }
  for (std::size_t& c : out.genotype_cells) c = moved[c];
  return out;
}

// Counts whose probability is below this share of the mode's are left out
// of a cell's distribution: what they carry is below double rounding.
constexpr double NEGLIGIBLE = 1e-20;

// A distribution over the counts lo, lo + 1, ...: P(lo + y) = p[y].
struct CountDistribution {
  std::uint64_t lo = 0;
  std::vector<double> p;
};

// Adds weight P(Y = y) to out for a hypergeometric Y (successes among
// `draws` taken from `total`, `good` of them successes), walking out from
// the mode until the terms are negligible or leave out's range.
void add_hypergeometric(CountDistribution& out, const std::vector<double>& lf, std::uint64_t total,
                        std::uint64_t good, std::uint64_t draws, double weight) {
  const std::uint64_t bad = total - good;
  const std::uint64_t out_hi = out.lo + out.p.size() - 1;
  const std::uint64_t lo = std::max(draws > bad ? draws - bad : 0, out.lo), hi = std::min({good, draws, out_hi});
  if (lo > hi) return;
  auto mode = static_cast<std::uint64_t>(static_cast<double>(draws + 1) * static_cast<double>(good + 1) /
                                         static_cast<double>(total + 2));
  mode = std::clamp(mode, lo, hi);
  const double p_mode = std::exp(lf[good] - lf[mode] - lf[good - mode] + lf[bad] - lf[draws - mode] -
                                 lf[bad - draws + mode] - (lf[total] - lf[draws] - lf[total - draws]));
  const double g = static_cast<double>(good), b = static_cast<double>(bad), m = static_cast<double>(draws);
  out.p[mode - out.lo] += weight * p_mode;
  double p = p_mode;
  for (std::uint64_t x = mode; x > lo && p > NEGLIGIBLE * p_mode; --x) {
    const double xd = static_cast<double>(x);
    p *= xd * (b - m + xd) / ((g - xd + 1) * (m - xd + 1));
    out.p[x - 1 - out.lo] += weight * p;
  }
  p = p_mode;
  for (std::uint64_t x = mode; x < hi && p > NEGLIGIBLE * p_mode; ++x) {
    const double xd = static_cast<double>(x);
    p *= (g - xd) * (m - xd) / ((xd + 1) * (b - m + xd + 1));
    out.p[x + 1 - out.lo] += weight * p;
  }
}

// The heterozygotes h of one allele of r copies against all others pooled
// (the two-allele distribution), over its non-negligible counts: p[y] is the
// probability of h = lo + 2y.
CountDistribution allele_hets(const Observed& obs, std::size_t i) {
  const std::uint64_t r = obs.allele_counts[i], others = 2 * obs.n - r;
  const std::vector<double> all = two_allele_distribution(std::min(r, others), std::max(r, others));
  double top = 0;
  for (const double v : all) top = std::max(top, v);
  std::size_t from = 0, to = all.size();
  while (all[from] <= NEGLIGIBLE * top) ++from;
  while (all[to - 1] <= NEGLIGIBLE * top) --to;
  return {std::min(r, others) % 2 + 2 * from, std::vector<double>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                                                  all.begin() + static_cast<std::ptrdiff_t>(to))};
}

// The distribution of cell (i, j)'s count under the null: allele i against
// the others pooled gives its homozygotes u, from its heterozygotes `hets`;
// given u, its other r_i - 2u copies pair with a uniform draw of the copies
// of the other alleles, of which those of j are hypergeometric. For i != j,
// i is the rarer of the two, and counts beyond 20 standard deviations (about
// sqrt of the mean) and 50 of the mean are left out.
CountDistribution cell_distribution(const Observed& obs, const std::vector<double>& lf,
                                    const std::vector<CountDistribution>& hets, std::size_t i, std::size_t j) {
  if (i != j && obs.allele_counts[i] > obs.allele_counts[j]) std::swap(i, j);
  const std::uint64_t r = obs.allele_counts[i];
  const CountDistribution& h = hets[i];
  CountDistribution out;
  if (i == j) {
    const std::uint64_t h_top = h.lo + 2 * (h.p.size() - 1);
    out.lo = (r - h_top) / 2;
    out.p.assign(h.p.rbegin(), h.p.rend());
    return out;
  }
  const double mean = static_cast<double>(r) * static_cast<double>(obs.allele_counts[j]) /
                      static_cast<double>(2 * obs.n - 1);
  const double half = 20 * std::sqrt(mean) + 50;
  out.lo = mean > half ? static_cast<std::uint64_t>(mean - half) : 0;
  const std::uint64_t hi = std::min(r, static_cast<std::uint64_t>(mean + half) + 1);
  out.p.assign(static_cast<std::size_t>(hi - out.lo + 1), 0.0);
  for (std::size_t at = 0; at < h.p.size(); ++at) {
    add_hypergeometric(out, lf, 2 * obs.n - r, obs.allele_counts[j], h.lo + 2 * at, h.p[at]);
  }
  double sum = 0;
  for (const double v : out.p) sum += v;
  for (double& v : out.p) v /= sum;
  return out;
}

// A mean of draws x with control variates c of known mean 0 (Lavenberg &
// Welch 1981): each draw adds z = x - beta . c, beta the regression of x on c
// over the earlier batches only, so every z has mean E[x] and the estimate
// stays unbiased; its standard error is the spread of the z.
class ControlledMean {
 public:
  static constexpr std::size_t CONTROLS = 2;
  void add(double x, const double (&c)[CONTROLS]) {
    double z = x;
    for (std::size_t a = 0; a < CONTROLS; ++a) z -= beta_[a] * c[a];
    sum_z_ += z;
    sum_zz_ += z * z;
    sum_x_ += x;
    for (std::size_t a = 0; a < CONTROLS; ++a) {
      sum_c_[a] += c[a];
      sum_xc_[a] += x * c[a];
      for (std::size_t b = 0; b <= a; ++b) sum_cc_[a][b] += c[a] * c[b];
    }
    ++count_;
  }
  // The coefficients for the next batch, from every draw so far; none where
  // the controls' covariance is singular.
  void end_batch() {
    const double n = static_cast<double>(count_);
    double cov[CONTROLS][CONTROLS], cross[CONTROLS];
    for (std::size_t a = 0; a < CONTROLS; ++a) {
      cross[a] = sum_xc_[a] - sum_x_ * sum_c_[a] / n;
      for (std::size_t b = 0; b <= a; ++b) cov[a][b] = cov[b][a] = sum_cc_[a][b] - sum_c_[a] * sum_c_[b] / n;
    }
    const double det = cov[0][0] * cov[1][1] - cov[0][1] * cov[1][0];
    if (!(cov[0][0] > 0 && cov[1][1] > 0 && det > 1e-9 * cov[0][0] * cov[1][1])) {
      beta_[0] = beta_[1] = 0;
      return;
    }
    beta_[0] = (cross[0] * cov[1][1] - cross[1] * cov[0][1]) / det;
    beta_[1] = (cov[0][0] * cross[1] - cov[1][0] * cross[0]) / det;
  }
  double mean() const { return sum_z_ / static_cast<double>(count_); }
  double standard_error() const {
    const double n = static_cast<double>(count_);
    if (count_ < 2) return 0;
    const double var = (sum_zz_ - sum_z_ * sum_z_ / n) / (n - 1);
    return std::sqrt(std::max(0.0, var) / n);
  }

 private:
  double beta_[CONTROLS] = {0, 0};
  double sum_z_ = 0, sum_zz_ = 0, sum_x_ = 0;
  double sum_c_[CONTROLS] = {0, 0}, sum_xc_[CONTROLS] = {0, 0}, sum_cc_[CONTROLS][CONTROLS] = {{0, 0}, {0, 0}};
  std::uint64_t count_ = 0;
};

// What a drawn table adds, averaged over its last block: given every other
// cell, the copies of the last two alleles left pair among themselves, and
// their heterozygotes h follow the two-allele distribution. Summed over h
// (from its mode out, until the terms are negligible), each draw adds the
// conditional probability of a hit (Rao-Blackwell) instead of 0 or 1.
struct LastBlock {
  double hit = 0, tie = 0, deficit = 0, excess = 0;
};

LastBlock last_block(const Observed& obs, const std::vector<double>& lf, const std::vector<std::uint64_t>& cells,
                     double score, std::uint64_t het, double limit, double tie_low) {
  const std::size_t a = obs.k - 2, b = obs.k - 1;
  const std::size_t aa = a * (a + 1) / 2 + a, ba = b * (b + 1) / 2 + a, bb = b * (b + 1) / 2 + b;
  const std::uint64_t ra = 2 * cells[aa] + cells[ba], rb = 2 * cells[bb] + cells[ba];
  const auto block_score = [&](std::uint64_t h) {
    return -lf[(ra - h) / 2] - lf[h] + static_cast<double>(h) * LN2 - lf[(rb - h) / 2];
  };
  const double rest_score = score - block_score(cells[ba]);
  const std::uint64_t rest_het = het - cells[ba];
  const std::uint64_t first = ra % 2, top = std::min(ra, rb);
  std::uint64_t mode = ra + rb > 1 ? static_cast<std::uint64_t>(static_cast<double>(ra) * static_cast<double>(rb) /
                                                                static_cast<double>(ra + rb - 1))
                                   : first;
  mode = std::min(mode, top);
  if (mode % 2 != first) mode = mode + 1 <= top ? mode + 1 : mode - 1;
  LastBlock sums;
  double total = 0;
  const auto add = [&](std::uint64_t h, double w) {
    total += w;
    const double s = rest_score + block_score(h);
    if (s <= limit) {
      sums.hit += w;
      if (s >= tie_low) sums.tie += w;
    }
    if (rest_het + h <= obs.het) sums.deficit += w;
    if (rest_het + h >= obs.het) sums.excess += w;
  };
  add(mode, 1.0);
  const double x = static_cast<double>(ra), y = static_cast<double>(rb);
  double w = 1.0;
  for (std::uint64_t h = mode; h >= first + 2 && w > NEGLIGIBLE; h -= 2) {
    const double hd = static_cast<double>(h);
    w *= hd * (hd - 1) / (4 * ((x - hd) / 2 + 1) * ((y - hd) / 2 + 1));
    add(h - 2, w);
  }
  w = 1.0;
  for (std::uint64_t h = mode; h + 2 <= top && w > NEGLIGIBLE; h += 2) {
    const double hd = static_cast<double>(h);
    w *= 4 * ((x - hd) / 2) * ((y - hd) / 2) / ((hd + 2) * (hd + 1));
    add(h + 2, w);
  }
  return {sums.hit / total, sums.tie / total, sums.deficit / total, sums.excess / total};
}

// Drawn tables, with two controls of exactly known mean: the table's score
// (the sum of each cell's term, whose mean follows from the cell's
// distribution) and its heterozygotes (E n_ij = n_i n_j / (2n - 1)). The p
// of each observed genotype is summed exactly over its cell's distribution.
void monte_carlo(const Observed& obs, const std::vector<double>& lf, const HweSettings& settings,
                 HweResult& result) {
  const std::size_t genotypes = obs.genotype_cells.size();
  const double score_obs = table_score(obs.cells, obs.k, lf);
  const double limit = score_obs + std::log1p(HWE_TIE_TOLERANCE), tie_low = score_obs - std::log1p(HWE_TIE_TOLERANCE);
  constexpr std::size_t NOT_OBSERVED = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> genotype_of(obs.cells.size(), NOT_OBSERVED);
  for (std::size_t g = 0; g < genotypes; ++g) genotype_of[obs.genotype_cells[g]] = g;
  std::vector<CountDistribution> hets;
  for (std::size_t i = 0; i < obs.k; ++i) hets.push_back(allele_hets(obs, i));
  double mean_score = 0, mean_het = 0;
  std::size_t c = 0;
  for (std::size_t i = 0; i < obs.k; ++i) {
    for (std::size_t j = 0; j <= i; ++j, ++c) {
      if (i != j) {
        mean_het += static_cast<double>(obs.allele_counts[i]) * static_cast<double>(obs.allele_counts[j]) /
                    static_cast<double>(2 * obs.n - 1);
      }
      const CountDistribution dist = cell_distribution(obs, lf, hets, i, j);
      const std::size_t g = genotype_of[c];
      double far = 0;
      for (std::size_t at = 0; at < dist.p.size(); ++at) {
        const std::uint64_t y = dist.lo + at;
        mean_score += dist.p[at] * (i != j ? static_cast<double>(y) * LN2 - lf[y] : -lf[y]);
        if (g != NOT_OBSERVED && as_far(y, obs.cells[c], obs.expected[c])) far += dist.p[at];
      }
      if (g != NOT_OBSERVED) result.genotypes[g].p = std::min(1.0, far);
    }
  }

  Xoshiro256 rng(settings.seed);
  std::vector<std::uint64_t> rest(obs.k), cells(obs.cells.size());
  ControlledMean p, midp, deficit, excess;
  std::uint64_t hits = 0, steps = 0;
  const std::uint64_t most = std::max<std::uint64_t>(settings.steps, 1);
  while (steps < most) {
    const std::uint64_t batch_end = std::min(most, steps + MC_BATCH);
    for (; steps < batch_end; ++steps) {
      draw_table(rng, obs, lf, rest, cells);
      const double score = table_score(cells, obs.k, lf);
      const std::uint64_t het = heterozygotes(cells, obs.k);
      const double controls[ControlledMean::CONTROLS] = {score - mean_score, static_cast<double>(het) - mean_het};
      hits += score <= limit;
      const LastBlock block = last_block(obs, lf, cells, score, het, limit, tie_low);
      p.add(block.hit, controls);
      midp.add(block.hit - 0.5 * block.tie, controls);
      deficit.add(block.deficit, controls);
      excess.add(block.excess, controls);
    }
    for (ControlledMean* m : {&p, &midp, &deficit, &excess}) m->end_batch();
    if (settings.target_se <= 0) continue;
    // With every draw or none a hit the spread is 0: the stopping rule then
    // takes p as (hits + 1) / (steps + 2), so that it does not stop at once.
    double se = p.standard_error();
    if (hits == 0 || hits == steps) {
      const double shrunk = (static_cast<double>(hits) + 1) / (static_cast<double>(steps) + 2);
      se = std::sqrt(shrunk * (1 - shrunk) / static_cast<double>(steps));
    }
    if (se <= settings.target_se) break;
  }
  const auto share = [](double v) { return std::clamp(v, 0.0, 1.0); };
  result.method = HweMethod::MONTE_CARLO;
  result.steps = steps;
  result.p = share(p.mean());
  result.se = p.standard_error();
  result.p_midp = share(midp.mean());
  result.p_deficit = share(deficit.mean());
  result.p_excess = share(excess.mean());
}

void exact_two_allele(const Observed& obs, bool genotype_p, HweResult& result) {
  const std::uint64_t n1 = obs.allele_counts[0], n2 = obs.allele_counts[1];
  const std::vector<double> dist = two_allele_distribution(std::min(n1, n2), std::max(n1, n2));
  const std::uint64_t first = std::min(n1, n2) % 2;
  const std::size_t at = static_cast<std::size_t>((obs.het - first) / 2);
  const double p_obs = dist[at], limit = p_obs * (1 + HWE_TIE_TOLERANCE), low = p_obs * (1 - HWE_TIE_TOLERANCE);
  double p = 0, tied = 0, deficit = 0, excess = 0;
  std::vector<double> far(obs.genotype_cells.size(), 0.0);
  for (std::size_t i = 0; i < dist.size(); ++i) {
    const double prob = dist[i];
    if (prob <= limit) p += prob;
    if (prob <= limit && prob >= low) tied += prob;
    if (i <= at) deficit += prob;
    if (i >= at) excess += prob;
    const std::uint64_t h = first + 2 * i;
    const std::uint64_t hom[2] = {(n1 - h) / 2, (n2 - h) / 2};  // of allele 0 and allele 1
    for (std::size_t g = 0; g < obs.genotype_cells.size() && genotype_p; ++g) {
      const std::size_t c = obs.genotype_cells[g];
      const std::uint64_t count = c == 0 ? hom[0] : c == 1 ? h : hom[1];
      if (as_far(count, obs.cells[c], obs.expected[c])) far[g] += prob;
    }
  }
  result.method = HweMethod::ENUMERATION;
  result.p = std::min(1.0, p);
  result.p_midp = std::min(1.0, p - 0.5 * tied);
  result.p_deficit = std::min(1.0, deficit);
  result.p_excess = std::min(1.0, excess);
  for (std::size_t g = 0; g < far.size() && genotype_p; ++g) result.genotypes[g].p = std::min(1.0, far[g]);
}

void chi_square_tests(const Observed& obs, HweResult& result) {
  result.chisq = result.homo_chisq = result.het_chisq = NOT_A_NUMBER;
  result.chisq_p = result.homo_chisq_p = result.het_chisq_p = NOT_A_NUMBER;
  result.chisq_df = 0;
  if (obs.n == 0) {
    result.chisq_note = "no individual typed";
    return;
  }
  if (obs.k < 2) {
    result.chisq_note = "one allele";
    return;
  }
  double sum = 0, pooled_obs = 0, pooled_exp = 0, hom_obs = 0, hom_exp = 0;
  std::size_t kept = 0, pooled = 0, c = 0;
  for (std::size_t i = 0; i < obs.k; ++i) {
    for (std::size_t j = 0; j <= i; ++j, ++c) {
      const double o = static_cast<double>(obs.cells[c]), e = obs.expected[c];
      if (i == j) {
        hom_obs += o;
        hom_exp += e;
      }
      if (e >= 5) {
        sum += (o - e) * (o - e) / e;
        ++kept;
      } else {
        pooled_obs += o;
        pooled_exp += e;
        ++pooled;
      }
    }
  }
  const double n = static_cast<double>(obs.n);
  const double het_obs = n - hom_obs, het_exp = n - hom_exp;
  result.homo_chisq = (hom_obs - hom_exp) * (hom_obs - hom_exp) / hom_exp;
  result.homo_chisq_p = chisq_upper_tail_accurate(result.homo_chisq, 1);
  if (het_exp > 0) {
    result.het_chisq = (het_obs - het_exp) * (het_obs - het_exp) / het_exp;
    result.het_chisq_p = chisq_upper_tail_accurate(result.het_chisq, 1);
  }
  if (pooled > 0) sum += (pooled_obs - pooled_exp) * (pooled_obs - pooled_exp) / pooled_exp;
  const std::size_t classes = kept + (pooled > 0 ? 1 : 0);
  const auto df = static_cast<std::int32_t>(classes) - static_cast<std::int32_t>(obs.k);
  if (df < 1) {
    result.chisq_note = std::to_string(classes) + " genotype class" + (classes == 1 ? "" : "es") + " after pooling " +
                        std::to_string(pooled) + " of expected count below 5, for " + std::to_string(obs.k) +
                        " alleles: no degree of freedom";
    return;
  }
  result.chisq = sum;
  result.chisq_df = df;
  result.chisq_p = chisq_upper_tail_accurate(sum, df);
  if (pooled > 0) {
    result.chisq_note = "pooled " + std::to_string(pooled) + " genotype" + (pooled == 1 ? "" : "s") +
                        " of expected count below 5";
  }
}

}  // namespace

TwoAlleleHwe two_allele_hwe(std::uint64_t het, std::uint64_t hom1, std::uint64_t hom2) {
  HweInput input;
  input.alleles = 2;
  input.counts = {hom1, het, hom2};
  const HweResult result = hardy_weinberg(input, HweSettings{});
  return {result.p, result.p_midp, result.p_deficit, result.p_excess};
}

HweResult hardy_weinberg(const HweInput& input, const HweSettings& settings) {
  HweResult result;
  Observed obs;
  // The present alleles, in index order.
  std::vector<std::uint64_t> allele_counts(input.alleles, 0);
  for (std::size_t i = 0; i < input.alleles; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      const std::uint64_t c = input.at(i, j);
      allele_counts[i] += c;
      allele_counts[j] += c;
      obs.n += c;
      if (i != j) obs.het += c;
    }
  }
  std::vector<std::size_t> present;
  for (std::size_t i = 0; i < input.alleles; ++i) {
    if (allele_counts[i] > 0) present.push_back(i);
  }
  obs.k = present.size();
  for (const std::size_t i : present) obs.allele_counts.push_back(allele_counts[i]);
  const double n = static_cast<double>(obs.n), two_n = 2 * n;
  for (std::size_t a = 0; a < obs.k; ++a) {
    for (std::size_t b = 0; b <= a; ++b) {
      const std::uint64_t c = input.at(present[a], present[b]);
      const double pa = static_cast<double>(obs.allele_counts[a]) / two_n;
      const double pb = static_cast<double>(obs.allele_counts[b]) / two_n;
      obs.cells.push_back(c);
      obs.expected.push_back(a == b ? n * pa * pa : 2 * n * pa * pb);
      if (c > 0) {
        obs.genotype_cells.push_back(obs.cells.size() - 1);
        result.genotypes.push_back({present[a], present[b], c, obs.expected.back(), NOT_A_NUMBER});
      }
    }
  }
  result.n_typed = obs.n;
  result.k = obs.k;
  result.obs_het = obs.n == 0 ? NOT_A_NUMBER : static_cast<double>(obs.het) / n;
  // Nei's unbiased expected heterozygosity 2n/(2n-1) (1 - sum p_i^2) and
  // f = 1 - obs/exp as ratios of whole numbers, (N^2 - sum c_i^2) / (N (N-1))
  // with N = 2n, each rounded once: f is exactly 0 where the observed
  // heterozygotes are the expected ones.
  __extension__ typedef __int128 Wide;
  const Wide big_n = static_cast<Wide>(2 * obs.n);
  Wide sum_c2 = 0;
  for (const std::uint64_t c : obs.allele_counts) sum_c2 += static_cast<Wide>(c) * static_cast<Wide>(c);
  const Wide exp_numerator = big_n * big_n - sum_c2;
  const Wide exp_denominator = big_n * (big_n - 1);
  result.exp_het = obs.n == 0 ? NOT_A_NUMBER : static_cast<double>(exp_numerator) / static_cast<double>(exp_denominator);
  const Wide f_denominator = static_cast<Wide>(obs.n) * exp_numerator;
  result.f = obs.n == 0 || exp_numerator == 0
                 ? NOT_A_NUMBER
                 : static_cast<double>(f_denominator - static_cast<Wide>(obs.het) * exp_denominator) /
                       static_cast<double>(f_denominator);
  if (obs.n == 0) {
    result.p = result.p_midp = result.se = result.p_deficit = result.p_excess = NOT_A_NUMBER;
  } else if (obs.k == 1) {
    // One table only.
    result.method = HweMethod::ENUMERATION;
    result.p = result.p_deficit = result.p_excess = 1;
    result.p_midp = 0.5;
    for (HweGenotype& g : result.genotypes) g.p = 1;
  } else if (obs.k == 2) {
    exact_two_allele(obs, settings.genotype_p, result);
  } else {
    exact_multi_allele(obs, settings, result);
  }
  chi_square_tests(obs, result);
  return result;
}

}  // namespace hapdis
