// The text report of hapdis FILE: every section printed from a PairAnalysis
// with its fixed formats. Printers compute nothing but what a format needs.
#pragma once

#include <cstdio>
#include <functional>

#include "core/pair_analysis.h"

namespace hapdis {

// The banner, the run's local time (left out when the clock fails) and the
// allele limit, which open every run.
void print_banner(std::FILE* out);

// ---- the grid of every allele-by-allele table --------------------------------

// "locus/allele" and the column numbers 1..columns, then the line end.
void print_grid_header(std::FILE* out, int columns);
// A row label: the number right-aligned in 6, then six spaces.
void print_row_label(std::FILE* out, int label);
// One value cell in the table's cell format; an undefined value prints "nan".
void print_value_cell(std::FILE* out, const char* cell_format, double value);
void print_blank_cell(std::FILE* out);

enum class GridLayout {
  ROW_GUARDED,   // a row has cells only when p_i > 0; a cell is blank when q_j = 0
  CELL_GUARDED,  // every row has cells; a cell is blank when p_i = 0 or q_j = 0
};

// The value of allele pair (i, j), alleles from 0.
using CellValue = std::function<double(int i, int j)>;

// The whole table: title, header, one row per locus-1 allele, closing blank line.
void print_grid_table(std::FILE* out, const AlleleFrequencies& alleles, const char* title,
                      const char* cell_format, GridLayout layout, const CellValue& value);

// ---- sections, in the order of the report ----------------------------------------

void print_genotype_tests(std::FILE* out, const GenotypeTests& tests);
void print_two_allele(std::FILE* out, const TwoAlleleResult& result);
// The allele-frequency table and the alleles-present line.
void print_allele_frequencies(std::FILE* out, const AlleleFrequencies& alleles);
// The tables of p_i q_j and of h_ij.
void print_haplotype_frequencies(std::FILE* out, const PairAnalysis& analysis);
// The tables of D, Dmax, Dij' and SE(Dij').
void print_pairwise_tables(std::FILE* out, const PairAnalysis& analysis);
// The chi-square and p-value tables and the haplotype-table lines.
void print_chisq_tables(std::FILE* out, const PairAnalysis& analysis);
// The global-statistics header and the Phi and Cramer's V lines.
void print_association(std::FILE* out, const PairAnalysis& analysis);
void print_global_dprime(std::FILE* out, const GlobalDprime& global);
void print_kullback_leibler(std::FILE* out, double information);

// The warning, on err, that the EM stopped while its log-likelihood still
// changed by more than 1e-6 per pass; nothing when it had settled.
void warn_if_em_unconverged(std::FILE* err, const EmSummary& em);

// The whole report of a pair after the reader's lines: genotype tests (for
// genotype input), the two-allele analysis (for 2 x 2 pairs), then the tables
// and the global statistics.
void print_report(std::FILE* out, const PairAnalysis& analysis);

}  // namespace hapdis
