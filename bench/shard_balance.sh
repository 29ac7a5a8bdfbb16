#!/usr/bin/env bash
# How evenly --shard splits the work: a generated data set of INDIVIDUALS
# individuals at LOCI loci with 2 to 40 alleles each (so pairs differ in cost
# by a factor of 400), scanned as N shards one after the other on one thread;
# prints each shard's pairs and time, and the slowest shard's time over the
# mean, then checks that the merge equals the unsharded run.
#
#   bench/shard_balance.sh HAPDIS_SCAN [N [LOCI [INDIVIDUALS]]]
set -euo pipefail
scan=$1 n=${2:-8} loci=${3:-30} individuals=${4:-400}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
awk -v loci="$loci" -v individuals="$individuals" -f "$(dirname "$0")/varied_loci.awk" > "$work/data.tsv"
seconds() { date +%s.%N; }
start=$(seconds)
"$scan" "$work/data.tsv" -q -t 1 -o "$work/whole.tsv"
whole=$(awk -v a="$start" -v b="$(seconds)" 'BEGIN { printf "%.2f", b - a }')
echo "unsharded: $(($(wc -l < "$work/whole.tsv") - 1)) pairs of $loci loci, $individuals individuals, $whole s on one thread"
times=()
for ((k = 1; k <= n; k++)); do
  start=$(seconds)
  "$scan" "$work/data.tsv" -q -t 1 --shard "$k/$n" -o "$work/pairs.$k.tsv"
  t=$(awk -v a="$start" -v b="$(seconds)" 'BEGIN { printf "%.2f", b - a }')
  times+=("$t")
  echo "shard $k/$n: $(($(wc -l < "$work/pairs.$k.tsv") - 1)) pairs, $t s"
done
printf '%s\n' "${times[@]}" | awk '{ sum += $1; if ($1 > max) max = $1 } END {
  printf "slowest shard / mean shard: %.2f (mean %.2f s, slowest %.2f s)\n", max / (sum / NR), sum / NR, max }'
shards=()
for ((k = 1; k <= n; k++)); do shards+=("$work/pairs.$k.tsv"); done
"$scan" merge -o "$work/merged.tsv" "${shards[@]}"
cmp "$work/whole.tsv" "$work/merged.tsv" && echo "merged = unsharded"
