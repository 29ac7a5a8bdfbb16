// Whether two analyses of a pair are the same to the last bit: every field of
// every result, NaN payloads and the sign of zero included.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pair_analysis.h"

namespace hapdis::test {

// Compares two analyses field by field and reports every disagreement as text, up to a cap. The
// walk over the fields hands each pair of values to one collector, which keeps a line for each
// mismatch, and the gtest wrapper turns an empty list into success and any other into a failure
// carrying those lines. Doubles are compared through their 64-bit patterns, without any tolerance.
// Only fields named in the walk are compared, so a field added to a result struct needs its own
// line there, or a difference in it goes unnoticed.
inline std::uint64_t bits_of(double x) { return std::bit_cast<std::uint64_t>(x); }

// Each mismatch as "field: value against value", or nothing when all agree.
class AnalysisDifferences {
 public:
  // Comparing bits instead of using == lets two NaNs with the same pattern agree, where == would
  // call them different, and makes 0.0 and -0.0 disagree, where == would call them equal. NaNs
  // that differ only in payload may therefore be reported with the same text on both sides.
  void number(const std::string& field, double a, double b) {
    if (bits_of(a) != bits_of(b)) add(field, testing::PrintToString(a), testing::PrintToString(b));
  }
  // Takes 64-bit values so that counts, codes, sizes and flags can share one path; a bool arrives
  // as 0 or 1.
  void integer(const std::string& field, std::int64_t a, std::int64_t b) {
    if (a != b) add(field, std::to_string(a), std::to_string(b));
  }
  // The lengths are compared first, then the elements both vectors have. Lengths 3 and 2 give one
  // ".size" line, after which elements 0 and 1 are still compared and nothing is read past the
  // shorter end.
  void numbers(const std::string& field, const std::vector<double>& a, const std::vector<double>& b) {
    integer(field + ".size", static_cast<std::int64_t>(a.size()), static_cast<std::int64_t>(b.size()));
    for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
      number(field + "[" + std::to_string(k) + "]", a[k], b[k]);
    }
  }
  // Calls compare only when both sides hold a value. One empty side is reported as 1 against 0,
  // and two empty sides agree. The return value of compare is ignored, so it has to record
  // mismatches in the collector itself.
  template <typename T, typename Compare>
  void optional(const std::string& field, const std::optional<T>& a, const std::optional<T>& b,
                Compare compare) {
    integer(field + ".has_value", a.has_value(), b.has_value());
    if (a && b) compare(*a, *b);
  }

  // The reference is valid only while the collector lives.
  const std::vector<std::string>& list() const { return list_; }

 private:
  // Mismatches past the twentieth are dropped silently, so a list of 20 means at least 20. The
  // first one is always kept, so an empty list still proves agreement.
  void add(const std::string& field, const std::string& a, const std::string& b) {
    // A few are enough to see what went wrong.
    if (list_.size() < 20) list_.push_back(field + ": " + a + " against " + b);
  }
  // Holds the mismatches in the order of the comparisons, so what is compared first survives the
  // cap.
  std::vector<std::string> list_;
};

// Dimensions and inputs come before the statistics computed from them, so the earliest lines tend
// to lie nearest the cause. The list is returned by value because the collector ends with this
// function.
inline std::vector<std::string> differences(const PairAnalysis& a, const PairAnalysis& b) {
  AnalysisDifferences d;
  d.integer("alleles1", a.alleles1, b.alleles1);
  d.integer("alleles2", a.alleles2, b.alleles2);
  d.number("sample_size", a.sample_size, b.sample_size);
  d.number("n_haplotypes", a.n_haplotypes, b.n_haplotypes);
  d.numbers("alleles.freq1", a.alleles.freq1, b.alleles.freq1);
  d.numbers("alleles.freq2", a.alleles.freq2, b.alleles.freq2);
  d.number("alleles.present1", a.alleles.present1, b.alleles.present1);
  d.number("alleles.present2", a.alleles.present2, b.alleles.present2);
  d.numbers("haplotype_freq", a.haplotype_freq, b.haplotype_freq);
  // The lambda captures the collector by reference and runs inside its own optional() call, so its
  // mismatches join the same list and count towards the same cap.
  d.optional("em", a.em, b.em, [&](const EmSummary& x, const EmSummary& y) {
    d.number("em.initial_loglik", x.initial_loglik, y.initial_loglik);
    d.number("em.final_loglik", x.final_loglik, y.final_loglik);
    d.integer("em.passes", x.passes, y.passes);
  });
  d.optional("genotype_tests", a.genotype_tests, b.genotype_tests,
             [&](const GenotypeTests& x, const GenotypeTests& y) {
               d.number("genotype_tests.pearson", x.pearson, y.pearson);
               d.number("genotype_tests.pearson_p", x.pearson_p, y.pearson_p);
               d.number("genotype_tests.likelihood_ratio", x.likelihood_ratio, y.likelihood_ratio);
               d.number("genotype_tests.likelihood_ratio_p", x.likelihood_ratio_p,
                        y.likelihood_ratio_p);
               d.integer("genotype_tests.genotype_df", x.genotype_df, y.genotype_df);
               d.number("genotype_tests.association", x.association, y.association);
               d.integer("genotype_tests.association_df", x.association_df, y.association_df);
               d.number("genotype_tests.association_p", x.association_p, y.association_p);
             });
  d.optional("count_test", a.count_test, b.count_test,
             [&](const HaplotypeCountTest& x, const HaplotypeCountTest& y) {
               d.number("count_test.loglik_le", x.loglik_le, y.loglik_le);
               d.number("count_test.loglik", x.loglik, y.loglik);
               d.number("count_test.statistic", x.statistic, y.statistic);
               d.integer("count_test.df", x.df, y.df);
               d.number("count_test.p", x.p, y.p);
             });
  d.optional("two_allele", a.two_allele, b.two_allele,
             [&](const TwoAlleleResult& x, const TwoAlleleResult& y) {
               d.number("two_allele.d", x.d, y.d);
               d.number("two_allele.expected_d", x.expected_d, y.expected_d);
               d.number("two_allele.var_d", x.var_d, y.var_d);
               d.number("two_allele.dmax", x.dmax, y.dmax);
               d.number("two_allele.expected_dmax", x.expected_dmax, y.expected_dmax);
               d.number("two_allele.var_dmax", x.var_dmax, y.var_dmax);
               d.number("two_allele.dprime", x.dprime, y.dprime);
               d.number("two_allele.var_dprime", x.var_dprime, y.var_dprime);
               d.number("two_allele.chisq", x.chisq, y.chisq);
               d.number("two_allele.p", x.p, y.p);
             });
  d.integer("pairs.size", static_cast<std::int64_t>(a.pairs.size()),
            static_cast<std::int64_t>(b.pairs.size()));
  // Stops at the shorter list, since a size mismatch has already been recorded and must not lead
  // to a read out of range.
  for (std::size_t k = 0; k < a.pairs.size() && k < b.pairs.size(); ++k) {
    const AllelePairStats& x = a.pairs[k];
    const AllelePairStats& y = b.pairs[k];
    // The index is the position in the pair list, which runs along locus 2 first: with two alleles
    // at each locus, pairs[2] is allele 1 of locus 1 with allele 0 of locus 2, counted from 0.
    const std::string at = "pairs[" + std::to_string(k) + "].";
    d.number(at + "d", x.d, y.d);
    d.number(at + "null_var", x.null_var, y.null_var);
    d.integer(at + "dmax_case", x.dmax_case, y.dmax_case);
    d.number(at + "dmax", x.dmax, y.dmax);
    d.number(at + "dprime", x.dprime, y.dprime);
    d.number(at + "dprime_var", x.dprime_var, y.dprime_var);
    d.number(at + "dprime_se", x.dprime_se, y.dprime_se);
    // This and the chi-square are NaN for a locus with a single allele, so an ordinary == would
    // report such cells even for identical analyses.
    d.number(at + "r2", x.r2, y.r2);
    d.number(at + "chisq", x.chisq, y.chisq);
    d.number(at + "chisq_p", x.chisq_p, y.chisq_p);
  }
  d.number("table_test.phi_square", a.table_test.phi_square, b.table_test.phi_square);
  d.number("table_test.haplotype_chisq", a.table_test.haplotype_chisq, b.table_test.haplotype_chisq);
  d.integer("table_test.haplotype_df", a.table_test.haplotype_df, b.table_test.haplotype_df);
  d.number("table_test.p", a.table_test.p, b.table_test.p);
  d.number("association.phi_coefficient", a.association.phi_coefficient,
           b.association.phi_coefficient);
  d.number("association.phi_square_sd", a.association.phi_square_sd, b.association.phi_square_sd);
  d.number("association.cramers_v", a.association.cramers_v, b.association.cramers_v);
  d.number("association.cramers_v_sd", a.association.cramers_v_sd, b.association.cramers_v_sd);
  d.number("global.global_dprime", a.global.global_dprime, b.global.global_dprime);
  d.number("global.global_dprime_var", a.global.global_dprime_var, b.global.global_dprime_var);
  const AsymmetricLd& ald_a = a.asymmetric_ld;
  const AsymmetricLd& ald_b = b.asymmetric_ld;
  // The two directions are separate results, so each is compared with the same direction of the
  // other analysis.
  d.number("asymmetric_ld.locus1_given2.ald", ald_a.locus1_given2.ald, ald_b.locus1_given2.ald);
  d.number("asymmetric_ld.locus1_given2.se", ald_a.locus1_given2.se, ald_b.locus1_given2.se);
  d.number("asymmetric_ld.locus2_given1.ald", ald_a.locus2_given1.ald, ald_b.locus2_given1.ald);
  d.number("asymmetric_ld.locus2_given1.se", ald_a.locus2_given1.se, ald_b.locus2_given1.se);
  d.number("kl_information", a.kl_information, b.kl_information);
  return d.list();
}

// For EXPECT_TRUE(same_analysis(a, b)): the differences, if any, in the message.
inline testing::AssertionResult same_analysis(const PairAnalysis& a, const PairAnalysis& b) {
  // The result converts to bool for EXPECT_TRUE, and its message puts each difference on a line of
  // its own.
  const std::vector<std::string> found = differences(a, b);
  if (found.empty()) return testing::AssertionSuccess();
  testing::AssertionResult failure = testing::AssertionFailure();
  for (const std::string& line : found) failure << "\n  " << line;
  return failure;
}

}  // namespace hapdis::test
