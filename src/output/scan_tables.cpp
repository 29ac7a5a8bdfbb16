// Columns of the pairs and alleles tables. A value that a pair does not have
// (the genotype tests of phased data, anything of a pair without a complete
// individual) is written NA / null, and so is any undefined number.
#include "output/scan_tables.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "core/undefined.h"

namespace hapdis {

namespace {

// Each kind makes one call on the row, MISSING included, so that a row's cells stay in step with
// the column names. A new kind needs its own case here, or its column would write nothing and
// shift those after it.
void put(Row& row, const Cell& cell) {
  switch (cell.kind) {
    case Cell::Kind::MISSING: row.missing(); break;
    case Cell::Kind::NUMBER: row.number(cell.number); break;
    case Cell::Kind::INTEGER: row.integer(cell.integer); break;
    case Cell::Kind::TEXT: row.text(cell.text); break;
  }
}

// PAIR_STATISTICS with its blocks spelt out: each permuted statistic's
// perm_NAME_p, and NAME_q for each p-value column with a q-value (left NA
// by each row: the q-value pass writes it once all rows are known).
std::vector<PairColumn> spelt_out() {
  std::vector<PairColumn> columns;
  for (const PairStatistic& entry : PAIR_STATISTICS) {
    switch (entry.kind) {
      case PairStatistic::Kind::COLUMN:
        columns.push_back({std::string(entry.name), entry.cell, entry.qvalue, "", std::string(entry.doc), entry.ld});
        break;
      case PairStatistic::Kind::PERMUTATION_P_VALUES:
        for (std::size_t s = 0; s < PERMUTED_STATISTICS; ++s) {
          const std::string name(PERMUTED[s]->name);
          // s is captured by value in both lambdas because the stored function is called long
          // after this loop has ended.
          columns.push_back({"perm_" + name + "_p",
                             [s](const PairContext& c) {
                               return statistic_cells::of_permutation(c, [s](const PermutationTest& t) { return t.p[s]; });
                             },
                             true, "", "the permutation p-value of " + name});
        }
        break;
      case PairStatistic::Kind::Q_VALUES: {
        // The count is taken first because the loop appends to the vector it reads. Only p-value
        // columns placed before the Q_VALUES entry get a q-value, so that entry has to follow them
        // in PAIR_STATISTICS.
        const std::size_t before = columns.size();
        for (std::size_t k = 0; k < before; ++k) {
          if (!columns[k].qvalue) continue;
          // This reference points into the vector being extended. The new column is built in full,
          // with its copies of the name, before push_back can move the elements; p_name must not
          // be used after that call.
          const std::string& p_name = columns[k].name;
          // Swaps the last letter of the name, so lrt_p gives lrt_q and perm_lrt_p gives
          // perm_lrt_q. A p-value column with a q-value therefore has to have a name ending in
          // "p".
          columns.push_back({p_name.substr(0, p_name.size() - 1) + "q",
                             [](const PairContext&) { return Cell::missing(); }, false, p_name,
                             "the Benjamini-Hochberg q-value of " + p_name + " across all pairs analysed"});
        }
        break;
      }
    }
  }
  return columns;
}

}  // namespace

// Built once, on the first call, and unchanged afterwards, so references to it stay valid. The
// column indices that the choosing and row functions pass around are positions in this vector.
const std::vector<PairColumn>& pair_table_columns() {
  static const std::vector<PairColumn> columns = spelt_out();
  return columns;
}

// Pairs each q-value column's name with that of its p-value column. The order matters beyond this
// table: QValuePass keeps its p-values and q-values by position in this list, and observe_values()
// expects its input in the same order.
const std::vector<std::pair<std::string, std::string>>& qvalue_columns() {
  static const std::vector<std::pair<std::string, std::string>> columns = [] {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const PairColumn& column : pair_table_columns()) {
      if (!column.p_column.empty()) pairs.emplace_back(column.name, column.p_column);
    }
    return pairs;
  }();
  return columns;
}

// The whole cell must be a number: "NA", "null", an empty cell and "0.05x" all give NaN.
// from_chars() works on a pointer range, so the cell can be a view into the middle of a row with
// no terminator after it.
double number_in(std::string_view cell) {
  double value = std::numeric_limits<double>::quiet_NaN();
  const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  if (error != std::errc() || end != cell.data() + cell.size()) return std::numeric_limits<double>::quiet_NaN();
  return value;
}

// An empty choice gives true, as all_of() does for an empty range. The indices are not checked
// against the table size.
bool ld_columns_only(const std::vector<std::size_t>& chosen) {
  const std::vector<PairColumn>& all = pair_table_columns();
  return std::all_of(chosen.begin(), chosen.end(), [&](std::size_t c) { return all[c].ld; });
}

std::vector<std::size_t> all_pair_columns() {
  std::vector<std::size_t> columns(pair_table_columns().size());
  for (std::size_t c = 0; c < columns.size(); ++c) columns[c] = c;
  return columns;
}

// Keeps the columns in the order the names are given. An error returns no columns and a message,
// and the first problem found ends the check: an empty list, an empty or unknown name, a repeat,
// then a q-value column without its p-values.
PairColumnChoice choose_pair_columns(const std::vector<std::string>& names) {
  const std::vector<PairColumn>& table = pair_table_columns();
  const auto index_of = [&](const std::string& name) {
    // An unknown name gives table.size(), one past the last valid index, which the caller tests
    // before using it.
    return static_cast<std::size_t>(
        std::find_if(table.begin(), table.end(), [&](const PairColumn& c) { return c.name == name; }) -
        table.begin());
  };
  const auto every_name = [&] {
    std::string list;
    for (const PairColumn& column : table) list += (list.empty() ? "" : ", ") + column.name;
    return list;
  };
  PairColumnChoice choice;
  if (names.empty()) return {{}, "no column named; expected a comma-separated list of " + every_name()};
  for (const std::string& name : names) {
    const std::size_t c = index_of(name);
    if (c == table.size()) {
      return {{}, (name.empty() ? std::string("an empty column name") : "no column \"" + name + "\"") +
                      "; expected names among " + every_name()};
    }
    if (std::find(choice.columns.begin(), choice.columns.end(), c) != choice.columns.end()) {
      return {{}, "column " + name + " is named twice; expected each column once"};
    }
    choice.columns.push_back(c);
  }
  // This waits until every name has been read, because the p-value column may stand after its
  // q-value column: "lrt_q, lrt_p" is accepted, "lrt_q" alone is not.
  for (const std::size_t c : choice.columns) {
    const std::string& p_name = table[c].p_column;
    if (!p_name.empty() && std::find(names.begin(), names.end(), p_name) == names.end()) {
      return {{}, table[c].name + " needs " + p_name + ", the p-values its q-values are formed from; add " +
                      p_name + " to the list"};
    }
  }
  return choice;
}

std::optional<double> min_r2_value(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The empty text needs its own test: strtod() returns 0 for it and leaves end at the terminator,
  // so it would pass as 0. The test on *end rejects "0.2x", and isfinite() rejects "inf", "nan"
  // and values that overflow. There is no range check, so -1 is accepted.
  if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Computes one column's cell without building a row. An unknown column, a text or missing cell and
// a non-finite number all give NaN; an integer is converted to double. The EM mode is passed empty
// because this function has no labels to take it from.
double pair_number(std::string_view column, const Dataset& data, const PairResult& result) {
  for (const PairColumn& c : pair_table_columns()) {
    if (c.name != column) continue;
    const Cell cell = c.cell(PairContext{data, result, ""});
    if (cell.kind == Cell::Kind::NUMBER && std::isfinite(cell.number)) return cell.number;
    if (cell.kind == Cell::Kind::INTEGER) return static_cast<double>(cell.integer);
    break;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

std::vector<std::string> pair_columns() { return pair_columns(all_pair_columns()); }

// The names follow the order of chosen, so a header lines up with its rows only if the same list
// is given to pair_row().
std::vector<std::string> pair_columns(const std::vector<std::size_t>& chosen) {
  std::vector<std::string> names;
  for (const std::size_t c : chosen) names.push_back(pair_table_columns()[c].name);
  return names;
}

Row pair_row(TableFormat format, const Dataset& data, const PairResult& result,
             const ScanLabels& labels) {
  Row row(format);
  const PairContext context{data, result, labels.em_mode};
  for (const PairColumn& column : pair_table_columns()) put(row, column.cell(context));
  return row;
}

// Evaluates only the chosen columns, in the order given. The indices must be valid positions in
// pair_table_columns(); they are not checked here.
Row pair_row(TableFormat format, const Dataset& data, const PairResult& result, const ScanLabels& labels,
             const std::vector<std::size_t>& chosen) {
  Row row(format);
  const PairContext context{data, result, labels.em_mode};
  for (const std::size_t c : chosen) put(row, pair_table_columns()[c].cell(context));
  return row;
}

namespace {

// What a cell of the alleles table is taken from: allele i of locus 1 with
// allele j of locus 2.
struct AlleleContext {
  // The references borrow from the data set and the pair's result, so a context is meant to live
  // only while one row is filled.
  const Dataset& data;
  const PairResult& result;
  // These count the alleles of the pair's analysis, not those of the locus. The result's alleles1
  // and alleles2 translate them: with alleles1 = {0, 3}, i = 1 is named by allele_names[3].
  std::size_t i, j;
  double p, q;                  // the two alleles' frequencies
  double h;                     // the haplotype's
  double n;                     // haplotypes: 2 n_complete
  const AllelePairStats& cell;  // D, Dmax, D', r2, chi-square
};

struct AlleleColumn {
  std::string_view name;
  // A plain function pointer, so a column's lambda cannot capture anything and must take all it
  // needs from the context. This also lets the table be a compile-time constant.
  Cell (*cell)(const AlleleContext&);
};

constexpr auto ALLELE_COLUMNS = [] {
  using C = const AlleleContext&;
  return std::to_array<AlleleColumn>({
      {"locus1", [](C c) { return Cell::of_text(c.data.loci[c.result.job.locus1].name); }},
      {"locus2", [](C c) { return Cell::of_text(c.data.loci[c.result.job.locus2].name); }},
      {"group",
       [](C c) {
         // ALL_GROUPS is a marker and not an index, so it has to be tested before group_names is
         // read.
         return c.result.job.group == ALL_GROUPS ? Cell::missing()
                                                 : Cell::of_text(c.data.group_names[c.result.job.group]);
       }},
      {"allele1",
       [](C c) { return Cell::of_text(c.data.loci[c.result.job.locus1].allele_names[c.result.alleles1[c.i]]); }},
      {"allele2",
       [](C c) { return Cell::of_text(c.data.loci[c.result.job.locus2].allele_names[c.result.alleles2[c.j]]); }},
      {"p", [](C c) { return Cell::of(c.p); }},
      {"q", [](C c) { return Cell::of(c.q); }},
      {"h", [](C c) { return Cell::of(c.h); }},
      {"h_expected", [](C c) { return Cell::of(c.p * c.q); }},
      {"count", [](C c) { return Cell::of(c.h * c.n); }},
      {"count_expected", [](C c) { return Cell::of(c.p * c.q * c.n); }},
      {"d", [](C c) { return Cell::of(c.cell.d); }},
      {"dmax", [](C c) { return Cell::of(c.cell.dmax); }},
      {"dprime", [](C c) { return Cell::of(within_dprime_bounds(c.cell.dprime)); }},
      {"dprime_se", [](C c) { return Cell::of(c.cell.dprime_se); }},
      {"r2", [](C c) { return Cell::of(c.cell.r2); }},
      {"chisq", [](C c) { return Cell::of(c.cell.chisq); }},
      {"chisq_p", [](C c) { return Cell::of(c.cell.chisq_p); }},
  });
}();

}  // namespace

std::vector<std::string> allele_columns() {
  std::vector<std::string> names;
  for (const AlleleColumn& column : ALLELE_COLUMNS) names.emplace_back(column.name);
  return names;
}

// Gives one row for every allele pair, with locus 2 varying fastest: 2 and 3 alleles give six
// rows. Alleles of frequency 0 are not skipped here, unlike in the text report's grids.
std::vector<Row> allele_rows(TableFormat format, const Dataset& data, const PairResult& result) {
  std::vector<Row> rows;
  // A pair that was not analysed has no allele rows at all, so its analysis is not read.
  if (!result.analysed) return rows;
  const PairAnalysis& a = result.analysis;
  for (std::int32_t i = 0; i < a.alleles1; ++i) {
    for (std::int32_t j = 0; j < a.alleles2; ++j) {
      const AlleleContext context{data, result, static_cast<std::size_t>(i), static_cast<std::size_t>(j),
                                  a.alleles.freq1[static_cast<std::size_t>(i)],
                                  a.alleles.freq2[static_cast<std::size_t>(j)], a.haplotype(i, j),
                                  a.n_haplotypes, a.pair(i, j)};
      Row row(format);
      for (const AlleleColumn& column : ALLELE_COLUMNS) put(row, column.cell(context));
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace hapdis
