// Genotype-level tests: the genotype-by-genotype contingency table against
// independence, and twice the log-likelihood gain of the EM haplotype estimate
// over linkage equilibrium.
#include "genotype/genotype_tests.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "prob/tail_probability.h"
#include "report/undefined.h"

void genotype_table_statistics(AnalysisState& state,
                               const std::array<double, MAX_GENOTYPES>& row_totals,
                               const std::array<double, MAX_GENOTYPES>& column_totals) {
  // The sums run in locals: held in the record, each addition would wait on
  // the store of the one before.
  double pearson = 0;
  double lr = 0;
  const int rows = genotype_count(state.alleles1);
  const std::size_t columns = static_cast<std::size_t>(genotype_count(state.alleles2));
  const double n = state.sample_size;
  // The Pearson terms of a row are formed first, all columns alike so that
  // their divisions run several at a time, and then added in order for the
  // columns that take part.
  std::array<double, MAX_GENOTYPES> pearson_term;
  std::array<std::uint16_t, MAX_GENOTYPES> counted_column;
  for (int r = 0; r < rows; ++r) {
    const double row_total = row_totals[static_cast<std::size_t>(r)];
    if (!(row_total > 0)) continue;
    const auto& counts = state.genotype_counts[static_cast<std::size_t>(r)];
    for (std::size_t c = 0; c < columns; ++c) {
      const double observed = counts[c];
      const double expected = row_total * column_totals[c] / n;
      pearson_term[c] = std::pow(observed - expected, 2.0) / expected;
    }
    // The likelihood-ratio terms only for the counts above 0 (whose column
    // totals are then above 0 too), listed without a branch on each count.
    std::size_t counted = 0;
    for (std::size_t c = 0; c < columns; ++c) {
      if (column_totals[c] > 0) pearson += pearson_term[c];
      counted_column[counted] = static_cast<std::uint16_t>(c);
      counted += counts[c] > 0 ? 1 : 0;
    }
    for (std::size_t k = 0; k < counted; ++k) {
      const std::size_t c = counted_column[k];
      const double observed = counts[c];
      lr += std::log(observed / row_total / column_totals[c] * n) * observed;
    }
  }
  state.genotype_pearson = pearson;
  state.genotype_lr = 2 * lr;
  // Genotypes the present alleles can form, less one, at each locus.
  state.genotype_df = static_cast<std::int32_t>(((state.present1 + 1) * state.present1 * 0.5 - 1) *
                                                ((state.present2 + 1) * state.present2 * 0.5 - 1));
}

GenotypeTests compute_genotype_tests(const AnalysisState& state, double initial_loglik,
                                     double final_loglik) {
  GenotypeTests tests{};
  // Counts so large that a square overflows leave a statistic undefined.
  tests.pearson = nan_if_undefined(state.genotype_pearson);
  tests.likelihood_ratio = nan_if_undefined(state.genotype_lr);
  tests.genotype_df = state.genotype_df;
  tests.pearson_p = nan_if_undefined(chisq_upper_tail(tests.pearson, tests.genotype_df));
  tests.likelihood_ratio_p =
      nan_if_undefined(chisq_upper_tail(tests.likelihood_ratio, tests.genotype_df));
  // An underflowed genotype probability makes a log-likelihood infinite.
  tests.association = nan_if_undefined((final_loglik - initial_loglik) * 2);
  const std::int32_t t = static_cast<std::int32_t>(state.present1 * state.present2 - 1);
  tests.association_df =
      static_cast<std::int32_t>(t - ((state.present1 - 1) + (state.present2 - 1)));
  tests.association_p = nan_if_undefined(chisq_upper_tail(tests.association, tests.association_df));
  return tests;
}

void report_genotype_tests(const AnalysisState& state, double initial_loglik, double final_loglik) {
  const GenotypeTests tests = compute_genotype_tests(state, initial_loglik, final_loglik);
  std::printf("\nPearson Chi-squared statistic of genotype table");
  std::printf(" = %.2f df=%d p=%.4lf\n", tests.pearson, tests.genotype_df, tests.pearson_p);
  std::printf("Likelihood ratio Chi-squared statistic of genotype table");
  std::printf(" = %.2f df=%d p=%.4lf\n", tests.likelihood_ratio, tests.genotype_df,
              tests.likelihood_ratio_p);
  std::printf("Chi-squared statistic due to allelelic association = %.2f", tests.association);
  std::printf(" df=%d p=%.4lf\n", tests.association_df, tests.association_p);
}
