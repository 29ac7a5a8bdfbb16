#!/usr/bin/env bash
# The GNU parallel recipe of docs/cluster.md (its parallel.sh, unchanged): N
# shards run at once on this machine and their merge, the merged tables
# compared byte for byte with an unsharded run.
#
# usage: parallel_test.sh SCAN INPUT N [OPTIONS...]
#   OPTIONS go to every run of the scan but merge.
# Exit status 0 on success, 1 on failure, 77 (skipped) without GNU parallel.
set -euo pipefail
source "$(dirname "$0")/common.sh"

[ $# -ge 3 ] || { echo "usage: $0 SCAN INPUT N [OPTIONS...]" >&2; exit 2; }
n=$3
check_shard_count "$n"
command -v parallel >/dev/null 2>&1 && parallel --version 2>/dev/null | grep -q '^GNU parallel' ||
  skip "GNU parallel is not installed (Debian package parallel)"

trap remove_scratch EXIT
cluster_setup "$1" "$2" "${@:4}"
cp "$recipes/parallel.sh" "$work/"
cd "$work"
./parallel.sh "$input" "$n" "${scan_options[@]}" < /dev/null > parallel.log 2>&1 ||
  { status=$?; cat parallel.log >&2; fail "parallel.sh ended with status $status"; }
compare_with_reference "$n"
