#!/usr/bin/env bash
# Time a pair of multi-allelic loci in hapdis-scan on one thread: a generated
# wide table of STR-like loci (5 to 20 alleles, skewed frequencies, some LD
# between neighbours), every pair, unphased (the converged EM) and phased
# (counted haplotypes, where the time is the statistics). Prints the median
# wall time of the runs and microseconds a pair, with the table's md5 so that
# two builds can be checked for the same bytes.
#
#   bench/multi_allelic_bench.sh [HAPDIS_SCAN [LOCI INDIVIDUALS [RUNS]]]
#
# Defaults: build/release/hapdis-scan, 200 loci (19,900 pairs), 2,000
# individuals, 3 runs. Environment: HAPDIS_BENCH_DATA (input folder, default
# bench/data), HAPDIS_BENCH_KEEP (a folder to keep the two tables in).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
scan=${1:-build/release/hapdis-scan}
loci=${2:-200}
individuals=${3:-2000}
runs=${4:-3}
data=${HAPDIS_BENCH_DATA:-bench/data}
[ -x "$scan" ] || { echo "multi_allelic_bench.sh: no $scan; build it first (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }
mkdir -p "$data"
input=$data/str-${loci}x${individuals}.tsv
if [ ! -s "$input" ]; then
  # Allele a of a locus of K has weight 1 / (a + 1) (drawn by inverting the
  # cumulative sum); with probability 0.3 a haplotype keeps the allele index
  # of the locus before (modulo K), which gives neighbours some LD.
  awk -v loci="$loci" -v individuals="$individuals" 'BEGIN {
    srand(20270104)
    printf "id"
    for (l = 1; l <= loci; l++) {
      k[l] = 5 + int(rand() * 16)
      total = 0
      for (a = 1; a <= k[l]; a++) { total += 1 / (a + 1); cum[l, a] = total }
      for (a = 1; a <= k[l]; a++) cum[l, a] /= total
      printf "\tL%d_1\tL%d_2", l, l
    }
    printf "\n"
    for (i = 1; i <= individuals; i++) {
      printf "ind%d", i
      for (h = 1; h <= 2; h++) previous[h] = 0
      for (l = 1; l <= loci; l++) {
        for (h = 1; h <= 2; h++) {
          if (previous[h] > 0 && rand() < 0.3) {
            a = (previous[h] - 1) % k[l] + 1
          } else {
            u = rand()
            for (a = 1; a < k[l] && cum[l, a] < u; a++) {}
          }
          previous[h] = a
          printf "\t%d", a
        }
      }
      printf "\n"
    }
  }' >"$input"
fi
pairs=$((loci * (loci - 1) / 2))
echo "$input: $loci loci, $individuals individuals, $pairs pairs; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
for phase in unphased phased; do
  options=(-t 1 -q)
  [ "$phase" = phased ] && options+=(--phased)
  walls=()
  for ((r = 1; r <= runs; r++)); do
    log=$(mktemp)
    out=$(mktemp)
    /usr/bin/time -f '%e' -o "$log" "$scan" "$input" "${options[@]}" -o "$out"
    walls+=("$(cat "$log")")
    sum=$(md5sum <"$out" | cut -d' ' -f1)
    if [ -n "${HAPDIS_BENCH_KEEP:-}" ]; then mkdir -p "$HAPDIS_BENCH_KEEP" && cp "$out" "$HAPDIS_BENCH_KEEP/$phase.tsv"; fi
    rm -f "$log" "$out"
  done
  median=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  awk -v p="$phase" -v m="$median" -v n="$pairs" -v all="${walls[*]}" -v s="$sum" -v r="$runs" \
    'BEGIN {printf "%-9s -t 1: median %7.2f s of %d runs (%s), %6.1f us a pair, md5 %s\n", p, m, r, all, 1e6 * m / n, s}'
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
