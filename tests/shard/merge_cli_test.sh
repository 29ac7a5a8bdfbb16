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
# The rows of a table, its TSV header not counted.
data_rows() {
  case $ext in
    jsonl*) zcat -f "$1" | grep -c '^{' ;;
    *) zcat -f "$1" | tail -n +2 | wc -l ;;
  esac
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
  "tsv --group-col populat --columns lrt_q,locus2,r2,locus1,group,lrt_p,dprime"
  "jsonl --format jsonl --permutations 19 --em-starts 5 --columns perm_lrt_q,perm_lrt_p,locus1,locus2,dprime"
  "tsv --columns r2,lrt_p,lrt_q"
  "tsv --group-col populat --min-r2 0.26"
  "jsonl --format jsonl --min-r2 0.15 --permutations 19 --em-starts 5 --columns locus1,locus2,group,r2,perm_lrt_p,perm_lrt_q"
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
    rows=$(data_rows "$work/n20/pairs.$k.$ext")
    total=$((total + rows))
  done
  # (With --min-r2 the shards hold every pair, and merge writes those it selects.)
  in_run=$(sed -n 's/^ *"pairs_in_run": \([0-9]*\),*$/\1/p' "$work/n20/pairs.1.$ext.manifest.json")
  [ "$total" -eq "$in_run" ] || fail "the 20 shards with '$options' hold $total rows of the run's $in_run"
  [[ $options == *--min-r2* ]] || [ "$total" -eq "$(data_rows "$work/ref.$ext")" ] ||
    fail "the 20 shards with '$options' hold $total rows"
done

# A TSV row that begins with "{" (a locus named {a}) is a TSV row: merge once
# read it as a JSON row and wrote "{}" for it, with exit status 0.
sed '1s/\ta_1\ta_2\t/\t{a}_1\t{a}_2\t/' "$pop" >"$work/brace.pop"
for ext in tsv jsonl; do
  mkdir -p "$work/brace"
  "$scan" "$work/brace.pop" -q -f "$ext" -o "$work/brace/ref.$ext" -a "$work/brace/ref-alleles.$ext" ||
    fail "the unsharded run of brace.pop ended with status $?"
  zcat -f "$work/brace/ref.$ext" | grep -q '{a}' || fail "brace.pop: no locus {a} in the $ext table"
  for k in 1 2; do
    "$scan" "$work/brace.pop" -q -f "$ext" --shard "$k/2" -o "$work/brace/pairs.$k.$ext" \
      -a "$work/brace/alleles.$k.$ext" || fail "shard $k/2 of brace.pop ended with status $?"
  done
  "$scan" merge -o "$work/brace/merged.$ext" -a "$work/brace/merged-alleles.$ext" "$work/brace/pairs.1.$ext" \
    "$work/brace/pairs.2.$ext" || fail "merge of brace.pop's $ext shards ended with status $?"
  cmp -s "$work/brace/ref.$ext" "$work/brace/merged.$ext" || fail "brace.pop, $ext: the merged pairs table differs"
  cmp -s "$work/brace/ref-alleles.$ext" "$work/brace/merged-alleles.$ext" ||
    fail "brace.pop, $ext: the merged alleles table differs"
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
"$scan" "$pop" -q --columns locus1,locus2,lrt_p --shard 2/3 -o "$odd/other-columns.tsv" -a "$odd/other-columns-alleles.tsv"
"$scan" "$pop" -q --shard 2/3 -o "$odd/no-alleles.tsv"
"$scan" "$pop" -q --shard 2/3 -o "$odd/cut.tsv" -a "$odd/cut-alleles.tsv"
sed -i '$d' "$odd/cut.tsv"
cp "$good/pairs.2.tsv" "$good/pairs.2.tsv.manifest.json" "$odd/"
head -n -1 "$good/alleles.2.tsv" > "$odd/alleles.2.tsv"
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
expect 1 "were made with different options: --columns not given in $g1, --columns locus1,locus2,lrt_p in $odd/other-columns.tsv" -- merge -o "$m" "$g1" "$odd/other-columns.tsv" "$g3"
expect 1 "$g1 and $odd/other-split.tsv are shards of different splits: 1/3 and 2/4" -- merge -o "$m" "$g1" "$odd/other-split.tsv" "$g3"
expect 1 "$odd/no-alleles.tsv is a shard written without an alleles table" -- merge -o "$m" -a "$work/merged-alleles.tsv" "$g1" "$odd/no-alleles.tsv" "$g3"
expect 1 "$odd/cut.tsv: size $(wc -c < "$odd/cut.tsv") bytes, its manifest $odd/cut.tsv.manifest.json says " -- merge -o "$m" "$g1" "$odd/cut.tsv" "$g3"
# The pairs table would merge, the alleles table would not: neither is left.
expect 1 "$odd/alleles.2.tsv: size $(wc -c < "$odd/alleles.2.tsv") bytes, its manifest $odd/pairs.2.tsv.manifest.json says $(wc -c < "$good/alleles.2.tsv")" -- merge -o "$m" -a "$work/merged-alleles.tsv" "$g1" "$odd/pairs.2.tsv" "$g3"
[ ! -e "$work/merged-alleles.tsv" ] || fail "a refused merge left merged-alleles.tsv"
expect 1 "$odd/no-manifest.tsv has no manifest beside it" -- merge -o "$m" "$g1" "$odd/no-manifest.tsv" "$g3"
expect 1 "merge: $pop has no manifest beside it" -- merge -o "$m" "$g1" "$g2" "$pop"
expect 1 "$odd/bad-manifest.tsv.manifest.json: not a shard manifest (" -- merge -o "$m" "$g1" "$g2" "$odd/bad-manifest.tsv"
# Tables damaged or swapped after their shards' runs: each refused before
# anything is written, naming the table and what differs from its manifest.
# The manifest's CRC-32 is zlib's, which gzip's trailer holds too (the CRC of
# the bytes gzip was given, little-endian, then their size): for a .gz table
# that of its compressed bytes.
crc_of() { gzip -c < "$1" | tail -c 8 | od -An -tx4 -N4 | tr -d ' \n'; }
for ext in tsv tsv.gz; do
  shard_run "$work/crc-$ext" 3
  for k in 1 2 3; do
    for table in pairs alleles; do
      f=$work/crc-$ext/$table.$k.$ext
      grep -q "\"${table}_table_bytes\": $(wc -c < "$f"),\$" "$work/crc-$ext/pairs.$k.$ext.manifest.json" &&
        grep -q "\"${table}_table_crc32\": \"$(crc_of "$f")\",\$" "$work/crc-$ext/pairs.$k.$ext.manifest.json" ||
        fail "the manifest of $f does not give its size $(wc -c < "$f") and CRC-32 $(crc_of "$f")"
    done
  done
done
grep -q '^  "first_pair_key": \["a","c","NA"\],$' "$work/crc-tsv/pairs.1.tsv.manifest.json" &&
  grep -q '^  "last_pair_key": \["a","b","NA"\],$' "$work/crc-tsv/pairs.1.tsv.manifest.json" ||
  fail "the manifest of shard 1 does not name its first pair a, c and last a, b: $(grep pair_key "$work/crc-tsv/pairs.1.tsv.manifest.json")"
# damage DIR: one damaged copy of the good shards in DIR (cases below).
damage() {
  local dir=$1 case=$2 ext=$3
  rm -rf "$dir"
  cp -r "$work/crc-$ext" "$dir"
  case $case in
    cut-pairs) truncate -s -5 "$dir/pairs.1.$ext" ;;
    cut-alleles) truncate -s -5 "$dir/alleles.2.$ext" ;;
    no-final-newline) truncate -s -1 "$dir/pairs.3.$ext" ;;
    # Shard 2's tables under shard 1's names, shard 1's manifest made to agree
    # with their sizes (which may differ by a digit): only the CRC-32 tells.
    swapped)
      cp "$dir/pairs.2.$ext" "$dir/pairs.1.$ext"; cp "$dir/alleles.2.$ext" "$dir/alleles.1.$ext"
      sed -i -e "s/\"pairs_table_bytes\": [0-9]*/\"pairs_table_bytes\": $(wc -c < "$dir/pairs.1.$ext")/" \
        -e "s/\"alleles_table_bytes\": [0-9]*/\"alleles_table_bytes\": $(wc -c < "$dir/alleles.1.$ext")/" \
        "$dir/pairs.1.$ext.manifest.json" ;;
    swapped-3) cp "$dir/pairs.3.$ext" "$dir/pairs.1.$ext"; cp "$dir/alleles.3.$ext" "$dir/alleles.1.$ext" ;;
    # One digit of a number changed: the same size.
    changed-byte)
      local at
      at=$(($(head -n 2 "$dir/pairs.2.$ext" | wc -c) - 3))
      [ "$(dd if="$dir/pairs.2.$ext" bs=1 skip="$at" count=1 2>/dev/null)" != 7 ] || at=$((at - 1))
      printf 7 | dd of="$dir/pairs.2.$ext" bs=1 seek="$at" conv=notrunc 2>/dev/null ;;
    # The last line cut, and the manifest made to agree with the cut table.
    cut-agreed)
      truncate -s -1 "$dir/pairs.3.$ext"
      sed -i -e "s/\"pairs_table_bytes\": [0-9]*/\"pairs_table_bytes\": $(wc -c < "$dir/pairs.3.$ext")/" \
        -e "s/\"pairs_table_crc32\": \"[0-9a-f]*\"/\"pairs_table_crc32\": \"$(crc_of "$dir/pairs.3.$ext")\"/" \
        "$dir/pairs.3.$ext.manifest.json" ;;
    # A manifest of a version that recorded no checksums.
    older) sed -i -E '/"(pairs|alleles)_table_(bytes|crc32)"|"(first|last)_pair_key"/d' "$dir/pairs.2.$ext.manifest.json" ;;
  esac
}
d=$work/damaged
size1=$(wc -c < "$work/crc-tsv/pairs.1.tsv") size3=$(wc -c < "$work/crc-tsv/pairs.3.tsv")
asize2=$(wc -c < "$work/crc-tsv/alleles.2.tsv") gsize1=$(wc -c < "$work/crc-tsv.gz/pairs.1.tsv.gz")
# Each case: the damage, the tables' extension, then the message.
damaged_cases=(
  "cut-pairs tsv merge: $d/pairs.1.tsv: size $((size1 - 5)) bytes, its manifest $d/pairs.1.tsv.manifest.json says $size1; the table was cut or changed after its shard's run"
  "cut-alleles tsv merge: $d/alleles.2.tsv: size $((asize2 - 5)) bytes, its manifest $d/pairs.2.tsv.manifest.json says $asize2; the table was cut"
  "no-final-newline tsv merge: $d/pairs.3.tsv: size $((size3 - 1)) bytes, its manifest $d/pairs.3.tsv.manifest.json says $size3"
  "swapped tsv merge: $d/pairs.1.tsv: CRC-32 $(crc_of "$work/crc-tsv/pairs.2.tsv"), its manifest $d/pairs.1.tsv.manifest.json says $(crc_of "$work/crc-tsv/pairs.1.tsv"); the table was changed after its shard's run (its first pair is a, drb1, its manifest's a, c: the table of another shard?)"
  "swapped-3 tsv merge: $d/pairs.1.tsv: size $size3 bytes, its manifest $d/pairs.1.tsv.manifest.json says $size1; the table was cut or changed after its shard's run (its first pair is c, drb1, its manifest's a, c"
  "changed-byte tsv merge: $d/pairs.2.tsv: CRC-32 "
  "cut-agreed tsv merge: $d/pairs.3.tsv: line 3 has no newline at its end: the table was cut short"
  "older tsv $d/pairs.2.tsv.manifest.json: the shard manifest was written by an older hapdis-scan, without the sizes and checksums of its tables; run the shard again"
  "cut-pairs tsv.gz merge: $d/pairs.1.tsv.gz: size $((gsize1 - 5)) bytes, its manifest $d/pairs.1.tsv.gz.manifest.json says $gsize1"
  "cut-alleles tsv.gz merge: $d/alleles.2.tsv.gz: size "
  "swapped tsv.gz merge: $d/pairs.1.tsv.gz: "
  "cut-agreed tsv.gz merge: $d/pairs.3.tsv.gz: cannot read line 1: the compressed data is damaged or cut short"
)
for c in "${damaged_cases[@]}"; do
  read -r case ext message <<< "$c"
  damage "$d" "$case" "$ext"
  [ "$case" != changed-byte ] || ! cmp -s "$d/pairs.2.tsv" "$work/crc-tsv/pairs.2.tsv" || fail "changed-byte changed nothing"
  expect 1 "hapdis-scan: $message" -- merge -o "$m" -a "$work/merged-alleles.tsv" "$d/pairs.1.$ext" "$d/pairs.2.$ext" "$d/pairs.3.$ext"
  [ ! -e "$work/merged-alleles.tsv" ] && [ ! -e "$work/merged-alleles.tsv.partial" ] && [ ! -e "$m.partial" ] ||
    fail "$case: a refused merge left a table"
  rm -f "$work/merged-alleles.tsv"
done
# The undamaged copy merges: the cases above fail by their damage alone.
for ext in tsv tsv.gz; do
  damage "$d" none "$ext"
  "$scan" merge -o "$work/whole.$ext" -a "$work/whole-alleles.$ext" "$d/pairs.1.$ext" "$d/pairs.2.$ext" "$d/pairs.3.$ext" ||
    fail "the undamaged shards ($ext) do not merge"
  rm -f "$work/whole.$ext" "$work/whole-alleles.$ext"
done

# An output that is an input (the same file, also through a hard or symbolic
# link) is refused before anything is written: status 2, the inputs unchanged.
d=$work/same
damage "$d" none tsv
cp -r "$d" "$work/same-before"
ln "$d/pairs.2.tsv" "$d/hard-link.tsv"
ln -s "$d/pairs.3.tsv" "$d/symbolic-link.tsv"
ln -s "$d/pairs.1.tsv.manifest.json" "$d/manifest-link.json"
same_cases=(
  "-o $d/pairs.1.tsv|-o $d/pairs.1.tsv is the shard table $d/pairs.1.tsv (the same file)"
  "-o $d/hard-link.tsv|-o $d/hard-link.tsv is the shard table $d/pairs.2.tsv (the same file)"
  "-o $d/symbolic-link.tsv|-o $d/symbolic-link.tsv is the shard table $d/pairs.3.tsv (the same file)"
  "-o $d/manifest-link.json|-o $d/manifest-link.json is the shard manifest $d/pairs.1.tsv.manifest.json (the same file)"
  "-o $m -a $d/alleles.2.tsv|-a $d/alleles.2.tsv is the shard's alleles table $d/alleles.2.tsv (the same file)"
  "-o $d/pairs.2|-o $d/pairs.2 (written as $d/pairs.2.partial) is the shard table"
)
cp "$d/pairs.2.tsv" "$d/pairs.2.partial.tsv"
ln -sf "$d/pairs.2.tsv" "$d/pairs.2.partial"
for c in "${same_cases[@]}"; do
  IFS='|' read -r options message <<< "$c"
  # shellcheck disable=SC2086
  expect 2 "hapdis-scan: merge: $message" -- merge $options "$d/pairs.1.tsv" "$d/pairs.2.tsv" "$d/pairs.3.tsv"
  for f in pairs.1.tsv pairs.2.tsv pairs.3.tsv alleles.2.tsv pairs.1.tsv.manifest.json; do
    cmp -s "$d/$f" "$work/same-before/$f" || fail "merge $options changed $f"
  done
done
rm -f "$m"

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
