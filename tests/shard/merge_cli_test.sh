#!/usr/bin/env bash
# hapdis-scan --shard and hapdis-scan merge as a user runs them: every split
# (1, 2 and 7 shards, and more shards than pairs) merged into tables that are
# byte for byte those of the unsharded run, for the table forms and options
# that change the rows; then the shards merge refuses, each with its message.
#
#   merge_cli_test.sh HAPDIS_SCAN EXAMPLES_DIR
set -u
scan=$1
examples=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pop=$examples/hla-families.pop

# shard_run DIR N OPTIONS...: shards 1..N of the scan with OPTIONS in DIR,
# pairs table DIR/pairs.K.EXT and alleles table DIR/alleles.K.EXT, where EXT
# is $ext.
shard_run() {
  local dir=$1 n=$2 k
  shift 2
  mkdir -p "$dir"
  for ((k = 1; k <= n; k++)); do
    "$scan" "$pop" -q -t 2 "$@" --shard "$k/$n" -o "$dir/pairs.$k.$ext" -a "$dir/alleles.$k.$ext" ||
      fail "shard $k/$n with $* ended with status $?"
  done
}
shard_list() { local k; for ((k = 1; k <= $2; k++)); do echo "$1/pairs.$k.$ext"; done; }

# Byte-identical merges. Each case: the extension of the tables, then the
# scan's options. The q-values (lrt_q in every run, the permutation ones with
# --permutations) are over all pairs of the run: merge forms them anew. The example has 4 loci (6 pairs) and two villages (12 jobs
# with --group-col).
cases=(
  "tsv"
  "tsv --group-col populat"
  "jsonl --format jsonl"
  "tsv.gz --group-col populat"
  "tsv --loci a,b,drb1 --missing 00"
  "tsv --group-col populat --permutations 19 --seed 7 --em-starts 5"
  "jsonl --format jsonl --permutations 19 --em-starts 5"
)
for case in "${cases[@]}"; do
  read -r ext options <<< "$case"
  # shellcheck disable=SC2086
  "$scan" "$pop" -q -t 1 $options -o "$work/ref.$ext" -a "$work/ref-alleles.$ext" ||
    fail "the unsharded run with '$options' ended with status $?"
  [ "$(zcat -f "$work/ref.$ext" | wc -l)" -ge 4 ] || fail "the unsharded run with '$options' wrote almost nothing"
  for n in 1 2 7 20; do
    dir=$work/n$n
    rm -rf "$dir"
    # shellcheck disable=SC2086
    shard_run "$dir" "$n" $options
    # shellcheck disable=SC2046
    "$scan" merge -o "$dir/merged.$ext" -a "$dir/merged-alleles.$ext" $(shard_list "$dir" "$n") ||
      fail "merge of $n shards with '$options' ended with status $?"
    cmp -s "$work/ref.$ext" "$dir/merged.$ext" || fail "$n shards with '$options': the merged pairs table differs"
    cmp -s "$work/ref-alleles.$ext" "$dir/merged-alleles.$ext" ||
      fail "$n shards with '$options': the merged alleles table differs"
  done
  # More shards than pairs: some shards hold none, and every pair is in one.
  total=0
  for k in $(seq 1 20); do
    rows=$(zcat -f "$work/n20/pairs.$k.$ext" | grep -vc '^locus1')
    total=$((total + rows))
  done
  [ "$total" -eq "$(zcat -f "$work/ref.$ext" | grep -vc '^locus1')" ] ||
    fail "the 20 shards with '$options' hold $total rows"
done

# The shards of a Slurm job array, numbered from the array's environment.
ext=tsv
mkdir -p "$work/slurm"
for id in 4 5 6; do
  SLURM_ARRAY_TASK_ID=$id SLURM_ARRAY_TASK_MIN=4 SLURM_ARRAY_TASK_MAX=6 SLURM_ARRAY_TASK_COUNT=3 \
    SLURM_CPUS_PER_TASK=2 "$scan" "$pop" -q --shard slurm -o "$work/slurm/pairs.$((id - 3)).tsv" ||
    fail "the task $id of the job array ended with status $?"
done
grep -q '"shard": 2,' "$work/slurm/pairs.2.tsv.manifest.json" || fail "task 5 of the array 4-6 is not shard 2"
"$scan" "$pop" -q -o "$work/ref-plain.tsv"
# shellcheck disable=SC2046
"$scan" merge -o "$work/slurm/merged.tsv" $(shard_list "$work/slurm" 3) &&
  cmp -s "$work/ref-plain.tsv" "$work/slurm/merged.tsv" || fail "the job array's shards do not merge into the whole run"

# Refusals. A run of three shards to take shards from, and the odd shards
# that merge must refuse.
good=$work/good
shard_run "$good" 3
odd=$work/odd
mkdir -p "$odd"
# A shard whose alleles table could not be written: its manifest stays "not completed".
"$scan" "$pop" -q --shard 2/3 -o "$odd/incomplete.tsv" -a /dev/full 2>/dev/null &&
  fail "a shard writing to /dev/full ended with status 0"
# A shard of another input: one allele changed.
sed '3s/02:01/02:02/' "$pop" > "$work/changed.pop"
"$scan" "$work/changed.pop" -q --shard 2/3 -o "$odd/other-input.tsv" -a "$odd/other-input-alleles.tsv"
"$scan" "$pop" -q --missing NA --shard 2/3 -o "$odd/other-options.tsv" -a "$odd/other-options-alleles.tsv"
"$scan" "$pop" -q --shard 2/4 -o "$odd/other-split.tsv" -a "$odd/other-split-alleles.tsv"
"$scan" "$pop" -q --shard 2/3 -o "$odd/no-alleles.tsv"
"$scan" "$pop" -q --shard 2/3 -o "$odd/cut.tsv" -a "$odd/cut-alleles.tsv"
sed -i '$d' "$odd/cut.tsv"
cp "$good/pairs.2.tsv" "$good/pairs.2.tsv.manifest.json" "$odd/"
head -n -1 "$good/alleles.2.tsv" > "$odd/alleles.2.tsv"
allele_rows=$(($(wc -l < "$good/alleles.2.tsv") - 1))
"$scan" "$pop" -q --shard 2/3 -o "$odd/no-manifest.tsv"
rm "$odd/no-manifest.tsv.manifest.json"
cp "$good/pairs.3.tsv" "$odd/bad-manifest.tsv"
echo '{"program": "hapdis-scan 1.0",' > "$odd/bad-manifest.tsv.manifest.json"
mkdir -p "$odd/copy"
cp "$good/pairs.2.tsv" "$good/pairs.2.tsv.manifest.json" "$odd/copy/"

# expect STATUS MESSAGE -- ARGS...: the exit status and a line of standard error.
expect() {
  local status=$1 message=$2
  shift 3
  "$scan" "$@" > "$work/out" 2> "$work/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "hapdis-scan $*: exit $got, expected $status ($(head -c 300 "$work/err"))"
  grep -qF -- "$message" "$work/err" || fail "hapdis-scan $*: standard error lacks '$message': $(head -c 400 "$work/err")"
  [ ! -e "$work/merged.tsv" ] || { fail "hapdis-scan $*: wrote merged.tsv"; rm -f "$work/merged.tsv"; }
}
g1=$good/pairs.1.tsv g2=$good/pairs.2.tsv g3=$good/pairs.3.tsv m=$work/merged.tsv
expect 1 "merge: shard 2 of 3 is missing (given: 2)" -- merge -o "$m" "$g1" "$g3"
expect 1 "merge: shards 1, 3 of 3 are missing (given: 1)" -- merge -o "$m" "$g2"
expect 1 "merge: shard 2/3 is given twice: $g2 and $odd/copy/pairs.2.tsv" -- merge -o "$m" "$g1" "$g2" "$odd/copy/pairs.2.tsv" "$g3"
expect 1 "merge: $odd/incomplete.tsv is shard 2/3 of a run that did not complete" -- merge -o "$m" "$g1" "$odd/incomplete.tsv" "$g3"
expect 1 "merge: $g1 and $odd/other-input.tsv were made from different inputs: $pop (3791 bytes, MD5 " -- merge -o "$m" "$g1" "$odd/other-input.tsv" "$g3"
expect 1 "were made with different options: --missing not given in $g1, --missing NA in $odd/other-options.tsv" -- merge -o "$m" "$g1" "$odd/other-options.tsv" "$g3"
expect 1 "$g1 and $odd/other-split.tsv are shards of different splits: 1/3 and 2/4" -- merge -o "$m" "$g1" "$odd/other-split.tsv" "$g3"
expect 1 "$odd/no-alleles.tsv is a shard written without an alleles table" -- merge -o "$m" -a "$work/merged-alleles.tsv" "$g1" "$odd/no-alleles.tsv" "$g3"
expect 1 "$odd/cut.tsv holds 1 rows where its manifest $odd/cut.tsv.manifest.json counts 2" -- merge -o "$m" "$g1" "$odd/cut.tsv" "$g3"
# The pairs table merges, the alleles table does not: neither is left.
expect 1 "$odd/alleles.2.tsv holds $((allele_rows - 1)) rows where its manifest $odd/pairs.2.tsv.manifest.json counts $allele_rows" -- merge -o "$m" -a "$work/merged-alleles.tsv" "$g1" "$odd/pairs.2.tsv" "$g3"
[ ! -e "$work/merged-alleles.tsv" ] || fail "a refused merge left merged-alleles.tsv"
expect 1 "$odd/no-manifest.tsv has no manifest beside it" -- merge -o "$m" "$g1" "$odd/no-manifest.tsv" "$g3"
expect 1 "merge: $pop has no manifest beside it" -- merge -o "$m" "$g1" "$g2" "$pop"
expect 1 "$odd/bad-manifest.tsv.manifest.json: not a shard manifest (" -- merge -o "$m" "$g1" "$g2" "$odd/bad-manifest.tsv"
# The summary line of a shard says which it is.
"$scan" "$pop" --em legacy --shard 2/3 -o "$work/summary-shard.tsv" 2>"$work/summary.err" || fail "shard 2/3 for its summary"
grep -q '^hapdis-scan: 2 pairs (shard 2 of 3, of 6 in the run) of 4 loci' "$work/summary.err" || fail "shard summary: $(cat "$work/summary.err")"
# A --pairs file of the same name with other pairs in it is another run.
mkdir -p "$work/pairs-a" "$work/pairs-b"
printf 'a c\nb drb1\n' >"$work/pairs-list"
"$scan" "$pop" -q --pairs "$work/pairs-list" --shard 1/2 -o "$work/pairs-a/p.1.tsv"
printf 'a b\nc drb1\n' >"$work/pairs-list"
"$scan" "$pop" -q --pairs "$work/pairs-list" --shard 2/2 -o "$work/pairs-b/p.2.tsv"
expect 1 "were made with different options: --pairs" -- merge -o "$m" "$work/pairs-a/p.1.tsv" "$work/pairs-b/p.2.tsv"
# An option given with its default value is the option not given.
"$scan" "$pop" -q --em converge --sep auto --format tsv --shard 2/3 -o "$odd/defaults-given.tsv"
"$scan" merge -o "$m" "$g1" "$odd/defaults-given.tsv" "$g3" && cmp -s "$m" "$work/ref-plain.tsv" ||
  fail "a shard given the default options does not merge with shards not given them"
rm -f "$m"
# A shard's manifest named in place of its table is the same shard.
"$scan" merge -o "$m" "$g1.manifest.json" "$g2" "$g3" && cmp -s "$m" "$work/ref-plain.tsv" ||
  fail "merge of shards named by their manifests"
rm -f "$m"
# Command lines that cannot work: status 2.
expect 2 "-o" -- merge "$g1" "$g2" "$g3"
expect 2 "SHARD" -- merge -o "$m"
expect 2 "-o and -a both name $m" -- merge -o "$m" -a "$m" "$g1" "$g2" "$g3"
expect 2 "-o and -a both name standard output" -- merge -o - -a - "$g1" "$g2" "$g3"
expect 2 "--shard 0/3: expected K/N with 1 <= K <= N, or slurm" -- "$pop" --shard 0/3 -o "$m"
expect 2 "--shard needs the pairs table in a file" -- "$pop" --shard 1/3
expect 2 "--shard needs the input in a file, not standard input" -- - --shard 1/3 -o "$m"
env -u SLURM_ARRAY_TASK_ID "$scan" "$pop" --shard slurm -o "$m" 2> "$work/err"
[ $? -eq 2 ] && grep -qF "SLURM_ARRAY_TASK_ID is not set" "$work/err" || fail "--shard slurm outside a job array: $(cat "$work/err")"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "ok"
