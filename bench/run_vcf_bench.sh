#!/usr/bin/env bash
# Benchmark of the VCF/BCF reader: reads a generated STR-like data set of
# 2,000 samples x 20,000 sites with 2 to 12 alleles, phased and unphased, as
# plain VCF, bgzipped VCF and BCF, through VcfReader::next (bench/vcf_read),
# and prints the wall time and peak memory (/usr/bin/time -v) of each run.
#
#   bench/run_vcf_bench.sh [SAMPLES SITES]
#
# Environment: HAPDIS_BENCH_BUILD (build folder, default build/release),
# HAPDIS_BENCH_DATA (input folder, default bench/data, ignored by git).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

samples=${1:-2000}
sites=${2:-20000}
build=${HAPDIS_BENCH_BUILD:-build/release}
data=${HAPDIS_BENCH_DATA:-bench/data}

missing=()
command -v bgzip >/dev/null 2>&1 || missing+=(tabix)
command -v bcftools >/dev/null 2>&1 || missing+=(bcftools)
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" = 0 ] || { echo "run_vcf_bench.sh: please install: ${missing[*]}" >&2; exit 1; }
  apt-get update -qq >/dev/null 2>&1 || true
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

echo "== building the release binaries in $build"
cmake --preset release -B "$build" -DHAPDIS_BENCH=ON >/dev/null
cmake --build "$build" -j 4 --target generate_vcf vcf_read >/dev/null

mkdir -p "$data"
for phase in phased unphased; do
  base="$data/vcf-${samples}x${sites}-$phase"
  if [ ! -s "$base.vcf" ]; then
    echo "== writing $base.vcf, .vcf.gz and .bcf"
    "$build/bench/generate_vcf" "$samples" "$sites" "$phase" >"$base.vcf"
    bgzip -@ 4 -c "$base.vcf" >"$base.vcf.gz"
    bcftools view --no-version --threads 4 -Ob -o "$base.bcf" "$base.vcf.gz"
  fi
done

printf '%-36s %10s %8s %12s\n' input size_MB wall_s peak_RSS_MB
for phase in phased unphased; do
  for form in vcf vcf.gz bcf; do
    input="$data/vcf-${samples}x${sites}-$phase.$form"
    log=$(mktemp)
    /usr/bin/time -v "$build/bench/vcf_read" "$input" >/dev/null 2>"$log"
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$log")
    rss=$(awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$log")
    size=$(du -m "$input" | cut -f1)
    printf '%-36s %10s %8.2f %12s\n' "$(basename "$input")" "$size" "$wall" "$rss"
    rm -f "$log"
  done
done
