// Variance of the global D' = sum |D'_ij| p_i q_j by the delta method under
// multinomial sampling of N haplotypes, each cell's Dmax case held fixed.
//
// With f_ij = F1 F2 D_ij (= p_i q_j D'_ij), the variance of sum sign(D_ij) f_ij
// is (1/N) sum over ordered cell pairs of sign x [sum_kl h_kl grad_kl f_a
// grad_kl f_b - G_a G_b], G being the frequency-weighted mean gradient. The
// gradient of f_ij is go at h_ij, gr at the other haplotypes of allele i, gc at
// the other haplotypes of allele j, and 0 elsewhere, so each pair term needs
// only the few haplotypes where both gradients are non-zero.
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

double global_dprime_variance(const AlleleFrequencies& alleles, std::span<const double> h,
                              std::span<const AllelePairStats> pairs, double n_haplotypes,
                              Workspace::Buffers& buffers) {
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t columns = alleles.freq2.size();
  const std::size_t cells = k1 * columns;
  fill_gradients(alleles, pairs, buffers);
  const double* const mean = buffers.mean_gradient.data();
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
