// Upper-tail probabilities of the chi-square and standard normal distributions,
// behind every p-value of the report. Pure functions: no state, no output.
#pragma once

#include <cstdint>

namespace hapdis {

// P(Z > z) for a standard normal Z, by the three-term rational approximation
// of Abramowitz and Stegun 26.2.16.
double normal_upper_tail(double z);

// P(X > x) for X chi-square with df degrees of freedom: the normal tail for one
// degree of freedom, the exact finite series up to x = 169, Wilson-Hilferty above.
double chisq_upper_tail(double x, std::int32_t df);

}  // namespace hapdis
