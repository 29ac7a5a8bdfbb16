// Conditional asymmetric LD (Thomson and Single 2014, Genetics 198:321-331):
// the share of the variation at locus X that locus Y explains,
//   ALD(X|Y)^2 = (sum_y sum_x h_xy^2 / q_y - sum_x p_x^2) / (1 - sum_x p_x^2)
//              = sum_xy D_xy^2 / q_y / (1 - sum_x p_x^2),
// p the frequencies at X, q those at Y, D_xy = h_xy - p_x q_y. With two
// alleles at each locus both directions equal |r|. Its standard error is the
// delta method on the haplotype frequencies as a multinomial of N haplotypes:
// Var(f) = (sum g^2 h - (sum g h)^2) / N, g the gradient of f in h.
#include <cmath>
#include <cstddef>
#include <limits>

#include "core/analysis_steps.h"
#include "core/undefined.h"

namespace hapdis {

namespace {

constexpr double EPSILON = std::numeric_limits<double>::epsilon();
constexpr double UNDEFINED = std::numeric_limits<double>::quiet_NaN();

// One direction of the table: X the locus explained, Y the explaining one,
// h_xy at x * stride_x + y * stride_y.
struct Direction {
  const std::vector<double>& explained;   // p, the frequencies at X
  const std::vector<double>& explaining;  // q, the frequencies at Y
  std::size_t stride_x, stride_y;
};

// 1 - sum_x p_x^2, the expected heterozygosity at X, or 0 when it is 0 up to
// the rounding of the sums that formed it: each p_x a sum of K_Y haplotype
// frequencies, its square, and the K_X squares.
double heterozygosity_of(const Direction& dir) {
  double homozygosity = 0;
  for (const double p : dir.explained) homozygosity += p * p;
  const double value = 1 - homozygosity;
  const double terms =
      static_cast<double>(dir.explained.size() + 2 * dir.explaining.size() + 2);
  if (std::fabs(value) <= terms * EPSILON * (1 + homozygosity)) return 0;
  return value;
}

ConditionalLd conditional_ld(const Direction& dir, double heterozygosity, std::span<const double> h,
                             double n_haplotypes, bool with_se) {
  const std::vector<double>& p = dir.explained;
  const std::vector<double>& q = dir.explaining;
  auto hap = [&](std::size_t x, std::size_t y) { return h[x * dir.stride_x + y * dir.stride_y]; };
  // A D that is nonzero only by the rounding of h - p q (p and q themselves
  // sums of K_Y and K_X frequencies) is 0.
  const double d_terms = static_cast<double>(p.size() + q.size() + 2);

  double explained = 0;  // sum_xy D_xy^2 / q_y, never below 0
  for (std::size_t y = 0; y < q.size(); ++y) {
    if (q[y] == 0) continue;  // no haplotype carries allele y
    double column = 0;
    for (std::size_t x = 0; x < p.size(); ++x) {
      const double expected = p[x] * q[y];
      const double d = hap(x, y) - expected;
      if (std::fabs(d) <= d_terms * EPSILON * (std::fabs(hap(x, y)) + std::fabs(expected))) continue;
      column += d * d;
    }
    explained += column / q[y];
  }
  const double a = explained / heterozygosity;  // ALD^2
  ConditionalLd result;
  result.ald = nan_if_undefined(std::sqrt(a));
  if (!with_se) return result;

  // The gradient of A = ALD^2 = (S - P) / (1 - P), S = sum h^2 / q, P = sum p^2:
  //   dA/dh_xy = (2 h_xy / q_y - sum_x' h_x'y^2 / q_y^2 - 2 (1 - A) p_x) / (1 - P),
  // and Var(ALD) = Var(A) / (4 A). At A = 0 the root has no slope: undefined.
  if (!(a > 0)) {
    result.se = UNDEFINED;
    return result;
  }
  double second = 0, first = 0, magnitude = 0;  // sum g^2 h, sum g h, sum |g h|
  for (std::size_t y = 0; y < q.size(); ++y) {
    if (q[y] == 0) continue;
    double squares = 0;
    for (std::size_t x = 0; x < p.size(); ++x) squares += hap(x, y) * hap(x, y);
    const double column_slope = squares / q[y] / q[y];
    for (std::size_t x = 0; x < p.size(); ++x) {
      const double h_xy = hap(x, y);
      const double g = (2 * h_xy / q[y] - column_slope - 2 * (1 - a) * p[x]) / heterozygosity;
      second += g * g * h_xy;
      first += g * h_xy;
      magnitude += std::fabs(g * h_xy);
    }
  }
  // A variance within the rounding of its sums (the cells, and the K_X + K_Y
  // terms that formed each gradient) is 0: A does not move within the
  // haplotypes present, as when every allele at Y carries one allele at X.
  double var_a = second - first * first;
  const double terms = static_cast<double>(p.size() * q.size() + 2 * (p.size() + q.size()) + 4);
  if (std::fabs(var_a) <= terms * EPSILON * (std::fabs(second) + magnitude * magnitude)) var_a = 0;
  result.se = nan_if_undefined(std::sqrt(var_a / n_haplotypes / (4 * a)));
  return result;
}

}  // namespace

AsymmetricLd asymmetric_ld(const AlleleFrequencies& alleles, std::span<const double> h,
                           double n_haplotypes, bool with_se) {
  const std::size_t k2 = alleles.freq2.size();
  const Direction given2{alleles.freq1, alleles.freq2, k2, 1};
  const Direction given1{alleles.freq2, alleles.freq1, 1, k2};
  const double heterozygosity1 = heterozygosity_of(given2);
  const double heterozygosity2 = heterozygosity_of(given1);
  AsymmetricLd result;
  // A locus with one allele has no variation to explain, nor any to explain
  // with: neither direction is defined.
  if (heterozygosity1 == 0 || heterozygosity2 == 0) {
    result.locus1_given2 = {UNDEFINED, UNDEFINED};
    result.locus2_given1 = {UNDEFINED, UNDEFINED};
    return result;
  }
  result.locus1_given2 = conditional_ld(given2, heterozygosity1, h, n_haplotypes, with_se);
  result.locus2_given1 = conditional_ld(given1, heterozygosity2, h, n_haplotypes, with_se);
  return result;
}

}  // namespace hapdis
