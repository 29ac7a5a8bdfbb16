// Pictures of LD drawn from hapdis-scan's tables: the locus-by-locus triangle of
// one pair statistic, and one pair's allele-by-allele heat map, written as
// self-contained SVG or as an HTML page that adds the table, sortable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/usage_error.h"

namespace hapdis {

// A tab-separated table as read: the header and every field as written.
struct TextTable {
  std::string source;                          // the file's name as given ("standard input" for "-")
  std::size_t header_line = 0;                 // line of the file (1-based) of the header
  std::vector<std::string> header;             // column names in file order
  std::vector<std::vector<std::string>> rows;  // fields of each data row, as written
  std::vector<std::size_t> row_line;           // line of the file (1-based) of each row

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t column(std::string_view name) const;  // index of the named column, or npos
};

// Reads a tab-separated table with a header line from `path` ("-" reads
// standard input) through output's table reader; a gzip- or bgzip-compressed
// file reads like a plain one. A CR before a line end is dropped, blank lines
// are skipped. Throws InputError for a file that cannot be opened or read, a
// line longer than 1 GiB, an empty file, a JSON Lines file, a row whose number
// of fields differs from the header's, a field that is not printable UTF-8
// (name_fault: hapdis-scan writes none), and a header without rows. Messages
// have the form
//   hapdis-scan plot: FILE line N, column C (NAME): what was found; what was expected
// with the line and column left out where they do not apply.
TextTable read_text_table(const std::string& path);

// The same reading a row at a time, for tables too large to hold: `table`
// gets the source, header and header line (no rows), then `on_row` is called
// with each data row and its line. Messages start with `program` and ": ".
void read_table_rows(const std::string& path, const std::string& program, TextTable& table,
                     const std::function<void(std::vector<std::string>&& fields, std::size_t line)>& on_row);

// A field of a numeric column, on line `line` of the file: NaN for NA, else the
// number; InputError (naming `program`) for anything else.
double field_number(const TextTable& table, std::size_t line, std::size_t col, const std::string& text,
                    const std::string& program);

// A field of a numeric column: NaN for NA, else the number (beyond the range of
// a double, 0 or inf). Throws InputError naming the file, line and column for
// anything else.
double table_number(const TextTable& table, std::size_t row, std::size_t col);

// A choice on the command line that the table cannot satisfy (a statistic it
// has no column for, a group or a pair it does not hold): a usage error.
class PlotRequestError : public UsageError {
 public:
  using UsageError::UsageError;
};

struct Rgb {
  std::uint8_t r = 0;  // red, 0-255
  std::uint8_t g = 0;  // green, 0-255
  std::uint8_t b = 0;  // blue, 0-255
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The colour of cells whose value is undefined (NA): a neutral grey, which
// neither colour scale contains, so that it never reads as 0.
inline constexpr Rgb MISSING_COLOUR{176, 176, 176};

// The colour of allele pairs never seen together in an allele map of D′: a
// lighter grey than MISSING_COLOUR, in no scale either. Their D′ of −1 says
// only that the haplotype is absent, and would look like the strongest
// repulsion.
inline constexpr Rgb ABSENT_COLOUR{224, 224, 224};

// A haplotype whose estimated count (the alleles table's count, h 2n) is below
// this is taken as never seen together: what the EM leaves of a haplotype it
// drives towards 0 (3.8e-221, 2e-9) and a thousandth of one chromosome alike;
// no statistic shown changes in its digits by it. Such counts and frequencies
// are shown as 0 (the exact value in the cell's title).
inline constexpr double ABSENT_COUNT = 1e-3;

enum class ScaleKind {
  SEQUENTIAL,  // pale yellow (lo) to dark red (hi)
  DIVERGING,   // dark blue (lo) through near-white (the middle) to dark red (hi)
};

struct ColourScale {
  ScaleKind kind = ScaleKind::SEQUENTIAL;  // which run of colours
  double lo = 0;                           // value drawn in the first colour; lower values are clamped
  double hi = 1;                           // value drawn in the last colour; higher values are clamped
  bool clipped_high = false;               // some value lies above hi (the legend's top says "≥")
};

// The scale's colours at evenly spaced points from lo to hi; between two points
// the colour is interpolated linearly in sRGB, as an SVG gradient does.
const std::vector<Rgb>& scale_stops(ScaleKind kind);

// Colour of a value: t = (value - lo) / (hi - lo) clamped to [0, 1], then
// linear between the two stops around t, each channel rounded to the nearest
// integer. A NaN is MISSING_COLOUR; +inf is the last colour.
Rgb scale_colour(const ColourScale& scale, double value);

// "#rrggbb".
std::string hex_colour(Rgb colour);

// The scale's colours as an SVG linear gradient from bottom (lo) to top
// (hi), in a <defs> of its own, for a legend's colour bar: fill="url(#ID)".
std::string scale_gradient(ScaleKind kind, std::string_view id);

// A round step (1, 2 or 5 times a power of ten) that cuts `span` into at most
// about `target` intervals: the smallest such step >= span / target.
double nice_step(double span, int target);

// Ticks from lo to hi at multiples of nice_step(hi - lo, 5) (lo and hi are
// multiples of it when the scale came from scale_for).
std::vector<double> scale_ticks(double lo, double hi);

// Label every k-th row or column of cells so that neighbouring labels, one line
// of `label_height` pixels each, never overlap: the smallest k >= 1 with
// k * cell >= label_height.
std::size_t label_step(double cell, double label_height);

// What a statistic is and how it is drawn.
struct StatisticInfo {
  std::string column;   // the table's column
  std::string name;     // how a reader knows it ("global D′")
  bool p_value = false;  // a p- or q-value (NAME_p, NAME_q): drawn as -log10 p, the legend labelled in p
  bool fixed_range = false;  // drawn on [range_lo, range_hi] whatever the data
  double range_lo = 0;  // with fixed_range: the scale's lower end
  double range_hi = 1;  // with fixed_range: the scale's upper end
  bool is_signed = false;  // negative values mean something: a diverging scale centred on 0
};

// Known columns get their names and ranges; any other column is drawn on the
// range of its data. P-values are the columns whose names end in "_p", and
// their q-values ("_q") are drawn alike.
StatisticInfo describe_statistic(const std::string& column);

// The ticks of a legend: scale_ticks, except that a p-value's scale of
// -log10 p is ticked at whole numbers only (p = 1, 0.1, 0.01, ...).
std::vector<double> legend_ticks(const ColourScale& scale, const StatisticInfo& stat);

// A tick's label: the number, or for p-values the p it stands for: 1, 0.1,
// 0.01, 0.001, then 1e-4, 1e-5, ... (-log10 p between whole numbers to two
// significant digits). `beyond` (the scale's clipped end) prefixes "≥ ", for
// p-values "≤ ".
std::string legend_tick_label(double tick, const StatisticInfo& stat, bool beyond);

// Pairs whose evidence of association is weak drawn faded, so that a large
// D′ of a small sample does not read as strong LD: the cell's p- or q-value
// (`column`) is above `threshold`, or undefined.
struct FadeRule {
  std::string column;       // a p- or q-value column (NAME_p or NAME_q); empty: nothing faded
  double threshold = 0.05;  // cells with a larger value, or NA, are faded
};

// Whether a cell with this p- or q-value is faded: p > threshold, or p is NaN.
bool fades(double p, double threshold);

// The column --fade-above reads when none is named: the first of lrt_q,
// lrt_p, chisq_p (alleles tables) the table holds; empty when it holds none.
std::string default_fade_column(const TextTable& table);

// A faded cell's colour: `colour` mixed with 70% white, each channel rounded
// (a faded cell whose value is NA stays MISSING_COLOUR, one never seen
// together ABSENT_COLOUR).
Rgb faded_colour(Rgb colour);

struct PlotCell {
  bool drawn = false;   // part of the picture (false above the diagonal of a locus matrix)
  bool present = false;  // the table has a row for it
  double value = 0;      // value on the colour scale (-log10 p for p-values); NaN if undefined
  std::string text;      // the table's field as written, for the cell's tooltip
  bool marked = false;   // allele map: expected haplotype count below EXPECTED_COUNT_MIN
  bool absent = false;   // allele map: estimated haplotype count below ABSENT_COUNT (mark_absent_pairs)
  std::string count_text;  // with absent: the table's count as written
  std::size_t table_row = 0;  // with present: index of its row in the table
  bool faded = false;      // its fade column is above the threshold or NA (fade_cells)
  std::string fade_text;   // with a fade rule: the fade column's field as written
};

// Cells of the allele map whose expected haplotype count under linkage
// equilibrium (count_expected = 2n p q) is below this are marked: the usual
// rule under which the chi-square of the cell is not to be trusted.
inline constexpr double EXPECTED_COUNT_MIN = 5;

enum class PlotKind {
  LOCUS_MATRIX,  // one cell per locus pair, lower triangle
  ALLELE_MAP,    // one cell per allele pair of one locus pair
};

// What is drawn: names along the axes and one cell per row and column.
struct PlotMatrix {
  PlotKind kind = PlotKind::LOCUS_MATRIX;  // triangle of loci or map of alleles
  StatisticInfo stat;                      // the statistic drawn
  std::string source;                      // name of the table file, shown in the title
  std::string group;                       // group the rows belong to; empty without groups
  std::string row_locus;                   // allele map: locus of the rows
  std::string column_locus;                // allele map: locus of the columns
  std::size_t locus_count = 0;             // locus matrix: loci in the table
  std::vector<std::string> row_names;      // labels of the rows, top to bottom
  std::vector<std::string> column_names;   // labels of the columns, left to right
  std::vector<PlotCell> cells;             // row-major, row_names.size() * column_names.size()
  std::vector<std::size_t> table_rows;     // indices of the table rows drawn, for the HTML table
  std::size_t n_min = 0;                   // fewest individuals of a pair drawn (n_complete); 0: not in the table
  std::size_t n_max = 0;                   // most individuals of a pair drawn
  FadeRule fade;                           // the rule fade_cells applied; column empty: none

  const PlotCell& cell(std::size_t row, std::size_t column) const {
    return cells[row * column_names.size() + column];
  }
};

// The locus-by-locus matrix of `stat` (empty: global_dprime) for `group`
// (empty: the table's only group). Loci are taken in the order of their first
// appearance in locus1 and locus2; row i is locus i + 1, column j is locus j,
// and the cell of loci a < b is row b - 1, column a. Throws InputError for a
// table without locus columns, a field of the statistic that is not a number
// or NA, and a pair given twice; PlotRequestError for an unknown statistic, a
// missing or unknown group, and a table of alleles.
PlotMatrix build_locus_matrix(const TextTable& table, const std::string& stat,
                              const std::string& group);

// The allele-by-allele map of `stat` (empty: dprime) for the pair `locus_a`,
// `locus_b` of an alleles table, in either order in the table: rows are the
// alleles of locus_a, columns those of locus_b, each in natural order. A cell
// is marked when its count_expected is below EXPECTED_COUNT_MIN. The table has
// no column of individuals: n_min and n_max are count / 2h (count is h 2n),
// rounded, over the rows with h > 0. With both loci
// empty, the table's only pair is drawn. Throws like build_locus_matrix, and
// PlotRequestError for a pair the table does not hold (or, with no pair named,
// a table of several pairs) and for a pairs table.
PlotMatrix build_allele_matrix(const TextTable& table, const std::string& locus_a,
                               const std::string& locus_b, const std::string& stat,
                               const std::string& group);

// Marks the cells of an allele map whose estimated haplotype count (column
// count; 0 included) is below ABSENT_COUNT as absent; a map of h or count then
// draws their values as 0. Nothing for a table without a count column or a
// locus matrix.
void mark_absent_pairs(PlotMatrix& matrix, const TextTable& table);

// Fades the drawn cells whose value in `rule.column` fades (above the
// threshold, or NA), and records the rule in the matrix for the title, the
// legend and the tooltips. Throws PlotRequestError for a column the table does
// not hold or that is not a p- or q-value; InputError for a field that is not
// a number or NA.
void fade_cells(PlotMatrix& matrix, const TextTable& table, const FadeRule& rule);

// The text printed in a cell of the locus triangle large enough to hold it:
// p-values as p (two decimals from 0.01 up, below that one significant digit,
// "4e-9"), other values with two decimals (whole numbers from 10 up); empty
// for NaN.
std::string cell_value_text(const PlotCell& cell, const StatisticInfo& stat);

// Whether an absent cell of the statistic is drawn in ABSENT_COLOUR: D′ and its
// SE, which an absent haplotype pins to −1 and 0.
bool draws_absent(const StatisticInfo& stat);

// The colour scale of a matrix: the statistic's fixed range, or from 0 (or the
// symmetric negative end for signed data) up to the largest finite value
// rounded up to a multiple of its tick step. For p-values that top is kept
// between 2 and 10 (p = 0.01 and p = 1e-10), and at 10 when some p is 0; larger
// -log10 p are drawn in the top colour and the legend's top reads "≥ 10".
ColourScale scale_for(const PlotMatrix& matrix);

// Where everything lies in the picture, in pixels from its top-left corner.
struct PlotLayout {
  double width = 0;            // of the whole picture
  double height = 0;           // of the whole picture
  double cell = 0;             // side of a cell
  double matrix_x = 0;         // left edge of column 0
  double matrix_y = 0;         // top edge of row 0
  double label_font = 0;       // font size of the row and column labels
  std::size_t row_step = 1;    // every row_step-th row is labelled (rows 0, k, 2k, ...)
  std::size_t column_step = 1;  // every column_step-th column is labelled
  bool columns_rotated = false;  // column labels read upwards instead of across
  double legend_x = 0;         // left edge of the colour bar
  double legend_y = 0;         // top edge of the colour bar (the value hi)
  double legend_width = 0;     // of the colour bar
  double legend_height = 0;    // of the colour bar (the value lo at its bottom)
  double missing_x = 0;        // left edge of the NA swatch
  double missing_y = 0;        // top edge of the NA swatch
  double swatch = 0;           // side of the NA swatch (and of the marked-cell swatch)
  double marked_y = 0;         // allele map: top edge of the marked-cell swatch
  double absent_y = 0;         // allele map with absent cells drawn: top edge of their swatch
  double faded_y = 0;          // with faded cells: top edge of their swatch
  double value_font = 0;       // locus matrix: font size of the values printed in cells; 0: none printed
};

// Text for XML and HTML: the markup characters escaped, and what XML cannot
// hold (controls, bytes that are not UTF-8) as U+FFFD.
std::string xml_escape(std::string_view text);

// The file name without its folders, for titles.
std::string base_name(const std::string& path);

// Estimated width of a label in pixels (DejaVu Sans-like proportions, on the
// wide side so that estimates err towards more room).
double text_width(std::string_view text, double font_size);

PlotLayout layout_plot(const PlotMatrix& matrix);

// The complete SVG document: no scripts, no external files or fonts. The root
// element carries the layout's numbers as data-* attributes.
std::string render_svg(const PlotMatrix& matrix);

// One HTML page: the picture, a legend, and the table's rows that the picture
// draws, the drawn column first and columns that are NA in every such row left
// out, sortable by clicking a column heading (or by "#sort=COLUMN" or
// "#sort=-COLUMN" in the address).
std::string render_html(const PlotMatrix& matrix, const TextTable& table);

}  // namespace hapdis
