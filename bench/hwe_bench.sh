#!/usr/bin/env bash
# Speed of hapdis-scan's loci table (the Hardy-Weinberg tests of each locus):
#  1. the exact p of one 30-allele locus of 10,000 individuals (weights 1,
#     1/2, ..., 1/30, drawn with awk's fixed-seed generator), too many tables
#     to list, drawn until its standard error is at most 0.001, on one core;
#  2. the loci table of a 2,000-sample, 20,000-site two-allele VCF
#     (bench/generate_two_allele_vcf.py) against plink1.9 --hardy on the same
#     file, both on one thread.
#
#   bench/hwe_bench.sh
#
# Each figure is the median of HAPDIS_BENCH_RUNS runs (default 3). Environment
# as for run_bench.sh: HAPDIS_BENCH_BUILD (default build/release),
# HAPDIS_BENCH_DATA (default bench/data), HAPDIS_BENCH_CPU (a processor to
# run on), HAPDIS_BENCH_SCAN (a hapdis-scan to measure instead of the one
# built here).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

build=${HAPDIS_BENCH_BUILD:-build/release}
data=${HAPDIS_BENCH_DATA:-bench/data}
runs=${HAPDIS_BENCH_RUNS:-3}
pin=""
if [ -n "${HAPDIS_BENCH_CPU:-}" ]; then pin="taskset -c $HAPDIS_BENCH_CPU "; fi
scan=${HAPDIS_BENCH_SCAN:-}
if [ -z "$scan" ]; then
  cmake --preset release >/dev/null && cmake --build --preset release -j 4 --target hapdis-scan >/dev/null
  scan=$build/hapdis-scan
fi
mkdir -p "$data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The median wall time of a command, in seconds.
median_time() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    # shellcheck disable=SC2086
    $pin "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{ t[NR] = $1 } END { printf "%.3f", t[int((NR + 1) / 2)] }'
}

locus=$data/hwe-10000x30.tsv
if [ ! -s "$locus" ]; then
  awk 'BEGIN {
    srand(20270104); k = 30; total = 0
    for (a = 1; a <= k; a++) { total += 1 / a; cumulative[a] = total }
    print "id\tX_1\tX_2"
    for (i = 1; i <= 10000; i++) {
      line = "i" i
      for (c = 1; c <= 2; c++) {
        u = rand() * total
        for (a = 1; a < k && cumulative[a] < u; a++) {}
        line = line "\t" a
      }
      print line
    }
  }' >"$locus"
fi
seconds=$(median_time "$scan" "$locus" -q -t 1 --no-pairs -l "$work/loci.tsv" --hwe-se 0.001)
"$scan" "$locus" -q -t 1 --no-pairs -l "$work/loci.tsv" --hwe-se 0.001
awk -F'\t' -v s="$seconds" 'NR == 1 { for (c = 1; c <= NF; c++) at[$c] = c; next }
  { printf "30 alleles, 10,000 individuals: %s s, hwe_p %s, hwe_se %s, %s, %s tables\n",
           s, $at["hwe_p"], $at["hwe_se"], $at["hwe_method"], $at["hwe_steps"] }' "$work/loci.tsv"

vcf=$data/hwe-2000x20000.vcf
if [ ! -s "$vcf" ]; then python3 bench/generate_two_allele_vcf.py 2000 20000 unphased >"$vcf"; fi
ours=$(median_time "$scan" "$vcf" -q -t 1 --no-pairs -l "$work/vcf-loci.tsv")
if command -v plink1.9 >/dev/null; then
  plink=$(median_time plink1.9 --vcf "$vcf" --hardy --threads 1 --allow-no-sex --out "$work/plink")
  echo "2,000 samples, 20,000 two-allele sites: hapdis-scan -l $ours s, plink1.9 --hardy $plink s," \
       "ratio $(echo "$ours / $plink" | bc -l | cut -c1-5)"
else
  echo "2,000 samples, 20,000 two-allele sites: hapdis-scan -l $ours s (plink1.9 not installed)"
fi
