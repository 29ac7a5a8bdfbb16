// The text grid of every allele-by-allele table: a 12-character label column
// and 7-character value columns, with the row-guarded and cell-guarded layouts.
#pragma once

#include "driver/analysis_state.h"

// "locus/allele" and the column numbers 1..columns, then the line end.
void print_grid_header(int columns);
// A row label: the number right-aligned in 6, then six spaces.
void print_row_label(int label);
// One value cell in the table's cell format; an undefined value prints "nan".
void print_value_cell(const char* cell_format, double value);
void print_blank_cell();

enum class GridLayout {
  ROW_GUARDED,   // a row has cells only when p_i > 0; a cell is blank when q_j = 0
  CELL_GUARDED,  // every row has cells; a cell is blank when p_i = 0 or q_j = 0
};

// The whole table: title, header, one row per locus-1 allele, closing blank
// line. values[i-1][j-1] is the value of the pair of alleles i and j.
void print_grid_table(const AnalysisState& state, const char* title, const char* cell_format,
                      GridLayout layout, const AlleleGrid& values);
