#!/usr/bin/env python3
"""Writes synthetic hapdis-scan tables for the plot tests, the same bytes on every run.

  make_tables.py pairs N OUT [--groups G1,G2,...]   a pairs table of N loci
  make_tables.py alleles OUT                        an alleles table of three locus pairs

The pairs table has every column of hapdis-scan's pairs table. Its LD falls off
with the distance between loci, stronger inside blocks of neighbouring loci,
so that the picture has structure a reader can check by eye; every 37th locus
is monomorphic (its statistics are NA), and a few other pairs are NA too. The
numbers are made up, not computed from genotypes: the plots draw what a table
holds, so only their ranges matter.

The alleles table is computed from fixed haplotype frequencies by the textbook
formulas, with 2n = 200 haplotypes:
  p, q        allele frequencies (row and column sums of h)
  D = h - p q, Dmax = min(p(1-q), (1-p)q) for D > 0, min(pq, (1-p)(1-q)) otherwise, D' = D / Dmax
  count = 2n h, count_expected = 2n p q
  chisq = 2n D^2 / (p(1-p) q(1-q)) on 1 df, chisq_p = erfc(sqrt(chisq / 2))
dprime_se is a stand-in, sqrt((1 - D'^2) / count_expected), NA where h = 0.
"""
import argparse
import math

PAIR_COLUMNS = (
    "locus1 locus2 group n_individuals n_complete k1 k2 em_mode em_passes loglik_le loglik lrt lrt_df "
    "lrt_p hap_chisq hap_chisq_df hap_chisq_p phi phi_square_sd cramers_v cramers_v_sd global_dprime "
    "global_dprime_sd global_dprime_var kl_information geno_pearson geno_pearson_df geno_pearson_p "
    "geno_lr geno_lr_df geno_lr_p").split()
ALLELE_COLUMNS = ("locus1 locus2 group allele1 allele2 p q h h_expected count count_expected d dmax "
                  "dprime dprime_se chisq chisq_p").split()


class Lcg:
    """64-bit linear congruential generator (Knuth's MMIX constants)."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def uniform(self):
        self.state = (6364136223846793005 * self.state + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
        return (self.state >> 11) / float(1 << 53)


def fmt(x):
    """Shortest text that reads back as the same double, NA for None."""
    if x is None:
        return "NA"
    if isinstance(x, (int, str)):
        return str(x)
    if float(x).is_integer() and abs(x) < 1e16:
        return str(int(x))  # as std::to_chars writes 4.0: "4"
    return repr(float(x))


def locus_names(n):
    # Microsatellite-like names along one chromosome.
    return ["D6S%d" % (100 + 13 * i) for i in range(n)]


def pairs_table(n, groups):
    rng = Lcg(20240611 + n)
    names = locus_names(n)
    position, block = [], []
    x = 0.0
    for i in range(n):
        x += 0.3 + 1.4 * rng.uniform()
        position.append(x)
        block.append(int(x // 9))  # blocks of strong LD about 9 units long
    alleles = [1 if i % 37 == 36 else 3 + int(rng.uniform() * 20) for i in range(n)]
    lines = ["\t".join(PAIR_COLUMNS)]
    for g_index, group in enumerate(groups):
        for i in range(n):
            for j in range(i + 1, n):
                lines.append("\t".join(fmt(v) for v in pair_row(rng, names, position, block, alleles,
                                                                 i, j, group, g_index)))
    return "\n".join(lines) + "\n"


def pair_row(rng, names, position, block, alleles, i, j, group, g_index):
    k1, k2 = alleles[i], alleles[j]
    distance = abs(position[j] - position[i])
    ld = math.exp(-distance / 6.0) * (1.6 if block[i] == block[j] else 0.7)
    ld = min(1.0, max(0.0, ld * (0.75 + 0.5 * rng.uniform()) - 0.02 * g_index))
    n_individuals = 500
    n_complete = 440 + int(rng.uniform() * 60)
    df = (k1 - 1) * (k2 - 1)
    gdf = (k1 * (k1 + 1) // 2 - 1) * (k2 * (k2 + 1) // 2 - 1)
    undefined = k1 == 1 or k2 == 1 or rng.uniform() < 0.01
    if undefined:
        stats = [None] * 22
        return [names[i], names[j], group, n_individuals, n_complete, k1, k2, "legacy", 16] + stats
    gd = round(ld, 6)
    lrt = round(2 * n_complete * ld * ld * (1 + 0.3 * rng.uniform()) + df * (0.8 + 0.4 * rng.uniform()), 4)
    log10_p = max(0.0, 2 * n_complete * ld * ld / 2.3 - 0.5 + rng.uniform())
    lrt_p = float("%.4g" % 10 ** -log10_p) if log10_p < 300 else 0.0
    loglik_le = round(-2000 - 15 * (k1 + k2) * (1 + rng.uniform()), 4)
    cv = round(min(1.0, ld * 0.8 + 0.05 * rng.uniform()), 6)
    return [names[i], names[j], group, n_individuals, n_complete, k1, k2, "legacy", 16,
            loglik_le, round(loglik_le + lrt / 2, 4), lrt, df, lrt_p,
            round(lrt * 1.1, 4), df, lrt_p, round(cv * math.sqrt(min(k1, k2) - 1), 6), round(0.05 * cv, 6),
            cv, round(0.04 + 0.02 * rng.uniform(), 6), gd, round(0.02 + 0.05 * (1 - gd), 6),
            round((0.02 + 0.05 * (1 - gd)) ** 2, 8), round(lrt / (4 * n_complete), 6),
            round(lrt * 3.1, 4), gdf, lrt_p, round(lrt * 3.3, 4), gdf, lrt_p]


def allele_rows(locus1, locus2, group, names1, names2, h, two_n=200):
    p = [sum(row) for row in h]
    q = [sum(h[a][b] for a in range(len(h))) for b in range(len(names2))]
    rows = []
    for a, name1 in enumerate(names1):
        for b, name2 in enumerate(names2):
            pq = p[a] * q[b]
            d = h[a][b] - pq
            dmax = min(p[a] * (1 - q[b]), (1 - p[a]) * q[b]) if d > 0 else min(pq, (1 - p[a]) * (1 - q[b]))
            dprime = d / dmax if dmax > 0 else 0.0
            chisq = two_n * d * d / (p[a] * (1 - p[a]) * q[b] * (1 - q[b]))
            expected = two_n * pq
            se = None if h[a][b] == 0 else math.sqrt(max(0.0, 1 - dprime * dprime) / expected)
            rows.append((name1, name2, [locus1, locus2, group, name1, name2, p[a], q[b], h[a][b], pq,
                                        two_n * h[a][b], expected, d, dmax, dprime, se, chisq,
                                        math.erfc(math.sqrt(chisq / 2))]))
    return rows


def alleles_table():
    lines = ["\t".join(ALLELE_COLUMNS)]
    # HLA-A x HLA-B: A*02:06 is rare, so its expected counts are below 5.
    a_names = ["A*01:01", "A*02:01", "A*02:06", "A*03:01", "A*11:01"]
    b_names = ["B*07:02", "B*08:01", "B*44:02"]
    h_ab = [[0.02, 0.10, 0.03],
            [0.12, 0.05, 0.13],
            [0.00, 0.01, 0.02],
            [0.14, 0.02, 0.04],
            [0.05, 0.02, 0.25]]
    # HLA-A x D6S265: repeat counts, whose natural order (8 < 10 < 13) is not
    # their byte order; the rows are written in byte order.
    s_names = ["8", "10", "13"]
    h_as = [[0.05, 0.05, 0.05],
            [0.20, 0.05, 0.05],
            [0.01, 0.01, 0.01],
            [0.03, 0.12, 0.05],
            [0.08, 0.04, 0.20]]
    for _, _, row in allele_rows("HLA-A", "HLA-B", "all", a_names, b_names, h_ab):
        lines.append("\t".join(fmt(v) for v in row))
    rows = allele_rows("HLA-A", "D6S265", "all", a_names, s_names, h_as)
    rows.sort(key=lambda r: (r[0], r[1]))
    for _, _, row in rows:
        lines.append("\t".join(fmt(v) for v in row))
    # HLA-DRB1 x HLA-DQB1: 14 x 6 alleles, for a picture of realistic size.
    rng = Lcg(7)
    dr = ["DRB1*%02d:%02d" % (major, minor) for major, minor in
          [(1, 1), (1, 2), (3, 1), (4, 1), (4, 4), (7, 1), (8, 1), (9, 1), (10, 1), (11, 1), (12, 1), (13, 1),
           (13, 2), (15, 1)]]
    dq = ["DQB1*%02d:%02d" % mm for mm in [(2, 1), (3, 1), (3, 2), (4, 2), (5, 1), (6, 2)]]
    weights = [[(3.0 if (a * 6 // len(dr)) == b else 0.15) * (0.2 + rng.uniform()) for b in range(len(dq))]
               for a in range(len(dr))]
    total = sum(map(sum, weights))
    h = [[round(w / total, 4) for w in row] for row in weights]
    h[0][0] += round(1 - sum(map(sum, h)), 4)
    for _, _, row in allele_rows("HLA-DRB1", "HLA-DQB1", "all", dr, dq, h, two_n=600):
        lines.append("\t".join(fmt(v) for v in row))
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="kind", required=True)
    pairs = sub.add_parser("pairs")
    pairs.add_argument("loci", type=int)
    pairs.add_argument("out")
    pairs.add_argument("--groups", default="all")
    alleles = sub.add_parser("alleles")
    alleles.add_argument("out")
    args = parser.parse_args()
    if args.kind == "pairs":
        text = pairs_table(args.loci, args.groups.split(","))
    else:
        text = alleles_table()
    with open(args.out, "w", newline="\n") as out:
        out.write(text)


if __name__ == "__main__":
    main()
