#!/bin/bash
# A scan as N shards on one machine, as many at once as it has cores, then
# their merge. Stops at the first shard that fails.
# usage: ./parallel.sh INPUT N [OPTIONS...]
set -euo pipefail
input=$1 n=$2
shift 2
mkdir -p shards
seq 1 "$n" | parallel --halt now,fail=1 -q \
  hapdis-scan "$input" "$@" --shard {}/"$n" -o shards/pairs.{}.tsv --alleles shards/alleles.{}.tsv
shards=()
for ((k = 1; k <= n; k++)); do shards+=("shards/pairs.$k.tsv"); done
hapdis-scan merge -o pairs.tsv --alleles alleles.tsv "${shards[@]}"
