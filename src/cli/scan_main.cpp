// hapdis-scan: linkage disequilibrium for every pair of loci of a multi-locus
// data set, written as tables that a program can read.
#include <malloc.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "cli/command_line.h"
#include "cli/decay_command.h"
#include "cli/haplotypes_command.h"
#include "cli/plot_command.h"
#include "cli/report_command.h"
#include "run/scan_vcf.h"
#include "scan/pair_input.h"
#include "scan/partial_pair.h"
#include "cli/merge_command.h"
#include "run/shard_run.h"
#include "run/loci_run.h"
#include "output/loci_table.h"
#include "run/blocks_run.h"
#include "exec/executor.h"
#include "exec/processors.h"
#include "model/input_error.h"
#include "model/message.h"
#include "model/usage_error.h"
#include "run/error_exit.h"
#include "formats/wide_table.h"
#include "output/held_pair_rows.h"
#include "output/scan_tables.h"
#include "output/table_writer.h"
#include "scan/scan.h"

#ifndef HAPDIS_VERSION
// The build can define the version; without that, --version prints "hapdis-scan 0".
#define HAPDIS_VERSION "0"
#endif

namespace hapdis {
namespace {

struct ScanCommand {
  std::string input;
  std::string output = "-";
  std::string alleles;
  std::string format = "tsv";
  std::string separator = "auto";
  std::optional<std::string> missing;
  std::string id_column;
  std::string group_column;
  std::string phased = "auto";
  std::string allele_separator = "/";
  VcfCommand vcf;
  std::vector<CLI::Option*> table_options;  // those of wide tables only
  std::vector<std::string> loci;
  std::string pairs_file;
  int threads = 0;
  std::string em = "converge";
  bool partial = false;  // --partial: pairs also over individuals typed at one of their loci
  EmSettings em_settings;  // --em-starts, --em-tol, --em-max-passes
  PermutationSettings permutation;
  std::uint64_t seed = 0;  // --seed: of the EM starts, the permutations and the Hardy-Weinberg draws
  bool quiet = false;
  std::string shard;
  std::optional<std::string> columns_list;  // --columns as given
  std::vector<std::size_t> columns;         // the pairs table's columns, all by default
  std::optional<std::string> min_r2_text;   // --min-r2 as given
  std::optional<double> min_r2;             // --min-r2: only rows with r2 at least this
  std::string loci_table;     // -l: the Hardy-Weinberg tests of each locus
  std::string hwe_genotypes;  // --hwe-genotypes: one row per observed genotype
  LociSettings hwe;           // --hwe-steps, --hwe-se, --hwe-per-allele
  bool no_pairs = false;      // --no-pairs: the loci tables alone
  bool hwe_wanted() const { return !loci_table.empty() || !hwe_genotypes.empty(); }
  std::string blocks;         // --blocks: the haplotype blocks of the two-allele sites
  BlockOptions block_options;  // --blocks-max-kb, --blocks-min-maf, --blocks-strong-lowci, ...
};

// getline yields no last empty field, so a trailing separator adds one by hand: "0,NA," gives "0",
// "NA" and "". An empty text gives no parts at all, not one empty part.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream stream(text);
  while (std::getline(stream, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// The index of the locus of that name, or none.
std::optional<std::size_t> find_locus(const Dataset& data, const std::string& name) {
  for (std::size_t l = 0; l < data.loci.size(); ++l) {
    if (data.loci[l].name == name) return l;
  }
  return std::nullopt;
}

// The locus of that name, or a compound locus A~B of loci of that name,
// added to the data set; none when there is no such locus.
std::optional<std::size_t> find_or_join_locus(Dataset& data, const std::string& name, const std::string& where) {
  if (const std::optional<std::size_t> l = find_locus(data, name)) return l;
  if (name.find('~') == std::string::npos) return std::nullopt;
  const CompoundLocus compound = compound_locus(data, name, MAX_COMPOUND_HAPLOTYPES);
  if (compound.too_many) {
    std::vector<std::string> parts = split(name, '~');
    parts.resize(compound.loci_counted);
    std::string loci;
    for (const std::string& part : parts) loci += (loci.empty() ? "" : ", ") + part;
    throw InputError(where + "the compound locus " + name + " would have " + std::to_string(compound.haplotypes) +
                     " haplotypes that its individuals' genotypes allow at its loci " + loci + "; at most " +
                     std::to_string(MAX_COMPOUND_HAPLOTYPES) + " are held; expected fewer loci or loci of fewer alleles");
  }
  return compound.index;
}

// "no locus X in SOURCE; its loci are A, B, C and 97 more": the first loci
// of a data set that may have a million.
std::string no_locus(const Dataset& data, const std::string& name) {
  std::vector<std::string> names;
  names.reserve(data.loci.size());
  for (const LocusData& locus : data.loci) names.push_back(locus.name);
  // A compound locus names the first of its loci that the data lack.
  std::string missing = name, missing_part = name;
  if (name.find('~') != std::string::npos) {
    for (const std::string& part : split(name, '~')) {
      if (!find_locus(data, part)) {
        missing = part + " (of the compound locus " + name + ")";
        missing_part = part;
        break;
      }
    }
  }
  if (const auto skipped = data.skipped_sites.find(missing_part); skipped != data.skipped_sites.end()) {
    return "the site " + missing + " is left out: " + skipped->second;
  }
  return "no locus " + missing + " in " + data.source + "; its loci are " + name_list(names, 20);
}

// The loci that --loci and the --pairs file name, a compound's loci each.
std::unordered_set<std::string> names_asked_for(const ScanCommand& command) {
  std::unordered_set<std::string> names;
  const auto add = [&](const std::string& name) {
    for (const std::string& part : split(name, '~')) names.insert(part);
  };
  for (const std::string& name : command.loci) add(name);
  if (!command.pairs_file.empty()) {
    std::ifstream file(command.pairs_file);  // unreadable: read_pairs_file says so
    std::string line;
    while (std::getline(file, line)) {
      for (char& c : line) {
        if (c == ',' || c == '\t' || c == '\r') c = ' ';
      }
      std::istringstream words(line);
      for (std::string word; words >> word;) add(word);
    }
  }
  return names;
}

// More pairs than this in a VCF scan without a window earn a warning.
constexpr std::size_t MANY_PAIRS = 10'000'000;

// The pairs of a --pairs file, each named once by two different loci (a pair
// dropped without a word would leave a hole the user never asked for).
struct ListedPairs {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // the loci of each pair, in file order
  std::vector<long> lines;                                 // the line of each
};

ListedPairs read_pairs_file(Dataset& data, const std::string& path) {
  std::ifstream file(path);
  if (!file) throw InputError(message_at({.file = path}) + "cannot open: " + std::strerror(errno));
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<long> lines;
  std::map<std::pair<std::size_t, std::size_t>, long> listed_on;  // each pair, lower locus first: its line
  std::string line;
  for (long number = 1; std::getline(file, line); ++number) {
    for (char& c : line) {
      if (c == ',' || c == '\t' || c == '\r') c = ' ';
    }
    std::istringstream words(line);
    std::string a, b, extra;
    if (!(words >> a)) continue;  // a blank line
    const InputPlace where{.file = path, .line = number};
    if (!(words >> b) || (words >> extra)) {
      throw InputError(found_expected(where, "\"" + line + "\"", "two locus names"));
    }
    const std::optional<std::size_t> first = find_or_join_locus(data, a, message_at(where));
    const std::optional<std::size_t> second = find_or_join_locus(data, b, message_at(where));
    if (!first || !second) throw inconsistent_input(message_at(where) + no_locus(data, first ? b : a));
    if (first == second) {
      throw InputError(message_at(where) + "\"" + line + "\" pairs locus " + a +
                       " with itself; expected two different loci");
    }
    if (share_a_locus(data, *first, *second)) {
      throw InputError(message_at(where) + "\"" + line + "\" pairs a compound locus with one of its own loci; "
                       "expected loci apart");
    }
    const auto [seen, added] = listed_on.emplace(std::minmax(*first, *second), number);
    if (!added) {
      throw inconsistent_input(message_at(where) + "the pair " + a + ", " + b + " is listed already on line " +
                               std::to_string(seen->second) + "; expected each pair once");
    }
    pairs.emplace_back(*first, *second);
    lines.push_back(number);
  }
  // No pairs would mean every pair to list_pairs.
  if (pairs.empty()) throw InputError(message_at({.file = path}) + "no pair listed; expected two locus names a line");
  return {std::move(pairs), std::move(lines)};
}

// A warning for the pairs of a --pairs file that the run leaves out, a
// locus outside --loci or the two sites beyond the window, with the first of
// each; nothing when every listed pair is analysed. A filter the user chose,
// so the run goes on, but the table's missing rows are said.
void warn_left_out_pairs(const Dataset& data, const std::string& path, const ListedPairs& listed,
                         const std::vector<std::size_t>& loci, const std::vector<PairJob>& jobs) {
  std::vector<std::pair<std::size_t, std::size_t>> analysed;
  analysed.reserve(jobs.size());
  for (const PairJob& job : jobs) analysed.emplace_back(std::minmax(job.locus1, job.locus2));
  std::sort(analysed.begin(), analysed.end());
  std::size_t outside_loci = 0, beyond_window = 0;
  std::string first_outside, first_beyond;
  for (std::size_t k = 0; k < listed.pairs.size(); ++k) {
    const auto [a, b] = listed.pairs[k];
    if (std::binary_search(analysed.begin(), analysed.end(), std::make_pair(std::min(a, b), std::max(a, b)))) continue;
    const auto in_loci = [&](std::size_t l) { return std::binary_search(loci.begin(), loci.end(), l); };
    const std::string where = "line " + std::to_string(listed.lines[k]) + ": " + data.loci[a].name + " " +
                              data.loci[b].name;
    if (!in_loci(a) || !in_loci(b)) {
      if (outside_loci++ == 0) first_outside = where;
    } else if (beyond_window++ == 0) {
      first_beyond = where;
    }
  }
  if (outside_loci + beyond_window == 0) return;
  std::string parts;
  if (outside_loci > 0)
    parts += std::to_string(outside_loci) + " with a locus outside --loci (the first on " + first_outside + ")";
  if (beyond_window > 0) {
    if (!parts.empty()) parts += ", ";
    parts += std::to_string(beyond_window) + " beyond the window (the first on " + first_beyond + ")";
  }
  const std::size_t left_out = outside_loci + beyond_window;
  std::fprintf(stderr, "hapdis-scan: warning: %s: %zu of its %zu pairs %s not analysed: %s\n", path.c_str(), left_out,
               listed.pairs.size(), left_out == 1 ? "is" : "are", parts.c_str());
}

// An output (-o, -a, a shard's manifest) that would overwrite one of the
// run's input files, as a message; empty when none does. Compared by device
// and inode, so that hard links and symbolic links count; a table is written
// under NAME.partial and then renamed to NAME. A name that does not exist yet
// is no input.
std::string output_among_inputs(const ScanCommand& command) {
  std::vector<NamedFile> outputs = {{"-o", command.output}, {"-a", command.alleles}, {"-l", command.loci_table},
                                    {"--hwe-genotypes", command.hwe_genotypes}, {"--blocks", command.blocks}};
  if (!command.shard.empty() && command.output != "-") {
    outputs.push_back({"the shard manifest", manifest_path(command.output)});
  }
  const std::string clash = output_overwriting_input(
      outputs, {{"the input", command.input}, {"the --pairs file", command.pairs_file},
                {"the --samples file", command.vcf.samples_file}});
  return clash.empty() ? clash : clash + "; expected another file for the output";
}

// Two tables of a run, one of them a loci table, that would be written to
// one place, as a message; empty when none are. (-o and -a are checked
// before; with --no-pairs, -o is not written.)
std::string loci_tables_clash(const ScanCommand& command) {
  const std::vector<NamedFile> tables = {{"-o", command.no_pairs ? std::string() : command.output},
                                         {"-a", command.alleles},
                                         {"-l", command.loci_table},
                                         {"--hwe-genotypes", command.hwe_genotypes},
                                         {"--blocks", command.blocks}};
  for (std::size_t b = 2; b < tables.size(); ++b) {
    for (std::size_t a = 0; a < b; ++a) {
      if (tables[a].name.empty() || tables[b].name.empty()) continue;
      if (same_destination(tables[a].name, tables[b].name)) {
        return tables[a].role + " and " + tables[b].role + " both name " +
               (tables[a].name == "-" ? "standard output" : tables[a].name) + "; expected two different files";
      }
    }
  }
  return "";
}

// The progress line on a terminal: pairs done of all, time taken and left;
// with permutations the time left follows the permutations done (at most
// total_permutations, fewer after adaptive stops). A total of 0 is not known
// before the end (a streamed file): the line says the pairs done and the time
// taken, and finish ends it.
class Progress {
 public:
  // The counter is only pointed to, so it must live longer than this object. Without a counter, or
  // with total_permutations 0, the time left follows the pairs alone.
  Progress(std::size_t total, bool shown, const std::atomic<std::uint64_t>* permutations = nullptr,
           std::uint64_t total_permutations = 0)
      : total_(total), shown_(shown), permutations_(permutations),
        total_permutations_(total_permutations) {}
  // Redraws the line in place: \r goes back to its start and \033[K clears what a longer earlier
  // text left behind. The newline comes only when done reaches a known total.
  void update(std::size_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // Draws at most four times a second, but lets the last call of a known total through, or the
    // line could stop short of the full count and would never get its newline.
    if (done != total_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double elapsed = seconds();
    if (total_ == 0) {
      std::fprintf(stderr, "\rhapdis-scan: %zu pairs, %s\033[K", done, clock_time(elapsed).c_str());
      std::fflush(stderr);
      return;
    }
    std::fprintf(stderr, "\rhapdis-scan: %zu of %zu pairs", done, total_);
    // total_ is above 0 here, since the branch for an unknown total has returned, so the division
    // is defined.
    double share = static_cast<double>(done) / static_cast<double>(total_);
    if (permutations_ && total_permutations_ > 0) {
      // The scan threads may be adding to the counter meanwhile; a relaxed load is enough because
      // the number is only displayed and orders no other data.
      const std::uint64_t run = permutations_->load(std::memory_order_relaxed);
      std::fprintf(stderr, ", %llu of %llu permutations", static_cast<unsigned long long>(run),
                   static_cast<unsigned long long>(total_permutations_));
      // The larger share wins. With 10 of 100 pairs but 300 of 1000 permutations done, the share
      // is 0.3, not 0.1. When adaptive stops keep the permutations below their total, the share of
      // pairs takes over towards the end.
      share = std::max(share, static_cast<double>(run) / static_cast<double>(total_permutations_));
    }
    std::fprintf(stderr, ", %s", clock_time(elapsed).c_str());
    if (done < total_ && share > 0) {
      // The elapsed time divided by the share estimates the whole run: 60 s at a share of 0.3
      // means 200 s in all, so 140 s, shown as 2:20, are left.
      const double left = elapsed / share * (1 - share);
      std::fprintf(stderr, ", about %s left", clock_time(left).c_str());
    }
    std::fprintf(stderr, "\033[K");
    if (done == total_) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  }
  // For a total of 0 only. Clearing last_ gets the final count past the 250 ms limit, and the
  // newline is written here because update leaves it out when the total is unknown.
  void finish(std::size_t done) {
    if (!shown_) return;
    last_ = {};
    update(done);
    std::fprintf(stderr, "\n");
  }
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  // Rounds to whole seconds before splitting them, so 59.6 s becomes 1:00 and not 0:60. From an
  // hour on the hours are added: 3725 s gives 1:02:05.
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
  const std::atomic<std::uint64_t>* permutations_;
  std::uint64_t total_permutations_;
  // Time runs from construction. The reading of a whole data set comes before that and is not in
  // the times shown; the blocks of a streamed file are read later and are.
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

int scan_threads(const ScanCommand& command, const ShardRun* shard) {
  return command.threads > 0                          ? command.threads
         : shard != nullptr && shard->threads() > 0 ? shard->threads()
                                                    : usable_processors();
}

Dataset read_wide_table_input(const ScanCommand& command, Executor& executor) {
  WideTableOptions read_options;
  read_options.separator = command.separator == "tab"      ? Separator::TAB
                           : command.separator == "comma"  ? Separator::COMMA
                           : command.separator == "blanks" ? Separator::BLANKS
                                                           : Separator::AUTO;
  if (command.missing) read_options.missing_codes = split(*command.missing, ',');
  read_options.id_column = command.id_column;
  read_options.group_column = command.group_column;
  read_options.phased = command.phased == "yes";
  read_options.allele_separator = command.allele_separator;
  read_options.threads = executor.threads();
  read_options.executor = &executor;
  return read_wide_table(command.input, read_options);
}

// The pairs of the whole data set at once: the loci of --loci, the pairs of
// --pairs, within the window when one was given; a shard's part of them.
SiteBlock whole_data_set(Dataset data, const ScanCommand& command, ShardRun* shard) {
  for (const std::string& warning : data.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  // The pairs first: their compound loci (A~B) join the data set's loci.
  ListedPairs listed;
  if (!command.pairs_file.empty()) listed = read_pairs_file(data, command.pairs_file);
  std::vector<std::size_t> loci;
  if (command.loci.empty()) {
    for (std::size_t l = 0; l < data.loci.size(); ++l) loci.push_back(l);
  } else {
    // A name that the data do not hold makes the command line wrong, as
    // --loci naming one locus does.
    for (const std::string& name : command.loci) {
      const std::optional<std::size_t> locus = find_or_join_locus(data, name, "hapdis-scan: --loci: ");
      if (!locus) throw UsageError("hapdis-scan: --loci: " + no_locus(data, name));
      loci.push_back(*locus);
    }
    std::sort(loci.begin(), loci.end());
    loci.erase(std::unique(loci.begin(), loci.end()), loci.end());
    if (loci.size() < 2) {
      throw UsageError("hapdis-scan: --loci names 1 locus (" + data.loci[loci[0]].name + "); expected at least two");
    }
  }
  for (const LocusData& locus : data.loci) {
    if (locus.members.empty()) continue;
    if (command.em == "legacy") {
      throw UsageError("hapdis-scan: the compound locus " + locus.name + " needs --em converge (its loci are estimated jointly)");
    }
  }
  // An empty table is what was asked for (a region of one site, say), but
  // never without a word.
  if (data.loci.size() < 2 && !command.no_pairs) {
    std::fprintf(stderr, "hapdis-scan: warning: no pair of loci to analyse: %s has %zu %s\n", data.source.c_str(),
                 data.loci.size(), data.loci.size() == 1 ? ("locus (" + data.loci[0].name + ")").c_str() : "loci");
  }
  SiteBlock block;
  if (!command.no_pairs) {
    block.jobs = list_pairs(data, loci, listed.pairs, command.vcf.window());
    if (!command.pairs_file.empty()) warn_left_out_pairs(data, command.pairs_file, listed, loci, block.jobs);
  }
  if (shard != nullptr) block.jobs = shard->select(data, block.jobs, command.vcf.window());
  block.firsts = loci.size();
  block.data = std::move(data);
  return block;
}

// The data of a run block after block (SiteBlock::firsts counting its loci):
// the whole data set at once, or a VCF read a window at a time. The next
// block is read while the threads analyse the current one.
using NextBlock = std::function<bool(SiteBlock&)>;

// total_pairs is 0 when not known before the end; input_done is called once the
// last block was read.
// A shard (shard not null) writes its rows as they come with NA q-values,
// which merge fills over the rows of every shard.
int run_scan_command(const NextBlock& next_block, std::size_t total_pairs, const ScanCommand& command,
                     ShardRun* shard, Executor& executor, const std::function<void()>& input_done = {}) {
  ScanSettings settings;
  settings.phased = command.phased != "no";
  if (command.em == "converge") {
    settings.em = command.em_settings;
    settings.em->seed = command.seed;
    settings.partial = command.partial;
  }
  settings.threads = executor.threads();
  settings.executor = &executor;
  // A pairs table of cheap columns alone (r2, D', positions), without the
  // tables of alleles and permutations that read the rest: only what it shows.
  if (!command.no_pairs && command.alleles.empty() && command.permutation.permutations == 0 &&
      ld_columns_only(command.columns)) {
    settings.scope = AnalysisScope::LD;
  }
  std::atomic<std::uint64_t> permutations_done{0};
  settings.permutation = command.permutation;
  settings.permutation.seed = command.seed;
  settings.permutations_done = &permutations_done;
  const TableFormat format = command.format == "jsonl" ? TableFormat::JSONL : TableFormat::TSV;
  const ScanLabels labels{command.em};

  std::optional<TableWriter> pairs_table;
  if (!command.no_pairs) pairs_table.emplace(command.output, format, pair_columns(command.columns));
  std::optional<TableWriter> alleles_table;
  if (!command.alleles.empty()) alleles_table.emplace(command.alleles, format, allele_columns());
  std::optional<TableWriter> loci_table, genotype_table;
  if (!command.loci_table.empty()) loci_table.emplace(command.loci_table, format, loci_columns());
  if (!command.hwe_genotypes.empty()) genotype_table.emplace(command.hwe_genotypes, format, hwe_genotype_columns());
  LociSettings hwe = command.hwe;
  hwe.hwe.seed = command.seed;

  Progress progress(total_pairs, !command.quiet && isatty(STDERR_FILENO) != 0, &permutations_done,
                    total_pairs * static_cast<std::uint64_t>(command.permutation.permutations));
  std::optional<HeldPairRows> pair_rows;  // held to the end for the q-values across all pairs
  if (shard == nullptr && pairs_table && HeldPairRows::forms_qvalues(pair_columns(command.columns))) {
    pair_rows.emplace(*pairs_table, format, pair_columns(command.columns));
    // The rows that go to the temporary file are written on another thread
    // than the one that hands on the pairs' rows.
    pair_rows->write_beside([&executor](std::function<void()> task) {
      const auto writing = std::make_shared<Executor::Background>(executor, std::move(task));
      return std::function<void()>([writing] { writing->join(); });
    });
  }
  std::size_t problems = 0;
  std::size_t not_converged = 0;
  std::size_t tied = 0;             // pairs whose EM has several maxima of equal likelihood
  std::string first_tied;
  std::size_t untyped = 0;          // pairs without a complete individual
  std::string first_untyped;
  std::size_t allele_rows_written = 0;
  std::size_t loci_rows_written = 0, genotype_rows_written = 0;
  std::size_t pairs_written = 0;
  std::size_t pairs_done = 0, loci_scanned = 0, individuals = 0, groups = 0;
  // What a worker makes of a result: its pairs row and its allele rows, so
  // that the writer only copies bytes.
  struct Rows {
    PairJob job;               // the pair
    std::string problem;       // why it was not analysed; empty when it was
    bool untyped = false;      // analysed, without a complete individual
    bool not_converged = false;  // the converged EM's kept start reached its pass limit
    bool tied = false;         // the EM has several maxima of equal likelihood
    bool written = true;  // r2 reaches --min-r2
    std::string pair;                // the pairs row's line
    std::vector<double> p_values;    // its p-values for the q-values (HeldPairRows::p_values)
    std::string alleles;
    std::size_t allele_lines = 0;
  };
  SiteBlock block;
  for (bool more = next_block(block); more;) {
    SiteBlock following;
    bool read_more = false;
    Executor::Background reading(executor, [&] { read_more = next_block(following); });
    if (command.no_pairs) block.jobs.clear();
    const Dataset& data = block.data;
    if (command.hwe_wanted()) {
      // The block's first sites (its others come again as first sites of a
      // later block), or the loci of --loci.
      std::vector<std::size_t> hwe_loci;
      if (command.loci.empty()) {
        for (std::size_t l = 0; l < block.firsts; ++l) {
          if (data.loci[l].members.empty()) hwe_loci.push_back(l);
        }
      } else {
        for (const std::string& name : command.loci) {
          const std::optional<std::size_t> l = find_locus(data, name);
          if (!l) throw UsageError("hapdis-scan: --loci: " + no_locus(data, name));
          if (data.loci[*l].members.empty()) hwe_loci.push_back(*l);  // a compound locus has no genotypes of its own
        }
        std::sort(hwe_loci.begin(), hwe_loci.end());
        hwe_loci.erase(std::unique(hwe_loci.begin(), hwe_loci.end()), hwe_loci.end());
      }
      if (shard != nullptr) hwe_loci = shard->own_loci(hwe_loci);
      const LociRowsWritten written = write_loci_rows(data, hwe_loci, hwe, executor, format,
                                                      loci_table ? &*loci_table : nullptr,
                                                      genotype_table ? &*genotype_table : nullptr);
      loci_rows_written += written.loci;
      genotype_rows_written += written.genotypes;
    }
    run_scan_prepared<Rows>(
        data, block.jobs, settings,
        [&](const PairResult& result, Rows& rows) {
          rows.job = result.job;
          rows.problem = result.problem;
          rows.untyped = result.problem.empty() && result.n_complete == 0;
          rows.not_converged = result.analysed && result.analysis.em && result.analysis.em->converge &&
                               !result.analysis.em->converged;
          rows.tied = result.analysed && result.analysis.em && result.analysis.em->maxima > 1;
          rows.pair.clear();  // the slot's buffers are reused
          rows.alleles.clear();
          rows.allele_lines = 0;
          // A shard writes every row: merge forms the q-values over them all and then selects.
          rows.written = !command.min_r2 || shard != nullptr || pair_number("r2", data, result) >= *command.min_r2;
          // The line is formatted here, on the worker's thread, unless it is
          // not written: only its p-values are then needed.
          if (rows.written) pairs_table->append_line(rows.pair, pair_row(format, data, result, labels, command.columns));
          if (pair_rows) pair_rows->p_values(data, result, rows.p_values);
          if (alleles_table && rows.written) {
            const std::vector<Row> allele_rows_of_pair = allele_rows(format, data, result);
            for (const Row& row : allele_rows_of_pair) alleles_table->append_line(rows.alleles, row);
            rows.allele_lines = allele_rows_of_pair.size();
          }
        },
        [&](Rows& rows) {
          const PairJob& job = rows.job;
          if (!rows.problem.empty()) {
            ++problems;
            std::fprintf(stderr, "hapdis-scan: pair %s, %s%s%s was not analysed: %s\n",
                         data.loci[job.locus1].name.c_str(), data.loci[job.locus2].name.c_str(),
                         job.group == ALL_GROUPS ? "" : " in group ",
                         job.group == ALL_GROUPS ? "" : data.group_names[job.group].c_str(), rows.problem.c_str());
          }
          if (rows.untyped && untyped++ == 0) {
            first_untyped = data.loci[job.locus1].name + ", " + data.loci[job.locus2].name;
            if (job.group != ALL_GROUPS) first_untyped += " in group " + data.group_names[job.group];
          }
          if (rows.not_converged) ++not_converged;
          if (rows.tied && tied++ == 0) {
            first_tied = data.loci[job.locus1].name + ", " + data.loci[job.locus2].name;
            if (job.group != ALL_GROUPS) first_tied += " in group " + data.group_names[job.group];
          }
          pairs_written += rows.written ? 1 : 0;
          if (pair_rows && !rows.written) {
            pair_rows->add_unwritten(rows.p_values);
          } else if (pair_rows) {
            pair_rows->add(rows.pair, rows.p_values);
          } else if (rows.written) {
            pairs_table->write_lines(rows.pair);
          }
          if (alleles_table) {
            alleles_table->write_lines(rows.alleles);
            allele_rows_written += rows.allele_lines;
          }
        },
        [&](std::size_t done) { progress.update(pairs_done + done); });
    pairs_done += block.jobs.size();
    loci_scanned += block.firsts;
    individuals = data.individual_ids.size();
    groups = data.group_names.size();
    reading.join();
    more = read_more;
    block = std::move(following);
  }
  if (total_pairs == 0) progress.finish(pairs_done);
  if (input_done) input_done();
  if (problems > 0) {
    // A table with a pair missing would look whole: none is written, and a
    // shard's manifest keeps saying that its run did not complete.
    // Each such pair's tables would not fit in memory.
    throw Error(ErrorKind::OUT_OF_MEMORY, std::to_string(problems) + (problems == 1 ? " pair was" : " pairs were") +
                                              " not analysed; no table written");
  }
  if (pair_rows) {
    // Every row's q-values are known now: the rows are rewritten on all threads, written in order.
    pair_rows->write(
        *pairs_table,
        [&](std::size_t in_flight, const std::function<bool(HeldPairRows::Chunk&)>& next,
            const std::function<void(HeldPairRows::Chunk&)>& work,
            const std::function<void(HeldPairRows::Chunk&)>& done) {
          executor.ordered<HeldPairRows::Chunk>(in_flight, next, work, done);
        },
        2 * static_cast<std::size_t>(executor.threads()),
        [&](std::vector<std::pair<double, std::size_t>>& order) { executor.sort(order); });
  }
  close_together({pairs_table ? &*pairs_table : nullptr, alleles_table ? &*alleles_table : nullptr,
                  loci_table ? &*loci_table : nullptr, genotype_table ? &*genotype_table : nullptr});
  if (untyped > 0) {
    std::fprintf(stderr,
                 "hapdis-scan: warning: %zu pair%s no individual typed at all four alleles (statistics NA); "
                 "the first: %s\n",
                 untyped, untyped == 1 ? " has" : "s have", first_untyped.c_str());
  }
  if (not_converged > 0) {
    std::fprintf(stderr,
                 "hapdis-scan: warning: in %zu pairs the best EM start reached --em-max-passes %d "
                 "before converging (em_converged 0)\n",
                 not_converged, command.em_settings.max_passes);
  }
  if (shard != nullptr) shard->complete(allele_rows_written, loci_rows_written, genotype_rows_written);
  if (!command.quiet) {
    const std::string of_shard =
        shard == nullptr ? std::string()
                         : " (shard " + std::to_string(shard->spec().k) + " of " + std::to_string(shard->spec().n) +
                               ", of " + std::to_string(shard->pairs_in_run()) + " in the run)";
    std::string selected;
    if (command.min_r2 && shard == nullptr) {
      selected = "; " + std::to_string(pairs_written) + " of " + std::to_string(pairs_done) +
                 " pairs written (r2 >= " + shortest_double(*command.min_r2) + ")";
    } else if (command.min_r2) {
      selected = "; every row written, merge keeps those with r2 >= " + shortest_double(*command.min_r2);
    }
    // Pairs whose EM reached maxima of equal likelihood at different
    // haplotype frequencies: their statistics are those of one of them.
    const std::string ties = tied == 0 ? std::string()
                                       : ", " + std::to_string(tied) + " with tied EM maxima (" + first_tied +
                                             (tied > 1 ? ", ..." : "") + "; see global_dprime_range)";
    std::fprintf(stderr, "hapdis-scan: %zu %s%s of %zu %s, %zu individuals%s%s%s, %.1f s%s\n",
                 pairs_done, pairs_done == 1 ? "pair" : "pairs", of_shard.c_str(), loci_scanned,
                 loci_scanned == 1 ? "locus" : "loci", individuals, groups == 0 ? "" : ", groups: ",
                 groups == 0 ? "" : std::to_string(groups).c_str(), ties.c_str(), progress.seconds(),
                 selected.c_str());
  }
  return 0;
}

// Why a permutation option given would have no effect, or "".
std::string permutation_options_unused(const CLI::App& app, const ScanCommand& command) {
  for (const char* name : {"--perm-adaptive", "--perm-starts"}) {
    if (app.count(name) > 0 && command.permutation.permutations == 0) {
      return std::string(name) + " needs --permutations N (N > 0)";
    }
  }
  if (app.count("--perm-starts") > 0 && command.em == "legacy") {
    return "--perm-starts applies to --em converge only (the legacy EM has one start)";
  }
  if (command.partial && command.em == "legacy") {
    return "--partial needs --em converge (the legacy EM takes only individuals typed at both loci)";
  }
  return "";
}

// The arguments for CLI11, last first as its parse takes them, with a bare
// --phased written as --phased=yes. --phased takes the next argument as its
// value only when that is auto, yes or no: "--phased data.tsv" reads data.tsv.
std::vector<std::string> with_phased_value(int argc, char** argv) {
  std::vector<std::string> args;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::string_view next = i + 1 < argc ? argv[i + 1] : "";
    const bool has_value = next == "auto" || next == "yes" || next == "no";
    args.emplace_back(!options_end && arg == "--phased" && !has_value ? "--phased=yes" : arg);
    if (arg == "--") options_end = true;
    if (!options_end && arg == "--phased" && has_value) args.emplace_back(argv[++i]);
  }
  std::reverse(args.begin(), args.end());
  return args;
}

// The pairs-table columns of --columns (all of them without it) and the value
// of --min-r2; a choice the run cannot honour is a UsageError.
void choose_columns(ScanCommand& command) {
  if (command.min_r2_text) command.min_r2 = min_r2_value(*command.min_r2_text);
  command.columns = all_pair_columns();
  if (command.columns_list) {
    const PairColumnChoice choice = choose_pair_columns(split(*command.columns_list, ','));
    if (!choice.problem.empty()) throw UsageError("hapdis-scan: --columns " + *command.columns_list + ": " + choice.problem);
    command.columns = choice.columns;
  }
  if (command.min_r2 && !command.shard.empty()) {
    // merge selects the rows of the shards by their r2, and the allele rows by their pair.
    const std::vector<std::string> names = pair_columns(command.columns);
    for (const char* needed : {"locus1", "locus2", "group", "r2"}) {
      if (std::find(names.begin(), names.end(), needed) == names.end())
        throw UsageError(std::string("hapdis-scan: --min-r2 with --shard needs ") + needed +
                         " among --columns: merge selects the rows by it");
    }
  }
}

// The options of the loci tables that this run cannot honour: a UsageError.
void check_loci_options(const CLI::App& app, const ScanCommand& command) {
  if (const std::string clash = loci_tables_clash(command); !clash.empty()) throw UsageError("hapdis-scan: " + clash);
  for (const char* name : {"--hwe-steps", "--hwe-se", "--hwe-per-allele"}) {
    if (app.count(name) > 0 && !command.hwe_wanted())
      throw UsageError(std::string("hapdis-scan: ") + name + " needs --loci-table FILE or --hwe-genotypes FILE");
  }
  if (app.count("--hwe-per-allele") > 0 && command.loci_table.empty())
    throw UsageError("hapdis-scan: --hwe-per-allele adds rows to the loci table: it needs --loci-table FILE");
  for (const char* name : {"--blocks-max-kb", "--blocks-min-maf", "--blocks-strong-lowci", "--blocks-strong-highci",
                           "--blocks-recomb-highci", "--blocks-inform-frac"}) {
    if (app.count(name) > 0 && command.blocks.empty())
      throw UsageError(std::string("hapdis-scan: ") + name + " is a rule of the blocks: it needs --blocks FILE");
  }
  if (!command.blocks.empty() && !command.shard.empty())
    throw UsageError("hapdis-scan: --blocks is not written by a shard; run it without --shard (it takes one pass "
                     "over the sites)");
  if (command.no_pairs) {
    if (!command.hwe_wanted() && command.blocks.empty())
      throw UsageError(
          "hapdis-scan: --no-pairs leaves nothing to write: add --loci-table FILE, --hwe-genotypes FILE or --blocks FILE");
    for (const char* name : {"--output", "--alleles", "--pairs", "--permutations", "--columns", "--min-r2"}) {
      if (app.count(name) > 0)
        throw UsageError(std::string("hapdis-scan: ") + name + " concerns pairs, and --no-pairs analyses none");
    }
  }
  if (command.no_pairs && !command.shard.empty())
    throw UsageError("hapdis-scan: --shard with --no-pairs: a shard's manifest lies beside its pairs table "
                     "(-o FILE); shard the run with its pairs, or run the loci tables without --shard");
}

// The run of a parsed command line; errors reach the caller as exceptions.
int run_scan(const CLI::App& app, const ScanCommand& command, const OptionDefaults& defaults) {
  if (!command.alleles.empty() && same_destination(command.output, command.alleles)) {
    throw UsageError("hapdis-scan: -o and -a both name " +
                     (command.output == "-" ? std::string("standard output") : command.output) +
                     "; expected two different files");
  }
  if (const std::string clash = output_among_inputs(command); !clash.empty()) {
    throw UsageError("hapdis-scan: " + clash);
  }
  if (const std::string unused = permutation_options_unused(app, command); !unused.empty()) {
    throw UsageError("hapdis-scan: " + unused);
  }
  std::optional<ShardRun> shard;
  if (!command.shard.empty()) {
    shard.emplace(command.shard, app, defaults, command.input, command.output, command.alleles, command.format,
                  command.loci_table, command.hwe_genotypes);
  }
  // The run's threads, made once: the reader's and the pairs' steps run on them.
  const int asked = scan_threads(command, shard ? &*shard : nullptr);
  Executor executor(asked);
  if (executor.threads() < asked) {
    std::fprintf(stderr,
                 "hapdis-scan: warning: %d threads asked for, %d could be started (too little memory for "
                 "their stacks?); the run goes on with %d\n",
                 asked, executor.threads(), executor.threads());
  }
  const bool vcf = reads_as_vcf(command.input);
  const std::string misplaced = first_given(vcf ? command.table_options : command.vcf.options);
  if (!misplaced.empty()) {
    throw UsageError("hapdis-scan: " + misplaced + " applies to " + (vcf ? "wide tables" : "VCF/BCF input") +
                     " only, and " + command.input + " is " + (vcf ? "a VCF/BCF file" : "read as a wide table"));
  }
  VcfOptions vcf_read = vcf_options(command.vcf, command.phased);
  // Loci asked for by name that a filter left out are named as such.
  vcf_read.noted_names = names_asked_for(command);
  if (!command.blocks.empty() && !vcf)
    throw UsageError("hapdis-scan: --blocks needs a VCF or BCF: blocks lie along the positions of its sites, and " +
                     command.input + " is read as a wide table");
  // The blocks table is written before the pairs and takes its name after
  // them, once the run has succeeded.
  std::optional<TableWriter> blocks_table;
  const auto write_blocks_of = [&](const Dataset& data) {
    blocks_table.emplace(command.blocks, command.format == "jsonl" ? TableFormat::JSONL : TableFormat::TSV,
                         block_columns());
    EmSettings em = command.em_settings;
    em.seed = command.seed;
    const BlocksWritten written = write_blocks(data, command.block_options, em, executor, *blocks_table);
    blocks_table->finish();
    if (!command.quiet)
      std::fprintf(stderr, "hapdis-scan: %zu blocks among %zu sites (%zu pairs compared)\n", written.blocks,
                   written.sites, written.pairs);
  };
  const auto with_blocks = [&](int status) {
    if (status == 0 && blocks_table) blocks_table->commit();
    return status;
  };
  // Without pairs, the loci tables alone read the file a site at a time (the
  // blocks need the whole data set, which then gives the loci tables too).
  const bool sites_alone = command.no_pairs && command.blocks.empty();
  if (vcf && (command.vcf.window().any() || sites_alone) && command.loci.empty() && command.pairs_file.empty()) {
    if (!command.blocks.empty()) write_blocks_of(read_vcf_input(command.input, vcf_read, true));
    // A window without --loci or --pairs: the file is read a window at a time.
    // A shard first counts every site's pairs, to know where its own run of
    // first sites begins and ends. Without pairs (--no-pairs, never a shard)
    // a window of one site: each site is read once, with no pair to list, and
    // only a block of sites is held, not the whole file.
    const ScanWindow window = command.no_pairs ? ScanWindow{.bases = std::nullopt, .sites = 1} : command.vcf.window();
    std::optional<VcfShardSites> sites;
    std::uint64_t shard_pairs = 0;
    if (shard) {
      const std::vector<FirstSitePairs> pairs_of_sites =
          count_vcf_window_pairs(command.input, vcf_read, window, !command.quiet && isatty(STDERR_FILENO) != 0);
      const ShardSites held = shard->select_sites(pairs_of_sites, window);
      sites = VcfShardSites{"shard " + std::to_string(shard->spec().k) + " of " + std::to_string(shard->spec().n),
                            held.first_site, held.sites, pairs_of_sites.size()};
      shard_pairs = held.pairs;
    }
    // Blocks of about 1,024 pairs a thread: each block sets up its run and
    // drains the pipeline at its end, which 256 a thread paid too often on
    // pairs of a microsecond or two.
    StreamedVcf stream(command.input, vcf_read, window,
                       1024 * static_cast<std::size_t>(scan_threads(command, shard ? &*shard : nullptr)), sites,
                       &executor);
    return with_blocks(run_scan_command([&](SiteBlock& block) { return stream.next(block); }, shard_pairs, command,
                                        shard ? &*shard : nullptr, executor, [&] { stream.report(command.quiet); }));
  }
  std::optional<SiteBlock> whole(whole_data_set(
      vcf ? read_vcf_input(command.input, vcf_read, command.quiet) : read_wide_table_input(command, executor),
      command, shard ? &*shard : nullptr));
  if (!command.blocks.empty()) write_blocks_of(whole->data);
  const std::size_t total_pairs = whole->jobs.size();
  // Every pair of a chromosome is rarely what a VCF's user meant: say so
  // before the work when it is many (12 GB of rows on chr22), and go on.
  if (vcf && !command.vcf.window().any() && command.pairs_file.empty() && total_pairs > MANY_PAIRS) {
    std::fprintf(stderr,
                 "hapdis-scan: warning: %s: %zu pairs to analyse, every pair of its %zu sites (a row each); "
                 "--window-kb KB or --window-sites N keeps the pairs of nearby sites\n",
                 whole->data.source.c_str(), total_pairs, whole->data.loci.size());
  }
  return with_blocks(run_scan_command(
      [&](SiteBlock& block) {
        if (!whole) return false;
        block = std::move(*whole);
        whole.reset();
        return true;
      },
      total_pairs, command, shard ? &*shard : nullptr, executor));
}

int scan_main(int argc, char** argv) {
  CLI::App app{
      "hapdis-scan: linkage disequilibrium between every pair of loci of a multi-locus data set.\n"
      "Reads a table with one row per individual and each locus in two adjacent columns (PyPop\n"
      ".pop, R write.table exports, BIGDAWG-style, plain A A B B) or in one column of A/B cells\n"
      "(adegenet's genind2df); tab, comma or blanks; plain, gzip or bgzip; or a VCF (plain or\n"
      "bgzip) or BCF, each record one locus with all its alleles (recognised from the content),\n"
      "and writes one row per pair of loci, and with\n"
      "--alleles one row per pair of alleles, as TSV or JSON Lines. docs/scan.md (installed in\n"
      "share/doc/hapdis/docs) describes every column.\n"
      "hapdis-scan merge -o OUT SHARD... joins the tables of a run split with --shard (see\n"
      "hapdis-scan merge --help). hapdis-scan haplotypes --loci A,B,C INPUT estimates the\n"
      "haplotypes of several loci (see hapdis-scan haplotypes --help).",
      "hapdis-scan"};
  app.footer("Pictures of the tables: hapdis-scan plot TABLE -o FILE.svg (see hapdis-scan plot --help).\n"
             "hapdis FILE's report of one pair: hapdis-scan report --pair A,B DATA (see hapdis-scan report --help).\n"
             "LD decay with distance: hapdis-scan decay PAIRS_TABLE (see hapdis-scan decay --help).\n"
             "Exit status: 0 all tables written, 1 bad input or a table that could not be written,\n"
             "2 a bad command line.");
  app.set_version_flag("--version", std::string("hapdis-scan ") + HAPDIS_VERSION);
  if (argc >= 2 && std::strcmp(argv[1], "merge") == 0) return merge_main(argc - 1, argv + 1);
  if (argc >= 2 && std::strcmp(argv[1], "haplotypes") == 0) return haplotypes_main(argc - 1, argv + 1);
  ScanCommand command;
  app.add_option("INPUT", command.input, "the data set (- for standard input)")->required();
  app.add_option("-o,--output", command.output, "the pairs table (default: standard output)");
  app.add_option("-a,--alleles", command.alleles, "also write the allele-pairs table to this file");
  app.add_option("-f,--format", command.format, "tsv (default) or jsonl; a name ending in .gz is compressed")
      ->check(CLI::IsMember({"tsv", "jsonl"}));
  app.add_option("--sep", command.separator, "field separator: auto (default), tab, comma, blanks")
      ->check(CLI::IsMember({"auto", "tab", "comma", "blanks"}));
  app.add_option("--missing", command.missing,
                 "comma-separated codes of untyped alleles, in place of the default: 0, 00, "
                 "000, 0000, NA, na, ****, ?, -, . (an empty field is always untyped)");
  app.add_option("--id-col", command.id_column, "the column of individual identifiers");
  app.add_option("--group-col", command.group_column,
                 "analyse each group (population) of this column on its own");
  app.add_option("--allele-sep", command.allele_separator,
                 "joins the two alleles of a cell in a table with one column per locus (183/187); default /")
      ->check(CLI::Validator(
          [](const std::string& text) {
            return text.empty() || text.find_first_of(" \t\"") != std::string::npos
                       ? std::string("an allele separator is one or more characters other than blanks and quotes")
                       : std::string();
          },
          "TEXT"));
  app.add_option("--phased", command.phased,
                 "count haplotypes instead of estimating them (--phased alone: yes; --phased no and "
                 "--phased=no alike). Wide tables: yes reads the two columns of a locus as haplotype 1 "
                 "and 2. VCF/BCF: auto (default) counts a pair whose two sites have only phased calls "
                 "(0|1), yes takes every call as phased (an unphased heterozygote is an error), no "
                 "estimates every pair")
      ->option_text("[auto|yes|no]")
      ->check(CLI::IsMember({"auto", "yes", "no"}));
  app.add_option("--loci", command.loci, "only these loci (comma-separated); A~B is a compound locus, its haplotypes estimated jointly with "
                 "the other locus of each pair")->delimiter(',')->allow_extra_args(false);
  app.add_option("--pairs", command.pairs_file, "only the pairs in this file (two locus names a line, A~B for a compound locus)");
  app.add_option("-t,--threads", command.threads, "threads (default: the processors this process may use, as nproc counts them)")
      ->check(CLI::Range(1, 4096));
  app.add_option("--em", command.em,
                 "haplotype EM: converge (default; to the maximum likelihood from several starts)\n"
                 "or legacy (16 passes from linkage equilibrium, as hapdis FILE)")
      ->check(CLI::IsMember({"converge", "legacy"}));
  EmSettings& em = command.em_settings;
  app.add_flag("--partial", command.partial,
               "pairs also use the individuals typed at one of their loci, the other locus summed over "
               "as haplo.em does (--em converge; not with --permutations): n_partial column");
  app.add_option("--em-starts", em.starts,
                 "most EM starts: linkage equilibrium, then random ones in batches of ten\n"
                 "until every start of a batch returns to the best log-likelihood (the first\n"
                 "batch is judged after its first five starts too)")
      ->capture_default_str()->check(CLI::Range(1, 1000000));
  app.add_option("--em-tol", em.tolerance, "EM stops at a log-likelihood change below this, relative to its size")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& text) {
            double value = 0;
            return CLI::detail::lexical_cast(text, value) && value > 0 ? std::string()
                                                                       : text + " is not a positive number";
          },
          "POSITIVE"));
  app.add_option("--em-max-passes", em.max_passes, "EM passes allowed per start")
      ->capture_default_str()->check(CLI::Range(2, 1000000000));
  app.add_option("--permutations", command.permutation.permutations,
                 "permutation test of each pair with N permutations of the locus-2 genotypes "
                 "(of its alleles with --phased) among the individuals: perm_* columns")
      ->check(CLI::Range(std::int64_t{0}, std::int64_t{1} << 40));
  app.add_option("--perm-adaptive", command.permutation.adaptive,
                 "stop a pair's permutations once each statistic has been reached H times")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{1} << 40));
  app.add_option("--perm-starts", command.permutation.em_starts,
                 "EM starts for each permuted data set (default: --em-starts, those of the observed data)")
      ->check(CLI::Range(1, 1000000));
  app.add_option("--seed", command.seed, "seed of the random EM starts, the permutations and the Hardy-Weinberg draws")
      ->capture_default_str()
      ->check(CLI::Validator([](const std::string& value) {
        return value.starts_with('-') ? "a seed is a whole number from 0 to 2^64 - 1" : "";
      }, ""));
  app.add_option("--columns", command.columns_list,
                 "the pairs table's columns, comma-separated, in this order (default: all; docs/scan.md "
                 "lists them)");
  app.add_option("--min-r2", command.min_r2_text,
                 "write only the pairs with r2 at least this (their allele rows too); the q-values "
                 "are still over every pair")
      ->check(CLI::Validator(
          [](std::string& text) { return min_r2_value(text) ? std::string() : text + " is not a number"; },
          "NUMBER"));
  app.add_option("-l,--loci-table", command.loci_table,
                 "also write the loci table: per locus (and group) heterozygosity and Hardy-Weinberg tests, "
                 "exact for any number of alleles (docs/scan.md)");
  app.add_option("--hwe-genotypes", command.hwe_genotypes,
                 "also write one row per observed genotype of each locus with its own exact p");
  app.add_option("--hwe-steps", command.hwe.hwe.steps,
                 "most random tables for an exact p whose tables are too many to list")
      ->capture_default_str()->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 40));
  app.add_option("--hwe-se", command.hwe.hwe.target_se,
                 "stop drawing tables once the exact p's standard error is at most this (0: draw all --hwe-steps)")
      ->capture_default_str()->check(CLI::Range(0.0, 0.5));
  app.add_option("--blocks", command.blocks,
                 "also write the haplotype blocks of the sites of a VCF (Gabriel et al. 2002, as PLINK 1.9's "
                 "--blocks): one row per block (docs/vcf.md)");
  app.add_option("--blocks-max-kb", command.block_options.rules.max_kb, "pairs of sites farther apart are not compared")
      ->capture_default_str()->check(CLI::PositiveNumber);
  app.add_option("--blocks-min-maf", command.block_options.min_maf,
                 "sites of a rarer minor allele take no part in the blocks")
      ->capture_default_str()->check(CLI::Range(0.0, 0.5));
  app.add_option("--blocks-strong-lowci", command.block_options.rules.strong_lowci,
                 "strong LD: the lower bound of D' at least this")
      ->capture_default_str()->check(CLI::Range(0.0, 1.0));
  app.add_option("--blocks-strong-highci", command.block_options.rules.strong_highci,
                 "strong LD: and the upper bound at least this")
      ->capture_default_str()->check(CLI::Range(0.0, 1.0));
  app.add_option("--blocks-recomb-highci", command.block_options.rules.recomb_highci,
                 "strong evidence of recombination: the upper bound of D' below this")
      ->capture_default_str()->check(CLI::Range(0.0, 1.0));
  app.add_option("--blocks-inform-frac", command.block_options.rules.inform_frac,
                 "a block: at least this share of its informative pairs in strong LD")
      ->capture_default_str()->check(CLI::Range(0.0, 1.0));
  app.add_flag("--no-pairs", command.no_pairs,
               "no pairs table: only --loci-table, --hwe-genotypes or --blocks");
  app.add_flag("--hwe-per-allele", command.hwe.per_allele,
               "in the loci table also a row per allele of loci with more than two: that allele against the rest");
  app.add_flag("-q,--quiet", command.quiet, "no progress line and no summary");
  command.table_options = {app.get_option("--sep"), app.get_option("--missing"), app.get_option("--id-col"),
                           app.get_option("--group-col"), app.get_option("--allele-sep")};
  add_vcf_options(app, command.vcf);
  app.add_option("--shard", command.shard, SHARD_HELP);
  const OptionDefaults defaults = option_defaults(app);
  try {
    app.parse(with_phased_value(argc, argv));
  } catch (const CLI::ParseError& error) {
    return answer_parse_error(app, error, "hapdis-scan");
  }
  return run_command("hapdis-scan", [&] {
    choose_columns(command);
    check_loci_options(app, command);
    return run_scan(app, command, defaults);
  });
}

}  // namespace

[[noreturn]] void end_in_words() {
  const char* what = "an unexpected error ended the run; please report it";
  if (const std::exception_ptr failure = std::current_exception()) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      what = "out of memory";
    } catch (const std::system_error&) {
      what = "out of memory: a thread could not be started; try fewer threads (-t)";
    } catch (const std::runtime_error& error) {
      what = std::strstr(error.what(), "pthread_create") != nullptr
                 ? "out of memory: a thread could not be started; try fewer threads (-t)"
                 : "an unexpected error ended the run; please report it";
    } catch (...) {
    }
  }
  std::fprintf(stderr, "hapdis-scan: %s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace hapdis

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // Each thread reuses its pair's tables, megabytes for many alleles. glibc
  // would raise its mmap threshold after the first such block is freed and then
  // keep freed blocks in every thread's arena: 29 MB a thread instead of 14 for
  // 50-allele pairs of 100,000 individuals. A fixed threshold hands them back.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  // The last resort of a failure that no caller could catch (a thread of the
  // thread library's own that could not start): the run ends in words, with
  // exit status 1; its tables stay under their temporary names.
  std::set_terminate(hapdis::end_in_words);
  if (argc > 1 && std::strcmp(argv[1], "plot") == 0) return hapdis::run_plot_command(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "report") == 0) return hapdis::run_report_command(argc - 1, argv + 1);
  if (argc > 1 && std::strcmp(argv[1], "decay") == 0) return hapdis::run_decay_command(argc - 1, argv + 1);
  return hapdis::scan_main(argc, argv);
}
