// The analysis of one locus pair: plain data in (pair_data.h), plain results
// out, every number that any output of hapdis shows. No I/O and no shared
// state: several analyses may run at once, each with its own Workspace.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/em_converge.h"
#include "core/em_step.h"
#include "core/pair_data.h"
#include "core/tail_probability.h"

namespace hapdis {

// The EM of hapdis FILE: a fixed 16 passes from linkage equilibrium.
inline constexpr int LEGACY_EM_PASSES = 16;

// Allele frequencies of the two loci and the numbers of alleles present (of
// frequency not exactly 0).
struct AlleleFrequencies {
  std::vector<double> freq1;  // p_i, allele i of locus 1 at i
  std::vector<double> freq2;  // q_j, allele j of locus 2 at j
  double present1 = 0;        // alleles of locus 1 with p_i != 0
  double present2 = 0;        // alleles of locus 2 with q_j != 0
};

// How the EM went (genotype input only).
struct EmSummary {
  double initial_loglik = 0;   // log-likelihood at linkage equilibrium (pass 1)
  double final_loglik = 0;     // legacy: at the frequencies the last pass started from; converged: at the estimate
  int passes = 0;              // passes run (of the kept start)
  double previous_loglik = 0;  // legacy: at the frequencies the last-but-one pass started from
  bool converge = false;       // the converged multi-start EM (else the legacy 16 passes, which test nothing)
  bool exact = false;          // converged: a 2 x 2 pair's maximum in closed form, no start nor pass run
  bool converged = false;      // converged EM: the kept start met the tolerance within the pass limit
  int starts = 1;              // starts run
  int best_hits = 0;           // converged EM: starts within max(1e-6, 1e-9 |loglik|) of the best log-likelihood
  // Converged EM, full analysis: the estimates of equal, best likelihood
  // (EmFit::other_maxima and the kept one) and the spread of the statistics
  // over them; 1 and 0 where the maximum is unique.
  int maxima = 1;                   // distinct estimates at the best log-likelihood
  double global_dprime_range = 0;   // highest minus lowest global D' over them
  double cramers_v_range = 0;       // highest minus lowest Cramer's V over them

  // Legacy EM: gain in log-likelihood of the last update the final value saw,
  // near 0 once the EM has converged.
  double last_change() const { return final_loglik - previous_loglik; }
};

// Tests of the genotype table (genotype input only).
struct GenotypeTests {
  double pearson = 0;           // Pearson chi-square of the genotype-by-genotype table
  double pearson_p = 0;
  double likelihood_ratio = 0;  // its likelihood-ratio chi-square
  double likelihood_ratio_p = 0;
  std::int32_t genotype_df = 0; // (G1 - 1)(G2 - 1), G the genotypes the present alleles form
  double association = 0;       // 2 (final - initial log-likelihood) of the EM
  std::int32_t association_df = 0;
  double association_p = 0;
};

// The likelihood-ratio test of counted haplotypes against linkage
// equilibrium (phased input): G = 2 sum n_ij ln(h_ij / (p_i q_j)); or that of
// haplotypes estimated elsewhere, 2 (loglik - loglik_le) of their fit.
struct HaplotypeCountTest {
  double loglik_le = 0;   // sum n_ij ln(p_i q_j)
  double loglik = 0;      // sum n_ij ln(h_ij), h_ij = n_ij / 2n
  double statistic = 0;   // 2 (loglik - loglik_le)
  std::int32_t df = 0;    // (a1 - 1)(a2 - 1)
  double p = 0;
};

// Dmax case codes: which bound limits D.
enum DmaxCase : std::int32_t {
  DMAX_PQ = 0,       // D < 0, Dmax = p q
  DMAX_NEITHER = 1,  // D < 0, Dmax = (1-p)(1-q)
  DMAX_P_NOT_Q = 2,  // D >= 0, Dmax = p (1-q)
  DMAX_Q_NOT_P = 3,  // D >= 0, Dmax = (1-p) q
};

// The statistics of one pair of alleles (i, j).
struct AllelePairStats {
  double d = 0;              // D = h_ij - p_i q_j
  double null_var = 0;       // variance of D without association, p(1-p)q(1-q)/N
  std::int32_t dmax_case = 0;  // DmaxCase of the bound
  double dmax = 0;           // the bound of |D| for the sign of D
  double dprime = 0;         // D / Dmax, with the -1 and +1 rules
  double dprime_var = 0;     // large-sample variance of D'
  double dprime_se = 0;      // its square root
  double r2 = 0;             // D^2 / (p(1-p)q(1-q)), the squared correlation of the two alleles on a haplotype; NaN where 0/0
  double chisq = 0;          // N D^2 / (p(1-p)q(1-q)), undefined (NaN) where that is 0/0
  double chisq_p = 0;        // upper tail with one degree of freedom
};

// Pearson chi-square of the haplotype table against linkage equilibrium.
struct HaplotypeTableTest {
  double phi_square = 0;        // sum over present pairs of D^2 / (p_i q_j)
  double haplotype_chisq = 0;   // N phi_square
  std::int32_t haplotype_df = 0;  // (a1 - 1)(a2 - 1)
  double p = 0;
};

// Phi and Cramer's V with the standard deviations the report prints.
struct Association {
  double phi_coefficient = 0;  // W = phi_square^0.5
  double phi_square_sd = 0;    // SD of phi-square (not of W) under multinomial sampling
  double cramers_v = 0;        // W / (min(a1, a2) - 1)^0.5
  double cramers_v_sd = 0;     // phi_square_sd 0.5 / M^0.5 / V, M = min(a1, a2) - 1
};

// The global D' and its delta-method variance.
struct GlobalDprime {
  double global_dprime = 0;      // sum |D'_ij| p_i q_j
  double global_dprime_var = 0;  // variance, each pair's Dmax case held fixed
};

// Asymmetric LD of one direction: how much of the variation at one locus the
// other locus explains (Thomson and Single 2014).
struct ConditionalLd {
  double ald = 0;  // ALD in [0, 1]; NaN where undefined
  double se = 0;   // its delta-method standard error; NaN where undefined
};

// Asymmetric LD in both directions.
struct AsymmetricLd {
  ConditionalLd locus1_given2;  // ALD(1|2): variation of locus 1 explained by locus 2
  ConditionalLd locus2_given1;  // ALD(2|1): variation of locus 2 explained by locus 1
};

// The analysis of two alleles at each locus.
struct TwoAlleleResult {
  double d, expected_d, var_d;           // D, (N-1)D/N, large-sample Var(D)
  double dmax, expected_dmax, var_dmax;  // Dmax with its expectation and variance
  double dprime, var_dprime;             // D' and Var(D')
  double chisq, p;                       // N D^2 / (pA pa qB qb), one df
};

struct PairAnalysis {
  std::int32_t alleles1 = 0;            // K1
  std::int32_t alleles2 = 0;            // K2
  double sample_size = 0;               // n individuals
  double n_haplotypes = 0;              // N = 2n
  AlleleFrequencies alleles;            // p, q and the alleles present
  std::vector<double> haplotype_freq;   // h_ij at i * K2 + j: given, or estimated by the EM
  std::optional<EmSummary> em;          // genotype input only
  std::optional<GenotypeTests> genotype_tests;  // genotype input only
  std::optional<HaplotypeCountTest> count_test;  // counted or otherwise estimated haplotypes
  std::optional<TwoAlleleResult> two_allele;    // K1 = K2 = 2 only
  std::vector<AllelePairStats> pairs;   // pair (i, j) at i * K2 + j
  HaplotypeTableTest table_test;
  Association association;
  GlobalDprime global;
  AsymmetricLd asymmetric_ld;           // ALD(1|2) and ALD(2|1) with their SEs
  double kl_information = 0;            // Kullback-Leibler information of the genotype distribution

  const AllelePairStats& pair(std::int32_t i, std::int32_t j) const {
    return pairs[static_cast<std::size_t>(i) * static_cast<std::size_t>(alleles2) +
                 static_cast<std::size_t>(j)];
  }
  double haplotype(std::int32_t i, std::int32_t j) const {
    return haplotype_freq[static_cast<std::size_t>(i) * static_cast<std::size_t>(alleles2) +
                          static_cast<std::size_t>(j)];
  }
};

// Reusable scratch memory of the analyses run on one thread. Its buffers grow
// to the largest pair analysed and are kept for the next.
class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  struct Buffers;
  Buffers& buffers() { return *buffers_; }

 private:
  std::unique_ptr<Buffers> buffers_;
};

// How much of a pair's analysis to run. TEST_STATISTICS is for the data sets of
// a permutation test: the frequencies, the EM and its likelihood-ratio test (or
// the count test), D' of the allele pairs (d, dmax_case, dmax, dprime), the
// global D', the haplotype-table chi-square, Phi, Cramer's V and the two ALDs;
// no genotype-table tests, variances, standard errors, per-pair chi-squares,
// two-allele analysis or Kullback-Leibler information (those fields keep their
// defaults; the ALDs' SEs are NaN where the ALD is undefined).
// LD is for tables of the cheap columns alone (r2, D', V, positions): the
// frequencies, the EM (or the counts) with its summary, D' of the allele
// pairs, the global D', the haplotype table's phi-square, Phi and Cramer's
// V, each the same number as in FULL; no test, p-value, variance, standard
// error, ALD, two-allele analysis, Kullback-Leibler information or spread
// over tied maxima (genotype_tests holds its defaults, count_test nothing).
enum class AnalysisScope { FULL, TEST_STATISTICS, LD };

// How the two statistics whose plain sums run over pairs of haplotypes, the
// global D' variance and the Kullback-Leibler information, are formed.
// REPORT_ORDER adds their terms in the order that hapdis FILE's digits follow,
// O((K1 K2)^2) operations; FAST uses algebraically equal forms of O(K1 K2)
// operations (and one logarithm per double-heterozygous genotype), equal to
// the others to about 1e-12 relative (the last digits of a shortest double).
enum class SumForm { REPORT_ORDER, FAST };

// The analyses below take their p-values from the chi-square tail given
// (tail_probability.h): by default the report's, which hapdis FILE prints;
// PValueTail::ACCURATE for p-values written at full precision.

// The full analysis of given haplotype frequencies.
PairAnalysis analyse_haplotypes(const HaplotypeTable& table, Workspace& workspace,
                                PValueTail tail = PValueTail::LEGACY,
                                SumForm form = SumForm::REPORT_ORDER);

// The full analysis of counted haplotypes: their frequencies n_ij / 2n, the
// likelihood-ratio test of the counts, and the rest as for haplotype frequencies.
PairAnalysis analyse_haplotype_counts(const HaplotypeCounts& counts, Workspace& workspace,
                                      AnalysisScope scope = AnalysisScope::FULL,
                                      PValueTail tail = PValueTail::LEGACY,
                                      SumForm form = SumForm::REPORT_ORDER);
// The same in the vectors of an earlier analysis, whose numbers all go.
PairAnalysis analyse_haplotype_counts(const HaplotypeCounts& counts, Workspace& workspace, AnalysisScope scope,
                                      PValueTail tail, SumForm form, PairAnalysis&& reused);

// The full analysis of a genotype table: allele frequencies by counting, the
// genotype-table tests, haplotype frequencies by the EM, and the rest as for
// haplotype frequencies. The table's counts must be finite, 0 or more, with a
// positive sum.
PairAnalysis analyse_genotypes(const GenotypeTable& table, Workspace& workspace,
                               AnalysisScope scope = AnalysisScope::FULL,
                               PValueTail tail = PValueTail::LEGACY,
                               SumForm form = SumForm::REPORT_ORDER);
// Where the maximum of two two-allele loci comes from when the EM converges:
// its closed form (two_allele_ld.h; EmSummary::exact), or the multi-start EM
// as for any other pair (to compare them).
enum class TwoAlleleMaximum { CLOSED_FORM, EM };

// The same with the haplotype frequencies of the converged multi-start EM
// (em_converge.h): every statistic, the association test included, is that of
// the kept estimate.
PairAnalysis analyse_genotypes(const GenotypeTable& table, const EmSettings& em,
                               Workspace& workspace, AnalysisScope scope = AnalysisScope::FULL,
                               PValueTail tail = PValueTail::LEGACY,
                               SumForm form = SumForm::REPORT_ORDER,
                               TwoAlleleMaximum two_allele = TwoAlleleMaximum::CLOSED_FORM);

// Two two-allele loci from the individuals typed at both by their copies of
// allele 1 at each, count[3 * dosage1 + dosage2] (two_allele_genotype_counts),
// both alleles of each locus occurring among them: the analysis of scope LD
// that analyse_genotypes with the converged EM gives for their genotype
// table, to the last bit, without the table walk and its cell list.
PairAnalysis analyse_two_allele_genotypes_ld(const std::array<std::uint64_t, 9>& count, Workspace& workspace);
// The same in the vectors of an earlier analysis, whose numbers all go: a
// scan of many such pairs then allocates nothing for them but the pairs' list.
PairAnalysis analyse_two_allele_genotypes_ld(const std::array<std::uint64_t, 9>& count, Workspace& workspace,
                                             PairAnalysis&& reused);

// Haplotype frequencies of a pair estimated by another EM (the multi-locus
// one, over individuals typed at one locus of the pair or both), with the
// log-likelihoods of its fit.
struct EstimatedHaplotypes {
  HaplotypeTable table;    // the estimate; sample_size: the individuals it used
  double loglik = 0;       // at the estimate
  double loglik_le = 0;    // at its maximum under linkage equilibrium
  int starts = 0;          // EM starts run
  int best_hits = 0;       // of those, at the best log-likelihood
  bool converged = false;  // the best start met the tolerance
};

// The statistics of an estimated table, as for given frequencies, with its
// EM's summary (no pass count, no search for other maxima: NaN ranges) and
// the likelihood-ratio test of the fit against linkage equilibrium in
// count_test, with (a1 - 1)(a2 - 1) degrees of freedom.
PairAnalysis analyse_estimated_haplotypes(const EstimatedHaplotypes& estimate, Workspace& workspace,
                                          AnalysisScope scope = AnalysisScope::FULL,
                                          PValueTail tail = PValueTail::LEGACY,
                                          SumForm form = SumForm::REPORT_ORDER);

// The two-allele analysis of four haplotype frequencies (11, 12, 21, 22) and
// N haplotypes.
TwoAlleleResult two_allele_analysis(const double hap_freq[4], double n_haplotypes,
                                    PValueTail tail = PValueTail::LEGACY);

}  // namespace hapdis
