#!/usr/bin/env python3
"""The plot command's exit statuses and messages: 0 with the output written and
nothing on standard error, 1 for a malformed or empty table or an output that
could not be written (and no partial file left), 2 for a bad command line."""
import gzip
import os
import sys

from plot_testlib import DATA, parse_args, run

WORK, COMMAND = parse_args()
PAIRS5 = os.path.join(DATA, "pairs-5loci.tsv")
ALLELES = os.path.join(DATA, "alleles.tsv")
failures = []


def check(label, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (label, detail))


def write(name, content, mode="w"):
    path = os.path.join(WORK, name)
    with open(path, mode) as f:
        f.write(content)
    return path


P = "hapdis-scan plot: "
HEADER = "locus1\tlocus2\tgroup\tglobal_dprime\tlrt_p\n"
empty = write("empty.tsv", "")
header_only = write("header-only.tsv", HEADER)
short_row = write("short-row.tsv", HEADER + "A\tB\tall\t0.5\t0.01\nA\tC\tall\t0.5\n")
bad_number = write("bad-number.tsv", HEADER + "A\tB\tall\t0,5\t0.01\n")
json_lines = write("pairs.jsonl", '{"locus1":"A","locus2":"B","global_dprime":0.5}\n')
write("no-p.tsv", "locus1\tlocus2\tglobal_dprime\nA\tB\t0.5\n")
two_groups = write("groups.tsv", HEADER + "A\tB\tEUR\t0.5\t0.01\nA\tB\tAFR\t0.4\t0.02\n")
out = os.path.join(WORK, "out.svg")

# (label, arguments, exit status, standard error exactly; None: only its start is checked)
CASES = [
    ("empty table", [empty, "-o", out], 1,
     P + empty + ": the file is empty; expected a header line of column names and one row per pair\n"),
    ("header without rows", [header_only, "-o", out], 1,
     P + header_only + ": found the header line and no rows; expected one row per pair\n"),
    ("row too short", [short_row, "-o", out], 1,
     P + short_row + " line 3: found 4 tab-separated fields; expected 5, one per column of the header on line 1\n"),
    ("not a number", [bad_number, "-o", out], 1,
     P + bad_number + " line 2, column 4 (global_dprime): found \"0,5\"; expected a number or NA\n"),
    ("JSON Lines", [json_lines, "-o", out], 1,
     P + json_lines + " line 1: found a JSON object; expected a tab-separated table with a header line "
     "(hapdis-scan --format tsv)\n"),
    ("missing file", [os.path.join(WORK, "none.tsv"), "-o", out], 1,
     P + os.path.join(WORK, "none.tsv") + ": cannot open: No such file or directory\n"),
    ("unknown statistic", [two_groups, "--group", "EUR", "--stat", "dprime", "-o", out], 2,
     P + "no statistic \"dprime\" in " + two_groups + "; choose --stat from: global_dprime, lrt_p\n"),
    ("group needed", [two_groups, "-o", out], 2,
     P + two_groups + " holds 2 groups (EUR, AFR); choose one with --group NAME\n"),
    ("unknown group", [two_groups, "-g", "ASN", "-o", out], 2,
     P + "no group \"ASN\" in " + two_groups + "; its groups are: EUR, AFR\n"),
    ("--pair on a pairs table", [PAIRS5, "--pair", "HLA-A,HLA-B", "-o", out], 2,
     P + PAIRS5 + " is a pairs table; --pair draws one pair of an alleles table (hapdis-scan --alleles)\n"),
    ("alleles table without --pair", [ALLELES, "-o", out], 2,
     P + ALLELES + " holds 3 locus pairs of group \"all\"; choose one with --pair A,B from: "
     "HLA-A,HLA-B, HLA-A,D6S265, HLA-DRB1,HLA-DQB1\n"),
    ("unknown pair", [ALLELES, "--pair", "HLA-A,HLA-C", "-o", out], 2,
     P + "no pair HLA-A,HLA-C in " + ALLELES + " of group \"all\"; its pairs are: "
     "HLA-A,HLA-B, HLA-A,D6S265, HLA-DRB1,HLA-DQB1\n"),
    ("--pair without a comma", [ALLELES, "--pair", "HLA-A", "-o", out], 2,
     P + "--pair: found \"HLA-A\"; expected two locus names, A,B\n"),
    ("--fade-by alone", [PAIRS5, "--fade-by", "lrt_p", "-o", out], 2,
     P + "--fade-by names the column --fade-above reads; add --fade-above P\n"),
    ("--fade-by of no p-value", [PAIRS5, "--fade-above", "0.05", "--fade-by", "cramers_v", "-o", out], 2,
     P + "--fade-by: not a p- or q-value: \"cramers_v\" in " + PAIRS5 + "; choose from: lrt_p, hap_chisq_p, "
     "geno_pearson_p, geno_lr_p\n"),
    ("--fade-above without a p-value", [bad_number.replace("bad-number", "no-p"), "--fade-above", "0.05", "-o", out],
     2, P + "--fade-above: " + bad_number.replace("bad-number", "no-p") +
     " has none of lrt_q, lrt_p, chisq_p; name a p- or q-value column with --fade-by\n"),
    ("--fade-above beyond 1", [PAIRS5, "--fade-above", "1.5", "-o", out], 2, None),
    ("no table", ["-o", out], 2, None),
    ("unknown option", [PAIRS5, "--colour", "red"], 2, None),
    ("cannot create the output", [PAIRS5, "-o", os.path.join(WORK, "no-dir", "x.svg")], 1,
     P + "cannot write " + os.path.join(WORK, "no-dir", "x.svg") + ": No such file or directory\n"),
    ("output device full", [PAIRS5, "-o", "/dev/full"], 1,
     P + "cannot write /dev/full: No space left on device\n"),
]

for label, args, status, message in CASES:
    if os.path.exists(out):
        os.remove(out)
    code, stdout, stderr = run(COMMAND, *args)
    check(label, code == status, "exit %d, expected %d; stderr %r" % (code, status, stderr))
    if message is None:
        check(label, stderr.startswith(P) and "--help" in stderr, "stderr %r" % stderr)
    else:
        check(label, stderr == message, "stderr\n  %r\nexpected\n  %r" % (stderr, message))
    check(label, stdout == b"", "stdout %r" % stdout[:200])
    check(label, not os.path.exists(out), "an output file was left behind")

# A failed write removes a partial file it made, never a device it wrote to.
import stat
check("device kept", stat.S_ISCHR(os.stat("/dev/full").st_mode), "/dev/full is no longer a device")

# Standard output full: the write fails and the exit status says so.
with open("/dev/full", "wb") as full:
    import subprocess
    done = subprocess.run(COMMAND + [PAIRS5], stdout=full, stderr=subprocess.PIPE, timeout=60)
check("standard output full", done.returncode == 1 and done.stderr.decode() ==
      P + "cannot write standard output: No space left on device\n", "%d %r" % (done.returncode, done.stderr))

# --help: the usage with every option, on standard output, exit 0.
code, stdout, stderr = run(COMMAND, "--help")
text = stdout.decode()
check("--help", code == 0 and stderr == "", "exit %d, stderr %r" % (code, stderr))
for word in ("TABLE", "--stat", "--pair", "--group", "--html", "--fade-above", "--fade-by", "--output", "-log10 p",
             "Exit status"):
    check("--help mentions " + word, word in text, text)

# Success: the same SVG from a file, its gzip copy, a CRLF copy, standard
# input and standard output; nothing on standard error.
with open(PAIRS5, "rb") as f:
    plain = f.read()
gz = write("pairs.tsv.gz", gzip.compress(plain), "wb")
crlf = write("pairs-crlf.tsv", plain.replace(b"\n", b"\r\n"), "wb")
code, reference, stderr = run(COMMAND, PAIRS5)
check("to standard output", code == 0 and stderr == "" and reference.startswith(b"<?xml"), stderr)
for label, args, stdin in [("gzip input", [gz, "-o", out], None), ("CRLF input", [crlf, "-o", out], None),
                           ("standard input", ["-", "-o", out], plain)]:
    code, _, stderr = run(COMMAND, *args, stdin=stdin)
    check(label, code == 0 and stderr == "", "exit %d, stderr %r" % (code, stderr))
    with open(out, "rb") as f:
        svg = f.read()
    # The title names the input file as given, so only the file name may differ.
    name = os.path.basename(args[0]) if args[0] != "-" else "standard input"
    check(label, svg == reference.replace(b"pairs-5loci.tsv", name.encode()), "output differs")

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("all %d command cases pass" % (len(CASES) + 6))
