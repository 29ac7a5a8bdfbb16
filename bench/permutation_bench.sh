#!/usr/bin/env bash
# Speed of hapdis-scan's permutation test: permutations per second on one
# core, unphased (the EM on every permuted genotype table) and phased (the
# haplotypes recounted), on a generated pair of 10,000 individuals with 30
# alleles at each locus and, when R's haplo.stats is installed, on the 55
# locus pairs of its hla.demo data (220 individuals, 11 HLA-region loci).
#
#   bench/permutation_bench.sh [PERMUTATIONS]   (default 2000)
#
# Each figure is (time with N permutations - time with none) / N, the median
# of HAPDIS_BENCH_RUNS runs (default 3) on one thread. Environment as for
# run_bench.sh: HAPDIS_BENCH_BUILD (default build/release), HAPDIS_BENCH_DATA
# (default bench/data), HAPDIS_BENCH_CPU (a processor to run on).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

build=${HAPDIS_BENCH_BUILD:-build/release}
data=${HAPDIS_BENCH_DATA:-bench/data}
runs=${HAPDIS_BENCH_RUNS:-3}
permutations=${1:-2000}
pin=""
if [ -n "${HAPDIS_BENCH_CPU:-}" ]; then pin="taskset -c $HAPDIS_BENCH_CPU "; fi

cmake --preset release >/dev/null && cmake --build --preset release -j 4 --target hapdis-scan >/dev/null
scan=$build/hapdis-scan
mkdir -p "$data"

# 10,000 individuals, two loci of 30 alleles with uneven frequencies (weights
# 1, 1/2, ..., 1/30), drawn independently with awk's fixed-seed generator.
pair=$data/perm-10000x30.tsv
if [ ! -s "$pair" ]; then
  awk 'BEGIN {
    srand(20260101); k = 30; total = 0
    for (a = 1; a <= k; a++) { total += 1 / a; cumulative[a] = total }
    print "id\tX_1\tX_2\tY_1\tY_2"
    for (i = 1; i <= 10000; i++) {
      line = "i" i
      for (c = 1; c <= 4; c++) {
        u = rand() * total
        for (a = 1; a < k && cumulative[a] < u; a++) {}
        line = line "\t" a
      }
      print line
    }
  }' >"$pair"
fi

hla=$data/hla.demo.tsv
if [ ! -s "$hla" ] && command -v Rscript >/dev/null 2>&1; then
  Rscript -e 'suppressMessages(library(haplo.stats)); data(hla.demo);
              write.table(hla.demo[, 5:26], commandArgs(TRUE)[1], sep = "\t", quote = FALSE)' \
    "$hla" 2>/dev/null || rm -f "$hla"
fi

# The median wall time in seconds of a run of hapdis-scan with these options.
seconds() {
  local times=() start end
  for _ in $(seq "$runs"); do
    start=$EPOCHREALTIME
    $pin"$scan" "$@" -t 1 -q -o /dev/null
    end=$EPOCHREALTIME
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

# One line: permutations per second per core on the input's pairs.
measure() {
  local label=$1 input=$2 pairs=$3
  shift 3
  local base full
  base=$(seconds "$input" "$@")
  full=$(seconds "$input" "$@" --permutations "$permutations")
  awk -v l="$label" -v b="$base" -v f="$full" -v n="$permutations" -v p="$pairs" 'BEGIN {
    rate = n * p / (f - b)
    printf "%-44s %9.0f permutations/s   (%d pairs x %d in %.2f s, %.2f s without)\n", l, rate, p, n, f, b
  }'
}

echo "hapdis-scan permutation test, one thread, $permutations permutations per pair"
measure "10,000 individuals, 30 x 30 alleles" "$pair" 1
measure "10,000 individuals, 30 x 30 alleles, phased" "$pair" 1 --phased
if [ -s "$hla" ]; then
  measure "hla.demo, 55 pairs (220 individuals)" "$hla" 55
  measure "hla.demo, 55 pairs, taken as phased" "$hla" 55 --phased
else
  echo "hla.demo: R's haplo.stats is not installed (r-cran-haplo.stats); skipped"
fi
