#!/usr/bin/env bash
# Builds the libFuzzer targets with the 'fuzz' preset and runs them: fuzz_scanf
# (the scanner against sscanf), fuzz_hapdis (whole runs of hapdis FILE),
# fuzz_vcf (the VCF/BCF reader), fuzz_wide_table (hapdis-scan's reader of wide
# tables) and fuzz_manifest (hapdis-scan merge's reader of shard manifests).
#
#   fuzz/run_fuzz.sh --ci                        what .ci/run runs: deterministic
#   fuzz/run_fuzz.sh --random SECONDS [WORKERS]  longer fuzzing with random seeds
#
# --ci gives the same executions on every machine and at any load, so that it
# fails only on a fault: each target first replays its seed corpus and its past
# findings once each, then fuzzes a fixed number of inputs (-runs) from a fresh
# copy of its seeds with a fixed seed (-seed), the five targets side by side,
# each in one process, with address-space randomisation off (libFuzzer keys
# its tables of compared values by code address). The runs then make the same
# inputs every time, but for fuzz_wide_table, whose reading on three threads
# makes its coverage follow their timing. About 90 s on a 15-core machine at
# rest, 3 minutes with 15 busy processes beside it.
#
# --random fuzzes each target for a share of SECONDS (a sixth to fuzz_scanf and
# to fuzz_vcf, a fifth to fuzz_wide_table, a tenth to fuzz_manifest, the rest
# to fuzz_hapdis) with WORKERS processes (default: the number of cores, at most
# 4) and libFuzzer's random seeds, on working corpora that start from the seeds
# and grow from run to run in the build folder: HAPDIS_FUZZ_BUILD (default
# build/fuzz), beside the findings (fuzz-findings/). Extra libFuzzer flags for
# fuzz_hapdis can be given in HAPDIS_FUZZ_FLAGS.
#
# Both fail on any finding: a crash, a sanitizer report, a leak, a timeout, an
# allocation beyond the memory limit or a disagreement with sscanf. A hang is a
# fault, a unit that is merely slow on a loaded machine is not: the timeout is
# 120 s per input, far above any input's time (well under a second each at
# rest), and libFuzzer's slow-unit files (inputs over 10 s) are listed, not
# failures. Memory: 2048 MB of resident memory and of any one allocation
# (libFuzzer's default -malloc_limit_mb, the -rss_limit_mb): the VCF reader
# refuses a damaged BCF length before htslib allocates it.
#
# Seeds and past findings, replayed by --ci. A finding, once fixed, is added to
# its target's findings so that it stays a test:
#   fuzz_hapdis, fuzz_scanf  fuzz/corpus; findings tests/data/fuzz-regressions
#                           (also run by test_formats and under memcheck)
#   fuzz_vcf                fuzz/corpus_vcf; findings tests/data/vcf/damaged-*
#                           (also checked by tests/formats/vcf_test.cpp)
#   fuzz_wide_table         fuzz/corpus_wide_table
#   fuzz_manifest           fuzz/corpus_manifest
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: fuzz/run_fuzz.sh --ci | --random SECONDS [WORKERS]" >&2
  exit 2
}
mode=${1:-}
case $mode in
  --ci) [ $# -eq 1 ] || usage ;;
  --random)
    { [ $# -ge 2 ] && [ $# -le 3 ] && [[ $2 =~ ^[0-9]+$ ]] && [ "$2" -ge 1 ]; } || usage
    [ $# -lt 3 ] || [[ $3 =~ ^[1-9][0-9]*$ ]] || usage
    ;;
  *) usage ;;
esac

targets=(fuzz_scanf fuzz_hapdis fuzz_vcf fuzz_wide_table fuzz_manifest)
cores=$(nproc 2>/dev/null || echo 2)
build=${HAPDIS_FUZZ_BUILD:-build/fuzz}
cmake --preset fuzz -B "$build"
cmake --build "$build" -j "$cores" --target "${targets[@]}"

# The flags of every run: a hang or a leak is a finding, a slow unit is not.
common=(-timeout=120 -rss_limit_mb=2048 -ignore_timeouts=0 -ignore_ooms=0 -ignore_crashes=0 -print_final_stats=1)

seeds_of() {
  case $1 in
    fuzz_scanf | fuzz_hapdis) echo fuzz/corpus ;;
    fuzz_vcf) echo fuzz/corpus_vcf ;;
    fuzz_wide_table) echo fuzz/corpus_wide_table ;;
    fuzz_manifest) echo fuzz/corpus_manifest ;;
  esac
}
dict_of() {
  case $1 in
    fuzz_scanf | fuzz_hapdis) echo fuzz/hapdis.dict ;;
    fuzz_vcf) echo fuzz/vcf.dict ;;
    fuzz_wide_table) echo fuzz/wide_table.dict ;;
    fuzz_manifest) echo fuzz/manifest.dict ;;
  esac
}
# The files of a target's past findings, one a line.
findings_of() {
  case $1 in
    fuzz_scanf | fuzz_hapdis) find tests/data/fuzz-regressions -maxdepth 1 -type f | sort ;;
    fuzz_vcf) find tests/data/vcf -maxdepth 1 -type f -name 'damaged-*' | sort ;;
  esac
}

# Inputs of at most 10 s are not reported; those beyond are listed here, never failures.
report_slow() {
  local folder=$1 slow
  slow=$(find "$folder" -maxdepth 1 -type f -name 'slow-unit-*' | sort)
  [ -z "$slow" ] || printf 'slow (over 10 s; reported, not a failure): %s\n' $slow
}

if [ "$mode" = --ci ]; then
  # Inputs fuzzed per target after the replay: about a minute each at rest
  # (fuzz_hapdis and fuzz_wide_table run whole analyses, a few hundred a
  # second; the others read or convert, thousands a second). The seed is fixed.
  runs_of() {
    case $1 in
      fuzz_scanf) echo 1000000 ;;
      fuzz_hapdis) echo 24000 ;;
      fuzz_vcf) echo 400000 ;;
      fuzz_wide_table) echo 10000 ;;
      fuzz_manifest) echo 300000 ;;
    esac
  }
  seed=${HAPDIS_FUZZ_SEED:-20250101}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  fixed_addresses=(setarch "$(uname -m)" -R)
  if ! "${fixed_addresses[@]}" true 2>/dev/null; then
    echo "note: address-space randomisation cannot be turned off here; the runs may differ"
    fixed_addresses=()
  fi
  # ci_target TARGET: replays, then fuzzes; its log in $work/TARGET.log.
  ci_target() {
    local target=$1 binary="$build/fuzz/$1" corpus="$work/$1-corpus" artefacts="$work/$1-artefacts/"
    local -a replay
    mkdir -p "$corpus" "$artefacts"
    mapfile -t replay < <(find "$(seeds_of "$target")" -maxdepth 1 -type f | sort; findings_of "$target")
    echo "== $target: replaying ${#replay[@]} seeds and past findings"
    "${fixed_addresses[@]}" "$binary" "${common[@]}" -artifact_prefix="$artefacts" "${replay[@]}" || return 1
    cp "$(seeds_of "$target")"/* "$corpus/"
    echo "== $target: $(runs_of "$target") inputs from seed $seed"
    "${fixed_addresses[@]}" "$binary" "${common[@]}" -seed="$seed" -runs="$(runs_of "$target")" -reload=0 \
      -dict="$(dict_of "$target")" -artifact_prefix="$artefacts" "$corpus" || return 1
  }
  status=0
  start=$SECONDS
  for target in "${targets[@]}"; do
    ci_target "$target" >"$work/$target.log" 2>&1 &
    echo "$!" >"$work/$target.pid"
  done
  for target in "${targets[@]}"; do
    if wait "$(cat "$work/$target.pid")"; then
      result=ok
    else
      result=FAILED
      status=1
    fi
    # The log's lines that say what ran and what it found.
    grep -E '^== |^INFO: seed:|INITED|DONE|^stat::|ERROR|SUMMARY|^artifact_prefix|Test unit written' \
      "$work/$target.log" || true
    report_slow "$work/$target-artefacts"
    echo "-- $target: $result"
    if [ "$result" = FAILED ]; then
      tail -n 60 "$work/$target.log"
      for artefact in "$work/$target-artefacts"/*; do
        [ -e "$artefact" ] || continue
        case $(basename "$artefact") in slow-unit-*) continue ;; esac
        mkdir -p "$build/fuzz-findings"
        cp "$artefact" "$build/fuzz-findings/"
        echo "finding kept as $build/fuzz-findings/$(basename "$artefact")"
      done
    fi
  done
  if [ "$status" -ne 0 ]; then
    echo "fuzzing found a fault; reproduce with: $build/fuzz/TARGET FILE"
    exit 1
  fi
  echo "fuzzing (replays and fixed-seed runs) found nothing, $((SECONDS - start)) s"
  exit 0
fi

# --random
seconds=$2
workers=${3:-$((cores < 4 ? cores : 4))}
findings="$build/fuzz-findings"
mkdir -p "$findings"
# Findings of an earlier run stay where they are; only new ones fail this run.
stamp="$findings/.started"
touch "$stamp"

# fuzz TARGET SECONDS [FLAGS...]: fuzzes one target on its own working corpus,
# which starts from its seeds.
status=0
fuzz() {
  local target=$1 time=$2
  shift 2
  local corpus="$build/fuzz-corpus-$target"
  mkdir -p "$corpus"
  cp "$(seeds_of "$target")"/* "$corpus/"
  echo "== $target for ${time}s with $workers workers"
  "$build/fuzz/$target" "${common[@]}" -fork="$workers" -max_total_time="$time" \
    -dict="$(dict_of "$target")" -artifact_prefix="$findings/$target-" "$@" "$corpus" || status=$?
}

scan_seconds=$((seconds / 6 > 0 ? seconds / 6 : 1))
vcf_seconds=$scan_seconds
wide_seconds=$((seconds / 5 > 0 ? seconds / 5 : 1))
manifest_seconds=$((seconds / 10 > 0 ? seconds / 10 : 1))
rest=$((seconds - scan_seconds - vcf_seconds - wide_seconds - manifest_seconds))
hapdis_seconds=$((rest > 0 ? rest : 1))
fuzz fuzz_scanf "$scan_seconds"
fuzz fuzz_vcf "$vcf_seconds"
fuzz fuzz_wide_table "$wide_seconds"
fuzz fuzz_manifest "$manifest_seconds"
# shellcheck disable=SC2086
fuzz fuzz_hapdis "$hapdis_seconds" ${HAPDIS_FUZZ_FLAGS:-}

new_findings=$(find "$findings" -maxdepth 1 -type f -newer "$stamp" ! -name '.started' ! -name 'slow-unit-*' \
  ! -name '*-slow-unit-*')
slow=$(find "$findings" -maxdepth 1 -type f -newer "$stamp" -name '*slow-unit-*')
[ -z "$slow" ] || printf 'slow (over 10 s; reported, not a failure): %s\n' $slow
if [ "$status" -ne 0 ] || [ -n "$new_findings" ]; then
  echo "fuzzing found a fault (libFuzzer status $status); inputs:"
  for finding in $new_findings; do
    echo "  $finding"
  done
  echo "reproduce with: $build/fuzz/TARGET FILE (fuzz_hapdis, fuzz_scanf, fuzz_vcf, fuzz_wide_table, fuzz_manifest)"
  exit 1
fi
echo "fuzzing for ${seconds}s with $workers workers found nothing"
