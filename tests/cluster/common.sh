# Shared steps of the cluster tests, sourced by slurm_test.sh, snakemake_test.sh
# and parallel_test.sh: a scratch directory, the scan under the name the recipes
# use, the unsharded reference run, and the byte-for-byte comparison with it.

cluster_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The recipes of docs/cluster.md, run as they are written there.
recipes=$(cd "$cluster_here/../../docs/examples/cluster" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

# cluster_setup SCAN INPUT [OPTIONS...]: a scratch directory $tmp holding
# bin/hapdis-scan (the scan under test, first on PATH, which the recipes call
# by that name), the reference tables of the unsharded run with OPTIONS in
# ref/, and the empty directory work/ where a recipe runs. Sets $tmp, $work,
# $input (absolute) and the array scan_options.
cluster_setup() {
  local scan=$1
  [ -x "$scan" ] || fail "$scan is not an executable file"
  [ -r "$2" ] || fail "$2 is not a readable input file"
  input=$(realpath "$2")
  scan_options=("${@:3}")
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/hapdis-cluster.XXXXXX")
  work=$tmp/work
  mkdir -p "$tmp/bin" "$tmp/ref" "$work"
  ln -s "$(realpath "$scan")" "$tmp/bin/hapdis-scan"
  export PATH="$tmp/bin:$PATH"
  hapdis-scan "$input" "${scan_options[@]}" -o "$tmp/ref/pairs.tsv" --alleles "$tmp/ref/alleles.tsv" ||
    fail "the unsharded run 'hapdis-scan $input ${scan_options[*]}' ended with status $?"
  [ "$(wc -l < "$tmp/ref/pairs.tsv")" -ge 2 ] ||
    fail "the unsharded run wrote no pair; $input cannot show a difference"
}

# compare_with_reference N: the N shards exist and the merged tables in work/
# are byte for byte those of the unsharded run.
compare_with_reference() {
  local n=$1 k table
  for ((k = 1; k <= n; k++)); do
    [ -f "$work/shards/pairs.$k.tsv" ] || fail "shard $k of $n was not written ($work/shards/pairs.$k.tsv)"
  done
  for table in pairs.tsv alleles.tsv; do
    [ -f "$work/$table" ] || fail "the merge wrote no $table"
    cmp "$tmp/ref/$table" "$work/$table" ||
      { diff "$tmp/ref/$table" "$work/$table" | head -n 20 >&2; fail "merged $table differs from the unsharded run"; }
  done
  echo "ok: $n shards merged into tables identical to the unsharded run"
}

# remove_scratch: delete $tmp, unless HAPDIS_KEEP_SCRATCH is set (for a look
# after a failure).
remove_scratch() {
  [ -n "${tmp:-}" ] && [ -d "$tmp" ] || return 0
  if [ -n "${HAPDIS_KEEP_SCRATCH:-}" ]; then echo "scratch kept in $tmp" >&2; else rm -rf "$tmp"; fi
}

# check_shard_count N: N is a count of shards (1 or more).
check_shard_count() {
  [[ $1 =~ ^[1-9][0-9]*$ ]] || { echo "the number of shards must be a positive integer, not '$1'" >&2; exit 2; }
}
