// The columns of hapdis-scan's pairs table, one entry each: its name, the
// value it takes from a pair's result, whether the permutation test compares
// it, whether its p-value gets a Benjamini-Hochberg q-value, and a line on
// what it is. The table writer, the permutation test's statistics and the
// q-value columns are all generated from this one list.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/undefined.h"
#include "model/dataset.h"
#include "model/pair_result.h"

namespace hapdis {

// One cell of a row before it is formatted: NA / null, a number, a whole
// number or a label.
struct Cell {
  enum class Kind { MISSING, NUMBER, INTEGER, TEXT };
  Kind kind = Kind::MISSING;
  double number = 0;
  std::int64_t integer = 0;
  std::string_view text;  // into the data set; valid while it is

  static Cell missing() { return {}; }
  static Cell of(double value) { return {Kind::NUMBER, value, 0, {}}; }
  static Cell of_integer(std::int64_t value) { return {Kind::INTEGER, 0, value, {}}; }
  static Cell of_text(std::string_view value) { return {Kind::TEXT, 0, 0, value}; }
};

// What a cell is taken from.
struct PairContext {
  const Dataset& data;
  const PairResult& result;
  std::string_view em_mode;  // "legacy" or "converge"
};

// An entry of the list. Most are one column; two stand for a block of
// columns generated from the others, in the place they hold:
// PERMUTATION_P_VALUES is perm_NAME_p for each permuted statistic NAME, and
// Q_VALUES is NAME_q for each column NAME_p that gets a q-value.
struct PairStatistic {
  enum class Kind { COLUMN, PERMUTATION_P_VALUES, Q_VALUES };
  std::string_view name;
  Cell (*cell)(const PairContext&) = nullptr;  // the value of a COLUMN
  bool permuted = false;  // the permutation test compares it
  // Permuted: the value the permutation test compares, larger for stronger
  // association.
  double (*statistic)(const PairAnalysis&) = nullptr;
  bool qvalue = false;  // a p-value column (NAME_p) with a q-value column NAME_q
  bool ld = false;      // AnalysisScope::LD forms its value as FULL does: tables of such columns alone take it
  std::string_view doc;  // what the column holds, in a few words
  Kind kind = Kind::COLUMN;
};

namespace statistic_cells {

// A number of an analysed pair, NA otherwise.
template <typename Value>
Cell analysed(const PairContext& c, Value value) {
  return c.result.analysed ? Cell::of(value(c.result.analysis)) : Cell::missing();
}

// A number of an analysed pair estimated from genotypes, NA otherwise.
template <typename Value>
Cell of_genotypes(const PairContext& c, Value value) {
  return c.result.analysed && c.result.analysis.genotype_tests ? Cell::of(value(c.result.analysis))
                                                               : Cell::missing();
}

// A number of the converged EM's fit, NA for the legacy EM, which tests no convergence.
template <typename Value>
Cell of_converged_em(const PairContext& c, Value value) {
  const PairAnalysis& a = c.result.analysis;
  return c.result.analysed && a.em && a.em->converge ? Cell::of(value(*a.em)) : Cell::missing();
}

// A number of the pair's permutation test, NA without one.
template <typename Value>
Cell of_permutation(const PairContext& c, Value value) {
  return c.result.permutation ? Cell::of(value(*c.result.permutation)) : Cell::missing();
}

// Where a locus lies (VCF input); NA for a locus without a position (wide tables).
inline Cell position(const PairContext& c, bool second, bool pos) {
  const GenomePosition& at = c.data.loci[second ? c.result.job.locus2 : c.result.job.locus1].position;
  if (at.chrom.empty()) return Cell::missing();
  return pos ? Cell::of_integer(at.pos) : Cell::of_text(at.chrom);
}

// The likelihood-ratio test of association: from the EM for genotypes, from
// the counts for phased haplotypes.
inline double loglik_le(const PairAnalysis& a) {
  return a.genotype_tests ? a.em->initial_loglik : a.count_test->loglik_le;
}
inline double loglik(const PairAnalysis& a) {
  return a.genotype_tests ? a.em->final_loglik : a.count_test->loglik;
}
inline double lrt(const PairAnalysis& a) {
  return a.genotype_tests ? a.genotype_tests->association : a.count_test->statistic;
}
inline double lrt_df(const PairAnalysis& a) {
  return a.genotype_tests ? a.genotype_tests->association_df : a.count_test->df;
}
inline double lrt_p(const PairAnalysis& a) {
  return a.genotype_tests ? a.genotype_tests->association_p : a.count_test->p;
}

// The D of the first alleles of both loci over its Dmax, sign kept, for a
// pair of two two-allele loci: D' of the 2 x 2 table. Any other pair has
// k1 x k2 values of D', none of them the pair's: NA.
inline double signed_dprime(const PairAnalysis& a) {
  if (a.alleles1 != 2 || a.alleles2 != 2) return std::nan("");
  return within_dprime_bounds(a.pair(0, 0).dprime);
}

}  // namespace statistic_cells

// Every column of the pairs table, in the order they are written.
inline constexpr auto PAIR_STATISTICS = [] {
  using namespace statistic_cells;
  using C = const PairContext&;
  using A = const PairAnalysis&;
  return std::to_array<PairStatistic>({
      {.name = "locus1",
       .cell = [](C c) { return Cell::of_text(c.data.loci[c.result.job.locus1].name); },
       .ld = true,
       .doc = "the first locus of the pair, in the order of the loci in the file"},
      {.name = "locus2",
       .cell = [](C c) { return Cell::of_text(c.data.loci[c.result.job.locus2].name); },
       .ld = true,
       .doc = "the second locus of the pair"},
      {.name = "group",
       .cell = [](C c) {
         return c.result.job.group == ALL_GROUPS ? Cell::missing()
                                                 : Cell::of_text(c.data.group_names[c.result.job.group]);
       },
       .ld = true,
       .doc = "the group (`--group-col`); `NA` without groups"},
      {.name = "chrom1", .cell = [](C c) { return position(c, false, false); }, .ld = true, .doc = "CHROM of the first site"},
      {.name = "pos1", .cell = [](C c) { return position(c, false, true); }, .ld = true, .doc = "POS of the first site"},
      {.name = "chrom2", .cell = [](C c) { return position(c, true, false); }, .ld = true, .doc = "CHROM of the second site"},
      {.name = "pos2", .cell = [](C c) { return position(c, true, true); }, .ld = true, .doc = "POS of the second site"},
      {.name = "distance",
       .cell = [](C c) {
         // In bases, on one chromosome; NA between chromosomes.
         const GenomePosition& a = c.data.loci[c.result.job.locus1].position;
         const GenomePosition& b = c.data.loci[c.result.job.locus2].position;
         return a.chrom.empty() || a.chrom != b.chrom ? Cell::missing() : Cell::of_integer(b.pos - a.pos);
       },
       .ld = true,
       .doc = "POS2 - POS1 in bases; `NA` between two chromosomes"},
      {.name = "n_individuals",
       .cell = [](C c) { return Cell::of_integer(static_cast<std::int64_t>(c.result.n_individuals)); },
       .ld = true,
       .doc = "individuals of the group"},
      {.name = "n_complete",
       .cell = [](C c) { return Cell::of_integer(static_cast<std::int64_t>(c.result.n_complete)); },
       .ld = true,
       .doc = "individuals typed at all four alleles of the pair"},
      {.name = "k1",
       .cell = [](C c) { return Cell::of_integer(static_cast<std::int64_t>(c.result.alleles1.size())); },
       .ld = true,
       .doc = "alleles present at locus 1 among the complete individuals"},
      {.name = "k2",
       .cell = [](C c) { return Cell::of_integer(static_cast<std::int64_t>(c.result.alleles2.size())); },
       .ld = true,
       .doc = "alleles present at locus 2 among the complete individuals"},
      {.name = "em_mode",
       .cell = [](C c) {
         if (!c.result.analysed || !c.result.analysis.em) return Cell::missing();
         return Cell::of_text(c.result.analysis.em->exact ? std::string_view("exact") : c.em_mode);
       },
       .ld = true,
       .doc = "the haplotype EM: `converge` or `legacy`, `exact` where `--em converge` meets two two-allele "
              "loci, whose maximum has a closed form (no start nor pass run); `NA` for phased pairs"},
      {.name = "em_passes",
       .cell = [](C c) {
         const PairAnalysis& a = c.result.analysis;
         // The multi-locus EM of partly typed individuals counts no passes of its own (0).
         return c.result.analysed && a.em && (a.em->passes > 0 || a.em->exact) ? Cell::of(static_cast<double>(a.em->passes))
                                                                               : Cell::missing();
       },
       .ld = true,
       .doc = "EM passes (0 for `exact`); `NA` for phased pairs and pairs with partly typed individuals (`--partial`)"},
      {.name = "em_converged",
       .cell = [](C c) { return of_converged_em(c, [](const EmSummary& em) { return em.converged ? 1.0 : 0.0; }); },
       .ld = true,
       .doc = "1 when the EM converged (`--em converge`)"},
      {.name = "em_starts",
       .cell = [](C c) {
         const PairAnalysis& a = c.result.analysis;
         return c.result.analysed && a.em ? Cell::of(static_cast<double>(a.em->starts)) : Cell::missing();
       },
       .ld = true,
       .doc = "EM starts run"},
      {.name = "em_best_hits",
       .cell = [](C c) {
         return of_converged_em(c, [](const EmSummary& em) { return static_cast<double>(em.best_hits); });
       },
       .ld = true,
       .doc = "EM starts that reached the highest log-likelihood (`--em converge`); `exact`: the maxima of equal "
              "likelihood"},
      {.name = "loglik_le",
       .cell = [](C c) { return analysed(c, loglik_le); },
       .doc = "log-likelihood under linkage equilibrium"},
      {.name = "loglik",
       .cell = [](C c) { return analysed(c, loglik); },
       .doc = "log-likelihood under the estimated (phased input: counted) haplotype frequencies"},
      {.name = "lrt",
       .cell = [](C c) { return analysed(c, lrt); },
       .permuted = true,
       .statistic = lrt,
       .doc = "the likelihood-ratio test of association, 2 (loglik - loglik_le)"},
      {.name = "lrt_df",
       .cell = [](C c) { return analysed(c, lrt_df); },
       .doc = "its degrees of freedom, (k1 - 1)(k2 - 1)"},
      {.name = "lrt_p",
       .cell = [](C c) { return analysed(c, lrt_p); },
       .qvalue = true,
       .doc = "its asymptotic p-value; `NA` at 0 df"},
      {.name = "hap_chisq",
       .cell = [](C c) { return analysed(c, [](A a) { return a.table_test.haplotype_chisq; }); },
       .permuted = true,
       .statistic = [](A a) { return a.table_test.haplotype_chisq; },
       .doc = "chi-square of the haplotype table against the product of its margins"},
      {.name = "hap_chisq_df",
       .cell = [](C c) { return analysed(c, [](A a) { return static_cast<double>(a.table_test.haplotype_df); }); },
       .doc = "its degrees of freedom"},
      {.name = "hap_chisq_p",
       .cell = [](C c) { return analysed(c, [](A a) { return a.table_test.p; }); },
       .doc = "its p-value; `NA` at 0 df"},
      {.name = "phi",
       .cell = [](C c) { return analysed(c, [](A a) { return a.association.phi_coefficient; }); },
       .ld = true,
       .doc = "Phi"},
      {.name = "phi_square_sd",
       .cell = [](C c) { return analysed(c, [](A a) { return a.association.phi_square_sd; }); },
       .doc = "the standard deviation of Phi-square"},
      {.name = "cramers_v",
       .cell = [](C c) { return analysed(c, [](A a) { return a.association.cramers_v; }); },
       .permuted = true,
       .statistic = [](A a) { return a.association.cramers_v; },
       .ld = true,
       .doc = "Cramer's V"},
      {.name = "cramers_v_sd",
       .cell = [](C c) { return analysed(c, [](A a) { return a.association.cramers_v_sd; }); },
       .doc = "its standard deviation"},
      {.name = "global_dprime",
       .cell = [](C c) { return analysed(c, [](A a) { return within_dprime_bounds(a.global.global_dprime); }); },
       .permuted = true,
       .statistic = [](A a) { return a.global.global_dprime; },
       .ld = true,
       .doc = "the global D', at most 1"},
      {.name = "global_dprime_sd",
       .cell = [](C c) { return analysed(c, [](A a) { return std::sqrt(a.global.global_dprime_var); }); },
       .doc = "its delta-method standard deviation"},
      {.name = "global_dprime_var",
       .cell = [](C c) { return analysed(c, [](A a) { return a.global.global_dprime_var; }); },
       .doc = "its delta-method variance"},
      {.name = "ald_1_2",
       .cell = [](C c) { return analysed(c, [](A a) { return a.asymmetric_ld.locus1_given2.ald; }); },
       .permuted = true,
       .statistic = [](A a) { return a.asymmetric_ld.locus1_given2.ald; },
       .doc = "asymmetric LD: the variation at locus 1 explained by locus 2"},
      {.name = "ald_2_1",
       .cell = [](C c) { return analysed(c, [](A a) { return a.asymmetric_ld.locus2_given1.ald; }); },
       .permuted = true,
       .statistic = [](A a) { return a.asymmetric_ld.locus2_given1.ald; },
       .doc = "the variation at locus 2 explained by locus 1"},
      {.name = "ald_1_2_se",
       .cell = [](C c) { return analysed(c, [](A a) { return a.asymmetric_ld.locus1_given2.se; }); },
       .doc = "the delta-method standard error of ald_1_2"},
      {.name = "ald_2_1_se",
       .cell = [](C c) { return analysed(c, [](A a) { return a.asymmetric_ld.locus2_given1.se; }); },
       .doc = "the delta-method standard error of ald_2_1"},
      {.name = "kl_information",
       .cell = [](C c) { return analysed(c, [](A a) { return a.kl_information; }); },
       .doc = "Kullback-Leibler information of the genotype distribution against linkage equilibrium"},
      {.name = "geno_pearson",
       .cell = [](C c) { return of_genotypes(c, [](A a) { return a.genotype_tests->pearson; }); },
       .doc = "Pearson chi-square of the table of locus-1 by locus-2 genotypes"},
      {.name = "geno_pearson_df",
       .cell = [](C c) {
         return of_genotypes(c, [](A a) { return static_cast<double>(a.genotype_tests->genotype_df); });
       },
       .doc = "its degrees of freedom"},
      {.name = "geno_pearson_p",
       .cell = [](C c) { return of_genotypes(c, [](A a) { return a.genotype_tests->pearson_p; }); },
       .doc = "its p-value; `NA` at 0 df"},
      {.name = "geno_lr",
       .cell = [](C c) { return of_genotypes(c, [](A a) { return a.genotype_tests->likelihood_ratio; }); },
       .doc = "likelihood-ratio chi-square of the same table"},
      {.name = "geno_lr_df",
       .cell = [](C c) {
         return of_genotypes(c, [](A a) { return static_cast<double>(a.genotype_tests->genotype_df); });
       },
       .doc = "its degrees of freedom"},
      {.name = "geno_lr_p",
       .cell = [](C c) { return of_genotypes(c, [](A a) { return a.genotype_tests->likelihood_ratio_p; }); },
       .doc = "its p-value; `NA` at 0 df"},
      {.name = "perm_n",
       .cell = [](C c) {
         return of_permutation(c, [](const PermutationTest& t) { return static_cast<double>(t.permutations); });
       },
       .doc = "permutations run (`--permutations`; fewer after an adaptive stop)"},
      {.name = "perm_NAME_p",
       .doc = "the permutation p-value of statistic NAME: lrt, hap_chisq, cramers_v, global_dprime, ald_1_2, ald_2_1",
       .kind = PairStatistic::Kind::PERMUTATION_P_VALUES},
      {.name = "perm_lrt_z",
       .cell = [](C c) { return of_permutation(c, [](const PermutationTest& t) { return t.lrt_z; }); },
       .doc = "(lrt - mean) / sd of the permuted lrt"},
      {.name = "NAME_q",
       .doc = "the Benjamini-Hochberg q-value of NAME_p across all pairs analysed: lrt_q, perm_lrt_q, ...",
       .kind = PairStatistic::Kind::Q_VALUES},
      // Past the columns of earlier versions, so that scripts that take columns by position keep working.
      {.name = "r2",
       .cell = [](C c) {
         return analysed(c, [](A a) { return a.association.cramers_v * a.association.cramers_v; });
       },
       .ld = true,
       .doc = "Cramer's V squared: r^2 (PLINK's R2) for two alleles at each locus"},
      {.name = "dprime",
       .cell = [](C c) { return analysed(c, signed_dprime); },
       .ld = true,
       .doc = "two alleles at each locus: D' of the first allele of each (natural order), sign kept; `NA` otherwise"},
      // The spread of the statistics over the EM's maxima of equal likelihood:
      // 0 where the maximum is unique, NA for the legacy EM and counted haplotypes.
      {.name = "global_dprime_range",
       .cell = [](C c) { return of_converged_em(c, [](const EmSummary& em) { return em.global_dprime_range; }); },
       .doc = "the highest minus the lowest global D' over EM maxima of equal likelihood"},
      {.name = "cramers_v_range",
       .cell = [](C c) { return of_converged_em(c, [](const EmSummary& em) { return em.cramers_v_range; }); },
       .doc = "the highest minus the lowest Cramer's V over EM maxima of equal likelihood"},
      {.name = "n_partial",
       .cell = [](C c) { return Cell::of_integer(static_cast<std::int64_t>(c.result.n_partial)); },
       .doc = "individuals typed at one locus of the pair only, their other locus summed over (`--partial`; "
              "else 0)"},
  });
}();

// The statistics the permutation test compares, in the order of PAIR_STATISTICS.
inline constexpr std::size_t PERMUTED_STATISTICS_LISTED =
    static_cast<std::size_t>(std::count_if(PAIR_STATISTICS.begin(), PAIR_STATISTICS.end(),
                                           [](const PairStatistic& s) { return s.permuted; }));
static_assert(PERMUTED_STATISTICS_LISTED == PERMUTED_STATISTICS,
              "PERMUTED_STATISTICS (model/permutation_result.h) counts the statistics of PAIR_STATISTICS");

inline constexpr std::array<const PairStatistic*, PERMUTED_STATISTICS> PERMUTED = [] {
  std::array<const PairStatistic*, PERMUTED_STATISTICS> permuted{};
  std::size_t k = 0;
  for (const PairStatistic& s : PAIR_STATISTICS) {
    if (s.permuted) permuted[k++] = &s;
  }
  return permuted;
}();

// The index of a permuted statistic among PERMUTED, by name.
constexpr std::size_t permuted_index(std::string_view name) {
  for (std::size_t k = 0; k < PERMUTED.size(); ++k) {
    if (PERMUTED[k]->name == name) return k;
  }
  return PERMUTED.size();
}

inline constexpr std::size_t PERM_LRT = permuted_index("lrt");
static_assert(PERM_LRT < PERMUTED_STATISTICS, "the permutation test's z-score is that of lrt");

}  // namespace hapdis
