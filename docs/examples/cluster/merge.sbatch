#!/bin/bash
#SBATCH --job-name=hapdis-merge
#SBATCH --output=logs/merge.%j.log
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=01:00:00
# The merge of the N shards into the tables of the whole scan; the manifests
# beside the shards let hapdis-scan refuse a missing or mismatched shard.
# usage: sbatch --dependency=afterok:ARRAY_JOB_ID merge.sbatch N
set -euo pipefail
n=$1
shards=()
for ((k = 1; k <= n; k++)); do shards+=("shards/pairs.$k.tsv"); done
hapdis-scan merge -o pairs.tsv --alleles alleles.tsv "${shards[@]}"
