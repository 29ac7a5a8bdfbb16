// libFuzzer target: arbitrary bytes become a wide-table file, read with three
// sets of options. An InputError is an ordinary outcome and must be a one-line
// message in the reader's format; a crash, a sanitizer report, an uncaught
// exception, a data set that breaks the Dataset's rules (a name that is not
// printable UTF-8 among them), or a data set or
// error that changes when the rows are read in blocks on threads is a finding.
#include <htslib/hts_log.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "exec/executor.h"
#include "formats/wide_table.h"
#include "fuzz_input.h"
#include "model/input_error.h"
#include "model/name_check.h"
#include "model/natural_order.h"

namespace {

// The current input, in a file the reader opens by name.
fuzz::MemoryInput* input = nullptr;

using fuzz::finding;
using fuzz::setup_failed;


bool is_missing(const std::string& name, const hapdis::WideTableOptions& options) {
  return name.empty() || std::find(options.missing_codes.begin(), options.missing_codes.end(), name) != options.missing_codes.end();
}

// The rules every data set the reader returns must keep.
void check_dataset(const hapdis::Dataset& data, const hapdis::WideTableOptions& options) {
  const std::size_t n = data.individual_ids.size();
  if (n == 0) finding("fuzz_wide_table: a data set without individuals");
  if (data.loci.empty()) finding("fuzz_wide_table: a data set without loci");
  if (options.group_column.empty() != data.group_of.empty()) finding("fuzz_wide_table: groups without a group column");
  if (!data.group_of.empty() && data.group_of.size() != n) finding("fuzz_wide_table: group_of of the wrong size");
  for (const std::uint32_t group : data.group_of) {
    if (group >= data.group_names.size()) finding("fuzz_wide_table: a group index out of range");
  }
  // Every name that reaches a table is printable UTF-8.
  for (const std::string& id : data.individual_ids) {
    if (!hapdis::name_fault(id).empty()) finding("fuzz_wide_table: an identifier that no table could hold");
  }
  for (const std::string& group : data.group_names) {
    if (!hapdis::name_fault(group).empty()) finding("fuzz_wide_table: a group name that no table could hold");
  }
  for (const hapdis::LocusData& locus : data.loci) {
    if (locus.alleles.size() != 2 * n) finding("fuzz_wide_table: a locus without two alleles per individual");
    if (locus.phased != options.phased) finding("fuzz_wide_table: phased not as asked");
    if (!hapdis::name_fault(locus.name).empty()) finding("fuzz_wide_table: a locus name that no table could hold");
    for (std::size_t a = 0; a < locus.allele_names.size(); ++a) {
      if (is_missing(locus.allele_names[a], options)) finding("fuzz_wide_table: a missing code kept as an allele");
      if (!hapdis::name_fault(locus.allele_names[a]).empty()) {
        finding("fuzz_wide_table: an allele name that no table could hold");
      }
      if (a > 0 && !hapdis::natural_less(locus.allele_names[a - 1], locus.allele_names[a])) {
        finding("fuzz_wide_table: allele names not distinct and in natural order");
      }
    }
    std::vector<bool> used(locus.allele_names.size(), false);
    for (const std::uint32_t allele : locus.alleles) {
      if (allele == hapdis::MISSING_ALLELE) continue;
      if (allele >= locus.allele_names.size()) finding("fuzz_wide_table: an allele index out of range");
      used[allele] = true;
    }
    if (std::find(used.begin(), used.end(), false) != used.end()) finding("fuzz_wide_table: an allele never seen");
  }
}

// The data set, or the message of the error.
struct Outcome {
  std::optional<hapdis::Dataset> data;
  std::string message;
};

Outcome read_outcome(const hapdis::WideTableOptions& options) {
  try {
    return {hapdis::read_wide_table(input->path(), options), {}};
  } catch (const hapdis::InputError& error) {
    return {std::nullopt, error.what()};
  }
}

bool same_dataset(const hapdis::Dataset& a, const hapdis::Dataset& b) {
  if (a.source != b.source || a.individual_ids != b.individual_ids || a.group_names != b.group_names ||
      a.group_of != b.group_of || a.warnings != b.warnings || a.loci.size() != b.loci.size()) {
    return false;
  }
  for (std::size_t k = 0; k < a.loci.size(); ++k) {
    if (a.loci[k].name != b.loci[k].name || a.loci[k].allele_names != b.loci[k].allele_names ||
        a.loci[k].alleles != b.loci[k].alleles || a.loci[k].phased != b.loci[k].phased) {
      return false;
    }
  }
  return true;
}

// Read in one block, and in blocks of a few bytes on three threads: the two
// must give the same data set or the same error.
void read_with(const hapdis::WideTableOptions& options) {
  const Outcome whole = read_outcome(options);
  if (whole.data) {
    check_dataset(*whole.data, options);
  } else {
    if (whole.message.rfind("hapdis-scan: " + input->path(), 0) != 0) finding("fuzz_wide_table: a message without its file");
    if (whole.message.find('\n') != std::string::npos) finding("fuzz_wide_table: a message of more than one line");
  }
  // One executor for every input, as one run has one.
  static hapdis::Executor executor(3);
  hapdis::WideTableOptions cut = options;
  cut.threads = 3;
  cut.executor = &executor;
  cut.block_bytes = 1 + whole.message.size() % 7;
  cut.batch_bytes = 1;
  const Outcome in_blocks = read_outcome(cut);
  if (whole.message != in_blocks.message || whole.data.has_value() != in_blocks.data.has_value() ||
      (whole.data && !same_dataset(*whole.data, *in_blocks.data))) {
    finding("fuzz_wide_table: read in blocks on threads, a data set or an error unlike that of one block");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // htslib's own lines on damaged compressed data would drown the fuzzer's.
  hts_set_log_level(HTS_LOG_OFF);
  input = new fuzz::MemoryInput("hapdis-fuzz-wide-table");  // lives as long as the process
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input->store(data, size);
  read_with({});

  // A forced separator chosen by the size, phased loci, other missing codes.
  hapdis::WideTableOptions forced;
  forced.separator = static_cast<hapdis::Separator>(1 + size % 3);
  forced.phased = true;
  forced.missing_codes = {"", "00:00", "x"};
  read_with(forced);

  // Named id and group columns, as PyPop files have them.
  hapdis::WideTableOptions named;
  named.id_column = "id";
  named.group_column = "populat";
  read_with(named);
  return 0;
}
