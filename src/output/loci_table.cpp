// The loci and genotype tables of loci_table.h.
#include "output/loci_table.h"

#include <functional>

#include "model/pair_job.h"

namespace hapdis {

namespace {

// Lays out two tables from a HweResult: a row for each locus key, and a row for each genotype of
// the result. The first is driven by one list that pairs a column's name with the function that
// appends its cell, and both the header and the rows walk that list, so they stay in step. The
// genotype table has no such list: its names and its cells stand in separate functions and have to
// be kept in the same order by hand. The indices in a key refer to the Dataset passed with it.
struct LocusColumn {
  std::string name;
  // Has to append exactly one cell, a missing one when there is no value; otherwise the cells
  // after it would stand under the wrong column names.
  std::function<void(Row&, const Dataset&, const LocusRowKey&, const HweResult&)> put;
};

// Appends two cells, which fill the first two of hwe_genotype_columns().
void put_key(Row& row, const Dataset& data, const LocusRowKey& key) {
  row.text(data.loci[key.locus].name);
  if (key.group == ALL_GROUPS) {
    row.missing();
  } else {
    row.text(data.group_names[key.group]);
  }
}

const char* method_name(HweMethod method) {
  // NONE leaves the switch and gives a null pointer, which the hwe_method column tests before it
  // uses the name.
  switch (method) {
    case HweMethod::ENUMERATION: return "enumeration";
    case HweMethod::MONTE_CARLO: return "monte_carlo_cv";
    case HweMethod::NONE: break;
  }
  return nullptr;
}

using Result = const HweResult&;
using Key = const LocusRowKey&;

const std::vector<LocusColumn>& columns() {
  // Built once, on the first call, and kept until the program ends, so the reference returned
  // stays valid; the language makes that first call safe from several threads.
  static const std::vector<LocusColumn> list = {
      {"locus", [](Row& row, const Dataset& d, Key key, Result) { row.text(d.loci[key.locus].name); }},
      {"group", [](Row& row, const Dataset& d, Key key, Result) {
         if (key.group == ALL_GROUPS) {
           row.missing();
         } else {
           row.text(d.group_names[key.group]);
         }
       }},
      {"chrom", [](Row& row, const Dataset& d, Key key, Result) {
         const GenomePosition& at = d.loci[key.locus].position;
         // An empty chromosome name stands for a locus without a position.
         if (at.chrom.empty()) row.missing(); else row.text(at.chrom);
       }},
      {"pos", [](Row& row, const Dataset& d, Key key, Result) {
         const GenomePosition& at = d.loci[key.locus].position;
         // Tests the chromosome rather than the number, so that chrom and pos are missing together
         // and a position of 0 on a named chromosome is still written.
         if (at.chrom.empty()) row.missing(); else row.integer(at.pos);
       }},
      {"n_typed", [](Row& row, const Dataset&, Key, Result r) { row.integer(static_cast<std::int64_t>(r.n_typed)); }},
      {"k", [](Row& row, const Dataset&, Key, Result r) { row.integer(static_cast<std::int64_t>(r.k)); }},
      {"obs_het", [](Row& row, const Dataset&, Key, Result r) { row.number(r.obs_het); }},
      {"exp_het", [](Row& row, const Dataset&, Key, Result r) { row.number(r.exp_het); }},
      {"f", [](Row& row, const Dataset&, Key, Result r) { row.number(r.f); }},
      {"hwe_p", [](Row& row, const Dataset&, Key, Result r) { row.number(r.p); }},
      {"hwe_p_midp", [](Row& row, const Dataset&, Key, Result r) { row.number(r.p_midp); }},
      {"hwe_se", [](Row& row, const Dataset&, Key, Result r) {
         // Without a method there is no standard error, and the missing cell keeps the field's
         // value from being read as one.
         if (r.method == HweMethod::NONE) row.missing(); else row.number(r.se);
       }},
      {"hwe_method", [](Row& row, const Dataset&, Key, Result r) {
         if (const char* name = method_name(r.method)) row.text(name); else row.missing();
       }},
      {"hwe_steps", [](Row& row, const Dataset&, Key, Result r) {
         // Steps are shown for the Monte Carlo method alone; an enumeration has its name in
         // hwe_method and a missing cell here.
         if (r.method == HweMethod::MONTE_CARLO) row.integer(static_cast<std::int64_t>(r.steps)); else row.missing();
       }},
      {"hwe_p_deficit", [](Row& row, const Dataset&, Key, Result r) { row.number(r.p_deficit); }},
      {"hwe_p_excess", [](Row& row, const Dataset&, Key, Result r) { row.number(r.p_excess); }},
      {"hwe_chisq", [](Row& row, const Dataset&, Key, Result r) { row.number(r.chisq); }},
      {"hwe_chisq_df", [](Row& row, const Dataset&, Key, Result r) {
         // Zero or fewer degrees of freedom means there is no chi-square test to describe, so the
         // cell is missing.
         if (r.chisq_df > 0) row.integer(r.chisq_df); else row.missing();
       }},
      {"hwe_chisq_p", [](Row& row, const Dataset&, Key, Result r) { row.number(r.chisq_p); }},
      {"hwe_homo_chisq_p", [](Row& row, const Dataset&, Key, Result r) { row.number(r.homo_chisq_p); }},
      {"hwe_het_chisq_p", [](Row& row, const Dataset&, Key, Result r) { row.number(r.het_chisq_p); }},
      {"hwe_chisq_note", [](Row& row, const Dataset&, Key, Result r) {
         if (r.chisq_note.empty()) row.missing(); else row.text(r.chisq_note);
       }},
      {"allele", [](Row& row, const Dataset& d, Key key, Result) {
         // SIZE_MAX marks a row that is not about a single allele. It has to be tested first, as
         // it is no index into allele_names.
         if (key.allele == SIZE_MAX) row.missing(); else row.text(d.loci[key.locus].allele_names[key.allele]);
       }},
  };
  return list;
}

}  // namespace

std::vector<std::string> loci_columns() {
  std::vector<std::string> names;
  for (const LocusColumn& column : columns()) names.push_back(column.name);
  return names;
}

Row locus_row(TableFormat format, const Dataset& data, const LocusRowKey& key, const HweResult& result) {
  Row row(format);
  // Follows the same list as loci_columns(), so a new column needs one entry there and no change
  // here.
  for (const LocusColumn& column : columns()) column.put(row, data, key, result);
  return row;
}

std::vector<std::string> hwe_genotype_columns() {
  return {"locus", "group", "allele1", "allele2", "observed", "expected", "p"};
}

std::vector<Row> hwe_genotype_rows(TableFormat format, const Dataset& data, const LocusRowKey& key,
                                   const HweResult& result) {
  std::vector<Row> rows;
  const std::vector<std::string>& names = data.loci[key.locus].allele_names;
  // The rows keep the order of the result's genotypes; a result without any gives an empty vector.
  for (const HweGenotype& g : result.genotypes) {
    Row row(format);
    put_key(row, data, key);
    // The two are crossed on purpose: the allele1 column is filled from g.allele2. With the names
    // 01 and 02, a genotype with allele1 = 1 and allele2 = 0 is written as 01, 02.
    row.text(names[g.allele2]).text(names[g.allele1]);  // the earlier name first
    row.integer(static_cast<std::int64_t>(g.observed)).number(g.expected).number(g.p);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace hapdis
