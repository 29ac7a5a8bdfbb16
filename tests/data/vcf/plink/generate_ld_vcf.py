#!/usr/bin/env python3
"""Writes ld-300x300.vcf: 300 unphased individuals at 300 two-allele sites on
one chromosome, spread over 3 Mb, in linkage disequilibrium that decays with
distance. Deterministic: the same bytes on every run and every Python 3.

Model: 8 founder haplotypes with allele frequencies drawn per site; each of
the 600 haplotypes of the sample is a mosaic of founders along the chromosome,
switching founder between adjacent sites with probability
1 - exp(-distance / 150 kb), and each allele is flipped by mutation with
probability 0.02. Individuals pair haplotypes 2i and 2i+1; genotypes are
written unphased (a/b with the smaller allele first), without missing calls.

    python3 generate_ld_vcf.py > ld-300x300.vcf
"""
import math
import sys

MASK = (1 << 64) - 1


class SplitMix64:
    """A small generator with a fixed definition, independent of Python's random."""

    def __init__(self, seed):
        self.state = seed & MASK

    def next_u64(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def uniform(self):  # in [0, 1), 53 bits
        return (self.next_u64() >> 11) / float(1 << 53)

    def below(self, n):  # in 0..n-1
        return int(self.uniform() * n)


N_INDIVIDUALS = 300
N_SITES = 300
LENGTH = 3_000_000
N_FOUNDERS = 8
SWITCH_SCALE = 150_000.0
MUTATION = 0.02
BASES = "ACGT"


def main():
    rng = SplitMix64(20240517)
    positions = set()
    while len(positions) < N_SITES:
        positions.add(1 + rng.below(LENGTH))
    positions = sorted(positions)

    founders = [[0] * N_SITES for _ in range(N_FOUNDERS)]
    ref_alt = []
    for s in range(N_SITES):
        freq = 0.15 + 0.7 * rng.uniform()
        for f in range(N_FOUNDERS):
            founders[f][s] = 1 if rng.uniform() < freq else 0
        ref = rng.below(4)
        alt = (ref + 1 + rng.below(3)) % 4
        ref_alt.append((BASES[ref], BASES[alt]))

    haplotypes = []
    for _ in range(2 * N_INDIVIDUALS):
        founder = rng.below(N_FOUNDERS)
        haplotype = []
        for s in range(N_SITES):
            if s > 0:
                distance = positions[s] - positions[s - 1]
                if rng.uniform() < 1.0 - math.exp(-distance / SWITCH_SCALE):
                    founder = rng.below(N_FOUNDERS)
            allele = founders[founder][s]
            if rng.uniform() < MUTATION:
                allele = 1 - allele
            haplotype.append(allele)
        haplotypes.append(haplotype)

    out = sys.stdout
    out.write("##fileformat=VCFv4.2\n")
    out.write("##contig=<ID=22,length=%d>\n" % LENGTH)
    out.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    samples = ["i%03d" % (i + 1) for i in range(N_INDIVIDUALS)]
    out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(samples) + "\n")
    for s in range(N_SITES):
        calls = []
        for i in range(N_INDIVIDUALS):
            a, b = haplotypes[2 * i][s], haplotypes[2 * i + 1][s]
            calls.append("%d/%d" % (min(a, b), max(a, b)))
        ref, alt = ref_alt[s]
        out.write("22\t%d\tsnp%03d\t%s\t%s\t.\tPASS\t.\tGT\t%s\n" % (positions[s], s + 1, ref, alt, "\t".join(calls)))


if __name__ == "__main__":
    main()
