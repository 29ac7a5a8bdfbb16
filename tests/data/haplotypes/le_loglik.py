# The log-likelihood of a pair of loci under linkage equilibrium over the
# individuals typed at one locus of the pair or both: the sum, for each locus,
# of ln(p_a^2) or ln(2 p_a p_b) over the individuals typed there, p counted
# among them (a locus with one allele untyped counts as untyped).
#
#   python3 le_loglik.py GENOTYPES.tsv A,B ...
import csv, math, sys

rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
typed = lambda r, l: r[l + "_1"] != "0" and r[l + "_2"] != "0"

def locus_loglik(locus, keep):
    genotypes = [(r[locus + "_1"], r[locus + "_2"]) for r in keep if typed(r, locus)]
    count = {}
    for a, b in genotypes:
        count[a] = count.get(a, 0) + 1
        count[b] = count.get(b, 0) + 1
    p = {a: n / (2 * len(genotypes)) for a, n in count.items()}
    return sum(math.log(p[a] * p[a] if a == b else 2 * p[a] * p[b]) for a, b in genotypes)

print("pair\tn_used\tloglik_le")
for pair in sys.argv[2:]:
    a, b = pair.split(",")
    keep = [r for r in rows if typed(r, a) or typed(r, b)]
    print(f"{pair}\t{len(keep)}\t{locus_loglik(a, keep) + locus_loglik(b, keep):.13f}")
