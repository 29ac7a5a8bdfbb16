#!/usr/bin/env bash
# The Snakemake recipe of docs/cluster.md (its Snakefile, unchanged) under
# Snakemake's local executor: N shard jobs and the merge, the merged tables
# compared byte for byte with an unsharded run.
#
# usage: snakemake_test.sh SCAN INPUT N [OPTIONS...]
#   OPTIONS go to every run of the scan but merge (joined by blanks into the
#   workflow's "options", so none may hold a blank itself).
# Exit status 0 on success, 1 on failure, 77 (skipped) without snakemake.
set -euo pipefail
source "$(dirname "$0")/common.sh"

[ $# -ge 3 ] || { echo "usage: $0 SCAN INPUT N [OPTIONS...]" >&2; exit 2; }
n=$3
check_shard_count "$n"
command -v snakemake >/dev/null 2>&1 || skip "snakemake is not installed (Debian package snakemake)"

trap remove_scratch EXIT
cluster_setup "$1" "$2" "${@:4}"
cp "$recipes/Snakefile" "$work/"
cd "$work"
config=(input="$input" shards="$n")
[ ${#scan_options[@]} -eq 0 ] || config+=(options="${scan_options[*]}")
snakemake --cores 2 --config "${config[@]}" > snakemake.log 2>&1 ||
  { status=$?; cat snakemake.log >&2; fail "snakemake ended with status $status"; }
compare_with_reference "$n"
