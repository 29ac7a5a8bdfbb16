#!/usr/bin/env bash
# Whole runs of hapdis-scan on cheap pairs, on 1 and on 5 threads: two-allele
# VCFs (bench/generate_two_allele_vcf.py, 2,000 samples x 10,000 sites by
# default, phased and unphased) with windows of 200 sites, about 2 million
# pairs. Each run is pinned to as many cores as it has threads (taskset) and
# repeated; prints the median wall time and peak memory of each, and checks
# that both thread counts write the same bytes.
#
#   bench/threads_bench.sh [HAPDIS_SCAN [SAMPLES SITES [RUNS]]]
#
# Environment: HAPDIS_BENCH_DATA (input folder, default bench/data).
set -euo pipefail
cd "$(dirname "$0")/.."
scan=${1:-build/release/hapdis-scan}
samples=${2:-2000}
sites=${3:-10000}
runs=${4:-3}
data=${HAPDIS_BENCH_DATA:-bench/data}
mkdir -p "$data"
[ -x "$scan" ] || { echo "threads_bench.sh: no $scan; build it first (cmake --preset release && cmake --build --preset release)" >&2; exit 1; }

for phase in phased unphased; do
  input="$data/two-allele-${samples}x${sites}-$phase.vcf.gz"
  [ -s "$input" ] || python3 bench/generate_two_allele_vcf.py "$samples" "$sites" "$phase" | gzip -1 >"$input"
  sums=()
  for threads in 1 5; do
    cores=$([ "$threads" = 1 ] && echo 0 || echo "0-$((threads - 1))")
    walls=()
    rss=0
    for ((r = 1; r <= runs; r++)); do
      log=$(mktemp)
      out=$(mktemp)
      /usr/bin/time -f '%e %M' -o "$log" taskset -c "$cores" "$scan" "$input" --window-sites 200 -t "$threads" -q -o "$out"
      read -r wall kb <"$log"
      walls+=("$wall")
      rss=$kb
      sum=$(md5sum <"$out" | cut -d' ' -f1)
      rm -f "$log" "$out"
    done
    sums+=("$sum")
    median=$(printf '%s\n' "${walls[@]}" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
    printf '%-9s -t %s (cores %s): median %6.2f s of %d runs (%s), peak %d MB\n' "$phase" "$threads" "$cores" \
      "$median" "$runs" "${walls[*]}" $((rss / 1024))
  done
  [ "${sums[0]}" = "${sums[1]}" ] || { echo "threads_bench.sh: $phase: 1 and 5 threads wrote different tables" >&2; exit 1; }
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
