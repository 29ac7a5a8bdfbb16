// Drawing the plots: colour scales, the layout of cells, labels and legend,
// and the SVG and HTML documents that hold them.
#include "plot/plot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "model/name_check.h"

namespace hapdis {

namespace {

// ColorBrewer's YlOrRd (9 classes) and RdBu (11 classes, blue for negative):
// both read in order in grey and for the common colour-vision deficiencies,
// and neither holds a neutral grey, which marks undefined values.
const std::vector<Rgb> SEQUENTIAL_STOPS = {
    {0xff, 0xff, 0xcc}, {0xff, 0xed, 0xa0}, {0xfe, 0xd9, 0x76}, {0xfe, 0xb2, 0x4c}, {0xfd, 0x8d, 0x3c},
    {0xfc, 0x4e, 0x2a}, {0xe3, 0x1a, 0x1c}, {0xbd, 0x00, 0x26}, {0x80, 0x00, 0x26}};
// The eleven stops put near-white at index 5, the exact middle, so on a scale running from -end to
// end the value 0 falls on it (t = 0.5, position 5). Dropping or adding one stop would move zero
// off the neutral colour.
const std::vector<Rgb> DIVERGING_STOPS = {
    {0x05, 0x30, 0x61}, {0x21, 0x66, 0xac}, {0x43, 0x93, 0xc3}, {0x92, 0xc5, 0xde},
    {0xd1, 0xe5, 0xf0}, {0xf7, 0xf7, 0xf7}, {0xfd, 0xdb, 0xc7}, {0xf4, 0xa5, 0x82},
    {0xd6, 0x60, 0x4d}, {0xb2, 0x18, 0x2b}, {0x67, 0x00, 0x1f}};

// These sizes are in the user units of the SVG. layout_plot reserves room with them and the append
// functions place text with them, so both sides must go on using the same constants.
constexpr double MARGIN = 12;         // blank border around the picture
constexpr double TITLE_FONT = 16;     // first title line
constexpr double SUBTITLE_FONT = 12;  // second title line: file, group, how p-values are drawn
constexpr double LEGEND_FONT = 11;    // tick labels and swatch labels
constexpr double AXIS_FONT = 13;      // allele map: the locus names along the axes
constexpr double LABEL_GAP = 6;       // between the cells and their labels
constexpr std::size_t LABEL_CHARS = 24;  // longer labels are cut (the tooltip has the whole name)
constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";  // U+FFFD, for what XML cannot hold

// Six significant digits without trailing zeros keep the attributes short: 12.0 becomes "12" and
// 0.125 stays "0.125". The decimal separator follows the C numeric locale, and SVG needs a point
// there.
std::string num(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

}  // namespace

// Besides the five markup characters, what XML 1.0 cannot hold at all (C0
// controls but tab and line ends, bytes that are not UTF-8, U+FFFE and U+FFFF)
// becomes U+FFFD: the readers refuse such names, but a file name or a table
// from elsewhere may hold one, and the document must stay XML.
std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The header has no increment because the steps differ: a single byte moves on by the ++i at the
  // bottom, a multi-byte character by its decoded length followed by continue.
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Plain char may be signed, in which case the bytes of a multi-byte character would compare as
    // negative and fall under the control-character test. The unsigned copy keeps them at 0x80 and
    // above.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\t': case '\n': case '\r': out += c; break;
      default:
        if (byte < 0x20) {
          out += REPLACEMENT_CHARACTER;
        } else if (byte < 0x80) {
          out += c;
        } else {
          // The decoded length is used for a faulty sequence too, so it must be at least 1 for the
          // loop to move on. Each decode that fails gives one replacement character, and the scan
          // resumes right after the bytes it covered.
          const Utf8Char character = decode_utf8(text, i);
          if (character.fault != Utf8Fault::NONE || character.value == 0xFFFE || character.value == 0xFFFF) {
            out += REPLACEMENT_CHARACTER;
          } else {
            out.append(text.substr(i, character.length));
          }
          i += character.length;
          continue;
        }
    }
    ++i;
  }
  return out;
}

// Only '/' separates directories here: "runs/a.tsv" gives "a.tsv", a name without a slash comes
// back whole, and a path ending in a slash gives an empty name.
std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// The label as drawn: at most LABEL_CHARS characters, cut with an ellipsis.
std::string short_label(const std::string& name) {
  // cut is the byte offset where character number LABEL_CHARS begins, so the part kept never ends
  // inside a UTF-8 character. With a limit of 24, a name of 25 characters keeps 23 and gets the
  // ellipsis as its 24th; a name of exactly 24 is returned whole although cut was set.
  std::size_t chars = 0, cut = std::string::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xc0) == 0x80) continue;  // inside a UTF-8 character
    if (chars == LABEL_CHARS - 1) cut = i;
    ++chars;
  }
  if (chars <= LABEL_CHARS) return name;
  return name.substr(0, cut) + "…";
}

// Measures the labels that will be drawn, those at 0, step, 2·step and so on, in their shortened
// form. A step of 0 would never end the loop; label_step returns at least 1. Without names the
// width is 0.
double widest_label(const std::vector<std::string>& names, std::size_t step, double font) {
  double widest = 0;
  for (std::size_t i = 0; i < names.size(); i += step)
    widest = std::max(widest, text_width(short_label(names[i]), font));
  return widest;
}

// Maps a value to 0..1 along the scale: on a scale from 0 to 10 the value 2 gives 0.2. Values
// beyond the ends, infinities included, stick to the nearer end, while NaN is handed back for
// scale_colour to recognise. It divides by hi - lo, so the two ends must differ.
double scale_position(const ColourScale& scale, double value) {
  if (std::isnan(value)) return value;
  const double t = (value - scale.lo) / (scale.hi - scale.lo);
  return std::clamp(t, 0.0, 1.0);
}


// How many individuals the pairs drawn rest on: a D′ of a small sample is
// inflated, and the reader must see the sample size beside it.
std::string individuals_phrase(const PlotMatrix& m) {
  // A largest n of 0 stands for a table without sample sizes, so it must be tested before the
  // equality below, which would otherwise print "n = 0 individuals" when both are 0.
  if (m.n_max == 0) return "n not in the table";
  const std::string a_pair = m.kind == PlotKind::LOCUS_MATRIX ? " a pair" : "";
  if (m.n_min == m.n_max) return "n = " + std::to_string(m.n_max) + " individuals" + a_pair;
  return "n = " + std::to_string(m.n_min) + "–" + std::to_string(m.n_max) + " individuals" + a_pair;
}

// The title states the sample size, so that no picture of a small sample is
// read without it.
std::string title_line(const PlotMatrix& m) {
  std::string stat = m.stat.name == m.stat.column ? m.stat.name : m.stat.name + " (" + m.stat.column + ")";
  if (m.kind == PlotKind::LOCUS_MATRIX)
    return stat + " between " + std::to_string(m.locus_count) + " loci, " + individuals_phrase(m);
  return stat + " of the alleles of " + m.row_locus + " (rows) and " + m.column_locus + " (columns), " +
         individuals_phrase(m);
}

// The subtitle, the legend swatch and the notes of the page all take their wording from here. A
// rule on column X with threshold 0.05 reads "X > 0.05 or NA"; the '>' means that the result has
// to be escaped before it goes into markup.
std::string fade_phrase(const FadeRule& fade) { return fade.column + " > " + num(fade.threshold) + " or NA"; }

std::string subtitle_line(const PlotMatrix& m) {
  std::string line = base_name(m.source);
  if (!m.group.empty()) line += " · group " + m.group;
  if (m.stat.p_value) line += " · colours on a log scale of p";
  if (!m.fade.column.empty()) line += " · faded: " + fade_phrase(m.fade);
  return line;
}

// For p-value statistics the last letter of the column name decides between the two headings, so
// the column must not be empty when p_value is set.
std::string legend_heading(const PlotMatrix& m) {
  if (!m.stat.p_value) return m.stat.name;
  return m.stat.column.back() == 'q' ? "q-value" : "p-value";
}

constexpr const char* MISSING_TEXT = "NA: not defined";
// The limit is formatted into the text from the constant, so the tooltip, the legend and the width
// that layout_plot reserves follow a change of EXPECTED_COUNT_MIN together.
std::string marked_text() { return "expected count < " + num(EXPECTED_COUNT_MIN); }
constexpr const char* ABSENT_TEXT = "never seen together";
std::string faded_text(const PlotMatrix& m) { return "faded: " + fade_phrase(m.fade); }

// layout_plot asks this to reserve room for the faded swatch and append_legend asks it again to
// draw the swatch. Both must get the same answer, as faded_y is set only when the room was
// reserved.
bool any_faded(const PlotMatrix& m) {
  for (const PlotCell& cell : m.cells) {
    if (cell.drawn && cell.present && cell.faded) return true;
  }
  return false;
}

// Whether the matrix draws some cell in ABSENT_COLOUR.
bool any_drawn_absent(const PlotMatrix& m) {
  // For other statistics an absent cell keeps its ordinary colour, so no swatch is needed whatever
  // the flags of the cells say.
  if (!draws_absent(m.stat)) return false;
  for (const PlotCell& cell : m.cells) {
    if (cell.drawn && cell.present && cell.absent) return true;
  }
  return false;
}

// What the pointer shows on a cell: its two names and the exact value.
std::string cell_tooltip(const PlotMatrix& m, std::size_t row, std::size_t column) {
  // In a locus matrix the column's name comes first: the cells fill the lower left half, where the
  // column index is the smaller one, so the pair reads in the order of the loci.
  const PlotCell& cell = m.cell(row, column);
  std::string names;
  if (m.kind == PlotKind::LOCUS_MATRIX)
    names = m.column_names[column] + " – " + m.row_names[row];
  else
    names = m.row_locus + " " + m.row_names[row] + " / " + m.column_locus + " " + m.column_names[column];
  // Returns before the fields of the cell are read, since a cell without a table row has no text
  // or value to show.
  if (!cell.present) return names + ": no row in the table";
  std::string text = names + ": " + m.stat.column + " = " + cell.text;
  // For p-values cell.value holds -log10 p while cell.text is the field of the table: p = 0.001
  // shows with "(−log10 p = 3)". An infinite value stands for p = 0, which has no finite logarithm
  // to print. NaN is tested first because it applies to p-values and other statistics alike.
  if (std::isnan(cell.value))
    text += " (not defined)";
  else if (m.stat.p_value)
    text += std::isinf(cell.value) ? " (−log10 p beyond the scale)" : " (−log10 p = " + num(cell.value) + ")";
  // The tooltip gives the estimated count as the table has it, so the reader can still find the
  // number behind the 0 that is displayed.
  if (cell.absent) text += "; " + std::string(ABSENT_TEXT) + " (estimated count " + cell.count_text + ", shown as 0)";
  if (cell.marked) text += "; " + marked_text();
  if (!m.fade.column.empty())
    text += "; " + m.fade.column + " = " + cell.fade_text + (cell.faded ? " (faded)" : "");
  return text;
}

// Weighted brightness from 0 (black) to 1 (white), used to choose the ink on a cell. The darkest
// sequential stop (128, 0, 38) gives about 0.17 and gets white text; the lightest (255, 255, 204)
// gives about 0.98 and gets dark text. The callers switch at 0.5.
double luminance(Rgb c) { return (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255.0; }

// The colour a present cell is drawn in.
Rgb cell_colour(const PlotMatrix& m, const PlotCell& cell, const ColourScale& scale) {
  // NA and never seen together keep their greys: faded, they would read as
  // other categories (a faded light grey is the white of a missing row).
  if (cell.absent && draws_absent(m.stat)) return ABSENT_COLOUR;
  const Rgb colour = scale_colour(scale, cell.value);
  return cell.faded && !std::isnan(cell.value) ? faded_colour(colour) : colour;
}

// The font of the values printed in the cells of a locus matrix: cells from
// 27 pixels up (38 loci or fewer) hold a value of four or five characters in
// a font of 8 pixels or more.
double value_font_size(const PlotMatrix& m, double cell) {
  // A result of 0 means that no values are printed, and append_cell_values returns at once on it.
  // A cell of 27 gives floor(8.1) = 8, and a cell of 40 would give 12 but is held at 11.
  if (m.kind != PlotKind::LOCUS_MATRIX || cell < 27) return 0;
  return std::min(11.0, std::floor(cell * 0.3));
}

}  // namespace

// Returns a reference to a constant of this file, so callers may keep it for the life of the
// program once static initialisation is done. Each list must hold at least two stops, because
// scale_colour interpolates between neighbours.
const std::vector<Rgb>& scale_stops(ScaleKind kind) {
  return kind == ScaleKind::SEQUENTIAL ? SEQUENTIAL_STOPS : DIVERGING_STOPS;
}

// Interpolates linearly between the two stops around the value. With the nine sequential stops t =
// 0.2 gives position 1.6, so 0.6 of the way from stop 1 to stop 2: (255, 237, 160) and (254, 217,
// 118) mix to (254, 225, 135).
Rgb scale_colour(const ColourScale& scale, double value) {
  const double t = scale_position(scale, value);
  // NaN has to leave here, before the position is converted to an index: converting NaN to an
  // integer is undefined.
  if (std::isnan(t)) return MISSING_COLOUR;
  const std::vector<Rgb>& stops = scale_stops(scale.kind);
  const double position = t * static_cast<double>(stops.size() - 1);
  // The top of the scale needs the limit: t = 1 on nine stops gives position 8, below is held at 7
  // and f becomes 1, which yields the last stop exactly without reading past the end of the list.
  const auto below = std::min(static_cast<std::size_t>(position), stops.size() - 2);
  const double f = position - static_cast<double>(below);
  const Rgb a = stops[below], b = stops[below + 1];
  // The bytes are promoted to int in y - x, so a channel that falls from one stop to the next
  // gives a negative difference rather than wrapping round. With f from 0 to 1 the result stays
  // between x and y and fits a byte.
  auto mix = [f](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::lround(x + f * (y - x)));
  };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
}

// The gradient runs from y = 1 to y = 0, bottom to top, so the first stop, the lowest value, lies
// at the bottom of the bar. Stops are evenly spaced, as in scale_colour, so bar and cells agree.
// The id goes in unescaped and must equal the one in the url(#...) reference of the legend.
std::string scale_gradient(ScaleKind kind, std::string_view id) {
  std::string out = "<defs><linearGradient id=\"" + std::string(id) + "\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">\n";
  const std::vector<Rgb>& stops = scale_stops(kind);
  for (std::size_t i = 0; i < stops.size(); ++i)
    out += "<stop offset=\"" + num(static_cast<double>(i) / static_cast<double>(stops.size() - 1)) +
           "\" stop-color=\"" + hex_colour(stops[i]) + "\"/>\n";
  out += "</linearGradient></defs>\n";
  return out;
}

std::string hex_colour(Rgb colour) {
  // Eight bytes hold exactly '#', six hexadecimal digits and the terminating zero.
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", colour.r, colour.g, colour.b);
  return buffer;
}

// Moves each channel 70% of the way to white, so hues stay recognisable but pale: 128 becomes 128
// + 0.7 × 127 = 216.9, rounded to 217, and 255 stays 255.
Rgb faded_colour(Rgb colour) {
  auto toward_white = [](std::uint8_t x) { return static_cast<std::uint8_t>(std::lround(x + 0.7 * (255 - x))); };
  return {toward_white(colour.r), toward_white(colour.g), toward_white(colour.b)};
}

// For p-values the ticks are whole powers of ten, so the step is rounded and kept at 1 or more. A
// scale from 0 to 10 has step 2 and ticks 0, 2, 4, 6, 8, 10; one from 0 to 2 has a nice step of
// 0.5, raised to 1, and ticks 0, 1, 2. Other statistics use scale_ticks.
std::vector<double> legend_ticks(const ColourScale& scale, const StatisticInfo& stat) {
  if (!stat.p_value) return scale_ticks(scale.lo, scale.hi);
  std::vector<double> ticks;
  const double step = std::max(1.0, std::round(nice_step(scale.hi - scale.lo, 5)));
  for (double k = std::ceil(scale.lo - 1e-9); k <= scale.hi + 1e-9; k += step) ticks.push_back(k);
  return ticks;
}

// Ticks of p-values are in -log10 p but labelled in p, which is why the sign for "beyond" turns
// round: a higher tick is a smaller p. Tick 2 reads "0.01", tick 2.5 reads "0.0032", and tick 10
// with beyond set reads "≤ 1e-10".
std::string legend_tick_label(double tick, const StatisticInfo& stat, bool beyond) {
  if (!stat.p_value) return (beyond ? "≥ " : "") + num(tick);
  const std::string prefix = beyond ? "≤ " : "";
  const double whole = std::round(tick);
  if (std::fabs(tick - whole) > 1e-9) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2g", std::pow(10.0, -tick));
    return prefix + buffer;
  }
  static const char* const small[] = {"1", "0.1", "0.01", "0.001"};
  // The range test guards the index into the four entries of the table; other whole powers are
  // written with an exponent.
  if (whole >= 0 && whole <= 3) return prefix + small[static_cast<int>(whole)];
  return prefix + "1e-" + std::to_string(static_cast<long long>(whole));
}

// The short text printed inside a cell. NaN gives an empty string, which append_cell_values takes
// as nothing to print, so the grey cells stay blank.
std::string cell_value_text(const PlotCell& cell, const StatisticInfo& stat) {
  if (std::isnan(cell.value)) return "";
  char buffer[32];
  if (stat.p_value) {
    // Undoes the -log10 of the stored value. Infinity stands for p = 0, and a finite value so
    // large that the power underflows also ends as 0; both print as "0" rather than going through
    // the exponent code below.
    const double p = std::isinf(cell.value) ? 0 : std::pow(10.0, -cell.value);
    if (p == 0) return "0";
    // Two decimals serve from here up, 0.034 as "0.03". A p of 0.004 would print as 0.00 that way,
    // so smaller ones take the exponent form.
    if (p >= 0.00995) {
      std::snprintf(buffer, sizeof buffer, "%.2f", p);
      return buffer;
    }
    // One significant digit, the exponent without its zeros: 4e-09 as 4e-9.
    std::snprintf(buffer, sizeof buffer, "%.0e", p);
    std::string text = buffer;
    const std::size_t e = text.find('e');
    // In "4e-09" e is 1, so the digits start at 3, after the sign, and "09" becomes "9". The sign
    // itself is put back from text[e + 1]. The limit of size - 1 keeps one digit should the
    // exponent be all zeros.
    std::string exponent = text.substr(e + 2);
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return text.substr(0, e) + "e" + text[e + 1] + exponent;
  }
  // Values from 10 up lose their decimals to fit the cell: 0.873 prints as "0.87" and 12.6 as
  // "13".
  std::snprintf(buffer, sizeof buffer, std::fabs(cell.value) >= 10 ? "%.0f" : "%.2f", cell.value);
  std::string text = buffer;
  // A small negative value such as -0.001 rounds to "-0.00", which would show a sign on a zero.
  // This test must come before the hyphen is replaced by the true minus sign, since it compares
  // with the ASCII form.
  if (text == "-0.00" || text == "-0") text.erase(0, 1);
  if (text[0] == '-') text.replace(0, 1, "−");
  return text;
}

// Returns the smallest of 1, 2, 5 or 10 times a power of ten that is not below span / target, so
// the span holds about target steps at most. A span of 2 with target 5 has raw step 0.4, magnitude
// 0.1 and f = 4, which goes up to 5 and gives 0.5.
double nice_step(double span, int target) {
  // Written as !(span > 0) so that NaN is refused along with zero and negative spans. The fallback
  // of 1 keeps callers from dividing by 0 or taking the logarithm of a number that has none.
  if (!(span > 0) || !std::isfinite(span) || target < 1) return 1;
  const double raw = span / target;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  const double f = raw / magnitude;
  // A small allowance so that 0.2 / 0.1 computed as 2.0000000000000004 is still 2.
  const double factor = f <= 1 + 1e-9 ? 1 : f <= 2 + 1e-9 ? 2 : f <= 5 + 1e-9 ? 5 : 10;
  return factor * magnitude;
}

// Gives the multiples of a nice step from lo to hi, ends included. From -1 to 1 the step is 0.5, k
// runs from -2 to 2, and the ticks are -1, -0.5, 0, 0.5, 1. The 1e-9 allowances keep an end tick
// whose quotient is off by a rounding error.
std::vector<double> scale_ticks(double lo, double hi) {
  std::vector<double> ticks;
  // An empty, reversed or NaN range gets a single tick at lo.
  if (!(hi > lo)) return {lo};
  const double step = nice_step(hi - lo, 5);
  const double first = std::ceil(lo / step - 1e-9), last = std::floor(hi / step + 1e-9);
  for (double k = first; k <= last; ++k) {
    // Each tick is computed from k rather than by adding the step repeatedly, so rounding errors
    // do not build up.
    const double value = k * step;
    // Values that are zero but for rounding become a plain 0. This also clears negative zero: with
    // lo = 0 the first k is ceil(-1e-9) = -0.0, and its tick would be labelled "-0".
    ticks.push_back(std::fabs(value) < step * 1e-9 ? 0.0 : value);
  }
  return ticks;
}

// How many cells one label needs for itself: a label 9.9 high on cells of 3 gives ceil(3.3) = 4,
// so rows 0, 4, 8 are labelled. The allowance keeps an exact fit from going one step up. The
// result is at least 1, which the loops using it as their increment depend on.
std::size_t label_step(double cell, double label_height) {
  if (!(cell > 0)) return 1;
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(label_height / cell - 1e-9)));
}

// An estimate from rough widths in em, since the font the viewer picks is unknown here. "A1"
// counts 0.78 + 0.66 = 1.44 em, or 14.4 at size 10. A character outside ASCII counts once, at its
// first byte. The layout, the rotation of labels and the choice of which cell values fit all rest
// on this.
double text_width(std::string_view text, double font_size) {
  double em = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xc0) == 0x80) continue;  // continuation byte of a UTF-8 character
    if (c >= 0x80)
      em += 0.8;
    else if (c == 'M' || c == 'W' || c == 'm' || c == 'w')
      em += 1.0;
    else if (c >= 'A' && c <= 'Z')
      em += 0.78;
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      em += 0.66;
    else if (c == ' ')
      em += 0.32;
    else
      em += 0.5;
  }
  return em * font_size;
}

// Finds the range of colours for the cells that are drawn and have a number. A signed statistic
// gets a range symmetric about 0, others start at 0, and the top is rounded up to a tick. Values
// from -0.3 to 0.8 give top 0.8, step 0.5 and so a scale from -1 to 1. The same matrix gives the
// same scale each time, which layout_plot, svg_element and render_html rely on.
ColourScale scale_for(const PlotMatrix& matrix) {
  ColourScale scale;
  double low = 0, high = 0;
  bool any_finite = false;
  for (const PlotCell& cell : matrix.cells) {
    if (!cell.drawn || !cell.present || std::isnan(cell.value)) continue;
    // An infinite value is kept out of low and high, as it would make the span infinite. A
    // positive one is remembered in clipped_high, which puts the "beyond" sign on the top tick.
    if (std::isinf(cell.value)) {
      if (cell.value > 0) scale.clipped_high = true;
      continue;
    }
    // The first finite value replaces the initial zeros instead of being compared with them;
    // otherwise low could never be above 0 nor high below it.
    low = any_finite ? std::min(low, cell.value) : cell.value;
    high = any_finite ? std::max(high, cell.value) : cell.value;
    any_finite = true;
  }
  const StatisticInfo& stat = matrix.stat;
  // A statistic with a fixed range ignores the values found, so pictures of different tables share
  // one scale and their colours can be compared.
  if (stat.fixed_range) {
    scale.kind = stat.is_signed ? ScaleKind::DIVERGING : ScaleKind::SEQUENTIAL;
    scale.lo = stat.range_lo;
    scale.hi = stat.range_hi;
    return scale;
  }
  // A negative value selects the two-sided scale even when the statistic is not declared signed,
  // since a scale starting at 0 would draw it like 0.
  const bool diverging = stat.is_signed || (any_finite && low < 0);
  double top = diverging ? std::max(std::fabs(low), std::fabs(high)) : high;
  // P-values: the scale reaches at least p = 0.01, so that a table of weak
  // associations does not look strong.
  // Beyond p = 1e-10 every pair is plainly associated: the scale stops there,
  // so that one tiny p-value does not wash out the rest (the tooltips keep the
  // exact values).
  // A p-value of 0 lies beyond every double: the scale then reaches its top,
  // so that such a pair does not read as merely p <= 0.01.
  if (stat.p_value) top = scale.clipped_high ? 10.0 : std::clamp(top, 2.0, 10.0);
  // Covers a matrix without any finite value and one whose values are all 0. The scale must have a
  // width above 0, because scale_position and append_legend divide by it.
  if (!(top > 0)) top = 1;
  // Round the top up to a multiple of the step of the ticks the scale gets.
  double end = top;
  // Rounding up widens the span, which can call for a coarser step, so it is repeated until the
  // end stays put, four rounds at most. On a two-sided scale 0.45 has step 0.2 and goes to 0.6;
  // the span 1.2 then has step 0.5 and takes it to 1; the span 2 keeps step 0.5, and 1 stays.
  for (int round = 0; round < 4; ++round) {
    const double span = diverging ? 2 * end : end;
    const double step = nice_step(span, 5);
    const double rounded = std::ceil(end / step - 1e-9) * step;
    if (rounded == end) break;
    end = rounded;
  }
  scale.kind = diverging ? ScaleKind::DIVERGING : ScaleKind::SEQUENTIAL;
  scale.lo = diverging ? -end : 0;
  scale.hi = end;
  // A finite value can lie above the end when p-values are capped at 10: a value of 15 draws in
  // the top colour, and the top tick reads "≤ 1e-10".
  if (any_finite && high > end) scale.clipped_high = true;
  return scale;
}

// Works from the inside out: the side of a cell sets the label font, the font sets which labels
// are drawn, their widths set where the matrix starts, and the legend and the size of the picture
// follow. Text is measured with the same phrases and fonts that the append functions draw.
// marked_y, absent_y and faded_y are set only when their swatch is drawn.
PlotLayout layout_plot(const PlotMatrix& m) {
  PlotLayout l;
  const std::size_t rows = m.row_names.size(), cols = m.column_names.size();
  // At least 1, so that a matrix without rows and columns does not divide by zero.
  const double longest = static_cast<double>(std::max<std::size_t>(1, std::max(rows, cols)));
  const double room = m.kind == PlotKind::LOCUS_MATRIX ? 1000 : 720;  // side the cells aim to fill
  // Fifty loci get 1000 / 50 = 20. With 400 the quotient 2.5 is raised to the minimum of 3, so the
  // matrix grows past its intended side to 1200; with two loci the cells stop at 40. Both limits
  // and the floor are whole numbers, so cell edges fall on whole pixels.
  l.cell = std::clamp(std::floor(room / longest), 3.0, 40.0);
  l.label_font = std::clamp(std::floor(l.cell * 0.9), 9.0, 12.0);
  const double label_height = l.label_font * 1.1;
  l.row_step = label_step(l.cell, label_height);
  // Column labels use the height as well, not the width: when they are turned upright, it is their
  // height that lies along the row of columns.
  l.column_step = label_step(l.cell, label_height);

  const double row_label_width = widest_label(m.row_names, l.row_step, l.label_font);
  const double column_label_width = widest_label(m.column_names, l.column_step, l.label_font);
  // Labels stay level only if the widest fits into the cells it stands for, less 4 to keep
  // neighbours apart.
  l.columns_rotated = column_label_width > l.cell * static_cast<double>(l.column_step) - 4;
  const double axis_room = m.kind == PlotKind::ALLELE_MAP ? AXIS_FONT + 10 : 0;

  // Rounded up to a whole number which, with cells of whole size, keeps their edges crisp.
  // append_labels ends the row labels LABEL_GAP to the left of this and draws its ticks in the
  // last 4 units before it.
  l.matrix_x = std::ceil(MARGIN + axis_room + row_label_width + LABEL_GAP + 4);
  l.matrix_y = std::ceil(MARGIN + TITLE_FONT + 18 + SUBTITLE_FONT + 10);
  const double matrix_right = l.matrix_x + static_cast<double>(cols) * l.cell;
  const double matrix_bottom = l.matrix_y + static_cast<double>(rows) * l.cell;
  // Turned labels hang down by their width, level ones by their font size. append_labels repeats
  // this reckoning for the axis name, so the two must change together.
  double labels_bottom = matrix_bottom + LABEL_GAP + (l.columns_rotated ? column_label_width : l.label_font);
  if (m.kind == PlotKind::ALLELE_MAP) labels_bottom += AXIS_FONT + 10;

  // The legend: heading, colour bar with ticks, then the swatches below it.
  l.legend_width = 16;
  l.legend_height = std::clamp(static_cast<double>(rows) * l.cell * 0.6, 140.0, 260.0);
  l.swatch = 14;
  const ColourScale scale = scale_for(m);
  double tick_width = 0;
  // Every tick is measured as if it carried the "beyond" sign, so the room suffices whichever
  // label gets it.
  for (const double tick : legend_ticks(scale, m.stat))
    tick_width = std::max(tick_width, text_width(legend_tick_label(tick, m.stat, true), LEGEND_FONT));
  double legend_block_width = std::max(l.legend_width + 8 + tick_width, text_width(legend_heading(m), LEGEND_FONT + 1));
  legend_block_width = std::max(legend_block_width, l.swatch + 6 + text_width(MISSING_TEXT, LEGEND_FONT));
  if (m.kind == PlotKind::ALLELE_MAP)
    legend_block_width = std::max(legend_block_width, l.swatch + 6 + text_width(marked_text(), LEGEND_FONT));
  // The answer is kept because the width, the height and the position of the swatch all depend on
  // it.
  const bool absent_swatch = any_drawn_absent(m);
  if (absent_swatch) legend_block_width = std::max(legend_block_width, l.swatch + 6 + text_width(ABSENT_TEXT, LEGEND_FONT));
  const bool faded_swatch = any_faded(m);
  if (faded_swatch)
    legend_block_width = std::max(legend_block_width, l.swatch + 6 + text_width(faded_text(m), LEGEND_FONT));
  // The first swatch always has its room of 20 plus its side; each optional swatch adds a gap of 8
  // and its side. These amounts must match the positions given out further down.
  const double heading_room = 24, swatch_room = 20 + l.swatch + (m.kind == PlotKind::ALLELE_MAP ? 8 + l.swatch : 0) +
                                                (absent_swatch ? 8 + l.swatch : 0) + (faded_swatch ? 8 + l.swatch : 0);
  l.value_font = value_font_size(m, l.cell);
  const double legend_block_height = heading_room + l.legend_height + swatch_room;

  // A triangle leaves its upper right half empty: the legend goes there when
  // it fits with room to spare above the diagonal, else right of the cells.
  const double inside_x = std::floor(matrix_right - 8 - legend_block_width);
  // Cells are square, so below the top edge the diagonal is as deep at a given x as that x is far
  // from the left edge. The distance inside_x - matrix_x is therefore about the free depth at the
  // legend's left side, its tightest place, and it must exceed the height of the legend by a cell
  // and 24.
  const bool inside = m.kind == PlotKind::LOCUS_MATRIX &&
                      inside_x - l.matrix_x > legend_block_height + l.cell + 24;
  l.legend_x = inside ? inside_x : std::ceil(matrix_right + 40);
  // legend_y is the top of the colour bar; the heading stands in the room above it.
  l.legend_y = l.matrix_y + heading_room;
  l.missing_x = l.legend_x;
  l.missing_y = l.legend_y + l.legend_height + 20;
  // legend_bottom moves down as swatches are stacked: undefined, marked, absent, faded. Each
  // optional one starts 8 below whatever came last, so leaving one out closes the gap.
  double legend_bottom = l.missing_y + l.swatch;
  if (m.kind == PlotKind::ALLELE_MAP) {
    l.marked_y = l.missing_y + l.swatch + 8;
    legend_bottom = l.marked_y + l.swatch;
  }
  if (absent_swatch) {
    l.absent_y = legend_bottom + 8;
    legend_bottom = l.absent_y + l.swatch;
  }
  if (faded_swatch) {
    l.faded_y = legend_bottom + 8;
    legend_bottom = l.faded_y + l.swatch;
  }
  // The titles may be wider than the matrix and the legend, so they can widen the picture too and
  // are not cut off at its right edge.
  double right = std::max(matrix_right, l.legend_x + legend_block_width);
  right = std::max(right, MARGIN + text_width(title_line(m), TITLE_FONT));
  right = std::max(right, MARGIN + text_width(subtitle_line(m), SUBTITLE_FONT));
  l.width = std::ceil(right + MARGIN);
  l.height = std::ceil(std::max(labels_bottom, legend_bottom) + MARGIN);
  return l;
}

namespace {

// The value in each cell that holds its text, in black or white, whichever
// stands out from the cell's colour; faded cells' values in grey.
void append_cell_values(std::string& out, const PlotMatrix& m, const PlotLayout& l, const ColourScale& scale) {
  // Runs after all the cells are written, as SVG paints later elements over earlier ones.
  if (l.value_font <= 0) return;
  // Must equal the gap in append_cells: the coloured square is smaller than the cell by this much,
  // and half of it is taken off below to centre the text on the square.
  const double gap = l.cell >= 12 ? 1 : 0;
  out += "<g class=\"cell-values\" text-anchor=\"middle\" font-size=\"" + num(l.value_font) + "\">\n";
  for (std::size_t r = 0; r < m.row_names.size(); ++r) {
    for (std::size_t c = 0; c < m.column_names.size(); ++c) {
      const PlotCell& cell = m.cell(r, c);
      if (!cell.drawn || !cell.present) continue;
      const std::string text = cell_value_text(cell, m.stat);
      // A text that would not fit with 4 units to spare is left out, and the value can still be
      // read in the tooltip.
      if (text.empty() || text_width(text, l.value_font) > l.cell - gap - 4) continue;
      const Rgb under = cell_colour(m, cell, scale);
      const char* ink = cell.faded ? "#777777" : luminance(under) < 0.5 ? "#ffffff" : "#222222";
      const double x = l.matrix_x + (static_cast<double>(c) + 0.5) * l.cell - gap / 2;
      // SVG places text by its baseline; lowering it by 0.35 of the font size brings the middle of
      // the digits to the middle of the cell.
      const double y = l.matrix_y + (static_cast<double>(r) + 0.5) * l.cell - gap / 2 + 0.35 * l.value_font;
      // Without pointer-events="none" the text would catch the pointer, and the tooltip of the
      // rectangle beneath would not show there.
      out += "<text class=\"cell-value\" x=\"" + num(x) + "\" y=\"" + num(y) + "\" fill=\"" + ink +
             "\" pointer-events=\"none\">" + xml_escape(text) + "</text>\n";
    }
  }
  out += "</g>\n";
}

// Writes three layers in painting order: the rectangles with their tooltips, the printed values,
// and the marks on top. The marks have a loop of their own so that no later rectangle can cover
// one.
void append_cells(std::string& out, const PlotMatrix& m, const PlotLayout& l, const ColourScale& scale) {
  const double gap = l.cell >= 12 ? 1 : 0;  // a hairline of white between large cells
  out += "<g class=\"cells\" shape-rendering=\"crispEdges\">\n";
  for (std::size_t r = 0; r < m.row_names.size(); ++r) {
    for (std::size_t c = 0; c < m.column_names.size(); ++c) {
      const PlotCell& cell = m.cell(r, c);
      // Cells that are not drawn, such as the other half of a triangle, leave no element at all,
      // while a drawn cell without a table row becomes a white outlined square.
      if (!cell.drawn) continue;
      const double x = l.matrix_x + static_cast<double>(c) * l.cell;
      const double y = l.matrix_y + static_cast<double>(r) * l.cell;
      out += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(l.cell - gap) + "\" height=\"" +
             num(l.cell - gap) + "\"";
      if (cell.present && cell.absent && draws_absent(m.stat))
        out += std::string(" class=\"absent") + (cell.faded ? " faded" : "") + "\" fill=\"" +
               hex_colour(cell_colour(m, cell, scale)) + "\"";
      else if (cell.present)
        out += std::string(cell.faded ? " class=\"faded\"" : "") + " fill=\"" +
               hex_colour(cell_colour(m, cell, scale)) + "\"";
      else
        out += " fill=\"#ffffff\" stroke=\"#d9d9d9\"";
      // A title element inside a shape is what viewers show as its tooltip.
      out += "><title>" + xml_escape(cell_tooltip(m, r, c)) + "</title></rect>\n";
    }
  }
  out += "</g>\n";
  append_cell_values(out, m, l, scale);
  bool any_marked = false;
  // Looked up beforehand so that a picture without marks gets no empty group.
  for (const PlotCell& cell : m.cells) any_marked = any_marked || (cell.drawn && cell.marked);
  if (!any_marked) return;
  // Marks sit in the upper right corner, away from the cell's centre, so the
  // colour stays readable.
  out += "<g class=\"marks\">\n";
  // A tenth of the cell, but at least 1.5 so that the dot can still be seen: cells of 3 get 1.5,
  // cells of 40 get 4.
  const double radius = std::max(1.5, l.cell * 0.1);
  for (std::size_t r = 0; r < m.row_names.size(); ++r) {
    for (std::size_t c = 0; c < m.column_names.size(); ++c) {
      const PlotCell& cell = m.cell(r, c);
      if (!cell.drawn || !cell.marked) continue;
      const double x = l.matrix_x + (static_cast<double>(c) + 0.78) * l.cell;
      const double y = l.matrix_y + (static_cast<double>(r) + 0.22) * l.cell;
      // The ink is chosen against what lies beneath: the colour of the cell, or white where the
      // table has no row.
      const Rgb under = cell.present ? cell_colour(m, cell, scale) : Rgb{255, 255, 255};
      out += "<circle cx=\"" + num(x) + "\" cy=\"" + num(y) + "\" r=\"" + num(radius) + "\" fill=\"" +
             (luminance(under) < 0.5 ? "#ffffff" : "#222222") + "\"/>\n";
    }
  }
  out += "</g>\n";
}

// Writes the row labels to the left, the column labels below, ticks when labels are skipped, and
// for an allele map the names of both loci. It must use the steps, font and rotation from
// layout_plot, as the margins were measured for exactly those labels.
void append_labels(std::string& out, const PlotMatrix& m, const PlotLayout& l) {
  const std::string font = num(l.label_font);
  out += "<g class=\"row-labels\" fill=\"#222222\" text-anchor=\"end\">\n";
  for (std::size_t r = 0; r < m.row_names.size(); r += l.row_step) {
    const double y = l.matrix_y + (static_cast<double>(r) + 0.5) * l.cell;
    out += "<text class=\"row-label\" x=\"" + num(l.matrix_x - LABEL_GAP) + "\" y=\"" + num(y + 0.35 * l.label_font) +
           "\" font-size=\"" + font + "\">" + xml_escape(short_label(m.row_names[r])) + "</text>\n";
  }
  out += "</g>\n";
  const double bottom = l.matrix_y + static_cast<double>(m.row_names.size()) * l.cell;
  out += std::string("<g class=\"column-labels\" fill=\"#222222\" text-anchor=\"") +
         (l.columns_rotated ? "end" : "middle") + "\">\n";
  for (std::size_t c = 0; c < m.column_names.size(); c += l.column_step) {
    const double centre = l.matrix_x + (static_cast<double>(c) + 0.5) * l.cell;
    const std::string text = xml_escape(short_label(m.column_names[c]));
    // The text is turned a quarter left about its own anchor point. Since the anchor is its end,
    // the name finishes just below the cells and reads upward. The shift of 0.35 of the font
    // centres it on the column, because after the turn the baseline is vertical.
    if (l.columns_rotated) {
      const double x = centre + 0.35 * l.label_font, y = bottom + LABEL_GAP;
      out += "<text class=\"column-label\" x=\"" + num(x) + "\" y=\"" + num(y) + "\" font-size=\"" + font +
             "\" transform=\"rotate(-90 " + num(x) + " " + num(y) + ")\">" + text + "</text>\n";
    } else {
      out += "<text class=\"column-label\" x=\"" + num(centre) + "\" y=\"" +
             num(bottom + LABEL_GAP + 0.8 * l.label_font) + "\" font-size=\"" + font + "\">" + text + "</text>\n";
    }
  }
  out += "</g>\n";
  // Ticks show which row or column a label names when not every one has its own.
  if (l.row_step > 1 || l.column_step > 1) {
    out += "<g class=\"label-ticks\" stroke=\"#888888\" stroke-width=\"1\">\n";
    // The step is tested in each loop header because the enclosing condition holds when either
    // step is above 1; the side where every name is drawn gets no ticks.
    for (std::size_t r = 0; l.row_step > 1 && r < m.row_names.size(); r += l.row_step) {
      const double y = l.matrix_y + (static_cast<double>(r) + 0.5) * l.cell;
      out += "<line x1=\"" + num(l.matrix_x - 4) + "\" y1=\"" + num(y) + "\" x2=\"" + num(l.matrix_x - 1) +
             "\" y2=\"" + num(y) + "\"/>\n";
    }
    for (std::size_t c = 0; l.column_step > 1 && c < m.column_names.size(); c += l.column_step) {
      const double x = l.matrix_x + (static_cast<double>(c) + 0.5) * l.cell;
      out += "<line x1=\"" + num(x) + "\" y1=\"" + num(bottom + 1) + "\" x2=\"" + num(x) + "\" y2=\"" +
             num(bottom + 4) + "\"/>\n";
    }
    out += "</g>\n";
  }
  if (m.kind != PlotKind::ALLELE_MAP) return;
  const std::string axis = num(AXIS_FONT);
  const double row_mid = l.matrix_y + static_cast<double>(m.row_names.size()) * l.cell / 2;
  // Baseline of the turned name of the row locus. It is also the centre of rotation, so the name
  // stays in the strip that layout_plot reserved as axis_room.
  const double ax = MARGIN + AXIS_FONT;
  out += "<text class=\"row-axis\" x=\"" + num(ax) + "\" y=\"" + num(row_mid) + "\" font-size=\"" + axis +
         "\" font-weight=\"bold\" text-anchor=\"middle\" transform=\"rotate(-90 " + num(ax) + " " + num(row_mid) +
         ")\">" + xml_escape(m.row_locus) + "</text>\n";
  const double column_mid = l.matrix_x + static_cast<double>(m.column_names.size()) * l.cell / 2;
  // Depth taken by the column labels, reckoned as in layout_plot, so that the axis name starts
  // below the longest one.
  const double column_labels = l.columns_rotated ? widest_label(m.column_names, l.column_step, l.label_font)
                                                 : l.label_font;
  out += "<text class=\"column-axis\" x=\"" + num(column_mid) + "\" y=\"" +
         num(bottom + LABEL_GAP + column_labels + AXIS_FONT + 4) + "\" font-size=\"" + axis +
         "\" font-weight=\"bold\" text-anchor=\"middle\">" + xml_escape(m.column_locus) + "</text>\n";
}

// Draws the colour bar, its ticks and the swatches at the positions of the layout. The bar is
// filled from the gradient with id hapdis-scale, which svg_element has to write into the same
// document. The scale must come from the same matrix as the layout, since the tick labels were
// measured for it.
void append_legend(std::string& out, const PlotMatrix& m, const PlotLayout& l, const ColourScale& scale) {
  const std::string font = num(LEGEND_FONT);
  out += "<g class=\"legend\" fill=\"#222222\">\n";
  out += "<text x=\"" + num(l.legend_x) + "\" y=\"" + num(l.legend_y - 10) + "\" font-size=\"" +
         num(LEGEND_FONT + 1) + "\" font-weight=\"bold\">" + xml_escape(legend_heading(m)) + "</text>\n";
  out += "<rect class=\"colour-bar\" x=\"" + num(l.legend_x) + "\" y=\"" + num(l.legend_y) + "\" width=\"" +
         num(l.legend_width) + "\" height=\"" + num(l.legend_height) +
         "\" fill=\"url(#hapdis-scale)\" stroke=\"#888888\" stroke-width=\"0.5\"/>\n";
  const std::vector<double> ticks = legend_ticks(scale, m.stat);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const double t = (ticks[i] - scale.lo) / (scale.hi - scale.lo);
    // SVG counts y downward, so the highest value (t = 1) lands at the top of the bar and the
    // lowest at its foot.
    const double y = l.legend_y + l.legend_height * (1 - t);
    const double x = l.legend_x + l.legend_width;
    out += "<line x1=\"" + num(x) + "\" y1=\"" + num(y) + "\" x2=\"" + num(x + 4) + "\" y2=\"" + num(y) +
           "\" stroke=\"#222222\" stroke-width=\"1\"/>\n";
    // The "beyond" sign goes to the last tick and only when it stands at the very end of the
    // scale; on a tick short of the end it would claim too much.
    const bool top = i + 1 == ticks.size() && scale.clipped_high && ticks[i] >= scale.hi - 1e-9;
    out += "<text class=\"tick\" x=\"" + num(x + 8) + "\" y=\"" + num(y + 0.35 * LEGEND_FONT) + "\" font-size=\"" +
           font + "\">" + xml_escape(legend_tick_label(ticks[i], m.stat, top)) + "</text>\n";
  }
  // Centres a text vertically beside the swatch at y. The swatches share the x of the first one,
  // missing_x.
  auto swatch_label = [&](double y, const std::string& text) {
    out += "<text x=\"" + num(l.missing_x + l.swatch + 6) + "\" y=\"" + num(y + l.swatch / 2 + 0.35 * LEGEND_FONT) +
           "\" font-size=\"" + font + "\">" + xml_escape(text) + "</text>\n";
  };
  out += "<rect class=\"missing-swatch\" x=\"" + num(l.missing_x) + "\" y=\"" + num(l.missing_y) + "\" width=\"" +
         num(l.swatch) + "\" height=\"" + num(l.swatch) + "\" fill=\"" + hex_colour(MISSING_COLOUR) + "\"/>\n";
  swatch_label(l.missing_y, MISSING_TEXT);
  if (m.kind == PlotKind::ALLELE_MAP) {
    // A small copy of a marked cell, with the dot in its upper right part as append_cells places
    // it.
    out += "<rect x=\"" + num(l.missing_x) + "\" y=\"" + num(l.marked_y) + "\" width=\"" + num(l.swatch) +
           "\" height=\"" + num(l.swatch) + "\" fill=\"#ffffff\" stroke=\"#888888\" stroke-width=\"0.5\"/>\n";
    out += "<circle cx=\"" + num(l.missing_x + l.swatch * 0.7) + "\" cy=\"" + num(l.marked_y + l.swatch * 0.3) +
           "\" r=\"2\" fill=\"#222222\"/>\n";
    swatch_label(l.marked_y, marked_text());
  }
  // The same test as in layout_plot, so absent_y holds a real position when it is read here.
  if (any_drawn_absent(m)) {
    out += "<rect class=\"absent-swatch\" x=\"" + num(l.missing_x) + "\" y=\"" + num(l.absent_y) + "\" width=\"" +
           num(l.swatch) + "\" height=\"" + num(l.swatch) + "\" fill=\"" + hex_colour(ABSENT_COLOUR) + "\"/>\n";
    swatch_label(l.absent_y, ABSENT_TEXT);
  }
  if (any_faded(m)) {
    // The swatch shows the top colour of the scale faded: what a strong but
    // weakly supported pair looks like.
    const Rgb top = scale_stops(scale.kind).back();
    out += "<rect class=\"faded-swatch\" x=\"" + num(l.missing_x) + "\" y=\"" + num(l.faded_y) + "\" width=\"" +
           num(l.swatch) + "\" height=\"" + num(l.swatch) + "\" fill=\"" + hex_colour(faded_colour(top)) + "\"/>\n";
    swatch_label(l.faded_y, faded_text(m));
  }
  out += "</g>\n";
}

// The <svg> element alone, for a file of its own or inside the HTML page.
std::string svg_element(const PlotMatrix& m) {
  // Layout and scale are computed once and handed to the append functions, which add to one
  // string. layout_plot derives the scale for itself from the same matrix, so the legend was
  // measured for the ticks drawn.
  const PlotLayout l = layout_plot(m);
  const ColourScale scale = scale_for(m);
  std::string out;
  // An estimate of the size, to spare repeated copying while the string grows; it sets no limit.
  out.reserve(256 * m.cells.size() + 4096);
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(l.width) + "\" height=\"" +
         num(l.height) + "\" viewBox=\"0 0 " + num(l.width) + " " + num(l.height) +
         "\" font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\"";
  // These become data- attributes, from which a program reading the picture can find its parts:
  // the cell in row r and column c starts at matrix-x + c × cell and matrix-y + r × cell.
  // Positions of optional swatches are listed whether or not the swatch is drawn.
  const std::pair<const char*, double> numbers[] = {
      {"matrix-x", l.matrix_x},    {"matrix-y", l.matrix_y},
      {"cell", l.cell},            {"rows", static_cast<double>(m.row_names.size())},
      {"columns", static_cast<double>(m.column_names.size())},
      {"row-step", static_cast<double>(l.row_step)}, {"column-step", static_cast<double>(l.column_step)},
      {"legend-x", l.legend_x},    {"legend-y", l.legend_y},
      {"legend-width", l.legend_width}, {"legend-height", l.legend_height},
      {"missing-x", l.missing_x},  {"missing-y", l.missing_y},
      {"swatch", l.swatch},        {"scale-lo", scale.lo},
      {"scale-hi", scale.hi},      {"faded-y", l.faded_y},
      {"value-font", l.value_font}};
  for (const auto& [name, value] : numbers) out += std::string(" data-") + name + "=\"" + num(value) + "\"";
  out += std::string(" data-scale=\"") + (scale.kind == ScaleKind::SEQUENTIAL ? "sequential" : "diverging") + "\"";
  out += ">\n";
  out += "<title>" + xml_escape(title_line(m) + " — " + base_name(m.source)) + "</title>\n";
  out += scale_gradient(scale.kind, "hapdis-scale");
  // The white background must come before everything that is painted, or it would cover it.
  out += "<rect width=\"" + num(l.width) + "\" height=\"" + num(l.height) + "\" fill=\"#ffffff\"/>\n";
  out += "<text class=\"title\" x=\"" + num(MARGIN) + "\" y=\"" + num(MARGIN + TITLE_FONT) + "\" font-size=\"" +
         num(TITLE_FONT) + "\" font-weight=\"bold\" fill=\"#222222\">" + xml_escape(title_line(m)) + "</text>\n";
  out += "<text class=\"subtitle\" x=\"" + num(MARGIN) + "\" y=\"" + num(MARGIN + TITLE_FONT + 18) +
         "\" font-size=\"" + num(SUBTITLE_FONT) + "\" fill=\"#555555\">" + xml_escape(subtitle_line(m)) + "</text>\n";
  append_cells(out, m, l, scale);
  append_labels(out, m, l);
  append_legend(out, m, l, scale);
  out += "</svg>\n";
  return out;
}

// A number of the table as the page shows it: whole numbers as written, others
// to 4 significant digits (one decimal from 1000 up) so that the columns stay
// narrow; the exact text goes into the cell's title. Anything else as written.
std::string shown_number(const std::string& text) {
  // Whole numbers and words without an 'e', NA among them, leave here unchanged. Words with one go
  // on and are returned by the parse check below.
  if (text.find_first_of(".eE") == std::string::npos) return text;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole field must be a finite number; one with trailing characters, or too large for a
  // double, is returned as written.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return text;
  char buffer[64];
  // So 0.123456 shows as "0.1235" and 1234.567 as "1234.6", where four digits would give 1235.
  // From 1e15 up the exponent form takes over, to keep the text short.
  const bool large = std::fabs(value) >= 1e3 && std::fabs(value) < 1e15;
  std::snprintf(buffer, sizeof buffer, large ? "%.1f" : "%.4g", value);
  return buffer;
}

// A count field below ABSENT_COUNT (0 and negative zero included); NA is not.
bool is_absent_count(const std::string& text) {
  // The field must be a number to its very end. NA and an empty field parse nothing and give
  // false, and a field that reads as NaN fails the comparison.
  char* end = nullptr;
  const double count = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && count < ABSENT_COUNT;
}

// Fields of these columns are names even when they look like numbers, so render_html shows them
// unrounded: an allele "10.10" must not become "10.1".
bool is_text_column(std::string_view name) {
  return name == "locus1" || name == "locus2" || name == "group" || name == "em_mode" || name == "allele1" ||
         name == "allele2";
}

// Sorting the table in the page: a click on a heading sorts by its column
// (numbers by value, names in natural order, NA always last), a second click
// reverses; "#sort=COLUMN" or "#sort=-COLUMN" in the address sorts on load.
constexpr const char* SORT_SCRIPT = R"JS(
(function () {
  var table = document.getElementById('rows');
  var body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells;
  var current = -1, direction = 1;
  function key(cell) {
    var t = cell.title || cell.textContent;
    if (t === 'NA' || t === '' || t === 'nan') return null;
    if (t === 'inf') return Infinity;
    if (t === '-inf') return -Infinity;
    var x = Number(t);
    return isNaN(x) ? t : x;
  }
  function compare(x, y) {
    if (typeof x === 'number' && typeof y === 'number') return x < y ? -1 : x > y ? 1 : 0;
    return String(x).localeCompare(String(y), undefined, {numeric: true});
  }
  function sortBy(column, dir) {
    var rows = Array.prototype.slice.call(body.rows);
    var keyed = rows.map(function (row, i) { return [key(row.cells[column]), i, row]; });
    keyed.sort(function (a, b) {
      if (a[0] === null || b[0] === null) {
        if (a[0] === null && b[0] === null) return a[1] - b[1];
        return a[0] === null ? 1 : -1;
      }
      return dir * compare(a[0], b[0]) || a[1] - b[1];
    });
    keyed.forEach(function (k) { body.appendChild(k[2]); });
    for (var i = 0; i < heads.length; ++i) heads[i].removeAttribute('aria-sort');
    heads[column].setAttribute('aria-sort', dir > 0 ? 'ascending' : 'descending');
    current = column;
    direction = dir;
  }
  Array.prototype.forEach.call(heads, function (head, column) {
    head.addEventListener('click', function () {
      sortBy(column, column === current ? -direction : 1);
    });
  });
  var wanted = /^#sort=(-?)(.+)$/.exec(decodeURIComponent(location.hash));
  if (wanted) {
    for (var i = 0; i < heads.length; ++i)
      if (heads[i].textContent === wanted[2]) sortBy(i, wanted[1] ? -1 : 1);
  }
})();
)JS";

// The class names and ids here must match those written by page_notes and render_html, and the
// arrows depend on the aria-sort attribute that the script sets on the sorted heading.
constexpr const char* PAGE_STYLE = R"CSS(
body { margin: 0; font-family: "DejaVu Sans", Verdana, Arial, sans-serif; color: #222; background: #fff; }
#plot svg { display: block; }
.notes { margin: 4px 12px 12px; max-width: 62em; font-size: 13px; line-height: 1.45; }
.swatch { display: inline-block; width: 0.9em; height: 0.9em; vertical-align: -0.1em; border: 1px solid #888; }
table { border-collapse: collapse; font-size: 12px; margin: 0 12px 24px; }
th, td { padding: 2px 7px; border-bottom: 1px solid #e3e3e3; text-align: right; white-space: nowrap; }
th { position: sticky; top: 0; background: #f2f2f2; cursor: pointer; user-select: none; }
th:hover { background: #e4e4e4; }
th[aria-sort=ascending]::after { content: " \25B2"; }
th[aria-sort=descending]::after { content: " \25BC"; }
.text { text-align: left; }
.drawn { background: #fff7e0; }
tbody tr:hover { background: #fff3c4; }
tr.faded td { color: #999; }
)CSS";

// Builds the explanation between picture and table, with a sentence for each feature that this
// picture has. What comes from the table or the file name is escaped, while the fixed parts carry
// markup of their own. left_out names the columns that render_html dropped.
std::string page_notes(const PlotMatrix& m, const ColourScale& scale, std::size_t rows,
                       const std::vector<std::string>& left_out) {
  const std::string what = m.kind == PlotKind::LOCUS_MATRIX ? "pair of loci" : "pair of alleles";
  std::string notes = "<div class=\"notes\">\n<p>Each cell is one " + what + "; its colour is " +
                      xml_escape(m.stat.name) + " (column <code>" + xml_escape(m.stat.column) + "</code>)";
  if (m.stat.p_value) notes += " on a log scale (the legend is labelled in p)";
  // The ends of the scale are turned back into p, so a scale from 0 to 10 reads "from p = 1 to p =
  // 1e-10", with "and below" when values lie beyond it.
  if (m.stat.p_value)
    notes += ", on the scale at the right from p = " + legend_tick_label(scale.lo, m.stat, false) + " to p = " +
             legend_tick_label(scale.hi, m.stat, false) + (scale.clipped_high ? " and below" : "");
  else
    notes += ", on the scale at the right from " + num(scale.lo) + " to " + (scale.clipped_high ? "at least " : "") +
             num(scale.hi);
  notes += ". <span class=\"swatch\" style=\"background:" + hex_colour(MISSING_COLOUR) +
           "\"></span> Grey cells have no defined value (NA). Rest the pointer on a cell for its names and exact "
           "value.";
  if (any_drawn_absent(m))
    notes += " <span class=\"swatch\" style=\"background:" + hex_colour(ABSENT_COLOUR) +
             "\"></span> Light grey cells are pairs of alleles never seen together (an estimated haplotype count "
             "below " + num(ABSENT_COUNT) + "), whose D′ of −1 says no more than that.";
  if (!m.fade.column.empty())
    notes += " Faded cells are pairs with " + xml_escape(fade_phrase(m.fade)) +
             ": too little evidence of association to read their colour as LD; their rows in the table are grey.";
  if (m.kind == PlotKind::ALLELE_MAP)
    notes += " A dot marks a cell whose expected haplotype count at linkage equilibrium (<code>count_expected</code>) "
             "is below " + num(EXPECTED_COUNT_MIN) + ", where its χ² is not to be trusted.";
  notes += "</p>\n<p>The table below has the " + std::to_string(rows) + " rows of <code>" +
           xml_escape(base_name(m.source)) + "</code> that the picture draws, its column <code>" +
           xml_escape(m.stat.column) + "</code> first and shaded. Numbers are shown to 4 significant digits: rest "
           "the pointer on one for its exact value. Click a column heading to sort by it; click again to reverse.";
  if (!left_out.empty()) {
    notes += " Left out, being NA in every row:";
    for (std::size_t i = 0; i < left_out.size(); ++i)
      notes += std::string(i == 0 ? " " : ", ") + "<code>" + xml_escape(left_out[i]) + "</code>";
    notes += ".";
  }
  notes += "</p>\n</div>\n";
  return notes;
}

}  // namespace

// Decides whether the grey for absent pairs replaces the scale colour. For other columns the
// absent flag still adds its words to the tooltip, but the cell keeps its own colour.
bool draws_absent(const StatisticInfo& stat) { return stat.column == "dprime" || stat.column == "dprime_se"; }

// Flags the cells whose estimated count is practically zero, and for the columns h and count sets
// their value to 0. It changes values that scale_for reads, so it has to run before rendering. The
// table must be the one the matrix was built from, since table_rows holds indices into it. Without
// the needed columns, or for a locus matrix, nothing changes.
void mark_absent_pairs(PlotMatrix& matrix, const TextTable& table) {
  const std::size_t count = table.column("count"), locus1 = table.column("locus1");
  const std::size_t allele1 = table.column("allele1"), allele2 = table.column("allele2");
  if (matrix.kind != PlotKind::ALLELE_MAP || count == TextTable::npos || locus1 == TextTable::npos ||
      allele1 == TextTable::npos || allele2 == TextTable::npos) {
    return;
  }
  const bool zero_value = matrix.stat.column == "h" || matrix.stat.column == "count";
  // Returns the size of the list when the name is not in it, which the caller tests before using
  // the index.
  const auto index_of = [](const std::vector<std::string>& names, const std::string& name) {
    return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  for (const std::size_t r : matrix.table_rows) {
    const std::vector<std::string>& fields = table.rows[r];
    if (!is_absent_count(fields[count])) continue;
    // Rows of the pair with locus1 the column locus are drawn transposed.
    const bool swapped = fields[locus1] != matrix.row_locus;
    // With row locus A and column locus B, a table row that lists B first has its A allele in
    // allele2. The swap picks that one for the row and allele1 for the column, so either order of
    // the loci reaches the same cell.
    const std::size_t row = index_of(matrix.row_names, fields[swapped ? allele2 : allele1]);
    const std::size_t column = index_of(matrix.column_names, fields[swapped ? allele1 : allele2]);
    if (row == matrix.row_names.size() || column == matrix.column_names.size()) continue;
    // Cells are stored row by row: with three columns, row 2 and column 1 are at index 2 × 3 + 1 =
    // 7.
    PlotCell& cell = matrix.cells[row * matrix.column_names.size() + column];
    cell.absent = true;
    // The field is kept as written because the value may be set to 0 just below, and the tooltip
    // still quotes the estimate.
    cell.count_text = fields[count];
    if (zero_value) cell.value = 0;
  }
}

// The XML declaration must be the very first thing in the document, so it is added here and not in
// svg_element, whose result render_html also places in the middle of a page.
std::string render_svg(const PlotMatrix& matrix) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + svg_element(matrix);
}

// Builds one page holding picture, notes, table, style and script, with nothing to load from
// elsewhere. The table must be the one the matrix was built from: both table_rows and the
// table_row of the cells index its rows, and each row needs a field for every heading.
std::string render_html(const PlotMatrix& matrix, const TextTable& table) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                    xml_escape(title_line(matrix) + " — " + base_name(matrix.source)) + "</title>\n<style>" +
                    PAGE_STYLE + "</style>\n</head>\n<body>\n<div id=\"plot\">\n";
  out += svg_element(matrix);
  out += "</div>\n";
  // The columns shown: the drawn one first, then the others in the table's
  // order but those that are NA in every row drawn.
  const std::size_t drawn_col = table.column(matrix.stat.column);
  std::vector<std::size_t> shown_columns;
  std::vector<std::string> left_out;
  if (drawn_col != TextTable::npos) shown_columns.push_back(drawn_col);
  for (std::size_t c = 0; c < table.header.size(); ++c) {
    if (c == drawn_col) continue;
    const bool all_na = std::all_of(matrix.table_rows.begin(), matrix.table_rows.end(),
                                    [&](std::size_t r) { return table.rows[r][c] == "NA"; });
    // all_of is true for an empty list, so without the second test a picture with no rows would
    // drop every column but the drawn one.
    if (all_na && !matrix.table_rows.empty())
      left_out.push_back(table.header[c]);
    else
      shown_columns.push_back(c);
  }
  out += page_notes(matrix, scale_for(matrix), matrix.table_rows.size(), left_out);
  std::vector<bool> text_column(table.header.size());
  for (std::size_t c = 0; c < table.header.size(); ++c) text_column[c] = is_text_column(table.header[c]);
  // The column drawn is shaded; text columns are set flush left.
  std::vector<std::string> cell_class(table.header.size());
  for (std::size_t c = 0; c < table.header.size(); ++c) {
    if (text_column[c]) cell_class[c] = " class=\"text\"";
    // Replaces the class set above rather than adding to it, so a drawn column is shaded whatever
    // its kind.
    if (table.header[c] == matrix.stat.column) cell_class[c] = " class=\"drawn\"";
  }
  out += "<table id=\"rows\">\n<thead><tr>";
  for (const std::size_t c : shown_columns) out += "<th" + cell_class[c] + ">" + xml_escape(table.header[c]) + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  // The estimated frequency and count of a haplotype never seen together show as 0.
  const std::size_t count_col = table.column("count"), h_col = table.column("h");
  // Fading is known per cell but shown per table row, so it is gathered here by row index. The
  // test for present comes first because only such a cell has a row to point to.
  std::vector<bool> faded_row(table.rows.size(), false);
  for (const PlotCell& cell : matrix.cells)
    if (cell.drawn && cell.present && cell.faded) faded_row[cell.table_row] = true;
  for (const std::size_t r : matrix.table_rows) {
    out += faded_row[r] ? "<tr class=\"faded\">" : "<tr>";
    const bool absent = matrix.kind == PlotKind::ALLELE_MAP && count_col != TextTable::npos &&
                        is_absent_count(table.rows[r][count_col]);
    for (const std::size_t c : shown_columns) {
      const std::string& field = table.rows[r][c];
      // The first case that applies wins: 0 for the count and frequency of an absent pair, names
      // as written, and other fields shortened.
      const std::string shown = absent && (c == count_col || c == h_col) ? std::string("0")
                                : text_column[c]                         ? field
                                                                         : shown_number(field);
      // When the text shown differs, the full field goes into the title. The sort script reads the
      // title before the text, so columns sort by exact values, and absent pairs by their
      // estimates, not by the 0 on display.
      out += "<td" + cell_class[c] + (shown == field ? "" : " title=\"" + xml_escape(field) + "\"") + ">" +
             xml_escape(shown) + "</td>";
    }
    out += "</tr>\n";
  }
  // The script stands after the table because it looks up the element with id rows as soon as it
  // runs. It goes in unescaped and so must not contain a closing script tag.
  out += "</tbody>\n</table>\n<script>";
  out += SORT_SCRIPT;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace hapdis
