// The LD triangle along the genome, read from a pairs table a row at a time
// and drawn as SVG.
#include "plot/ld_triangle.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "model/input_error.h"

namespace hapdis {

namespace {

// Picks the pairs of one chromosome, region and group from a pairs table and lays them out as a
// triangle, where the diamond below two sites shows their statistic. build_ld_triangle reads the
// rows, numbers the sites by position and fills an LdTriangle; add_blocks, if wanted, must follow
// it, since it looks up block ends among the sorted sites; render_ld_triangle_svg turns the result
// into text. Pairs and blocks refer to sites by index into t.sites, so the sites must not be
// reordered afterwards. Rows outside the request are skipped, but a request that leaves no site
// ends in PlotRequestError.
const std::string PROGRAM = "hapdis-scan plot";
const std::string PREFIX = PROGRAM + ": ";
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Accepts the text only if all of it is one whole number of 0 or more that fits 64 bits: "12x"
// stops early and "-5" is negative, so both fail. value may have been changed even when the result
// is false.
bool parse_position(std::string_view text, std::int64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= 0;
}

// Two decimals at most, to keep the SVG small: 12.50 becomes 12.5 and 40.00 becomes 40. The
// decimal point stops the removal of zeros, so 100.00 ends as 100 and not as 1.
std::string num(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  std::string text(buffer);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// 1234567 as "1,234,567".
std::string grouped(std::int64_t value) {
  std::string digits = std::to_string(value), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits still to come: in 1234567 there are 6 at i = 1 and 3 at i = 4, so commas
    // go there. The test i > 0 keeps a comma from the front of a number such as 123.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

// Takes CHROM, CHROM:FROM-TO or CHROM:FROM-, with commas allowed in the numbers: "2:1,000-" gives
// chromosome 2 from 1000 with to = 0, which stands for no upper end. FROM is required once there
// is a colon. region is reset first and may be partly filled when the result is false.
bool parse_region(const std::string& text, GenomeRegion& region) {
  region = GenomeRegion{};
  // The last colon splits the text, so a chromosome name may itself hold colons as long as a span
  // follows it.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    region.chrom = text;
    return !text.empty();
  }
  region.chrom = text.substr(0, colon);
  const std::string span = text.substr(colon + 1);
  const std::size_t dash = span.find('-');
  if (region.chrom.empty() || dash == std::string::npos) return false;
  std::string from = span.substr(0, dash), to = span.substr(dash + 1);
  from.erase(std::remove(from.begin(), from.end(), ','), from.end());
  to.erase(std::remove(to.begin(), to.end(), ','), to.end());
  if (!parse_position(from, region.from)) return false;
  if (!to.empty() && !parse_position(to, region.to)) return false;
  return region.to == 0 || region.to >= region.from;
}

// Sites are numbered as they are met while the rows come in, and renumbered by position only at
// the end, when all are known. The limits on groups and sites are therefore checked after the
// whole table is read, but before the sorting.
LdTriangle build_ld_triangle(const std::string& path, const std::string& stat, const std::string& group,
                             const GenomeRegion& region, std::size_t max_sites,
                             const std::optional<FadeRule>& fade) {
  LdTriangle t;
  std::size_t fade_col = TextTable::npos;
  t.stat = describe_statistic(stat.empty() ? "r2" : stat);
  TextTable table;
  std::size_t l1 = 0, l2 = 0, c1 = 0, c2 = 0, p1 = 0, p2 = 0, value_col = 0, group_col = 0, n_col = 0;
  bool columns_found = false;
  std::vector<std::string> groups;
  std::map<std::string, std::size_t> site_index;
  // A pair that passed the filters, with a and b as indices into t.sites before sorting. They mean
  // nothing in the finished triangle until mapped through rank.
  struct Kept {
    std::string group;
    std::size_t a, b;
    double value;
    std::string text;
    double n;
    bool faded;
    std::string fade_text;
  };
  std::vector<Kept> kept;
  auto find_columns = [&] {
    const auto need = [&](const char* name) {
      const std::size_t col = table.column(name);
      if (col == TextTable::npos)
        throw InputError(PREFIX + table.source + " line " + std::to_string(table.header_line) + ": found no column " +
                         name + " in the header; expected a pairs table of hapdis-scan from VCF or BCF input");
      return col;
    };
    l1 = need("locus1");
    l2 = need("locus2");
    c1 = need("chrom1");
    c2 = need("chrom2");
    p1 = need("pos1");
    p2 = need("pos2");
    value_col = table.column(t.stat.column);
    if (value_col == TextTable::npos) {
      // A table written before r2 was a column: Cramer's V squared is r2.
      if (t.stat.column == "r2" && table.column("cramers_v") != TextTable::npos) {
        value_col = table.column("cramers_v");
      } else {
        throw PlotRequestError(PREFIX + "no statistic \"" + t.stat.column + "\" in " + table.source);
      }
    }
    group_col = table.column("group");
    n_col = table.column("n_complete");
    if (fade) {
      t.fade = *fade;
      // The column is settled here because the default depends on which columns the table has. A
      // filled t.fade.column is also how the renderer knows that fading is on.
      if (t.fade.column.empty()) t.fade.column = default_fade_column(table);
      if (t.fade.column.empty())
        throw PlotRequestError(PREFIX + "--fade-above: " + table.source +
                               " has none of lrt_q, lrt_p, chisq_p; name a p- or q-value column with --fade-by");
      fade_col = table.column(t.fade.column);
      if (fade_col == TextTable::npos || !describe_statistic(t.fade.column).p_value)
        throw PlotRequestError(PREFIX + "--fade-by: " + (fade_col == TextTable::npos ? "no column " : "not a p- or q-value: ") +
                               "\"" + t.fade.column + "\" in " + table.source);
    }
    columns_found = true;
  };
  // Squaring applies only when r2 was asked for. A request for cramers_v reads the same column but
  // must keep V as it is, so the header name alone cannot decide.
  const bool squared = stat.empty() || stat == "r2";
  read_table_rows(path, PROGRAM, table, [&](std::vector<std::string>&& f, std::size_t line) {
    if (!columns_found) find_columns();
    if (f[c1] != f[c2] || f[p1] == "NA") return;
    // Without a chromosome in the region, the first row with both sites on one chromosome chooses
    // it, and pairs on other chromosomes are then skipped.
    if (t.chrom.empty()) t.chrom = region.chrom.empty() ? f[c1] : region.chrom;
    if (f[c1] != t.chrom) return;
    std::int64_t pa = 0, pb = 0;
    if (!parse_position(f[p1], pa) || !parse_position(f[p2], pb))
      throw InputError(PREFIX + table.source + " line " + std::to_string(line) + ": found positions \"" + f[p1] +
                       "\" and \"" + f[p2] + "\"; expected whole numbers");
    // Both ends of the region are included, and a pair is kept only if both its sites lie inside.
    const auto inside = [&](std::int64_t p) { return p >= region.from && (region.to == 0 || p <= region.to); };
    if (!inside(pa) || !inside(pb)) return;
    const std::string g = group_col == TextTable::npos ? std::string() : f[group_col];
    if (!group.empty() && g != group) return;
    // Gathered after the filters, so the check for several groups sees only those with pairs in
    // the region.
    if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
    auto site = [&](const std::string& name, std::int64_t pos) {
      // A new name gets the current number of sites as its index, which is where push_back then
      // puts it. A known name keeps its index and the position it first came with.
      const auto [it, added] = site_index.emplace(name, t.sites.size());
      if (added) t.sites.push_back({name, pos});
      return it->second;
    };
    double value = field_number(table, line, value_col, f[value_col], PROGRAM);
    if (squared && table.header[value_col] == "cramers_v") value *= value;
    // P- and q-values are drawn as -log10, so 0.001 becomes 3 and smaller values rank higher. A 0
    // is set to infinity, and NaN is left for the NA colour.
    if (t.stat.p_value && !std::isnan(value)) value = value == 0 ? std::numeric_limits<double>::infinity() : -std::log10(value);
    const double n = n_col == TextTable::npos ? NaN : field_number(table, line, n_col, f[n_col], PROGRAM);
    const bool faded =
        fade_col != TextTable::npos && fades(field_number(table, line, fade_col, f[fade_col], PROGRAM), t.fade.threshold);
    // Braces evaluate their entries from left to right, so locus1 is numbered before locus2; sites
    // at equal positions later keep that order.
    kept.push_back({g, site(f[l1], pa), site(f[l2], pb), value, f[value_col], n, faded,
                    fade_col == TextTable::npos ? std::string() : f[fade_col]});
  });
  if (groups.size() > 1 && group.empty()) {
    std::string names;
    for (const std::string& g : groups) names += (names.empty() ? "" : ", ") + g;
    throw PlotRequestError(PREFIX + table.source + " holds " + std::to_string(groups.size()) + " groups (" + names +
                           "); choose one with --group NAME");
  }
  if (!group.empty() && groups.empty())
    throw PlotRequestError(PREFIX + "no pair of group \"" + group + "\" in the region of " + table.source);
  if (t.sites.empty())
    throw PlotRequestError(PREFIX + table.source + ": no pair of sites on one chromosome" +
                           (region.chrom.empty() ? std::string() : " in " + region.chrom) +
                           "; a pairs table of VCF or BCF input has positions");
  // The drawing has a minimum slot width per site, so its size grows with their number; the limit
  // stops this before anything is sorted or drawn.
  if (t.sites.size() > max_sites)
    throw PlotRequestError(PREFIX + "the region holds " + std::to_string(t.sites.size()) + " sites of " +
                           table.source + "; at most " + std::to_string(max_sites) +
                           " are drawn: choose a smaller --region (or raise --max-sites)");
  t.source = table.source;
  t.group = groups.empty() || groups.front() == "NA" ? "" : groups.front();

  // Sites in order of position (ties in the table's order); pairs renumbered.
  std::vector<std::size_t> order(t.sites.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // order lists old indices by position and rank is its inverse. Positions 300, 100, 200 give
  // order 1, 2, 0 and rank 2, 0, 1, so the site met first ends up third.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return t.sites[a].pos < t.sites[b].pos; });
  std::vector<std::size_t> rank(order.size());
  std::vector<TriangleSite> sorted;
  for (std::size_t r = 0; r < order.size(); ++r) {
    rank[order[r]] = r;
    sorted.push_back(t.sites[order[r]]);
  }
  t.sites = std::move(sorted);
  double n_max = 0, n_min = 0;
  for (const Kept& k : kept) {
    const std::size_t a = rank[k.a], b = rank[k.b];
    // The smaller index goes first whatever the table's order. The renderer subtracts first from
    // second as unsigned numbers, which would wrap round the other way.
    t.pairs.push_back({std::min(a, b), std::max(a, b), k.value, k.text, k.faded, k.fade_text});
    // A missing count is passed over, and the finite test also keeps the casts to size_t below
    // within what they can convert.
    if (!(k.n >= 0) || !std::isfinite(k.n)) continue;
    // n_max is 0 until a count has been seen, so the first one sets the minimum. Without counts
    // both stay 0, which the subtitle reports as n not in the table.
    n_min = n_max == 0 ? k.n : std::min(n_min, k.n);
    n_max = std::max(n_max, k.n);
  }
  t.n_individuals = static_cast<std::size_t>(n_max);
  t.n_fewest = static_cast<std::size_t>(n_min);
  return t;
}

// Adds the blocks of the triangle's chromosome as pairs of site indices. Needs t.chrom and the
// sorted t.sites, so build_ld_triangle must have run.
void add_blocks(LdTriangle& t, const std::string& blocks_path) {
  std::map<std::int64_t, std::size_t> site_at;
  // emplace does not overwrite, so of several sites at one position the first in order is the one
  // found.
  for (std::size_t i = 0; i < t.sites.size(); ++i) site_at.emplace(t.sites[i].pos, i);
  TextTable table;
  std::size_t chrom = 0, first = 0, last = 0;
  bool columns_found = false;
  read_table_rows(blocks_path, PROGRAM, table, [&](std::vector<std::string>&& f, std::size_t line) {
    if (!columns_found) {
      columns_found = true;
      chrom = table.column("chrom"), first = table.column("first_pos"), last = table.column("last_pos");
      if (chrom == TextTable::npos || first == TextTable::npos || last == TextTable::npos)
        throw InputError(PREFIX + table.source + " line " + std::to_string(table.header_line) +
                         ": found no columns chrom, first_pos and last_pos; expected a blocks table of "
                         "hapdis-scan --blocks");
    }
    if (f[chrom] != t.chrom) return;
    std::int64_t a = 0, b = 0;
    if (!parse_position(f[first], a) || !parse_position(f[last], b))
      throw InputError(PREFIX + table.source + " line " + std::to_string(line) + ": found positions \"" + f[first] +
                       "\" and \"" + f[last] + "\"; expected whole numbers");
    const auto i = site_at.find(a), j = site_at.find(b);
    // Both ends must be drawn sites, so a block that reaches outside the region is left out
    // without an error. The first end must also come before the last, which the outline and its
    // site count depend on.
    if (i != site_at.end() && j != site_at.end() && i->second < j->second) t.blocks.emplace_back(i->second, j->second);
  });
}

// Needs at least one site, which build_ld_triangle ensures: front(), back() and n - 1 have no
// meaning without one. The layout runs downwards from title to ruler, link lines, site names and
// diamonds, with the legend at the right; each height is worked out from the one before.
std::string render_ld_triangle_svg(const LdTriangle& t) {
  const std::size_t n = t.sites.size();
  // Sites share 1200 units within limits: 10 sites get 48 each, 50 get 24, and from 200 on each
  // gets 6 and the picture grows wider.
  const double w = std::clamp(1200.0 / static_cast<double>(n), 6.0, 48.0);  // one site's slot
  constexpr double LEFT = 40, TITLE = 50, LINKS = 28;
  const std::string faded_text = "faded: " + t.fade.column + " > " + num(t.fade.threshold) + " or NA";
  // Room right of the diamonds for the legend: its colour bar and swatches.
  const double legend_room = t.fade.column.empty() ? 170 : std::max(170.0, 30 + 18 + text_width(faded_text, 10) + 8);
  const double label_font = std::clamp(w * 0.75, 7.0, 11.0);
  const std::size_t step = label_step(w, label_font + 1);
  // Measures only the names that are drawn, with the same step as the label loop; the diamonds
  // start below the longest of them.
  double widest = 0;
  for (std::size_t i = 0; i < n; i += step) widest = std::max(widest, text_width(t.sites[i].name, label_font));
  const double ruler_y = TITLE + 24, slots_y = ruler_y + LINKS, labels_bottom = slots_y + widest + 8;
  const double top = labels_bottom + 6;  // the upper corners of the first row of diamonds
  const double width = LEFT + w * static_cast<double>(n) + legend_room;
  // As deep as the widest pair drawn (a windowed scan leaves the rest empty),
  // and room for the legend.
  std::size_t depth = 1;
  for (const TrianglePair& p : t.pairs) depth = std::max(depth, p.second - p.first);
  // The legend: bar, NA and white swatches, then those of fading and blocks.
  const double legend_bottom = top + 20 + 160 + (t.blocks.empty() ? (t.fade.column.empty() ? 60 : 80) : 100);
  // The deepest diamond has its centre depth * w / 2 below top and its lower corner another w / 2
  // down, hence depth + 1. The legend decides the height when the triangle is shallower.
  const double height = std::max(top + w * static_cast<double>(depth + 1) / 2 + 30, legend_bottom);
  const double x0 = LEFT;
  // The centre of a slot: with w = 48, site 0 is at 64 and site 1 at 112.
  const auto slot_x = [&](std::size_t i) { return x0 + (static_cast<double>(i) + 0.5) * w; };

  // scale_for takes a matrix, so the pairs are handed over as drawn cells of one; only the
  // statistic and the cells are filled in.
  PlotMatrix for_scale;
  for_scale.stat = t.stat;
  for (const TrianglePair& p : t.pairs) {
    PlotCell cell;
    cell.drawn = cell.present = true;
    cell.value = p.value;
    for_scale.cells.push_back(cell);
  }
  const ColourScale scale = scale_for(for_scale);

  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
         "\" viewBox=\"0 0 " + num(width) + " " + num(height) +
         "\" font-family=\"DejaVu Sans, Arial, sans-serif\" data-sites=\"" + std::to_string(n) + "\" data-pairs=\"" +
         std::to_string(t.pairs.size()) + "\">\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  // Numbers inside the diamonds are whole hundredths, which suits only a statistic with a fixed
  // range of 0 to 1.
  const bool percent = t.stat.fixed_range && t.stat.range_lo == 0 && t.stat.range_hi == 1 && !t.stat.p_value;
  out += "<text x=\"" + num(LEFT) + "\" y=\"22\" font-size=\"15\">" +
         xml_escape(t.stat.name + " along chromosome " + t.chrom + " — " + base_name(t.source)) + "</text>\n";
  std::string sub = std::to_string(n) + " sites, " + std::to_string(t.pairs.size()) + " pairs";
  if (!t.group.empty()) sub += ", group " + t.group;
  if (t.n_individuals == 0)
    sub += ", n not in the table";
  else if (t.n_fewest == t.n_individuals)
    sub += ", n = " + std::to_string(t.n_individuals) + " individuals a pair";
  else
    sub += ", n = " + std::to_string(t.n_fewest) + "–" + std::to_string(t.n_individuals) + " individuals a pair";
  if (!t.fade.column.empty()) sub += "; " + faded_text;
  if (percent && w >= 18) sub += "; values × 100";
  out += "<text x=\"" + num(LEFT) + "\" y=\"40\" font-size=\"11\" fill=\"#444444\">" + xml_escape(sub) + "</text>\n";

  // The ruler: positions from the first site to the last, each site's line
  // from its position down to its slot.
  const std::int64_t first = t.sites.front().pos, last = t.sites.back().pos;
  // At least 1, so that a single site, or sites all at one position, do not lead to a division by
  // 0 in ruler_x.
  const double span = static_cast<double>(std::max<std::int64_t>(last - first, 1));
  const double ruler_w = w * static_cast<double>(n - 1);
  // Places a site in proportion to its position, while slots are evenly spaced. With sites at 100,
  // 200 and 500 and w = 48, the second is at 64 + 96 * 100 / 400 = 88 on the ruler but its slot is
  // at 112; the link line joins the two.
  const auto ruler_x = [&](std::int64_t pos) { return slot_x(0) + ruler_w * static_cast<double>(pos - first) / span; };
  out += "<g class=\"ruler\" stroke=\"#666666\" fill=\"none\" stroke-width=\"0.8\">\n<line x1=\"" + num(slot_x(0)) +
         "\" y1=\"" + num(ruler_y) + "\" x2=\"" + num(slot_x(n - 1)) + "\" y2=\"" + num(ruler_y) + "\"/>\n";
  for (std::size_t i = 0; i < n; ++i)
    out += "<line x1=\"" + num(ruler_x(t.sites[i].pos)) + "\" y1=\"" + num(ruler_y) + "\" x2=\"" + num(slot_x(i)) +
           "\" y2=\"" + num(slots_y) + "\"/>\n";
  out += "</g>\n<g class=\"positions\" font-size=\"10\" fill=\"#333333\">\n";
  out += "<text x=\"" + num(slot_x(0)) + "\" y=\"" + num(ruler_y - 6) + "\">" + grouped(first) + "</text>\n";
  // Adding 500 before the whole division rounds to the nearest kb: 12,600 bases give 13. A single
  // site has no span to state.
  if (n > 1)
    out += "<text x=\"" + num(slot_x(n - 1)) + "\" y=\"" + num(ruler_y - 6) + "\" text-anchor=\"end\">" +
           grouped(last) + " (" + xml_escape(std::to_string((last - first + 500) / 1000)) + " kb)</text>\n";
  out += "</g>\n<g class=\"site-labels\" font-size=\"" + num(label_font) + "\" fill=\"#222222\">\n";
  for (std::size_t i = 0; i < n; i += step)
    out += "<text transform=\"translate(" + num(slot_x(i) + label_font * 0.35) + " " + num(slots_y + 4) +
           ") rotate(90)\"><title>" + xml_escape(t.sites[i].name + " at " + grouped(t.sites[i].pos)) + "</title>" +
           xml_escape(t.sites[i].name) + "</text>\n";
  out += "</g>\n<g class=\"pairs\" stroke=\"#ffffff\" stroke-width=\"0.5\">\n";
  for (const TrianglePair& p : t.pairs) {
    // The diamond sits midway between its two slots and half a slot lower for each step between
    // them. With w = 48, sites 0 and 2 give cx = 112 and cy = top + 48, and the row of neighbours
    // touches top with its upper corners.
    const double cx = (slot_x(p.first) + slot_x(p.second)) / 2;
    const double cy = top + static_cast<double>(p.second - p.first) * w / 2;
    // A pair without a value keeps the NA colour even if its p-value would fade it.
    const bool faded = p.faded && !std::isnan(p.value);
    const Rgb colour = std::isnan(p.value) ? MISSING_COLOUR
                       : faded             ? faded_colour(scale_colour(scale, p.value))
                                           : scale_colour(scale, p.value);
    std::string title = t.sites[p.first].name + " – " + t.sites[p.second].name + ": " + p.text;
    if (!t.fade.column.empty()) title += "; " + t.fade.column + " = " + p.fade_text + (p.faded ? " (faded)" : "");
    out += "<polygon points=\"" + num(cx) + "," + num(cy - w / 2) + " " + num(cx + w / 2) + "," + num(cy) + " " +
           num(cx) + "," + num(cy + w / 2) + " " + num(cx - w / 2) + "," + num(cy) + "\" fill=\"" + hex_colour(colour) +
           "\"" + (faded ? " class=\"faded\"" : "") + "><title>" + xml_escape(title) + "</title></polygon>\n";
    // Slots of at least 18 units have room for the number, which means up to 66 sites.
    if (percent && w >= 18 && !std::isnan(p.value)) {
      // Chooses ink that stands out from the fill: a red of 200, 30, 30 has luminance 0.32 and
      // gets white, a pale fill gets black. A faded diamond gets grey.
      const double luminance = (0.299 * colour.r + 0.587 * colour.g + 0.114 * colour.b) / 255.0;
      const char* ink = faded ? "#777777" : luminance < 0.5 ? "#ffffff" : "#000000";
      out += "<text x=\"" + num(cx) + "\" y=\"" + num(cy + w * 0.12) + "\" font-size=\"" + num(w * 0.32) +
             "\" text-anchor=\"middle\" stroke=\"none\" fill=\"" + ink + "\">" +
             std::to_string(static_cast<int>(std::lround(p.value * 100))) + "</text>\n";
    }
  }
  out += "</g>\n";
  // Each block outlined around the diamonds of its pairs: from the left
  // corner of its first pair along the top row to the right corner of its
  // last, down to the bottom corner of its end pair.
  if (!t.blocks.empty()) {
    out += "<g class=\"blocks\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1.5\">\n";
    for (const auto& [i, j] : t.blocks) {
      const double xi = slot_x(i), xj = slot_x(j);
      // The lower corner of the diamond of sites i and j. For neighbours the two top points of the
      // outline coincide, and it becomes the single diamond of that pair.
      const double bottom = top + static_cast<double>(j - i + 1) * w / 2;
      out += "<polygon class=\"block\" points=\"" + num(xi) + "," + num(top + w / 2) + " " + num(xi + w / 2) + "," +
             num(top) + " " + num(xj - w / 2) + "," + num(top) + " " + num(xj) + "," + num(top + w / 2) + " " +
             num((xi + xj) / 2) + "," + num(bottom) + "\"><title>" +
             xml_escape("block " + t.sites[i].name + " to " + t.sites[j].name + ", " + std::to_string(j - i + 1) +
                        " sites") +
             "</title></polygon>\n";
    }
    out += "</g>\n";
  }

  // The legend: the colour bar with ticks, the NA swatch, and what white means.
  const double lx = x0 + w * static_cast<double>(n) + 30, ly = top + 20, lh = 160, lw = 14;
  // Kept for the fading swatch, which shows the faded form of the last stop as its sample.
  const std::vector<Rgb>& stops = scale_stops(scale.kind);
  // Defines the gradient under the id that the bar's fill refers to as url(#scale); the two names
  // must stay the same.
  out += scale_gradient(scale.kind, "scale");
  out += "<g class=\"legend\" font-size=\"10\" fill=\"#222222\">\n";
  out += "<text x=\"" + num(lx) + "\" y=\"" + num(ly - 8) + "\" font-size=\"11\" font-weight=\"bold\">" +
         xml_escape(t.stat.p_value ? (t.stat.column.back() == 'q' ? "q-value" : "p-value") : t.stat.name) + "</text>\n";
  out += "<rect x=\"" + num(lx) + "\" y=\"" + num(ly) + "\" width=\"" + num(lw) + "\" height=\"" + num(lh) +
         "\" fill=\"url(#scale)\" stroke=\"#888888\" stroke-width=\"0.5\"/>\n";
  const std::vector<double> ticks = legend_ticks(scale, t.stat);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    // The low end of the scale is at the bottom of the bar: on a scale from 0 to 1, a tick at 0.25
    // lies 120 of the 160 units down.
    const double y = ly + lh * (1 - (ticks[i] - scale.lo) / (scale.hi - scale.lo));
    // Only the last tick, and only when it sits at the top of a scale that cuts off higher values,
    // is labelled as standing for those beyond it too.
    const bool beyond = i + 1 == ticks.size() && scale.clipped_high && ticks[i] >= scale.hi - 1e-9;
    out += "<text x=\"" + num(lx + lw + 5) + "\" y=\"" + num(y + 3.5) + "\">" +
           xml_escape(legend_tick_label(ticks[i], t.stat, beyond)) + "</text>\n";
  }
  // The swatches have fixed rows 16, 34, 52 and 70 below the bar. The block row keeps its place
  // when nothing is faded, so the room reserved in legend_bottom has to match these offsets.
  out += "<rect x=\"" + num(lx) + "\" y=\"" + num(ly + lh + 16) + "\" width=\"12\" height=\"12\" fill=\"" +
         hex_colour(MISSING_COLOUR) + "\"/><text x=\"" + num(lx + 18) + "\" y=\"" + num(ly + lh + 26) +
         "\">NA</text>\n";
  out += "<rect x=\"" + num(lx) + "\" y=\"" + num(ly + lh + 34) + "\" width=\"12\" height=\"12\" fill=\"#ffffff\" "
         "stroke=\"#888888\" stroke-width=\"0.5\"/><text x=\"" + num(lx + 18) + "\" y=\"" + num(ly + lh + 44) +
         "\">not in the table</text>\n";
  // The same test as for the diamonds, so the swatch appears only if a faded one is drawn, even
  // when a fade rule is set.
  if (std::any_of(t.pairs.begin(), t.pairs.end(), [](const TrianglePair& p) { return p.faded && !std::isnan(p.value); }))
    out += "<rect class=\"faded-swatch\" x=\"" + num(lx) + "\" y=\"" + num(ly + lh + 52) +
           "\" width=\"12\" height=\"12\" fill=\"" + hex_colour(faded_colour(stops.back())) + "\"/><text x=\"" +
           num(lx + 18) + "\" y=\"" + num(ly + lh + 62) + "\">" + xml_escape(faded_text) + "</text>\n";
  if (!t.blocks.empty())
    out += "<rect x=\"" + num(lx) + "\" y=\"" + num(ly + lh + 70) + "\" width=\"12\" height=\"12\" fill=\"none\" "
           "stroke=\"#000000\" stroke-width=\"1.5\"/><text x=\"" + num(lx + 18) + "\" y=\"" + num(ly + lh + 80) +
           "\">block (--blocks)</text>\n";
  out += "</g>\n</svg>\n";
  return out;
}

}  // namespace hapdis
