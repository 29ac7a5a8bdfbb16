#!/usr/bin/env python3
"""Writes str-panel.vcf: 40 unphased individuals at 8 STR-like sites on two
chromosomes, 2 to 7 alleles a site (repeats of CA), in linkage disequilibrium
from 5 founder haplotypes (each sample haplotype copies one founder, with a
founder switch between sites with probability 0.3 and a 10 % chance of a
random allele), 3 % of calls ./. and 2 % with one allele missing (such as
1/.). Deterministic: its own SplitMix64 generator with a fixed seed.

    python3 generate_str_panel.py > str-panel.vcf
"""
import sys

MASK = (1 << 64) - 1


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def uniform(self):
        return (self.next() >> 11) * 2.0 ** -53

    def below(self, n):
        return int(self.uniform() * n)


def main():
    rng = SplitMix64(17)
    samples = [f"ind{i + 1:02d}" for i in range(40)]
    sites = [("chr6", 29910000 + 1500 * k, f"STR{k + 1}") for k in range(5)] + \
            [("chr7", 1200 + 900 * k, f"STR{k + 6}") for k in range(3)]
    n_alleles = [2 + rng.below(6) for _ in sites]
    ref_repeats = [4 + rng.below(6) for _ in sites]
    founders = [[rng.below(k) for k in n_alleles] for _ in range(5)]

    haplotypes = []
    for _ in range(2 * len(samples)):
        founder = rng.below(5)
        haplotype = []
        for s, k in enumerate(n_alleles):
            if s > 0 and (rng.uniform() < 0.3 or sites[s][0] != sites[s - 1][0]):
                founder = rng.below(5)
            allele = founders[founder][s]
            if rng.uniform() < 0.1:
                allele = rng.below(k)
            haplotype.append(allele)
        haplotypes.append(haplotype)

    out = sys.stdout
    out.write("##fileformat=VCFv4.2\n")
    out.write("##contig=<ID=chr6,length=170805979>\n##contig=<ID=chr7,length=159345973>\n")
    out.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t" + "\t".join(samples) + "\n")
    for s, (chrom, pos, name) in enumerate(sites):
        alleles = ["CA" * (ref_repeats[s] + a) for a in range(n_alleles[s])]
        calls = []
        for i in range(len(samples)):
            a, b = str(haplotypes[2 * i][s]), str(haplotypes[2 * i + 1][s])
            u = rng.uniform()
            if u < 0.03:
                a = b = "."
            elif u < 0.05:
                b = "."
            calls.append(a + "/" + b)
        out.write(f"{chrom}\t{pos}\t{name}\t{alleles[0]}\t{','.join(alleles[1:])}\t.\tPASS\t.\tGT\t" +
                  "\t".join(calls) + "\n")


main()
