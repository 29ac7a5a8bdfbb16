// Pairwise disequilibrium. Dmax is the smaller of the two bounds that belong to
// the sign of D; the variance of D' is the large-sample formula that mixes the
// null variance of D with the binomial variance of the limiting haplotype class.
#include "report/pairwise.h"

#include <cmath>
#include <cstdio>

#include "report/grid.h"
#include "report/undefined.h"

// Measures the association of each pair of alleles and prints it as four grids. compute_pairwise
// takes p, q and h of a pair from the state, lets the sign of D pick one of four bounds, and
// derives D', its variance and the gradient term from that one case. The case is stored in
// state.dmax_case, which dprime_derivatives reads back within the same pass and
// print_pairwise_tables reads again to rebuild Dmax. So compute_pairwise has to run before either
// of them is used on a state.
double dmax_bound(std::int32_t code, double p, double q) {
  switch (code) {
    case DMAX_PQ: return p * q;
    case DMAX_NEITHER: return (1 - p) * (1 - q);
    case DMAX_P_NOT_Q: return p * (1 - q);
    default: return (1 - p) * q;
  }
}

std::int32_t choose_dmax_case(double d, double p, double q) {
  if (d < 0) return p * q < (1 - p) * (1 - q) ? DMAX_PQ : DMAX_NEITHER;
  return p * (1 - q) < (1 - p) * q ? DMAX_P_NOT_Q : DMAX_Q_NOT_P;
}

namespace {

// x / (1 - x) and its derivative 1 / (1 - x)^2; both 0 where 1 - x is 0.
void odds_factor(double x, double* factor, double* slope) {
  // Without this branch a fixed allele would give an infinite factor, and infinity times a zero D
  // would turn the gradient into NaN. Otherwise x = 0.75 gives factor 3 and slope 16.
  if (1 - x == 0) {
    *factor = 0;
    *slope = 0;
    return;
  }
  *factor = x / (1 - x);
  *slope = 1 / (1 - x) / (1 - x);
}

// The frequency of the collapsed haplotype class that is absent when |D'| = 1.
double limiting_freq(std::int32_t code, double h, double p, double q) {
  // All other alleles are pooled, so p, q and h fix a 2 x 2 table with the classes h, p - h, q - h
  // and 1 - p - q + h. For p = 0.6, q = 0.5, h = 0.4 the limiting class is q - h = 0.1, and it
  // reaches 0 when D grows from 0.1 to its bound 0.2.
  switch (code) {
    case DMAX_PQ: return h;
    case DMAX_NEITHER: return 1 - p - q + h;
    case DMAX_P_NOT_Q: return p - h;
    default: return q - h;
  }
}

}  // namespace

void dprime_derivatives(const AnalysisState& state, std::int32_t i0, std::int32_t j0,
                        double* factor1, double* factor2, double* factor1_slope,
                        double* factor2_slope) {
  const double p = state.allele_freq1[static_cast<std::size_t>(i0)];
  const double q = state.allele_freq2[static_cast<std::size_t>(j0)];
  // Each pair of factors is p q / Dmax split into a part in p and a part in q. For p = 0.6, q =
  // 0.5 in case DMAX_Q_NOT_P they are 1.5 and 1, so D = 0.1 gives 0.1 * 1.5 / 0.3 = 0.5, the same
  // as 0.1 / 0.2.
  switch (state.dmax_case[static_cast<std::size_t>(i0)][static_cast<std::size_t>(j0)]) {
    case DMAX_PQ:
      *factor1 = 1;
      *factor2 = 1;
      *factor1_slope = 0;
      *factor2_slope = 0;
      return;
    case DMAX_NEITHER:
      odds_factor(p, factor1, factor1_slope);
      odds_factor(q, factor2, factor2_slope);
      return;
    case DMAX_P_NOT_Q:
      *factor1 = 1;
      *factor1_slope = 0;
      odds_factor(q, factor2, factor2_slope);
      return;
    case DMAX_Q_NOT_P:
      odds_factor(p, factor1, factor1_slope);
      *factor2 = 1;
      *factor2_slope = 0;
      return;
    default:
      std::printf("definitely something went wrong\n");
      return;
  }
}

void compute_pairwise(AnalysisState& state, PairwiseCells& cells) {
  const double n = state.n_haplotypes;
  cells.global_dprime = 0;
  for (int i = 1; i <= state.alleles1; ++i) {
    const std::size_t row = static_cast<std::size_t>(i - 1);
    const double p = allele_freq1_of(state, i);
    for (int j = 1; j <= state.alleles2; ++j) {
      const std::size_t column = static_cast<std::size_t>(j - 1);
      const double q = allele_freq2_of(state, j);
      const double h = haplotype_freq(state, i, j);

      const double d = h - p * q;
      cells.cell_d[row][column] = d;
      const double null_var = (1 - p) * p * q * (1 - q) / n;
      cells.cell_null_var[row][column] = null_var;

      const std::int32_t code = choose_dmax_case(d, p, q);
      const double dmax = dmax_bound(code, p, q);
      // Stored before dprime_derivatives is called below, since that function takes the case from
      // the state and not as an argument.
      state.dmax_case[row][column] = code;
      const double f = limiting_freq(code, h, p, q);
      // The sum of the expected frequencies of the two pooled classes that D raises: the mixed
      // classes when D is negative, the other two when it is not.
      const double s = d < 0 ? p * (1 - q) + (1 - p) * q : p * q + (1 - p) * (1 - q);

      // Zeroed because dprime_derivatives writes nothing for a code outside the four cases.
      double factor1 = 0, factor2 = 0, factor1_slope = 0, factor2_slope = 0;
      dprime_derivatives(state, i - 1, j - 1, &factor1, &factor2, &factor1_slope, &factor2_slope);

      // A pair with Dmax = 0 (an allele of frequency 0 or 1) has D' = 0 and variance 0.
      double dprime = 0;
      if (dmax != 0) {
        dprime = d / dmax;
        // An empty class means |D'| is 1, but the division may miss it by a rounding error.
        // Setting it exactly lets the comparison with 1 below skip the variance formula.
        if (h == 0 || ((1 - p) - q) + h == 0) dprime = -1;
        if (p - h == 0 || q - h == 0) dprime = +1;
      }
      const double abs_dprime = std::fabs(dprime);
      double dprime_var = 0;
      if (abs_dprime != 1 && dmax != 0) {
        // For p = 0.6, q = 0.5, h = 0.4: shrink is 0.5 * 0.2 * (0.5 - 0.2) = 0.03, t is 0.06 -
        // 0.03 and limiting is 0.5 * 0.1 * 0.9 = 0.045. The variance is then (0.5 * 0.03 + 0.045)
        // / 0.04 / n = 1.5 / n.
        const double shrink = abs_dprime * dmax * (s - 2 * std::fabs(d));
        const double t = n * null_var - shrink;
        const double limiting = abs_dprime * f * (1 - f);
        dprime_var = ((1 - abs_dprime) * t + limiting) / n / dmax / dmax;
        // The same expression with its terms made positive, which tells clear_rounding how large
        // the terms were before they cancelled.
        const double magnitude =
            (std::fabs(1 - abs_dprime) * (std::fabs(n * null_var) + std::fabs(shrink)) +
             std::fabs(limiting)) / n / dmax / dmax;
        dprime_var = clear_rounding(dprime_var, magnitude);
      }
      cells.cell_dprime[row][column] = dprime;
      cells.cell_dprime_var[row][column] = dprime_var;
      cells.global_dprime += abs_dprime * p * q;
      // Weighting the derivatives by h_kl and summing turns dp into p, dq into q and dD into h - 2
      // p q, which is d - p q. This gives the two parts of the product rule.
      cells.cell_mean_gradient[row][column] =
          (p * factor1_slope * factor2 + q * factor1 * factor2_slope) * d +
          (d - p * q) * factor1 * factor2;
    }
  }
}

void print_pairwise_tables(const AnalysisState& state, const PairwiseCells& cells) {
  AlleleGrid dmax{};
  AlleleGrid se{};
  for (int i = 1; i <= state.alleles1; ++i) {
    const std::size_t row = static_cast<std::size_t>(i - 1);
    for (int j = 1; j <= state.alleles2; ++j) {
      const std::size_t column = static_cast<std::size_t>(j - 1);
      // PairwiseCells does not keep Dmax, so it is worked out again from the stored case and the
      // same frequencies.
      dmax[row][column] =
          dmax_bound(state.dmax_case[row][column], allele_freq1_of(state, i), allele_freq2_of(state, j));
      se[row][column] = std::sqrt(cells.cell_dprime_var[row][column]);
    }
  }
  print_grid_table(state, "\nTable of D\n\n", " %6.3lf", GridLayout::ROW_GUARDED, cells.cell_d);
  print_grid_table(state, "\nTable of Dmax\n\n", " %6.3lf", GridLayout::ROW_GUARDED, dmax);
  print_grid_table(state, "\nTable of Dij'\n\n", " %6.3lf", GridLayout::ROW_GUARDED, cells.cell_dprime);
  print_grid_table(state, "\nTable of SE(Dij')\n\n", " %6.3lf", GridLayout::ROW_GUARDED, se);
}
