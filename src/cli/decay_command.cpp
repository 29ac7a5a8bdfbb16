// The command line of `hapdis-scan decay`: options, reading the pairs table,
// the bins and fit tables, the picture and a summary line per group.
#include "cli/decay_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/plot_command.h"
#include "model/input_error.h"
#include "model/usage_error.h"
#include "run/error_exit.h"
#include "output/table_writer.h"
#include "plot/decay.h"

namespace hapdis {

namespace {

// Turns a pairs table into a table of distance bins and, on request, a fit table and an SVG
// picture. run_decay_command gathers the options, and decay_from_table computes all groups before
// an output is opened. One loop over the groups then feeds both tables, cell by cell, in the order
// of the column lists declared here, so a list and its row must be changed together. The summary
// lines go to standard error last, after the tables are closed.
const std::string PREFIX = "hapdis-scan decay: ";

constexpr const char* DESCRIPTION =
    "The decay of LD with distance, from a pairs table of hapdis-scan run on VCF or BCF input. Per group,\n"
    "the pairs are put in distance bins (the number of pairs, mean distance, and the mean r2, Cramer's V\n"
    "and global D' with 95% intervals), and the expected r2 under drift and recombination (Hill & Weir\n"
    "1988), E[r2] for C = rho x distance in a sample of n haplotypes, is fitted to the pairs by least\n"
    "squares; the fit gives rho (4 Ne c per base), the distance where r2 falls to half its value at\n"
    "distance 0, and the distance where it falls to 0.2.";

constexpr const char* FOOTER =
    "r2 is the table's r2 column, or Cramer's V squared (r2 itself for two alleles) where it has none;\n"
    "n is twice n_complete. Pairs on two chromosomes (distance NA) are left out.\n"
    "\n"
    "Examples:\n"
    "  hapdis-scan decay pairs.tsv -o bins.tsv --fit fit.tsv --svg decay.svg\n"
    "  hapdis-scan decay pairs.tsv --quantile --bins 30 --max-distance 500000 -o bins.tsv\n"
    "\n"
    "Exit status: 0 written, 1 a table that is malformed or an output that could not be written,\n"
    "2 a bad command line or a table without distances.";

// The six fixed names, nine statistic names and fitted_r2 make 16 columns. The nested loops vary
// the suffix fastest (r2_mean, r2_lo, r2_hi, cramers_v_mean ...), which is the order in which
// run_decay_command calls add_interval.
std::vector<std::string> bin_columns() {
  std::vector<std::string> c{"group", "bin", "distance_lo", "distance_hi", "n_pairs", "mean_distance"};
  for (const char* stat : {"r2", "cramers_v", "global_dprime"})
    for (const char* part : {"_mean", "_lo", "_hi"}) c.push_back(std::string(stat) + part);
  c.push_back("fitted_r2");
  return c;
}

const std::vector<std::string> FIT_COLUMNS{"group",       "n_pairs",      "n_haplotypes",        "rho",
                                           "rho_se",      "rho_lo",       "rho_hi",              "residual_sd",
                                           "r2_at_zero",  "half_decay_distance", "distance_r2_0_2"};

// Mean, lower and upper end, in the order of the suffixes _mean, _lo and _hi in bin_columns.
void add_interval(Row& row, const MeanInterval& m) { row.number(m.mean).number(m.lo).number(m.hi); }

void summarise(const GroupDecay& g) {
  // A group named NA gets no "group NA: " in front of its counts; its line reads as one for the
  // whole table.
  const std::string who = g.group == "NA" ? "" : "group " + g.group + ": ";
  std::cerr << PREFIX << who << g.pairs << " pairs";
  if (g.left_out > 0) std::cerr << " (" << g.left_out << " without a distance or r2 left out)";
  if (g.fit.fitted) {
    char text[128];
    // rho is held per base, so the factor 1e3 makes it per kb: 0.0004 per base prints as 0.4.
    // Three numbers in %.3g take about ten characters each at most, so the text fits the 128
    // bytes.
    std::snprintf(text, sizeof text, "; rho = %.3g per kb (95%% %.3g to %.3g)", g.fit.rho * 1e3,
                  g.fit.rho_lo * 1e3, g.fit.rho_hi * 1e3);
    std::cerr << text << "; r2 halves at " << distance_text(g.fit.half_decay_distance) << " and reaches 0.2 at "
              << distance_text(g.fit.distance_r2_02);
  } else {
    std::cerr << "; too few pairs at distances above 0 to fit";
  }
  std::cerr << '\n';
}

}  // namespace

int run_decay_command(int argc, char** argv) {
  CLI::App app{DESCRIPTION, "hapdis-scan decay"};
  app.footer(FOOTER);
  app.get_formatter()->column_width(26);
  std::string table_path, output = "-", fit_path, svg_path, format = "tsv";
  DecayOptions options;
  bool quiet = false;
  app.add_option("PAIRS_TABLE", table_path, "pairs table of hapdis-scan (TSV, plain or gzip; - reads standard input)")
      ->required();
  app.add_option("-o,--output", output, "the bins table (default: standard output)");
  app.add_option("--fit", fit_path, "the fit table: one row per group");
  app.add_option("--svg", svg_path, "the picture: mean r2 per bin with its interval and the fitted curve");
  app.add_option("-b,--bins", options.bins, "number of distance bins (default 20)")->check(CLI::Range(1, 100000));
  app.add_option("--bin-width", options.bin_width, "bins of this many bases from 0 (instead of --bins)")
      ->check(CLI::PositiveNumber);
  app.add_flag("--quantile", options.quantile, "bins at the quantiles of the distances: about as many pairs in each");
  app.add_option("--max-distance", options.max_distance, "leave out pairs farther apart than this many bases")
      ->check(CLI::PositiveNumber);
  app.add_option("-g,--group", options.group, "only this group (default: every group)");
  app.add_option("-f,--format", format, "tsv (default) or jsonl, for the bins and fit tables")
      ->check(CLI::IsMember({"tsv", "jsonl"}));
  app.add_flag("-q,--quiet", quiet, "no summary lines");
  try {
    app.parse(argc, argv);
    // Thrown inside the try because ValidationError is a ParseError: the clash is answered like
    // any other refused command line. A width above 0 means that --bin-width was given, since its
    // check refuses 0 and negative values.
    if (options.quantile && options.bin_width > 0)
      throw CLI::ValidationError("--quantile and --bin-width", "choose one way to cut the distances");
  } catch (const CLI::ParseError& e) {
    return answer_parse_error(app, e, "hapdis-scan decay");
  }

  return run_command("hapdis-scan decay", [&] {
    // The names are compared before the table is read or a writer is built, so a clash stops the
    // run while the pairs table is still intact.
    const std::string overwrite = output_overwriting_input(
        {{"-o", output}, {"--fit", fit_path}, {"--svg", svg_path}}, {{"the pairs table", table_path}});
    if (!overwrite.empty()) throw UsageError(PREFIX + overwrite + "; choose another output name");
    // The whole result is in memory before the first TableWriter exists, so a table that is
    // refused here leaves no output begun.
    const std::vector<GroupDecay> groups = decay_from_table(table_path, options);
    const TableFormat table_format = format == "jsonl" ? TableFormat::JSONL : TableFormat::TSV;
    TableWriter bins(output, table_format, bin_columns());
    // Stays empty without --fit; the loop and the closing call both test it.
    std::optional<TableWriter> fits;
    if (!fit_path.empty()) fits.emplace(fit_path, table_format, FIT_COLUMNS);
    for (const GroupDecay& g : groups) {
      for (std::size_t b = 0; b < g.bins.size(); ++b) {
        const DecayBin& bin = g.bins[b];
        Row row = bins.row();
        // Bins are numbered from 1 and start again in each group: index 0 is written as bin 1.
        row.text(g.group).integer(static_cast<std::int64_t>(b + 1)).number(bin.lo).number(bin.hi);
        // n_pairs is the count behind the mean r2, not a count kept by the distance or the other
        // two statistics.
        row.integer(static_cast<std::int64_t>(bin.r2.n)).number(bin.distance.mean);
        add_interval(row, bin.r2);
        add_interval(row, bin.cramers_v);
        add_interval(row, bin.global_dprime);
        row.number(bin.fitted_r2);
        bins.write(row);
      }
      if (fits) {
        const DecayFit& f = g.fit;
        // The row is written whether or not the fit succeeded, so the fit table has one row per
        // group; only summarise looks at fitted.
        Row row = fits->row();
        row.text(g.group).integer(static_cast<std::int64_t>(f.n_pairs)).number(f.n_haplotypes).number(f.rho);
        row.number(f.rho_se).number(f.rho_lo).number(f.rho_hi).number(f.residual_sd).number(f.r2_at_zero);
        row.number(f.half_decay_distance).number(f.distance_r2_02);
        fits->write(row);
      }
    }
    if (!svg_path.empty()) write_document(svg_path, render_decay_svg(groups, table_path));
    // Both tables are closed in one call, with a null pointer when there is no fit table. It comes
    // before the summaries, so an exception thrown here leaves them unprinted.
    close_together({&bins, fits ? &*fits : nullptr});
    if (!quiet)
      for (const GroupDecay& g : groups) summarise(g);
    return 0;
  });
}

}  // namespace hapdis
