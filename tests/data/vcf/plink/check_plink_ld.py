#!/usr/bin/env python3
"""Recomputes every pair of PLINK 1.9's --r2 dprime table from the VCF, by
two methods, and reports how closely each agrees with the digits PLINK printed:

  genotype r2    the squared Pearson correlation of the allele dosages (0, 1, 2)
                 of the two sites, which needs no haplotype estimate;
  ML haplotypes  the two-locus haplotype frequencies of maximum likelihood under
                 random union of haplotypes (EM from several starts, run to
                 convergence, best likelihood kept), then
                 D = h11 - p1 q1, r2 = D^2 / (p1 p2 q1 q2), and D' = D / Dmax with
                 Dmax = min(p1 q2, p2 q1) for D > 0 and min(p1 q1, p2 q2) for D < 0.

It also checks the window: every pair of sites at most WINDOW bp apart is in
the table and no other pair is.

    python3 check_plink_ld.py ld-300x300.vcf.gz plink-ld.ld
"""
import gzip
import math
import sys

WINDOW = 100_000


def read_vcf(path):
    positions, dosages = [], []
    with gzip.open(path, "rt") as vcf:
        for line in vcf:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            positions.append(int(fields[1]))
            dosages.append([int(g[0]) + int(g[2]) for g in fields[9:]])
    return positions, dosages


def genotype_r2(x, y):
    n = len(x)
    mx, my = sum(x) / n, sum(y) / n
    sxy = sum((a - mx) * (b - my) for a, b in zip(x, y))
    sxx = sum((a - mx) ** 2 for a in x)
    syy = sum((b - my) ** 2 for b in y)
    return sxy * sxy / (sxx * syy)


def ml_haplotypes(x, y):
    """Frequencies of haplotypes 11, 12, 21, 22 (allele 1 = ALT count) and the log-likelihood."""
    counts = [[0] * 3 for _ in range(3)]
    for a, b in zip(x, y):
        counts[a][b] += 1
    n_hap = 2 * len(x)
    # Haplotypes known outside the double heterozygotes: (alt at 1, alt at 2).
    known = [0.0] * 4  # index 2*(1-alt1) + (1-alt2): 11, 12, 21, 22 with 1 = ALT
    def add(i, j, w):
        known[2 * (1 - i) + (1 - j)] += w
    for a in range(3):
        for b in range(3):
            c = counts[a][b]
            if c == 0 or (a == 1 and b == 1):
                continue
            alleles1 = {0: (0, 0), 1: (1, 0), 2: (1, 1)}[a]
            alleles2 = {0: (0, 0), 1: (1, 0), 2: (1, 1)}[b]
            # With at most one heterozygous site the phase is known.
            if a == 1:
                add(1, alleles2[0], c); add(0, alleles2[0], c)
            elif b == 1:
                add(alleles1[0], 1, c); add(alleles1[0], 0, c)
            else:
                add(alleles1[0], alleles2[0], c); add(alleles1[1], alleles2[1], c)
    double = counts[1][1]

    def loglik(h):
        ll = 0.0
        for k in range(4):
            if known[k] > 0:
                ll += known[k] * math.log(h[k])
        if double > 0:
            ll += double * math.log(2 * h[0] * h[3] + 2 * h[1] * h[2])
        return ll

    best = None
    for start in ([0.25] * 4, [0.4, 0.1, 0.1, 0.4], [0.1, 0.4, 0.4, 0.1], [0.7, 0.1, 0.1, 0.1], [0.1, 0.1, 0.1, 0.7]):
        h = list(start)
        for _ in range(100000):
            cis = h[0] * h[3]
            trans = h[1] * h[2]
            share = cis / (cis + trans) if cis + trans > 0 else 0.5
            new = [known[0] + double * share, known[1] + double * (1 - share),
                   known[2] + double * (1 - share), known[3] + double * share]
            new = [v / n_hap for v in new]
            step = max(abs(a - b) for a, b in zip(new, h))
            h = new
            if step < 1e-15:
                break
        h = [max(v, 1e-300) for v in h]
        ll = loglik(h)
        if best is None or ll > best[1] + 1e-12:
            best = (h, ll)
    return best[0]


def ld_from_haplotypes(h):
    p1 = h[0] + h[1]
    q1 = h[0] + h[2]
    p2, q2 = 1 - p1, 1 - q1
    d = h[0] - p1 * q1
    r2 = d * d / (p1 * p2 * q1 * q2)
    dmax = min(p1 * q2, p2 * q1) if d > 0 else min(p1 * q1, p2 * q2)
    return r2, (d / dmax if dmax > 0 else 0.0)


def printed_error(value, printed):
    """The difference in units of the last digit PLINK printed."""
    text = printed
    if "e" in text:
        mantissa, exponent = text.split("e")
        decimals = len(mantissa.split(".")[1]) if "." in mantissa else 0
        unit = 10.0 ** (int(exponent) - decimals)
    else:
        decimals = len(text.split(".")[1]) if "." in text else 0
        unit = 10.0 ** (-decimals)
    return abs(value - float(text)) / unit


def main():
    positions, dosages = read_vcf(sys.argv[1])
    index = {pos: k for k, pos in enumerate(positions)}
    rows = []
    with open(sys.argv[2]) as ld:
        next(ld)
        for line in ld:
            f = line.split()
            rows.append((index[int(f[1])], index[int(f[4])], f[6], f[7]))

    expected_pairs = {(i, j) for i in range(len(positions)) for j in range(i + 1, len(positions))
                      if positions[j] - positions[i] <= WINDOW}
    got_pairs = {(i, j) for i, j, _, _ in rows}
    print("pairs: PLINK %d, within %d bp %d, missing %d, extra %d" % (
        len(got_pairs), WINDOW, len(expected_pairs), len(expected_pairs - got_pairs), len(got_pairs - expected_pairs)))
    print("pairs with the largest distance: %d bp" % max(positions[j] - positions[i] for i, j in got_pairs))

    worst = {"genotype r2": 0.0, "ML r2": 0.0, "ML |D'|": 0.0}
    zero_rows, zero_worst = 0, 0.0  # values PLINK printed as 0, and the largest |value| computed for them
    negative_dprime = sum(1 for _, _, _, dp in rows if float(dp) < 0)
    signed_negative = 0
    for i, j, r2_text, dp_text in rows:
        x, y = dosages[i], dosages[j]
        h = ml_haplotypes(x, y)
        r2, dprime = ld_from_haplotypes(h)
        if dprime < 0:
            signed_negative += 1
        if float(r2_text) == 0.0 or float(dp_text) == 0.0:
            zero_rows += 1
            zero_worst = max(zero_worst, r2 if float(r2_text) == 0.0 else 0.0, abs(dprime) if float(dp_text) == 0.0 else 0.0)
            continue
        worst["genotype r2"] = max(worst["genotype r2"], printed_error(genotype_r2(x, y), r2_text))
        worst["ML r2"] = max(worst["ML r2"], printed_error(r2, r2_text))
        worst["ML |D'|"] = max(worst["ML |D'|"], printed_error(abs(dprime), dp_text))
    for name, error in worst.items():
        print("%-12s largest difference from PLINK: %.3g units of the last printed digit" % (name, error))
    print("pairs printed as 0: %d; largest ML value computed for them: %.3g" % (zero_rows, zero_worst))
    print("D' printed negative by PLINK: %d of %d; negative by the ML estimate: %d" % (
        negative_dprime, len(rows), signed_negative))


if __name__ == "__main__":
    main()
