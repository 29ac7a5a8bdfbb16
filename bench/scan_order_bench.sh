#!/usr/bin/env bash
# The order threads take the pairs in, on pairs of unequal cost: a generated
# table of INDIVIDUALS individuals at LOCI loci with 2 to 40 alleles each
# (bench/varied_loci.awk), scanned with --em legacy on THREADS threads
# (default all cores); prints the median wall time and peak memory of RUNS
# runs. Run it with two builds to compare them: the writer hands results on
# in the list's order, so results taken out of that order wait in memory, and
# threads wait for room.
#
#   bench/scan_order_bench.sh HAPDIS_SCAN [LOCI [INDIVIDUALS [THREADS [RUNS]]]]
set -euo pipefail
scan=$1 loci=${2:-100} individuals=${3:-1000} threads=${4:-$(nproc)} runs=${5:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -v loci="$loci" -v individuals="$individuals" -f "$(dirname "$0")/varied_loci.awk" > "$work/data.tsv"
for _ in $(seq "$runs"); do
  /usr/bin/time -f "%e %M" "$scan" -q -t "$threads" --em legacy "$work/data.tsv" -o "$work/pairs.tsv" 2>&1 >/dev/null | tail -1
done | sort -n | awk -v loci="$loci" -v individuals="$individuals" -v threads="$threads" '
  { t[NR] = $1; m[NR] = $2 }
  END { printf "%d loci, %d individuals, %d threads: %.3f s, %d kB peak (medians of %d)\n", loci, individuals, threads, t[int((NR + 1) / 2)], m[int((NR + 1) / 2)], NR }'
