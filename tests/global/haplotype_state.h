// Helpers of the global-measure tests: an analysis record filled from a
// haplotype table, and the textbook delta-method variance of a function of the
// haplotype frequencies under multinomial sampling.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "driver/analysis_state.h"
#include "test_support.h"

// A K1 x K2 haplotype table, row-major, with the number of sampled haplotypes.
struct HaplotypeTable {
  int k1;
  int k2;
  std::vector<double> h;
  double n_haplotypes;
};

struct Margins {
  std::vector<double> p;  // row sums, locus 1
  std::vector<double> q;  // column sums, locus 2
};

inline Margins margins_of(int k1, int k2, const std::vector<double>& h) {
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

// The record as a haplotype-frequency file leaves it: the table, its margins
// as the allele frequencies, and the counts of alleles of non-zero frequency.
inline std::unique_ptr<AnalysisState> state_of(const HaplotypeTable& table) {
  auto state = make_state();
  state->input_kind = HAPLOTYPE_FREQUENCIES;
  state->alleles1 = table.k1;
  state->alleles2 = table.k2;
  for (std::size_t s = 0; s < table.h.size(); ++s) state->hap_freq[s] = table.h[s];
  const Margins m = margins_of(table.k1, table.k2, table.h);
  for (std::size_t i = 0; i < m.p.size(); ++i) {
    state->allele_freq1[i] = m.p[i];
    if (m.p[i] != 0) state->present1 += 1;
  }
  for (std::size_t j = 0; j < m.q.size(); ++j) {
    state->allele_freq2[j] = m.q[j];
    if (m.q[j] != 0) state->present2 += 1;
  }
  state->n_haplotypes = table.n_haplotypes;
  state->sample_size = table.n_haplotypes / 2;
  return state;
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
