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

measure() {  # label, command...: wall time and peak memory
  local label=$1
  shift
  /usr/bin/time -f "$label: %e s, %M kB peak" "$@" 2>&1 >/dev/null | grep -E "^$label|haplo.em" || true
}
for data in "$hla" "$work/large-pair.tsv"; do
  name=$(basename "$data" .tsv)
  echo "== $name"
  measure "haplo.em (whole R run)" Rscript "$here/haplo_em_default.R" "$data" "$work/$name-haplo-em.tsv"
  for starts in 100 10; do
    measure "hapdis-scan -t 1 --em-starts $starts" "$scan" -q -t 1 --em-starts "$starts" "$data" -o "$work/$name-scan-$starts.tsv"
  done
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
