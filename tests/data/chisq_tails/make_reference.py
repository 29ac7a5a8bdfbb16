#!/usr/bin/env python3
"""P(X > x) for X chi-square with df degrees of freedom, to 50 digits, as
Q(df / 2, x / 2) by mpmath's regularized upper incomplete gamma function:
every x of the list and df / 2, df and df + 1/4 for each df, where the tail is
at least 1e-300. Each x is a double written exactly (repr), the tail to 17
significant digits.

  python3 make_reference.py > reference.tsv
"""
from mpmath import gammainc, mp, mpf, nstr

mp.dps = 50
DFS = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 16, 17, 24, 31, 32, 33, 47, 48, 63, 64, 65, 66, 100, 361]
XS = [1e-9, 0.001, 0.5, 3.75, 20, 61.5, 150, 333.3, 700.25, 1000, 1300.5, 1399.875, 1400.125, 1433]

print("x\tdf\tp")
for df in DFS:
    for x in XS + [df * 0.5, float(df), df + 0.25]:
        p = gammainc(mpf(df) / 2, mpf(x) / 2, mp.inf, regularized=True)
        if p >= mpf("1e-300"):
            print("%r\t%d\t%s" % (float(x), df, nstr(p, 17, min_fixed=0, max_fixed=0)))
