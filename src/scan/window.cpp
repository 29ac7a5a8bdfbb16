// A block is cut where enough pairs have gathered; its first sites' windows
// are complete once a site past the last one's window has been read (the
// windows of a sorted list end no earlier from one site to the next).
#include "scan/window.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hapdis {

std::int64_t window_bases(double kb) {
  const double bases = kb * 1000;
  const double whole = std::round(bases);
  if (std::fabs(bases - whole) <= 4 * bases * 0x1p-52) return static_cast<std::int64_t>(whole);
  return static_cast<std::int64_t>(std::floor(bases));
}

bool in_window(const ScanWindow& window, const GenomePosition& first, const GenomePosition& later,
               std::size_t steps) {
  if (!window.any()) return true;
  if (first.chrom != later.chrom) return false;
  if (window.bases && later.pos - first.pos > *window.bases) return false;
  return !window.sites || steps < *window.sites;
}

std::vector<FirstSitePairs> count_window_pairs(const NextPlace& next_place, const ScanWindow& window) {
  // The windows of the sites still open, from the oldest: each closes at the
  // first site outside it, and a later site's window closes no earlier.
  struct Open {
    GenomePosition position;
    std::uint64_t alleles = 0;
    std::uint64_t alleles_through = 0;  // of the sites read up to this one, itself included
  };
  std::deque<Open> open;
  std::vector<FirstSitePairs> counts;
  std::size_t read = 0;                // sites read: counts.size() + open.size()
  std::uint64_t alleles_read = 0;      // their alleles
  auto close_oldest = [&] {
    const Open& oldest = open.front();
    counts.push_back({read - counts.size() - 1, oldest.alleles * (alleles_read - oldest.alleles_through)});
    open.pop_front();
  };
  GenomePosition position;
  std::size_t alleles = 0;
  while (next_place(position, alleles)) {
    while (!open.empty() && !in_window(window, open.front().position, position, read - counts.size())) {
      close_oldest();
    }
    alleles_read += alleles;
    open.push_back({position, alleles, alleles_read});
    ++read;
  }
  while (!open.empty()) close_oldest();
  return counts;
}

SiteBlocks::SiteBlocks(NextSite next_site, Dataset shell, const ScanWindow& window, std::size_t pairs,
                       std::size_t max_firsts, std::size_t first_sites, PrepareSites prepare)
    : next_site_(std::move(next_site)), prepare_(std::move(prepare)), shell_(std::move(shell)), window_(window),
      pairs_(std::max<std::size_t>(pairs, 1)), max_firsts_(std::max<std::size_t>(max_firsts, 1)),
      firsts_left_(first_sites) {
  shell_.loci.clear();
}

bool SiteBlocks::read_site() {
  LocusData site;
  if (!next_site_(site)) {
    at_end_ = true;
    return false;
  }
  held_.push_back(std::move(site));
  ++unprepared_;
  return true;
}

void SiteBlocks::read_until_outside(std::size_t first) {
  while (!at_end_) {
    const std::size_t last = held_.size() - 1;
    if (last > first && !in_window(window_, held_[first].position, held_[last].position, last - first)) {
      return;
    }
    if (!read_site()) return;
  }
}

std::size_t SiteBlocks::window_size(std::size_t first) const {
  std::size_t later = first + 1;
  while (later < held_.size() &&
         in_window(window_, held_[first].position, held_[later].position, later - first)) {
    ++later;
  }
  return later - first - 1;
}

bool SiteBlocks::next(SiteBlock& block) {
  if (firsts_left_ == 0) return false;
  if (held_.empty() && !at_end_) read_site();
  if (held_.empty()) return false;

  // The first sites of the block and how many later sites each one's window holds.
  const std::size_t groups = std::max<std::size_t>(shell_.group_names.size(), 1);
  std::vector<std::size_t> sizes;
  std::size_t pairs = 0, reach = 0;
  while (sizes.size() < held_.size()) {
    const std::size_t first = sizes.size();
    read_until_outside(first);
    sizes.push_back(window_size(first));
    pairs += sizes.back() * groups;
    reach = std::max(reach, first + 1 + sizes.back());
    if (pairs >= pairs_ || sizes.size() >= max_firsts_ || sizes.size() == firsts_left_) break;
  }
  firsts_left_ -= sizes.size();
  if (prepare_ && unprepared_ > 0) {
    // A deque keeps its elements in place as it grows: the pointers hold.
    std::vector<LocusData*> fresh;
    for (std::size_t l = held_.size() - unprepared_; l < held_.size(); ++l) fresh.push_back(&held_[l]);
    prepare_(fresh);
  }
  unprepared_ = 0;

  block.data = shell_;
  block.firsts = sizes.size();
  block.data.loci.reserve(reach);
  for (std::size_t l = 0; l < reach; ++l) {
    if (l < block.firsts) {
      block.data.loci.push_back(std::move(held_[l]));
    } else {
      block.data.loci.push_back(held_[l]);
    }
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(block.firsts));

  block.jobs.clear();
  block.jobs.reserve(pairs);
  for (std::size_t x = 0; x < block.firsts; ++x) {
    for (std::size_t y = x + 1; y <= x + sizes[x]; ++y) {
      if (shell_.group_names.empty()) {
        block.jobs.push_back({x, y, ALL_GROUPS});
      } else {
        for (std::uint32_t g = 0; g < shell_.group_names.size(); ++g) block.jobs.push_back({x, y, g});
      }
    }
  }
  check_allele_counts(block.data, block.jobs);
  return true;
}

}  // namespace hapdis
