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
