// Upper-tail probabilities of the chi-square and standard normal distributions,
// behind every p-value of the analysis. Pure functions: no state, no output.
#pragma once

#include <cstdint>

namespace hapdis {

// ---- the tail of hapdis FILE's report -------------------------------------------
// Good to about 1e-7 in absolute terms, which its four decimals need; far in
// the tail it gives the order of magnitude only, and 0 below about 1e-33.

// P(Z > z) for a standard normal Z, by the three-term rational approximation
// of Abramowitz and Stegun 26.2.16.
double normal_upper_tail(double z);

// P(X > x) for X chi-square with df degrees of freedom: the normal tail for one
// degree of freedom, the exact finite series up to x = 169, Wilson-Hilferty
// above; 1 for x <= 0 or df <= 0.
double chisq_upper_tail(double x, std::int32_t df);

// ---- accurate tails ---------------------------------------------------------------

// Q(a, x) = Gamma(a, x) / Gamma(a), the regularized upper incomplete gamma
// function, for a > 0 and x >= 0: by its power series where x < a + 1 (as
// 1 - P) and by its continued fraction, evaluated by the modified Lentz method,
// elsewhere (Press, Teukolsky, Vetterling and Flannery, Numerical Recipes, 3rd
// ed., 2007, section 6.2). Their common factor x^a e^-x / Gamma(a + 1) is taken
// in logarithms through Stirling's error and the deviance a ln(a/x) + x - a
// (Loader, "Fast and accurate computation of binomial probabilities", 2000),
// so that tails down to about 1e-300 keep a relative error near 1e-14.
// NaN for a NaN argument and for a <= 0; 1 for x <= 0.
double gamma_upper_regularized(double a, double x);

// P(X > x) for X chi-square with df degrees of freedom, to about 1e-14
// relative while it exceeds 1e-300, in double precision where it can be:
// erfc(sqrt(x / 2)) for one degree of freedom, the finite sums of the tail for
// up to 64 and x / 2 up to 700, Q(df / 2, x / 2) otherwise; 1 for x <= 0. A
// test of no degrees of freedom has no p-value: NaN for df <= 0, and for a NaN x.
double chisq_upper_tail_accurate(double x, std::int32_t df);

// Which tail a p-value comes from: LEGACY is chisq_upper_tail, whose values
// hapdis FILE's report prints; ACCURATE is chisq_upper_tail_accurate, for
// p-values written at full precision, ranked and corrected for many tests.
enum class PValueTail { LEGACY, ACCURATE };

// P(X > x) by the tail asked for.
double chisq_p_value(double x, std::int32_t df, PValueTail tail);

}  // namespace hapdis
