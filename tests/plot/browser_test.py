#!/usr/bin/env python3
"""The pictures as a browser draws them, in headless Chromium.

1. Where the text lands: each SVG is put in a page of this test's own whose
   script measures every text element's box as rendered (rotation included);
   no two texts overlap, none covers a drawn cell, all lie inside the picture,
   from 3 to 300 loci, with long names and in the allele maps.
2. What the screenshot shows: the picture is not blank; the pixel at the
   centre of chosen cells has the colour the scale gives that cell's value in
   the table (the scales are written out in plot_testlib, the value read from
   the table here, p-values as -log10 p); the colour bar runs from its first to
   its last colour; the NA swatch and NA cells are grey; marked cells of an
   allele map carry their dot; labels and title have ink where they should.
3. The HTML page: the same colours at the same places, and "#sort=COLUMN" in
   its address orders the table's rows by that column.

Exits 77 (skipped) with a message when Chromium is not installed.
"""
import html
import json
import math
import os
import re
import sys

from plot_testlib import (ABSENT, DATA, DIVERGING, MISSING, SEQUENTIAL, Png, chromium, chromium_binary, close,
                          expected_colour, loci_in_order, make_tables, parse_args, read_table, rgb, run, screenshot)

WORK, COMMAND = parse_args()
if chromium_binary() is None:
    print("SKIPPED: headless Chromium is not installed (apt-get install chromium); the pictures were not rendered")
    sys.exit(77)

failures = []


def check(label, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (label, detail))
    return condition


def draw(name, table, *args):
    out = os.path.join(WORK, name)
    code, _, stderr = run(COMMAND, table, *args, "-o", out)
    if not check(name, code == 0, "exit %d: %s" % (code, stderr)):
        return None
    with open(out, encoding="utf-8") as f:
        return out, f.read()


def svg_attributes(text):
    root = re.search(r"<svg [^>]*>", text).group(0)
    return {k: v for k, v in re.findall(r'([\w-]+)="([^"]*)"', root)}


# ---- 1. Text boxes measured in the browser ----

MEASURE = """<!DOCTYPE html><html><head><meta charset="utf-8"></head>
<body style="margin:0">%s<pre id="boxes"></pre><script>
var svg = document.querySelector('svg'), origin = svg.getBoundingClientRect(), out = [];
svg.querySelectorAll('text').forEach(function (t) {
  var r = t.getBoundingClientRect();
  out.push([t.getAttribute('class') || '', t.textContent,
            r.left - origin.left, r.top - origin.top, r.right - origin.left, r.bottom - origin.top]);
});
document.getElementById('boxes').textContent = JSON.stringify(out);
</script></body></html>
"""


def measured_text_boxes(name, svg_text):
    page = os.path.join(WORK, name + ".measure.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write(MEASURE % svg_text.split("?>", 1)[1])
    dom = chromium(WORK, "--dump-dom", "file://" + page)
    found = re.search(r'<pre id="boxes">(.*?)</pre>', dom, re.S)
    if not check(name, found is not None, "no measurements in the dumped page"):
        return []
    return json.loads(html.unescape(found.group(1)))


def overlap(a, b, slack=0.5):
    return a[2] - slack > b[0] and b[2] - slack > a[0] and a[3] - slack > b[1] and b[3] - slack > a[1]


def check_text_placement(name, svg_text, triangle):
    a = svg_attributes(svg_text)
    width, height = float(a["width"]), float(a["height"])
    mx, my, cell = float(a["data-matrix-x"]), float(a["data-matrix-y"]), float(a["data-cell"])
    rows, columns = int(a["data-rows"]), int(a["data-columns"])
    boxes = measured_text_boxes(name, svg_text)
    check(name, len(boxes) > 5, "%d texts measured" % len(boxes))
    for i, b in enumerate(boxes):
        rect = b[2:6]
        check(name, rect[0] >= -0.5 and rect[1] >= -0.5 and rect[2] <= width + 0.5 and rect[3] <= height + 0.5,
              "%r at %s lies outside the %gx%g picture" % (b[1], [round(v) for v in rect], width, height))
        for other in boxes[i + 1:]:
            if overlap(rect, other[2:6]):
                failures.append("%s: %r and %r overlap" % (name, b[1], other[1]))
        # Drawn cells: all of them in an allele map, column <= row in the triangle.
        c0 = math.floor((rect[0] - mx) / cell + 1e-6)
        c1 = math.ceil((rect[2] - mx) / cell - 1e-6) - 1
        r0 = math.floor((rect[1] - my) / cell + 1e-6)
        r1 = math.ceil((rect[3] - my) / cell - 1e-6) - 1
        if b[0] == "cell-value":
            # A value printed in a cell lies inside that cell, a drawn one.
            check(name, 0 <= c0 == c1 < columns and 0 <= r0 == r1 < rows and (not triangle or c0 <= r0),
                  "value %r at %s is not inside one drawn cell" % (b[1], [round(v) for v in rect]))
            continue
        c0, c1, r0, r1 = max(c0, 0), min(c1, columns - 1), max(r0, 0), min(r1, rows - 1)
        if c0 <= c1 and r0 <= r1 and (not triangle or c0 <= r1):
            failures.append("%s: %r at %s covers cells" % (name, b[1], [round(v) for v in rect]))
    if len(failures) > 40:
        report()


# ---- 2. Colours in the screenshot ----

def minus_log10(text):
    if text == "NA":
        return None
    p = float(text)
    return math.inf if p == 0 else -math.log10(p)


def centre(a, row, column):
    cell = float(a["data-cell"])
    return float(a["data-matrix-x"]) + (column + 0.5) * cell, float(a["data-matrix-y"]) + (row + 0.5) * cell


def colour_point(a, row, column):
    """Where a cell's colour is read: its centre, or near its top left corner
    when the cells carry their values in the middle."""
    if float(a.get("data-value-font", "0")) == 0:
        return centre(a, row, column)
    cell = float(a["data-cell"])
    return float(a["data-matrix-x"]) + (column + 0.12) * cell, float(a["data-matrix-y"]) + (row + 0.12) * cell


def faded(colour):
    """A faded cell: 70% of the way from its colour to white."""
    return tuple(c + 0.7 * (255 - c) for c in colour)


def check_picture(name, png, a, scale, cells, marks=(), absent=(), fade=()):
    """cells: (row, column, value or None, what); marks: (row, column) with a dot;
    absent: (row, column, what) of haplotypes never seen together, light grey;
    fade: (row, column) of the cells drawn faded."""
    lo, hi, stops = scale
    check(name, png.distinct_colours() > 8, "the picture is nearly blank")
    for row, column, value, what in cells:
        x, y = colour_point(a, row, column)
        want = expected_colour(value, lo, hi, stops)
        if (row, column) in fade and value is not None:  # NA stays the grey of NA
            want = faded(want)
            what += " (faded)"
        got = png.pixel(x, y)
        check(name, close(got, want), "%s = %s at (%d, %d): colour %s, expected %s" % (what, value, x, y, got,
                                                                                     tuple(round(v) for v in want)))
    for row, column, what in absent:
        x, y = centre(a, row, column)
        got = png.pixel(x, y)
        check(name, close(got, ABSENT), "%s, never seen together, at (%d, %d): colour %s, expected %s" %
              (what, x, y, got, ABSENT))
    cell = float(a["data-cell"])
    for row, column in marks:
        x = float(a["data-matrix-x"]) + (column + 0.78) * cell
        y = float(a["data-matrix-y"]) + (row + 0.22) * cell
        got, under = png.pixel(x, y), png.pixel(*centre(a, row, column))
        check(name, (close(got, (255, 255, 255), 30) or close(got, (0x22, 0x22, 0x22), 30)) and
              not close(got, under, 40), "no dot on the marked cell %d,%d: colour %s on %s" % (row, column, got, under))
    # The colour bar, a few pixels in from its ends and at its middle.
    lx, ly = float(a["data-legend-x"]), float(a["data-legend-y"])
    lw, lh = float(a["data-legend-width"]), float(a["data-legend-height"])
    for t in (0.0, 0.5, 1.0):
        y = ly + lh - 3 - t * (lh - 6)
        value = lo + (hi - lo) * (3 + t * (lh - 6)) / lh
        got = png.pixel(lx + lw / 2, y)
        check(name, close(got, expected_colour(value, lo, hi, stops), 4),
              "colour bar at %g of its height: %s" % (t, got))
    sx, sy, s = float(a["data-missing-x"]), float(a["data-missing-y"]), float(a["data-swatch"])
    check(name, close(png.pixel(sx + s / 2, sy + s / 2), MISSING), "NA swatch is not grey")
    # Text: the title, the tick labels beside the bar, the row labels' column.
    check(name, png.dark_pixels(12, 10, 200, 30) > 30, "no title")
    check(name, png.dark_pixels(lx + lw + 6, ly - 8, lx + lw + 60, ly + lh + 8) > 30, "no tick labels")
    mx, my = float(a["data-matrix-x"]), float(a["data-matrix-y"])
    check(name, png.dark_pixels(mx - 60, my, mx - 2, my + cell) > 5, "no label beside the first row")


def locus_cells(table_path, stat, picks, p_value):
    _, rows = read_table(table_path)
    loci = loci_in_order(rows)
    index = {name: i for i, name in enumerate(loci)}
    by_pair = {(index[r["locus1"]], index[r["locus2"]]): r[stat] for r in rows}
    cells = []
    for a, b in picks:
        text = by_pair[(a, b)]
        value = minus_log10(text) if p_value else (None if text == "NA" else float(text))
        cells.append((max(a, b) - 1, min(a, b), value, "%s-%s %s" % (loci[a], loci[b], stat)))
    return cells


screenshots = []


def shoot(name, path, a, extra_width=0, extra_height=0):
    screenshots.append(name)
    width = int(float(a["width"])) + extra_width
    height = int(float(a["height"])) + extra_height
    return screenshot(WORK, "file://" + path, os.path.join(WORK, name + ".png"), width, height)


def report():
    print("\n".join(failures[:60]))
    sys.exit(1)


five = os.path.join(DATA, "pairs-5loci.tsv")
alleles = os.path.join(DATA, "alleles.tsv")
tables = {n: make_tables(WORK, "pairs", str(n), "pairs-%d.tsv" % n) for n in (3, 30, 38, 39, 100, 300)}
long_names = os.path.join(WORK, "long-names.tsv")
with open(long_names, "w") as f:
    f.write("locus1\tlocus2\tglobal_dprime\n")
    names = ["chr6:%d_a_rather_long_marker_name_%d" % (29000000 + i, i) for i in range(4)]
    for i in range(4):
        for j in range(i + 1, 4):
            f.write("%s\t%s\t0.%d\n" % (names[i], names[j], i + j))

# 1. Text placement.
placements = [("locus-5", five, ()), ("locus-5-lrt_p", five, ("--stat", "lrt_p")), ("locus-long", long_names, ())]
placements += [("locus-%d" % n, path, ()) for n, path in tables.items()]
placements += [("locus-100-lrt_p", tables[100], ("--stat", "lrt_p")), ("locus-30-lrt_p", tables[30], ("--stat", "lrt_p"))]
placements += [("alleles-%d" % i, alleles, ("--pair", pair, "--stat", stat)) for i, (pair, stat) in
               enumerate([("HLA-A,HLA-B", "dprime"), ("HLA-DRB1,HLA-DQB1", "chisq_p"), ("D6S265,HLA-A", "dprime_se")])]
drawn = {}
for name, table, args in placements:
    result = draw(name + ".svg", table, *args)
    if result:
        drawn[name] = result
        check_text_placement(name, result[1], name.startswith("locus"))

# Values are printed in cells of 27 pixels or more: 38 loci (cells of
# floor(1000 / 37) = 27 pixels) have them, 39 loci (26 pixels) none.
for n, printed in ((30, True), (38, True), (39, False), (100, False)):
    name = "locus-%d" % n
    if name in drawn:
        text = drawn[name][1]
        values = text.count('class="cell-value"')
        check(name, (values > 0) == printed and float(svg_attributes(text)["data-value-font"]) >= (8 if printed else 0),
              "%d values printed in cells of %s pixels" % (values, svg_attributes(text)["data-cell"]))

# 2. Colours. Global D' has the fixed scale [0, 1]; the p-value scales reach
# from 0 to a top the legend states (between 2 and 10).
if "locus-5" in drawn:
    path, text = drawn["locus-5"]
    a = svg_attributes(text)
    picks = [(0, 1), (0, 2), (1, 2), (1, 3), (3, 4), (2, 3), (1, 4)]  # HLA-C-DQB1 (1, 4) is NA
    cells = locus_cells(five, "global_dprime", picks, False)
    check_picture("locus-5", shoot("locus-5", path, a), a, (0, 1, SEQUENTIAL), cells)
if "locus-5-lrt_p" in drawn:
    path, text = drawn["locus-5-lrt_p"]
    a = svg_attributes(text)
    hi = float(a["data-scale-hi"])
    check("locus-5-lrt_p", 2 <= hi <= 10 and float(a["data-scale-lo"]) == 0, "scale %s..%g" % (a["data-scale-lo"], hi))
    cells = locus_cells(five, "lrt_p", [(0, 1), (0, 2), (0, 3), (1, 2), (2, 4), (3, 4), (1, 4)], True)
    check_picture("locus-5-lrt_p", shoot("locus-5-lrt_p", path, a), a, (0, hi, SEQUENTIAL), cells)
if "locus-100" in drawn:
    path, text = drawn["locus-100"]
    a = svg_attributes(text)
    picks = [(0, 1), (5, 6), (10, 40), (36, 37), (36, 80), (50, 52), (98, 99), (0, 99)]  # locus 36 is monomorphic
    cells = locus_cells(tables[100], "global_dprime", picks, False)
    check_picture("locus-100", shoot("locus-100", path, a), a, (0, 1, SEQUENTIAL), cells)
if "alleles-0" in drawn:
    path, text = drawn["alleles-0"]
    a = svg_attributes(text)
    _, rows = read_table(alleles)
    ab = [r for r in rows if (r["locus1"], r["locus2"]) == ("HLA-A", "HLA-B")]
    # Rows A*01:01 .. A*11:01, columns B*07:02 .. B*44:02, as the fixture lists them.
    row_names = sorted({r["allele1"] for r in ab})
    column_names = sorted({r["allele2"] for r in ab})
    # A haplotype of estimated count below 0.001 is drawn as never seen, not as D' = -1.
    seen = [r for r in ab if float(r["count"]) >= 1e-3]
    cells = [(row_names.index(r["allele1"]), column_names.index(r["allele2"]), float(r["dprime"]),
              r["allele1"] + "-" + r["allele2"]) for r in seen]
    absent = [(row_names.index(r["allele1"]), column_names.index(r["allele2"]), r["allele1"] + "-" + r["allele2"])
              for r in ab if float(r["count"]) < 1e-3]
    check("alleles-0", len(absent) >= 1 and len(seen) >= 8, "the fixture has cells seen and never seen")
    marks = [(row_names.index(r["allele1"]), column_names.index(r["allele2"])) for r in ab
             if float(r["count_expected"]) < 5]
    check("alleles-0", len(marks) >= 3, "the fixture has cells of expected count below 5")
    # D' runs from -1 to 1 on the diverging scale. The dot sits off the centre.
    check_picture("alleles-0", shoot("alleles-0", path, a), a, (-1, 1, DIVERGING), cells, marks, absent)

# 2b. The values in the cells, and cells faded by a p-value threshold. The
# five-locus triangle has cells of 40 pixels: each defined value is printed in
# its cell, white on dark cells and near-black on light ones, as the luminance
# of the cell's colour (computed here from the scale) asks.


def ink_pixels(png, x0, y0, x1, y1, ink, tolerance=40):
    return sum(1 for y in range(int(y0), int(y1)) for x in range(int(x0), int(x1))
               if close(png.pixel(x, y), ink, tolerance))


def luminance(c):
    return (0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]) / 255


_, five_rows = read_table(five)
all_pairs = [(i, j) for j in range(5) for i in range(j)]
faded_run = draw("locus-5-faded.svg", five, "--fade-above", "0.001", "--fade-by", "lrt_p")
if faded_run:
    path, text = faded_run
    check_text_placement("locus-5-faded", text, True)
    a = svg_attributes(text)
    cells = locus_cells(five, "global_dprime", all_pairs, False)
    p_values = locus_cells(five, "lrt_p", all_pairs, True)
    # Faded: lrt_p above 0.001 (-log10 p below 3) or NA.
    fade = {(r, c) for r, c, value, _ in p_values if value is None or value < 3}
    check("locus-5-faded", len(fade) == 4 and len(cells) - len(fade) == 6, "the fixture fades 4 of 10 cells: %r" % fade)
    png = shoot("locus-5-faded", path, a)
    check_picture("locus-5-faded", png, a, (0, 1, SEQUENTIAL), cells, fade=fade)
    fy, s = float(a["data-faded-y"]), float(a["data-swatch"])
    check("locus-5-faded", close(png.pixel(float(a["data-missing-x"]) + s / 2, fy + s / 2), faded(rgb(SEQUENTIAL[-1]))),
          "the legend has no faded swatch")
    check("locus-5-faded", png.dark_pixels(float(a["data-missing-x"]) + s + 4, fy, float(a["width"]), fy + s) > 20,
          "the faded swatch has no label")
if "locus-5" in drawn:
    path, text = drawn["locus-5"]
    a = svg_attributes(text)
    cell, font = float(a["data-cell"]), float(a["data-value-font"])
    check("locus-5 values", font >= 9, "no values printed in cells of %g pixels" % cell)
    png = Png(os.path.join(WORK, "locus-5.png"))
    printed = 0
    for row, column, value, what in locus_cells(five, "global_dprime", all_pairs, False):
        x, y = centre(a, row, column)
        box = (x - cell * 0.35, y - font * 0.6, x + cell * 0.35, y + font * 0.6)
        fill = expected_colour(value, 0, 1, SEQUENTIAL)
        if value is None:
            check("locus-5 values", ink_pixels(png, *box, (0x22, 0x22, 0x22)) == 0, "%s: NA has a value printed" % what)
            continue
        ink = (255, 255, 255) if luminance(fill) < 0.5 else (0x22, 0x22, 0x22)
        check("locus-5 values", ink_pixels(png, *box, ink) >= 8,
              "%s = %g: no %s text in its cell" % (what, value, "white" if ink[0] == 255 else "dark"))
        printed += 1
    check("locus-5 values", printed == 9, "%d values" % printed)

# 3. The HTML page: the picture at the top left, the table below, sortable.
page = draw("page.html", five, "--html")
if page and "locus-5" in drawn:
    a = svg_attributes(page[1])
    cells = locus_cells(five, "global_dprime", [(0, 1), (1, 2), (3, 4), (1, 4)], False)
    png = shoot("page", page[0], a, 400, 300)
    check_picture("locus-page", png, a, (0, 1, SEQUENTIAL), cells)
    _, rows = read_table(five)
    for column, descending in (("global_dprime", True), ("lrt_p", False), ("locus2", False)):
        dom = chromium(WORK, "--dump-dom", "file://" + page[0] + "#sort=" + ("-" if descending else "") + column)
        body = dom[dom.index("<tbody>"):dom.index("</tbody>")]
        # The table starts with the drawn column; the loci are found by their headings.
        heads = re.findall(r"<th(?: [^>]*)?>(.*?)</th>", dom)
        check("page", heads[:1] == ["global_dprime"], "the table starts with %r" % heads[:1])
        at = [heads.index("locus1"), heads.index("locus2")]
        order = [[re.findall(r"<td[^>]*>(.*?)</td>", tr)[i] for i in at]
                 for tr in re.findall(r"<tr>(.*?)</tr>", body, re.S)]
        values = [r[column] for r in rows]
        if column == "locus2":
            # Names in natural order; HLA-B < HLA-C < HLA-DQB1 < HLA-DRB1.
            expected = sorted(rows, key=lambda r: r["locus2"])
        else:
            defined = [r for r in rows if r[column] != "NA"]
            expected = sorted(defined, key=lambda r: float(r[column]), reverse=descending)
            expected += [r for r in rows if r[column] == "NA"]
        want = [[r["locus1"], r["locus2"]] for r in expected]
        check("page #sort=" + column, order == want, "rows %r, expected %r" % (order, want))
        check("page #sort=" + column, len(values) == len(order), "%d rows" % len(order))

# 3. The triangle along the genome and the decay plot, as a browser draws
# them: a diamond's centre has its scale colour, NA is grey, the legend and
# the site labels have ink, the block's outline is black.
genome = os.path.join(WORK, "genome.tsv")
with open(genome, "w") as f:
    f.write("locus1\tlocus2\tgroup\tchrom1\tpos1\tchrom2\tpos2\tdistance\tn_complete\tr2\n")
    sites = [("s%d" % i, 1000 + 700 * i) for i in range(8)]
    for i in range(8):
        for j in range(i + 1, min(i + 4, 8)):
            value = "NA" if (i, j) == (2, 3) else "%.2f" % (0.9 / (j - i) - 0.05 * i)
            f.write("%s\t%s\tNA\t1\t%d\t1\t%d\t%d\t50\t%s\n" % (sites[i][0], sites[j][0], sites[i][1], sites[j][1],
                                                                 sites[j][1] - sites[i][1], value))
blocks = os.path.join(WORK, "genome-blocks.tsv")
with open(blocks, "w") as f:
    f.write("chrom\tfirst_pos\tlast_pos\tkb\tn_sites\tsites\n1\t1000\t2400\t1.401\t3\ts0|s1|s2\n")
triangle = draw("genome.svg", genome, "--positions", "--blocks", blocks)
if triangle:
    path, text = triangle
    a = svg_attributes(text)
    png = shoot("genome", path, a)
    _, rows = read_table(genome)
    value_of = {(r["locus1"], r["locus2"]): r["r2"] for r in rows}
    diamonds = re.findall(r'<polygon points="([^"]+)" fill="#[0-9a-f]{6}"[^>]*><title>([^:<]+):', text)
    check("genome", len(diamonds) == len(rows), "%d diamonds for %d pairs" % (len(diamonds), len(rows)))
    for points, title in diamonds:
        xs = [float(q.split(",")[0]) for q in points.split()]
        ys = [float(q.split(",")[1]) for q in points.split()]
        # Off the centre, where a value may be printed: a quarter of the way up.
        x, y = sum(xs) / 4, (min(ys) * 3 + max(ys)) / 4
        first, second = title.split(" – ")
        value = value_of[(first, second)]
        want = MISSING if value == "NA" else expected_colour(float(value), 0, 1, SEQUENTIAL)
        check("genome " + title, close(png.pixel(x, y), want, 6), "pixel %s, expected %s" % (png.pixel(x, y), want))
    block = re.search(r'<polygon class="block" points="([^"]+)"', text)
    if check("genome", block is not None, "no block outline"):
        corners = [tuple(float(v) for v in q.split(",")) for q in block.group(1).split()]
        (x0, y0), (x1, y1) = corners[1], corners[2]  # the top edge
        check("genome", png.dark_pixels(x0 + 2, y0 - 1, x1 - 2, y0 + 2) > (x1 - x0) * 0.8, "the block's top edge is not drawn")
    width = float(a["width"])
    check("genome", png.dark_pixels(width - 160, 0, width, float(a["height"])) > 200, "the legend has no ink")
    check("genome", png.dark_pixels(0, 90, width - 170, 140) > 100, "the site labels have no ink")
    legend_block = re.search(r'<rect x="([0-9.]+)" y="([0-9.]+)" width="12" height="12" fill="none"', text)
    if check("genome", legend_block is not None, "no block swatch in the legend"):
        bx, by = float(legend_block.group(1)), float(legend_block.group(2))
        check("genome", by + 14 <= float(a["height"]) and png.dark_pixels(bx, by, bx + 120, by + 13) > 60,
              "the legend's block swatch and label are not visible")

decay_svg = os.path.join(WORK, "decay.svg")
decay_run = run([COMMAND[0], "decay"], genome, "--svg", decay_svg, "-o", os.path.join(WORK, "decay.tsv"), "-q")
if check("decay", decay_run[0] == 0, "exit %d: %s" % (decay_run[0], decay_run[2])):
    with open(decay_svg, encoding="utf-8") as f:
        a = svg_attributes(f.read())
    png = shoot("decay", decay_svg, a)
    width, height = float(a["width"]), float(a["height"])
    check("decay", png.dark_pixels(0, 0, width, height) > 1000, "the decay plot is nearly blank")
    check("decay", png.dark_pixels(width - 300, 40, width, 200) > 150, "the decay plot's legend has no ink")

if failures:
    report()
print("browser checks pass: %d pictures measured, screenshots of %s" % (len(drawn), ", ".join(screenshots)))
