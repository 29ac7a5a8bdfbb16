// The command line of hapdis-scan haplotypes: read, estimate each group, write.
#include "cli/haplotypes_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "exec/executor.h"
#include "exec/processors.h"
#include "formats/wide_table.h"
#include "model/input_error.h"
#include "output/haplotype_tables.h"
#include "output/table_writer.h"
#include "run/haplotypes_run.h"
#include "run/scan_vcf.h"

namespace hapdis {

namespace {

// Estimates haplotype frequencies per group from a data set and writes them as tables.
// haplotypes_main fills this struct from the command line, refuses contradictory options with
// status 2 and hands it to run. There the data set is read, locus names become indices into it,
// the groups are estimated, and only then are the outputs opened, written and closed. Exceptions
// that leave run become exit statuses in haplotypes_main, except for too large a haplotype space,
// which run answers itself.
struct HaplotypesCommand {
  std::string input;
  std::string output = "-";
  std::string summary;
  std::string format = "tsv";
  std::vector<std::string> loci;
  bool complete_only = false;
  double min_freq = 1e-5;
  std::string separator = "auto";
  // Optional, so that --missing with an empty value differs from no --missing at all; read_input
  // treats the two differently.
  std::optional<std::string> missing;
  std::string id_column;
  std::string group_column;
  std::string phased = "auto";
  // 0 means not given, and run then asks usable_processors; the option itself accepts 1 to 4096.
  int threads = 0;
  double max_memory_gib = 0;  // 0: the machine's memory
  std::uint64_t seed = 0;
  bool quiet = false;
  HaplotypeEmSettings em;
};

// The memory of the machine in bytes, or 4 GiB when it cannot be told.
double machine_memory() {
  // sysconf returns -1 for a value it cannot tell, hence the tests above 0. The product is taken
  // in double so that it cannot overflow a long.
  const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) : 4.0 * (1 << 30);
}

// A CLI11 check returns an empty string to accept and a message to refuse. Text that is no number
// and a number of 0 or less get the same message, such as "0 is not a positive number".
CLI::Validator positive_number() {
  return CLI::Validator(
      [](std::string& text) {
        double value = 0;
        return CLI::detail::lexical_cast(text, value) && value > 0 ? std::string() : text + " is not a positive number";
      },
      "POSITIVE");
}

// Returns the position in data.loci, the form in which the settings name a locus. The comparison
// is exact, and the first match wins. An unknown name throws an InputError that lists the loci
// there are, so it ends with status 1 rather than 2.
std::size_t find_locus(const Dataset& data, const std::string& name) {
  for (std::size_t l = 0; l < data.loci.size(); ++l) {
    if (data.loci[l].name == name) return l;
  }
  std::string known;
  for (const LocusData& locus : data.loci) known += (known.empty() ? "" : ", ") + locus.name;
  throw InputError("hapdis-scan haplotypes: --loci: no locus " + name + " in " + data.source + "; its loci are " +
                   known);
}

Dataset read_input(const HaplotypesCommand& command, Executor& executor) {
  // For VCF or BCF only the input name, --phased and --quiet are passed on; the other reading
  // options come from a default VcfCommand. The separator, missing codes and column names below
  // apply to wide tables.
  if (reads_as_vcf(command.input)) return read_vcf_input(command.input, vcf_options(VcfCommand{}, command.phased), command.quiet);
  WideTableOptions options;
  // The parser has already limited the value to four words, so the last branch is reached by auto
  // alone.
  options.separator = command.separator == "tab"      ? Separator::TAB
                      : command.separator == "comma"  ? Separator::COMMA
                      : command.separator == "blanks" ? Separator::BLANKS
                                                      : Separator::AUTO;
  if (command.missing) {
    // Codes given by the user replace the reader's default ones instead of adding to them.
    options.missing_codes.clear();
    std::string code;
    // The added comma closes the last code, so no step is needed after the loop: "0,NA" gives 0
    // and NA. An empty value gives one empty code, and "0," gives 0 and the empty code.
    for (const char c : *command.missing + ",") {
      if (c == ',') {
        options.missing_codes.push_back(code);
        code.clear();
      } else {
        code += c;
      }
    }
  }
  options.id_column = command.id_column;
  options.group_column = command.group_column;
  // For a wide table auto means the same as no: only an explicit yes makes the two columns of a
  // locus haplotypes 1 and 2.
  options.phased = command.phased == "yes";
  options.executor = &executor;
  options.threads = executor.threads();
  return read_wide_table(command.input, options);
}

// The progress line: the group, the locus being inserted and, in the last
// stage, the starts run; on a terminal only.
class HaplotypeProgress {
 public:
  // Keeps references to the data set and the locus list, so both must outlive this object. The
  // clock starts here, after the input has been read, so the seconds shown cover the estimation
  // alone.
  HaplotypeProgress(bool shown, const Dataset& data, const std::vector<std::size_t>& loci)
      : shown_(shown), data_(data), loci_(loci) {}
  void update(const std::string& group, std::size_t inserted, int starts) {
    if (!shown_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // The carriage return redraws the line in place, and the closing escape sequence clears what a
    // longer previous line left behind. inserted counts from 1 and must not exceed the number of
    // loci, because inserted - 1 indexes loci_: 2 shows the second locus of --loci.
    std::fprintf(stderr, "\rhapdis-scan haplotypes: %s%s%slocus %zu of %zu (%s)", group.empty() ? "" : "group ",
                 group.c_str(), group.empty() ? "" : ", ", inserted, loci_.size(),
                 data_.loci[loci_[inserted - 1]].name.c_str());
    if (starts > 0) std::fprintf(stderr, ", %d %s", starts, starts == 1 ? "start" : "starts");
    std::fprintf(stderr, ", %.0f s\033[K", seconds);
    std::fflush(stderr);
    used_ = true;
  }
  void finish() {
    // Ends the progress line only if one was drawn, so a silent run gets no stray blank line.
    if (used_) std::fprintf(stderr, "\n");
  }

 private:
  bool shown_;
  const Dataset& data_;
  const std::vector<std::size_t>& loci_;
  bool used_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Returns 0 after the tables are closed, 2 for a locus named twice and 1 when the phase pairs do
// not fit. Other failures leave as exceptions for haplotypes_main to report.
int run(const HaplotypesCommand& command) {
  const auto started = std::chrono::steady_clock::now();
  Executor executor(command.threads > 0 ? command.threads : usable_processors());
  const Dataset data = read_input(command, executor);
  // Warnings of the reader are printed even with --quiet, which silences only the progress line
  // and the closing summary here.
  for (const std::string& warning : data.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  HaplotypeRunSettings settings;
  for (const std::string& name : command.loci) {
    const std::size_t l = find_locus(data, name);
    // Repeats are found by comparing indices, which can be done only once the data set is read.
    // The order of --loci is kept, as it is the order of the loci in a haplotype.
    for (const std::size_t seen : settings.loci) {
      if (seen == l) {
        std::fprintf(stderr, "hapdis-scan haplotypes: --loci names %s twice; expected each locus once\n", name.c_str());
        return 2;
      }
    }
    settings.loci.push_back(l);
  }
  settings.complete_only = command.complete_only;
  settings.em = command.em;
  settings.em.seed = command.seed;
  // The option is in GiB and the limit in bytes: 1.5 becomes 1.5 * 2^30 = 1610612736. Without
  // --max-memory the limit is the machine's whole memory.
  settings.em.memory_limit = static_cast<std::size_t>(
      command.max_memory_gib > 0 ? command.max_memory_gib * (1 << 30) : machine_memory());
  const TableFormat format = command.format == "jsonl" ? TableFormat::JSONL : TableFormat::TSV;
  HaplotypeProgress progress(!command.quiet && isatty(STDERR_FILENO) != 0, data, settings.loci);
  std::vector<GroupHaplotypes> estimates;
  try {
    estimates = estimate_group_haplotypes(
        data, settings, executor,
        [&](const std::string& group, std::size_t inserted, int starts) { progress.update(group, inserted, starts); });
  } catch (const HaplotypeSpaceError& error) {
    // Must come before the message, which would otherwise be printed at the end of the progress
    // line.
    progress.finish();
    std::fprintf(stderr,
                 "hapdis-scan haplotypes: %s: %s; expected fewer loci or alleles, --complete-only, or a larger "
                 "--max-memory\n",
                 data.source.c_str(), error.what());
    return 1;
  }
  progress.finish();
  TableWriter haplotypes_table(command.output, format, haplotype_columns());
  std::optional<TableWriter> summary_table;
  if (!command.summary.empty()) summary_table.emplace(command.summary, format, haplotype_summary_columns());
  std::size_t reported = 0;
  for (const GroupHaplotypes& estimate : estimates) {
    // The rows, the count and the summary row all take the same --min-freq, so they speak of the
    // same haplotypes.
    haplotypes_table.write_lines(haplotype_rows(haplotypes_table, format, data, estimate, command.min_freq));
    reported += reported_haplotypes(estimate, command.min_freq);
    if (summary_table) summary_table->write(haplotype_summary_row(format, data, estimate, command.min_freq));
    // A group in which no individual was used has no fit that could converge, so it gets no
    // warning. The warning leaves the exit status at 0.
    if (estimate.fit.n_used > 0 && !estimate.fit.converged) {
      std::fprintf(stderr,
                   "hapdis-scan haplotypes: warning: %s%s: the best start stopped at --em-max-passes %d before "
                   "converging (em_converged 0)\n",
                   estimate.group == ALL_GROUPS ? "all individuals" : "group ",
                   estimate.group == ALL_GROUPS ? "" : data.group_names[estimate.group].c_str(), command.em.max_passes);
    }
  }
  // Closed before the closing summary line, so that line is not printed when closing throws.
  close_together({&haplotypes_table, summary_table ? &*summary_table : nullptr});
  if (!command.quiet) {
    std::fprintf(stderr, "hapdis-scan haplotypes: %zu %s of %zu loci, %zu %s, %.1f s\n", reported,
                 reported == 1 ? "haplotype" : "haplotypes", settings.loci.size(), estimates.size(),
                 estimates.size() == 1 ? "group" : "groups",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  return 0;
}

}  // namespace

// The checks after parsing go from the command line alone to the file names, and all of them come
// before run, so a refused command reads no data and writes no output.
int haplotypes_main(int argc, char** argv) {
  CLI::App app{
      "hapdis-scan haplotypes: the maximum-likelihood frequencies of the haplotypes of several loci\n"
      "(--loci, in haplotype order) from unphased genotypes (counted from phased ones), per group:\n"
      "one row per haplotype of frequency --min-freq or more, its alleles joined by ~, with its\n"
      "standard error. Individuals typed at some loci are used, their untyped loci summed over.\n"
      "docs/haplotypes.md describes the method and every column.",
      "hapdis-scan haplotypes"};
  HaplotypesCommand command;
  app.add_option("INPUT", command.input, "the data set (- for standard input)")->required();
  app.add_option("-o,--output", command.output, "the haplotypes table (default: standard output)");
  app.add_option("--summary", command.summary, "also write one summary row per group to this file");
  app.add_option("-f,--format", command.format, "tsv (default) or jsonl; a name ending in .gz is compressed")
      ->check(CLI::IsMember({"tsv", "jsonl"}));
  // With the delimiter and no extra arguments, the option takes exactly one word: in "--loci A,B
  // data.txt" the list is A and B, and data.txt is left for INPUT. A vector option would otherwise
  // take the following words as more loci.
  app.add_option("--loci", command.loci, "the loci of the haplotypes, in order (comma-separated)")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->required();
  app.add_flag("--complete-only", command.complete_only, "only individuals typed at every locus of --loci");
  app.add_option("--min-freq", command.min_freq, "report haplotypes of this frequency or more")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--sep", command.separator, "field separator: auto (default), tab, comma, blanks")
      ->check(CLI::IsMember({"auto", "tab", "comma", "blanks"}));
  app.add_option("--missing", command.missing, "comma-separated codes of untyped alleles (as hapdis-scan --missing)");
  app.add_option("--id-col", command.id_column, "the column of individual identifiers");
  app.add_option("--group-col", command.group_column, "estimate each group (population) of this column on its own");
  app.add_option("--phased", command.phased,
                 "yes: the two columns of a locus are haplotype 1 and 2, and haplotypes are counted\n"
                 "(VCF/BCF: auto, the default, counts the calls when all are phased; no estimates them)")
      ->capture_default_str()
      ->check(CLI::IsMember({"auto", "yes", "no"}));
  // An alias of command.em, so the options below write straight into the settings that run copies,
  // and the defaults shown in the help are those of HaplotypeEmSettings.
  HaplotypeEmSettings& em = command.em;
  app.add_option("--em-starts", em.starts,
                 "most EM starts once every locus is inserted: linkage equilibrium with the loci before,\n"
                 "then random ones in batches of ten until every start of a batch returns to the best")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  app.add_option("--em-stage-starts", em.stage_starts,
                 "EM starts on the loci so far before an insertion that would make more than\n"
                 "16.7 million phase pairs (their unlikely pairs are then dropped)")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000000));
  app.add_option("--em-tol", em.tolerance, "EM stops at a log-likelihood change below this, relative to its size")
      ->capture_default_str()
      ->check(positive_number());
  app.add_option("--em-max-passes", em.max_passes, "EM passes allowed per start")
      ->capture_default_str()
      ->check(CLI::Range(2, 1000000000));
  app.add_option("--min-posterior", em.min_posterior,
                 "phase pairs (and alleles summed over at an untyped locus) below this posterior at\n"
                 "every start are dropped before an insertion over 16.7 million pairs (the starts after\n"
                 "the last insertion run on every pair)")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--max-memory", command.max_memory_gib,
                 "GiB the phase pairs of an insertion may take (default: the machine's memory)")
      ->check(positive_number());
  app.add_option("--seed", command.seed, "seed of the random EM starts")
      ->capture_default_str()
      ->check(CLI::Validator([](const std::string& value) {
        // The check sees the text before it becomes a number. Unsigned conversion in the style of
        // strtoull accepts a minus sign and would turn -1 into 2^64 - 1.
        return value.starts_with('-') ? "a seed is a whole number from 0 to 2^64 - 1" : "";
      }, ""));
  app.add_option("-t,--threads", command.threads, "threads (default: the processors this process may use)")
      ->check(CLI::Range(1, 4096));
  app.add_flag("-q,--quiet", command.quiet, "no progress line and no summary");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // exit prints the help or the fault. CLI11 has its own code for each kind of fault; all but 0
    // are folded into 2.
    const int status = app.exit(error);
    return status == 0 ? 0 : 2;
  }
  // The parser only makes sure that --loci is present, so a list with a single name gets this far.
  if (command.loci.size() < 2) {
    std::fprintf(stderr, "hapdis-scan haplotypes: --loci names %zu locus; expected at least two\n", command.loci.size());
    return 2;
  }
  if (!command.summary.empty() && same_destination(command.output, command.summary)) {
    std::fprintf(stderr, "hapdis-scan haplotypes: -o and --summary both name %s; expected two different files\n",
                 command.output == "-" ? "standard output" : command.output.c_str());
    return 2;
  }
  // Tested before run, because writing a table over the input would destroy the data set.
  const std::string clash =
      output_overwriting_input({{"-o", command.output}, {"--summary", command.summary}}, {{"the input", command.input}});
  if (!clash.empty()) {
    std::fprintf(stderr, "hapdis-scan haplotypes: %s; expected another file for the output\n", clash.c_str());
    return 2;
  }
  try {
    return run(command);
  } catch (const InputError& error) {
    // An InputError carries its full message, program name included, as in find_locus; a
    // WriteError gets the name put in front below.
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  } catch (const WriteError& error) {
    std::fprintf(stderr, "hapdis-scan haplotypes: %s\n", error.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "hapdis-scan haplotypes: out of memory\n");
    return 1;
  } catch (const std::length_error&) {
    std::fprintf(stderr, "hapdis-scan haplotypes: out of memory (the data need more than memory can hold)\n");
    return 1;
  }
}

}  // namespace hapdis
