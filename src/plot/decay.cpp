// LD decay from a pairs table: the pairs of each group binned by distance and
// fitted, and the picture of the bins with the fitted curve.
#include "plot/decay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "model/input_error.h"

namespace hapdis {

namespace {

// Rows of a pairs table are gathered into one GroupRows per group; once reading ends, each group
// is binned, fitted and reduced to a GroupDecay, and the renderer works from those results alone.
// decay_from_table does the reading and checks the request, decay_of_group turns kept rows into
// bins and a curve, and summarise_bin averages one bin. Missing numbers travel as NaN, which
// decides what rows are left out and what prints as NA. Distances stay in bases until they are
// written as text.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
const std::string PROGRAM = "hapdis-scan decay";
const std::string PREFIX = PROGRAM + ": ";

// The kept pairs of one group, in table order. pairs, cramers_v and global_dprime run in parallel:
// index i is the same row in all three, so a row must be added to all or to none. left_out counts
// rows with a missing value, not those beyond max_distance.
struct GroupRows {
  std::string name;
  std::vector<DecayPair> pairs;
  std::vector<double> cramers_v;
  std::vector<double> global_dprime;
  std::size_t left_out = 0;
};

// members holds indices into the parallel vectors, so the four means describe the same pairs. V
// and D' may be NaN here, as reading checks only distance, r2 and n. The caller sets fitted_r2.
DecayBin summarise_bin(const GroupRows& rows, const std::vector<std::size_t>& members, double lo, double hi) {
  DecayBin bin;
  bin.lo = lo;
  bin.hi = hi;
  std::vector<double> d, r2, v, g;
  for (const std::size_t i : members) {
    d.push_back(rows.pairs[i].distance);
    r2.push_back(rows.pairs[i].r2);
    v.push_back(rows.cramers_v[i]);
    g.push_back(rows.global_dprime[i]);
  }
  bin.distance = mean_interval(d);
  bin.r2 = mean_interval(r2);
  bin.cramers_v = mean_interval(v);
  bin.global_dprime = mean_interval(g);
  return bin;
}

// The fit takes the single pairs, not the bin means, so other bins leave the curve unchanged. It
// must come before the last loop, which reads it for fitted_r2.
GroupDecay decay_of_group(const GroupRows& rows, const DecayOptions& options) {
  GroupDecay out;
  out.group = rows.name;
  out.pairs = rows.pairs.size();
  out.left_out = rows.left_out;
  for (const DecayPair& p : rows.pairs) {
    const auto n = static_cast<std::size_t>(std::llround(p.n_haplotypes / 2));
    // n_most is still 0 at the first pair, which marks n_fewest as unset. This line must run
    // before n_most is raised, or the starting 0 would stay the minimum.
    out.n_fewest = out.n_most == 0 ? n : std::min(out.n_fewest, n);
    out.n_most = std::max(out.n_most, n);
  }
  std::vector<double> distances;
  distances.reserve(rows.pairs.size());
  for (const DecayPair& p : rows.pairs) distances.push_back(p.distance);
  const DistanceBins bins = options.quantile ? quantile_bins(distances, options.bins)
                                             : fixed_bins(distances, options.bins, options.bin_width);
  std::vector<std::vector<std::size_t>> members(bins.lo.size());
  for (std::size_t i = 0; i < rows.pairs.size(); ++i) {
    const std::size_t b = bins.bin_of(rows.pairs[i].distance);
    // A pair whose index lies past the last bin is missing from the bin means but still counts in
    // out.pairs and in the fit.
    if (b < members.size()) members[b].push_back(i);
  }
  out.fit = fit_decay(rows.pairs);
  for (std::size_t b = 0; b < members.size(); ++b) {
    DecayBin bin = summarise_bin(rows, members[b], bins.lo[b], bins.hi[b]);
    // The curve is read at the mean distance of the bin's pairs, not at its midpoint, to compare
    // with their mean r2. rho is per base: 0.0004 at a mean of 5,000 bases gives expected_r2 the
    // value 2. An empty bin has no mean distance, hence NaN.
    bin.fitted_r2 = out.fit.fitted && bin.distance.n > 0
                        ? expected_r2(out.fit.rho * bin.distance.mean, out.fit.n_haplotypes)
                        : NaN;
    out.bins.push_back(bin);
  }
  return out;
}

}  // namespace

// The callback fills groups row by row, in order of first appearance. The checks after it tell an
// unknown group from a table without a usable pair. A group whose rows were all left out still
// gets an entry if another group has pairs.
std::vector<GroupDecay> decay_from_table(const std::string& path, const DecayOptions& options) {
  TextTable table;
  std::size_t distance_col = 0, r2_col = 0, v_col = 0, g_col = 0, n_col = 0, group_col = 0;
  std::vector<GroupRows> groups;
  // Columns are found at the first row, once the header is read.
  bool columns_found = false;
  auto find_columns = [&] {
    distance_col = table.column("distance");
    if (distance_col == TextTable::npos || table.column("locus1") == TextTable::npos)
      throw InputError(PREFIX + table.source + " line " + std::to_string(table.header_line) +
                       ": found no column distance in the header; expected a pairs table of hapdis-scan from "
                       "VCF or BCF input, whose pairs have positions");
    r2_col = table.column("r2");
    v_col = table.column("cramers_v");
    g_col = table.column("global_dprime");
    n_col = table.column("n_complete");
    group_col = table.column("group");
    // One of r2 and cramers_v is enough, since r2 can be worked out from V. The group and
    // global_dprime columns may be absent; their npos is handled at each row.
    if (n_col == TextTable::npos || (r2_col == TextTable::npos && v_col == TextTable::npos))
      throw InputError(PREFIX + table.source + " line " + std::to_string(table.header_line) +
                       ": found no column " + (n_col == TextTable::npos ? "n_complete" : "r2 or cramers_v") +
                       " in the header; expected a pairs table of hapdis-scan");
    columns_found = true;
  };
  read_table_rows(path, PROGRAM, table, [&](std::vector<std::string>&& fields, std::size_t line) {
    if (!columns_found) find_columns();
    auto number = [&](std::size_t col) {
      return col == TextTable::npos ? NaN : field_number(table, line, col, fields[col], PROGRAM);
    };
    // Without a group column all rows fall under NA, which the legend shows as all individuals.
    // The reference keeps the temporary string alive until the callback returns.
    const std::string& name = group_col == TextTable::npos ? std::string("NA") : fields[group_col];
    // Filtered before the group is looked up, so that groups stays empty when the requested name
    // is not in the table; the check after reading relies on it.
    if (!options.group.empty() && name != options.group) return;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const GroupRows& g) { return g.name == name; });
    if (it == groups.end()) {
      groups.push_back({name, {}, {}, {}, 0});
      // push_back may move the storage, so the iterator is taken afresh.
      it = groups.end() - 1;
    }
    const double distance = number(distance_col);
    const double v = number(v_col);
    // V squared stands in for a missing r2 column: 0.6 gives 0.36. A NaN V stays NaN, and the row
    // is then left out.
    const double r2 = r2_col == TextTable::npos ? v * v : number(r2_col);
    const double n = number(n_col);
    // !(n > 0) also catches NaN, which n <= 0 would let through.
    if (std::isnan(distance) || std::isnan(r2) || !(n > 0)) {
      ++it->left_out;
      return;
    }
    // Comes after the NaN test, so a row without a distance counts as left out, while a pair too
    // far apart is dropped uncounted.
    if (options.max_distance > 0 && distance > options.max_distance) return;
    // An individual carries two haplotypes, and the fit works in haplotypes: 48 individuals are
    // stored as 96.
    it->pairs.push_back({distance, r2, 2 * n});
    it->cramers_v.push_back(v);
    it->global_dprime.push_back(number(g_col));
  });
  const std::string source = table.source;
  if (!options.group.empty() && groups.empty())
    throw PlotRequestError(PREFIX + "no group \"" + options.group + "\" in " + source);
  std::size_t with_distance = 0;
  for (const GroupRows& g : groups) with_distance += g.pairs.size();
  if (with_distance == 0)
    throw PlotRequestError(PREFIX + source +
                           ": no pair has a distance and an r2 (pairs on one chromosome, typed in both sites)");

  std::vector<GroupDecay> out;
  for (const GroupRows& g : groups) out.push_back(decay_of_group(g, options));
  return out;
}

namespace {

// Okabe-Ito colours, distinct to readers with any common colour vision.
constexpr const char* GROUP_COLOURS[] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7",
                                         "#e69f00", "#56b4e9", "#000000", "#f0e442"};

std::string number_text(double value, const char* format = "%.4g") {
  if (std::isnan(value)) return "NA";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string coordinate(double value) { return number_text(value, "%.2f"); }

}  // namespace

// A distance in bases as a reader says it: 850 bp, 12.5 kb, 1.2 Mb.
std::string distance_text(double bases) {
  if (std::isnan(bases)) return "NA";
  if (bases >= 1e6) return number_text(bases / 1e6, "%.3g") + " Mb";
  if (bases >= 1e3) return number_text(bases / 1e3, "%.3g") + " kb";
  return number_text(bases, "%.3g") + " bp";
}

// The first pass over the groups finds the ranges, as all groups share the axes; the second draws
// them, each with its legend entry.
std::string render_decay_svg(const std::vector<GroupDecay>& groups, const std::string& source) {
  constexpr double WIDTH = 860, HEIGHT = 480, LEFT = 70, RIGHT = 300, TOP = 46, BOTTOM = 60;
  const double plot_w = WIDTH - LEFT - RIGHT, plot_h = HEIGHT - TOP - BOTTOM;
  double x_max = 0, y_max = 0;
  for (const GroupDecay& g : groups) {
    for (const DecayBin& b : g.bins) {
      x_max = std::max(x_max, b.hi);
      for (double y : {b.r2.mean, b.r2.hi, b.fitted_r2})
        if (std::isfinite(y)) y_max = std::max(y_max, y);
    }
    // The curve is drawn from distance 0, where it may stand above the dots.
    if (g.fit.fitted) y_max = std::max(y_max, g.fit.r2_at_zero);
  }
  if (!(x_max > 0)) x_max = 1;
  // An interval may reach above 1, which r2 cannot, so the axis is capped there. With nothing
  // above 0 it runs to 1, which keeps py from dividing by 0.
  y_max = std::min(1.0, y_max > 0 ? y_max : 1.0);
  const double x_step = nice_step(x_max, 6), y_step = nice_step(y_max, 5);
  // Both ranges are rounded up to whole steps: 95,000 with a step of 20,000 becomes 100,000. For
  // y, the 1e-9 keeps rounding noise from adding a step: 3.0000000001 steps stay 3.
  x_max = std::ceil(x_max / x_step) * x_step;
  y_max = std::ceil(y_max / y_step - 1e-9) * y_step;
  auto px = [&](double x) { return LEFT + plot_w * x / x_max; };
  // SVG y grows downwards, so 0 lands on 420, the bottom axis, and y_max on 46.
  auto py = [&](double y) { return TOP + plot_h * (1 - y / y_max); };

  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + coordinate(WIDTH) + "\" height=\"" +
         coordinate(HEIGHT) + "\" viewBox=\"0 0 " + coordinate(WIDTH) + " " + coordinate(HEIGHT) +
         "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  out += "<text x=\"" + coordinate(LEFT) + "\" y=\"24\" font-size=\"15\">LD decay: r² by distance — " +
         xml_escape(base_name(source)) + "</text>\n";

  // Axes with ticks and labels.
  out += "<g class=\"axes\" stroke=\"#444444\" fill=\"none\">\n";
  out += "<line x1=\"" + coordinate(LEFT) + "\" y1=\"" + coordinate(TOP + plot_h) + "\" x2=\"" +
         coordinate(LEFT + plot_w) + "\" y2=\"" + coordinate(TOP + plot_h) + "\"/>\n";
  out += "<line x1=\"" + coordinate(LEFT) + "\" y1=\"" + coordinate(TOP) + "\" x2=\"" + coordinate(LEFT) +
         "\" y2=\"" + coordinate(TOP + plot_h) + "\"/>\n</g>\n<g class=\"ticks\" fill=\"#222222\">\n";
  // The half step of slack keeps the last tick when the repeated additions overshoot x_max
  // slightly.
  for (double x = 0; x <= x_max + x_step / 2; x += x_step)
    out += "<text x=\"" + coordinate(px(x)) + "\" y=\"" + coordinate(TOP + plot_h + 18) +
           "\" text-anchor=\"middle\">" + xml_escape(distance_text(x)) + "</text>\n";
  for (double y = 0; y <= y_max + y_step / 2; y += y_step)
    out += "<text x=\"" + coordinate(LEFT - 8) + "\" y=\"" + coordinate(py(y) + 4) + "\" text-anchor=\"end\">" +
           number_text(y, "%.3g") + "</text>\n";
  out += "<text x=\"" + coordinate(LEFT + plot_w / 2) + "\" y=\"" + coordinate(HEIGHT - 14) +
         "\" text-anchor=\"middle\">distance between the sites</text>\n";
  out += "<text transform=\"translate(18 " + coordinate(TOP + plot_h / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">mean r² (bars: 95% interval)</text>\n</g>\n";

  double legend_y = TOP + 4;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const GroupDecay& g = groups[i];
    const std::string colour = GROUP_COLOURS[i % (sizeof GROUP_COLOURS / sizeof GROUP_COLOURS[0])];
    out += "<g class=\"group\" data-group=\"" + xml_escape(g.group) + "\" stroke=\"" + colour + "\" fill=\"" +
           colour + "\">\n";
    for (const DecayBin& b : g.bins) {
      if (b.r2.n == 0) continue;
      const double x = px(b.distance.mean);
      // The bar is cut to the range from 0 to y_max. A bin without a finite lower end gets its dot
      // alone.
      if (std::isfinite(b.r2.lo))
        out += "<line x1=\"" + coordinate(x) + "\" y1=\"" + coordinate(py(std::max(b.r2.lo, 0.0))) + "\" x2=\"" +
               coordinate(x) + "\" y2=\"" + coordinate(py(std::min(b.r2.hi, y_max))) + "\"/>\n";
      out += "<circle cx=\"" + coordinate(x) + "\" cy=\"" + coordinate(py(b.r2.mean)) + "\" r=\"3.5\"><title>" +
             xml_escape(distance_text(b.lo) + " to " + distance_text(b.hi) + ": " + std::to_string(b.r2.n) +
                        " pairs, mean r² " + number_text(b.r2.mean)) +
             "</title></circle>\n";
    }
    if (g.fit.fitted) {
      std::string points;
      // 201 points span the whole axis, not just the bins that hold pairs.
      for (int k = 0; k <= 200; ++k) {
        const double x = x_max * k / 200.0;
        const double y = std::min(expected_r2(g.fit.rho * x, g.fit.n_haplotypes), y_max);
        if (k > 0) points += ' ';  // appended piece by piece: GCC 12 misreads "" + string's memcpy as overlapping
        points += coordinate(px(x));
        points += ',';
        points += coordinate(py(y));
      }
      out += "<polyline class=\"fit\" fill=\"none\" stroke-width=\"1.5\" points=\"" + points + "\"/>\n";
    }
    out += "</g>\n";

    // The legend: the group, its pairs and the fit's figures.
    const std::string label = g.group == "NA" ? "all individuals" : "group " + g.group;
    out += "<g class=\"legend\">\n<rect x=\"" + coordinate(WIDTH - RIGHT + 20) + "\" y=\"" +
           coordinate(legend_y) + "\" width=\"12\" height=\"12\" fill=\"" + colour + "\"/>\n";
    out += "<text x=\"" + coordinate(WIDTH - RIGHT + 38) + "\" y=\"" + coordinate(legend_y + 10) + "\">" +
           xml_escape(label + ": " + std::to_string(g.pairs) + " pairs, " + std::to_string(g.n_fewest) +
                      (g.n_fewest == g.n_most ? "" : "–" + std::to_string(g.n_most)) + " individuals a pair") +
           "</text>\n";
    // rho times 1e3 is per kb: 0.0004 becomes 0.4. Without a fit only the first line has text, and
    // the empty ones take no room.
    const std::string lines[] = {
        g.fit.fitted ? "ρ = 4Nₑc = " + number_text(g.fit.rho * 1e3, "%.3g") + " per kb (95%: " +
                           number_text(g.fit.rho_lo * 1e3, "%.3g") + "–" + number_text(g.fit.rho_hi * 1e3, "%.3g") +
                           ")"
                     : "too few pairs to fit",
        g.fit.fitted ? "r² halves at " + distance_text(g.fit.half_decay_distance) : "",
        g.fit.fitted ? "r² reaches 0.2 at " + distance_text(g.fit.distance_r2_02) : "",
        g.fit.fitted ? "curve drawn for n = " + number_text(g.fit.n_haplotypes, "%.0f") + " haplotypes" : ""};
    double y = legend_y + 26;
    for (const std::string& line : lines) {
      if (line.empty()) continue;
      out += "<text x=\"" + coordinate(WIDTH - RIGHT + 38) + "\" y=\"" + coordinate(y) +
             "\" font-size=\"11\" fill=\"#333333\">" + xml_escape(line) + "</text>\n";
      y += 15;
    }
    out += "</g>\n";
    // The next entry starts below the lines written: after four of them, 26 + 60 + 10 = 96 lower.
    legend_y = y + 10;
  }
  for (const char* note : {"dots: mean r² of a distance bin, bars its", "95% interval; lines: the fit of Hill & Weir",
                           "(1988), E[r²] for C = ρ × distance"}) {
    out += "<text x=\"" + coordinate(WIDTH - RIGHT + 20) + "\" y=\"" + coordinate(legend_y + 6) +
           "\" font-size=\"10\" fill=\"#555555\">" + xml_escape(note) + "</text>\n";
    legend_y += 13;
  }
  out += "</svg>\n";
  return out;
}

}  // namespace hapdis
