// The shard of a scan: its number from --shard or the job array, the options
// recorded in its manifest, and the manifest's two writes.
#include "run/shard_run.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "model/usage_error.h"
#include "run/shard_merge.h"
#include "scan/scan.h"

#ifndef HAPDIS_VERSION
#define HAPDIS_VERSION "0"
#endif

namespace hapdis {

namespace {

// Options that change no number, name or row of the tables: where the tables
// go, how fast and how quietly they are made, and the shard itself. Every
// other option of the command line goes into the manifest, so that a new
// option is checked by the merge without being listed anywhere.
const std::vector<std::string> OPTIONS_NOT_IN_TABLES = {
    "--help", "--version", "--output", "--alleles", "--threads", "--quiet", "--shard", "--loci-table", "--hwe-genotypes",
};

// Options that name a file whose contents change the tables: the manifest
// records the file's checksum with its name, so that shards run with files of
// one name but other contents do not merge.
const std::vector<std::string> OPTIONS_NAMING_FILES = {"--pairs", "--samples"};

std::vector<std::pair<std::string, std::optional<std::string>>> table_options(
    const CLI::App& app, const OptionDefaults& defaults) {
  std::vector<std::pair<std::string, std::optional<std::string>>> options;
  for (const CLI::Option* option : app.get_options()) {
    const std::string name = option->get_name();
    if (option->get_positional() ||
        std::find(OPTIONS_NOT_IN_TABLES.begin(), OPTIONS_NOT_IN_TABLES.end(), name) !=
            OPTIONS_NOT_IN_TABLES.end()) {
      continue;
    }
    std::optional<std::string> value;
    if (option->count() > 0) {
      std::string given;
      for (const std::string& item : option->results()) given += (given.empty() ? "" : ",") + item;
      if (std::find(OPTIONS_NAMING_FILES.begin(), OPTIONS_NAMING_FILES.end(), name) !=
          OPTIONS_NAMING_FILES.end()) {
        given += " (MD5 " + file_md5(given).first + ")";
      }
      value = given;
    } else if (option->get_expected_max() == 0) {
      value = "false";  // a flag not given
    } else if (const auto fallback = defaults.find(name);
               fallback != defaults.end() && !fallback->second.empty() && fallback->second != "[]") {
      value = fallback->second;  // "[]" is CLI11's text for an empty list
    }
    options.emplace_back(name, value);
  }
  return options;
}

// A name for `path` as seen from the folder of `from` (both as given).
std::string relative_to_folder_of(const std::string& path, const std::string& from) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::absolute(fs::path(from)).parent_path();
  return fs::absolute(fs::path(path)).lexically_normal().lexically_relative(folder.lexically_normal()).string();
}

}  // namespace

const char* const SHARD_HELP =
    "run shard K of N of the pairs (K/N), or the shard of this task of a Slurm job array "
    "(slurm: K and N from SLURM_ARRAY_TASK_*, threads from SLURM_CPUS_PER_TASK); writes "
    "OUTPUT.manifest.json beside the pairs table for hapdis-scan merge";

OptionDefaults option_defaults(CLI::App& app) {
  OptionDefaults defaults;
  for (CLI::Option* option : app.get_options()) {
    const std::string shown = option->get_default_str();
    option->capture_default_str();
    defaults[option->get_name()] = option->get_default_str();
    option->default_str(shown);
  }
  return defaults;
}

ShardRun::ShardRun(const std::string& shard, const CLI::App& app, const OptionDefaults& defaults,
                   const std::string& input, const std::string& pairs_table,
                   const std::string& alleles_table, const std::string& table_format,
                   const std::string& loci_table, const std::string& genotype_table)
    : input_path_(input), pairs_path_(pairs_table), alleles_path_(alleles_table), loci_path_(loci_table),
      genotype_path_(genotype_table) {
  if (shard == "slurm") {
    try {
      spec_ = slurm_shard([](const char* name) { return std::getenv(name); });
      threads_ = slurm_threads([](const char* name) { return std::getenv(name); });
    } catch (const std::invalid_argument& error) {
      throw UsageError(std::string("hapdis-scan: --shard slurm: ") + error.what());
    }
  } else if (const std::optional<ShardSpec> spec = parse_shard(shard)) {
    spec_ = *spec;
  } else {
    throw UsageError("hapdis-scan: --shard " + shard + ": expected K/N with 1 <= K <= N, or slurm");
  }
  if (pairs_table == "-") {
    throw UsageError("hapdis-scan: --shard needs the pairs table in a file (-o FILE): its manifest goes beside it");
  }
  if (alleles_table == "-") {
    throw UsageError(
        "hapdis-scan: --shard needs the alleles table in a file: its manifest records its size and checksum");
  }
  for (const std::string* table : {&loci_table, &genotype_table}) {
    if (*table == "-") {
      throw UsageError("hapdis-scan: --shard needs the loci tables in files: its manifest records their sizes "
                       "and checksums");
    }
  }
  if (input == "-") {
    throw UsageError("hapdis-scan: --shard needs the input in a file, not standard input: the merge checks "
                     "that every shard read the same bytes");
  }
  manifest_file_ = manifest_path(pairs_table);
  manifest_.program = std::string("hapdis-scan ") + HAPDIS_VERSION;
  manifest_.input = input;
  manifest_.options = table_options(app, defaults);
  manifest_.table_format = table_format;
  manifest_.shard = spec_.k;
  manifest_.shards = spec_.n;
  manifest_.pairs_table = std::filesystem::path(pairs_table).filename().string();
  if (!alleles_table.empty()) manifest_.alleles_table = relative_to_folder_of(alleles_table, pairs_table);
  if (!loci_table.empty() || !genotype_table.empty()) {
    ShardLociTables tables;
    if (!loci_table.empty()) tables.loci_table = relative_to_folder_of(loci_table, pairs_table);
    if (!genotype_table.empty()) tables.genotype_table = relative_to_folder_of(genotype_table, pairs_table);
    manifest_.loci_tables = tables;
  }
}

void ShardRun::record_start(const ScanWindow& window) {
  // The checksum of the bytes the reader has just read; a file changed in
  // between is the user's own race.
  std::tie(manifest_.input_md5, manifest_.input_bytes) = file_md5(input_path_);
  manifest_.window_bases = window.bases;
  manifest_.window_sites = window.sites;
  manifest_.completed = false;
  write_manifest(manifest_file_, manifest_);
}

std::vector<PairJob> ShardRun::select(const Dataset& data, const std::vector<PairJob>& jobs,
                                      const ScanWindow& window) {
  const ShardPairs held = shard_pairs(pair_costs(data, jobs), spec_);
  manifest_.pairs_in_run = jobs.size();
  manifest_.first_pair = held.first;
  manifest_.pairs = held.count;
  record_start(window);
  const auto first = jobs.begin() + static_cast<std::ptrdiff_t>(held.first);
  return std::vector<PairJob>(first, first + static_cast<std::ptrdiff_t>(held.count));
}

ShardSites ShardRun::select_sites(const std::vector<FirstSitePairs>& sites, const ScanWindow& window) {
  const ShardSites held = shard_sites(sites, spec_);
  manifest_.pairs_in_run = held.pairs_in_run;
  manifest_.first_pair = held.first_pair;
  manifest_.pairs = held.pairs;
  manifest_.site_range = ShardSiteRange{sites.size(), held.first_site, held.sites};
  if (manifest_.loci_tables) {
    // The shard's first sites are its loci.
    manifest_.loci_tables->loci_in_run = sites.size();
    manifest_.loci_tables->first_locus = held.first_site;
  }
  record_start(window);
  return held;
}

std::vector<std::size_t> ShardRun::own_loci(const std::vector<std::size_t>& loci) {
  if (!manifest_.loci_tables) return {};
  ShardLociTables& tables = *manifest_.loci_tables;
  if (manifest_.site_range) {
    tables.loci += loci.size();
    return loci;
  }
  const ShardPairs held = shard_loci(loci.size(), spec_);
  tables.loci_in_run = loci.size();
  tables.first_locus = held.first;
  tables.loci = held.count;
  const auto first = loci.begin() + static_cast<std::ptrdiff_t>(held.first);
  return std::vector<std::size_t>(first, first + static_cast<std::ptrdiff_t>(held.count));
}

void ShardRun::complete(std::size_t allele_rows, std::size_t loci_rows, std::size_t genotype_rows) {
  // The bytes as they lie in the files (compressed ones for .gz), which the
  // merge checks before it copies a row.
  manifest_.pairs_table_checksum = file_checksum(pairs_path_);
  if (const auto range = pairs_table_range(pairs_path_, manifest_.table_format)) {
    manifest_.first_pair_key = range->first;
    manifest_.last_pair_key = range->second;
  }
  if (!alleles_path_.empty()) manifest_.alleles_table_checksum = file_checksum(alleles_path_);
  manifest_.allele_rows = allele_rows;
  if (manifest_.loci_tables) {
    ShardLociTables& tables = *manifest_.loci_tables;
    if (!loci_path_.empty()) tables.loci_table_checksum = file_checksum(loci_path_);
    if (!genotype_path_.empty()) tables.genotype_table_checksum = file_checksum(genotype_path_);
    tables.loci_rows = loci_rows;
    tables.genotype_rows = genotype_rows;
  }
  manifest_.completed = true;
  write_manifest(manifest_file_, manifest_);
}

}  // namespace hapdis
