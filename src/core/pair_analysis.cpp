// The order of a pair's analysis: frequencies, (for genotypes) the genotype
// tests and the EM, then the statistics of the haplotype table.
#include "core/pair_analysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/analysis_steps.h"
#include "core/tail_probability.h"
#include "core/undefined.h"

namespace hapdis {

// Turns haplotype frequencies, haplotype counts, genotype tables or estimates made elsewhere into
// one PairAnalysis. Each entry point first sets the sample size, allele frequencies and haplotype
// frequencies, by counting, copying or an EM, and then analyse_haplotype_table derives the
// statistics that the scope asks for. Around that call the entry points add what belongs to their
// kind of input: the count test, the EM summary or the genotype tests. The Workspace passed down
// holds scratch memory that the steps overwrite, so two analyses running at once need one each.
Workspace::Workspace() : buffers_(std::make_unique<Buffers>()) {}
// Defined here because the header only declares Buffers, and unique_ptr needs the complete type to
// delete it.
Workspace::~Workspace() = default;

// Sums both log-likelihoods over the same nonzero cells, with counts and frequencies laid out row
// by row at i * k2 + j. Counts 50, 0, 0, 50 give loglik = 100 ln 0.5 = -69.3 and loglik_le = 100
// ln 0.25 = -138.6, so the statistic is 138.6 with 1 degree of freedom.
HaplotypeCountTest haplotype_count_test(const HaplotypeCounts& counts,
                                        const AlleleFrequencies& alleles, PValueTail tail) {
  const std::size_t k1 = alleles.freq1.size(), k2 = alleles.freq2.size();
  double total = 0;
  for (const double n : counts.counts) total += n;
  HaplotypeCountTest test;
  for (std::size_t i = 0; i < k1; ++i) {
    for (std::size_t j = 0; j < k2; ++j) {
      const double n = counts.counts[i * k2 + j];
      if (n == 0) continue;  // 0 ln 0 = 0
      test.loglik += n * std::log(n / total);
      test.loglik_le += n * std::log(alleles.freq1[i] * alleles.freq2[j]);
    }
  }
  // An undefined statistic stays NaN through the clamp below, since NaN < 0 is false.
  test.statistic = nan_if_undefined(2 * (test.loglik - test.loglik_le));
  // G is a Kullback-Leibler divergence times 4n, never below 0 in exact
  // arithmetic (Gibbs' inequality): what rounding leaves below 0 is 0.
  if (test.statistic < 0) test.statistic = 0;
  // Alleles of frequency 0 do not count: a 3 x 2 table with one absent allele at the first locus
  // has 1 degree of freedom, not 2.
  test.df = static_cast<std::int32_t>((alleles.present1 - 1) * (alleles.present2 - 1));
  test.p = nan_if_undefined(chisq_p_value(test.statistic, test.df, tail));
  return test;
}

// Expects alleles1, alleles2, alleles, haplotype_freq and n_haplotypes to be set in result
// already. The two narrower scopes return early, and the fields they skip keep the defaults they
// came with, so result must not carry numbers of an earlier pair. counts is empty unless the input
// was counted haplotypes.
void analyse_haplotype_table(PairAnalysis& result, Workspace::Buffers& buffers,
                             AnalysisScope scope, PValueTail tail, SumForm form,
                             std::span<const double> counts) {
  // A view into result, not a copy: haplotype_freq must not be resized or replaced while the steps
  // below read h.
  const std::span<const double> h = result.haplotype_freq;
  if (scope == AnalysisScope::LD) {
    PairwiseResult pairwise = pairwise_dprime(result.alleles, h);
    result.pairs = std::move(pairwise.pairs);
    result.global.global_dprime = pairwise.global_dprime;
    // phi_square reads result.pairs, so the pairs have to be moved there first. Neither tail nor
    // form plays a part in this scope.
    result.table_test.phi_square = phi_square(result.alleles, result.pairs);
    result.association.phi_coefficient = std::sqrt(result.table_test.phi_square);
    result.association.cramers_v = cramers_v_of(result.association.phi_coefficient, result.alleles);
    return;
  }
  if (scope == AnalysisScope::TEST_STATISTICS) {
    PairwiseResult pairwise = pairwise_dprime(result.alleles, h);
    result.pairs = std::move(pairwise.pairs);
    result.global.global_dprime = pairwise.global_dprime;
    result.table_test =
        haplotype_table_test(result.alleles, result.pairs, result.n_haplotypes, tail);
    result.association.phi_coefficient = std::sqrt(result.table_test.phi_square);
    result.association.cramers_v = cramers_v_of(result.association.phi_coefficient, result.alleles);
    result.asymmetric_ld = asymmetric_ld(result.alleles, h, result.n_haplotypes, false);
    return;
  }
  // Tests the declared numbers of alleles, not those present. With K2 = 2 the slots i * K2 + j are
  // in the order 11, 12, 21, 22 that two_allele_analysis takes.
  if (result.alleles1 == 2 && result.alleles2 == 2) {
    result.two_allele = two_allele_analysis(h.data(), result.n_haplotypes, tail);
  }
  PairwiseResult pairwise = pairwise_statistics(result.alleles, h, result.n_haplotypes, tail);
  // Has to come before the pairs are moved out of pairwise below, which would leave the variance
  // without the per-pair statistics.
  result.global.global_dprime_var =
      global_dprime_variance(result.alleles, h, pairwise, result.n_haplotypes, buffers, form);
  result.pairs = std::move(pairwise.pairs);
  result.global.global_dprime = pairwise.global_dprime;
  // The table test comes before the association measures, which take its result.
  result.table_test = haplotype_table_test(result.alleles, result.pairs, result.n_haplotypes, tail);
  result.association =
      association_measures(result.alleles, h, result.table_test, result.n_haplotypes, buffers);
  result.asymmetric_ld = asymmetric_ld(result.alleles, h, result.n_haplotypes);
  result.kl_information = kullback_leibler(result.alleles, h, buffers, form, counts);
}

namespace {

// Every field at its default, the room of the vectors kept.
PairAnalysis recycled(PairAnalysis&& old) {
  PairAnalysis fresh;
  // Only these three vectors are carried over. The list of pairs is not, because
  // analyse_haplotype_table replaces it by a move in each scope and its room would be lost anyway.
  fresh.alleles.freq1 = std::move(old.alleles.freq1);
  fresh.alleles.freq2 = std::move(old.alleles.freq2);
  fresh.haplotype_freq = std::move(old.haplotype_freq);
  // A moved vector brings its old contents along; clearing drops them but keeps the capacity.
  fresh.alleles.freq1.clear();
  fresh.alleles.freq2.clear();
  fresh.haplotype_freq.clear();
  return fresh;
}

}  // namespace

namespace {

// The common path for given frequencies and for estimates made elsewhere. Neither has raw counts
// to pass on, hence the empty default for counts.
PairAnalysis analyse_frequencies(const HaplotypeTable& table, Workspace& workspace,
                                 AnalysisScope scope, PValueTail tail, SumForm form,
                                 std::span<const double> counts = {}) {
  PairAnalysis result;
  result.alleles1 = table.alleles1;
  result.alleles2 = table.alleles2;
  result.sample_size = table.sample_size;
  result.n_haplotypes = 2 * table.sample_size;
  result.alleles = margins_of(table);
  result.haplotype_freq.assign(table.freq.begin(), table.freq.end());
  analyse_haplotype_table(result, workspace.buffers(), scope, tail, form, counts);
  return result;
}

}  // namespace

PairAnalysis analyse_haplotypes(const HaplotypeTable& table, Workspace& workspace,
                                PValueTail tail, SumForm form) {
  return analyse_frequencies(table, workspace, AnalysisScope::FULL, tail, form);
}

PairAnalysis analyse_haplotype_counts(const HaplotypeCounts& counts, Workspace& workspace,
                                      AnalysisScope scope, PValueTail tail, SumForm form) {
  return analyse_haplotype_counts(counts, workspace, scope, tail, form, PairAnalysis{});
}

PairAnalysis analyse_haplotype_counts(const HaplotypeCounts& counts, Workspace& workspace, AnalysisScope scope,
                                      PValueTail tail, SumForm form, PairAnalysis&& reused) {
  double total = 0;
  for (const double n : counts.counts) total += n;
  // As analyse_frequencies of n_ij / 2n, the frequencies formed in place.
  PairAnalysis result = recycled(std::move(reused));
  std::vector<double>& freq = result.haplotype_freq;
  freq.resize(counts.counts.size());
  // The counts must not sum to 0: each frequency would then be 0 / 0, NaN, and spread into the
  // statistics.
  for (std::size_t slot = 0; slot < freq.size(); ++slot) freq[slot] = counts.counts[slot] / total;
  // The table is described by individuals, two haplotypes each: 100 counted haplotypes make a
  // sample size of 50, and n_haplotypes below returns to 100.
  const HaplotypeTable table{counts.alleles1, counts.alleles2, freq, total / 2};
  result.alleles1 = table.alleles1;
  result.alleles2 = table.alleles2;
  result.sample_size = table.sample_size;
  result.n_haplotypes = 2 * table.sample_size;
  // The old allele vectors go in with the call so that their room can be used again.
  result.alleles = margins_of(table, std::move(result.alleles));
  analyse_haplotype_table(result, workspace.buffers(), scope, tail, form, counts.counts);
  // Comes after the allele frequencies are set, which the test reads. In scope LD count_test stays
  // empty rather than holding zeros.
  if (scope != AnalysisScope::LD) result.count_test = haplotype_count_test(counts, result.alleles, tail);
  return result;
}

PairAnalysis analyse_estimated_haplotypes(const EstimatedHaplotypes& estimate, Workspace& workspace,
                                          AnalysisScope scope, PValueTail tail, SumForm form) {
  PairAnalysis result = analyse_frequencies(estimate.table, workspace, scope, tail, form);
  EmSummary em;
  em.initial_loglik = estimate.loglik_le;
  em.final_loglik = estimate.loglik;
  em.passes = 0;
  // converge names the kind of EM, whereas converged tells whether the best start met its
  // tolerance; the estimate can have the first without the second.
  em.converge = true;
  em.converged = estimate.converged;
  em.starts = estimate.starts;
  em.best_hits = estimate.best_hits;
  // NaN and not 0, since a range of 0 would say that the maximum was found to be unique.
  em.global_dprime_range = std::nan("");
  em.cramers_v_range = std::nan("");
  result.em = em;
  HaplotypeCountTest test;
  test.loglik_le = estimate.loglik_le;
  test.loglik = estimate.loglik;
  // No estimate is less likely than linkage equilibrium at the maximum: a
  // gain at or below 0 is rounding (or an EM stopped short), and 0.
  test.statistic = nan_if_undefined(2 * (test.loglik - test.loglik_le));
  if (test.statistic < 0) test.statistic = 0;
  test.df = static_cast<std::int32_t>((result.alleles.present1 - 1) * (result.alleles.present2 - 1));
  test.p = nan_if_undefined(chisq_p_value(test.statistic, test.df, tail));
  // Set in every scope, LD included, unlike the test of counted haplotypes above.
  result.count_test = test;
  return result;
}

namespace {

// The number of maxima and the range of the global D' and Cramer's V over the
// kept estimate (whose statistics are in result) and the other maxima of equal
// likelihood, each computed as for the kept one.
void spread_over_maxima(PairAnalysis& result, const std::vector<std::vector<double>>& others, PValueTail tail) {
  // Needs result.em to hold a value and the global D' and Cramer's V of the kept estimate to be
  // computed, so it runs after analyse_haplotype_table. With no other maxima both ranges come out
  // as 0.
  EmSummary& em = *result.em;
  em.maxima = static_cast<int>(1 + others.size());
  double dprime_low = result.global.global_dprime, dprime_high = dprime_low;
  double v_low = result.association.cramers_v, v_high = v_low;
  for (const std::vector<double>& h : others) {
    const PairwiseResult pairwise = pairwise_dprime(result.alleles, h);
    const double dprime = pairwise.global_dprime;
    const HaplotypeTableTest test = haplotype_table_test(result.alleles, pairwise.pairs, result.n_haplotypes, tail);
    const double v = cramers_v_of(std::sqrt(test.phi_square), result.alleles);
    // A NaN from another maximum is passed over, because comparisons with it are false; a NaN of
    // the kept estimate stays and makes the range NaN. Values 0.4 (kept), 0.7 and 0.5 give a range
    // of 0.3.
    dprime_low = std::min(dprime_low, dprime);
    dprime_high = std::max(dprime_high, dprime);
    v_low = std::min(v_low, v);
    v_high = std::max(v_high, v);
  }
  em.global_dprime_range = dprime_high - dprime_low;
  em.cramers_v_range = v_high - v_low;
}

// The analysis of a genotype table with the legacy EM (converge null) or the converged one.
PairAnalysis analyse_genotype_table(const GenotypeTable& table, const EmSettings* converge,
                                    Workspace& workspace, AnalysisScope scope, PValueTail tail,
                                    SumForm form, TwoAlleleMaximum two_allele) {
  Workspace::Buffers& buffers = workspace.buffers();
  PairAnalysis result;
  result.alleles1 = table.alleles1;
  result.alleles2 = table.alleles2;
  // The converged EM renumbers the cells itself and takes them with 32-bit slots.
  GenotypeTally tally = tally_genotypes(table, converge == nullptr, buffers);
  result.sample_size = tally.sample_size;
  result.n_haplotypes = 2 * tally.sample_size;
  GenotypeTests tests;
  // Runs before tally.alleles is moved out on the next statement, as it takes the whole tally.
  if (scope == AnalysisScope::FULL) tests = genotype_table_chisq(table, tally, buffers, tail);
  result.alleles = std::move(tally.alleles);

  // The frequencies expected under linkage equilibrium are put in place first; the estimator
  // chosen below receives this vector and leaves its estimate in it.
  result.haplotype_freq = equilibrium_frequencies(result.alleles);
  std::vector<std::vector<double>> other_maxima;
  EmSettings settings;
  if (converge != nullptr) {
    settings = *converge;
    // Overrides the caller's choice in a local copy: only the full analysis goes on to
    // spread_over_maxima, so the other scopes are spared the search.
    settings.find_other_maxima = scope == AnalysisScope::FULL;
  }
  // Two two-allele loci have their maximum in closed form: the multi-start
  // EM would only find it again.
  const bool exact = converge != nullptr && table.alleles1 == 2 && table.alleles2 == 2 &&
                     two_allele == TwoAlleleMaximum::CLOSED_FORM;
  const EmSummary em =
      converge == nullptr
          ? estimate_haplotypes_legacy(buffers.cells, result.sample_size, result.haplotype_freq, buffers)
      : exact ? estimate_two_allele_exact(buffers.cells, result.alleles, settings.find_other_maxima,
                                          result.haplotype_freq, other_maxima)
              : estimate_haplotypes_converged(buffers.cells, result.alleles, result.sample_size, settings,
                                              result.haplotype_freq, other_maxima, buffers);
  // Completes tests from the EM's summary, so it must follow the EM and precede the copy into
  // result.
  if (scope != AnalysisScope::LD) association_test(tests, result.alleles, em, tail);
  result.em = em;
  result.genotype_tests = tests;  // LD: its defaults, a mark of genotype input
  analyse_haplotype_table(result, buffers, scope, tail, form);
  if (converge != nullptr && scope == AnalysisScope::FULL) spread_over_maxima(result, other_maxima, tail);
  return result;
}

}  // namespace


PairAnalysis analyse_two_allele_genotypes_ld(const std::array<std::uint64_t, 9>& whole_count, Workspace& workspace) {
  return analyse_two_allele_genotypes_ld(whole_count, workspace, PairAnalysis{});
}

PairAnalysis analyse_two_allele_genotypes_ld(const std::array<std::uint64_t, 9>& whole_count, Workspace& workspace,
                                             PairAnalysis&& reused) {
  PairAnalysis result = recycled(std::move(reused));
  result.alleles1 = 2;
  result.alleles2 = 2;
  // The cells of the table walk (locus-1 genotype slow, locus-2 fast, each
  // in dosage order 0/0, 1/0, 1/1), with the haplotype slots 2 i + j of its
  // two phases, and the allele counts as the walk forms them.
  std::array<CountedCell, 9> cells{};
  std::size_t n_cells = 0;
  std::array<double, 9> count{};
  std::uint64_t copies1[2] = {}, copies2[2] = {}, individuals = 0;
  // Each genotype is split into a high and a low allele: dosage 0 gives 0 and 0, dosage 1 gives 1
  // and 0, dosage 2 gives 1 and 1. Dosages 1 and 2 at the two loci thus make the haplotype slots
  // ac = 3 and bd = 1.
  for (std::size_t d1 = 0; d1 < 3; ++d1) {
    const HaplotypeSlot high1 = d1 == 0 ? 0 : 1, low1 = d1 == 2 ? 1 : 0;
    for (std::size_t d2 = 0; d2 < 3; ++d2) {
      const std::uint64_t n = whole_count[3 * d1 + d2];
      // Genotypes nobody has get no cell, so n_cells can be below 9, while count keeps its 0 for
      // them.
      if (n == 0) continue;
      const HaplotypeSlot high2 = d2 == 0 ? 0 : 1, low2 = d2 == 2 ? 1 : 0;
      const bool double_heterozygote = d1 == 1 && d2 == 1;
      CountedCell& cell = cells[n_cells++];
      cell.count = static_cast<double>(n);
      cell.ac = 2 * high1 + high2;
      cell.bd = 2 * low1 + low2;
      // Only a double heterozygote has a second phase: next to slots 3 and 0 its alleles may also
      // pair as slots 2 and 1. For other genotypes both phases give the same haplotypes, and
      // no_slot marks that.
      cell.ad = double_heterozygote ? 2 * high1 + low2 : CountedCell::no_slot;
      cell.bc = double_heterozygote ? 2 * low1 + high2 : CountedCell::no_slot;
      count[3 * d1 + d2] = cell.count;
      // An individual adds two copies at each locus; for a homozygote high and low are the same
      // allele, which gets both.
      copies1[high1] += n;
      copies1[low1] += n;
      copies2[high2] += n;
      copies2[low2] += n;
      individuals += n;
    }
  }
  // Whole numbers below 2^53: their double sums are exact in any order.
  const double sample_size = static_cast<double>(individuals);
  result.sample_size = sample_size;
  result.n_haplotypes = 2 * sample_size;
  AlleleFrequencies& alleles = result.alleles;
  // At least one individual is required, or the divisor is 0 and the frequencies are NaN.
  alleles.freq1 = {static_cast<double>(copies1[0]) / (2 * sample_size), static_cast<double>(copies1[1]) / (2 * sample_size)};
  alleles.freq2 = {static_cast<double>(copies2[0]) / (2 * sample_size), static_cast<double>(copies2[1]) / (2 * sample_size)};
  alleles.present1 = (alleles.freq1[0] != 0 ? 1 : 0) + (alleles.freq1[1] != 0 ? 1 : 0);
  alleles.present2 = (alleles.freq2[0] != 0 ? 1 : 0) + (alleles.freq2[1] != 0 ? 1 : 0);
  std::array<double, 4> h{};
  std::vector<std::vector<double>> no_other_maxima;  // not searched for in scope LD
  // The span ends at n_cells, so the unused cells at the end of the array are not seen.
  result.em = two_allele_exact_maximum(std::span<const CountedCell>(cells.data(), n_cells), count, alleles, false, h,
                                       no_other_maxima);
  result.haplotype_freq.assign(h.begin(), h.end());
  result.genotype_tests = GenotypeTests{};  // a mark of genotype input
  // The tail and sum form are placeholders here, as the LD branch returns before either is used.
  analyse_haplotype_table(result, workspace.buffers(), AnalysisScope::LD, PValueTail::ACCURATE, SumForm::FAST);
  return result;
}

PairAnalysis analyse_genotypes(const GenotypeTable& table, Workspace& workspace,
                               AnalysisScope scope, PValueTail tail, SumForm form) {
  // The null pointer selects the legacy EM. The last argument then has no effect, since the closed
  // form is considered only with converged settings.
  return analyse_genotype_table(table, nullptr, workspace, scope, tail, form, TwoAlleleMaximum::EM);
}

PairAnalysis analyse_genotypes(const GenotypeTable& table, const EmSettings& em,
                               Workspace& workspace, AnalysisScope scope, PValueTail tail,
                               SumForm form, TwoAlleleMaximum two_allele) {
  // The address is used only during the call, and being non-null it is also what selects the
  // converged EM.
  return analyse_genotype_table(table, &em, workspace, scope, tail, form, two_allele);
}

}  // namespace hapdis
