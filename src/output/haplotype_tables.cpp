// Rows of the haplotypes and summary tables (haplotype_tables.h).
#include "output/haplotype_tables.h"

#include "model/pair_job.h"

namespace hapdis {

namespace {

// Turns the haplotype estimate of one group into text lines, one per haplotype that reaches a
// frequency floor, and into a single summary row. Both append their cells in the order of the
// matching column list, so a change to one has to be made in the other too. The summary's last
// cell repeats the floor test of the rows, so the two agree when given the same min_freq.
void put_group(Row& row, const Dataset& data, std::uint32_t group) {
  if (group == ALL_GROUPS) {
    row.missing();
  } else {
    row.text(data.group_names[group]);
  }
}

}  // namespace

std::vector<std::string> haplotype_columns() {
  return {"group", "haplotype", "freq", "expected_count", "se"};
}

std::vector<std::string> haplotype_summary_columns() {
  return {"group", "loci", "n_used", "n_partial", "loglik", "em_starts", "em_best_hits", "em_converged",
          "n_haplotypes"};
}

std::size_t reported_haplotypes(const GroupHaplotypes& estimate, double min_freq) {
  std::size_t n = 0;
  for (const double h : estimate.fit.freq) {
    if (h >= min_freq) ++n;
  }
  return n;
}

std::string haplotype_rows(const TableWriter& table, TableFormat format, const Dataset& data,
                           const GroupHaplotypes& estimate, double min_freq) {
  const HaplotypeFit& fit = estimate.fit;
  std::string lines;
  std::string name;
  for (std::size_t k = 0; k < fit.freq.size(); ++k) {
    // The negated test also skips a NaN frequency, which reported_haplotypes leaves out of its
    // count as well.
    if (!(fit.freq[k] >= min_freq)) continue;
    name.clear();
    for (std::size_t l = 0; l < fit.loci; ++l) {
      if (l > 0) name += '~';
      name += data.loci[estimate.loci[l]].allele_names[fit.haplotypes_at(k, l)];
    }
    Row row(format);
    put_group(row, data, estimate.group);
    // The expected count takes two haplotypes per individual: 100 used individuals at frequency
    // 0.05 give 2 * 100 * 0.05 = 10.
    row.text(name).number(fit.freq[k]).number(2 * fit.n_used * fit.freq[k]).number(fit.se[k]);
    table.append_line(lines, row);
  }
  return lines;
}

Row haplotype_summary_row(TableFormat format, const Dataset& data, const GroupHaplotypes& estimate, double min_freq) {
  const HaplotypeFit& fit = estimate.fit;
  std::string loci;
  for (const std::size_t l : estimate.loci) loci += (loci.empty() ? "" : "~") + data.loci[l].name;
  Row row(format);
  put_group(row, data, estimate.group);
  row.text(loci)
      .integer(static_cast<std::int64_t>(fit.n_used))
      .integer(static_cast<std::int64_t>(fit.n_partial));
  // With no individual used there is no likelihood to report, so the cell is missing rather than a
  // number.
  if (fit.n_used > 0) {
    row.number(fit.loglik);
  } else {
    row.missing();
  }
  row.integer(fit.starts).integer(fit.best_hits).integer(fit.converged ? 1 : 0)
      .integer(static_cast<std::int64_t>(reported_haplotypes(estimate, min_freq)));
  return row;
}

}  // namespace hapdis
