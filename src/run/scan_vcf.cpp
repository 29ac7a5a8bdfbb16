// The VCF/BCF side of hapdis-scan's command line and its summary lines.
#include "run/scan_vcf.h"

#include <htslib/hts_log.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>

#include "exec/executor.h"
#include "model/input_error.h"
#include "model/message.h"

namespace hapdis {

namespace {

// to_chars gives the shortest text that reads back as the same double: 0.05 stays "0.05", where
// std::to_string would give "0.050000". It writes no closing NUL, so the string is built from the
// two ends; 32 characters are enough for any double in this form.
std::string shortest(double value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// The singular goes with 1 alone: "0 sites", "1 site", "2 sites".
std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Writes to stderr, apart from the tables. A clause about skipped sites or half-typed calls
// appears only when its count is above 0, and merged alleles get a line of their own. The shard
// text is put in as it comes, so it must bring its own ": " or be empty.
void print_summary(const std::string& path, const std::string& shard, const VcfOptions& options,
                   const VcfCounts& counts, std::size_t individuals) {
  std::string line = "hapdis-scan: " + path + ": " + shard + plural(counts.sites_read, "site", "sites") + " read, " +
                     std::to_string(counts.sites_kept) + " kept (" + std::to_string(counts.phased_sites) +
                     " phased), " + plural(individuals, "individual", "individuals");
  if (counts.skipped_min_alleles > 0) {
    line += "; skipped " + std::to_string(counts.skipped_min_alleles) + " with fewer than " +
            plural(static_cast<std::uint64_t>(options.min_alleles), "allele", "alleles");
  }
  if (counts.skipped_max_missing > 0) {
    line += "; skipped " + std::to_string(counts.skipped_max_missing) +
            " with more than a share " + shortest(options.max_missing) + " of individuals not fully typed";
  }
  if (counts.skipped_maf > 0) {
    line += "; skipped " + std::to_string(counts.skipped_maf) + " with a minor allele frequency below " +
            shortest(options.maf);
  }
  if (counts.half_missing_calls > 0) {
    line += "; " + plural(counts.half_missing_calls, "call", "calls") +
            " with one allele missing (such as 1/.) counted as missing";
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  if (counts.merged_alleles > 0) {
    std::fprintf(stderr,
                 "hapdis-scan: %s: --allele-names length merged %s into another of the same length at %s\n",
                 path.c_str(), plural(counts.merged_alleles, "allele", "alleles").c_str(),
                 plural(counts.sites_with_merges, "site", "sites").c_str());
  }
}

// Shows the number of calls and the first of them as an example, not one line per call, which
// could run to millions.
void warn_ploidy(const std::uint64_t calls, const std::string& first, const char* what) {
  if (calls == 0) return;
  std::fprintf(stderr, "hapdis-scan: warning: %s %s left out as missing; the first: %s\n",
               plural(calls, "call", "calls").c_str(), what, first.c_str());
}

}  // namespace

// CLI11 binds the options to the members of vcf and fills them in when the command line is parsed,
// so vcf must stay at its address until then. Values outside a check are refused by the parser,
// before vcf_options sees them.
void add_vcf_options(CLI::App& app, VcfCommand& vcf) {
  const std::string group = "VCF/BCF input";
  vcf.options = {
      app.add_option("--allele-names", vcf.allele_names,
                     "name alleles by their sequence (seq, default), their number in the record (index: "
                     "0 REF, 1, 2 ... ALT) or their length in bases (length: STR repeat lengths; alleles of "
                     "one length become one)")
          ->check(CLI::IsMember({"seq", "index", "length"}))
          ->group(group),
      app.add_option("--regions", vcf.regions,
                     "only the sites whose POS lies in chr, chr:pos or chr:from-to (comma-separated; "
                     "needs a .tbi or .csi index)")
          ->group(group),
      app.add_option("--samples", vcf.samples_file, "only the samples named in this file, one a line")
          ->group(group),
      app.add_option("--min-alleles", vcf.min_alleles,
                     "skip sites with fewer alleles observed in the fully typed calls of the samples read "
                     "(default 2: monomorphic sites are skipped; 1 keeps every site)")
          ->check(CLI::Range(1, 1 << 30))
          ->group(group),
      app.add_option("--maf", vcf.maf,
                     "skip sites whose minor allele frequency in those calls is below X (as PLINK's --maf; "
                     "of several alleles, all but the most frequent; default 0: none)")
          ->option_text("X")
          ->check(CLI::Range(0.0, 1.0))
          ->group(group),
      app.add_option("--max-missing", vcf.max_missing,
                     "skip sites where more than this share of the individuals is not fully typed "
                     "(default 1: none)")
          ->check(CLI::Range(0.0, 1.0))
          ->group(group),
      app.add_option("--window-kb", vcf.window_kb,
                     "pair each site only with the later sites of its chromosome at most W kb on "
                     "(POS2 - POS1 <= W x 1000, as PLINK's --ld-window-kb); the file is then read a "
                     "window at a time")
          ->option_text("W")
          ->check(CLI::PositiveNumber)
          ->group(group),
  };
  // Takes the last entry of the list above, so --window-kb has to stay last there.
  vcf.window_kb_option = vcf.options.back();
  // Kept out of vcf.options: first_given over that list does not report --window-sites. The least
  // S is 2, which pairs each site with the next one alone.
  vcf.window_sites_option =
      app.add_option("--window-sites", vcf.window_sites,
                     "pair each site (locus) only with the S - 1 sites after it on its chromosome (as "
                     "PLINK's --ld-window); with --window-kb both bounds hold")
          ->option_text("S")
          ->check(CLI::Range(std::size_t{2}, std::size_t{1} << 40))
          ->group(group);
}

// Asks whether each option was given rather than what its value is, so a bound is set only on
// request. Before add_vcf_options has run the pointers may be null, and the window then comes back
// without bounds set here.
ScanWindow VcfCommand::window() const {
  ScanWindow window;
  if (window_kb_option && window_kb_option->count() > 0) window.bases = window_bases(window_kb);
  if (window_sites_option && window_sites_option->count() > 0) window.sites = window_sites;
  return window;
}

// "-" is ruled out first, so standard input is not probed.
bool reads_as_vcf(const std::string& input) { return input != "-" && is_vcf_file(input); }

// Goes by the order of the list, not of the command line: for "--maf 0.1 --regions chr1" it
// returns "--regions", which add_vcf_options lists earlier. Empty when none was given.
std::string first_given(const std::vector<CLI::Option*>& options) {
  for (const CLI::Option* option : options) {
    if (option->count() > 0) return option->get_name();
  }
  return "";
}

// Turns the command line's words into enums. A word other than those tested falls to the last
// choice: SEQUENCE for the naming, AUTO for the phasing. The window is not part of the result; it
// comes from VcfCommand::window().
VcfOptions vcf_options(const VcfCommand& vcf, const std::string& phased) {
  VcfOptions options;
  options.naming = vcf.allele_names == "index"    ? AlleleNaming::INDEX
                   : vcf.allele_names == "length" ? AlleleNaming::LENGTH
                                                  : AlleleNaming::SEQUENCE;
  options.phasing = phased == "yes" ? Phasing::YES : phased == "no" ? Phasing::NO : Phasing::AUTO;
  options.regions = vcf.regions;
  options.samples_file = vcf.samples_file;
  options.min_alleles = vcf.min_alleles;
  options.max_missing = vcf.max_missing;
  options.maf = vcf.maf;
  return options;
}

namespace {

// quiet drops the summary but not the ploidy warnings, since those tell of genotypes left out of
// the results.
void report_reading(const std::string& path, const std::string& shard, const VcfOptions& options,
                    const VcfCounts& counts, std::size_t individuals, bool quiet) {
  if (!quiet) print_summary(path, shard, options, counts, individuals);
  warn_ploidy(counts.haploid_calls, counts.first_haploid, "of one allele (haploid)");
  warn_ploidy(counts.polyploid_calls, counts.first_polyploid, "of more than two alleles");
}

}  // namespace

Dataset read_vcf_input(const std::string& path, const VcfOptions& options, bool quiet) {
  // The reader's messages say what htslib's log lines would.
  hts_set_log_level(HTS_LOG_OFF);
  // Each site is compacted as it is read, so that the whole file is held in
  // its compact form alone.
  VcfReader reader(path, options);
  Dataset data;
  data.source = path;
  data.individual_ids = reader.samples();
  LocusData site;
  while (reader.next(site)) {
    compact_alleles(site);
    // The site is moved into the dataset, not copied, and then replaced by a fresh LocusData, so
    // that the reader does not start the next site on moved-from members.
    data.loci.push_back(std::move(site));
    site = LocusData();
  }
  // The counts grow as the reader goes on, so they are taken after the loop has reached the end.
  report_reading(path, "", options, reader.counts(), data.individual_ids.size(), quiet);
  data.skipped_sites = reader.skipped_sites();
  return data;
}

// Reads the file through once, for positions and numbers of alleles alone, and hands them to
// count_window_pairs by a callback that returns false at the end. The filters are those in
// options: a later reading has to use the same ones for its sites to match these counts.
std::vector<FirstSitePairs> count_vcf_window_pairs(const std::string& path, const VcfOptions& options,
                                                   const ScanWindow& window, bool progress) {
  hts_set_log_level(HTS_LOG_OFF);
  VcfReader reader(path, options);
  LocusData site;
  std::size_t sites = 0;
  auto last_shown = std::chrono::steady_clock::now();
  std::vector<FirstSitePairs> counts = count_window_pairs(
      [&](GenomePosition& position, std::size_t& alleles) {
        if (!reader.next_position(site)) return false;
        position = std::move(site.position);
        alleles = site.allele_names.size();
        // Looks at the clock once in 1024 sites and redraws at most about four times a second, so
        // that showing progress costs little. Without progress the sites are not counted at all.
        if (progress && ++sites % 1024 == 0 &&
            std::chrono::steady_clock::now() - last_shown > std::chrono::milliseconds(250)) {
          last_shown = std::chrono::steady_clock::now();
          std::fprintf(stderr, "\rhapdis-scan: %s: counting the pairs of each site's window: %zu sites\033[K",
                       path.c_str(), sites);
          std::fflush(stderr);
        }
        return true;
      },
      window);
  // Clears the progress line. Below 1024 sites none can have been drawn.
  if (progress && sites >= 1024) std::fprintf(stderr, "\r\033[K");
  return counts;
}

// Sets up the reading without keeping the whole file: SiteBlocks pulls sites through next_site and
// has them compacted in batches by the function given below. That function keeps the executor's
// pointer and the puller keeps this, so the executor must outlive the blocks and the object must
// stay where it is.
StreamedVcf::StreamedVcf(const std::string& path, const VcfOptions& options, const ScanWindow& window,
                         std::size_t pairs, std::optional<VcfShardSites> shard, Executor* executor)
    : path_(path), options_(options), shard_(std::move(shard)) {
  hts_set_log_level(HTS_LOG_OFF);
  // The reader hands on each site's alleles as read; their compact form (for
  // two alleles, the bit planes: about as much work as reading the site)
  // is made below, on all threads, so that the one reading goes faster.
  VcfOptions reading = options;
  // Changed in a copy: options_ keeps the caller's settings for report().
  reading.bit_planes = false;
  reader_ = std::make_unique<VcfReader>(path, reading);
  Dataset shell;
  shell.source = path;
  shell.individual_ids = reader_->samples();
  // A site holds at most two allele indices of 4 bytes per individual (compact_alleles
  // narrows all but sites of 65,535 alleles or more).
  const std::size_t site_bytes = 8 * std::max<std::size_t>(shell.individual_ids.size(), 1);
  // Bounds the first sites by memory, about 32 MiB of genotypes, but allows at least 16. With
  // 1,000 individuals a site takes up to 8,000 bytes, which gives 4,194; with 500,000 it takes
  // 4,000,000 bytes, the division gives 8, and 16 is used.
  const std::size_t max_firsts = std::max<std::size_t>((std::size_t{32} << 20) / site_bytes, 16);
  const SiteBlocks::PrepareSites compact = [executor](const std::vector<LocusData*>& sites) {
    if (executor == nullptr) {
      for (LocusData* site : sites) compact_alleles(*site);
      return;
    }
    // Each k has a site of its own, so the threads share nothing they write.
    executor->parallel_for(sites.size(), [&](std::size_t k) { compact_alleles(*sites[k]); });
  };
  // Comes last: next_site needs reader_, and the individuals had to be counted before shell is
  // moved away.
  blocks_ = std::make_unique<SiteBlocks>([this](LocusData& site) { return next_site(site); }, std::move(shell),
                                         window, pairs, max_firsts, shard_ ? shard_->sites : SIZE_MAX, compact);
}

// Hands SiteBlocks the next kept site and notes what report() will need. passed_ counts the kept
// sites gone by. For a shard with first_site 100 and 50 sites, the first call passes over 100
// sites and returns the 101st; sites past the 150th are still returned, as partners in the windows
// of the last first sites, but enter neither the places nor the counts.
bool StreamedVcf::next_site(LocusData& site) {
  const std::size_t first = shard_ ? shard_->first_site : 0;
  const std::size_t end = shard_ ? first + shard_->sites : SIZE_MAX;
  while (passed_ < first) {
    // The first sites of the shards before this one: no genotypes needed.
    if (!reader_->next_position(site)) break;
    ++passed_;
  }
  // True up to the reading of the shard's first site, so this holds the counts just before it.
  // Records skipped between two shards' sites thus fall to the later shard.
  if (passed_ == first) counts_before_ = reader_->counts();
  const bool got = reader_->next(site);
  if (got) ++passed_;
  // Only a shard knows how many sites to expect. An end before its last first site means that the
  // file no longer matches the earlier count, and its pairs would not be those the run assigned to
  // it.
  if (!got && passed_ < end && shard_) {
    throw inconsistent_input(message_at({.file = path_}) + "the file changed while it was read: " +
                             std::to_string(passed_) + " sites kept, where the count of the windows' pairs had " +
                             std::to_string(shard_->sites_in_run) + "; run the shard again");
  }
  if (got && passed_ == first + 1) first_place_ = site.position;
  if (got && passed_ <= end) last_place_ = site.position;
  // Also reached when the file ends at or before the last site, so that records skipped at the
  // tail are counted.
  if (passed_ <= end) counts_through_ = reader_->counts();
  return got;
}

namespace {

// The counts of the records read between two moments: the sites passed over
// before (read without genotypes) add only to the counts of sites.
VcfCounts counts_between(const VcfCounts& before, VcfCounts after) {
  // Takes 120 read and 100 kept before from 180 and 150 after, leaving 60 and 50. The counts not
  // listed here come from genotypes and stay as they are.
  after.sites_read -= before.sites_read;
  after.sites_kept -= before.sites_kept;
  after.skipped_min_alleles -= before.skipped_min_alleles;
  after.skipped_max_missing -= before.skipped_max_missing;
  after.skipped_maf -= before.skipped_maf;
  return after;
}

std::string place_text(const GenomePosition& place) { return place.chrom + ":" + std::to_string(place.pos); }

}  // namespace

// To be called once the sites have been read, as it prints the places and counts next_site
// gathered. Sites are shown from 1: first_site 100 with 50 sites of 1,000 gives "sites 101-150 of
// 1000 kept", then the places of the first and last. Without a shard the text stays empty and the
// line reads as for a whole file.
void StreamedVcf::report(bool quiet) const {
  std::string shard;
  if (shard_) {
    const VcfShardSites& s = *shard_;
    shard = s.shard + (s.sites == 0   ? ", no site"
                       : s.sites == 1 ? ", site " + std::to_string(s.first_site + 1)
                                      : ", sites " + std::to_string(s.first_site + 1) + "-" +
                                            std::to_string(s.first_site + s.sites)) +
            " of " + std::to_string(s.sites_in_run) + " kept";
    if (s.sites == 1) shard += " (" + place_text(first_place_) + ")";
    if (s.sites > 1) shard += " (" + place_text(first_place_) + " to " + place_text(last_place_) + ")";
    shard += ": ";
  }
  report_reading(path_, shard, options_, counts_between(counts_before_, counts_through_), reader_->samples().size(),
                 quiet);
}

}  // namespace hapdis
