// hapdis-scan's VCF/BCF input: its command-line options, the choice between a
// VCF and a wide table by the file's content, the windows along the genome,
// the file streamed a window at a time, and the lines that say what the
// reader read and left out.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/dataset.h"
#include "formats/vcf.h"
#include "scan/window.h"

namespace hapdis {

class Executor;

struct VcfCommand {
  std::string allele_names = "seq";  // --allele-names seq|index|length
  std::string regions;               // --regions chr:from-to[,...]
  std::string samples_file;          // --samples FILE
  int min_alleles = 2;               // --min-alleles
  double max_missing = 1.0;          // --max-missing
  double maf = 0;                    // --maf
  double window_kb = 0;              // --window-kb
  std::vector<CLI::Option*> options; // the options above, to tell whether any was given
  std::size_t window_sites = 0;      // --window-sites, of wide tables too
  CLI::Option* window_kb_option = nullptr;     // to tell whether the window options were given
  CLI::Option* window_sites_option = nullptr;

  ScanWindow window() const;         // the window these options give (none when neither was given)
};

// Adds the options of VCF/BCF input to app, in a group of their own.
void add_vcf_options(CLI::App& app, VcfCommand& vcf);

// Whether hapdis-scan reads `input` as VCF/BCF: by its content, never for
// standard input ("-"), which is read as a wide table.
bool reads_as_vcf(const std::string& input);

// The name of the first option of `options` given on the command line, or "".
std::string first_given(const std::vector<CLI::Option*>& options);

// The reader's options from the command line; phased is auto, yes or no.
VcfOptions vcf_options(const VcfCommand& vcf, const std::string& phased);

// Reads the VCF/BCF at path into a data set. Prints on standard error what it
// read and skipped unless quiet, and a warning for left-out haploid and
// polyploid calls (naming the first) whether quiet or not.
Dataset read_vcf_input(const std::string& path, const VcfOptions& options, bool quiet);

// The pairs of every site of the VCF/BCF within the window, from a pass over
// the sites kept by the filters that reads their positions and alleles (their
// genotypes only where --max-missing needs them). With progress, a line on
// standard error says how far it has come.
std::vector<FirstSitePairs> count_vcf_window_pairs(const std::string& path, const VcfOptions& options,
                                                   const ScanWindow& window, bool progress);

// The first sites of one shard of a VCF read a window at a time.
struct VcfShardSites {
  std::string shard;               // "shard K of N", for the summary
  std::size_t first_site = 0;      // its first sites are [first_site, first_site + sites) of those kept
  std::size_t sites = 0;
  std::size_t sites_in_run = 0;    // the sites kept
};

// A VCF/BCF read through a window: its sites in blocks of consecutive sites
// (SiteBlocks), so that only the sites of the current window are held. For a
// shard, the sites before its first sites are passed over without their
// genotypes, and reading ends where the windows of its last first site end.
class StreamedVcf {
 public:
  // Blocks of about `pairs` pairs, at most as many first sites as fit in about 32 MiB.
  // The sites of a block are compacted (compact_alleles) on the executor's
  // threads, when one is given, while the reading goes on in one.
  StreamedVcf(const std::string& path, const VcfOptions& options, const ScanWindow& window,
              std::size_t pairs, std::optional<VcfShardSites> shard = std::nullopt, Executor* executor = nullptr);
  bool next(SiteBlock& block) { return blocks_->next(block); }
  // What read_vcf_input says after reading, once the last block was read; for
  // a shard, of the records from the one after the site before its first
  // sites to its last first site (to the end for the last shard), so that the
  // shards' counts add up to the whole file's.
  void report(bool quiet) const;

 private:
  bool next_site(LocusData& site);

  std::string path_;
  VcfOptions options_;
  std::optional<VcfShardSites> shard_;
  std::unique_ptr<VcfReader> reader_;
  std::unique_ptr<SiteBlocks> blocks_;
  std::size_t passed_ = 0;          // sites kept so far, those passed over included
  VcfCounts counts_before_;         // the reader's counts when the first of the first sites was due
  VcfCounts counts_through_;        // its counts after the last of them, or at the end of the file
  GenomePosition first_place_, last_place_;  // of the shard's first and last first sites
};

}  // namespace hapdis
