// How the report treats statistics that have no value (a division by zero, the
// root of a negative number), how rounding residue is taken out of a
// statistic that cannot be negative, and how D' and r2 are kept within their
// bounds.
#pragma once

#include <cmath>
#include <limits>

namespace hapdis {

// A value that came out infinite or NaN is undefined: it becomes a plain quiet
// NaN, so that it prints as "nan" (never "-nan", "inf" or "-inf") and so that a
// p-value computed from it is undefined too.
inline double nan_if_undefined(double value) {
  return std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
}

// The error bound of a floating-point sum of `terms` terms whose magnitudes add
// up to `magnitude`: each addition may be off by half an ulp of the running
// sum, so the whole by about terms x epsilon x magnitude (Higham, Accuracy and
// Stability of Numerical Algorithms, section 4.2).
inline double rounding_bound(double terms, double magnitude) {
  return terms * std::numeric_limits<double>::epsilon() * magnitude;
}

// A value below zero by no more than the rounding bound of the sum that formed
// it is a zero that rounding pushed negative.
inline double clear_rounding(double value, double magnitude, double terms) {
  if (value < 0 && -value <= rounding_bound(terms, magnitude)) return 0;
  return value;
}

// D' of an allele pair and the global D' lie within [-1, 1] for every table
// of frequencies (|D| <= Dmax, and the weights p q sum to 1); a value past a
// bound is the bound that the rounding of D, Dmax and their quotient (or of
// the weights) stepped over, by a few ulps.
inline double within_dprime_bounds(double dprime) {
  if (dprime > 1) return 1;
  if (dprime < -1) return -1;
  return dprime;
}

// r2 = D^2 / (p (1 - p) q (1 - q)) of an allele pair is at most 1 for every
// table of frequencies (|D| <= Dmax <= (p (1 - p) q (1 - q))^0.5); a value
// above 1 is a 1 that the rounding of D and of the product stepped over.
inline double within_r2_bound(double r2) { return r2 > 1 ? 1 : r2; }

}  // namespace hapdis
