// libFuzzer target: arbitrary bytes become a wide-table file, read with three
// sets of options. An InputError is an ordinary outcome and must be a one-line
// message in the reader's format; a crash, a sanitizer report, an uncaught
// exception or a data set that breaks the Dataset's rules is a finding.
#include <htslib/hts_log.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/input_error.h"
#include "fuzz_input.h"
#include "formats/natural_order.h"
#include "formats/wide_table.h"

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
  for (const hapdis::LocusData& locus : data.loci) {
    if (locus.alleles.size() != 2 * n) finding("fuzz_wide_table: a locus without two alleles per individual");
    if (locus.phased != options.phased) finding("fuzz_wide_table: phased not as asked");
    for (std::size_t a = 0; a < locus.allele_names.size(); ++a) {
      if (is_missing(locus.allele_names[a], options)) finding("fuzz_wide_table: a missing code kept as an allele");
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

void read_with(const hapdis::WideTableOptions& options) {
  try {
    check_dataset(hapdis::read_wide_table(input->path(), options), options);
  } catch (const hapdis::InputError& error) {
    const std::string message = error.what();
    if (message.rfind("hapdis-scan: " + input->path(), 0) != 0) finding("fuzz_wide_table: a message without its file");
    if (message.find('\n') != std::string::npos) finding("fuzz_wide_table: a message of more than one line");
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
