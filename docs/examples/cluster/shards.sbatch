#!/bin/bash
#SBATCH --job-name=hapdis-shard
#SBATCH --output=logs/shard.%A_%a.log
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=04:00:00
# One shard of the scan per task of the job array: hapdis-scan takes K and N
# from the array and its threads from --cpus-per-task.
# usage: sbatch --array=1-N shards.sbatch INPUT [OPTIONS...]
set -euo pipefail
hapdis-scan "$@" --shard slurm \
  -o "shards/pairs.$SLURM_ARRAY_TASK_ID.tsv" \
  --alleles "shards/alleles.$SLURM_ARRAY_TASK_ID.tsv"
