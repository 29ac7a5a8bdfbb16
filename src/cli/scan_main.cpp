// hapdis-scan: linkage disequilibrium for every pair of loci of a multi-locus
// data set, written as tables that a program can read.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/merge_command.h"
#include "cli/shard_run.h"
#include "formats/input_error.h"
#include "formats/wide_table.h"
#include "output/scan_tables.h"
#include "output/table_writer.h"
#include "scan/scan.h"

#ifndef HAPDIS_VERSION
#define HAPDIS_VERSION "0"
#endif

namespace hapdis {
namespace {

// Exit statuses: bad input (or a failed write) and a bad command line.
constexpr int EXIT_BAD_INPUT = 1;
constexpr int EXIT_USAGE = 2;

struct ScanCommand {
  std::string input;
  std::string output = "-";
  std::string alleles;
  std::string format = "tsv";
  std::string separator = "auto";
  std::optional<std::string> missing;
  std::string id_column;
  std::string group_column;
  bool phased = false;
  std::vector<std::string> loci;
  std::string pairs_file;
  int threads = 0;
  std::string em = "legacy";
  bool quiet = false;
  std::string shard;
};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

std::size_t locus_index(const Dataset& data, const std::string& name, const std::string& where) {
  for (std::size_t l = 0; l < data.loci.size(); ++l) {
    if (data.loci[l].name == name) return l;
  }
  std::string known;
  for (const LocusData& locus : data.loci) known += (known.empty() ? "" : ", ") + locus.name;
  throw InputError("hapdis-scan: " + where + ": no locus " + name + " in " + data.source +
                   "; its loci are " + known);
}

std::vector<std::pair<std::size_t, std::size_t>> read_pairs_file(const Dataset& data,
                                                                  const std::string& path) {
  std::ifstream file(path);
  if (!file) throw InputError("hapdis-scan: cannot open " + path + ": " + std::strerror(errno));
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::string line;
  for (long number = 1; std::getline(file, line); ++number) {
    for (char& c : line) {
      if (c == ',' || c == '\t' || c == '\r') c = ' ';
    }
    std::istringstream words(line);
    std::string a, b, extra;
    if (!(words >> a)) continue;  // a blank line
    const std::string where = path + " line " + std::to_string(number);
    if (!(words >> b) || (words >> extra)) {
      throw InputError("hapdis-scan: " + where + ": \"" + line +
                       "\"; expected two locus names");
    }
    pairs.emplace_back(locus_index(data, a, where), locus_index(data, b, where));
  }
  return pairs;
}

// The progress line on a terminal: pairs done of all, time taken and left.
class Progress {
 public:
  Progress(std::size_t total, bool shown) : total_(total), shown_(shown) {}
  void update(std::size_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (done != total_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double elapsed = seconds();
    std::fprintf(stderr, "\rhapdis-scan: %zu of %zu pairs, %s", done, total_,
                 clock_time(elapsed).c_str());
    if (done > 0 && done < total_) {
      const double left = elapsed / static_cast<double>(done) * static_cast<double>(total_ - done);
      std::fprintf(stderr, ", about %s left", clock_time(left).c_str());
    }
    std::fprintf(stderr, "\033[K");
    if (done == total_) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  }
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  static std::string clock_time(double seconds) {
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
      std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
      std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
  }

 private:
  std::size_t total_;
  bool shown_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

int run_scan_command(const ScanCommand& command, ShardRun* shard) {
  WideTableOptions read_options;
  read_options.separator = command.separator == "tab"      ? Separator::TAB
                           : command.separator == "comma"  ? Separator::COMMA
                           : command.separator == "blanks" ? Separator::BLANKS
                                                           : Separator::AUTO;
  if (command.missing) read_options.missing_codes = split(*command.missing, ',');
  read_options.id_column = command.id_column;
  read_options.group_column = command.group_column;
  read_options.phased = command.phased;
  const Dataset data = read_wide_table(command.input, read_options);

  std::vector<std::size_t> loci;
  if (command.loci.empty()) {
    for (std::size_t l = 0; l < data.loci.size(); ++l) loci.push_back(l);
  } else {
    for (const std::string& name : command.loci) loci.push_back(locus_index(data, name, "--loci"));
    std::sort(loci.begin(), loci.end());
    loci.erase(std::unique(loci.begin(), loci.end()), loci.end());
  }
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  if (!command.pairs_file.empty()) pairs = read_pairs_file(data, command.pairs_file);
  std::vector<PairJob> jobs = list_pairs(data, loci, pairs);
  if (shard != nullptr) jobs = shard->select(data, jobs);

  ScanSettings settings;
  settings.phased = command.phased;
  settings.threads = command.threads > 0                     ? command.threads
                     : shard != nullptr && shard->threads() > 0 ? shard->threads()
                     : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const TableFormat format = command.format == "jsonl" ? TableFormat::JSONL : TableFormat::TSV;
  const ScanLabels labels{command.em};

  TableWriter pairs_table(command.output, format, pair_columns());
  std::optional<TableWriter> alleles_table;
  if (!command.alleles.empty()) alleles_table.emplace(command.alleles, format, allele_columns());

  Progress progress(jobs.size(), !command.quiet && isatty(STDERR_FILENO) != 0);
  std::size_t problems = 0;
  std::size_t allele_rows_written = 0;
  run_scan(
      data, jobs, settings,
      [&](PairResult&& result) {
        if (!result.problem.empty()) {
          ++problems;
          std::fprintf(stderr, "hapdis-scan: warning: pair %s, %s%s%s was not analysed: %s\n",
                       data.loci[result.job.locus1].name.c_str(),
                       data.loci[result.job.locus2].name.c_str(),
                       result.job.group == ALL_GROUPS ? "" : " in group ",
                       result.job.group == ALL_GROUPS ? ""
                                                      : data.group_names[result.job.group].c_str(),
                       result.problem.c_str());
        }
        pairs_table.write_lines(result.formatted[0]);
        if (alleles_table) {
          alleles_table->write_lines(result.formatted[1]);
          // One line a row: no cell holds a line end (names come from lines, JSON escapes them).
          allele_rows_written += static_cast<std::size_t>(
              std::count(result.formatted[1].begin(), result.formatted[1].end(), '\n'));
        }
      },
      [&](std::size_t done) { progress.update(done); },
      [&](PairResult& result) {
        // Rows are formatted by the threads; the writer only copies bytes.
        result.formatted.assign(2, {});
        result.formatted[0] = pairs_table.line(pair_row(format, data, result, labels));
        if (alleles_table) {
          for (const Row& row : allele_rows(format, data, result)) {
            result.formatted[1] += alleles_table->line(row);
          }
        }
      });
  pairs_table.close();
  if (alleles_table) alleles_table->close();
  if (shard != nullptr) shard->complete(allele_rows_written);
  if (!command.quiet) {
    std::fprintf(stderr, "hapdis-scan: %zu pairs of %zu loci, %zu individuals%s%s, %.1f s\n",
                 jobs.size(), loci.size(), data.individual_ids.size(),
                 data.group_names.empty() ? "" : ", groups: ",
                 data.group_names.empty() ? "" : std::to_string(data.group_names.size()).c_str(),
                 progress.seconds());
  }
  return problems == 0 ? 0 : EXIT_BAD_INPUT;
}

int scan_main(int argc, char** argv) {
  CLI::App app{
      "hapdis-scan: linkage disequilibrium between every pair of loci of a multi-locus data set.\n"
      "Reads a table with one row per individual and each locus in two adjacent columns (PyPop\n"
      ".pop, R write.table exports, BIGDAWG-style, plain A A B B; tab, comma or blanks; plain,\n"
      "gzip or bgzip) and writes one row per pair of loci, and with --alleles one row per pair of\n"
      "alleles, as TSV or JSON Lines. See the README for every column.\n"
      "hapdis-scan merge -o OUT SHARD... joins the tables of a run split with --shard (see\n"
      "hapdis-scan merge --help).",
      "hapdis-scan"};
  app.set_version_flag("--version", std::string("hapdis-scan ") + HAPDIS_VERSION);
  if (argc >= 2 && std::strcmp(argv[1], "merge") == 0) return merge_main(argc - 1, argv + 1);
  ScanCommand command;
  app.add_option("INPUT", command.input, "the data set (- for standard input)")->required();
  app.add_option("-o,--output", command.output, "the pairs table (default: standard output)");
  app.add_option("-a,--alleles", command.alleles, "also write the allele-pairs table to this file");
  app.add_option("-f,--format", command.format, "tsv (default) or jsonl; a name ending in .gz is compressed")
      ->check(CLI::IsMember({"tsv", "jsonl"}));
  app.add_option("--sep", command.separator, "field separator: auto (default), tab, comma, blanks")
      ->check(CLI::IsMember({"auto", "tab", "comma", "blanks"}));
  app.add_option("--missing", command.missing,
                 "comma-separated codes of untyped alleles, in place of the default: empty, 0, 00, "
                 "000, 0000, NA, na, ****, ?, -, .");
  app.add_option("--id-col", command.id_column, "the column of individual identifiers");
  app.add_option("--group-col", command.group_column,
                 "analyse each group (population) of this column on its own");
  app.add_flag("--phased", command.phased,
               "the two columns of a locus are haplotype 1 and haplotype 2: count haplotypes");
  app.add_option("--loci", command.loci, "only these loci (comma-separated)")->delimiter(',');
  app.add_option("--pairs", command.pairs_file, "only the pairs in this file (two locus names a line)");
  app.add_option("-t,--threads", command.threads, "threads (default: all cores)")
      ->check(CLI::Range(1, 4096));
  app.add_option("--em", command.em, "EM: legacy (16 passes from linkage equilibrium)")
      ->check(CLI::IsMember({"legacy"}));
  app.add_flag("-q,--quiet", command.quiet, "no progress line and no summary");
  app.add_option("--shard", command.shard, SHARD_HELP);
  const OptionDefaults defaults = option_defaults(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? 0 : EXIT_USAGE;
  }
  try {
    std::optional<ShardRun> shard;
    if (!command.shard.empty()) {
      try {
        shard.emplace(command.shard, app, defaults, command.input, command.output,
                      command.alleles, command.format);
      } catch (const ShardUsageError& error) {
        std::fprintf(stderr, "hapdis-scan: %s\n", error.what());
        return EXIT_USAGE;
      }
    }
    return run_scan_command(command, shard ? &*shard : nullptr);
  } catch (const InputError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return EXIT_BAD_INPUT;
  } catch (const WriteError& error) {
    std::fprintf(stderr, "hapdis-scan: %s\n", error.what());
    return EXIT_BAD_INPUT;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "hapdis-scan: out of memory\n");
    return EXIT_BAD_INPUT;
  }
}

}  // namespace
}  // namespace hapdis

int main(int argc, char** argv) { return hapdis::scan_main(argc, argv); }
