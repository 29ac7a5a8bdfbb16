#!/usr/bin/env python3
"""The LD triangle along the genome (plot --positions): sites in order of
position whatever the table's order, one diamond per pair of the region in the
colour the scale gives its value, the value x 100 in each diamond wide enough,
r2 taken as Cramer's V squared from a table without r2, and the messages of
what cannot be drawn."""
import os
import re
import sys
import xml.dom.minidom

from plot_testlib import MISSING, SEQUENTIAL, close, expected_colour, parse_args, rgb, run

WORK, COMMAND = parse_args()
failures = []


def check(label, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (label, detail))
    return condition


def write(name, content):
    path = os.path.join(WORK, name)
    with open(path, "w") as f:
        f.write(content)
    return path


HEADER = "locus1\tlocus2\tgroup\tchrom1\tpos1\tchrom2\tpos2\tdistance\tn_complete\tcramers_v\tr2\n"
# Five sites on chromosome 22 (s3 written first, though it lies third) and one
# pair on another chromosome; the pair s2-s4 carries NA.
SITES = {"s1": 1000, "s2": 1500, "s3": 4000, "s4": 4100, "s5": 9000}
PAIRS = [("s3", "s4", 0.5, 0.25), ("s1", "s2", 0.9, 0.81), ("s1", "s3", 0.2, 0.04), ("s2", "s3", 0.6, 0.36),
         ("s2", "s4", None, None), ("s4", "s5", 1.0, 1.0), ("s1", "s5", 0.1, 0.01)]
rows = []
for a, b, v, r2 in PAIRS:
    pa, pb = SITES[a], SITES[b]
    f = lambda x: "NA" if x is None else repr(x)
    rows.append("%s\t%s\tNA\t22\t%d\t22\t%d\t%d\t40\t%s\t%s\n" % (a, b, pa, pb, pb - pa, f(v), f(r2)))
rows.append("s1\tx9\tNA\t22\t1000\t23\t50\tNA\t40\t0.3\t0.09\n")
table = write("positions.tsv", HEADER + "".join(rows))
out = os.path.join(WORK, "tri.svg")

code, _, stderr = run(COMMAND, table, "--positions", "-o", out)
check("draw", code == 0 and stderr == "", "exit %d, stderr %r" % (code, stderr))
with open(out, encoding="utf-8") as f:
    svg = f.read()
xml.dom.minidom.parseString(svg.encode())  # well-formed XML, or the test ends here
check("counts", 'data-sites="5" data-pairs="7"' in svg, re.search(r"<svg [^>]*>", svg).group(0))

labels = re.findall(r"</title>(s\d)</text>", svg)
check("sites in order of position", labels == ["s1", "s2", "s3", "s4", "s5"], labels)

polygons = re.findall(r'<polygon points="([^"]+)" fill="(#[0-9a-f]{6})"><title>([^<]+)</title>', svg)
check("one diamond per pair", len(polygons) == 7, len(polygons))
by_pair = {}
for points, fill, title in polygons:
    xs = [float(p.split(",")[0]) for p in points.split()]
    ys = [float(p.split(",")[1]) for p in points.split()]
    by_pair[title.split(":")[0]] = (fill, sum(xs) / 4, max(ys) - min(ys), min(ys))
for a, b, v, r2 in PAIRS:
    key = "%s – %s" % (a, b)
    if not check("diamond " + key, key in by_pair, sorted(by_pair)):
        continue
    fill = rgb(by_pair[key][0])
    want = MISSING if r2 is None else expected_colour(r2, 0, 1, SEQUENTIAL)
    check("colour of " + key, close(fill, want), "%s, expected %s" % (fill, want))
# A pair of sites i < j hangs (j - i) half-slots below the top row: s1-s5 is
# four times as deep as a neighbouring pair, and centred between s1 and s5.
top = min(p[3] for p in by_pair.values())
depth = lambda k: by_pair[k][3] - top
check("depth of s1-s5", abs(depth("s1 – s5") - 3 * by_pair["s1 – s2"][2] / 2) < 0.02,
      (depth("s1 – s5"), by_pair["s1 – s2"][2]))
check("centre of s1-s5", abs(by_pair["s1 – s5"][1] - by_pair["s2 – s4"][1]) < 0.02, "")
values = re.findall(r'text-anchor="middle" stroke="none" fill="#[0-9a-f]{6}">(\d+)</text>', svg)
check("values x 100", sorted(values, key=int) == ["1", "4", "25", "36", "81", "100"], values)

# A table without r2: Cramer's V squared, the same colours.
no_r2 = write("no-r2.tsv", (HEADER + "".join(rows)).replace("\tr2\n", "\tother\n"))
code, _, stderr = run(COMMAND, no_r2, "--positions", "-o", out)
with open(out, encoding="utf-8") as f:
    svg2 = f.read()
check("V squared", code == 0 and re.findall(r'fill="(#[0-9a-f]{6})"><title>', svg2) ==
      re.findall(r'fill="(#[0-9a-f]{6})"><title>', svg), stderr)

# A region: only its sites and the pairs between them.
code, _, stderr = run(COMMAND, table, "--positions", "--region", "22:1,000-4,000", "-o", out)
with open(out, encoding="utf-8") as f:
    check("region", code == 0 and 'data-sites="3" data-pairs="3"' in f.read(), stderr)

# n stated, p-value legends labelled in p, and pairs faded by a q-value: the
# same sites with lrt_p and lrt_q, n_complete from 38 to 40.
EVIDENCE = {("s3", "s4"): ("0.2", "0.3"), ("s1", "s2"): ("1e-6", "1e-5"), ("s1", "s3"): ("0.04", "0.06"),
            ("s2", "s3"): ("0.001", "0.004"), ("s2", "s4"): ("NA", "NA"), ("s4", "s5"): ("1e-12", "1e-11"),
            ("s1", "s5"): ("0.5", "0.5")}
rows_p = []
for k, (a, b, v, r2) in enumerate(PAIRS):
    pa, pb = SITES[a], SITES[b]
    f = lambda x: "NA" if x is None else repr(x)
    lrt_p, lrt_q = EVIDENCE[(a, b)]
    rows_p.append("%s\t%s\tNA\t22\t%d\t22\t%d\t%d\t%d\t%s\t%s\t%s\t%s\n" %
                  (a, b, pa, pb, pb - pa, 38 + k % 3, f(v), f(r2), lrt_p, lrt_q))
evidence = write("evidence.tsv", HEADER.replace("\tr2\n", "\tr2\tlrt_p\tlrt_q\n") + "".join(rows_p))
code, _, stderr = run(COMMAND, evidence, "--positions", "--stat", "lrt_p", "-o", out)
with open(out, encoding="utf-8") as f:
    svg_p = f.read()
check("p legend", code == 0, stderr)
check("n stated", "n = 38–40 individuals a pair" in svg_p, re.findall(r"<text[^>]*>(\d+ sites[^<]*)<", svg_p))
legend = svg_p[svg_p.index('<g class="legend"'):]
ticks = re.findall(r'<text x="[^"]*" y="[^"]*">([^<]*)</text>', legend)
# -log10 p of 1e-12 takes the scale to 10 (p = 1e-10), ticked every 2, the top clipped.
check("p legend labelled in p", ticks[:6] == ["1", "0.01", "1e-4", "1e-6", "1e-8", "≤ 1e-10"], ticks)
check("p legend heading", ">p-value</text>" in legend, legend[:200])
code, _, stderr = run(COMMAND, evidence, "--positions", "--fade-above", "0.05", "-o", out)
with open(out, encoding="utf-8") as f:
    svg_f = f.read()
check("fade", code == 0 and "faded: lrt_q &gt; 0.05 or NA" in svg_f, stderr)
xml.dom.minidom.parseString(svg_p.encode())
xml.dom.minidom.parseString(svg_f.encode())
diamonds = re.findall(r'<polygon points="[^"]+" fill="(#[0-9a-f]{6})"( class="faded")?><title>([^<]+)</title>', svg_f)
check("fade: one diamond per pair", len(diamonds) == 7, len(diamonds))
for fill, faded_class, title in diamonds:
    a, b = title.split(":")[0].split(" – ")
    v, r2 = next((v, r2) for x, y, v, r2 in PAIRS if (x, y) == (a, b))
    q = EVIDENCE[(a, b)][1]
    faded = q == "NA" or float(q) > 0.05
    want = MISSING if r2 is None else expected_colour(r2, 0, 1, SEQUENTIAL)
    if faded and r2 is not None:
        want = tuple(c + 0.7 * (255 - c) for c in want)
    check("fade " + title, bool(faded_class) == (faded and r2 is not None) and close(rgb(fill), want),
          "fill %s%s, expected %s" % (fill, faded_class, want))
    check("fade " + title, ("lrt_q = %s%s" % (q, " (faded)" if faded else "")) in title, title)

# Blocks outlined: a block of s1-s3, one on another chromosome and one whose
# end is no site of the picture are left out.
blocks = write("blocks.tsv", "chrom\tfirst_pos\tlast_pos\tkb\tn_sites\tsites\n22\t1000\t4000\t3.001\t3\ts1|s2|s3\n"
               "23\t1000\t4000\t3.001\t3\tx|y|z\n22\t4100\t9500\t5.401\t2\ts4|s9\n")
code, _, stderr = run(COMMAND, table, "--positions", "--blocks", blocks, "-o", out)
with open(out, encoding="utf-8") as f:
    outlined = f.read()
block_polygons = re.findall(r'<polygon class="block" points="([^"]+)"><title>([^<]+)</title>', outlined)
check("blocks outlined", code == 0 and len(block_polygons) == 1 and "s1 to s3, 3 sites" in block_polygons[0][1],
      "%r %r" % (stderr, block_polygons))
if block_polygons:
    # The outline's bottom corner is that of the diamond of s1-s3.
    bottom = max(float(p.split(",")[1]) for p in block_polygons[0][0].split())
    check("block outline depth", abs(bottom - (top + 3 * by_pair["s1 – s2"][2] / 2)) < 0.02, bottom)
check("block legend", "block (--blocks)" in outlined, "")

P = "hapdis-scan plot: "
wide = write("wide.tsv", "locus1\tlocus2\tgroup\tglobal_dprime\nA\tB\tNA\t0.5\n")
for label, args, status, message in [
    ("no positions", [wide, "--positions"], 1,
     P + wide + " line 1: found no column chrom1 in the header; expected a pairs table of hapdis-scan from VCF or "
     "BCF input\n"),
    ("too many sites", [table, "--positions", "--max-sites", "4"], 2,
     P + "the region holds 5 sites of " + table + "; at most 4 are drawn: choose a smaller --region (or raise "
     "--max-sites)\n"),
    ("bad region", [table, "--positions", "--region", "22:9-1"], 2,
     P + "--region: found \"22:9-1\"; expected CHROM or CHROM:FROM-TO\n"),
    ("blocks without --positions", [table, "--blocks", blocks], 2,
     P + "--blocks outlines blocks in the picture along the genome; add --positions\n"),
    ("region without --positions", [table, "--region", "22"], 2,
     P + "--region draws a part of the genome with --positions; add --positions\n"),
    ("empty region", [table, "--positions", "--region", "7"], 2,
     P + table + ": no pair of sites on one chromosome in 7; a pairs table of VCF or BCF input has positions\n"),
]:
    code, _, stderr = run(COMMAND, *args, "-o", out)
    check(label, code == status and stderr == message, "exit %d, stderr %r" % (code, stderr))

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("positions: all checks pass")
