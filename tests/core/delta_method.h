// Reference values for the global measures, formed here by another route than
// the core's: the margins of a haplotype table summed plainly, and the textbook
// delta-method variance of a function of the haplotype frequencies under
// multinomial sampling, from finite-difference gradients.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace hapdis::test {

struct Margins {
  std::vector<double> p;  // row sums, locus 1
  std::vector<double> q;  // column sums, locus 2
};

// The row and column sums of a K1 x K2 table h, (i, j) at i * K2 + j.
inline Margins margins_by_hand(int k1, int k2, const std::vector<double>& h) {
  Margins m{std::vector<double>(static_cast<std::size_t>(k1), 0.0),
            std::vector<double>(static_cast<std::size_t>(k2), 0.0)};
  for (int i = 0; i < k1; ++i) {
    for (int j = 0; j < k2; ++j) {
      const double x = h[static_cast<std::size_t>(i * k2 + j)];
      m.p[static_cast<std::size_t>(i)] += x;
      m.q[static_cast<std::size_t>(j)] += x;
    }
  }
  return m;
}

using HaplotypeFunction = std::function<double(const std::vector<double>&)>;

// Gradient of fn at h by central differences, every frequency moved on its own.
inline std::vector<double> numeric_gradient(const HaplotypeFunction& fn, const std::vector<double>& h) {
  const double step = 1e-6;
  std::vector<double> gradient(h.size());
  for (std::size_t a = 0; a < h.size(); ++a) {
    std::vector<double> up = h;
    std::vector<double> down = h;
    up[a] += step;
    down[a] -= step;
    gradient[a] = (fn(up) - fn(down)) / (2 * step);
  }
  return gradient;
}

// Delta-method covariance of two statistics with gradients ga and gb, for N
// haplotypes drawn from h: ga' (diag(h) - h h') gb / N.
inline double multinomial_covariance(const std::vector<double>& ga, const std::vector<double>& gb,
                                     const std::vector<double>& h, double n) {
  double second = 0, mean_a = 0, mean_b = 0;
  for (std::size_t a = 0; a < h.size(); ++a) {
    second += h[a] * ga[a] * gb[a];
    mean_a += h[a] * ga[a];
    mean_b += h[a] * gb[a];
  }
  return (second - mean_a * mean_b) / n;
}

inline double delta_method_variance(const HaplotypeFunction& fn, const std::vector<double>& h,
                                    double n) {
  const std::vector<double> g = numeric_gradient(fn, h);
  return multinomial_covariance(g, g, h, n);
}

}  // namespace hapdis::test
