#!/usr/bin/env python3
"""Names in hapdis-scan's inputs and tables, as a user meets them.

A name that no table could hold (a NUL byte, bytes that are not UTF-8, a
control character, a tab inside a quoted field) is refused by each reader, a
wide table, a PyPop .pop file and a VCF, with a message naming the file, the
line and the column; the expected messages are written out here by hand.
Names of printable UTF-8 (non-ASCII letters, '*' and ':', spaces) are
accepted and come back whole: every TSV row has the header's fields, every
JSON line parses as JSON, the SVG of `plot` parses as XML, a run split into
two shards merges into the same tables, and `plot` reads those too. A table
from elsewhere that holds such a name is refused by `plot`.

    names_test.py HAPDIS_SCAN WORK_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

SCAN = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []
RULE = "; names must be printable UTF-8"


def fail(message):
    failures.append(message)


def run(*args):
    done = subprocess.run([SCAN, *args], capture_output=True, cwd=WORK)
    return done.returncode, done.stdout, done.stderr.decode("utf-8", "backslashreplace")


def write(name, data):
    with open(os.path.join(WORK, name), "wb") as f:
        f.write(data)
    return name


def expect_refused(label, args, message, prefix="hapdis-scan"):
    code, _, stderr = run(*args)
    if code != 1:
        fail("%s: exit %d, expected 1 (stderr: %r)" % (label, code, stderr[:300]))
    expected = prefix + ": " + message
    if expected not in stderr.splitlines():
        fail("%s: expected the line\n    %r\n  on standard error, found\n    %r" % (label, expected, stderr[:400]))


# ---- Refused names: (label, bytes of the name, the fault as the message says it) ----

BAD = [
    ("NUL", b"0\x001", "contains a NUL byte (U+0000)"),
    ("byte 0xFF", b"0\xff1", "is not UTF-8 (byte 2 of the name, 0xFF, begins no character)"),
    ("cut-short character", b"0\xc3", "is not UTF-8 (byte 2 of the name, 0xC3, begins a character that is cut short)"),
    ("cut-short three-byte character", b"0\xe2\x82x", "is not UTF-8 (byte 2 of the name, 0xE2, begins a character that is cut short)"),
    ("surrogate", b"0\xed\xa0\x80", "is not UTF-8 (bytes 2-4 of the name, 0xED 0xA0 0x80, encode no character)"),
    ("U+0001", b"0\x011", "contains the control character U+0001"),
    ("tab", b"0\t1", "contains a tab (U+0009)"),
    ("DEL", b"0\x7f1", "contains the control character U+007F (DEL)"),
    ("C1 U+0085", b"0\xc2\x851", "contains the control character U+0085"),
    ("carriage return", b"0\r1", "contains a line end (U+000D)"),
]


def quoted(name):
    return b'"' + name + b'"'


for number, (label, name, fault) in enumerate(BAD):
    # A CSV wide table: the allele in line 3, column 3, quoted so that a tab
    # or a comma stays inside the field.
    csv = write("bad%d.csv" % number,
                b"id,A,A,B,B\n"
                b"s1,01,02,03,04\n"
                b"s2,01," + quoted(name) + b",03,03\n"
                b"s3,02,02,04,04\n")
    expect_refused("csv allele " + label, [csv, "-q", "-o", "out.tsv"],
                   "%s line 3, column 3 (A): the allele name %s%s" % (csv, fault, RULE))

    # The same CSV with the name in the identifier column.
    ids = write("bad-id%d.csv" % number,
                b"id,A,A,B,B\n"
                b"s1,01,02,03,04\n"
                b"s2,01,02,03,03\n" +
                quoted(name) + b",02,02,04,04\n")
    expect_refused("csv identifier " + label, [ids, "-q", "-o", "out.tsv"],
                   "%s line 4, column 1 (id): the identifier %s%s" % (ids, fault, RULE))

    # A .pop file (PyPop: the population block, then the header on line 3),
    # tab-separated: the name as an allele of line 5, and in the group column.
    pop = write("bad%d.pop" % number,
                b"labcode\tmethod\n"
                b"POPX\tSSOP\n"
                b"populat\tid\ta_1\ta_2\tb_1\tb_2\n"
                b"P\tx1\t01\t02\t03\t04\n"
                b"P\tx2\t" + quoted(name) + b"\t02\t03\t04\n")
    expect_refused("pop allele " + label, [pop, "-q", "-o", "out.tsv"],
                   "%s line 5, column 3 (a_1): the allele name %s%s" % (pop, fault, RULE))
    groups = write("bad-group%d.pop" % number,
                   b"labcode\tmethod\n"
                   b"POPX\tSSOP\n"
                   b"populat\tid\ta_1\ta_2\tb_1\tb_2\n"
                   b"P\tx1\t01\t02\t03\t04\n" +
                   quoted(name) + b"\tx2\t01\t02\t03\t04\n")
    expect_refused("pop group " + label, [groups, "-q", "--group-col", "populat", "-o", "out.tsv"],
                   "%s line 5, column 1 (populat): the group name %s%s" % (groups, fault, RULE))

    # A VCF: the name as the second ALT allele, as the ID, and as a sample
    # name. A tab cannot be inside a VCF field: it makes one column more.
    def vcf(alt=b"G,<T1>", record_id=b".", sample=b"b"):
        return (b"##fileformat=VCFv4.2\n"
                b"##contig=<ID=chr1,length=1000000>\n"
                b"##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                b"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\t" + sample + b"\n"
                b"chr1\t100\t.\tA\tG,T\t.\tPASS\t.\tGT\t0/1\t1|2\n"
                b"chr1\t200\t" + record_id + b"\tC\t" + alt + b"\t.\tPASS\t.\tGT\t0/1\t1|2\n")
    alt = write("bad-alt%d.vcf" % number, vcf(alt=b"G,<" + name + b">"))
    ident = write("bad-id%d.vcf" % number, vcf(record_id=b"r" + name))
    sample = write("bad-sample%d.vcf" % number, vcf(sample=b"b" + name))
    shifted = fault.replace("byte 2 ", "byte 3 ").replace("bytes 2-4 ", "bytes 3-5 ")
    if name == b"0\t1":
        expect_refused("vcf alt " + label, [alt, "-q", "-o", "out.tsv"],
                       "%s line 6 (chr1:200): 12 tab-separated columns; expected 11 "
                       "(the 9 fixed columns and one per sample)" % alt)
        expect_refused("vcf sample " + label, [sample, "-q", "-o", "out.tsv"],
                       "%s line 5 (chr1:100): 11 tab-separated columns; expected 12 "
                       "(the 9 fixed columns and one per sample)" % sample)
        continue
    # In "<0...>", "r0..." and "b0..." the fault is one byte further on.
    expect_refused("vcf alt " + label, [alt, "-q", "-o", "out.tsv"],
                   "%s line 6 (chr1:200), column 5 (ALT): ALT allele 2 %s%s" % (alt, shifted, RULE))
    expect_refused("vcf id " + label, [ident, "-q", "-o", "out.tsv"],
                   "%s line 6 (chr1:200), column 3 (ID): the ID %s%s" % (ident, shifted, RULE))
    expect_refused("vcf sample " + label, [sample, "-q", "-o", "out.tsv"],
                   "%s line 4, column 11 (sample 2): the sample name %s%s" % (sample, shifted, RULE))

# Names from the header and the chromosome: a locus column and CHROM.
header = write("bad-header.tsv", b"id\tA_1\tA_2\tB\x01_1\tB\x01_2\ns1\t01\t02\t03\t04\ns2\t01\t01\t03\t03\n")
expect_refused("header locus column", [header, "-q", "-o", "out.tsv"],
               "%s line 1, column 4: the name of a locus column contains the control character U+0001%s"
               % (header, RULE))
chrom = write("bad-chrom.vcf",
              b"##fileformat=VCFv4.2\n"
              b"##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
              b"#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\n"
              b"chr\xff1\t100\t.\tA\tG,T\t.\tPASS\t.\tGT\t0/1\t1|2\n")
expect_refused("vcf chrom", [chrom, "-q", "-o", "out.tsv"],
               "%s line 4, column 1 (CHROM): the chromosome name is not UTF-8 (byte 4 of the name, 0xFF, begins "
               "no character)%s" % (chrom, RULE))


# ---- Accepted names, through every table and back ----

LOCI = ["HLA-Ä", "µsat", "DRB1*x"]
ALLELES = {"HLA-Ä": ["A*02:01", "Ä1", "µ 2"], "µsat": ["9.3", "10", "Ä 11"], "DRB1*x": ["01:01", "15:01"]}
IDS = ["Jürgen", "sample two", "Zoë", "µ4", "Ωmega", "日本", "s7", "s8"]
GROUP = "Région Sud"


def good_table():
    rows = ["id,grp," + ",".join("%s,%s" % (locus, locus) for locus in LOCI)]
    for i, ident in enumerate(IDS):
        fields = [ident, GROUP]
        for k, locus in enumerate(LOCI):
            names = ALLELES[locus]
            fields += [names[(i + k) % len(names)], names[(2 * i + k + 1) % len(names)]]
        rows.append(",".join('"%s"' % f for f in fields))
    return "\n".join(rows) + "\n"


good = write("good.csv", good_table().encode("utf-8"))


def read_tsv(label, name):
    with open(os.path.join(WORK, name), "rb") as f:
        data = f.read()
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        fail("%s: %s is not UTF-8: %s" % (label, name, e))
        return []
    lines = text.split("\n")
    if lines[-1] != "":
        fail("%s: %s does not end with a line end" % (label, name))
    lines = lines[:-1]
    width = len(lines[0].split("\t"))
    for number, line in enumerate(lines, 1):
        if len(line.split("\t")) != width:
            fail("%s: %s line %d has %d fields, the header %d" % (label, name, number, len(line.split("\t")), width))
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:]]


def read_jsonl(label, name):
    rows = []
    with open(os.path.join(WORK, name), "rb") as f:
        for number, line in enumerate(f, 1):
            try:
                rows.append(json.loads(line.decode("utf-8")))
            except (UnicodeDecodeError, ValueError) as e:
                fail("%s: %s line %d is not UTF-8 JSON: %s" % (label, name, number, e))
    return rows


def parse_svg(label, name):
    path = os.path.join(WORK, name)
    if shutil.which("xmllint"):
        done = subprocess.run(["xmllint", "--noout", path], capture_output=True)
        if done.returncode != 0:
            fail("%s: xmllint: %s" % (label, done.stderr.decode()[:300]))
    try:
        return ET.parse(path).getroot()
    except ET.ParseError as e:
        fail("%s: %s is not well-formed XML: %s" % (label, name, e))
        return None


def svg_text(root):
    return "" if root is None else "".join(root.itertext())


def check_code(label, result):
    code, _, stderr = result
    if code != 0:
        fail("%s: exit %d: %s" % (label, code, stderr[:300]))


options = ["--group-col", "grp", "-t", "2", "-q"]
check_code("tsv run", run(good, *options, "-o", "pairs.tsv", "-a", "alleles.tsv"))
check_code("jsonl run", run(good, *options, "-f", "jsonl", "-o", "pairs.jsonl", "-a", "alleles.jsonl"))
pairs = read_tsv("tsv run", "pairs.tsv")
alleles = read_tsv("tsv run", "alleles.tsv")
expected_pairs = {(a, b) for i, a in enumerate(LOCI) for b in LOCI[i + 1:]}
if {(r["locus1"], r["locus2"]) for r in pairs} != expected_pairs:
    fail("pairs.tsv: loci %r, expected %r" % (sorted({(r["locus1"], r["locus2"]) for r in pairs}), expected_pairs))
if any(r["group"] != GROUP for r in pairs + alleles):
    fail("the tables' group is not %r" % GROUP)
for locus in LOCI:
    seen = {r["allele1"] for r in alleles if r["locus1"] == locus} | {r["allele2"] for r in alleles if r["locus2"] == locus}
    if seen != set(ALLELES[locus]):
        fail("alleles.tsv: alleles of %s are %r, expected %r" % (locus, sorted(seen), sorted(ALLELES[locus])))
for label, tsv_rows, jsonl in (("pairs", pairs, "pairs.jsonl"), ("alleles", alleles, "alleles.jsonl")):
    json_rows = read_jsonl(label, jsonl)
    keys = [(r["locus1"], r["locus2"], r.get("allele1"), r.get("allele2"), r["group"]) for r in json_rows]
    want = [(r["locus1"], r["locus2"], r.get("allele1"), r.get("allele2"), r["group"]) for r in tsv_rows]
    if keys != want:
        fail("%s: the JSON Lines names differ from the TSV's: %r against %r" % (label, keys[:3], want[:3]))

# The pictures: the triangle of the pairs and the map of one allele pair.
check_code("plot pairs", run("plot", "pairs.tsv", "-o", "pairs.svg"))
root = parse_svg("plot pairs", "pairs.svg")
for locus in LOCI:
    if locus not in svg_text(root):
        fail("pairs.svg does not name locus %s" % locus)
check_code("plot alleles", run("plot", "alleles.tsv", "--pair", "HLA-Ä,µsat", "-o", "alleles.svg"))
root = parse_svg("plot alleles", "alleles.svg")
for allele in ALLELES["HLA-Ä"] + ALLELES["µsat"]:
    if allele not in svg_text(root):
        fail("alleles.svg does not name allele %s" % allele)
check_code("plot html", run("plot", "pairs.tsv", "--html", "-o", "pairs.html"))

# Two shards merged: the same bytes as the whole run, and plot reads them.
for k in (1, 2):
    check_code("shard %d" % k, run(good, *options, "--shard", "%d/2" % k, "-o", "shard%d.tsv" % k,
                                   "-a", "shard%d-alleles.tsv" % k))
check_code("merge", run("merge", "-o", "merged.tsv", "-a", "merged-alleles.tsv", "shard1.tsv", "shard2.tsv"))
for whole, merged in (("pairs.tsv", "merged.tsv"), ("alleles.tsv", "merged-alleles.tsv")):
    with open(os.path.join(WORK, whole), "rb") as a, open(os.path.join(WORK, merged), "rb") as b:
        if a.read() != b.read():
            fail("merge: %s differs from %s" % (merged, whole))
check_code("plot merged", run("plot", "merged-alleles.tsv", "--pair", "HLA-Ä,DRB1*x", "-o", "merged.svg"))
parse_svg("plot merged", "merged.svg")

# The same names from a VCF: IDs, symbolic alleles and sample names.
vcf_text = ("##fileformat=VCFv4.2\n"
            "##contig=<ID=chr1,length=1000000>\n"
            "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
            "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tJürgen\tsample two\tµ3\n"
            "chr1\t100\tHLA-Ä\tA\tG,<µ 2>\t.\tPASS\t.\tGT\t0/1\t1|2\t2/2\n"
            "chr1\t200\tµsat\tCAG\tCAGCAG,<Ä*02:01>\t.\tPASS\t.\tGT\t0/1\t1|2\t0/2\n")
good_vcf = write("good.vcf", vcf_text.encode("utf-8"))
check_code("vcf run", run(good_vcf, "-q", "-f", "jsonl", "-a", "vcf-alleles.jsonl", "-o", "vcf-pairs.jsonl"))
vcf_alleles = read_jsonl("vcf", "vcf-alleles.jsonl")
if {r["allele1"] for r in vcf_alleles} != {"A", "G", "<µ 2>"} or \
        {r["allele2"] for r in vcf_alleles} != {"CAG", "CAGCAG", "<Ä*02:01>"}:
    fail("vcf-alleles.jsonl: alleles %r" % sorted({(r["allele1"], r["allele2"]) for r in vcf_alleles}))

# ---- A table from elsewhere with such a name: plot refuses it ----

with open(os.path.join(WORK, "pairs.tsv"), "rb") as f:
    lines = f.read().split(b"\n")
for label, name, fault in (("U+0001", b"HLA\x01A", "contains the control character U+0001"),
                           ("NUL", b"HLA\x00A", "contains a NUL byte (U+0000)"),
                           ("byte 0xFF", b"HLA\xffA", "is not UTF-8 (byte 4 of the name, 0xFF, begins no character)")):
    outside = list(lines)
    fields = outside[2].split(b"\t")
    fields[0] = name
    outside[2] = b"\t".join(fields)
    table = write("outside-%s.tsv" % label.replace(" ", "-"), b"\n".join(outside))
    expect_refused("plot of a table from elsewhere, " + label, ["plot", table, "-o", "outside.svg"],
                   "%s line 3, column 1 (locus1): the field %s%s" % (table, fault, RULE), prefix="hapdis-scan plot")

for failure in failures:
    print("FAIL: " + failure)
if failures:
    sys.exit(1)
print("names: all cases passed")
