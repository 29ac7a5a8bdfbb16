// The LD triangle along the genome: the sites of one chromosome region in order
// of position, each pair a diamond below the midpoint of its two sites, as
// Haploview draws it, with a position ruler above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plot/plot.h"

namespace hapdis {

// The region to draw: one chromosome, and optionally a span of it.
struct GenomeRegion {
  std::string chrom;      // empty: the table's first chromosome
  std::int64_t from = 0;  // first position drawn (1-based, inclusive); 0: from the start
  std::int64_t to = 0;    // last position drawn (inclusive); 0: to the end
};

// "22", "22:1000-50000", "chr1:15000-" (the end open); false for anything else.
bool parse_region(const std::string& text, GenomeRegion& region);

struct TriangleSite {
  std::string name;       // locus name
  std::int64_t pos = 0;   // position on the chromosome
};

struct TrianglePair {
  std::size_t first = 0;   // index of the earlier site in `sites`
  std::size_t second = 0;  // index of the later site
  double value = 0;        // the statistic (NaN for NA)
  std::string text;        // the table's field, for the tooltip
  bool faded = false;      // its fade column is above the threshold or NA
  std::string fade_text;   // with a fade rule: the fade column's field as written
};

struct LdTriangle {
  StatisticInfo stat;                // what is drawn
  std::string source;                // the table's name, for the title
  std::string group;                 // the group drawn; empty without groups
  std::string chrom;                 // the chromosome drawn
  std::vector<TriangleSite> sites;   // in order of position
  std::vector<TrianglePair> pairs;   // pairs of the table within the region
  std::size_t n_individuals = 0;     // largest n_complete of the pairs drawn, stated in the title; 0: no column
  std::size_t n_fewest = 0;          // smallest n_complete of the pairs drawn
  FadeRule fade;                     // the rule the pairs were faded by; column empty: none
  std::vector<std::pair<std::size_t, std::size_t>> blocks;  // first and last site of each block outlined
};

// Reads a blocks table of hapdis-scan --blocks (chrom, first_pos, last_pos)
// and keeps the blocks of the triangle's chromosome whose both end sites are
// among its sites, to be outlined. InputError for a table without those
// columns or with positions that are not whole numbers.
void add_blocks(LdTriangle& triangle, const std::string& blocks_path);

// Reads the pairs table at `path` a row at a time and keeps the pairs of
// `group` (empty: the only one) whose two sites lie in `region`. At most
// `max_sites` sites: a region holding more is a PlotRequestError that names
// how many it holds. With a fade rule (a column), the pairs whose value in it
// fades are marked faded (a rule without a column: the table's
// default_fade_column; PlotRequestError when it has none, or the column is
// missing or not a p- or q-value). InputError for a table without positions.
LdTriangle build_ld_triangle(const std::string& path, const std::string& stat, const std::string& group,
                             const GenomeRegion& region, std::size_t max_sites,
                             const std::optional<FadeRule>& fade = std::nullopt);

// The picture: diamonds coloured on the statistic's scale (NA grey, pairs the
// table does not hold left white, faded pairs faded_colour), the value x 100 printed in each diamond
// wide enough to hold it (for statistics from 0 to 1), the site names and the
// position ruler above, and the colour legend.
std::string render_ld_triangle_svg(const LdTriangle& triangle);

}  // namespace hapdis
