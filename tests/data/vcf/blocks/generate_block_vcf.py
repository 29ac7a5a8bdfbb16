#!/usr/bin/env python3
"""Writes a VCF of two-allele sites in haplotype blocks to standard output:
INDIVIDUALS unphased individuals at SITES sites 200-4,000 bases apart, each
haplotype a mosaic of FOUNDERS founder haplotypes that switches founder rarely
within a block and often at hot spots (one site in twelve), a call missing
with probability MISSING. The same arguments give the same file.

    generate_block_vcf.py INDIVIDUALS SITES SEED FOUNDERS MISSING
"""
import random, sys
n, m, seed = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
F = int(sys.argv[4]) if len(sys.argv) > 4 else 3
pos = []
p = 10000
for s in range(m):
    p += rng.randint(200, 4000); pos.append(p)
hot = set(rng.sample(range(1, m), m // 12))
founders = [[rng.random() < rng.choice([0.2, 0.5, 0.8]) for _ in range(m)] for _ in range(F)]
haps = []
for h in range(2 * n):
    f = rng.randrange(F); row = []
    for s in range(m):
        if s > 0:
            pr = 0.35 if s in hot else 0.004
            if rng.random() < pr: f = rng.randrange(F)
        a = founders[f][s] ^ (rng.random() < 0.002)
        row.append(int(a))
    haps.append(row)
print('##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">')
print('#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t' + '\t'.join('i%d' % i for i in range(n)))
for s in range(m):
    miss = float(sys.argv[5]) if len(sys.argv) > 5 else 0
    gts = ['./.' if rng.random() < miss else '%d/%d' % (haps[2*i][s], haps[2*i+1][s]) for i in range(n)]
    print('1\t%d\trs%d\tA\tG\t.\tPASS\t.\tGT\t%s' % (pos[s], s + 1, '\t'.join(gts)))
