// The steps of a pair's analysis, in the order analyse_haplotypes and
// analyse_genotypes run them. Each takes what the steps before it found; the
// tests call them one by one. Every p-value comes from the tail given.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/em_step.h"
#include "core/pair_analysis.h"
#include "core/tail_probability.h"

namespace hapdis {

// Room for the cells of a genotype table that have a count, gathered for the
// EM. It is left uninitialised: only the cells written are touched.
template <typename Cell>
struct CellList {
  std::unique_ptr<Cell[]> cell;  // room for capacity cells
  std::size_t capacity = 0;
  std::size_t size = 0;          // cells with a count

  void make_room(std::size_t cells) {
    if (capacity >= cells) return;
    cell = std::make_unique_for_overwrite<Cell[]>(cells);
    capacity = cells;
  }
  std::span<const Cell> view() const { return {cell.get(), size}; }
};

// The EM's cells: 16-bit slots where the pair has fewer than 65535 haplotypes
// (a smaller list to stream through in every pass), else 32-bit ones.
struct CountedCells {
  CellList<CompactCountedCell> compact;
  CellList<CountedCell> wide;
  bool is_compact = true;  // which of the two holds the cells
};

struct Workspace::Buffers {
  std::vector<double> pearson_term;     // a row's Pearson terms
  std::vector<std::uint32_t> counted_column;  // a row's columns with a count
  CountedCells cells;                   // the EM's list
  std::vector<double> expected;         // expected haplotype counts of an EM pass
  EmWorkspace em;                       // the converged EM's buffers
  std::vector<double> grad_own, grad_row, grad_column;  // gradients of f_ij = F1 F2 D_ij
  std::vector<double> same_way;         // signs of pair terms, 3 x K1 x K2
  std::vector<double> row_sum, column_sum;  // of h^2 / (p q)
  std::vector<double> kl_observed, kl_expected, kl_ratio;  // one row of genotype probabilities
  std::vector<double> gradient_row, gradient_column;  // signed sums of row and column gradients, and their magnitudes
  std::vector<double> cell_ratio, cell_log_term;  // h / (p q) and h ln(h / (p q)) of each haplotype
  std::vector<double> kl_weight, kl_argument;     // P and P / E of the double heterozygotes of two rows with P > 0
  std::vector<std::uint32_t> whole_count;         // counted haplotypes as integers
  std::vector<std::uint64_t> row_count, column_count;  // their margins
  std::vector<double> row_log, column_pair_log;   // ln r_i; ln 2 + ln c_j + ln c_l - 2 ln N
  std::vector<double> log_of_integer;             // ln n for small n (ln 0 as 0)
};

// ---- frequencies --------------------------------------------------------------

// Allele frequencies as the row and column sums of given haplotype frequencies.
AlleleFrequencies margins_of(const HaplotypeTable& table);
// The same in the vectors of `room`, whose values go.
AlleleFrequencies margins_of(const HaplotypeTable& table, AlleleFrequencies&& room);

// What one walk over a genotype table finds: allele frequencies by counting,
// the sample size, and row and column totals; the cells with a count go to
// the workspace's list for the EM.
struct GenotypeTally {
  AlleleFrequencies alleles;          // allele counts over 2n
  double sample_size = 0;             // sum of the counts
  std::vector<double> row_totals;     // of each row of the table
  std::vector<double> column_totals;  // of each column
};
// The cells go to the compact list of buffers.cells when allow_compact and the
// pair is small enough, else to the wide one.
GenotypeTally tally_genotypes(const GenotypeTable& table, bool allow_compact,
                              Workspace::Buffers& buffers);

// ---- genotype tests -----------------------------------------------------------

// Pearson and likelihood-ratio chi-squares of the table with their df, from the
// tally's totals.
GenotypeTests genotype_table_chisq(const GenotypeTable& table, const GenotypeTally& tally,
                                   Workspace::Buffers& buffers, PValueTail tail);
// Adds the allelic-association test from the EM's log-likelihoods.
void association_test(GenotypeTests& tests, const AlleleFrequencies& alleles, const EmSummary& em,
                      PValueTail tail);

// ---- EM -----------------------------------------------------------------------

// Linkage equilibrium, p_i q_j at i * K2 + j.
std::vector<double> equilibrium_frequencies(const AlleleFrequencies& alleles);

// The legacy EM: 16 passes from linkage equilibrium over the counted cells.
// Replaces h by the estimate after the sixteenth update.
EmSummary estimate_haplotypes_legacy(const CountedCells& cells, double sample_size,
                                     std::vector<double>& h, Workspace::Buffers& buffers);

// The converged multi-start EM on the wide cell list: replaces h by the kept
// estimate and other_maxima by EmFit::other_maxima.
EmSummary estimate_haplotypes_converged(const CountedCells& cells, const AlleleFrequencies& alleles,
                                        double sample_size, const EmSettings& settings,
                                        std::vector<double>& h, std::vector<std::vector<double>>& other_maxima,
                                        Workspace::Buffers& buffers);

// In place of the converged EM for two two-allele loci: the maximum of the
// likelihood in closed form (two_allele_ld.h), the candidate of the largest
// log-likelihood (the sums of em_step.h over the wide cell list, as the EM
// reports them), and with find_other_maxima the other candidates as high
// (within the EM's tolerance) and distinct from it. passes and starts are 0,
// best_hits the maxima found.
EmSummary estimate_two_allele_exact(const CountedCells& cells, const AlleleFrequencies& alleles,
                                    bool find_other_maxima, std::vector<double>& h,
                                    std::vector<std::vector<double>>& other_maxima);
// Its work on a cell list of two two-allele loci and the same individuals by
// their copies of allele 1 at each, count[3 * dosage1 + dosage2]: the
// estimate goes to h.
EmSummary two_allele_exact_maximum(std::span<const CountedCell> list, const std::array<double, 9>& count,
                                   const AlleleFrequencies& alleles, bool find_other_maxima,
                                   std::array<double, 4>& h, std::vector<std::vector<double>>& other_maxima);

// ---- pairwise statistics --------------------------------------------------------

// 1 - p, the frequency of the other alleles of the locus, for an allele of
// frequency p at a locus with `present` alleles present: 0 for the only allele
// present, whose p is 1 up to the rounding of the sum that formed it (or, for
// frequencies that do not sum to 1, as near to 1 as the data allow).
inline double other_alleles(double p, double present) {
  return present == 1 && p != 0 ? 0.0 : 1 - p;
}

// The bound of a Dmax case from the allele frequencies and their complements.
double dmax_bound(std::int32_t code, double p, double p_not, double q, double q_not);
// The case whose bound is Dmax for D, ties going to codes 1 and 3.
std::int32_t choose_dmax_case(double d, double p, double p_not, double q, double q_not);
// S, the sum of the products of allele frequencies of the two haplotype
// classes that move with |D| toward Dmax: p(1-q) + (1-p)q for D < 0, pq + (1-p)(1-q) else.
double dprime_s_term(bool d_negative, double p, double p_not, double q, double q_not);
// Large-sample variance of D' from Var(D) (var_d), |D'|, Dmax, D, S and the
// frequency f of the haplotype class that is absent at |D'| = 1, N haplotypes:
// ((1 - |D'|)(N Var(D) - |D'| Dmax (S - 2|D|)) + |D'| f (1 - f)) / N / Dmax^2,
// with rounding residue below zero taken as 0.
double dprime_variance(double abs_dprime, double dmax, double d, double s, double f, double var_d,
                       double n);

// Factors of D' = D F1 F2 / (p q) for the pair's case, and their slopes in p
// and q: F = p / (1 - p) with slope 1 / (1 - p)^2 where the bound has 1 - p,
// else 1; both 0 where the complement p_not (or q_not) is 0.
struct DprimeFactors {
  double factor1 = 0, factor2 = 0;  // F1, F2
  double slope1 = 0, slope2 = 0;    // dF1/dp, dF2/dq
};
DprimeFactors dprime_derivatives(std::int32_t code, double p, double p_not, double q, double q_not);

// The allele pairs of a table with the global D'.
struct PairwiseResult {
  std::vector<AllelePairStats> pairs;  // pair (i, j) at i * K2 + j
  double global_dprime = 0;            // sum |D'_ij| p_i q_j
  std::vector<double> mean_gradient;   // pairwise_statistics only: sum_kl h_kl d f_ij / d h_kl of each pair
};

// Every allele pair: D, Dmax, D', Var(D'), chi-square and p; also the global D'
// and the mean gradients its variance needs.
PairwiseResult pairwise_statistics(const AlleleFrequencies& alleles, std::span<const double> h,
                                   double n_haplotypes, PValueTail tail);

// D, the Dmax case and bound and D' of every allele pair, and the global D',
// each cell as pairwise_statistics forms it, without the variances,
// chi-squares and mean gradients.
PairwiseResult pairwise_dprime(const AlleleFrequencies& alleles, std::span<const double> h);

// ---- global measures ---------------------------------------------------------------

// Phi-square, sum over the pairs of present alleles of D^2 / (p_i q_j): the
// haplotype table test's, alone.
double phi_square(const AlleleFrequencies& alleles, std::span<const AllelePairStats> pairs);

HaplotypeTableTest haplotype_table_test(const AlleleFrequencies& alleles,
                                        std::span<const AllelePairStats> pairs, double n_haplotypes,
                                        PValueTail tail);

Association association_measures(const AlleleFrequencies& alleles, std::span<const double> h,
                                 const HaplotypeTableTest& test, double n_haplotypes,
                                 Workspace::Buffers& buffers);

// W / (min(a1, a2) - 1)^0.5 from the Phi coefficient W.
double cramers_v_of(double phi_coefficient, const AlleleFrequencies& alleles);

// From the allele pairs of pairwise_statistics (the report's order reads their mean gradients).
double global_dprime_variance(const AlleleFrequencies& alleles, std::span<const double> h,
                              const PairwiseResult& pairwise, double n_haplotypes,
                              Workspace::Buffers& buffers, SumForm form);

// ALD(1|2) and ALD(2|1) with their delta-method SEs (without them, the SEs
// keep their default, unless undefined); both undefined when either locus has
// fewer than two alleles (up to rounding).
AsymmetricLd asymmetric_ld(const AlleleFrequencies& alleles, std::span<const double> h,
                           double n_haplotypes, bool with_se = true);

// Needs h at or above 0, and 0 wherever p_i q_j is 0, for SumForm::FAST (as
// every table of hapdis-scan is: counted haplotypes or an EM's estimate).
// With SumForm::FAST and counts (h's counts, n_ij = N h_ij, whole numbers),
// the double heterozygotes' logarithms are those of integers.
double kullback_leibler(const AlleleFrequencies& alleles, std::span<const double> h,
                        Workspace::Buffers& buffers, SumForm form, std::span<const double> counts = {});

HaplotypeCountTest haplotype_count_test(const HaplotypeCounts& counts,
                                        const AlleleFrequencies& alleles, PValueTail tail);

// ---- the whole table ------------------------------------------------------------

// Everything that follows from the allele and haplotype frequencies of result:
// the two-allele analysis, the allele pairs and the global measures; with
// AnalysisScope::TEST_STATISTICS only D' of the allele pairs, the global D',
// the haplotype-table chi-square, Phi, Cramer's V and ALD without its SEs.
// counts: the haplotype counts behind the frequencies, when they were counted.
void analyse_haplotype_table(PairAnalysis& result, Workspace::Buffers& buffers,
                             AnalysisScope scope, PValueTail tail, SumForm form,
                             std::span<const double> counts = {});

}  // namespace hapdis
