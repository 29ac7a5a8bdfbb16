// Reading hapdis-scan's pairs and alleles tables for the plots, and choosing
// the cells of a picture from them: one statistic, one group, one locus pair.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "model/input_error.h"
#include "model/message.h"
#include "model/name_check.h"
#include "model/natural_order.h"
#include "output/table_reader.h"
#include "plot/plot.h"


namespace hapdis {

namespace {

const std::string PROGRAM = "hapdis-scan plot";
// Built from PROGRAM, so it has to stay below it: namespace-scope constants of one file are
// initialised in the order in which they are written.
const std::string PREFIX = PROGRAM + ": ";

// Columns that name things rather than hold numbers.
bool is_label_column(std::string_view name) {
  // These columns are refused as a statistic even when the header has them, and they are left out
  // of the list of choices that statistic_column offers.
  return name == "locus1" || name == "locus2" || name == "group" || name == "em_mode" ||
         name == "allele1" || name == "allele2";
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Where in the table a message points; a line or column of 0 is left out.
InputPlace in_table(const std::string& source, std::size_t line = 0, std::size_t column = 0,
                    std::optional<std::string_view> name = std::nullopt, std::string_view program = PROGRAM) {
  // Lines and columns count from 1 here, so callers with a 0-based column index pass c + 1; a
  // plain 0 would drop the column from the message.
  return {.program = program, .file = source, .line = static_cast<long>(line), .column = column, .name = name};
}

// A table that hapdis-scan wrote holds printable UTF-8 only: a field with
// other text came from elsewhere and is refused, as the readers of data sets
// refuse such names, rather than drawn.
void check_names(const std::string& program, const std::string& source, std::size_t line,
                 const std::vector<std::string>& fields, const std::vector<std::string>& header) {
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const std::string fault = name_fault(fields[c]);
    if (fault.empty()) continue;
    // The caller passes the header as both arguments when it checks the header itself, so
    // comparing addresses tells the two cases apart. A header with the same text as a row would
    // not be mistaken for it.
    const bool header_line = &fields == &header;
    // For the header line the column's name is the very text that failed the check, so it is
    // withheld from the message; for a row the name comes from the header, which was checked
    // before any row.
    const std::optional<std::string_view> name =
        header_line ? std::nullopt : std::optional<std::string_view>(header[c]);
    throw InputError(message_at(in_table(source, line, c + 1, name, program)) + "the " +
                     (header_line ? "column name " : "field ") + fault + std::string(NAME_RULE));
  }
}

}  // namespace

std::size_t TextTable::column(std::string_view name) const {
  // The first match wins when a header repeats a name. The result is a 0-based index that also
  // fits the fields of each row, and callers compare it with npos before they use it.
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  return npos;
}

double field_number(const TextTable& table, std::size_t line, std::size_t col, const std::string& text,
                    const std::string& program) {
  // NA becomes NaN, which callers rely on: comparisons with NaN are false, so a missing value
  // fails tests such as expected < minimum without a separate check.
  if (text == "NA") return std::numeric_limits<double>::quiet_NaN();
  double value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars ignores the locale and takes neither leading blanks nor a plus sign. It may stop
  // early, as in 12abc, so the whole field counts as a number only if end reaches last.
  const auto [end, error] = std::from_chars(first, last, value);
  if (text.empty() || error != std::errc() || end != last) {
    // Beyond the range of a double (1e-400, 1e400): strtod gives 0 or inf.
    if (error == std::errc::result_out_of_range && end == last) return std::strtod(text.c_str(), nullptr);
    throw InputError(found_expected(in_table(table.source, line, col + 1, table.header[col], program), quoted(text),
                                    "a number or NA"));
  }
  return value;
}

double table_number(const TextTable& table, std::size_t row, std::size_t col) {
  // Relies on rows and row_line running in parallel, so that a bad field is reported with its line
  // in the file rather than its index in the table.
  return field_number(table, table.row_line[row], col, table.rows[row][col], PROGRAM);
}

void read_table_rows(const std::string& path, const std::string& program, TextTable& table,
                     const std::function<void(std::vector<std::string>&& fields, std::size_t line)>& on_row) {
  // Clears whatever the caller's table held. Only source, header and header_line are filled here;
  // the rows go to on_row, so a caller can keep, filter or drop them without the whole table being
  // held in memory.
  table = TextTable{};
  table.source = path == "-" ? "standard input" : path;
  TableReader reader(path, program + ": ", TableFormat::TSV, TableReader::Source::EDITED);
  if (!reader.read_header())
    throw InputError(message_at(in_table(table.source, 0, 0, std::nullopt, program)) +
                     "the file is empty; expected a header line of column names and one row per pair");
  // The header is stored before the first row is read, because the check of each row names its
  // column from it and on_row may look columns up in the table.
  table.header.assign(reader.columns().begin(), reader.columns().end());
  table.header_line = static_cast<std::size_t>(reader.header_line_number());
  check_names(program, table.source, table.header_line, table.header, table.header);
  std::size_t rows = 0;
  while (reader.next()) {
    const std::size_t line_number = static_cast<std::size_t>(reader.line_number());
    // The fields are copied into strings of their own, so that on_row can take them over by move.
    std::vector<std::string> fields(reader.row().values.begin(), reader.row().values.end());
    check_names(program, table.source, line_number, fields, table.header);
    ++rows;
    // A row is handed on only after its own check, but before later rows are read. If a later line
    // is faulty, on_row has already seen the earlier ones when the exception leaves this function.
    on_row(std::move(fields), line_number);
  }
  // A header without rows is refused here, and the matrix builders lean on that: they take the
  // first locus and the first pair without testing for an empty table.
  if (rows == 0)
    throw InputError(found_expected(in_table(table.source, 0, 0, std::nullopt, program), "the header line and no rows",
                                    "one row per pair"));
}

TextTable read_text_table(const std::string& path) {
  TextTable table;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::size_t> row_line;
  // Rows and line numbers are pushed together, so entry i of one belongs to entry i of the other.
  // They join the table only once the whole input has been read without an error.
  read_table_rows(path, PROGRAM, table, [&](std::vector<std::string>&& fields, std::size_t line) {
    rows.push_back(std::move(fields));
    row_line.push_back(line);
  });
  table.rows = std::move(rows);
  table.row_line = std::move(row_line);
  return table;
}

StatisticInfo describe_statistic(const std::string& column) {
  // One entry per column with a known title. lo and hi describe a range only where fixed is true;
  // the other entries hold 0, 0.
  struct Known {
    const char* column;
    const char* name;
    bool fixed;
    double lo, hi;
    bool is_signed;
  };
  static const Known known[] = {
      {"global_dprime", "global D′", true, 0, 1, false},
      {"global_dprime_sd", "SD of global D′", false, 0, 0, false},
      {"global_dprime_var", "variance of global D′", false, 0, 0, false},
      {"cramers_v", "Cramér's V", true, 0, 1, false},
      {"r2", "r²", true, 0, 1, false},
      {"cramers_v_sd", "SD of Cramér's V", false, 0, 0, false},
      {"phi", "φ", false, 0, 0, false},
      {"phi_square_sd", "SD of φ²", false, 0, 0, false},
      {"lrt", "likelihood-ratio statistic", false, 0, 0, false},
      {"lrt_p", "likelihood-ratio test p-value", false, 0, 0, false},
      {"perm_lrt_p", "permutation p-value of the likelihood ratio", false, 0, 0, false},
      {"hap_chisq", "haplotype-table χ²", false, 0, 0, false},
      {"hap_chisq_p", "haplotype-table χ² p-value", false, 0, 0, false},
      {"kl_information", "Kullback-Leibler information", false, 0, 0, false},
      {"geno_pearson", "genotype-table Pearson χ²", false, 0, 0, false},
      {"geno_pearson_p", "genotype-table Pearson χ² p-value", false, 0, 0, false},
      {"geno_lr", "genotype-table likelihood ratio", false, 0, 0, false},
      {"geno_lr_p", "genotype-table likelihood-ratio p-value", false, 0, 0, false},
      {"dprime", "D′", true, -1, 1, true},
      {"dprime_se", "SE of D′", false, 0, 0, false},
      {"d", "D", false, 0, 0, true},
      {"dmax", "Dmax", false, 0, 0, false},
      {"chisq", "χ² of the allele pair", false, 0, 0, false},
      {"chisq_p", "χ² p-value of the allele pair", false, 0, 0, false},
      {"h", "haplotype frequency", false, 0, 0, false},
      {"h_expected", "haplotype frequency expected at equilibrium", false, 0, 0, false},
      {"count", "haplotype count", false, 0, 0, false},
      {"count_expected", "haplotype count expected at equilibrium", false, 0, 0, false},
  };
  StatisticInfo info;
  info.column = column;
  // An unknown column is shown under its own name. The test for q-values below also reads this
  // equality as a sign that no title was found.
  info.name = column;
  // The size test asks for something in front of the suffix, so a column called just _p is not
  // taken for a p-value.
  const auto ends_in = [&](const char* end) { return column.size() > 2 && column.compare(column.size() - 2, 2, end) == 0; };
  // Decided by the suffix alone, not by the table above, so an unknown column such as my_test_p is
  // also put on the -log10 scale and can be used for fading.
  info.p_value = ends_in("_p") || ends_in("_q");
  for (const Known& k : known) {
    if (column != k.column) continue;
    info.name = k.name;
    info.fixed_range = k.fixed;
    info.range_lo = k.lo;
    info.range_hi = k.hi;
    info.is_signed = k.is_signed;
  }
  if (ends_in("_q") && info.name == column) {
    // A q-value borrows the title of its p-value: lrt_q looks up lrt_p and becomes "q-value of the
    // likelihood-ratio test p-value". The recursion stops after one step, since the name passed on
    // ends in _p. Without a known p-value the column keeps its own name.
    const StatisticInfo p = describe_statistic(column.substr(0, column.size() - 1) + "p");
    if (p.name != p.column) info.name = "q-value of the " + p.name;
  }
  return info;
}

namespace {

// The statistic's column, or a usage error listing the numeric columns.
std::size_t statistic_column(const TextTable& table, const std::string& stat) {
  const std::size_t col = table.column(stat);
  if (col != TextTable::npos && !is_label_column(stat)) return col;
  std::vector<std::string> numeric;
  for (const std::string& name : table.header)
    if (!is_label_column(name)) numeric.push_back(name);
  throw PlotRequestError(PREFIX + "no statistic " + quoted(stat) + " in " + table.source +
                         "; choose --stat from: " + name_list(numeric, 40));
}

std::size_t required_column(const TextTable& table, const char* name, const char* kind) {
  const std::size_t col = table.column(name);
  if (col == TextTable::npos)
    throw InputError(found_expected(in_table(table.source, table.header_line),
                                    "no column " + std::string(name) + " in the header", kind));
  return col;
}

constexpr const char* PAIRS_KIND = "a pairs table of hapdis-scan (locus1, locus2, ...)";
constexpr const char* ALLELES_KIND =
    "an alleles table of hapdis-scan --alleles (locus1, locus2, group, allele1, allele2, ...)";

// The group the picture draws: the one asked for, or the table's only one.
// Returns the group column (npos without one) and the chosen name.
std::pair<std::size_t, std::string> choose_group(const TextTable& table, const std::string& requested) {
  const std::size_t col = table.column("group");
  if (col == TextTable::npos) {
    if (!requested.empty())
      throw PlotRequestError(PREFIX + table.source + " has no group column; leave out --group");
    return {col, ""};
  }
  std::vector<std::string> groups;
  // Groups are collected over all rows in order of first appearance, which is also their order in
  // the messages.
  for (const auto& row : table.rows)
    if (std::find(groups.begin(), groups.end(), row[col]) == groups.end()) groups.push_back(row[col]);
  if (requested.empty()) {
    // A single group is taken without asking. Its name is returned even when it is NA, because the
    // builders compare it with the group field of each row; shown_group blanks it only for
    // display.
    if (groups.size() == 1) return {col, groups.front()};
    throw PlotRequestError(PREFIX + table.source + " holds " + std::to_string(groups.size()) +
                           " groups (" + name_list(groups, 20) + "); choose one with --group NAME");
  }
  if (std::find(groups.begin(), groups.end(), requested) == groups.end())
    throw PlotRequestError(PREFIX + "no group " + quoted(requested) + " in " + table.source +
                           "; its groups are: " + name_list(groups, 20));
  return {col, requested};
}

// The value on the colour scale: -log10 p for p-values (+inf for p = 0).
double scale_value(const TextTable& table, std::size_t row, std::size_t col, const StatisticInfo& stat) {
  const double value = table_number(table, row, col);
  // NaN passes through unchanged, so a cell with NA stays without a value instead of reaching the
  // logarithm.
  if (!stat.p_value || std::isnan(value)) return value;
  if (value < 0)
    throw InputError(found_expected(in_table(table.source, table.row_line[row], col + 1, table.header[col]),
                                    quoted(table.rows[row][col]), "a p-value from 0 to 1, or NA"));
  // Zero is handled before the logarithm and gives infinity, so code that reads cell values must
  // expect a value that is not finite. Otherwise smaller p-values give larger values: 0.001
  // becomes 3.
  if (value == 0) return std::numeric_limits<double>::infinity();
  return -std::log10(value);
}

// hapdis-scan writes NA in the group column of a run without groups, whose
// rows are of all individuals: such a table has no group worth naming.
std::string shown_group(const std::string& group_name) { return group_name == "NA" ? "" : group_name; }

std::string group_phrase(const std::string& group_name, std::size_t group_col) {
  return group_col == TextTable::npos || shown_group(group_name).empty() ? "" : " of group " + quoted(group_name);
}

// Widens the matrix's range of individuals a pair to hold n.
void note_individuals(PlotMatrix& matrix, std::size_t n) {
  // An n_max of 0 stands for nothing noted yet, so the first n sets both ends. n_min must be
  // updated first, while n_max still shows that state. Noting 90, 120, 80 gives 90 to 90, then 90
  // to 120, then 80 to 120.
  matrix.n_min = matrix.n_max == 0 ? n : std::min(matrix.n_min, n);
  matrix.n_max = std::max(matrix.n_max, n);
}

// Fills the cell at `index` from table row `row`, refusing a second row for it.
void fill_cell(PlotMatrix& matrix, std::vector<std::size_t>& row_of_cell, std::size_t index, const TextTable& table,
               std::size_t row, std::size_t stat_col, const std::string& what) {
  // present is also what makes row_of_cell valid: its entries start at 0, which is a real row
  // index, so they may be read only for a cell that has been filled.
  if (matrix.cells[index].present)
    throw inconsistent_input(
        found_expected(in_table(table.source, table.row_line[row]),
                       what + " again (first on line " + std::to_string(table.row_line[row_of_cell[index]]) + ")",
                       "one row for each"));
  PlotCell& cell = matrix.cells[index];
  // A cell whose statistic is NA counts as present too; only its value is NaN. Absent means that
  // the table has no row for it.
  cell.present = true;
  cell.value = scale_value(table, row, stat_col, matrix.stat);
  cell.text = table.rows[row][stat_col];
  // Keeps the link back to the table, which fade_cells later uses to read another column of the
  // same row.
  cell.table_row = row;
  row_of_cell[index] = row;
}

}  // namespace

PlotMatrix build_locus_matrix(const TextTable& table, const std::string& stat, const std::string& group) {
  // An alleles table also has locus1 and locus2, so it would pass the column checks below and then
  // fail on repeated pairs. Testing for the allele columns first gives the user a message that
  // helps.
  if (table.column("allele1") != TextTable::npos && table.column("allele2") != TextTable::npos)
    throw PlotRequestError(PREFIX + table.source +
                           " is an alleles table; draw one of its pairs with --pair A,B");
  const std::size_t locus1 = required_column(table, "locus1", PAIRS_KIND);
  const std::size_t locus2 = required_column(table, "locus2", PAIRS_KIND);
  PlotMatrix matrix;
  matrix.kind = PlotKind::LOCUS_MATRIX;
  matrix.stat = describe_statistic(stat.empty() ? "global_dprime" : stat);
  const std::size_t stat_col = statistic_column(table, matrix.stat.column);
  const auto [group_col, group_name] = choose_group(table, group);
  matrix.source = table.source;
  matrix.group = shown_group(group_name);

  // Loci in the order of their first appearance.
  std::vector<std::string> loci;
  // Maps each locus to its position in loci. Two passes are needed, since the cell index depends
  // on n, which is known only when all rows of the group have been seen.
  std::map<std::string, std::size_t> index_of;
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const auto& fields = table.rows[r];
    if (group_col != TextTable::npos && fields[group_col] != group_name) continue;
    // A locus paired with itself has no cell in the triangle: the index formula below needs late
    // to be greater than early.
    if (fields[locus1] == fields[locus2])
      throw InputError(found_expected(in_table(table.source, table.row_line[r]),
                                      "locus " + quoted(fields[locus1]) + " as locus1 and locus2",
                                      "two different loci"));
    for (const std::size_t col : {locus1, locus2})
      if (index_of.emplace(fields[col], loci.size()).second) loci.push_back(fields[col]);
    rows.push_back(r);
  }
  const std::size_t n = loci.size();
  matrix.locus_count = n;
  // The first locus heads no row and the last heads no column, as the triangle has no diagonal.
  // This needs n of at least 1; a chosen group has at least one row and each row brings two
  // different loci, so n is 2 or more for a table with rows.
  matrix.row_names.assign(loci.begin() + 1, loci.end());
  matrix.column_names.assign(loci.begin(), loci.end() - 1);
  matrix.cells.assign((n - 1) * (n - 1), PlotCell{});
  // Only the lower triangle is drawn. With loci A, B, C the grid is 2 by 2: row B has A, row C has
  // A and B, and the cell at index 1 (row B, column B) stays undrawn.
  for (std::size_t r = 0; r + 1 < n; ++r)
    for (std::size_t c = 0; c <= r; ++c) matrix.cells[r * (n - 1) + c].drawn = true;

  std::vector<std::size_t> row_of_cell(matrix.cells.size(), 0);
  for (const std::size_t r : rows) {
    const std::size_t a = index_of[table.rows[r][locus1]];
    const std::size_t b = index_of[table.rows[r][locus2]];
    // Ordering the two indices sends A,C and C,A to the same cell, so a pair listed both ways
    // round is refused as a repeat. For A and C of three loci, early is 0 and late is 2, giving (2
    // - 1) * 2 + 0 = 2, which is row C, column A.
    const std::size_t early = std::min(a, b), late = std::max(a, b);
    fill_cell(matrix, row_of_cell, (late - 1) * (n - 1) + early, table, r, stat_col,
              "the pair " + loci[early] + ", " + loci[late] + group_phrase(group_name, group_col));
  }
  // The individuals complete for the pair are preferred, with n_individuals as the fallback. With
  // neither column the range is simply not noted.
  std::size_t n_col = table.column("n_complete");
  if (n_col == TextTable::npos) n_col = table.column("n_individuals");
  if (n_col != TextTable::npos) {
    for (const std::size_t r : rows) {
      const double individuals = table_number(table, r, n_col);
      // Written as a negation so that NaN from an NA field is skipped along with negative numbers.
      // Infinity must go as well, because llround has no defined result for it.
      if (!(individuals >= 0) || !std::isfinite(individuals)) continue;
      note_individuals(matrix, static_cast<std::size_t>(std::llround(individuals)));
    }
  }
  matrix.table_rows = std::move(rows);
  return matrix;
}

PlotMatrix build_allele_matrix(const TextTable& table, const std::string& locus_a, const std::string& locus_b,
                               const std::string& stat, const std::string& group) {
  // Both allele columns are needed. If either is missing and locus1 is there, the message says it
  // is a pairs table; otherwise required_column reports the missing column. Past this block both
  // exist, so they are looked up below without a check.
  if (table.column("allele1") == TextTable::npos || table.column("allele2") == TextTable::npos) {
    if (table.column("locus1") != TextTable::npos)
      throw PlotRequestError(PREFIX + table.source +
                             " is a pairs table; --pair draws one pair of an alleles table (hapdis-scan --alleles)");
    required_column(table, "allele1", ALLELES_KIND);
    required_column(table, "allele2", ALLELES_KIND);
  }
  const std::size_t locus1 = required_column(table, "locus1", ALLELES_KIND);
  const std::size_t locus2 = required_column(table, "locus2", ALLELES_KIND);
  const std::size_t allele1 = table.column("allele1");
  const std::size_t allele2 = table.column("allele2");
  PlotMatrix matrix;
  matrix.kind = PlotKind::ALLELE_MAP;
  matrix.stat = describe_statistic(stat.empty() ? "dprime" : stat);
  const std::size_t stat_col = statistic_column(table, matrix.stat.column);
  // These three columns are optional: without count_expected no cell is marked, and without h and
  // count no range of individuals is noted.
  const std::size_t expected_col = table.column("count_expected");
  const std::size_t h_col = table.column("h"), count_col = table.column("count");
  const auto [group_col, group_name] = choose_group(table, group);
  matrix.source = table.source;
  matrix.group = shown_group(group_name);

  // The pairs of the group, in the table's order, to choose from or to list.
  std::vector<std::string> pairs;
  // Parallel to pairs, which holds the same loci joined for messages. Comparing the two names
  // separately keeps loci with a comma in their names from being confused.
  std::vector<std::pair<std::string, std::string>> pair_loci;
  for (const auto& fields : table.rows) {
    if (group_col != TextTable::npos && fields[group_col] != group_name) continue;
    const std::pair<std::string, std::string> loci{fields[locus1], fields[locus2]};
    if (std::find(pair_loci.begin(), pair_loci.end(), loci) == pair_loci.end()) {
      pair_loci.push_back(loci);
      pairs.push_back(loci.first + "," + loci.second);
    }
  }
  std::string a = locus_a, b = locus_b;
  // With no pair requested, the choice is made for the user only if the group holds exactly one.
  if (a.empty() && b.empty()) {
    if (pair_loci.size() != 1)
      throw PlotRequestError(PREFIX + table.source + " holds " + std::to_string(pair_loci.size()) +
                             " locus pairs" + group_phrase(group_name, group_col) +
                             "; choose one with --pair A,B from: " + name_list(pairs, 20));
    a = pair_loci.front().first;
    b = pair_loci.front().second;
  }
  if (a == b) throw PlotRequestError(PREFIX + "--pair needs two different loci, found " + quoted(a) + " twice");
  matrix.row_locus = a;
  matrix.column_locus = b;

  // Rows of the pair in either order: (a, b) as written, or (b, a) transposed.
  std::vector<std::size_t> rows;
  // Parallel to rows: true where the table has the pair as b, a, so that its alleles trade places
  // below and the row locus of the picture stays a.
  std::vector<bool> swapped;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const auto& fields = table.rows[r];
    if (group_col != TextTable::npos && fields[group_col] != group_name) continue;
    if (fields[locus1] == a && fields[locus2] == b) {
      rows.push_back(r);
      swapped.push_back(false);
    } else if (fields[locus1] == b && fields[locus2] == a) {
      rows.push_back(r);
      swapped.push_back(true);
    }
  }
  if (rows.empty())
    throw PlotRequestError(PREFIX + "no pair " + a + "," + b + " in " + table.source +
                           group_phrase(group_name, group_col) + "; its pairs are: " + name_list(pairs, 20));

  // Takes its argument by value on purpose. row_alleles and column_alleles must stay in the order
  // of rows, since entry i is looked up again when the cells are filled. Sorting first brings
  // equal names together for unique.
  auto natural_sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) { return natural_less(x, y); });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  };
  std::vector<std::string> row_alleles, column_alleles;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& fields = table.rows[rows[i]];
    row_alleles.push_back(swapped[i] ? fields[allele2] : fields[allele1]);
    column_alleles.push_back(swapped[i] ? fields[allele1] : fields[allele2]);
  }
  matrix.row_names = natural_sorted(row_alleles);
  matrix.column_names = natural_sorted(column_alleles);
  matrix.cells.assign(matrix.row_names.size() * matrix.column_names.size(), PlotCell{});
  // The whole rectangle is drawn, including combinations of alleles that have no row; those cells
  // keep present as it was.
  for (PlotCell& cell : matrix.cells) cell.drawn = true;

  // A binary search, valid only because it uses the same natural_less ordering as the sort above.
  // Each name looked up was taken from the list that was sorted, so the result is a position
  // inside it.
  auto position = [](const std::vector<std::string>& names, const std::string& name) {
    return static_cast<std::size_t>(std::lower_bound(names.begin(), names.end(), name,
                                                     [](const std::string& x, const std::string& y) {
                                                       return natural_less(x, y);
                                                     }) -
                                    names.begin());
  };
  std::vector<std::size_t> row_of_cell(matrix.cells.size(), 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t r = rows[i];
    const std::size_t row = position(matrix.row_names, row_alleles[i]);
    const std::size_t column = position(matrix.column_names, column_alleles[i]);
    // Cells are stored row by row: with 3 column alleles, row 1 and column 2 give index 5.
    const std::size_t index = row * matrix.column_names.size() + column;
    fill_cell(matrix, row_of_cell, index, table, r, stat_col,
              "the alleles " + row_alleles[i] + ", " + column_alleles[i] + " of " + a + ", " + b +
                  group_phrase(group_name, group_col));
    if (expected_col != TextTable::npos) {
      const double expected = table_number(table, r, expected_col);
      // An expected count of NA is NaN, which is not below the minimum, so such a cell stays
      // unmarked.
      matrix.cells[index].marked = expected < EXPECTED_COUNT_MIN;
    }
    // count = h 2n: the individuals of the pair, where h is large enough to tell.
    if (h_col != TextTable::npos && count_col != TextTable::npos) {
      const double h = table_number(table, r, h_col), count = table_number(table, r, count_col);
      // h above 0 rules out division by zero as well as NaN, and very small counts are skipped
      // because the quotient of two rounded small numbers says little. For example, h = 0.25 and
      // count = 50 give 50 / 0.5 = 100 individuals.
      if (h > 0 && std::isfinite(count) && count >= ABSENT_COUNT)
        note_individuals(matrix, static_cast<std::size_t>(std::llround(count / (2 * h))));
    }
  }
  matrix.table_rows = std::move(rows);
  return matrix;
}

// The negation makes NaN fade, which p > threshold would not do. With a threshold of 0.05, a p of
// 0.05 stays, 0.051 fades and NA fades.
bool fades(double p, double threshold) { return !(p <= threshold); }

std::string default_fade_column(const TextTable& table) {
  // In order of preference, with the q-value ahead of its p-value. An empty result, used as the
  // column of a FadeRule, makes fade_cells do nothing.
  for (const char* name : {"lrt_q", "lrt_p", "chisq_p"})
    if (table.column(name) != TextTable::npos) return name;
  return "";
}

void fade_cells(PlotMatrix& matrix, const TextTable& table, const FadeRule& rule) {
  if (rule.column.empty()) return;
  const std::size_t col = table.column(rule.column);
  // The type of column is judged by describe_statistic, so only names ending in _p or _q are
  // accepted, and the same test builds the list of choices.
  if (col == TextTable::npos || !describe_statistic(rule.column).p_value) {
    std::vector<std::string> p_columns;
    for (const std::string& name : table.header)
      if (describe_statistic(name).p_value) p_columns.push_back(name);
    throw PlotRequestError(PREFIX + "--fade-by: " + (col == TextTable::npos ? "no column " : "not a p- or q-value: ") +
                           quoted(rule.column) + " in " + table.source + "; choose from: " +
                           (p_columns.empty() ? std::string("(none)") : name_list(p_columns, 40)));
  }
  for (PlotCell& cell : matrix.cells) {
    if (!cell.drawn || !cell.present) continue;
    // table_row is an index into table.rows, so the table passed here must be the one the matrix
    // was built from, with its rows in the same order.
    cell.fade_text = table.rows[cell.table_row][col];
    cell.faded = fades(table_number(table, cell.table_row, col), rule.threshold);
  }
  // Recorded only after each cell has been read without an error, so the matrix carries the rule
  // only when all of its cells follow it.
  matrix.fade = rule;
}

}  // namespace hapdis
