// From a genotype table to allele frequencies, the genotype-table tests and the
// EM's list of counted cells; and the allele frequencies of given haplotype
// frequencies. Every sum runs in the order of the table walk (locus-1 genotype
// slow, locus-2 genotype fast), so the results do not depend on how the table
// reached the core.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/analysis_steps.h"
#include "core/em_step.h"
#include "core/tail_probability.h"
#include "core/two_allele_ld.h"
#include "core/undefined.h"

namespace hapdis {

namespace {

std::size_t at(std::int32_t i) { return static_cast<std::size_t>(i); }

// The count of the table's k-th counted cell.
double counted_count(const GenotypeTable& table, std::size_t k) {
  return table.cell_counts.empty() ? table.counts[table.counted_cells[k]] : table.cell_counts[k];
}

template <typename Slot>
Slot slot_of(std::size_t row_start, std::int32_t allele) {
  return static_cast<Slot>(row_start + at(allele));
}

// The table walk: the cells with a count, in table order, into list; the
// allele sums, the row and column totals and the sample size as it goes. With
// the table's counted_cells only those are read, row by row in the same order.
template <typename Slot>
double walk_table(const GenotypeTable& table, CellList<BasicCountedCell<Slot>>& list,
                  GenotypeTally& tally) {
  using Cell = BasicCountedCell<Slot>;
  const std::int32_t k2 = table.alleles2;
  const std::size_t rows = table.rows.size();
  const std::size_t columns = table.columns.size();
  const std::span<const std::size_t> counted = table.counted_cells;
  std::vector<double>& freq1 = tally.alleles.freq1;
  std::vector<double>& freq2 = tally.alleles.freq2;
  double* const column_totals = tally.column_totals.data();
  list.make_room(counted.empty() ? rows * columns : counted.size());
  std::size_t n = 0;
  std::size_t next = 0;  // into counted
  double sample_size = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    const Genotype g1 = table.rows[r];
    const std::size_t row_a = at(g1.high) * at(k2);
    const std::size_t row_b = at(g1.low) * at(k2);
    const bool heterozygote1 = g1.high != g1.low;
    double& freq_a = freq1[at(g1.high)];
    double& freq_b = freq1[at(g1.low)];
    double row_total = 0;
    const auto take = [&](std::size_t c, double count) {
      // A count of 0 adds nothing to any sum: the sums start at +0 and take no
      // negative count, so leaving it out changes no bit.
      if (count == 0) return;
      const Genotype g2 = table.columns[c];
      Cell& cell = list.cell[n++];
      cell.count = count;
      cell.ac = slot_of<Slot>(row_a, g2.high);
      cell.bd = slot_of<Slot>(row_b, g2.low);
      const bool double_heterozygote = heterozygote1 && g2.high != g2.low;
      cell.ad = double_heterozygote ? slot_of<Slot>(row_a, g2.low) : Cell::no_slot;
      cell.bc = double_heterozygote ? slot_of<Slot>(row_b, g2.high) : Cell::no_slot;
      sample_size += count;
      freq_a += count;
      freq_b += count;
      freq2[at(g2.high)] += count;
      freq2[at(g2.low)] += count;
      row_total += count;
      column_totals[c] += count;
    };
    const std::size_t row_start = r * table.row_stride;
    if (counted.empty()) {
      const double* const counts = table.counts + row_start;
      for (std::size_t c = 0; c < columns; ++c) take(c, counts[c]);
    } else {
      for (; next < counted.size() && counted[next] < row_start + columns; ++next) {
        take(counted[next] - row_start, counted_count(table, next));
      }
    }
    tally.row_totals[r] = row_total;
  }
  list.size = n;
  return sample_size;
}

template <typename Slot>
void legacy_passes(std::span<const BasicCountedCell<Slot>> cells, double sample_size,
                   std::vector<double>& h, double* expected, EmSummary& em) {
  const std::size_t slots = h.size();
  // The log-likelihood is only formed in the passes whose value is reported:
  // the first, the last, and the one before the last, which tells whether the
  // last update still changed it.
  for (int pass = 1; pass <= LEGACY_EM_PASSES; ++pass) {
    const bool reported = pass == 1 || pass >= LEGACY_EM_PASSES - 1;
    const double loglik = reported ? expectation_step_on<true, Slot>(cells, h.data(), expected)
                                   : expectation_step_on<false, Slot>(cells, h.data(), expected);
    // Maximisation: expected count over 2n.
    for (std::size_t slot = 0; slot < slots; ++slot) {
      h[slot] = expected[slot] / sample_size * 0.5;
      expected[slot] = 0;
    }
    if (pass == 1) em.initial_loglik = loglik;
    if (pass == LEGACY_EM_PASSES - 1) em.previous_loglik = loglik;
    if (pass == LEGACY_EM_PASSES) em.final_loglik = loglik;
  }
  em.passes = LEGACY_EM_PASSES;
}

void count_present(AlleleFrequencies& alleles) {
  alleles.present1 = 0;
  for (double f : alleles.freq1) alleles.present1 += f != 0 ? 1 : 0;
  alleles.present2 = 0;
  for (double f : alleles.freq2) alleles.present2 += f != 0 ? 1 : 0;
}

}  // namespace

AlleleFrequencies margins_of(const HaplotypeTable& table) { return margins_of(table, AlleleFrequencies{}); }

AlleleFrequencies margins_of(const HaplotypeTable& table, AlleleFrequencies&& room) {
  const std::int32_t k1 = table.alleles1;
  const std::int32_t k2 = table.alleles2;
  AlleleFrequencies alleles = std::move(room);
  alleles.freq1.assign(at(k1), 0.0);
  alleles.freq2.assign(at(k2), 0.0);
  for (std::int32_t i = 0; i < k1; ++i) {
    double sum = 0;
    for (std::int32_t j = 0; j < k2; ++j) sum += table.freq[at(i) * at(k2) + at(j)];
    alleles.freq1[at(i)] = sum;
  }
  for (std::int32_t j = 0; j < k2; ++j) {
    double sum = 0;
    for (std::int32_t i = 0; i < k1; ++i) sum += table.freq[at(i) * at(k2) + at(j)];
    alleles.freq2[at(j)] = sum;
  }
  count_present(alleles);
  return alleles;
}

GenotypeTally tally_genotypes(const GenotypeTable& table, bool allow_compact,
                              Workspace::Buffers& buffers) {
  GenotypeTally tally;
  std::vector<double>& freq1 = tally.alleles.freq1;
  std::vector<double>& freq2 = tally.alleles.freq2;
  freq1.assign(at(table.alleles1), 0.0);
  freq2.assign(at(table.alleles2), 0.0);
  tally.row_totals.assign(table.rows.size(), 0.0);
  tally.column_totals.assign(table.columns.size(), 0.0);
  CountedCells& cells = buffers.cells;
  const std::size_t haplotypes = at(table.alleles1) * at(table.alleles2);
  cells.is_compact = allow_compact && haplotypes < CompactCountedCell::no_slot;
  const double sample_size = cells.is_compact ? walk_table<std::uint16_t>(table, cells.compact, tally)
                                              : walk_table<HaplotypeSlot>(table, cells.wide, tally);
  tally.sample_size = sample_size;
  for (double& f : freq1) f = f / (2 * sample_size);
  for (double& f : freq2) f = f / (2 * sample_size);
  count_present(tally.alleles);
  return tally;
}

GenotypeTests genotype_table_chisq(const GenotypeTable& table, const GenotypeTally& tally,
                                   Workspace::Buffers& buffers, PValueTail tail) {
  const std::size_t rows = table.rows.size();
  const std::size_t columns = table.columns.size();
  const double n = tally.sample_size;
  const double* const column_totals = tally.column_totals.data();
  buffers.pearson_term.resize(columns);
  buffers.counted_column.resize(columns);
  double* const pearson_term = buffers.pearson_term.data();
  std::uint32_t* const counted_column = buffers.counted_column.data();
  // The sums run in locals: held in memory, each addition would wait on the
  // store of the one before.
  double pearson = 0;
  double lr = 0;
  // Listed counted cells: each row's are counted[next, row_end).
  const std::span<const std::size_t> counted = table.counted_cells;
  std::size_t next = 0;
  const auto pearson_term_of = [](double observed, double expected) {
    return std::pow(observed - expected, 2.0) / expected;
  };
  for (std::size_t r = 0; r < rows; ++r) {
    const double row_total = tally.row_totals[r];
    const std::size_t row_start = r * table.row_stride;
    std::size_t row_end = next;
    while (row_end < counted.size() && counted[row_end] < row_start + columns) ++row_end;
    if (!(row_total > 0)) {
      next = row_end;
      continue;
    }
    // The Pearson terms of a row are formed first, all columns alike so that
    // their divisions run several at a time, and then added in order for the
    // columns that take part.
    if (counted.empty()) {
      const double* const counts = table.counts + row_start;
      for (std::size_t c = 0; c < columns; ++c) {
        pearson_term[c] = pearson_term_of(counts[c], row_total * column_totals[c] / n);
      }
    } else {
      // Every cell as empty, then the counted ones again with their counts:
      // each term as the walk of the whole table forms it, without the table.
      for (std::size_t c = 0; c < columns; ++c) {
        pearson_term[c] = pearson_term_of(0.0, row_total * column_totals[c] / n);
      }
      for (std::size_t k = next; k < row_end; ++k) {
        const std::size_t c = counted[k] - row_start;
        pearson_term[c] = pearson_term_of(counted_count(table, k), row_total * column_totals[c] / n);
      }
    }
    for (std::size_t c = 0; c < columns; ++c) {
      if (column_totals[c] > 0) pearson += pearson_term[c];
    }
    // The likelihood-ratio terms only for the counts above 0 (whose column
    // totals are then above 0 too), in column order.
    const auto add_lr = [&](std::size_t c, double observed) {
      lr += std::log(observed / row_total / column_totals[c] * n) * observed;
    };
    if (counted.empty()) {
      // Listed without a branch on each count.
      const double* const counts = table.counts + row_start;
      std::size_t listed = 0;
      for (std::size_t c = 0; c < columns; ++c) {
        counted_column[listed] = static_cast<std::uint32_t>(c);
        listed += counts[c] > 0 ? 1 : 0;
      }
      for (std::size_t k = 0; k < listed; ++k) add_lr(counted_column[k], counts[counted_column[k]]);
    } else {
      for (std::size_t k = next; k < row_end; ++k) {
        const double observed = counted_count(table, k);
        if (observed > 0) add_lr(counted[k] - row_start, observed);
      }
    }
    next = row_end;
  }
  GenotypeTests tests;
  // Counts so large that a square overflows leave a statistic undefined.
  tests.pearson = nan_if_undefined(pearson);
  tests.likelihood_ratio = nan_if_undefined(2 * lr);
  // G is 2n times a Kullback-Leibler divergence, never below 0 in exact
  // arithmetic (Gibbs' inequality): what rounding leaves at or below 0 is 0.
  if (tests.likelihood_ratio <= 0) tests.likelihood_ratio = 0;
  // Genotypes the present alleles can form, less one, at each locus.
  const double present1 = tally.alleles.present1;
  const double present2 = tally.alleles.present2;
  tests.genotype_df = static_cast<std::int32_t>(((present1 + 1) * present1 * 0.5 - 1) *
                                                ((present2 + 1) * present2 * 0.5 - 1));
  tests.pearson_p = nan_if_undefined(chisq_p_value(tests.pearson, tests.genotype_df, tail));
  tests.likelihood_ratio_p =
      nan_if_undefined(chisq_p_value(tests.likelihood_ratio, tests.genotype_df, tail));
  return tests;
}

void association_test(GenotypeTests& tests, const AlleleFrequencies& alleles, const EmSummary& em,
                      PValueTail tail) {
  // An underflowed genotype probability makes a log-likelihood infinite. No EM
  // pass lowers the likelihood in exact arithmetic, so a gain at or below 0 is
  // rounding, and 0.
  tests.association = nan_if_undefined((em.final_loglik - em.initial_loglik) * 2);
  if (tests.association <= 0) tests.association = 0;
  const double present1 = alleles.present1;
  const double present2 = alleles.present2;
  const std::int32_t t = static_cast<std::int32_t>(present1 * present2 - 1);
  tests.association_df = static_cast<std::int32_t>(t - ((present1 - 1) + (present2 - 1)));
  tests.association_p =
      nan_if_undefined(chisq_p_value(tests.association, tests.association_df, tail));
}

std::vector<double> equilibrium_frequencies(const AlleleFrequencies& alleles) {
  const std::size_t k1 = alleles.freq1.size();
  const std::size_t k2 = alleles.freq2.size();
  std::vector<double> h(k1 * k2);
  for (std::size_t i = 0; i < k1; ++i) {
    for (std::size_t j = 0; j < k2; ++j) h[i * k2 + j] = alleles.freq1[i] * alleles.freq2[j];
  }
  return h;
}

EmSummary estimate_haplotypes_legacy(const CountedCells& cells, double sample_size,
                                     std::vector<double>& h, Workspace::Buffers& buffers) {
  buffers.expected.assign(h.size(), 0.0);
  EmSummary em;
  if (cells.is_compact) {
    legacy_passes(cells.compact.view(), sample_size, h, buffers.expected.data(), em);
  } else {
    legacy_passes(cells.wide.view(), sample_size, h, buffers.expected.data(), em);
  }
  return em;
}

EmSummary estimate_haplotypes_converged(const CountedCells& cells, const AlleleFrequencies& alleles,
                                        double sample_size, const EmSettings& settings,
                                        std::vector<double>& h, std::vector<std::vector<double>>& other_maxima,
                                        Workspace::Buffers& buffers) {
  EmFit fit = fit_haplotypes(cells.wide.view(), static_cast<int>(alleles.freq1.size()),
                                   static_cast<int>(alleles.freq2.size()), alleles.freq1, alleles.freq2,
                                   sample_size, settings, buffers.em);
  h = fit.haplotype_freq;
  other_maxima = std::move(fit.other_maxima);
  EmSummary em;
  em.initial_loglik = fit.loglik_le;
  em.final_loglik = fit.loglik;
  em.passes = fit.passes;
  em.converge = true;
  em.converged = fit.converged;
  em.starts = fit.starts;
  em.best_hits = fit.best_hits;
  return em;
}

namespace {
// The converged EM's tolerances: logliks this close are one maximum's
// (SAME_MAXIMUM, or relative to the loglik), and estimates whose frequencies
// all lie this close are one estimate.
constexpr double SAME_MAXIMUM = 1e-6;
constexpr double SAME_MAXIMUM_RELATIVE = 1e-9;
constexpr double DISTINCT_MAXIMA = 1e-6;

double cells_loglik(std::span<const CountedCell> cells, std::span<const double> h) {
  std::array<double, 4> expected{};
  return expectation_step<true>(cells, h.data(), expected.data());
}

bool distinct(std::span<const double> a, std::span<const double> b) {
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (std::fabs(a[k] - b[k]) > DISTINCT_MAXIMA) return true;
  }
  return false;
}
}  // namespace

EmSummary two_allele_exact_maximum(std::span<const CountedCell> list, const std::array<double, 9>& count,
                                   const AlleleFrequencies& alleles, bool find_other_maxima,
                                   std::array<double, 4>& h, std::vector<std::vector<double>>& other_maxima) {
  const TwoAlleleCandidates candidates = two_allele_candidate_set(count);
  std::array<double, 5> logliks{};
  for (std::size_t c = 0; c < candidates.size; ++c) logliks[c] = cells_loglik(list, candidates.h[c]);
  std::size_t best = 0;
  for (std::size_t c = 1; c < candidates.size; ++c) {
    if (logliks[c] > logliks[best]) best = c;
  }
  EmSummary em;
  em.converge = true;
  em.exact = true;
  em.converged = true;
  em.starts = 0;
  em.passes = 0;
  em.best_hits = 1;
  em.final_loglik = logliks[best];
  const double same = std::max(SAME_MAXIMUM, SAME_MAXIMUM_RELATIVE * std::fabs(em.final_loglik));
  other_maxima.clear();
  for (std::size_t c = 0; c < candidates.size; ++c) {
    if (c == best || !(logliks[c] >= em.final_loglik - same) || !distinct(candidates.h[c], candidates.h[best])) continue;
    if (std::any_of(other_maxima.begin(), other_maxima.end(),
                    [&](const std::vector<double>& o) { return !distinct(candidates.h[c], o); })) {
      continue;
    }
    ++em.best_hits;
    if (find_other_maxima) other_maxima.emplace_back(candidates.h[c].begin(), candidates.h[c].end());
  }
  h = candidates.h[best];
  std::array<double, 4> le{};
  for (std::size_t s = 0; s < 4; ++s) le[s] = alleles.freq1[s / 2] * alleles.freq2[s % 2];
  em.initial_loglik = cells_loglik(list, le);
  return em;
}

EmSummary estimate_two_allele_exact(const CountedCells& cells, const AlleleFrequencies& alleles,
                                    bool find_other_maxima, std::vector<double>& h,
                                    std::vector<std::vector<double>>& other_maxima) {
  const std::span<const CountedCell> list = cells.wide.view();
  // Individuals by their copies of allele 1 (the second) at each site, from
  // the haplotype slots i * 2 + j of each cell's first phase.
  std::array<double, 9> count{};
  for (const CountedCell& cell : list) {
    const std::size_t dosage1 = cell.ac / 2 + cell.bd / 2, dosage2 = cell.ac % 2 + cell.bd % 2;
    count[3 * dosage1 + dosage2] += cell.count;
  }
  std::array<double, 4> best{};
  const EmSummary em = two_allele_exact_maximum(list, count, alleles, find_other_maxima, best, other_maxima);
  h.assign(best.begin(), best.end());
  return em;
}

}  // namespace hapdis
