#!/usr/bin/env python3
"""Writes ld-missing-100x30.vcf: 100 individuals at 30 two-allele sites on one
chromosome, 10 kb apart, in linkage disequilibrium, written phased (a|b), with
about 6 % of the calls missing (./.), so that each pair has its own set of
individuals typed at both sites. Deterministic: the same bytes on every run.

Model: 6 founder haplotypes with an allele frequency drawn per site; each of
the 200 haplotypes copies one founder per block of 10 sites, with 3 % of the
alleles flipped; every site keeps both alleles in the sample.

    python3 generate_missing_vcf.py > ld-missing-100x30.vcf
"""
MASK = (1 << 64) - 1


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK

    def uniform(self):  # in [0, 1), 53 bits
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return ((z ^ (z >> 31)) >> 11) / float(1 << 53)

    def below(self, n):
        return int(self.uniform() * n)


def main():
    rng = SplitMix64(20270104)
    individuals, sites, founders = 100, 30, 6
    print('##fileformat=VCFv4.2')
    print('##contig=<ID=1,length=1000000>')
    print('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">')
    print('\t'.join(['#CHROM', 'POS', 'ID', 'REF', 'ALT', 'QUAL', 'FILTER', 'INFO', 'FORMAT'] +
                    ['ind%03d' % i for i in range(individuals)]))
    s = 0
    who = []
    while s < sites:
        if s % 10 == 0:
            who = [rng.below(founders) for _ in range(2 * individuals)]
        p = 0.15 + 0.7 * rng.uniform()
        founder = [1 if rng.uniform() < p else 0 for _ in range(founders)]
        haplotypes = [founder[who[h]] ^ (1 if rng.uniform() < 0.03 else 0) for h in range(2 * individuals)]
        missing = [rng.uniform() < 0.06 for _ in range(individuals)]
        calls = ['./.' if missing[i] else '%d|%d' % (haplotypes[2 * i], haplotypes[2 * i + 1])
                 for i in range(individuals)]
        typed = [haplotypes[h] for h in range(2 * individuals) if not missing[h // 2]]
        if 0 < sum(typed) < len(typed):  # both alleles in the sample
            print('\t'.join(['1', str(10000 * (s + 1)), 'rs%d' % (s + 1), 'C', 'T', '.', 'PASS', '.', 'GT'] + calls))
            s += 1


main()
