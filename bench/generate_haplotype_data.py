#!/usr/bin/env python3
"""Genotypes of several linked loci for hapdis-scan haplotypes' benchmark.

    generate_haplotype_data.py N LOCI MIN_ALLELES MAX_ALLELES FOUNDERS SEED [MISSING] > OUT.tsv

Each locus gets between MIN_ALLELES and MAX_ALLELES alleles of falling
frequency (1/rank); FOUNDERS haplotypes are drawn from them, and each of an
individual's two haplotypes is a founder drawn with weight 1/rank, with one
locus replaced by a fresh allele one time in five (recombination or
mutation). MISSING (default 0) is the share of genotypes left untyped (both
alleles 0). Columns: id, then LOCUS_1 LOCUS_2 for loci L1, L2, ...
"""
import random
import sys


def main():
    n, loci, kmin, kmax, founders, seed = (int(x) for x in sys.argv[1:7])
    missing = float(sys.argv[7]) if len(sys.argv) > 7 else 0.0
    rng = random.Random(seed)
    sizes = [rng.randint(kmin, kmax) for _ in range(loci)]
    weights = [[1.0 / (a + 1) for a in range(k)] for k in sizes]
    names = [[f"{a + 1:02d}" for a in range(k)] for k in sizes]

    def allele(l):
        return rng.choices(range(sizes[l]), weights[l])[0]

    pool = [[allele(l) for l in range(loci)] for _ in range(founders)]
    founder_weight = [1.0 / (f + 1) for f in range(founders)]
    out = sys.stdout
    out.write("id\t" + "\t".join(f"L{l + 1}_1\tL{l + 1}_2" for l in range(loci)) + "\n")
    for i in range(n):
        pair = []
        for _ in range(2):
            h = list(rng.choices(pool, founder_weight)[0])
            if rng.random() < 0.2:
                l = rng.randrange(loci)
                h[l] = allele(l)
            pair.append(h)
        fields = [f"i{i + 1}"]
        for l in range(loci):
            if rng.random() < missing:
                fields += ["0", "0"]
            else:
                fields += [names[l][pair[0][l]], names[l][pair[1][l]]]
        out.write("\t".join(fields) + "\n")


if __name__ == "__main__":
    main()
