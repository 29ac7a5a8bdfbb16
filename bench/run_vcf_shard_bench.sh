#!/usr/bin/env bash
# Benchmark of one shard of a windowed VCF scan: the generated data set of
# bench/run_vcf_scan_bench.sh (2,000 samples x 20,000 sites one kb apart, 2 to
# 12 alleles, phased and unphased, bgzipped), windows of 100 kb, split into N
# shards. Each shard counts the pairs of every site's window in a first pass
# over the positions, then reads its own run of first sites and the windows
# reaching past its end a window at a time. Prints wall time and peak memory
# (/usr/bin/time -v) of the first and the last shard (the last one passes over
# every earlier site) of the phased file and, with UNPHASED=1, of the last
# shard of the unphased one (its EM takes minutes a shard). With BASELINE=BINARY, the same
# shards of another hapdis-scan (one that reads the whole file at once, for
# the comparison), and a check that the shards of this build merge into the
# unsharded streamed run's tables (phased file).
#
#   bench/run_vcf_shard_bench.sh [SHARDS [THREADS]]
#
# Environment: HAPDIS_BENCH_BUILD (build folder, default build/release),
# HAPDIS_BENCH_DATA (input folder, default bench/data, ignored by git),
# BASELINE, UNPHASED.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

shards=${1:-4}
threads=${2:-4}
samples=2000
sites=20000
build=${HAPDIS_BENCH_BUILD:-build/release}
data=${HAPDIS_BENCH_DATA:-bench/data}
baseline=${BASELINE:-}

source bench/vcf_common.sh
need_tools run_vcf_shard_bench.sh bgzip:tabix /usr/bin/time:time
build_targets generate_vcf hapdis-scan

mkdir -p "$data"
for phase in phased unphased; do
  base="$data/vcf-${samples}x${sites}-$phase"
  if [ ! -s "$base.vcf.gz" ]; then
    echo "== writing $base.vcf.gz"
    "$build/bench/generate_vcf" "$samples" "$sites" "$phase" | bgzip -@ 4 -c >"$base.vcf.gz"
  fi
done

measure_width=62  # the labels of measure

scan=$(realpath "$build/hapdis-scan")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
phases=(phased)
[ "${UNPHASED:-0}" = 1 ] && phases+=(unphased)
printf '%-62s %8s %12s\n' run wall_s peak_RSS_MB
for phase in "${phases[@]}"; do
  input="$data/vcf-${samples}x${sites}-$phase.vcf.gz"
  which=(1 "$shards")
  [ "$phase" = unphased ] && which=("$shards")
  for k in "${which[@]}"; do
    measure "$phase: shard $k/$shards, --window-kb 100, -t $threads" \
      "$scan" "$input" -q -t "$threads" --window-kb 100 --shard "$k/$shards" -o "$out/shard.$k.tsv"
    [ -n "$baseline" ] && measure "$phase: the same, $baseline" \
      "$baseline" "$input" -q -t "$threads" --window-kb 100 --shard "$k/$shards" -o "$out/baseline.$k.tsv"
  done
  echo "   shard $shards: $(grep -A4 '"site_range"' "$out/shard.$shards.tsv.manifest.json" | tr -d ' \n')"
done

if [ -n "$baseline" ]; then
  echo "== the $shards shards of the phased file merged against the unsharded streamed run"
  input="$data/vcf-${samples}x${sites}-phased.vcf.gz"
  for k in $(seq 1 "$shards"); do
    "$scan" "$input" -q -t "$threads" --window-kb 100 --shard "$k/$shards" -o "$out/shard.$k.tsv"
  done
  "$scan" merge -o "$out/merged.tsv" $(for k in $(seq 1 "$shards"); do echo "$out/shard.$k.tsv"; done)
  "$scan" "$input" -q -t "$threads" --window-kb 100 -o "$out/whole.tsv"
  cmp "$out/merged.tsv" "$out/whole.tsv" && echo "   identical: $(($(wc -l <"$out/whole.tsv") - 1)) pairs"
fi
