// False discovery rates over many tests: the q-values of Benjamini & Hochberg
// (J. R. Stat. Soc. B 57, 1995), q_(i) = min over j >= i of m p_(j) / j, at most 1.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <utility>
#include <vector>

namespace hapdis {

// The q-value of each p-value, in the order given. Undefined (NaN) p-values
// are not tests: they get NaN and do not count in m.
std::vector<double> benjamini_hochberg(std::span<const double> p);

// Sorts (p-value, index) pairs ascending. No two are equal (the indices
// differ), so every correct sort leaves them in the same order.
using PValueSort = std::function<void(std::vector<std::pair<double, std::size_t>>&)>;

// The same, the p-values sorted by `sort` (a parallel sort on many of them).
std::vector<double> benjamini_hochberg(std::span<const double> p, const PValueSort& sort);

}  // namespace hapdis
