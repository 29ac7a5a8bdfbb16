// The text report, one formatted print per piece. A number wider than its
// field is not cut: the cell grows and the rest of the row moves right. An
// allele counts as present when its frequency is not exactly 0, however small,
// even where four decimals show 0.0000.
#include "output/report.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/undefined.h"
#include "model/allele_limits.h"

namespace hapdis {

// The clock steps are nested so that a failure in one of them drops only the "Running on" line;
// the title line and the allele limit are printed either way.
void print_banner(std::FILE* out) {
  std::fprintf(out, "%s, version %.2f %s %s-%s Nxu\n", "A naive hapdis calculator", 1.0, "Tavrel",
               "12/05/2000", "15/02/2002");
  const std::time_t now = std::time(nullptr);
  if (now != static_cast<std::time_t>(-1)) {
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) {
      // Weekday, month, day of month with a leading zero, time, year: 24 characters.
      char text[64];
      // strftime() returns 0 when the text does not fit, and the buffer's contents are then
      // unspecified, so the text is used only after a nonzero result. The format ends with its own
      // newline, which is why the print below adds none.
      if (std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y\n", &local) != 0) {
        std::fprintf(out, "Running on %s", text);
      }
    }
  }
  std::fprintf(out, "\nMaximum number of alleles = %d\n\n", MAX_ALLELES);
}

// Widths here must match the other grid printers: "locus/allele" is 12 characters, like a row
// label, and each column number takes 7, like a blank cell or a value in a " %6.4f" format.
// Changing one of them alone shifts the columns against their numbers.
void print_grid_header(std::FILE* out, int columns) {
  std::fprintf(out, "locus/allele");
  for (int c = 1; c <= columns; ++c) std::fprintf(out, " %6d", c);
  std::fprintf(out, "\n");
}

void print_row_label(std::FILE* out, int label) { std::fprintf(out, "%6d      ", label); }

// The format reaches fprintf as a run-time string, so it must consume exactly one double. To stay
// in line with the header it should give a space and a field of 6.
void print_value_cell(std::FILE* out, const char* cell_format, double value) {
  std::fprintf(out, cell_format, nan_if_undefined(value));
}

void print_blank_cell(std::FILE* out) { std::fprintf(out, "       "); }

// Calls value(i, j) only for cells that are printed, so the callback is not asked about an allele
// whose frequency is 0. With freq1 = {0.6, 0} and two alleles at locus 2, ROW_GUARDED ends row 2
// right after its label, while CELL_GUARDED adds two blank cells, 14 spaces, before the line end.
void print_grid_table(std::FILE* out, const AlleleFrequencies& alleles, const char* title,
                      const char* cell_format, GridLayout layout, const CellValue& value) {
  const int k1 = static_cast<int>(alleles.freq1.size());
  const int k2 = static_cast<int>(alleles.freq2.size());
  std::fprintf(out, "%s", title);
  print_grid_header(out, k2);
  for (int i = 0; i < k1; ++i) {
    print_row_label(out, i + 1);
    const double p = alleles.freq1[static_cast<std::size_t>(i)];
    // The two layouts also differ for a NaN frequency: p > 0 is false, so ROW_GUARDED prints no
    // cells, whereas under CELL_GUARDED p == 0 is false too and the values are printed.
    const bool row_has_cells = layout == GridLayout::CELL_GUARDED || p > 0;
    if (row_has_cells) {
      for (int j = 0; j < k2; ++j) {
        const double q = alleles.freq2[static_cast<std::size_t>(j)];
        if (q == 0 || (layout == GridLayout::CELL_GUARDED && p == 0)) {
          print_blank_cell(out);
        } else {
          print_value_cell(out, cell_format, value(i, j));
        }
      }
    }
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "\n");
}

// Each statistic's line is put together from two prints, the first without a line end. The Pearson
// and likelihood ratio tests share genotype_df; the association part has its own degrees of
// freedom.
void print_genotype_tests(std::FILE* out, const GenotypeTests& tests) {
  std::fprintf(out, "\nPearson Chi-squared statistic of genotype table");
  std::fprintf(out, " = %.2f df=%d p=%.4lf\n", tests.pearson, tests.genotype_df, tests.pearson_p);
  std::fprintf(out, "Likelihood ratio Chi-squared statistic of genotype table");
  std::fprintf(out, " = %.2f df=%d p=%.4lf\n", tests.likelihood_ratio, tests.genotype_df,
               tests.likelihood_ratio_p);
  std::fprintf(out, "Chi-squared statistic due to allelelic association = %.2f", tests.association);
  std::fprintf(out, " df=%d p=%.4lf\n", tests.association_df, tests.association_p);
}

void print_two_allele(std::FILE* out, const TwoAlleleResult& r) {
  std::fprintf(out, "\nDisequilibria, expectations and variances\n\n");
  std::fprintf(out, "   D \t%9.6f %9.6f %9.6f\n", nan_if_undefined(r.d),
               nan_if_undefined(r.expected_d), nan_if_undefined(r.var_d));
  std::fprintf(out, "Dmax \t%9.6f %9.6f %9.6f\n", nan_if_undefined(r.dmax),
               nan_if_undefined(r.expected_dmax), nan_if_undefined(r.var_dmax));
  // D' has no expectation, so the wide gap stands in for that column and keeps the variance under
  // the variances of the rows above.
  std::fprintf(out, "  D' \t%9.6f           %9.6f\n\n", nan_if_undefined(r.dprime),
               nan_if_undefined(r.var_dprime));
  std::fprintf(out, "Chi-squared statistic for D = %.2lf, df = 1, p = %.4lf\n",
               nan_if_undefined(r.chisq), nan_if_undefined(r.p));
}

namespace {

// One locus's row of the allele-frequency table.
void print_allele_row(std::FILE* out, int locus, const std::vector<double>& freq) {
  print_row_label(out, locus);
  for (const double f : freq) {
    if (f == 0) {
      print_blank_cell(out);
    } else {
      print_value_cell(out, " %6.4f", f);
    }
  }
}

}  // namespace

void print_allele_frequencies(std::FILE* out, const AlleleFrequencies& alleles) {
  const int k1 = static_cast<int>(alleles.freq1.size());
  const int k2 = static_cast<int>(alleles.freq2.size());
  std::fprintf(out, "\nAllele frequencies\n\n");
  // Both loci share one header, so it is numbered up to the longer of them: with 3 and 5 alleles
  // it runs from 1 to 5, and the row of locus 1 ends after its third cell.
  print_grid_header(out, k1 > k2 ? k1 : k2);
  print_allele_row(out, 1, alleles.freq1);
  std::fprintf(out, "\n");
  print_allele_row(out, 2, alleles.freq2);
  // The leading line end closes the locus-2 row.
  std::fprintf(out, "\n\n * alleles present in the data are %.f, %.f\n", alleles.present1,
               alleles.present2);
}

// Both tables use the same layout and cell format, so a cell can be compared with the one at the
// same place in the other. For p = 0.6 and q = 0.3 the equilibrium table shows 0.1800.
void print_haplotype_frequencies(std::FILE* out, const PairAnalysis& a) {
  const AlleleFrequencies& alleles = a.alleles;
  print_grid_table(out, alleles, "\nHaplotype frequencies at linkage equilibrium\n\n", " %6.4lf",
                   GridLayout::ROW_GUARDED, [&](int i, int j) {
                     return alleles.freq1[static_cast<std::size_t>(i)] *
                            alleles.freq2[static_cast<std::size_t>(j)];
                   });
  print_grid_table(out, alleles, "\nEstimated haplotype frequencies\n\n", " %6.4lf",
                   GridLayout::ROW_GUARDED, [&](int i, int j) { return a.haplotype(i, j); });
}

void print_pairwise_tables(std::FILE* out, const PairAnalysis& a) {
  const AlleleFrequencies& alleles = a.alleles;
  // The member pointer picks which double of AllelePairStats a table shows, so the four tables
  // differ only in title and field. Three decimals leave room for a sign: -0.125 fills the field
  // of 6 exactly.
  const auto table = [&](const char* title, double AllelePairStats::*field) {
    print_grid_table(out, alleles, title, " %6.3lf", GridLayout::ROW_GUARDED,
                     [&](int i, int j) { return a.pair(i, j).*field; });
  };
  table("\nTable of D\n\n", &AllelePairStats::d);
  table("\nTable of Dmax\n\n", &AllelePairStats::dmax);
  table("\nTable of Dij'\n\n", &AllelePairStats::dprime);
  table("\nTable of SE(Dij')\n\n", &AllelePairStats::dprime_se);
}

void print_chisq_tables(std::FILE* out, const PairAnalysis& a) {
  print_grid_table(out, a.alleles, "\nTable of chi-square [based on D]\n\n", " %6.2lf",
                   GridLayout::CELL_GUARDED, [&](int i, int j) { return a.pair(i, j).chisq; });
  print_grid_table(out, a.alleles, "\nTable of p value [based on D]\n\n", " %6.4lf",
                   GridLayout::CELL_GUARDED, [&](int i, int j) { return a.pair(i, j).chisq_p; });
  // These figures come ready from the analysis; they are not added up from the cells printed
  // above, which are rounded.
  const HaplotypeTableTest& test = a.table_test;
  std::fprintf(out, "\nChi-squared statistic = %.2f, df = %d, p = %.4lf\n", test.haplotype_chisq,
               test.haplotype_df, test.p);
  std::fprintf(out, "(Pearson Chi-squared statistic of haplotype table)\n");
}

// The formulas are printed as labels with their inputs, while the results are read from the
// analysis. For a chi-square of 12.50 over 200 haplotypes the first label gives W = 0.25; with 3
// and 4 alleles present the second divides that by the square root of 2, about 0.1768.
void print_association(std::FILE* out, const PairAnalysis& a) {
  const Association& lines = a.association;
  std::fprintf(out, "\n\nGlobal disequilibrium statistics and their standard errors:\n");
  std::fprintf(out, "\nPhi coefficient W = (%.2f / %.0f)^0.5 = %.4f, SD = %.4f\n",
               nan_if_undefined(a.table_test.haplotype_chisq), nan_if_undefined(a.n_haplotypes),
               nan_if_undefined(lines.phi_coefficient), nan_if_undefined(lines.phi_square_sd));
  std::fprintf(out, "Cramer's V (W/[min(%.lf,%.lf)-1]^0.5) = %.4f, SD = %.4f\n", a.alleles.present1,
               a.alleles.present2, nan_if_undefined(lines.cramers_v),
               nan_if_undefined(lines.cramers_v_sd));
}

// The standard deviation is derived here from the variance: 0.0004 prints as SD = 0.0200. A
// negative variance makes the square root NaN.
void print_global_dprime(std::FILE* out, const GlobalDprime& global) {
  std::fprintf(out, "\n");
  std::fprintf(out, "D' coefficient = %f, SD = %.4f (Var = %.6f)\n",
               nan_if_undefined(global.global_dprime),
               nan_if_undefined(std::sqrt(global.global_dprime_var)),
               nan_if_undefined(global.global_dprime_var));
}

void print_kullback_leibler(std::FILE* out, double information) {
  std::fprintf(out, "\nKullback-Leibler information = %lf\n", nan_if_undefined(information));
}

void warn_if_em_unconverged(std::FILE* err, const EmSummary& em) {
  const double change = em.last_change();
  // The test is written as a negation so that a NaN change also returns without a warning. The
  // absolute value makes a fall in the log-likelihood count like a rise: 3e-5 and -3e-5 both warn.
  if (!(std::fabs(change) > 1e-6)) return;
  std::fprintf(err,
               "Warning: the EM was stopped after %d passes while the log-likelihood still changed "
               "by %.3g per pass; the estimated haplotype frequencies are not converged\n",
               em.passes, change);
}

// The first two sections are optional and are dereferenced only when present. The EM warning is
// not part of the report: a caller has to ask for it through warn_if_em_unconverged().
void print_report(std::FILE* out, const PairAnalysis& a) {
  if (a.genotype_tests) print_genotype_tests(out, *a.genotype_tests);
  if (a.two_allele) print_two_allele(out, *a.two_allele);
  print_allele_frequencies(out, a.alleles);
  print_haplotype_frequencies(out, a);
  print_pairwise_tables(out, a);
  print_chisq_tables(out, a);
  print_association(out, a);
  print_global_dprime(out, a.global);
  print_kullback_leibler(out, a.kl_information);
}

}  // namespace hapdis
