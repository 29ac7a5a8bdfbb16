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

source bench/vcf_common.sh
need_tools run_vcf_bench.sh bgzip:tabix bcftools:bcftools /usr/bin/time:time
build_targets generate_vcf vcf_read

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
    time_run "$build/bench/vcf_read" "$input"
    size=$(du -m "$input" | cut -f1)
    printf '%-36s %10s %8.2f %12s\n' "$(basename "$input")" "$size" "$run_wall" "$run_rss"
  done
done
