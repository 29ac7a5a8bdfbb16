// Disequilibrium of each pair of alleles. Dmax is the smaller of the two bounds
// that belong to the sign of D; the variance of D' is the large-sample formula
// that mixes the variance of D with the binomial variance of the limiting
// haplotype class. The same formulas serve the two-allele analysis, which
// passes its own complements of the allele frequencies (sums of haplotype
// frequencies rather than 1 - p).
#include <cmath>

#include "core/analysis_steps.h"
#include "core/tail_probability.h"
#include "core/undefined.h"

namespace hapdis {

double dmax_bound(std::int32_t code, double p, double p_not, double q, double q_not) {
  switch (code) {
    case DMAX_PQ: return p * q;
    case DMAX_NEITHER: return p_not * q_not;
    case DMAX_P_NOT_Q: return p * q_not;
    default: return p_not * q;
  }
}

std::int32_t choose_dmax_case(double d, double p, double p_not, double q, double q_not) {
  if (d < 0) return p * q < p_not * q_not ? DMAX_PQ : DMAX_NEITHER;
  return p * q_not < p_not * q ? DMAX_P_NOT_Q : DMAX_Q_NOT_P;
}

double dprime_s_term(bool d_negative, double p, double p_not, double q, double q_not) {
  return d_negative ? p * q_not + p_not * q : p * q + p_not * q_not;
}

double dprime_variance(double abs_dprime, double dmax, double d, double s, double f, double var_d,
                       double n) {
  const double shrink = abs_dprime * dmax * (s - 2 * std::fabs(d));
  const double t = n * var_d - shrink;
  const double limiting = abs_dprime * f * (1 - f);
  const double variance = ((1 - abs_dprime) * t + limiting) / n / dmax / dmax;
  // The rounding of |D'| = |D| / Dmax (a few ulps, from D, Dmax and the
  // quotient) reaches the first term through 1 - |D'|, whose operands are 1
  // and |D'|: near |D'| = 1 it is all that term holds.
  const double magnitude =
      ((1 + abs_dprime) * (std::fabs(n * var_d) + std::fabs(shrink)) + std::fabs(limiting)) / n /
      dmax / dmax;
  return clear_rounding(variance, magnitude, 8);
}

namespace {

// x / (1 - x) and its derivative 1 / (1 - x)^2, from x and its complement
// x_not = 1 - x; both 0 where the complement is 0.
void odds_factor(double x, double x_not, double& factor, double& slope) {
  if (x_not == 0) {
    factor = 0;
    slope = 0;
    return;
  }
  factor = x / x_not;
  slope = 1 / x_not / x_not;
}

// The frequency of the collapsed haplotype class that is absent when |D'| = 1.
double limiting_freq(std::int32_t code, double h, double p, double q) {
  switch (code) {
    case DMAX_PQ: return h;
    case DMAX_NEITHER: return 1 - p - q + h;
    case DMAX_P_NOT_Q: return p - h;
    default: return q - h;
  }
}

// D / Dmax, -1 when the haplotype or the class of neither allele is absent,
// +1 when one allele occurs only with the other. A pair with Dmax = 0 (an
// allele of frequency 0, or the only one present at its locus) has D' = 0 (and
// variance 0).
double dprime_of(double d, double dmax, double h_ij, double p, double q) {
  if (dmax == 0) return 0;
  double dprime = d / dmax;
  if (h_ij == 0 || ((1 - p) - q) + h_ij == 0) dprime = -1;
  if (p - h_ij == 0 || q - h_ij == 0) dprime = +1;
  return dprime;
}

// D, the Dmax case and bound and D' of allele pair (i, j), the part of a cell
// that the observed data and the permuted data sets share. Each complement is
// other_alleles of its locus, so that both see a single allele present as the
// whole of its locus (1 - p = 0, Dmax = 0, D' = 0) whatever rounding left of p.
AllelePairStats dprime_cell(const AlleleFrequencies& alleles, std::span<const double> h,
                            std::size_t i, std::size_t j) {
  const double p = alleles.freq1[i];
  const double p_not = other_alleles(p, alleles.present1);
  const double q = alleles.freq2[j];
  const double q_not = other_alleles(q, alleles.present2);
  const double h_ij = h[i * alleles.freq2.size() + j];
  AllelePairStats cell;
  cell.d = h_ij - p * q;
  cell.dmax_case = choose_dmax_case(cell.d, p, p_not, q, q_not);
  cell.dmax = dmax_bound(cell.dmax_case, p, p_not, q, q_not);
  cell.dprime = dprime_of(cell.d, cell.dmax, h_ij, p, q);
  return cell;
}

}  // namespace

DprimeFactors dprime_derivatives(std::int32_t code, double p, double p_not, double q,
                                 double q_not) {
  DprimeFactors f;
  switch (code) {
    case DMAX_PQ:
      f.factor1 = 1;
      f.factor2 = 1;
      break;
    case DMAX_NEITHER:
      odds_factor(p, p_not, f.factor1, f.slope1);
      odds_factor(q, q_not, f.factor2, f.slope2);
      break;
    case DMAX_P_NOT_Q:
      f.factor1 = 1;
      odds_factor(q, q_not, f.factor2, f.slope2);
      break;
    default:
      odds_factor(p, p_not, f.factor1, f.slope1);
      f.factor2 = 1;
      break;
  }
  return f;
}

PairwiseResult pairwise_statistics(const AlleleFrequencies& alleles, std::span<const double> h,
                                   double n_haplotypes, PValueTail tail) {
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t k2 = alleles.freq2.size();
  const double n = n_haplotypes;
  PairwiseResult result;
  std::vector<AllelePairStats>& pairs = result.pairs;
  pairs.resize(k1 * k2);
  result.mean_gradient.resize(k1 * k2);
  double global_dprime = 0;
  for (std::size_t i = 0; i < k1; ++i) {
    const double p = alleles.freq1[i];
    const double p_not = other_alleles(p, alleles.present1);
    for (std::size_t j = 0; j < k2; ++j) {
      const double q = alleles.freq2[j];
      const double q_not = other_alleles(q, alleles.present2);
      const double h_ij = h[i * k2 + j];
      AllelePairStats& cell = pairs[i * k2 + j];
      cell = dprime_cell(alleles, h, i, j);
      const double d = cell.d;
      const std::int32_t code = cell.dmax_case;
      const double dmax = cell.dmax;
      const double dprime = cell.dprime;

      const double null_var = p_not * p * q * q_not / n;
      cell.null_var = null_var;
      const double f = limiting_freq(code, h_ij, p, q);
      const double s = dprime_s_term(d < 0, p, p_not, q, q_not);
      const DprimeFactors factors = dprime_derivatives(code, p, p_not, q, q_not);

      const double abs_dprime = std::fabs(dprime);
      double dprime_var = 0;
      if (abs_dprime != 1 && dmax != 0) {
        dprime_var = dprime_variance(abs_dprime, dmax, d, s, f, null_var, n);
      }
      cell.dprime_var = dprime_var;
      cell.dprime_se = std::sqrt(dprime_var);
      cell.r2 = within_r2_bound(nan_if_undefined(d * d / ((1 - p) * p * q * (1 - q))));
      cell.chisq = nan_if_undefined(d * d / null_var);
      cell.chisq_p = chisq_p_value(cell.chisq, 1, tail);
      global_dprime += abs_dprime * p * q;
      result.mean_gradient[i * k2 + j] =
          (p * factors.slope1 * factors.factor2 + q * factors.factor1 * factors.slope2) * d +
          (d - p * q) * factors.factor1 * factors.factor2;
    }
  }
  result.global_dprime = global_dprime;
  return result;
}

PairwiseResult pairwise_dprime(const AlleleFrequencies& alleles, std::span<const double> h) {
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t k2 = alleles.freq2.size();
  PairwiseResult result;
  std::vector<AllelePairStats>& pairs = result.pairs;
  pairs.resize(k1 * k2);
  double global_dprime = 0;
  for (std::size_t i = 0; i < k1; ++i) {
    const double p = alleles.freq1[i];
    for (std::size_t j = 0; j < k2; ++j) {
      const double q = alleles.freq2[j];
      AllelePairStats& cell = pairs[i * k2 + j];
      cell = dprime_cell(alleles, h, i, j);
      global_dprime += std::fabs(cell.dprime) * p * q;
    }
  }
  result.global_dprime = global_dprime;
  return result;
}

TwoAlleleResult two_allele_analysis(const double hap_freq[4], double n_haplotypes,
                                    PValueTail tail) {
  const double p11 = hap_freq[0];
  const double p12 = hap_freq[1];
  const double p21 = hap_freq[2];
  const double p22 = hap_freq[3];
  const double n = n_haplotypes;
  TwoAlleleResult r{};

  // The margins of the four frequencies, each complement a sum of its own.
  const double pA = p11 + p12;
  const double pa = p21 + p22;
  const double qB = p11 + p21;
  const double qb = p12 + p22;

  const double d = p11 - pA * qB;
  r.d = d;
  r.expected_d = (n - 1) * d / n;
  {
    const double skew = (pa - pA) * d * (qb - qB);
    const double binomial = pA * pa * qB * qb;
    // The differences of the skew are taken at the scale of their operands.
    const double skew_size = (pa + pA) * std::fabs(d) * (qb + qB);
    r.var_d = clear_rounding((skew + binomial - d * d) / n,
                             (skew_size + std::fabs(binomial) + d * d) / n, 6);
  }

  const std::int32_t code = choose_dmax_case(d, pA, pa, qB, qb);
  r.dmax = dmax_bound(code, pA, pa, qB, qb);
  // The haplotype frequency that reaches 0 at |D| = Dmax.
  const double h = code == DMAX_PQ ? p11 : code == DMAX_NEITHER ? p22 : code == DMAX_P_NOT_Q ? p12 : p21;
  r.expected_dmax = (n - 1) * r.dmax / n;
  r.dprime = d / r.dmax;

  // With a zero margin D' is undefined and so is the side S belongs to; Dmax
  // is then 0 and so is the excess that S enters.
  const double s = dprime_s_term(!(r.dprime >= 0), pA, pa, qB, qb);
  const double excess = r.dmax * (s - 2 * std::fabs(d));
  r.var_dmax =
      clear_rounding(excess / n, std::fabs(r.dmax) * (std::fabs(s) + 2 * std::fabs(d)) / n, 6);

  const double abs_dprime = std::fabs(r.dprime);
  r.var_dprime = abs_dprime == 1 ? 0 : dprime_variance(abs_dprime, r.dmax, d, s, h, r.var_d, n);

  r.chisq = nan_if_undefined(n * d * d / pA / pa / qB / qb);
  r.p = chisq_p_value(r.chisq, 1, tail);
  return r;
}

}  // namespace hapdis
