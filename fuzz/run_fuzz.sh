#!/usr/bin/env bash
# Builds the libFuzzer targets with the 'fuzz' preset and fuzzes for a bounded
# time with a few worker processes: a sixth of the time goes to fuzz_scanf (the
# scanner against sscanf), a sixth to fuzz_vcf (the VCF/BCF reader), a fifth
# to fuzz_wide_table (hapdis-scan's reader of wide tables), a tenth to
# fuzz_manifest (hapdis-scan merge's reader of shard manifests), the rest to
# fuzz_hapdis (whole runs). Exits non-zero on any finding: a crash, a
# sanitizer report, a leak, a timeout, running out of memory or a disagreement
# with sscanf.
#
#   fuzz/run_fuzz.sh SECONDS [WORKERS]
#
# WORKERS defaults to the number of cores, at most 4. The working corpora, which
# start from fuzz/corpus (fuzz/corpus_vcf for fuzz_vcf, fuzz/corpus_wide_table
# for the wide-table reader, fuzz/corpus_manifest for the manifests) and grow
# from run to run, and the findings live in the build folder: HAPDIS_FUZZ_BUILD
# (default build/fuzz). Extra libFuzzer flags for fuzz_hapdis can be given in
# HAPDIS_FUZZ_FLAGS.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]] || [ "$1" -lt 1 ]; then
  echo "usage: fuzz/run_fuzz.sh SECONDS [WORKERS]" >&2
  exit 2
fi
seconds=$1
cores=$(nproc 2>/dev/null || echo 2)
workers=${2:-$((cores < 4 ? cores : 4))}
build=${HAPDIS_FUZZ_BUILD:-build/fuzz}

cmake --preset fuzz -B "$build"
cmake --build "$build" -j "$cores" --target fuzz_hapdis fuzz_scanf fuzz_vcf fuzz_wide_table fuzz_manifest

findings="$build/fuzz-findings"
mkdir -p "$findings"
# Findings of an earlier run stay where they are; only new ones fail this run.
stamp="$findings/.started"
touch "$stamp"

# fuzz TARGET SECONDS SEEDS DICT [FLAGS...]: fuzzes one target on its own
# working corpus, which starts from the seed folder.
status=0
fuzz() {
  local target=$1 time=$2 seeds=$3 dict=$4
  shift 4
  local corpus="$build/fuzz-corpus-$target"
  mkdir -p "$corpus"
  cp "$seeds"/* "$corpus/"
  echo "== $target for ${time}s with $workers workers"
  "$build/fuzz/$target" \
    -fork="$workers" -max_total_time="$time" \
    -timeout=30 -rss_limit_mb=2048 -ignore_timeouts=0 -ignore_ooms=0 -ignore_crashes=0 \
    -dict="$dict" -artifact_prefix="$findings/$target-" -print_final_stats=1 \
    "$@" "$corpus" || status=$?
}

scan_seconds=$(( seconds / 6 > 0 ? seconds / 6 : 1 ))
vcf_seconds=$scan_seconds
wide_seconds=$(( seconds / 5 > 0 ? seconds / 5 : 1 ))
manifest_seconds=$(( seconds / 10 > 0 ? seconds / 10 : 1 ))
hapdis_seconds=$(( seconds - scan_seconds - vcf_seconds - wide_seconds - manifest_seconds > 0 ? seconds - scan_seconds - vcf_seconds - wide_seconds - manifest_seconds : 1 ))
fuzz fuzz_scanf "$scan_seconds" fuzz/corpus fuzz/hapdis.dict
# htslib sizes a BCF record's buffers from the two 32-bit lengths in front of
# it and then fails to read that much from a short file: up to 8 GiB asked of
# malloc for a damaged BCF, which is htslib's way and ends in an input error.
fuzz fuzz_vcf "$vcf_seconds" fuzz/corpus_vcf fuzz/vcf.dict -malloc_limit_mb=8400
fuzz fuzz_wide_table "$wide_seconds" fuzz/corpus_wide_table fuzz/wide_table.dict
fuzz fuzz_manifest "$manifest_seconds" fuzz/corpus_manifest fuzz/manifest.dict
# shellcheck disable=SC2086
fuzz fuzz_hapdis "$hapdis_seconds" fuzz/corpus fuzz/hapdis.dict ${HAPDIS_FUZZ_FLAGS:-}

new_findings=$(find "$findings" -maxdepth 1 -type f -newer "$stamp" ! -name '.started')
if [ "$status" -ne 0 ] || [ -n "$new_findings" ]; then
  echo "fuzzing found a fault (libFuzzer status $status); inputs:"
  for finding in $new_findings; do
    echo "  $finding"
  done
  echo "reproduce with: $build/fuzz/fuzz_hapdis FILE (or fuzz_scanf, fuzz_vcf, fuzz_wide_table, fuzz_manifest for their files)"
  exit 1
fi
echo "fuzzing for ${seconds}s with $workers workers found nothing"
