// With f_ij = F1 F2 D_ij (= p_i q_j D'_ij), the variance of sum sign(D_ij) f_ij
// is (1/N) sum over ordered cell pairs of sign x [sum_kl h_kl grad_kl f_a
// grad_kl f_b - G_a G_b], G being the frequency-weighted mean gradient. The
// gradient of f_ij is go at h_ij, gr at the other haplotypes of allele i, gc at
// the other haplotypes of allele j, and 0 elsewhere, so each pair term needs
// only the few haplotypes where both gradients are non-zero.
#include "global/global_dprime.h"

#include <cmath>
#include <cstdio>

#include "report/undefined.h"

namespace {

struct CellGradients {
  AlleleGrid own;     // go: derivative with respect to h_ij
  AlleleGrid row;     // gr: with respect to another haplotype of allele i
  AlleleGrid column;  // gc: with respect to another haplotype of allele j
};

void fill_gradients(const AnalysisState& state, const PairwiseCells& cells, CellGradients& grad) {
  for (int i = 1; i <= state.alleles1; ++i) {
    const std::size_t r = static_cast<std::size_t>(i - 1);
    const double p = allele_freq1_of(state, i);
    for (int j = 1; j <= state.alleles2; ++j) {
      const std::size_t c = static_cast<std::size_t>(j - 1);
      const double q = allele_freq2_of(state, j);
      double f1 = 0, f2 = 0, s1 = 0, s2 = 0;
      dprime_derivatives(state, i - 1, j - 1, &f1, &f2, &s1, &s2);
      const double d = cells.cell_d[r][c];
      grad.own[r][c] = (s1 * f2 + f1 * s2) * d + f1 * f2 * (1 - p - q);
      grad.row[r][c] = s1 * f2 * d - f1 * f2 * q;
      grad.column[r][c] = f1 * s2 * d - f1 * f2 * p;
    }
  }
}

}  // namespace

GlobalDprime compute_global_dprime(const AnalysisState& state, const PairwiseCells& cells) {
  const int k1 = state.alleles1;
  const int k2 = state.alleles2;
  CellGradients grad;
  fill_gradients(state, cells, grad);
  const auto& d = cells.cell_d;
  const auto& mean = cells.cell_mean_gradient;

  double sum = 0;
  double magnitude = 0;
  for (int i = 1; i <= k1; ++i) {
    const std::size_t ri = static_cast<std::size_t>(i - 1);
    const double p_i = allele_freq1_of(state, i);
    for (int j = 1; j <= k2; ++j) {
      const std::size_t cj = static_cast<std::size_t>(j - 1);
      const double q_j = allele_freq2_of(state, j);
      const double h_ij = haplotype_freq(state, i, j);
      const double go_a = grad.own[ri][cj];
      const double gr_a = grad.row[ri][cj];
      const double gc_a = grad.column[ri][cj];
      const double g_a = mean[ri][cj];
      const double d_a = d[ri][cj];
      for (int k = 1; k <= k1; ++k) {
        const std::size_t rk = static_cast<std::size_t>(k - 1);
        for (int l = 1; l <= k2; ++l) {
          const std::size_t cl = static_cast<std::size_t>(l - 1);
          const double g_b = mean[rk][cl];
          double term;
          double sign = 1;
          if (k == i && l == j) {
            term = go_a * go_a * h_ij + gr_a * gr_a * (p_i - h_ij) + gc_a * gc_a * (q_j - h_ij) -
                   g_a * g_a;
          } else {
            const double d_b = d[rk][cl];
            if (!((d_a > 0 && d_b > 0) || (d_a < 0 && d_b < 0))) sign = -1;
            if (k == i) {
              const double h_il = haplotype_freq(state, i, l);
              term = go_a * grad.row[rk][cl] * h_ij + gr_a * grad.own[rk][cl] * h_il +
                     gr_a * grad.row[rk][cl] * (p_i - h_ij - h_il) - g_a * g_b;
            } else if (l == j) {
              const double h_kj = haplotype_freq(state, k, j);
              term = go_a * grad.column[rk][cl] * h_ij + gc_a * grad.own[rk][cl] * h_kj +
                     gc_a * grad.column[rk][cl] * (q_j - h_ij - h_kj) - g_a * g_b;
            } else {
              const double h_il = haplotype_freq(state, i, l);
              const double h_kj = haplotype_freq(state, k, j);
              term = gr_a * grad.column[rk][cl] * h_il + gc_a * grad.row[rk][cl] * h_kj - g_a * g_b;
            }
          }
          sum += sign * term;
          magnitude += std::fabs(term);
        }
      }
    }
  }
  GlobalDprime result{};
  result.global_dprime = cells.global_dprime;
  result.global_dprime_var =
      clear_rounding(sum / state.n_haplotypes, magnitude / state.n_haplotypes);
  return result;
}

void print_global_dprime(const GlobalDprime& result) {
  std::printf("\n");
  std::printf("D' coefficient = %f, SD = %.4f (Var = %.6f)\n", nan_if_undefined(result.global_dprime),
              nan_if_undefined(std::sqrt(result.global_dprime_var)),
              nan_if_undefined(result.global_dprime_var));
}
