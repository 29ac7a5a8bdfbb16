#!/usr/bin/env bash
# The loci table (-l) and the genotype table (--hwe-genotypes) of a run split
# with --shard: each shard writes the rows of its own loci, and merge joins
# them into the bytes of the unsharded run, for wide tables (groups, --loci,
# --hwe-per-allele, Monte Carlo loci), JSON Lines, .gz, and a VCF whole or
# read a window at a time; then the shards merge refuses, with their reasons.
#
#   loci_merge_test.sh HAPDIS_SCAN EXAMPLES_DIR TEST_DATA_DIR
set -u
scan=$1
examples=$2
data=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pop=$examples/hla-families.pop
vcf=$data/hwe/two-allele-60.vcf
hla=$data/hla-demo/hla-demo.tsv

shard_list() { local k; for ((k = 1; k <= $2; k++)); do echo "$1/pairs.$k.$ext"; done; }

# Each case: the input, the extension of the tables, the scan's options.
cases=(
  "$pop tsv --group-col populat --hwe-per-allele"
  "$pop jsonl --format jsonl --loci a,drb1,c"
  "$pop tsv.gz --hwe-per-allele"
  "$hla tsv --hwe-se 0.01 --seed 3 --em-starts 2"
  "$vcf tsv"
  "$vcf tsv --window-sites 3"
  "$vcf jsonl --format jsonl --window-kb 2"
)
for case in "${cases[@]}"; do
  read -r input ext options <<< "$case"
  # shellcheck disable=SC2086
  "$scan" "$input" -q -t 1 $options -o "$work/ref.$ext" -l "$work/ref-loci.$ext" \
    --hwe-genotypes "$work/ref-genotypes.$ext" || fail "the unsharded run with '$options' ended with status $?"
  [ "$(zcat -f "$work/ref-loci.$ext" | wc -l)" -ge 3 ] || fail "the unsharded loci table of '$options' is almost empty"
  for n in 1 2 3 7 100; do
    dir=$work/n$n
    rm -rf "$dir"
    mkdir -p "$dir"
    for ((k = 1; k <= n; k++)); do
      # shellcheck disable=SC2086
      "$scan" "$input" -q -t 2 $options --shard "$k/$n" -o "$dir/pairs.$k.$ext" -l "$dir/loci.$k.$ext" \
        --hwe-genotypes "$dir/genotypes.$k.$ext" || fail "shard $k/$n with '$options' ended with status $?"
    done
    # shellcheck disable=SC2046
    "$scan" merge -o "$dir/merged.$ext" -l "$dir/merged-loci.$ext" --hwe-genotypes "$dir/merged-genotypes.$ext" \
      $(shard_list "$dir" "$n") || fail "merge of $n shards with '$options' ended with status $?"
    cmp -s "$work/ref.$ext" "$dir/merged.$ext" || fail "$n shards, '$options': the merged pairs table differs"
    cmp -s "$work/ref-loci.$ext" "$dir/merged-loci.$ext" || fail "$n shards, '$options': the merged loci table differs"
    cmp -s "$work/ref-genotypes.$ext" "$dir/merged-genotypes.$ext" ||
      fail "$n shards, '$options': the merged genotype table differs"
  done
  # Split in two, each shard's loci table holds rows (the loci are split, not copied).
  for k in 1 2; do
    [ "$(zcat -f "$work/n2/loci.$k.$ext" | grep -vc '^locus')" -ge 1 ] ||
      fail "'$options': shard $k of 2 wrote no loci row"
  done
done

# What merge refuses: each case the merge's arguments after -o, and a part of
# the message. Shards of the first wide-table case, split in 3.
ext=tsv
dir=$work/refuse
mkdir -p "$dir"
for k in 1 2 3; do
  "$scan" "$pop" -q --shard "$k/3" -o "$dir/pairs.$k.tsv" -l "$dir/loci.$k.tsv" || fail "shard $k/3 for the refusals"
  "$scan" "$pop" -q --shard "$k/3" -o "$dir/bare.$k.tsv" || fail "shard $k/3 without loci tables"
done
cp "$dir/loci.2.tsv" "$dir/loci.2.saved"
refusals=(
  "$dir/m.tsv --hwe-genotypes $dir/g.tsv $dir/pairs.1.tsv $dir/pairs.2.tsv $dir/pairs.3.tsv|written without a genotype table (--hwe-genotypes)"
  "$dir/m.tsv -l $dir/l.tsv $dir/bare.1.tsv $dir/bare.2.tsv $dir/bare.3.tsv|bare.1.tsv is a shard written without a loci table (--loci-table)"
  "$dir/m.tsv -l $dir/m.tsv $dir/pairs.1.tsv $dir/pairs.2.tsv $dir/pairs.3.tsv|-o and -l both name"
  "$dir/m.tsv -l $dir/loci.1.tsv $dir/pairs.1.tsv $dir/pairs.2.tsv $dir/pairs.3.tsv|the shard's loci table"
)
for refusal in "${refusals[@]}"; do
  args=${refusal%%|*}
  expected=${refusal#*|}
  # shellcheck disable=SC2086
  "$scan" merge -o $args 2>"$work/err" && fail "merge -o $args succeeded"
  grep -qF -- "$expected" "$work/err" || fail "merge -o $args: expected '$expected', got: $(cat "$work/err")"
done
# A loci table changed after its shard's run.
sed -i 's/\tNA\t/\tNA \t/' "$dir/loci.2.tsv"
"$scan" merge -o "$dir/m.tsv" -l "$dir/l.tsv" "$dir"/pairs.{1,2,3}.tsv 2>"$work/err" &&
  fail "merge of a changed loci table succeeded"
grep -qF "loci.2.tsv: size" "$work/err" || fail "a changed loci table: $(cat "$work/err")"
[ -e "$dir/l.tsv" ] && fail "a refused merge left a loci table"
cp "$dir/loci.2.saved" "$dir/loci.2.tsv"
"$scan" merge -o "$dir/m.tsv" -l "$dir/l.tsv" "$dir"/pairs.{1,2,3}.tsv || fail "the restored loci table does not merge"

# What a shard refuses.
"$scan" "$pop" -q --shard 1/2 -o "$dir/p.tsv" -l - 2>"$work/err" && fail "a shard wrote its loci table to standard output"
grep -qF -- "--shard needs the loci tables in files" "$work/err" || fail "-l - with --shard: $(cat "$work/err")"
"$scan" "$pop" -q --shard 1/2 --no-pairs -l "$dir/l.tsv" 2>"$work/err"
[ $? -eq 2 ] || fail "--no-pairs with --shard: not exit status 2"
grep -qF -- "--shard with --no-pairs" "$work/err" || fail "--no-pairs with --shard: $(cat "$work/err")"

[ "$failures" -eq 0 ] && echo "all loci-table merges passed"
exit $((failures > 0))
