#!/bin/bash
# Submit a scan as N shards in a job array and its merge as a job that starts
# once every shard has succeeded.
# usage: ./submit.sh INPUT N [OPTIONS...]
set -euo pipefail
input=$1 n=$2
shift 2
mkdir -p shards logs
array_job=$(sbatch --parsable --array=1-"$n" shards.sbatch "$input" "$@")
array_job=${array_job%%;*}
merge_job=$(sbatch --parsable --dependency=afterok:"$array_job" merge.sbatch "$n")
echo "shards: job array $array_job; merge: job ${merge_job%%;*}"
