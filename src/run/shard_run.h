// A run of hapdis-scan that is one shard of a larger run (--shard K/N or
// --shard slurm): which shard, the pairs it holds, and its manifest, written
// when the run starts and again, marked completed, when its tables are whole.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/dataset.h"
#include "run/manifest.h"
#include "scan/pair_input.h"
#include "run/shard.h"
#include "scan/window.h"

namespace hapdis {

// The help text of --shard.
extern const char* const SHARD_HELP;

// The default value of each option, as text, by name: read before the command
// line is parsed (parsing overwrites the values), so that a manifest can record
// the options a run was not given. --help goes on showing what it showed.
using OptionDefaults = std::map<std::string, std::string>;
OptionDefaults option_defaults(CLI::App& app);

class ShardRun {
 public:
  // shard is the value of --shard; app the parsed command line, whose options
  // that change the tables go into the manifest with defaults for those not
  // given. Throws UsageError for a --shard that cannot be run.
  ShardRun(const std::string& shard, const CLI::App& app, const OptionDefaults& defaults,
           const std::string& input,
           const std::string& pairs_table, const std::string& alleles_table,
           const std::string& table_format, const std::string& loci_table = {},
           const std::string& genotype_table = {});

  // The threads of the Slurm task (SLURM_CPUS_PER_TASK with --shard slurm),
  // 0 when not given.
  int threads() const { return threads_; }
  const ShardSpec& spec() const { return spec_; }

  // The shard's part of the run's jobs (listed within `window`, if any);
  // writes the manifest of a shard that has started (not completed). Throws
  // InputError and WriteError.
  std::vector<PairJob> select(const Dataset& data, const std::vector<PairJob>& jobs, const ScanWindow& window);

  // The shard's run of first sites of a file read a window at a time, from
  // the pairs of every site's window; writes the started manifest as select().
  ShardSites select_sites(const std::vector<FirstSitePairs>& sites, const ScanWindow& window);

  // The shard's own loci of the loci tables, of `loci` (the run's list, or
  // with a file read a window at a time a block's first sites, which are the
  // shard's own): an even split of the run's list (shard_loci).
  std::vector<std::size_t> own_loci(const std::vector<std::size_t>& loci);

  // The pairs of the whole run, once selected.
  std::uint64_t pairs_in_run() const { return manifest_.pairs_in_run; }

  // Marks the shard completed once its tables are closed, with each table's
  // size and checksum and the first and last pair, read back from the files.
  // Throws InputError and WriteError.
  void complete(std::size_t allele_rows, std::size_t loci_rows = 0, std::size_t genotype_rows = 0);

 private:
  void record_start(const ScanWindow& window);  // the input's checksum, the window; writes the manifest

  ShardSpec spec_;
  int threads_ = 0;
  std::string input_path_;
  std::string pairs_path_;    // the tables as named on the command line
  std::string alleles_path_;  // empty for none
  std::string loci_path_;     // empty for none
  std::string genotype_path_;  // empty for none
  std::string manifest_file_;
  ShardManifest manifest_;
};

}  // namespace hapdis
