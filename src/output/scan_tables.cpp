// Columns of the pairs and alleles tables. A value that a pair does not have
// (the genotype tests of phased data, anything of a pair without a complete
// individual) is written NA / null, and so is any undefined number.
#include "output/scan_tables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

#include "core/multiple_testing.h"
#include "core/undefined.h"

namespace hapdis {

namespace {

struct PairColumn {
  std::string name;
  std::function<void(Row&, const Dataset&, const PairResult&, const ScanLabels&)> put;
};

void put_group(Row& row, const Dataset& data, const PairJob& job) {
  if (job.group == ALL_GROUPS) {
    row.missing();
  } else {
    row.text(data.group_names[job.group]);
  }
}

// Where a locus lies (VCF input); NA for a locus without a position (wide tables).
PairColumn position(const char* name, bool second, bool pos) {
  return {name, [second, pos](Row& row, const Dataset& d, const PairResult& r, const ScanLabels&) {
            const GenomePosition& at = d.loci[second ? r.job.locus2 : r.job.locus1].position;
            if (at.chrom.empty()) {
              row.missing();
            } else if (pos) {
              row.integer(at.pos);
            } else {
              row.text(at.chrom);
            }
          }};
}

// A number of an analysed pair, NA otherwise.
using Value = std::function<double(const PairAnalysis&)>;
PairColumn number(const char* name, Value value) {
  return {name, [value](Row& row, const Dataset&, const PairResult& r, const ScanLabels&) {
            if (r.analysed) {
              row.number(value(r.analysis));
            } else {
              row.missing();
            }
          }};
}

// A number of an analysed pair estimated from genotypes, NA otherwise.
PairColumn genotype_number(const char* name, std::function<double(const PairAnalysis&)> value) {
  return {name, [value](Row& row, const Dataset&, const PairResult& r, const ScanLabels&) {
            if (r.analysed && r.analysis.genotype_tests) {
              row.number(value(r.analysis));
            } else {
              row.missing();
            }
          }};
}

// A number of the converged EM's fit, NA for the legacy EM, which tests no convergence.
PairColumn converged_em_number(const char* name, std::function<double(const EmSummary&)> value) {
  return {name, [value](Row& row, const Dataset&, const PairResult& r, const ScanLabels&) {
            if (r.analysed && r.analysis.em && r.analysis.em->converge) {
              row.number(value(*r.analysis.em));
            } else {
              row.missing();
            }
          }};
}

// The likelihood-ratio test of association: from the EM for genotypes, from
// the counts for phased haplotypes.
double lrt_value(const PairAnalysis& a, int what) {
  if (a.genotype_tests) {
    const GenotypeTests& t = *a.genotype_tests;
    const EmSummary& em = *a.em;
    switch (what) {
      case 0: return em.initial_loglik;
      case 1: return em.final_loglik;
      case 2: return t.association;
      case 3: return t.association_df;
      default: return t.association_p;
    }
  }
  const HaplotypeCountTest& t = *a.count_test;
  switch (what) {
    case 0: return t.loglik_le;
    case 1: return t.loglik;
    case 2: return t.statistic;
    case 3: return t.df;
    default: return t.p;
  }
}

// A number of the pair's permutation test, NA without one.
PairColumn perm_number(std::string name, std::function<double(const PermutationTest&)> value) {
  return {std::move(name), [value](Row& row, const Dataset&, const PairResult& r, const ScanLabels&) {
            if (r.permutation) {
              row.number(value(*r.permutation));
            } else {
              row.missing();
            }
          }};
}

// Left NA by each row: fill_qvalues writes it once all rows are known.
PairColumn qvalue(std::string name) {
  return {std::move(name), [](Row& row, const Dataset&, const PairResult&, const ScanLabels&) { row.missing(); }};
}

// After perm_n, the columns of the permutation test: each statistic's p-value
// (perm_NAME_p), perm_lrt_z, then the q-values of the asymptotic LRT and of
// each statistic (lrt_q, perm_NAME_q), all from the list of statistics.
std::vector<PairColumn> with_permutation_columns(std::vector<PairColumn> columns) {
  const auto named = [](std::size_t statistic, const char* end) {
    return "perm_" + std::string(PERMUTED_STATISTIC_NAMES[statistic]) + end;
  };
  for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) {
    columns.push_back(perm_number(named(s, "_p"), [s](const PermutationTest& t) { return t.p[s]; }));
  }
  columns.push_back(perm_number("perm_lrt_z", [](const PermutationTest& t) { return t.lrt_z; }));
  columns.push_back(qvalue("lrt_q"));
  for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) columns.push_back(qvalue(named(s, "_q")));
  return columns;
}

const std::vector<PairColumn>& pair_table() {
  static const std::vector<PairColumn> columns = with_permutation_columns({
      {"locus1", [](Row& row, const Dataset& d, const PairResult& r, const ScanLabels&) {
         row.text(d.loci[r.job.locus1].name);
       }},
      {"locus2", [](Row& row, const Dataset& d, const PairResult& r, const ScanLabels&) {
         row.text(d.loci[r.job.locus2].name);
       }},
      {"group", [](Row& row, const Dataset& d, const PairResult& r, const ScanLabels&) {
         put_group(row, d, r.job);
       }},
      position("chrom1", false, false), position("pos1", false, true),
      position("chrom2", true, false), position("pos2", true, true),
      {"distance", [](Row& row, const Dataset& d, const PairResult& r, const ScanLabels&) {
         // In bases, on one chromosome; NA between chromosomes.
         const GenomePosition& a = d.loci[r.job.locus1].position;
         const GenomePosition& b = d.loci[r.job.locus2].position;
         if (a.chrom.empty() || a.chrom != b.chrom) {
           row.missing();
         } else {
           row.integer(b.pos - a.pos);
         }
       }},
      {"n_individuals", [](Row& row, const Dataset&, const PairResult& r, const ScanLabels&) {
         row.integer(static_cast<std::int64_t>(r.n_individuals));
       }},
      {"n_complete", [](Row& row, const Dataset&, const PairResult& r, const ScanLabels&) {
         row.integer(static_cast<std::int64_t>(r.n_complete));
       }},
      {"k1", [](Row& row, const Dataset&, const PairResult& r, const ScanLabels&) {
         row.integer(static_cast<std::int64_t>(r.alleles1.size()));
       }},
      {"k2", [](Row& row, const Dataset&, const PairResult& r, const ScanLabels&) {
         row.integer(static_cast<std::int64_t>(r.alleles2.size()));
       }},
      {"em_mode", [](Row& row, const Dataset&, const PairResult& r, const ScanLabels& labels) {
         if (r.analysed && r.analysis.em) {
           row.text(labels.em_mode);
         } else {
           row.missing();
         }
       }},
      genotype_number("em_passes", [](const PairAnalysis& a) { return a.em->passes; }),
      converged_em_number("em_converged", [](const EmSummary& em) { return em.converged ? 1 : 0; }),
      genotype_number("em_starts", [](const PairAnalysis& a) { return a.em->starts; }),
      converged_em_number("em_best_hits", [](const EmSummary& em) { return em.best_hits; }),
      number("loglik_le", [](const PairAnalysis& a) { return lrt_value(a, 0); }),
      number("loglik", [](const PairAnalysis& a) { return lrt_value(a, 1); }),
      number("lrt", [](const PairAnalysis& a) { return lrt_value(a, 2); }),
      number("lrt_df", [](const PairAnalysis& a) { return lrt_value(a, 3); }),
      number("lrt_p", [](const PairAnalysis& a) { return lrt_value(a, 4); }),
      number("hap_chisq", [](const PairAnalysis& a) { return a.table_test.haplotype_chisq; }),
      number("hap_chisq_df", [](const PairAnalysis& a) { return a.table_test.haplotype_df; }),
      number("hap_chisq_p", [](const PairAnalysis& a) { return a.table_test.p; }),
      number("phi", [](const PairAnalysis& a) { return a.association.phi_coefficient; }),
      number("phi_square_sd", [](const PairAnalysis& a) { return a.association.phi_square_sd; }),
      number("cramers_v", [](const PairAnalysis& a) { return a.association.cramers_v; }),
      number("cramers_v_sd", [](const PairAnalysis& a) { return a.association.cramers_v_sd; }),
      number("global_dprime",
             [](const PairAnalysis& a) { return within_dprime_bounds(a.global.global_dprime); }),
      number("global_dprime_sd",
             [](const PairAnalysis& a) { return std::sqrt(a.global.global_dprime_var); }),
      number("global_dprime_var", [](const PairAnalysis& a) { return a.global.global_dprime_var; }),
      number("ald_1_2", [](const PairAnalysis& a) { return a.asymmetric_ld.locus1_given2.ald; }),
      number("ald_2_1", [](const PairAnalysis& a) { return a.asymmetric_ld.locus2_given1.ald; }),
      number("ald_1_2_se", [](const PairAnalysis& a) { return a.asymmetric_ld.locus1_given2.se; }),
      number("ald_2_1_se", [](const PairAnalysis& a) { return a.asymmetric_ld.locus2_given1.se; }),
      number("kl_information", [](const PairAnalysis& a) { return a.kl_information; }),
      genotype_number("geno_pearson", [](const PairAnalysis& a) { return a.genotype_tests->pearson; }),
      genotype_number("geno_pearson_df",
                      [](const PairAnalysis& a) { return a.genotype_tests->genotype_df; }),
      genotype_number("geno_pearson_p",
                      [](const PairAnalysis& a) { return a.genotype_tests->pearson_p; }),
      genotype_number("geno_lr",
                      [](const PairAnalysis& a) { return a.genotype_tests->likelihood_ratio; }),
      genotype_number("geno_lr_df",
                      [](const PairAnalysis& a) { return a.genotype_tests->genotype_df; }),
      genotype_number("geno_lr_p",
                      [](const PairAnalysis& a) { return a.genotype_tests->likelihood_ratio_p; }),
      // The spread of the statistics over the EM's maxima of equal likelihood:
      // 0 where the maximum is unique, NA for the legacy EM.
      converged_em_number("global_dprime_range", [](const EmSummary& em) { return em.global_dprime_range; }),
      converged_em_number("cramers_v_range", [](const EmSummary& em) { return em.cramers_v_range; }),
      perm_number("perm_n", [](const PermutationTest& t) { return static_cast<double>(t.permutations); }),
  });
  return columns;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& qvalue_columns() {
  static const std::vector<std::pair<std::string, std::string>> columns = [] {
    std::vector<std::pair<std::string, std::string>> pairs = {{"lrt_q", "lrt_p"}};
    for (const std::string_view name : PERMUTED_STATISTIC_NAMES) {
      pairs.emplace_back("perm_" + std::string(name) + "_q", "perm_" + std::string(name) + "_p");
    }
    return pairs;
  }();
  return columns;
}

double number_in(std::string_view cell) {
  double value = std::numeric_limits<double>::quiet_NaN();
  const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  if (error != std::errc() || end != cell.data() + cell.size()) return std::numeric_limits<double>::quiet_NaN();
  return value;
}

std::vector<std::string> pair_columns() {
  std::vector<std::string> names;
  for (const PairColumn& column : pair_table()) names.emplace_back(column.name);
  return names;
}

Row pair_row(TableFormat format, const Dataset& data, const PairResult& result,
             const ScanLabels& labels) {
  Row row(format);
  for (const PairColumn& column : pair_table()) column.put(row, data, result, labels);
  return row;
}

void fill_qvalues(const std::vector<std::string>& columns, std::vector<Row>& rows) {
  const auto column_of = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
  };
  for (const auto& [q_name, p_name] : qvalue_columns()) {
    const std::size_t q_column = column_of(q_name), p_column = column_of(p_name);
    if (q_column == columns.size() || p_column == columns.size()) continue;
    std::vector<double> p;
    p.reserve(rows.size());
    for (const Row& row : rows) p.push_back(number_in(row.cell(p_column)));
    const std::vector<double> q = benjamini_hochberg(p);
    for (std::size_t r = 0; r < rows.size(); ++r) rows[r].set_number(q_column, q[r]);
  }
}

std::vector<std::string> allele_columns() {
  return {"locus1", "locus2", "group", "allele1", "allele2", "p", "q", "h", "h_expected",
          "count", "count_expected", "d", "dmax", "dprime", "dprime_se", "r2", "chisq", "chisq_p"};
}

std::vector<Row> allele_rows(TableFormat format, const Dataset& data, const PairResult& result) {
  std::vector<Row> rows;
  if (!result.analysed) return rows;
  const PairAnalysis& a = result.analysis;
  const LocusData& locus1 = data.loci[result.job.locus1];
  const LocusData& locus2 = data.loci[result.job.locus2];
  const double n = a.n_haplotypes;
  for (std::int32_t i = 0; i < a.alleles1; ++i) {
    const double p = a.alleles.freq1[static_cast<std::size_t>(i)];
    for (std::int32_t j = 0; j < a.alleles2; ++j) {
      const double q = a.alleles.freq2[static_cast<std::size_t>(j)];
      const AllelePairStats& cell = a.pair(i, j);
      const double h = a.haplotype(i, j);
      Row row(format);
      row.text(locus1.name).text(locus2.name);
      put_group(row, data, result.job);
      row.text(locus1.allele_names[result.alleles1[static_cast<std::size_t>(i)]]);
      row.text(locus2.allele_names[result.alleles2[static_cast<std::size_t>(j)]]);
      row.number(p).number(q).number(h).number(p * q);
      row.number(h * n).number(p * q * n);
      row.number(cell.d).number(cell.dmax);
      row.number(within_dprime_bounds(cell.dprime)).number(cell.dprime_se);
      row.number(cell.r2).number(cell.chisq).number(cell.chisq_p);
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace hapdis
