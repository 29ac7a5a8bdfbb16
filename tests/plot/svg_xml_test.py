#!/usr/bin/env python3
"""The SVG the plot command writes is well-formed XML, self-contained, has a
<title> with the names and the exact value on every cell, and labels that
name the right loci and never overlap, from 3 to 300 loci; the HTML page holds
the same picture and every row of the table."""
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

from plot_testlib import DATA, loci_in_order, make_tables, parse_args, read_table, run

WORK, COMMAND = parse_args()
NS = "{http://www.w3.org/2000/svg}"
failures = []


def check(label, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (label, detail))


def draw(label, table, *args):
    out = os.path.join(WORK, label + (".html" if "--html" in args else ".svg"))
    code, _, stderr = run(COMMAND, table, *args, "-o", out)
    if code != 0:
        failures.append("%s: exit %d: %s" % (label, code, stderr))
        return None
    with open(out, encoding="utf-8") as f:
        return f.read()


def parse(label, text):
    if shutil.which("xmllint"):
        done = subprocess.run(["xmllint", "--noout", "-"], input=text.encode(), capture_output=True)
        check(label + " xmllint", done.returncode == 0, done.stderr.decode()[:500])
    try:
        return ET.fromstring(text)
    except ET.ParseError as e:
        failures.append("%s: not well-formed XML: %s" % (label, e))
        return None


def self_contained(label, root):
    for element in root.iter():
        tag = element.tag.replace(NS, "")
        check(label, tag not in ("script", "foreignObject", "image", "style", "a", "use"), "element <%s>" % tag)
        for name, value in element.attrib.items():
            check(label, not name.endswith("href") and not name.startswith("on"), "attribute %s" % name)
            for url in re.findall(r"url\(([^)]*)\)", value):
                check(label, url.startswith("#"), "external url(%s)" % url)


def approx_width(text, font):
    # The test's own, rough, generous estimate of the width of sans-serif text.
    return sum(0.4 if c in "ilI.:;,'|!" else 0.95 if c in "MWmw" else 0.66 for c in text) * font


def labels_do_not_overlap(label, root, matrix_x):
    rows = [t for t in root.iter(NS + "text") if t.get("class") == "row-label"]
    ys = [float(t.get("y")) for t in rows]
    font = float(rows[0].get("font-size"))
    check(label, font >= 9, "labels of %g px" % font)
    check(label, all(b - a >= font * 1.05 for a, b in zip(ys, ys[1:])), "row labels closer than their height")
    for t in rows:
        x = float(t.get("x"))
        check(label, x < matrix_x and x - approx_width(t.text, font) > 0,
              "row label %r from %g to %g, cells from %g" % (t.text, x - approx_width(t.text, font), x, matrix_x))
    columns = [t for t in root.iter(NS + "text") if t.get("class") == "column-label"]
    xs = [float(t.get("x")) for t in columns]
    rotated = columns[0].get("transform") is not None
    for a, b, ta in zip(xs, xs[1:], columns):
        room = font * 1.05 if rotated else approx_width(ta.text, font)
        check(label, b - a >= room, "column labels %r at %g and %g overlap" % (ta.text, a, b))
    return [t.text for t in rows], [t.text for t in columns]


def check_locus_matrix(label, table_path, stat="global_dprime", extra=()):
    text = draw(label, table_path, "--stat", stat, *extra)
    if text is None:
        return None
    root = parse(label, text)
    if root is None:
        return None
    check(label, root.tag == NS + "svg", root.tag)
    self_contained(label, root)
    _, rows = read_table(table_path)
    loci = loci_in_order(rows)
    title = root.find(NS + "title").text
    check(label, os.path.basename(table_path) in title and stat in title, "title %r" % title)
    cells = [r for r in root.iter(NS + "rect") if r.find(NS + "title") is not None]
    check(label, len(cells) == len(loci) * (len(loci) - 1) // 2, "%d cells for %d loci" % (len(cells), len(loci)))
    # The tooltip is "A – B: STAT = VALUE", then maybe " (...)" or "; ...".
    tips = set(re.sub(r" \(.*|; .*", "", r.find(NS + "title").text) for r in cells)
    for row in rows:
        tip = "%s – %s: %s = %s" % (row["locus1"], row["locus2"], stat, row[stat])
        if tip not in tips:
            failures.append("%s: no cell titled %r" % (label, tip))
            break
    matrix_x = float(root.get("data-matrix-x"))
    row_step, column_step = int(root.get("data-row-step")), int(root.get("data-column-step"))
    row_labels, column_labels = labels_do_not_overlap(label, root, matrix_x)
    # Rows are loci 2..n, columns loci 1..n-1, every step-th labelled.
    check(label, row_labels == loci[1::row_step], "row labels %r..." % row_labels[:5])
    check(label, column_labels == loci[:-1][::column_step], "column labels %r..." % column_labels[:5])
    return root


five = os.path.join(DATA, "pairs-5loci.tsv")
check_locus_matrix("5 loci", five)
check_locus_matrix("5 loci lrt_p", five, "lrt_p")
for n in (3, 100, 300):
    path = make_tables(WORK, "pairs", str(n), "pairs-%d.tsv" % n)
    root = check_locus_matrix("%d loci" % n, path)
    if root is not None and n == 300:
        check("300 loci thinned", int(root.get("data-row-step")) > 1, "every label drawn at 300 loci")

# Long names are cut in the labels; the cell titles keep them whole.
long_path = os.path.join(WORK, "long-names.tsv")
with open(long_path, "w") as f:
    f.write("locus1\tlocus2\tglobal_dprime\n")
    names = ["chr6:%d_a_rather_long_marker_name_%d" % (29000000 + i, i) for i in range(4)]
    for i in range(4):
        for j in range(i + 1, 4):
            f.write("%s\t%s\t0.%d\n" % (names[i], names[j], i + j))
text = draw("long names", long_path)
root = parse("long names", text) if text else None
if root is not None:
    self_contained("long names", root)
    labels = [t.text for t in root.iter(NS + "text") if t.get("class") in ("row-label", "column-label")]
    check("long names", all(len(t) == 24 and t.endswith("…") for t in labels), repr(labels))
    check("long names", names[3] in text, "full name missing from the titles")
    labels_do_not_overlap("long names", root, float(root.get("data-matrix-x")))

# Allele maps: one cell per allele pair, marks, axis names.
alleles = os.path.join(DATA, "alleles.tsv")
for pair, stat, shape in [("HLA-A,HLA-B", "dprime", (5, 3)), ("HLA-DRB1,HLA-DQB1", "chisq_p", (14, 6)),
                          ("D6S265,HLA-A", "dprime_se", (3, 5))]:
    label = "alleles " + pair + " " + stat
    text = draw(label.replace(",", "-").replace(" ", "_").replace("*", ""), alleles, "--pair", pair, "--stat", stat)
    root = parse(label, text) if text else None
    if root is None:
        continue
    self_contained(label, root)
    cells = [r for r in root.iter(NS + "rect") if r.find(NS + "title") is not None]
    check(label, len(cells) == shape[0] * shape[1], "%d cells" % len(cells))
    axes = [t.text for t in root.iter(NS + "text") if t.get("class") in ("row-axis", "column-axis")]
    check(label, axes == pair.split(","), repr(axes))
    marks = list(root.iter(NS + "circle"))
    check(label, len(marks) > 1, "no marked cells")  # every table here has expected counts below 5
    labels_do_not_overlap(label, root, float(root.get("data-matrix-x")))

# Faded cells, values in cells and the faded swatch stay well-formed XML; the
# cells carry class "faded" and their titles the value they were faded by.
for label, table_path, args in [("faded locus", five, ("--fade-above", "0.001", "--fade-by", "lrt_p")),
                                ("faded alleles", alleles, ("--pair", "HLA-A,HLA-B", "--fade-above", "0.01"))]:
    text = draw(label.replace(" ", "-"), table_path, *args)
    root = parse(label, text) if text else None
    if root is None:
        continue
    faded_rects = [r for r in root.iter(NS + "rect") if "faded" in (r.get("class") or "").split()]
    check(label, len(faded_rects) >= 2, "%d faded cells" % len(faded_rects))
    for r in faded_rects:
        title = r.find(NS + "title")
        check(label, title is not None and "(faded)" in title.text, "faded cell without its reason")
    check(label, any(r.get("class") == "faded-swatch" for r in root.iter(NS + "rect")), "no faded swatch")
    if label == "faded locus":
        values = [t.text for t in root.iter(NS + "text") if t.get("class") == "cell-value"]
        check(label, len(values) == 9, "values %r" % values)

# The HTML page: the same picture inline, every row, an inline script, nothing fetched.
# Its table starts with the drawn column and leaves out columns that are NA in
# every row: the fixture gets two such columns, one of them a p-value.
with open(five, encoding="utf-8") as f:
    lines = [line.rstrip("\n") for line in f if line.strip()]
with_na = os.path.join(WORK, "pairs-with-na.tsv")
with open(with_na, "w", encoding="utf-8") as f:
    f.write(lines[0] + "\tperm_lrt_p\tem_converged\n")
    f.writelines(line + "\tNA\tNA\n" for line in lines[1:])
for stat in ("global_dprime", "lrt_p"):
    page = draw("page-" + stat, with_na, "--html", "--stat", stat)
    if not page:
        continue
    svg = draw("page-svg-" + stat, with_na, "--stat", stat)
    inline = re.search(r"<svg .*?</svg>\n", page, re.S)
    check("page", inline is not None and svg.endswith(inline.group(0)), "the page's picture is not the SVG")
    if inline:
        parse("page svg", inline.group(0))
    check("page", page.startswith("<!DOCTYPE html>") and "<script>" in page, "not a page with a script")
    check("page", not re.search(r"\b(src|href)\s*=", page) and "@import" not in page and "http:" not in page.replace(
        "http://www.w3.org/2000/svg", ""), "the page refers to something outside itself")
    header, rows = read_table(with_na)
    shown_header = re.findall(r"<th[^>]*>([^<]*)</th>", page)
    want_header = [stat] + [h for h in header if h != stat and any(row[h] != "NA" for row in rows)]
    check("page", "perm_lrt_p" not in want_header and "em_converged" not in want_header, "fixture without NA columns")
    check("page " + stat, shown_header == want_header, "columns %r, expected %r" % (shown_header, want_header))
    check("page " + stat, "Left out, being NA in every row: <code>perm_lrt_p</code>, <code>em_converged</code>." in page,
          "the notes do not name the columns left out")
    body = page[page.index("<tbody>"):page.index("</tbody>")]
    check("page", body.count("<tr>") == len(rows), "%d table rows" % body.count("<tr>"))
    # Each field is in the page exactly as in the table: shown, or in the title
    # of a cell that shows it rounded to 4 significant digits (one decimal
    # from 1000 up).
    for tr, row in zip(re.findall(r"<tr>(.*?)</tr>", body), rows):
        cells = re.findall(r'<td[^>]*?(?: title="([^"]*)")?>([^<]*)</td>', tr)
        exact = [title or shown for title, shown in cells]
        want = [row[h] for h in shown_header]
        check("page", exact == want, "row %r, table %r" % (exact, want))
        for (title, shown), name in zip(cells, shown_header):
            if title:
                x = float(title)
                rounded = "%.1f" % x if 1e3 <= abs(x) < 1e15 else "%.4g" % x
                check("page", shown == rounded, "%s %s shown as %s" % (name, title, shown))

if failures:
    print("\n".join(failures[:60]))
    sys.exit(1)
print("SVG checks pass")
