// Variance of the global D' = sum |D'_ij| p_i q_j by the delta method under
// multinomial sampling of N haplotypes, each cell's Dmax case held fixed.
//
// With f_ij = F1 F2 D_ij (= p_i q_j D'_ij), the variance of sum sign(D_ij) f_ij
// is (1/N) sum over ordered cell pairs of sign x [sum_kl h_kl grad_kl f_a
// grad_kl f_b - G_a G_b], G being the frequency-weighted mean gradient. The
// gradient of f_ij is go at h_ij, gr at the other haplotypes of allele i, gc at
// the other haplotypes of allele j, and 0 elsewhere, so each pair term needs
// only the few haplotypes where both gradients are non-zero. That double sum
// is the report's order of additions; the same quadratic form in one
// gradient, g' Sigma g with Sigma = (diag(h) - h h') / N, is the fast form.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/analysis_steps.h"
#include "core/undefined.h"

namespace hapdis {

namespace {

void fill_gradients(const AlleleFrequencies& alleles, std::span<const AllelePairStats> pairs,
                    Workspace::Buffers& buffers) {
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t k2 = alleles.freq2.size();
  buffers.grad_own.resize(k1 * k2);
  buffers.grad_row.resize(k1 * k2);
  buffers.grad_column.resize(k1 * k2);
  for (std::size_t i = 0; i < k1; ++i) {
    const double p = alleles.freq1[i];
    const double p_not = other_alleles(p, alleles.present1);
    for (std::size_t j = 0; j < k2; ++j) {
      const double q = alleles.freq2[j];
      const double q_not = other_alleles(q, alleles.present2);
      const AllelePairStats& cell = pairs[i * k2 + j];
      const DprimeFactors f = dprime_derivatives(cell.dmax_case, p, p_not, q, q_not);
      const double d = cell.d;
      const double f1 = f.factor1, f2 = f.factor2, s1 = f.slope1, s2 = f.slope2;
      buffers.grad_own[i * k2 + j] = (s1 * f2 + f1 * s2) * d + f1 * f2 * (1 - p - q);
      buffers.grad_row[i * k2 + j] = s1 * f2 * d - f1 * f2 * q;
      buffers.grad_column[i * k2 + j] = f1 * s2 * d - f1 * f2 * p;
    }
  }
}

// Which way a cell's D points: 1, -1, or 0 for D = 0 (or not a number).
std::int8_t direction(double d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); }

// A pair term, the sum of a few products, with the sum of the products'
// magnitudes: the scale of the rounding that forming it, and adding it, leave.
struct PairTerm {
  double value;
  double size;
};

PairTerm term_of(double t1, double t2, double t3, double t4) {
  return {t1 + t2 + t3 - t4, std::fabs(t1) + std::fabs(t2) + std::fabs(t3) + std::fabs(t4)};
}
PairTerm term_of(double t1, double t2, double t3) {
  return {t1 + t2 - t3, std::fabs(t1) + std::fabs(t2) + std::fabs(t3)};
}

// The inputs of the pair terms: gradients, signs and frequencies.
struct PairTermInputs {
  const AlleleFrequencies& alleles;
  std::span<const double> h;
  std::span<const AllelePairStats> pairs;
  const double* mean;
  const double* own;
  const double* row;
  const double* column;
  const double* same_way;
};

// The pair terms are added in the order of the cells a = (i, j) and, within
// each, b = (k, l); a pair counts with sign +1 when the two D point the same
// way (and b = a always), -1 otherwise. Each term is added as soon as it is
// formed: the additions are one chain that nothing can shorten, and the terms
// are formed while it runs. With WithSizes, magnitude is also the sum of the
// magnitudes of the products inside the terms: where the exact variance is 0
// (every gradient the same over the haplotypes present) they cancel, and it is
// their scale, not the terms', that sets the rounding left.
template <bool WithSizes>
PairTerm sum_pair_terms(const PairTermInputs& in) {
  const AlleleFrequencies& alleles = in.alleles;
  const std::span<const double> h = in.h;
  const std::span<const AllelePairStats> pairs = in.pairs;
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t columns = alleles.freq2.size();
  const std::size_t cells = k1 * columns;
  const double* const mean = in.mean;
  const double* const own = in.own;
  const double* const row = in.row;
  const double* const column = in.column;
  const double* const same_way = in.same_way;
  auto hap_row = [&](std::size_t r) { return h.data() + r * columns; };

  double sum = 0;
  double magnitude = 0;
  auto add = [&](double sign, PairTerm term) {
    sum += sign * term.value;
    if constexpr (WithSizes) magnitude += term.size;
  };
  for (std::size_t i = 0; i < k1; ++i) {
    const double p_i = alleles.freq1[i];
    const double* const h_i = hap_row(i);
    for (std::size_t j = 0; j < columns; ++j) {
      const std::size_t a = i * columns + j;
      const double q_j = alleles.freq2[j];
      const double h_ij = h_i[j];
      const double go_a = own[a];
      const double gr_a = row[a];
      const double gc_a = column[a];
      const double g_a = mean[a];
      const double* const sign_b =
          same_way + static_cast<std::size_t>(direction(pairs[a].d) + 1) * cells;
      for (std::size_t k = 0; k < k1; ++k) {
        const double* const go_k = own + k * columns;
        const double* const gr_k = row + k * columns;
        const double* const gc_k = column + k * columns;
        const double* const g_k = mean + k * columns;
        const double* const sign_k = sign_b + k * columns;
        if (k == i) {
          // b in the row of a: the haplotypes of allele i are shared.
          auto shared_row = [&](std::size_t l) {
            const double h_il = h_i[l];
            return term_of(go_a * gr_k[l] * h_ij, gr_a * go_k[l] * h_il,
                           gr_a * gr_k[l] * (p_i - h_ij - h_il), g_a * g_k[l]);
          };
          for (std::size_t l = 0; l < j; ++l) add(sign_k[l], shared_row(l));
          // b = a: the variance term of the cell itself.
          add(1.0, term_of(go_a * go_a * h_ij, gr_a * gr_a * (p_i - h_ij),
                           gc_a * gc_a * (q_j - h_ij), g_a * g_a));
          for (std::size_t l = j + 1; l < columns; ++l) add(sign_k[l], shared_row(l));
        } else {
          const double h_kj = hap_row(k)[j];
          auto crossing = [&](std::size_t l) {
            return term_of(gr_a * gc_k[l] * h_i[l], gc_a * gr_k[l] * h_kj, g_a * g_k[l]);
          };
          for (std::size_t l = 0; l < j; ++l) add(sign_k[l], crossing(l));
          // b in the column of a: the haplotypes of allele j are shared.
          add(sign_k[j], term_of(go_a * gc_k[j] * h_ij, gc_a * go_k[j] * h_kj,
                                 gc_a * gc_k[j] * (q_j - h_ij - h_kj), g_a * g_k[j]));
          for (std::size_t l = j + 1; l < columns; ++l) add(sign_k[l], crossing(l));
        }
      }
    }
  }
  return {sum, magnitude};
}

}  // namespace

// The fast form. A pair's sign is s_a s_b with s = +1 where D > 0 and -1
// where D < 0; a cell whose D is 0 (the set Z) counts -1 with every other
// cell. With <x, y> = x' (diag(h) - h h') y, u = sum_{a not in Z} s_a grad f_a,
// V = sum_{a not in Z} grad f_a and W = sum_{z in Z} grad f_z, the sum over
// ordered pairs is
//   <u, u> - <2 V + W, W> + 2 sum_{z in Z} <grad f_z, grad f_z>,
// each form a sum over the K1 K2 haplotypes: the gradient of weights w_a,
// sum_a w_a grad f_a, at haplotype (k, l) is w_kl (go - gr - gc)_kl + R_k + C_l,
// with R_k = sum_j w_kj gr_kj and C_l = sum_i w_il gc_il.
namespace {

// The sums R and C of one weighting of the cells (and their magnitudes when WithSizes).
template <bool WithSizes, typename Weight>
void gradient_margins(std::size_t k1, std::size_t k2, Weight weight, const Workspace::Buffers& buffers,
                      double* r, double* c) {
  const double* const row = buffers.grad_row.data();
  const double* const column = buffers.grad_column.data();
  std::fill(r, r + 2 * k1, 0.0);
  std::fill(c, c + 2 * k2, 0.0);
  for (std::size_t i = 0; i < k1; ++i) {
    for (std::size_t j = 0; j < k2; ++j) {
      const std::size_t a = i * k2 + j;
      const double w = weight(a);
      r[i] += w * row[a];
      c[j] += w * column[a];
      if constexpr (WithSizes) {
        r[k1 + i] += std::fabs(w * row[a]);
        c[k2 + j] += std::fabs(w * column[a]);
      }
    }
  }
}

// <x, y> = sum h x y - (sum h x)(sum h y) for the gradients x and y of two
// weightings of the cells, with the magnitude of the sums when WithSizes.
template <bool WithSizes, typename WeightX, typename WeightY>
PairTerm gradient_form(const AlleleFrequencies& alleles, std::span<const double> h, WeightX weight_x,
                       WeightY weight_y, Workspace::Buffers& buffers) {
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t k2 = alleles.freq2.size();
  const double* const own = buffers.grad_own.data();
  const double* const row = buffers.grad_row.data();
  const double* const column = buffers.grad_column.data();
  // R and C of x, then of y, each followed by their magnitudes.
  buffers.gradient_row.resize(4 * k1);
  buffers.gradient_column.resize(4 * k2);
  double* const rx = buffers.gradient_row.data();
  double* const cx = buffers.gradient_column.data();
  double* const ry = rx + 2 * k1;
  double* const cy = cx + 2 * k2;
  gradient_margins<WithSizes>(k1, k2, weight_x, buffers, rx, cx);
  gradient_margins<WithSizes>(k1, k2, weight_y, buffers, ry, cy);
  double mean_x = 0, mean_y = 0, product = 0;
  double size_x = 0, size_y = 0, product_size = 0;
  for (std::size_t i = 0; i < k1; ++i) {
    for (std::size_t j = 0; j < k2; ++j) {
      const std::size_t a = i * k2 + j;
      const double rest = own[a] - row[a] - column[a];
      const double x = weight_x(a) * rest + rx[i] + cx[j];
      const double y = weight_y(a) * rest + ry[i] + cy[j];
      const double hx = h[a] * x;
      mean_x += hx;
      mean_y += h[a] * y;
      product += hx * y;
      if constexpr (WithSizes) {
        const double rest_size = std::fabs(own[a]) + std::fabs(row[a]) + std::fabs(column[a]);
        const double x_size = std::fabs(weight_x(a)) * rest_size + rx[k1 + i] + cx[k2 + j];
        const double y_size = std::fabs(weight_y(a)) * rest_size + ry[k1 + i] + cy[k2 + j];
        size_x += std::fabs(h[a]) * x_size;
        size_y += std::fabs(h[a]) * y_size;
        product_size += std::fabs(h[a]) * x_size * y_size;
      }
    }
  }
  return {product - mean_x * mean_y, product_size + size_x * size_y};
}

// The sum over ordered pairs by the fast form, with its magnitude when WithSizes.
template <bool WithSizes>
PairTerm fast_pair_sum(const AlleleFrequencies& alleles, std::span<const double> h,
                       std::span<const AllelePairStats> pairs, Workspace::Buffers& buffers) {
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t k2 = alleles.freq2.size();
  const auto sign = [&](std::size_t a) { return static_cast<double>(direction(pairs[a].d)); };
  PairTerm sum = gradient_form<WithSizes>(alleles, h, sign, sign, buffers);
  // <grad f_z, grad f_z> of each cell with D = 0: the pair term of b = a.
  double own_terms = 0, own_size = 0;
  bool any_zero = false;
  for (std::size_t i = 0; i < k1; ++i) {
    const double p_i = alleles.freq1[i];
    for (std::size_t j = 0; j < k2; ++j) {
      const std::size_t a = i * k2 + j;
      if (direction(pairs[a].d) != 0) continue;
      any_zero = true;
      const double q_j = alleles.freq2[j];
      const double h_ij = h[a];
      const double go = buffers.grad_own[a], gr = buffers.grad_row[a], gc = buffers.grad_column[a];
      const double g = go * h_ij + gr * (p_i - h_ij) + gc * (q_j - h_ij);
      const PairTerm term = term_of(go * go * h_ij, gr * gr * (p_i - h_ij), gc * gc * (q_j - h_ij), g * g);
      own_terms += term.value;
      own_size += term.size;
    }
  }
  if (!any_zero) return sum;
  const auto twice_v_plus_w = [&](std::size_t a) { return direction(pairs[a].d) == 0 ? 1.0 : 2.0; };
  const auto w = [&](std::size_t a) { return direction(pairs[a].d) == 0 ? 1.0 : 0.0; };
  const PairTerm cross = gradient_form<WithSizes>(alleles, h, twice_v_plus_w, w, buffers);
  return {sum.value - cross.value + 2 * own_terms, sum.size + cross.size + 2 * own_size};
}

}  // namespace

double global_dprime_variance(const AlleleFrequencies& alleles, std::span<const double> h,
                              const PairwiseResult& pairwise, double n_haplotypes,
                              Workspace::Buffers& buffers, SumForm form) {
  const std::span<const AllelePairStats> pairs = pairwise.pairs;
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t columns = alleles.freq2.size();
  const std::size_t cells = k1 * columns;
  fill_gradients(alleles, pairs, buffers);
  if (form == SumForm::FAST) {
    // A variance that is nonzero, of either sign, only by the rounding of
    // its sums is 0 (a pair at |D'| = 1 left 1.8e-16): three passes of K1 K2
    // terms, each gradient a sum of K1 + K2 + 1.
    const PairTerm sum = fast_pair_sum<true>(alleles, h, pairs, buffers);
    const double terms = 3 * (static_cast<double>(cells) + static_cast<double>(k1 + columns) + 4);
    if (std::fabs(sum.value) <= rounding_bound(terms, sum.size)) return 0;
    return sum.value / n_haplotypes;
  }
  const double* const mean = pairwise.mean_gradient.data();
  const double* const own = buffers.grad_own.data();
  const double* const row = buffers.grad_row.data();
  const double* const column = buffers.grad_column.data();
  // The sign of a pair, +1 or -1 as a double, for each way the D of cell a can
  // point: same_way[w * cells + b] for cell b and w = 0 for D_a < 0, 1 for
  // D_a = 0 (always -1) and 2 for D_a > 0.
  buffers.same_way.resize(3 * cells);
  double* const same_way = buffers.same_way.data();
  for (std::size_t b = 0; b < cells; ++b) {
    const std::int8_t way = direction(pairs[b].d);
    same_way[b] = way < 0 ? 1.0 : -1.0;
    same_way[cells + b] = -1.0;
    same_way[2 * cells + b] = way > 0 ? 1.0 : -1.0;
  }
  const PairTermInputs inputs{alleles, h, pairs, mean, own, row, column, same_way};
  const double sum = sum_pair_terms<false>(inputs).value;
  if (!(sum < 0)) return sum / n_haplotypes;
  // Below 0: the scale of the products, from the same terms formed once more,
  // tells rounding residue (at most four products in each of the cells^2
  // terms) from a variance that the sign rule makes negative.
  const double magnitude = sum_pair_terms<true>(inputs).size;
  const double terms = 4 * static_cast<double>(cells) * static_cast<double>(cells);
  return clear_rounding(sum / n_haplotypes, magnitude / n_haplotypes, terms);
}

}  // namespace hapdis
