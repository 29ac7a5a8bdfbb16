// The measures of the whole haplotype table: its Pearson chi-square against
// linkage equilibrium, Phi and Cramer's V with their standard deviations, and
// the Kullback-Leibler information of the genotype distribution.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/analysis_steps.h"
#include "core/paired_log.h"
#include "core/tail_probability.h"
#include "core/undefined.h"

namespace hapdis {

// With two alleles at each locus the four cell statistics and the table's
// statistic coincide, since every cell carries the same D^2 over the same
// product of allele frequencies.
double phi_square(const AlleleFrequencies& alleles, std::span<const AllelePairStats> pairs) {
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t k2 = alleles.freq2.size();
  double sum = 0;
  for (std::size_t i = 0; i < k1; ++i) {
    const double p = alleles.freq1[i];
    for (std::size_t j = 0; j < k2; ++j) {
      const double q = alleles.freq2[j];
      if (p == 0 || q == 0) continue;
      const double d = pairs[i * k2 + j].d;
      sum += d * d / p / q;
    }
  }
  return sum;
}

HaplotypeTableTest haplotype_table_test(const AlleleFrequencies& alleles,
                                        std::span<const AllelePairStats> pairs, double n_haplotypes,
                                        PValueTail tail) {
  HaplotypeTableTest test;
  test.phi_square = phi_square(alleles, pairs);
  test.haplotype_chisq = nan_if_undefined(n_haplotypes * test.phi_square);
  test.haplotype_df = static_cast<std::int32_t>((alleles.present1 - 1) * (alleles.present2 - 1));
  test.p = nan_if_undefined(chisq_p_value(test.haplotype_chisq, test.haplotype_df, tail));
  return test;
}

// Phi-square F = sum h_ij^2 / (p_i q_j) - 1. Its delta-method variance under
// multinomial sampling is (4A - 3B - 3G + 2E) / N, with A = sum h^3/(pq)^2,
// B and G the sums of the squared row and column sums of h^2/(pq) over the
// allele frequency, and E the cross term sum (h/pq) R_i S_j.
//
// Cramer's V is formed twice on purpose: the printed V is W / (M)^0.5 from the
// phi-square of the D table, while its SD divides by the V formed from F, the
// squared haplotype frequencies; at linkage equilibrium the two differ by
// rounding, and it is F that tells rounding residue from association.
Association association_measures(const AlleleFrequencies& alleles, std::span<const double> h,
                                 const HaplotypeTableTest& test, double n_haplotypes,
                                 Workspace::Buffers& buffers) {
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t k2 = alleles.freq2.size();
  buffers.row_sum.assign(k1, 0.0);
  buffers.column_sum.assign(k2, 0.0);
  std::vector<double>& row_sum = buffers.row_sum;
  std::vector<double>& column_sum = buffers.column_sum;
  double a = 0, b = 0, g = 0, e = 0, f = 0;
  double f_magnitude = 1;  // of the terms of F, for telling rounding residue from association
  const double cells = static_cast<double>(k1 * k2);

  for (std::size_t i = 0; i < k1; ++i) {
    const double p = alleles.freq1[i];
    for (std::size_t j = 0; j < k2; ++j) {
      const double q = alleles.freq2[j];
      double t = 0;
      double u = 0;
      if (p != 0 && q != 0) {
        const double h_ij = h[i * k2 + j];
        t = std::pow(h_ij, 2.0) / p / q;
        u = std::pow(h_ij, 3.0) / std::pow(p * q, 2.0);
      }
      row_sum[i] += t;
      column_sum[j] += t;
      f += t;
      f_magnitude += std::fabs(t);
      a += u;
    }
  }
  // At linkage equilibrium the sum is 1 in exact arithmetic; what rounding
  // leaves of F there is no association, and V and its SD are then 0 and
  // undefined. The bound counts the K1 K2 + 1 terms and the roundings in each
  // (a square, two quotients, and the allele frequencies as sums of K2 and K1).
  f -= 1;
  const double f_terms = cells + 1 + static_cast<double>(k1 + k2) + 3;
  if (std::fabs(f) <= rounding_bound(f_terms, f_magnitude)) f = 0;
  for (std::size_t i = 0; i < k1; ++i) {
    const double p = alleles.freq1[i];
    if (p != 0) b += std::pow(row_sum[i], 2.0) / p;
  }
  for (std::size_t j = 0; j < k2; ++j) {
    const double q = alleles.freq2[j];
    if (q != 0) g += std::pow(column_sum[j], 2.0) / q;
  }
  for (std::size_t i = 0; i < k1; ++i) {
    const double p = alleles.freq1[i];
    for (std::size_t j = 0; j < k2; ++j) {
      const double q = alleles.freq2[j];
      if (p == 0 || q == 0) continue;
      e += h[i * k2 + j] / p / q * row_sum[i] * column_sum[j];
    }
  }

  Association result;
  // The terms of A, B, G and E, and the four sums combined.
  const double variance_terms = 2 * cells + static_cast<double>(k1 + k2) + 4;
  const double variance = clear_rounding(
      (4 * a - 3 * b - 3 * g + 2 * e) / n_haplotypes,
      (std::fabs(4 * a) + std::fabs(3 * b) + std::fabs(3 * g) + std::fabs(2 * e)) / n_haplotypes,
      variance_terms);
  result.phi_square_sd = std::sqrt(variance);
  const double present1 = alleles.present1;
  const double present2 = alleles.present2;
  const double m = present1 < present2 ? present1 - 1 : present2 - 1;
  const double index_value = std::sqrt(f / m);
  result.cramers_v_sd = result.phi_square_sd * 0.5 / std::sqrt(m) / index_value;

  result.phi_coefficient = std::sqrt(test.phi_square);
  result.cramers_v = cramers_v_of(result.phi_coefficient, alleles);
  return result;
}

double cramers_v_of(double phi_coefficient, const AlleleFrequencies& alleles) {
  const double smaller = alleles.present1 < alleles.present2 ? alleles.present1 : alleles.present2;
  return phi_coefficient / std::sqrt(smaller - 1);
}

namespace {

// Genotype probabilities under random union of haplotypes: P from the haplotype
// frequencies h, E from the products p q. A double heterozygote adds its two
// phases; genotypes with P or E exactly 0 are left out. The report's order:
// every genotype's P, E and P ln(P / E) in turn.
double kullback_leibler_in_order(const AlleleFrequencies& alleles, std::span<const double> h,
                                 Workspace::Buffers& buffers) {
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t columns = alleles.freq2.size();
  const double* const q = alleles.freq2.data();
  buffers.kl_observed.resize(columns);
  buffers.kl_expected.resize(columns);
  buffers.kl_ratio.resize(columns);
  double* const observed = buffers.kl_observed.data();
  double* const expected = buffers.kl_expected.data();
  double* const ratio = buffers.kl_ratio.data();
  // The genotypes i/k, j/l are summed in the order i, k <= i, j, l <= j. For
  // each i, k, j the probabilities of all l are formed first, independently of
  // each other, and then their terms are added in order.
  double sum = 0;
  for (std::size_t i = 0; i < k1; ++i) {
    const double p_i = alleles.freq1[i];
    const double* const h_i = h.data() + i * columns;
    for (std::size_t k = 0; k <= i; ++k) {
      const double p_k = alleles.freq1[k];
      const double* const h_k = h.data() + k * columns;
      for (std::size_t j = 0; j < columns; ++j) {
        const double q_j = q[j];
        const double h_ij = h_i[j];
        const double e_ij = p_i * q_j;
        if (k != i) {
          // Heterozygous at locus 1: two phases when also heterozygous at locus 2.
          for (std::size_t l = 0; l < j; ++l) {
            observed[l] = 2 * (h_ij * h_k[l] + h_i[l] * h_k[j]);
            expected[l] = 2 * (e_ij * (p_k * q[l]) + (p_i * q[l]) * (p_k * q_j));
          }
          observed[j] = 2 * h_ij * h_k[j];
          expected[j] = 2 * e_ij * (p_k * q_j);
        } else {
          // Homozygous at locus 1: one phase.
          for (std::size_t l = 0; l < j; ++l) {
            observed[l] = 2 * h_ij * h_k[l];
            expected[l] = 2 * e_ij * (p_k * q[l]);
          }
          observed[j] = h_ij * h_ij;
          expected[j] = e_ij * e_ij;
        }
        // The ratios first, several divisions at a time; a ratio whose
        // genotype is left out is not used.
        for (std::size_t l = 0; l <= j; ++l) ratio[l] = observed[l] / expected[l];
        for (std::size_t l = 0; l <= j; ++l) {
          if (observed[l] == 0 || expected[l] == 0) continue;
          sum += observed[l] * std::log(ratio[l]);
        }
      }
    }
  }
  return sum;
}

// The genotypes homozygous at a locus of the sums below: each cell's rho and
// h ln rho left in the buffers (cell_ratio, cell_log_term) and the column
// sums of h (column_sum) for the double heterozygotes that follow.
double kullback_leibler_homozygotes(const AlleleFrequencies& alleles, std::span<const double> h,
                                    Workspace::Buffers& buffers) {
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t k2 = alleles.freq2.size();
  buffers.cell_ratio.resize(k1 * k2);
  buffers.cell_log_term.resize(k1 * k2);
  buffers.column_sum.assign(k2, 0.0);
  double* const rho = buffers.cell_ratio.data();
  double* const term = buffers.cell_log_term.data();
  double* const column = buffers.column_sum.data();
  double sum = 0;
  for (std::size_t i = 0; i < k1; ++i) {
    const double p_i = alleles.freq1[i];
    double row = 0, row_terms = 0;
    for (std::size_t j = 0; j < k2; ++j) {
      const std::size_t a = i * k2 + j;
      const double h_ij = h[a];
      rho[a] = h_ij == 0 ? 0.0 : h_ij / (p_i * alleles.freq2[j]);
      term[a] = h_ij == 0 ? 0.0 : h_ij * std::log(rho[a]);
      row += h_ij;
      row_terms += term[a];
      column[j] += h_ij;
    }
    sum += 2 * row * row_terms;
  }
  for (std::size_t i = 0; i < k1; ++i) {
    for (std::size_t j = 0; j < k2; ++j) {
      const std::size_t a = i * k2 + j;
      sum += 2 * term[a] * (column[j] - h[a]);
    }
  }
  return sum;
}

// The same sum by the ratios rho = h / (p q) of the haplotypes. A genotype
// homozygous at a locus has one phase, and P / E is the product of its two
// haplotypes' rho (the factors 2 of P and E cancel), so the genotypes
// homozygous at locus 1 add sum_i 2 r_i sum_j h_ij ln rho_ij (r the row sums
// of h: the ordered pairs of haplotypes of row i), and those heterozygous at
// locus 1 and homozygous at locus 2 sum_j 2 sum_i h_ij ln rho_ij (c_j - h_ij).
// Only a double heterozygote i/k, j/l needs its own logarithm:
// P / E = (rho_ij rho_kl + rho_il rho_kj) / 2.
double kullback_leibler_fast(const AlleleFrequencies& alleles, std::span<const double> h,
                             Workspace::Buffers& buffers) {
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t k2 = alleles.freq2.size();
  double sum = kullback_leibler_homozygotes(alleles, h, buffers);
  const double* const rho = buffers.cell_ratio.data();
  // The double heterozygotes of rows i and k with P > 0 are gathered first,
  // then their logarithms taken two at a time (paired_log), and the terms
  // added in the order of j and l.
  buffers.kl_weight.resize(k2 * (k2 - 1) / 2 + 1);
  buffers.kl_argument.resize(k2 * (k2 - 1) / 2 + 1);
  double* const weight = buffers.kl_weight.data();
  double* const argument = buffers.kl_argument.data();
  for (std::size_t i = 1; i < k1; ++i) {
    const double* const h_i = h.data() + i * k2;
    const double* const rho_i = rho + i * k2;
    for (std::size_t k = 0; k < i; ++k) {
      const double* const h_k = h.data() + k * k2;
      const double* const rho_k = rho + k * k2;
      std::size_t terms = 0;
      for (std::size_t j = 1; j < k2; ++j) {
        for (std::size_t l = 0; l < j; ++l) {
          const double observed = 2 * (h_i[j] * h_k[l] + h_i[l] * h_k[j]);
          weight[terms] = observed;
          argument[terms] = (rho_i[j] * rho_k[l] + rho_i[l] * rho_k[j]) * 0.5;
          terms += observed != 0;
        }
      }
      if (terms % 2 == 1) argument[terms] = 1;  // a last lane of ln 1, not added
      for (std::size_t t = 0; t < terms; t += 2) {
        const DoubleLanes logs = paired_log(DoubleLanes{argument[t], argument[t + 1]});
        sum += weight[t] * logs[0];
        if (t + 1 < terms) sum += weight[t + 1] * logs[1];
      }
    }
  }
  return sum;
}

// The haplotypes' counts n_ij as integers, when every count is a whole
// number and N^2 stays exact in 64 bits; false otherwise.
bool whole_counts(std::span<const double> counts, std::vector<std::uint32_t>& whole, std::uint64_t& total) {
  whole.resize(counts.size());
  total = 0;
  for (std::size_t a = 0; a < counts.size(); ++a) {
    const double n = counts[a];
    if (!(n >= 0 && n < 2147483648.0) || n != std::floor(n)) return false;
    whole[a] = static_cast<std::uint32_t>(n);
    total += whole[a];
  }
  return total > 0 && total < (std::uint64_t{1} << 31);
}

// ln n for n = 0, 1, ..., with ln 0 taken as 0 (its terms have weight 0),
// grown on demand up to a size that stays in the cache.
constexpr std::size_t MOST_TABULATED_LOGS = std::size_t{1} << 16;
void tabulate_logs(std::vector<double>& log_of, std::uint64_t largest) {
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(largest + 1, MOST_TABULATED_LOGS));
  if (log_of.empty()) log_of.push_back(0);
  for (std::size_t n = log_of.size(); n < wanted; ++n) log_of.push_back(std::log(static_cast<double>(n)));
}

// With counted haplotypes, h = n / N, p_i = r_i / N and q_j = c_j / N (r, c the
// row and column counts), a double heterozygote i/k, j/l has P = 2 s / N^2
// with s = n_ij n_kl + n_il n_kj, and P / E = s / e with
// e = 2 r_i r_k c_j c_l / N^2: its term is (2 / N^2) s (ln s - ln e), with ln s
// from a table of the logarithms of integers and ln e the sum of a part of
// rows i, k and one of columns j, l. Each term is formed whole before it is
// added, so that the sum stays of the size of the information (summing
// s ln s and s ln e apart would lose digits to their difference).
// The homozygotes' parts are those of kullback_leibler_fast.
double kullback_leibler_counted(const AlleleFrequencies& alleles, std::span<const double> h,
                                std::span<const std::uint32_t> n, std::uint64_t total, Workspace::Buffers& buffers) {
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t k2 = alleles.freq2.size();
  double sum = kullback_leibler_homozygotes(alleles, h, buffers);

  // ln r_i, and ln 2 + ln c_j + ln c_l - 2 ln N for each pair of columns.
  std::vector<std::uint64_t>& row_count = buffers.row_count;
  std::vector<std::uint64_t>& column_count = buffers.column_count;
  row_count.assign(k1, 0);
  column_count.assign(k2, 0);
  std::uint64_t largest = 0;
  for (std::size_t i = 0; i < k1; ++i) {
    for (std::size_t j = 0; j < k2; ++j) {
      const std::uint64_t n_ij = n[i * k2 + j];
      row_count[i] += n_ij;
      column_count[j] += n_ij;
      largest = std::max(largest, n_ij);
    }
  }
  buffers.row_log.resize(k1);
  buffers.column_pair_log.resize(k2 * k2);
  double* const row_log = buffers.row_log.data();
  double* const column_pair_log = buffers.column_pair_log.data();
  const double log_total = std::log(static_cast<double>(total));
  for (std::size_t i = 0; i < k1; ++i) row_log[i] = row_count[i] == 0 ? 0.0 : std::log(static_cast<double>(row_count[i]));
  for (std::size_t j = 0; j < k2; ++j) {
    const double log_j = column_count[j] == 0 ? 0.0 : std::log(static_cast<double>(column_count[j]));
    for (std::size_t l = 0; l < j; ++l) {
      const double log_l = column_count[l] == 0 ? 0.0 : std::log(static_cast<double>(column_count[l]));
      column_pair_log[j * k2 + l] = std::log(2.0) + (log_j + log_l) - 2 * log_total;
    }
  }

  // The double heterozygotes of each two rows: their terms added alternately
  // to two sums, so that an addition need not wait for the one before; an s
  // past the table is set aside and its logarithm taken after the rows' loop
  // (no call inside it). s = 0 adds 0 with ln 0 taken as 0 (the logarithms of
  // empty rows and columns are 0 too).
  tabulate_logs(buffers.log_of_integer, 2 * largest * largest);
  const double* const log_of = buffers.log_of_integer.data();
  const auto tabulated = static_cast<std::int64_t>(buffers.log_of_integer.size());
  buffers.kl_weight.resize(k2 * (k2 - 1) / 2 + 1);
  buffers.kl_argument.resize(k2 * (k2 - 1) / 2 + 1);
  double* const set_aside = buffers.kl_weight.data();    // s past the table
  double* const set_aside_log = buffers.kl_argument.data();  // and its ln e
  double heterozygotes = 0;
  for (std::size_t i = 1; i < k1; ++i) {
    const std::uint32_t* const n_i = n.data() + i * k2;
    for (std::size_t k = 0; k < i; ++k) {
      const std::uint32_t* const n_k = n.data() + k * k2;
      const double rows_log = row_log[i] + row_log[k];
      double even = 0, odd = 0;
      std::size_t aside = 0;
      for (std::size_t j = 1; j < k2; ++j) {
        const std::int64_t a = n_i[j], b = n_k[j];
        const double* const columns_log = column_pair_log + j * k2;
        for (std::size_t l = 0; l < j; ++l) {
          const std::int64_t s = a * n_k[l] + n_i[l] * b;
          const double log_e = rows_log + columns_log[l];
          if (s >= tabulated) {
            set_aside[aside] = static_cast<double>(s);
            set_aside_log[aside++] = log_e;
            continue;
          }
          const double t = static_cast<double>(s) * (log_of[s] - log_e);
          if (l % 2 == 0) {
            even += t;
          } else {
            odd += t;
          }
        }
      }
      for (std::size_t t = 0; t < aside; ++t) even += set_aside[t] * (std::log(set_aside[t]) - set_aside_log[t]);
      heterozygotes += even + odd;
    }
  }
  const double big_n = static_cast<double>(total);
  return sum + 2 * heterozygotes / (big_n * big_n);
}

}  // namespace

double kullback_leibler(const AlleleFrequencies& alleles, std::span<const double> h,
                        Workspace::Buffers& buffers, SumForm form, std::span<const double> counts) {
  if (form == SumForm::REPORT_ORDER) return kullback_leibler_in_order(alleles, h, buffers);
  std::uint64_t total = 0;
  if (!counts.empty() && counts.size() == h.size() && whole_counts(counts, buffers.whole_count, total)) {
    return kullback_leibler_counted(alleles, h, buffers.whole_count, total, buffers);
  }
  return kullback_leibler_fast(alleles, h, buffers);
}

}  // namespace hapdis
