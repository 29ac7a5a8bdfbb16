#!/usr/bin/env bash
# hapdis-scan's converged EM against haplo.em (R's haplo.stats, default
# settings) on the 55 locus pairs of hla.demo and on a generated pair of
# 200,000 individuals with 50 alleles at each locus: time, peak memory and the
# loglik of each pair. Needs Rscript with r-cran-haplo.stats and GNU time.
#
#   bench/peers/run_peers.sh BUILD_DIR [WORK_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
scan=$1/hapdis-scan
work=${2:-$(mktemp -d)}
mkdir -p "$work"
hla=$root/tests/data/hla-demo/hla-demo.tsv
[ -f "$work/large-pair.tsv" ] || Rscript "$here/make_large_pair.R" "$work/large-pair.tsv"

runs=${RUNS:-5}
threads=$(nproc)
measure() {  # label, command...: the median wall time and peak memory of $runs runs
  local label=$1
  shift
  for _ in $(seq "$runs"); do
    local start end peak
    start=$(date +%s%N)
    peak=$(/usr/bin/time -f "%M" "$@" 2>&1 >/dev/null | tail -1)
    end=$(date +%s%N)
    echo "$(((end - start) / 1000)) $peak"
  done | sort -n | awk -v label="$label" '{ t[NR] = $1; m[NR] = $2 }
    END { printf "%s: %.4f s (median of %d), %s kB peak\n", label, t[int((NR + 1) / 2)] / 1e6, NR, m[int((NR + 1) / 2)] }'
}
for data in "$hla" "$work/large-pair.tsv"; do
  name=$(basename "$data" .tsv)
  echo "== $name"
  # haplo.em once: its script prints the time of haplo.em alone, then the whole R run.
  /usr/bin/time -f "haplo.em (whole R run): %e s, %M kB peak" \
    Rscript "$here/haplo_em_default.R" "$data" "$work/$name-haplo-em.tsv" 2>&1 >/dev/null | grep -E "haplo.em"
  for starts in 100 10; do
    measure "hapdis-scan -t 1 --em-starts $starts" "$scan" -q -t 1 --em-starts "$starts" "$data" -o "$work/$name-scan-$starts.tsv"
  done
  measure "hapdis-scan -t $threads (all threads)" "$scan" -q -t "$threads" "$data" -o "$work/$name-scan-all.tsv"
  cmp -s "$work/$name-scan-100.tsv" "$work/$name-scan-all.tsv" || echo "  the all-thread run differs from the one-thread run" >&2
  measure "hapdis-scan -t 1 --em legacy (all but the EM)" "$scan" -q -t 1 --em legacy "$data" -o /dev/null
  # The loglik of each pair: the scan's minus haplo.em's.
  for starts in 100 10; do
    awk -F'\t' -v starts="$starts" '
      FNR == 1 { for (c = 1; c <= NF; ++c) col[FILENAME, $c] = c; next }
      FILENAME == ARGV[1] { peer[$1 "\t" $2] = $col[FILENAME, "loglik"]; next }
      { d = $col[FILENAME, "loglik"] - peer[$1 "\t" $2]; if (d < worst || n == 0) worst = d; if (d < -1e-9) below++; n++ }
      END { printf "  --em-starts %s: %d pairs, %d below haplo.em, smallest difference %.3g\n", starts, n, below, worst }' \
      "$work/$name-haplo-em.tsv" "$work/$name-scan-$starts.tsv"
  done
done
