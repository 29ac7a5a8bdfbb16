// Windows along the genome: which later sites a site is paired with
// (hapdis-scan --window-kb, --window-sites, as PLINK's --ld-window-kb and
// --ld-window), and the blocks of consecutive sites in which a sorted stream
// of sites is scanned, so that only the sites of the current window are held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "model/dataset.h"
#include "scan/pair_input.h"

namespace hapdis {

struct ScanWindow {
  std::optional<std::int64_t> bases;  // --window-kb W as bases: POS2 - POS1 <= bases
  std::optional<std::size_t> sites;   // --window-sites S: the later site fewer than S sites on (S >= 2)
  bool any() const { return bases.has_value() || sites.has_value(); }
};

// The bases of a window of `kb` kilobases: kb * 1000 rounded down, where a
// product a rounding below a whole number (0.1 * 1000) counts as that number.
std::int64_t window_bases(double kb);

// Whether the site at `later`, `steps` sites after the one at `first` in the
// list of sites, lies in first's window: on the same chromosome, at most
// `bases` on and fewer than `sites` sites on; without a window, every later
// site. The sites of a sorted list that lie in a site's window are the ones
// right after it.
bool in_window(const ScanWindow& window, const GenomePosition& first, const GenomePosition& later,
               std::size_t steps);

// The pairs of one site with the later sites of its window.
struct FirstSitePairs {
  std::uint64_t pairs = 0;       // the later sites in its window
  std::uint64_t haplotypes = 0;  // its pairs' K1 x K2 summed: its alleles times theirs
};

// A site of a sorted stream as a first pass sees it: its position and alleles.
using NextPlace = std::function<bool(GenomePosition& position, std::size_t& alleles)>;

// The pairs of every site of a sorted stream within the window (which must be
// given), in stream order; holds only the sites of the current window.
std::vector<FirstSitePairs> count_window_pairs(const NextPlace& next_place, const ScanWindow& window);

// A run of consecutive sites of the stream and their pairs.
struct SiteBlock {
  Dataset data;               // the sites: the first sites of the pairs, then the later ones their windows reach
  std::size_t firsts = 0;     // data.loci[0, firsts) are the first sites of the pairs
  std::vector<PairJob> jobs;  // the pairs, into data.loci: by first site, then later site, then group
};

// Cuts a sorted stream of sites into blocks whose pairs, block after block,
// are those of list_pairs on the whole stream with the same window, in the
// same order. A block ends at the first site after which it holds at least
// `pairs` pairs or `max_firsts` first sites; it holds its first sites and
// their windows' sites, and nothing else is kept from one block to the next
// but the sites the next block begins with. With first_sites, the stream's
// first first_sites sites are the first sites of the blocks: their windows
// are read to their end, and nothing after.
class SiteBlocks {
 public:
  using NextSite = std::function<bool(LocusData&)>;  // fills the next site, false at the end
  // Called once a block, before its sites are handed on, with the sites read
  // since the block before, in stream order: each site is given once, so that
  // the work of preparing it (compact_alleles) is done once, on any thread.
  using PrepareSites = std::function<void(const std::vector<LocusData*>&)>;
  // shell gives the source, individuals and groups of every block (its loci are ignored).
  SiteBlocks(NextSite next_site, Dataset shell, const ScanWindow& window, std::size_t pairs,
             std::size_t max_firsts, std::size_t first_sites = SIZE_MAX, PrepareSites prepare = {});
  // The next block, or false after the last. Throws InputError when a site
  // of its pairs has too many alleles to analyse (check_allele_counts).
  bool next(SiteBlock& block);

 private:
  void read_until_outside(std::size_t first);  // reads until held_ reaches past the window of held_[first]
  std::size_t window_size(std::size_t first) const;  // the later sites in held_[first]'s window

  bool read_site();  // the next site onto held_; false at the end

  NextSite next_site_;
  PrepareSites prepare_;
  Dataset shell_;
  ScanWindow window_;
  std::size_t pairs_;
  std::size_t max_firsts_;
  std::size_t firsts_left_;     // first sites still to hand on
  std::deque<LocusData> held_;  // sites read whose pairs are not all handed on, in stream order
  bool at_end_ = false;         // next_site_ said the end
  std::size_t unprepared_ = 0;  // the last sites of held_, not yet given to prepare_
};

}  // namespace hapdis
