#!/usr/bin/env python3
"""The Kullback-Leibler information of phased pairs of a wide table, to 40
digits (mpmath), against the kl_information column of hapdis-scan tables.

  bench/kl_reference.py WIDE.tsv TABLE.tsv [TABLE.tsv ...] [--pair A,B ...] [--random N]

Sums P ln(P / E) over every unordered two-locus genotype, P from the counted
haplotypes (haplotype h of an individual: the columns X_1, Y_1 or X_2, Y_2)
and E from their allele counts, and prints each table's relative error on the
pairs named and on N pairs drawn with a fixed seed (default 12).
"""
import argparse
import random

from mpmath import log, mp, mpf

mp.dps = 40


def read_wide(path):
    with open(path) as f:
        head = f.readline().rstrip('\n').split('\t')
        rows = [line.rstrip('\n').split('\t') for line in f]
    return {h: i for i, h in enumerate(head)}, rows


def counts(column, rows, a, b):
    c = {}
    for r in rows:
        for h in ('_1', '_2'):
            key = (r[column[a + h]], r[column[b + h]])
            c[key] = c.get(key, 0) + 1
    return c


def information(c):
    n2 = mpf(sum(c.values())) ** 2
    first = sorted({x for x, _ in c})
    second = sorted({y for _, y in c})
    r = {a: sum(v for (x, _), v in c.items() if x == a) for a in first}
    s = {b: sum(v for (_, y), v in c.items() if y == b) for b in second}
    g = lambda i, j: mpf(c.get((i, j), 0))
    total = mpf(0)
    for ii, i in enumerate(first):
        for k in first[:ii + 1]:
            for jj, j in enumerate(second):
                for l in second[:jj + 1]:
                    e = mpf(r[i]) * s[j] * r[k] * s[l] / n2
                    if i == k and j == l:
                        p = g(i, j) ** 2
                    elif i == k or j == l:
                        p, e = 2 * g(i, j) * g(k, l), 2 * e
                    else:
                        p, e = 2 * (g(i, j) * g(k, l) + g(i, l) * g(k, j)), 4 * e
                    if p > 0:
                        total += p / n2 * log(p / e)
    return total


def column_of(path):
    with open(path) as f:
        head = f.readline().rstrip('\n').split('\t')
        k = head.index('kl_information')
        return {(x[0], x[1]): x[k] for x in (line.rstrip('\n').split('\t') for line in f)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('wide')
    parser.add_argument('tables', nargs='+')
    parser.add_argument('--pair', action='append', default=[])
    parser.add_argument('--random', type=int, default=12)
    args = parser.parse_args()
    column, rows = read_wide(args.wide)
    tables = [column_of(t) for t in args.tables]
    pairs = [tuple(p.split(',')) for p in args.pair]
    random.seed(5)
    pairs += random.sample(sorted(tables[0]), args.random)
    worst = [0.0] * len(tables)
    for pair in pairs:
        exact = information(counts(column, rows, *pair))
        errors = [float(abs((mpf(t[pair]) - exact) / exact)) for t in tables]
        worst = [max(w, e) for w, e in zip(worst, errors)]
        print(pair[0], pair[1], mp.nstr(exact, 17), ' '.join('%.2e' % e for e in errors))
    print('worst', ' '.join('%.2e' % w for w in worst))


if __name__ == '__main__':
    main()
