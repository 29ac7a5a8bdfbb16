// The step-up pass of Benjamini-Hochberg over the p-values sorted once.
#include "core/multiple_testing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <utility>

namespace hapdis {

std::vector<double> benjamini_hochberg(std::span<const double> p) { return benjamini_hochberg(p, {}); }

std::vector<double> benjamini_hochberg(std::span<const double> p, const PValueSort& sort) {
  std::vector<double> q(p.size(), std::numeric_limits<double>::quiet_NaN());
  // Each p-value beside its index, sorted as pairs: ties keep their input
  // order, and the sort reads no other array (a run's millions of p-values
  // sorted by index into them missed the cache at every comparison).
  std::vector<std::pair<double, std::size_t>> order;
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (!std::isnan(p[k])) order.emplace_back(p[k], k);
  }
  if (sort) {
    sort(order);
  } else {
    std::sort(order.begin(), order.end());
  }
  const double m = static_cast<double>(order.size());
  double smallest = 1;
  for (std::size_t rank = order.size(); rank > 0; --rank) {
    const auto& [value, k] = order[rank - 1];
    smallest = std::min(smallest, value * m / static_cast<double>(rank));
    q[k] = smallest;
  }
  return q;
}

}  // namespace hapdis
