#!/usr/bin/env python3
"""Writes a VCF of two-allele sites with haplotype blocks to standard output:
SAMPLES individuals, SITES sites 100 bases apart, phased (0|1) or unphased
(0/1). Each block of 50 sites copies one of 8 founder haplotypes per
haplotype, with 5 % of the alleles flipped, so that LD is strong within a
block and absent between blocks. The same arguments give the same file.

    bench/generate_two_allele_vcf.py SAMPLES SITES phased|unphased
"""
import random, sys
samples, sites, phased = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3] == 'phased'
rng = random.Random(1)
out = sys.stdout
out.write('##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
out.write('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t' + '\t'.join('s%d' % i for i in range(samples)) + '\n')
sep = '|' if phased else '/'
for s in range(sites):
    if s % 50 == 0:
        founders = [[rng.random() < 0.5 for _ in range(50)] for _ in range(8)]
        who = [rng.randrange(8) for _ in range(2 * samples)]
    j = s % 50
    p_flip = 0.05
    alleles = [(founders[who[h]][j] ^ (rng.random() < p_flip)) for h in range(2 * samples)]
    gts = [('%d%s%d' % (alleles[2*i], sep, alleles[2*i+1])) for i in range(samples)]
    out.write('1\t%d\tsnp%d\tA\tG\t.\tPASS\t.\tGT\t' % (1000 + 100 * s, s) + '\t'.join(gts) + '\n')
