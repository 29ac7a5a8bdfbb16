// Two-allele disequilibrium. The allele frequencies are the margins of the four
// haplotype frequencies, not rescaled. Var(D) is the large-sample multinomial
// variance of D; Var(D') combines it with the variance of the limiting
// haplotype frequency h. With a zero margin Dmax is 0 and D', its variance and
// the chi-square are undefined.
#include "report/two_allele_analysis.h"

#include <cmath>
#include <cstdio>

#include "prob/tail_probability.h"
#include "report/undefined.h"

// Turns four haplotype frequencies into D, Dmax and D' with their variances and a chi-square, then
// prints them. The steps depend on each other in order: the margins give D, the sign of D selects
// Dmax and the limiting frequency h, and these feed D' and its variance. A zero margin is not
// branched on; the division gives NaN, which passes through the later arithmetic to the printed
// fields. The result travels by value from compute_two_allele to print_two_allele, and the state
// is left unchanged.
TwoAlleleResult compute_two_allele(const AnalysisState& state) {
  // The frequencies lie row by row, with the second locus changing fastest.
  const double p11 = state.hap_freq[0];
  const double p12 = state.hap_freq[1];
  const double p21 = state.hap_freq[2];
  const double p22 = state.hap_freq[3];
  const double n = state.n_haplotypes;
  TwoAlleleResult r{};

  const double pA = p11 + p12;
  const double pa = p21 + p22;
  const double qB = p11 + p21;
  const double qb = p12 + p22;

  const double d = p11 - pA * qB;
  r.d = d;
  // The expectation of D in a sample of n haplotypes is smaller by (n - 1) / n: D = 0.1 with n =
  // 100 gives 0.099.
  r.expected_d = (n - 1) * d / n;
  {
    // For frequencies 0.4, 0.2, 0.1, 0.3 the margins are 0.6 and 0.5 and D is 0.1. Then skew is 0,
    // binomial is 0.06 and Var(D) is (0.06 - 0.01) / n.
    const double skew = (pa - pA) * d * (qb - qB);
    const double binomial = pA * pa * qB * qb;
    r.var_d = clear_rounding((skew + binomial - d * d) / n,
                             (std::fabs(skew) + std::fabs(binomial) + d * d) / n);
  }

  double h = 0;  // the haplotype frequency that reaches 0 at |D| = Dmax
  if (d < 0) {
    if (pa * qb > pA * qB) {
      r.dmax = pA * qB;
      h = p11;
    } else {
      r.dmax = pa * qb;
      h = p22;
    }
  } else {
    // In the same example 0.4 * 0.5 is not above 0.6 * 0.5, so Dmax is 0.2, h is p21 = 0.1 and D'
    // is 0.5. A tie also goes to the else branch.
    if (pa * qB > pA * qb) {
      r.dmax = pA * qb;
      h = p12;
    } else {
      r.dmax = pa * qB;
      h = p21;
    }
  }
  r.expected_dmax = (n - 1) * r.dmax / n;
  r.dprime = d / r.dmax;

  // A NaN D' fails this comparison and takes the second sum, but its variance still comes out as
  // NaN.
  const double s = r.dprime >= 0 ? pA * qB + pa * qb : pA * qb + pa * qB;
  const double excess = r.dmax * (s - 2 * std::fabs(d));
  r.var_dmax = clear_rounding(excess / n, std::fabs(r.dmax) * (std::fabs(s) + 2 * std::fabs(d)) / n);

  const double abs_dprime = std::fabs(r.dprime);
  if (abs_dprime == 1) {
    r.var_dprime = 0;
  } else {
    // Unlike the all-pairs table, this uses Var(D) itself and not the variance without
    // association. The example gives (0.5 * (0.05 - 0.03) + 0.045) / 0.04 / n = 1.375 / n.
    const double shrink = abs_dprime * r.dmax * (s - 2 * std::fabs(d));
    const double limiting = abs_dprime * h * (1 - h);
    const double var = ((1 - abs_dprime) * (n * r.var_d - shrink) + limiting) / n / r.dmax / r.dmax;
    const double magnitude = (std::fabs(1 - abs_dprime) * (std::fabs(n * r.var_d) + std::fabs(shrink)) +
                              std::fabs(limiting)) / n / r.dmax / r.dmax;
    r.var_dprime = clear_rounding(var, magnitude);
  }

  // The example with n = 100 gives 100 * 0.01 / 0.06, about 16.67.
  r.chisq = nan_if_undefined(n * d * d / pA / pa / qB / qb);
  r.p = chisq_upper_tail(r.chisq, 1);
  return r;
}

void print_two_allele(const TwoAlleleResult& r) {
  std::printf("\nDisequilibria, expectations and variances\n\n");
  std::printf("   D \t%9.6f %9.6f %9.6f\n", nan_if_undefined(r.d), nan_if_undefined(r.expected_d),
              nan_if_undefined(r.var_d));
  std::printf("Dmax \t%9.6f %9.6f %9.6f\n", nan_if_undefined(r.dmax), nan_if_undefined(r.expected_dmax),
              nan_if_undefined(r.var_dmax));
  // The gap is as wide as the middle column, because no expectation of D' is computed.
  std::printf("  D' \t%9.6f           %9.6f\n\n", nan_if_undefined(r.dprime),
              nan_if_undefined(r.var_dprime));
  std::printf("Chi-squared statistic for D = %.2lf, df = 1, p = %.4lf\n", nan_if_undefined(r.chisq),
              nan_if_undefined(r.p));
}

void two_allele_analysis(const AnalysisState& state) { print_two_allele(compute_two_allele(state)); }
