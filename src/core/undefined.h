// How the report treats statistics that have no value (a division by zero, the
// root of a negative number), and how rounding residue is taken out of a variance.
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

// A variance below zero by less than 1e-12 of the magnitudes that formed it is
// a zero that rounding pushed negative.
inline double clear_rounding(double variance, double magnitude) {
  if (variance < 0 && -variance < 1e-12 * magnitude) return 0;
  return variance;
}

}  // namespace hapdis
