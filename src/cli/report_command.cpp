// hapdis-scan report: one pair of a data set written, in memory, as hapdis
// FILE's genotype records and read back by hapdis FILE's own reader and
// report, so that the text is the one hapdis prints for that file; then a
// legend of the allele names behind the numbers.
#include "cli/report_command.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/hapdis_run.h"
#include "formats/wide_table.h"
#include "model/allele_limits.h"
#include "model/input_error.h"
#include "output/report.h"
#include "run/scan_vcf.h"
#include "scan/pair_input.h"

namespace hapdis {

namespace {

// Also the status of a report that could not be opened or written, and of running out of memory.
constexpr int EXIT_BAD_INPUT = 1;
constexpr int EXIT_USAGE = 2;

const std::string PREFIX = "hapdis-scan report: ";

struct ReportCommand {
  std::string input;                     // the data set
  std::string pair;                      // --pair A,B
  std::string group;                     // --group: one group of --group-col
  std::string output = "-";              // -o
  std::string separator = "auto";        // --sep
  // Optional, because not given and given empty differ: without the option the reader's own codes
  // stay in force, while an empty text replaces them by a list of one empty code.
  std::optional<std::string> missing;    // --missing
  std::string id_column;                 // --id-col
  std::string group_column;              // --group-col
  std::string allele_separator = "/";    // --allele-sep
};

// A command line that the data shows to be wrong (a locus not in the data).
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::vector<std::string> split_commas(const std::string& text) {
  // Starts with one empty part, so the result is never empty and holds one part more than there
  // are commas. "A,B" gives two parts, "A,,B" three with an empty one in the middle, and "" a
  // single empty part; callers that need names have to test for empty ones.
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == ',') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

Dataset read_data(const ReportCommand& command) {
  // For a VCF the function returns here, so the separator, missing codes and column names of the
  // command do not reach that reader.
  if (reads_as_vcf(command.input)) return read_vcf_input(command.input, vcf_options(VcfCommand{}, "no"), true);
  WideTableOptions options;
  // The option's check admits four words, so what falls through to the last branch is "auto".
  options.separator = command.separator == "tab"      ? Separator::TAB
                      : command.separator == "comma"  ? Separator::COMMA
                      : command.separator == "blanks" ? Separator::BLANKS
                                                      : Separator::AUTO;
  if (command.missing) options.missing_codes = split_commas(*command.missing);
  options.id_column = command.id_column;
  options.group_column = command.group_column;
  options.allele_separator = command.allele_separator;
  return read_wide_table(command.input, options);
}

std::size_t locus_named(const Dataset& data, const std::string& name) {
  // Names are compared exactly, case included, and the first match wins if a name occurs twice.
  for (std::size_t l = 0; l < data.loci.size(); ++l) {
    if (data.loci[l].name == name) return l;
  }
  std::string known;
  for (const LocusData& locus : data.loci) known += (known.empty() ? "" : ", ") + locus.name;
  // A name with "~" gets its own message, since a plain "no locus" would not tell the user that
  // this command takes single loci. The test comes after the search, so a locus of the input whose
  // own name contains "~" is still found.
  if (name.find('~') != std::string::npos) {
    throw UsageError("--pair: " + name + " is a compound locus; the report is of two loci of the input (" + known +
                     "): hapdis-scan --loci " + name + ",... analyses a compound locus");
  }
  throw UsageError("--pair: no locus " + name + " in " + data.source + "; its loci are " + known);
}

PairJob pair_job(const Dataset& data, const ReportCommand& command) {
  const std::vector<std::string> names = split_commas(command.pair);
  // The size is tested first, which makes the two index accesses valid. A locus paired with itself
  // is refused along with missing and surplus names.
  if (names.size() != 2 || names[0].empty() || names[1].empty() || names[0] == names[1]) {
    throw UsageError("--pair " + command.pair + ": expected two different loci, as --pair A,B");
  }
  // ALL_GROUPS does double duty: it is the job's value when no --group was given, and while a
  // group is looked up it marks "not found yet". A group name that matches nothing must therefore
  // end in the error below, or the report would silently cover everybody.
  PairJob job{locus_named(data, names[0]), locus_named(data, names[1]), ALL_GROUPS};
  if (!command.group.empty()) {
    for (std::uint32_t g = 0; g < data.group_names.size(); ++g) {
      if (data.group_names[g] == command.group) job.group = g;
    }
    if (job.group == ALL_GROUPS) {
      std::string known;
      for (const std::string& name : data.group_names) known += (known.empty() ? "" : ", ") + name;
      throw UsageError("--group: no group " + command.group + " in column " + command.group_column + "; its groups are " +
                       known);
    }
  }
  return job;
}

// The pair's alleles as hapdis FILE numbers them, 1 to k at each locus: those
// of the complete individuals in natural order, as the scan's pair input has
// them. Throws InputError for a locus of more than MAX_ALLELES.
PairInput numbered_pair(const Dataset& data, const PairJob& job) {
  PairInput input;
  try {
    // Besides the counts, this fills alleles1 and alleles2, the lists whose order defines the
    // numbers used in both the records and the legend.
    build_pair_input(data, job, false, input);
  } catch (const PairTooLarge& error) {
    throw InputError(PREFIX + data.source + ": the pair " + data.loci[job.locus1].name + ", " +
                     data.loci[job.locus2].name + " is too large: " + error.what());
  }
  if (input.n_individuals == 0) {
    throw InputError(PREFIX + data.source + ": no individual" +
                     (job.group == ALL_GROUPS ? std::string() : " in group " + data.group_names[job.group]) +
                     "; expected one or more to report on");
  }
  // Pairs each allele count with the locus it belongs to, so that one check and one message serve
  // both. A count equal to MAX_ALLELES passes. Checking here gives a message with the locus's
  // name, before an output file is opened.
  for (const auto& [k, locus] : {std::pair{input.k1(), job.locus1}, std::pair{input.k2(), job.locus2}}) {
    if (k > MAX_ALLELES) {
      throw InputError(PREFIX + data.source + ": locus " + data.loci[locus].name + " has " + std::to_string(k) +
                       " alleles among the " + std::to_string(input.n_complete) +
                       " individuals typed at both loci; the report numbers at most " + std::to_string(MAX_ALLELES) +
                       " alleles at a locus; expected a pair of at most " + std::to_string(MAX_ALLELES) +
                       " (the pairs table of hapdis-scan holds every pair)");
    }
  }
  return input;
}

// The individuals of the job's group as genotype records: a word and the two
// alleles at each locus by their numbers, 0 for an untyped allele (and for
// one that no complete individual carries: its record is incomplete anyway).
std::string genotype_records(const Dataset& data, const PairJob& job, const PairInput& input) {
  const LocusData& locus1 = data.loci[job.locus1];
  const LocusData& locus2 = data.loci[job.locus2];
  // Tables from an allele's index in the data set to its number in the report, the inverse of
  // input.alleles1 and input.alleles2. If alleles1 is {4, 1}, then number1[4] becomes 1,
  // number1[1] becomes 2 and the other entries stay 0, which the records use for an untyped
  // allele.
  std::vector<int> number1(locus1.allele_names.size(), 0), number2(locus2.allele_names.size(), 0);
  for (std::size_t a = 0; a < input.alleles1.size(); ++a) number1[input.alleles1[a]] = static_cast<int>(a + 1);
  for (std::size_t a = 0; a < input.alleles2.size(); ++a) number2[input.alleles2[a]] = static_cast<int>(a + 1);
  // The missing marker has to be caught before the lookup, because it is not an index into the
  // table.
  const auto number = [](const std::vector<int>& numbers, std::uint32_t allele) {
    return allele == MISSING_ALLELE ? 0 : numbers[allele];
  };
  // Sites read from a VCF are held compacted: their alleles are decoded here.
  const std::size_t individuals = data.individual_ids.size();
  // The buffers are declared outside the calls because the returned pointers may lead into them;
  // they have to live until the loop ends.
  std::vector<std::uint32_t> decoded1, decoded2;
  const std::uint32_t* alleles1 = alleles_of(locus1, individuals, decoded1);
  const std::uint32_t* alleles2 = alleles_of(locus2, individuals, decoded2);
  std::string records;
  char line[96];
  for (std::size_t i = 0; i < individuals; ++i) {
    if (job.group != ALL_GROUPS && data.group_of[i] != job.group) continue;
    // The two alleles of individual i lie at 2i and 2i + 1. The word counts from 1 over the whole
    // data set, not within the group, so the seventh individual is i7 even if it is the first of
    // its group. The longest line, a 20-digit index and four 11-character numbers, takes 70
    // characters and the final null, so 96 bytes cannot truncate it and length can be used as it
    // stands.
    const int length = std::snprintf(line, sizeof line, "i%zu %d %d %d %d\n", i + 1,
                                     number(number1, alleles1[2 * i]), number(number1, alleles1[2 * i + 1]),
                                     number(number2, alleles2[2 * i]), number(number2, alleles2[2 * i + 1]));
    records.append(line, static_cast<std::size_t>(length));
  }
  return records;
}

void print_legend(std::FILE* out, const Dataset& data, const PairJob& job, const PairInput& input) {
  std::fprintf(out, "\nAllele names\n");
  const auto locus_legend = [&](int number, const LocusData& locus, const std::vector<std::uint32_t>& alleles) {
    std::fprintf(out, "\nlocus %d = %s\n", number, locus.name.c_str());
    // The number printed is a + 1, the same rule by which genotype_records numbers the alleles;
    // changing one without the other would put wrong names to the report's numbers.
    for (std::size_t a = 0; a < alleles.size(); ++a) {
      std::fprintf(out, "%6zu       %s\n", a + 1, locus.allele_names[alleles[a]].c_str());
    }
  };
  locus_legend(1, data.loci[job.locus1], input.alleles1);
  locus_legend(2, data.loci[job.locus2], input.alleles2);
  if (job.group != ALL_GROUPS) std::fprintf(out, "\ngroup = %s\n", data.group_names[job.group].c_str());
}

// The banner, hapdis FILE's report of the records and the legend; on a fatal
// input error of the report, its message as hapdis prints it. Returns the
// exit status.
int print_pair_report(std::FILE* out, const Dataset& data, const PairJob& job, const PairInput& input) {
  // Not const, because fmemopen takes a writable pointer. The stream reads this string's own
  // memory, so the string must stay alive and unchanged until the stream is closed.
  std::string records = genotype_records(data, job, input);
  print_banner(out);
  std::FILE* in = fmemopen(records.data(), records.size(), "r");
  if (in == nullptr) throw std::bad_alloc();
  try {
    analyse_stream(out, in, data.source.c_str());
  } catch (const InputError& error) {
    std::fclose(in);
    // The message goes into the report and not to stderr, and the legend is left out. The caller
    // still checks and closes the output, so the file stays, with the message in it, and the
    // command returns 1.
    std::fputs(error.what(), out);
    return EXIT_BAD_INPUT;
  }
  std::fclose(in);
  print_legend(out, data, job, input);
  return 0;
}

constexpr const char* DESCRIPTION =
    "Prints hapdis FILE's text report for one pair of loci of a data set (a wide table or a VCF/BCF):\n"
    "the pair's individuals are written as hapdis FILE's genotype records, each locus's alleles numbered\n"
    "1, 2, ... in natural order of their names among the individuals typed at both loci, and a legend\n"
    "after the report gives the name of each number. Phase is not used: the haplotypes are estimated by\n"
    "hapdis FILE's EM. The report numbers at most 50 alleles at a locus.";

}  // namespace

// The data are read, the pair is resolved and its size checked before the output is opened, so a
// wrong locus name or an oversized pair does not truncate an existing report. Only then are the
// records built and the report printed. Each kind of failure has its own handler at the end, which
// fixes the exit status.
int run_report_command(int argc, char** argv) {
  CLI::App app{DESCRIPTION, "hapdis-scan report"};
  app.footer("Example:\n  hapdis-scan report --pair a,c --group-col populat --group Highland examples/hla-families.pop\n"
             "\n"
             "Exit status: 0 a complete report, 1 bad input, a pair the report cannot hold or a report that\n"
             "could not be written, 2 a bad command line.");
  ReportCommand command;
  app.add_option("INPUT", command.input, "the data set (- for standard input)")->required();
  app.add_option("--pair", command.pair, "the two loci, as A,B")->required();
  app.add_option("-o,--output", command.output, "the report (default: standard output)");
  app.add_option("--group-col", command.group_column, "the column of groups (populations)");
  app.add_option("--group", command.group, "the group of --group-col to report")->needs("--group-col");
  app.add_option("--sep", command.separator, "field separator: auto (default), tab, comma, blanks")
      ->check(CLI::IsMember({"auto", "tab", "comma", "blanks"}));
  app.add_option("--missing", command.missing, "comma-separated codes of untyped alleles, as hapdis-scan's");
  app.add_option("--id-col", command.id_column, "the column of individual identifiers");
  app.add_option("--allele-sep", command.allele_separator, "joins the two alleles of an A/B cell; default /");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    // app.exit prints the help or the error and returns 0 for a request such as --help. Its
    // various non-zero codes are all reduced to 2.
    return status == 0 ? 0 : EXIT_USAGE;
  }
  // The parser enforces the other direction, --group needing --group-col. This one is tested by
  // hand: without it a grouped data set would be reported as a single mixed sample.
  if (!command.group_column.empty() && command.group.empty()) {
    std::fprintf(stderr, "%s--group-col needs --group: the report is of one sample\n", PREFIX.c_str());
    return EXIT_USAGE;
  }
  try {
    const Dataset data = read_data(command);
    // Warnings go to stderr so that they do not mix with a report on standard output.
    for (const std::string& warning : data.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    const PairJob job = pair_job(data, command);
    const PairInput input = numbered_pair(data, job);
    std::FILE* out = command.output == "-" ? stdout : std::fopen(command.output.c_str(), "w");
    if (out == nullptr) {
      std::fprintf(stderr, "%scannot write %s: %s\n", PREFIX.c_str(), command.output.c_str(), std::strerror(errno));
      return EXIT_BAD_INPUT;
    }
    // Kept aside until the output has been checked, because a failed write takes precedence over
    // the report's own status.
    const int status = print_pair_report(out, data, job, input);
    try {
      check_written(out);
    } catch (const WriteError& error) {
      std::fprintf(stderr, "%scannot write %s: %s\n", PREFIX.c_str(),
                   command.output == "-" ? "standard output" : command.output.c_str(), error.what());
      // The partial report is closed and then removed. Standard output is neither closed nor
      // removed.
      if (out != stdout) {
        std::fclose(out);
        std::remove(command.output.c_str());
      }
      return EXIT_BAD_INPUT;
    }
    // Closing can still fail after a successful check, so its result counts too. The stream is
    // gone even when fclose fails, which is why this branch removes the file without closing it
    // again.
    if (out != stdout && std::fclose(out) != 0) {
      std::fprintf(stderr, "%scannot write %s: %s\n", PREFIX.c_str(), command.output.c_str(), std::strerror(errno));
      std::remove(command.output.c_str());
      return EXIT_BAD_INPUT;
    }
    // Reaching this line means that the output was written, not that the report is complete:
    // status is 1 when the report ended in an input error.
    return status;
  } catch (const UsageError& error) {
    // The usage messages thrown above carry no prefix and get it here. The InputError messages
    // built in numbered_pair already begin with it, so the next handler prints them unchanged.
    std::fprintf(stderr, "%s%s\n", PREFIX.c_str(), error.what());
    return EXIT_USAGE;
  } catch (const InputError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return EXIT_BAD_INPUT;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%sout of memory\n", PREFIX.c_str());
    return EXIT_BAD_INPUT;
  }
}

}  // namespace hapdis
