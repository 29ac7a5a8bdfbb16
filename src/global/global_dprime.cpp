// With f_ij = F1 F2 D_ij (= p_i q_j D'_ij), the variance of sum sign(D_ij) f_ij
// is (1/N) sum over ordered cell pairs of sign x [sum_kl h_kl grad_kl f_a
// grad_kl f_b - G_a G_b], G being the frequency-weighted mean gradient. The
// gradient of f_ij is go at h_ij, gr at the other haplotypes of allele i, gc at
// the other haplotypes of allele j, and 0 elsewhere, so each pair term needs
// only the few haplotypes where both gradients are non-zero.
#include "global/global_dprime.h"

#include <array>
#include <cmath>
#include <cstdint>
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

// Which way a cell's D points: 1, -1, or 0 for D = 0 (or not a number).
std::int8_t direction(double d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); }

}  // namespace

GlobalDprime compute_global_dprime(const AnalysisState& state, const PairwiseCells& cells) {
  const int k1 = state.alleles1;
  const int k2 = state.alleles2;
  CellGradients grad;
  fill_gradients(state, cells, grad);
  const auto& mean = cells.cell_mean_gradient;
  // The sign of a pair, +1 or -1 as a double, for each way the D of cell a can
  // point: same_way[w][k][l] for cell b = (k, l) and w = 0 for D_a < 0, 1 for
  // D_a = 0 (always -1) and 2 for D_a > 0.
  using SignGrid = std::array<std::array<double, MAX_ALLELES>, MAX_ALLELES>;
  std::array<SignGrid, 3> same_way;
  for (int k = 0; k < k1; ++k) {
    for (int l = 0; l < k2; ++l) {
      const std::size_t r = static_cast<std::size_t>(k);
      const std::size_t c = static_cast<std::size_t>(l);
      const std::int8_t way = direction(cells.cell_d[r][c]);
      same_way[0][r][c] = way < 0 ? 1.0 : -1.0;
      same_way[1][r][c] = -1.0;
      same_way[2][r][c] = way > 0 ? 1.0 : -1.0;
    }
  }
  const std::size_t columns = static_cast<std::size_t>(k2);
  auto hap_row = [&](std::size_t r) { return state.hap_freq.data() + r * columns; };

  // The pair terms are added in the order of the cells a = (i, j) and, within
  // each, b = (k, l); a pair counts with sign +1 when the two D point the same
  // way (and b = a always), -1 otherwise. Each term is added as soon as it is
  // formed: the additions are one chain that nothing can shorten, and the
  // terms are formed while it runs.
  double sum = 0;
  double magnitude = 0;
  auto add = [&sum, &magnitude](double sign, double term) {
    sum += sign * term;
    magnitude += std::fabs(term);
  };
  for (std::size_t i = 0; i < static_cast<std::size_t>(k1); ++i) {
    const double p_i = state.allele_freq1[i];
    const double* const h_i = hap_row(i);
    for (std::size_t j = 0; j < columns; ++j) {
      const double q_j = state.allele_freq2[j];
      const double h_ij = h_i[j];
      const double go_a = grad.own[i][j];
      const double gr_a = grad.row[i][j];
      const double gc_a = grad.column[i][j];
      const double g_a = mean[i][j];
      const SignGrid& sign_b = same_way[static_cast<std::size_t>(direction(cells.cell_d[i][j]) + 1)];
      for (std::size_t k = 0; k < static_cast<std::size_t>(k1); ++k) {
        const double* const go_k = grad.own[k].data();
        const double* const gr_k = grad.row[k].data();
        const double* const gc_k = grad.column[k].data();
        const double* const g_k = mean[k].data();
        const double* const sign_k = sign_b[k].data();
        if (k == i) {
          // b in the row of a: the haplotypes of allele i are shared.
          auto shared_row = [&](std::size_t l) {
            const double h_il = h_i[l];
            return go_a * gr_k[l] * h_ij + gr_a * go_k[l] * h_il +
                   gr_a * gr_k[l] * (p_i - h_ij - h_il) - g_a * g_k[l];
          };
          for (std::size_t l = 0; l < j; ++l) add(sign_k[l], shared_row(l));
          // b = a: the variance term of the cell itself.
          add(1.0, go_a * go_a * h_ij + gr_a * gr_a * (p_i - h_ij) + gc_a * gc_a * (q_j - h_ij) -
                       g_a * g_a);
          for (std::size_t l = j + 1; l < columns; ++l) add(sign_k[l], shared_row(l));
        } else {
          const double h_kj = hap_row(k)[j];
          auto crossing = [&](std::size_t l) {
            return gr_a * gc_k[l] * h_i[l] + gc_a * gr_k[l] * h_kj - g_a * g_k[l];
          };
          for (std::size_t l = 0; l < j; ++l) add(sign_k[l], crossing(l));
          // b in the column of a: the haplotypes of allele j are shared.
          add(sign_k[j], go_a * gc_k[j] * h_ij + gc_a * go_k[j] * h_kj +
                             gc_a * gc_k[j] * (q_j - h_ij - h_kj) - g_a * g_k[j]);
          for (std::size_t l = j + 1; l < columns; ++l) add(sign_k[l], crossing(l));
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
