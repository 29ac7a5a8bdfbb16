"""The two maxima of tied-phasings.tsv by hand: t1 and t2 are the only double
heterozygotes, and every haplotype but theirs is counted. Both phased cis
(03:01~02:01 and 15:01~06:02) or both trans (03:01~06:02 and 15:01~02:01)
give equal likelihoods; a random-start EM written here finds nothing higher.
Prints the log-likelihood, global D' and Cramer's V of each maximum."""
import math, random
from fractions import Fraction as F

rows = [l.split('\t') for l in open('tied-phasings.tsv').read().split('\n')[1:] if l]
geno = [((r[1], r[2]), (r[3], r[4])) for r in rows]
A = sorted({a for g in geno for a in g[0]}); B = sorted({b for g in geno for b in g[1]})
n2 = 2 * len(geno)

def phases(g):  # the distinct unordered pairs of haplotypes the genotype allows
    (a, b), (c, d) = g
    return {tuple(sorted(((a, c), (b, d)))), tuple(sorted(((a, d), (b, c))))}

def loglik(h):
    total = 0.0
    for g in geno:
        ps = phases(g)
        total += math.log(sum((1 if x == y else 2) * h.get(x, 0) * h.get(y, 0) for x, y in ps))
    return total

def counted(choice):  # choice: for each double heterozygote, its phase
    h = {}
    k = 0
    for g in geno:
        ps = sorted(phases(g))
        if len(ps) == 2 and g[0][0] != g[0][1] and g[1][0] != g[1][1]:
            p = ps[choice[k]]; k += 1
        else:
            p = ps[0]
        for x in p:
            h[x] = h.get(x, 0) + F(1, n2)
    return h

def statistics(h):
    p = {a: sum(v for (x, _), v in h.items() if x == a) for a in A}
    q = {b: sum(v for (_, y), v in h.items() if y == b) for b in B}
    gd, phi2 = F(0), F(0)
    for a in A:
        for b in B:
            d = h.get((a, b), 0) - p[a] * q[b]
            dmax = min(p[a] * q[b], (1 - p[a]) * (1 - q[b])) if d < 0 else min(p[a] * (1 - q[b]), (1 - p[a]) * q[b])
            gd += p[a] * q[b] * abs(d / dmax)
            phi2 += d * d / (p[a] * q[b])
    return float(gd), math.sqrt(phi2 / (min(len(A), len(B)) - 1))

def em(h, passes=5000):
    for _ in range(passes):
        new = {}
        for g in geno:
            ps = phases(g)
            w = [(1 if x == y else 2) * h.get(x, 0) * h.get(y, 0) for x, y in ps]
            for (x, y), wi in zip(ps, w):
                for z in (x, y):
                    new[z] = new.get(z, 0) + wi / sum(w) / n2
        h = new
    return h

cis, trans = counted([0, 0]), counted([1, 1])
for name, h in (('cis', cis), ('trans', trans)):
    fh = {k: float(v) for k, v in h.items()}
    print(name, 'loglik %.12f' % loglik(fh), 'global_dprime %.15f cramers_v %.15f' % statistics(h))
rng = random.Random(1)
best = max(loglik(em({(a, b): rng.random() for a in A for b in B})) for _ in range(50))
print('best of 50 random EM starts: loglik %.12f' % best)
