// False discovery rates over many tests: the q-values of Benjamini & Hochberg
// (J. R. Stat. Soc. B 57, 1995), q_(i) = min over j >= i of m p_(j) / j, at most 1.
#pragma once

#include <span>
#include <vector>

namespace hapdis {

// The q-value of each p-value, in the order given. Undefined (NaN) p-values
// are not tests: they get NaN and do not count in m.
std::vector<double> benjamini_hochberg(std::span<const double> p);

}  // namespace hapdis
