#!/usr/bin/env bash
# Speed of hapdis-scan's permutation test: permutations per second on one
# core, on a generated pair of 10,000 individuals with 30 alleles at each locus
# and on the 55 locus pairs of hla.demo (tests/data/hla-demo: 220 individuals,
# 11 HLA-region loci): unphased with the legacy EM (16 passes; what the
# permutation machinery itself costs), phased (the haplotypes recounted, no
# EM), and unphased with the converged EM (the default) at its default starts
# and at fewer starts per permuted data set (--perm-starts).
#
#   bench/permutation_bench.sh [PERMUTATIONS [CONVERGED_PERMUTATIONS]]   (default 2000, 20)
#
# The runs with the converged EM take CONVERGED_PERMUTATIONS x 100 / S
# permutations per pair at S starts, so that each takes about as long.
#
# Each figure is (time with N permutations - time with none) / N, the median
# of HAPDIS_BENCH_RUNS runs (default 3) on one thread. Environment as for
# run_bench.sh: HAPDIS_BENCH_BUILD (default build/release), HAPDIS_BENCH_DATA
# (default bench/data), HAPDIS_BENCH_CPU (a processor to run on); and
# HAPDIS_BENCH_SCAN, a hapdis-scan to measure instead of the one built here
# (to compare two versions).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

build=${HAPDIS_BENCH_BUILD:-build/release}
data=${HAPDIS_BENCH_DATA:-bench/data}
runs=${HAPDIS_BENCH_RUNS:-3}
permutations=${1:-2000}
converged_permutations=${2:-20}
pin=""
if [ -n "${HAPDIS_BENCH_CPU:-}" ]; then pin="taskset -c $HAPDIS_BENCH_CPU "; fi

scan=${HAPDIS_BENCH_SCAN:-}
if [ -z "$scan" ]; then
  cmake --preset release >/dev/null && cmake --build --preset release -j 4 --target hapdis-scan >/dev/null
  scan=$build/hapdis-scan
fi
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

hla=tests/data/hla-demo/hla-demo.tsv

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
#   measure LABEL INPUT PAIRS N "OPTIONS OF THE PERMUTATIONS" OPTIONS...
measure() {
  local label=$1 input=$2 pairs=$3 n=$4 permutation_options=$5
  shift 5
  local base full
  base=$(seconds "$input" "$@")
  # shellcheck disable=SC2086  # the permutation options are words
  full=$(seconds "$input" "$@" --permutations "$n" $permutation_options)
  awk -v l="$label" -v b="$base" -v f="$full" -v n="$n" -v p="$pairs" 'BEGIN {
    rate = n * p / (f - b)
    printf "%-52s %9.1f permutations/s   (%d pairs x %d in %.2f s, %.2f s without)\n", l, rate, p, n, f, b
  }'
}

echo "hapdis-scan permutation test, one thread"
echo "$permutations permutations per pair:"
measure "10,000 individuals, 30 x 30 alleles, --em legacy" "$pair" 1 "$permutations" "" --em legacy
measure "10,000 individuals, 30 x 30 alleles, phased" "$pair" 1 "$permutations" "" --phased
measure "hla.demo, 55 pairs, --em legacy" "$hla" 55 "$permutations" "" --em legacy
measure "hla.demo, 55 pairs, taken as phased" "$hla" 55 "$permutations" "" --phased
echo "The converged EM (--em-starts 100), $converged_permutations x 100 / S permutations per pair with --perm-starts S:"
for input in pair hla; do
  for starts in 100 10 1; do
    n=$((converged_permutations * 100 / starts))
    if [ "$input" = pair ]; then
      measure "10,000 individuals, 30 x 30 alleles, --perm-starts $starts" "$pair" 1 "$n" "--perm-starts $starts"
    else
      measure "hla.demo, 55 pairs, --perm-starts $starts" "$hla" 55 "$n" "--perm-starts $starts"
    fi
  done
done
