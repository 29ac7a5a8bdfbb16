// The reader of multi-locus wide tables: one row per individual, each locus in
// two adjacent columns or in one column of A/B cells, plain, gzip- or
// bgzip-compressed. It recognises the usual layouts (PyPop .pop, R write.table
// exports, BIGDAWG-style, plain same-named columns, adegenet's genind2df) and
// fills a Dataset of compact allele indices.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "io/line_reader.h"
#include "model/dataset.h"

namespace hapdis {

class Executor;

// How the fields of a line are separated.
enum class Separator {
  AUTO,    // from the header line: a tab if it has one, else a comma if it has one, else blanks
  TAB,     // each tab ends a field; empty fields are kept
  COMMA,   // each comma ends a field; empty fields are kept
  BLANKS,  // runs of spaces and tabs; no field is empty unless quoted ("")
};

struct WideTableOptions {
  Separator separator = Separator::AUTO;  // AUTO: detected from the header line
  std::vector<std::string> missing_codes = {"",   "0",  "00", "000", "0000", "NA",
                                            "na", "****", "?", "-",  "."};  // untyped alleles; an empty field is one too
  std::string id_column;     // empty: a column named like an identifier (id, ID, SampleID, sample, ...) if there is one
  std::string group_column;  // empty: no groups
  bool phased = false;       // first column of each locus is haplotype 1, second haplotype 2
  std::string allele_separator = "/";  // joins the two alleles of a cell (183/187) in one column per locus
  // How the rows are read: decompressed on one thread, then split into fields
  // and looked up in blocks on `threads` threads. The data set is the same
  // for any of these values.
  int threads = 1;                                // threads that read blocks of rows at once, four blocks each
  Executor* executor = nullptr;                   // the run's threads, in place of `threads` when set
  std::size_t block_bytes = std::size_t{1} << 18;  // least text of a block, so that small files stay whole
  std::size_t batch_bytes = std::size_t{1} << 25;  // text held at once, cut into the blocks
  std::size_t longest_line = LONGEST_LINE;         // a longer line is refused, naming it
};

// Reads the table at `path` ("-" reads standard input) into a Dataset.
//
// The header is the first non-blank line, or the third when the first two are
// PyPop's population block (a line of names and a line of values) and the
// first forms no locus. A locus is two adjacent columns whose names carry the
// same stem with a pair of suffixes (_1 _2, .1 .2, -1 -2, .a1 .a2, _a1 _a2,
// _a _b, .a .b; suffix letters in either case), the same name twice, or a name
// and the name with ".1" (R's make.unique); the stem names the locus. A
// header where no two columns form a locus may have one column per locus,
// both alleles in each cell joined by allele_separator (adegenet's
// genind2df(sep = "/")): judged on the first 100 rows, a column is a locus
// when more of its fields are such cells than not, missing codes aside, and
// the id and group columns (and names like an identifier's) are none; any
// other field in a locus column is refused. A
// whole missing cell, or a missing half (183/NA), is read as the two columns
// of the other layouts would be. Other
// columns are ignored unless named by id_column or group_column. When every
// row has one field more than the header (R's write.table with row names),
// the first field of each row is its row name; an empty last field after a
// tab or comma, one field too many, is a stray separator and dropped (a row
// written "s1<TAB>01<TAB>02<TAB>"). Fields may be quoted ("...",
// with "" or \" for a quote inside); a CR before the line end and a UTF-8 byte
// order mark are dropped.
//
// Alleles are kept exactly as written; an empty field, and a field equal to
// a missing code, is MISSING_ALLELE. Each locus's allele_names are its distinct alleles in
// natural order. individual_ids come from the id column, else from the row
// names (the fields before the header's first column, or under a first column
// without a name), else they are the rows' line numbers in the file. An
// identifier given to more than one row is a warning in Dataset::warnings, as
// is a column named like a locus's column without its partner beside it. Dataset::source is
// `path`, or "standard input" for "-".
//
// Throws InputError for a file that cannot be opened or read, an empty file, a
// header without a locus, an id or group column not in the header, locus
// columns whose names do not pair, a quoted field without its closing quote, a
// row with the wrong number of fields, an empty field in the group column, a
// locus column's name, an allele, an identifier or a group that is not
// printable UTF-8 (name_fault), and a header without rows. Every
// message has the form
//   hapdis-scan: FILE line N, column C (NAME): what was found; what was expected
// with the line and column left out where they do not apply.
Dataset read_wide_table(const std::string& path, const WideTableOptions& options);

}  // namespace hapdis
