#!/usr/bin/env bash
# Benchmark of hapdis-scan on VCF input: the generated STR-like data set of
# bench/run_vcf_bench.sh (2,000 samples x 20,000 sites one kb apart, 2 to 12
# alleles, phased and unphased), bgzipped and indexed, and
#   - the whole file read into the data set (--loci of two sites: one pair),
#   - every pair of the first 200 kb (--regions 1:1-200000, about 200 sites),
#   - the first 200 two-allele sites (bcftools view -M2), every pair, against
#     PLINK 1.9's --r2 dprime on the same sites and pairs,
#   - windows of 100 kb (--window-kb 100), the file read a window at a time:
#     the whole phased file, the first 2 Mb of the unphased one (a tenth: the
#     converged EM of 2,000 unphased individuals takes far longer than counting),
#     and every two-allele site of the file (bcftools view -m2 -M2) against
#     plink1.9 --r2 dprime --ld-window-kb 100 on the same sites.
# Prints wall time and peak memory (/usr/bin/time -v) of each run, and the
# pairs of the windowed runs.
#
#   bench/run_vcf_scan_bench.sh [SAMPLES SITES [THREADS]]
#
# Environment: HAPDIS_BENCH_BUILD (build folder, default build/release),
# HAPDIS_BENCH_DATA (input folder, default bench/data, ignored by git).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C

samples=${1:-2000}
sites=${2:-20000}
threads=${3:-4}
build=${HAPDIS_BENCH_BUILD:-build/release}
data=${HAPDIS_BENCH_DATA:-bench/data}

source bench/vcf_common.sh
need_tools run_vcf_scan_bench.sh bgzip:tabix bcftools:bcftools plink1.9:plink1.9 /usr/bin/time:time
build_targets generate_vcf hapdis-scan

mkdir -p "$data"
for phase in phased unphased; do
  base="$data/vcf-${samples}x${sites}-$phase"
  if [ ! -s "$base.vcf.gz" ]; then
    echo "== writing $base.vcf.gz"
    "$build/bench/generate_vcf" "$samples" "$sites" "$phase" | bgzip -@ 4 -c >"$base.vcf.gz"
  fi
  [ -s "$base.vcf.gz.tbi" ] || tabix -f -p vcf "$base.vcf.gz"
  two="$data/vcf-${samples}x${sites}-$phase-biallelic200"
  if [ ! -s "$two.vcf" ]; then
    bcftools view --no-version -M2 "$base.vcf.gz" | awk '/^#/ || ++n <= 200' >"$two.vcf"
  fi
  [ -s "$base-biallelic.vcf.gz" ] || bcftools view --no-version -m2 -M2 -Oz -o "$base-biallelic.vcf.gz" "$base.vcf.gz"
done


scan=$build/hapdis-scan
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-58s %8s %12s\n' run wall_s peak_RSS_MB
for phase in phased unphased; do
  base="$data/vcf-${samples}x${sites}-$phase"
  two="$data/vcf-${samples}x${sites}-$phase-biallelic200.vcf"
  measure "$phase: whole file into the data set, one pair" \
    "$scan" "$base.vcf.gz" -q -t "$threads" --loci str1,str2 -o "$out/one.tsv"
  pairs_200kb=$(tabix "$base.vcf.gz" 1:1-200000 | wc -l)
  measure "$phase: 1:1-200000, $pairs_200kb sites, all pairs, -t $threads" \
    "$scan" "$base.vcf.gz" -q -t "$threads" --regions 1:1-200000 -o "$out/region.tsv" -a "$out/region-alleles.tsv"
  measure "$phase: 200 two-allele sites, all pairs, -t $threads" \
    "$scan" "$two" -q -t "$threads" -o "$out/two.tsv"
  measure "$phase: 200 two-allele sites, all pairs, -t 1" \
    "$scan" "$two" -q -t 1 -o "$out/two.tsv"
  measure "$phase: the same, plink1.9 --r2 dprime --threads 1" \
    plink1.9 --vcf "$two" --r2 dprime --ld-window 99999 --ld-window-kb 1000000 --ld-window-r2 0 \
    --allow-extra-chr --double-id --threads 1 --out "$out/plink-bench"
done

# rows FILE: the data rows of a table.
rows() { echo $(($(wc -l <"$1") - 1)); }

echo
echo "== windows of 100 kb, read a window at a time"
printf '%-58s %8s %12s\n' run wall_s peak_RSS_MB
phased="$data/vcf-${samples}x${sites}-phased.vcf.gz"
unphased="$data/vcf-${samples}x${sites}-unphased.vcf.gz"
measure "phased: the whole file, -t $threads" \
  "$scan" "$phased" -q -t "$threads" --window-kb 100 -o "$out/window.tsv"
echo "   $(rows "$out/window.tsv") pairs"
measure "unphased: 1:1-2000000, -t $threads" \
  "$scan" "$unphased" -q -t "$threads" --window-kb 100 --regions 1:1-2000000 -o "$out/window.tsv"
echo "   $(rows "$out/window.tsv") pairs"
for phase in phased unphased; do
  two="$data/vcf-${samples}x${sites}-$phase-biallelic.vcf.gz"
  measure "$phase: every two-allele site, -t $threads" \
    "$scan" "$two" -q -t "$threads" --window-kb 100 -o "$out/window.tsv"
  echo "   $(zcat "$two" | grep -vc '^#') sites, $(rows "$out/window.tsv") pairs"
  measure "$phase: every two-allele site, -t 1" \
    "$scan" "$two" -q -t 1 --window-kb 100 -o "$out/window.tsv"
  measure "$phase: the same, plink1.9 --r2 dprime --threads 1" \
    plink1.9 --vcf "$two" --r2 dprime --ld-window 99999 --ld-window-kb 100 --ld-window-r2 0 \
    --allow-extra-chr --double-id --threads 1 --out "$out/plink-window"
  echo "   $(rows "$out/plink-window.ld") pairs"
done
