#!/usr/bin/env bash
# hla.demo: haplo.em's EM (default settings, its time alone) against whole
# hapdis-scan runs on all threads, measured in turn, round after round, so that
# both meet the machine in the same state: on a shared machine the speed of
# either drifts by a fifth from one minute to the next. Prints each round's
# times and their ratio, then the median ratio.
#
#   bench/peers/hla_ratio.sh BUILD_DIR [ROUNDS] [RUNS]
#
# ROUNDS (default 5) rounds, each one haplo.em run and RUNS (default 31) scan
# runs, whose median counts. Needs Rscript with r-cran-haplo.stats.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
scan=$1/hapdis-scan
rounds=${2:-5}
runs=${3:-31}
hla=$root/tests/data/hla-demo/hla-demo.tsv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for round in $(seq "$rounds"); do
  peer=$(Rscript "$here/haplo_em_default.R" "$hla" "$work/haplo-em.tsv" 2>&1 >/dev/null |
         sed -n 's/^haplo.em, default settings: .* in \([0-9.]*\) s$/\1/p')
  scan_median=$(for _ in $(seq "$runs"); do
      start=$EPOCHREALTIME
      "$scan" -q "$hla" -o /dev/null
      end=$EPOCHREALTIME
      echo "$end $start"
    done | awk '{ print $1 - $2 }' | sort -g | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
  awk -v r="$round" -v p="$peer" -v s="$scan_median" \
    'BEGIN { printf "round %d: haplo.em %.2f s, hapdis-scan %.4f s (median of its runs): %.1f times\n", r, p, s, p / s }'
done | tee "$work/rounds"
awk '{ gsub(/[^0-9.]/, "", $(NF - 1)); print $(NF - 1) }' "$work/rounds" | sort -g |
  awk '{ q[NR] = $1 } END { printf "median of %d rounds: %.1f times\n", NR, q[int((NR + 1) / 2)] }'
