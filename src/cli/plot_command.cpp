// The command line of `hapdis-scan plot`: options, reading, drawing, and
// writing the document so that a failed write never looks like success.
#include "cli/plot_command.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "model/usage_error.h"
#include "model/write_error.h"
#include "plot/ld_triangle.h"
#include "plot/plot.h"
#include "run/error_exit.h"

namespace hapdis {

namespace {

// A std::string rather than a literal, so that the messages below can be built with + from further
// literals.
const std::string PREFIX = "hapdis-scan plot: ";

constexpr const char* DESCRIPTION =
    "Draws a table of hapdis-scan as a picture. A pairs table becomes the locus-by-locus triangle of one\n"
    "statistic; one pair of an alleles table (--pair A,B) becomes its allele-by-allele heat map. The output\n"
    "is a self-contained SVG file, or with --html one page with the picture and the table, sortable.\n"
    "With --positions a pairs table of VCF input is drawn along the genome instead: the sites of one\n"
    "chromosome (or --region) in order of position, each pair a diamond below its two sites.";

constexpr const char* FOOTER =
    "P- and q-values (columns ending in _p, _q) are drawn as -log10 p, the legend labelled in p.\n"
    "Undefined values (NA) are grey. Triangles of up to 38 loci print each value in its cell.\n"
    "In the allele map a dot marks cells whose expected haplotype count (count_expected) is below 5, and\n"
    "pairs of alleles never seen together (count below 0.001, EM residues included) are light grey in\n"
    "maps of dprime and dprime_se, their h and count shown as 0.\n"
    "Small samples inflate D': --fade-above 0.05 fades the pairs whose lrt_q (else lrt_p; chisq_p in an\n"
    "alleles table; or --fade-by COLUMN) is above 0.05 or NA. Each picture states n, the individuals of its pairs.\n"
    "\n"
    "Examples:\n"
    "  hapdis-scan plot pairs.tsv -o ld.svg\n"
    "  hapdis-scan plot pairs.tsv --stat lrt_p --group EUR --html -o ld.html\n"
    "  hapdis-scan plot pairs.tsv --group Borgou --fade-above 0.05 -o borgou.svg\n"
    "  hapdis-scan plot alleles.tsv --pair HLA-A,HLA-B -o a-b.svg\n"
    "  hapdis-scan plot pairs.tsv --positions --region 22:16050000-16100000 -o ld-region.svg\n"
    "\n"
    "Exit status: 0 written, 1 a table that is malformed or empty or an output that could not be\n"
    "written, 2 a bad command line.";

}  // namespace

// A device such as /dev/full or a pipe is written to and never removed.
void write_document(const std::string& path, const std::string& document) {
  const bool to_stdout = path == "-";
  struct stat before {};
  // The file type has to be read before fopen, which creates a missing file. A path that stat
  // cannot find counts as regular, since fopen will make it a plain file that may be removed on
  // failure; an existing device or pipe does not.
  const bool regular = !to_stdout && (stat(path.c_str(), &before) != 0 || S_ISREG(before.st_mode));
  std::FILE* file = to_stdout ? stdout : std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw WriteError("cannot write " + path + ": " + std::strerror(errno));
  // Holds the errno of the first step that fails. Later steps still run but do not replace it, so
  // the message names the original cause and not a consequence of it.
  int error = 0;
  if (std::fwrite(document.data(), 1, document.size(), file) != document.size()) error = errno;
  // A full disk may show only here or at fclose, because fwrite can succeed by filling the buffer.
  // The call stands left of the error test so that it runs even after a failed write; the same
  // order in the next line makes sure the file is closed.
  if (std::fflush(file) != 0 && error == 0) error = errno;
  if (!to_stdout && std::fclose(file) != 0 && error == 0) error = errno;
  // Standard output stays open, so its error flag is asked instead of a close. The flag does not
  // say what went wrong, and errno may be stale by now, hence the general EIO.
  if (to_stdout && std::ferror(file) && error == 0) error = EIO;
  if (error == 0) return;
  // The file is already closed here, and what it holds is incomplete. Its former content was lost
  // when fopen truncated it.
  if (regular) std::remove(path.c_str());
  throw WriteError("cannot write " + (to_stdout ? std::string("standard output") : path) + ": " +
                   std::strerror(error));
}

// Options that contradict each other are refused before the table is read. After that there are
// two separate paths: --positions hands the table's path to build_ld_triangle, while the other
// pictures read the table here and build a matrix from it. Both end in write_document, called once
// the whole picture is in memory, so a malformed table leaves an existing output file as it was.
int run_plot_command(int argc, char** argv) {
  CLI::App app{DESCRIPTION, "hapdis-scan plot"};
  app.footer(FOOTER);
  app.get_formatter()->column_width(24);
  // An empty string stands for an option not given, and stat is passed on empty to the builders.
  // Output starts as "-", which write_document takes as standard output.
  std::string table_path, stat, pair, group, output = "-";
  bool html = false, positions = false;
  std::string region_text, blocks_path;
  // The help text of --max-sites and its number here state the same default and have to change
  // together.
  std::size_t max_sites = 400;
  // Negative means that no fading was asked for. The range check on the option admits 0 to 1, so a
  // user cannot enter this value, and --fade-above 0 still counts as given.
  double fade_above = -1;
  std::string fade_by;
  app.add_option("TABLE", table_path,
                 "pairs table of hapdis-scan, or alleles table (--pair A,B); TSV, plain or gzip; - reads "
                 "standard input")
      ->required();
  app.add_option("-s,--stat", stat,
                 "column to draw (default: global_dprime for pairs, dprime for alleles), e.g. cramers_v, "
                 "lrt_p, perm_lrt_p, dprime_se, chisq_p");
  app.add_option("-p,--pair", pair, "A,B: draw this locus pair of an alleles table (rows A, columns B)");
  app.add_option("-g,--group", group, "group to draw when the table holds several");
  app.add_flag("--html", html, "write an HTML page: the picture, a legend and the table, sortable");
  app.add_flag("--positions", positions,
               "draw a pairs table of VCF input along the genome (default --stat r2): sites in order of "
               "position, each pair a diamond, with a position ruler");
  app.add_option("--region", region_text, "with --positions: CHROM or CHROM:FROM-TO (default: the first chromosome)");
  app.add_option("--blocks", blocks_path,
                 "with --positions: outline the blocks of this table of hapdis-scan --blocks");
  app.add_option("--max-sites", max_sites, "with --positions: at most this many sites (default 400)")
      ->check(CLI::Range(2, 100000));
  app.add_option("--fade-above", fade_above,
                 "P: draw faded the pairs whose p- or q-value (--fade-by) is above P or NA, e.g. 0.05")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--fade-by", fade_by,
                 "with --fade-above: the p- or q-value column (default: lrt_q, else lrt_p, else chisq_p)");
  app.add_option("-o,--output", output, "output file (default: standard output)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return answer_parse_error(app, e, "hapdis-scan plot");
  }

  return run_command("hapdis-scan plot", [&] {
    std::string locus_a, locus_b;
    if (!pair.empty()) {
      const std::size_t comma = pair.find(',');
      // Exactly one comma with text on both sides is accepted. "HLA-A,HLA-B" has its comma at
      // index 5 and splits into the characters before 5 and those from 6 on; "A,", ",B" and
      // "A,B,C" are refused.
      if (comma == std::string::npos || comma == 0 || comma + 1 == pair.size() ||
          pair.find(',', comma + 1) != std::string::npos) {
        throw UsageError(PREFIX + "--pair: found \"" + pair + "\"; expected two locus names, A,B");
      }
      locus_a = pair.substr(0, comma);
      locus_b = pair.substr(comma + 1);
    }
    // Stays in its default state when --region is absent; parse_region is called for non-empty
    // text alone.
    GenomeRegion region;
    if (!region_text.empty() && !parse_region(region_text, region))
      throw UsageError(PREFIX + "--region: found \"" + region_text + "\"; expected CHROM or CHROM:FROM-TO");
    if (!positions && !region_text.empty())
      throw UsageError(PREFIX + "--region draws a part of the genome with --positions; add --positions");
    if (!fade_by.empty() && fade_above < 0)
      throw UsageError(PREFIX + "--fade-by names the column --fade-above reads; add --fade-above P");
    if (!positions && !blocks_path.empty())
      throw UsageError(PREFIX + "--blocks outlines blocks in the picture along the genome; add --positions");
    // With both --html and --pair given, the message names --html; the other is reported on the
    // next attempt.
    if (positions && (html || !pair.empty()))
      throw UsageError(PREFIX + "--positions draws a pairs table as an SVG picture; leave out " +
                       (html ? "--html" : "--pair"));
    // Memory can run out while reading, building or rendering. The inner try turns that into an
    // error naming the table, which run_command could not do, as it is not given the path.
    try {
      if (positions) {
        std::optional<FadeRule> fade;
        if (fade_above >= 0) fade = FadeRule{fade_by, fade_above};
        LdTriangle triangle = build_ld_triangle(table_path, stat, group, region, max_sites, fade);
        // The blocks are added to the triangle itself, so this has to come before it is rendered.
        if (!blocks_path.empty()) add_blocks(triangle, blocks_path);
        write_document(output, render_ld_triangle_svg(triangle));
        return 0;
      }
      const TextTable table = read_text_table(table_path);
      // The kind of table is told by its columns, not by an option: both allele1 and allele2 must
      // be present. Giving --pair also selects the allele map, even for a table without these
      // columns, so that build_allele_matrix deals with the mismatch instead of --pair being
      // ignored.
      const bool alleles = table.column("allele1") != TextTable::npos && table.column("allele2") != TextTable::npos;
      PlotMatrix matrix = (alleles || !pair.empty())
                                    ? build_allele_matrix(table, locus_a, locus_b, stat, group)
                                    : build_locus_matrix(table, stat, group);
      mark_absent_pairs(matrix, table);
      if (fade_above >= 0) {
        // A column named by the user wins over the table's default. An empty result means that the
        // table offers no default, and going on would fade by a column without a name.
        FadeRule rule{fade_by.empty() ? default_fade_column(table) : fade_by, fade_above};
        if (rule.column.empty())
          throw PlotRequestError(PREFIX + "--fade-above: " + table.source +
                                 " has none of lrt_q, lrt_p, chisq_p; name a p- or q-value column with --fade-by");
        fade_cells(matrix, table, rule);
      }
      write_document(output, html ? render_html(matrix, table) : render_svg(matrix));
    } catch (const std::bad_alloc&) {
      throw Error(ErrorKind::OUT_OF_MEMORY, "Sorry, not enough memory for " + table_path);
    }
    return 0;
  });
}

}  // namespace hapdis
